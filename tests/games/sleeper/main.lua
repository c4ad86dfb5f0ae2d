-- A script thread started by the "start" event sleeps 500 ms, notes how long
-- the sleep took on the engine clock, and quits with status 3.
QLOnEvent("start", function()
    QLStartThread("sleeper", function()
        local from = QLGetMillis()
        QLLog("sleeping at %d", from)
        QLSleep(500)
        QLLog("woke after %d ms", QLGetMillis() - from)
        QLQuit(3)
    end)
end)
