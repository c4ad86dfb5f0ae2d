-- A verb started with the game sleeps ten seconds with input grabbed; "."
-- asks for a talk skip and Escape fast-forwards the verb thread, which then
-- wakes at once and quits with status 5.
QLOnTalkSkipWhileGrabbed(function()
    QLLog("talk skip at %d", QLGetMillis())
end)
QLOnFastForwardWhileGrabbed(function()
    QLLog("fast-forward at %d", QLGetMillis())
end)
QLOnEvent("keyDown", function(e)
    QLLog("the game got %s", e.key)
end)

QLOnVerb("tell", "story", function()
    local from = QLGetMillis()
    QLLog("story starts, grabbed %s", tostring(QLGetInputGrabbed()))
    QLSleep(10000)
    QLLog("story woke at %d after %d ms, fast-forward %s", QLGetMillis(), QLGetMillis() - from,
          tostring(QLThreadInFastForward()))
    QLQuit(5)
end)
QLDoVerb("tell", "story")
