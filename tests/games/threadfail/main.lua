-- Three threads: one fails with a percent sign in its message, one never
-- waits and is stopped by the watchdog, and one sleeps 100 ms and quits with
-- status 4. The failures go to the error log, which without -l is the
-- standard output.
QLStartThread("bad", function()
    coroutine.yield()
    error("bad 100% thing")
end)
QLStartThread("spin", function()
    while true do
    end
end)
QLStartThread("ok", function()
    QLSleep(100)
    QLLogError("ok ran on; bad %s, spin %s", tostring(QLThreadExists("bad")), tostring(QLThreadExists("spin")))
    QLQuit(4)
end)
