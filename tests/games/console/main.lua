-- Opens the debug console on COM1 at its top level; the terminal there types
-- the lines of the test into the game's own Lua state, the last of which
-- quits with the status it names.
_QLSetDebugConsole(true, "COM1")
answer = 42

function _QLEvents()
    while _QLPumpEvent() do
    end
end

function _QLRender()
end
