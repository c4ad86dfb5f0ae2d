-- Quits with status 7 when "q" is pressed; counts the mouse clicks it sees
-- and logs them.
local clicks = 0

function _QLEvents()
    while true do
        local e = _QLPumpEvent()
        if not e then
            break
        end
        if e.type == "mouseDown" then
            clicks = clicks + 1
            _QLLog(string.format("click %d at %d,%d button %d", clicks, e.x, e.y, e.button))
        elseif e.type == "keyDown" and e.key == "q" then
            _QLQuit(7)
        end
    end
end

function _QLRender()
end
