-- Draws a fixed picture with the engine functions: a border-coloured clear,
-- three horizontal lines and a diagonal, then quits after 20 frames.
local frames = 0

_QLSetOverscanColour({0, 0, 170})

function _QLEvents()
    while _QLPumpEvent() do
    end
end

function _QLRender()
    frames = frames + 1
    _QLClearScreen()
    _QLDrawLine(0, 10, 319, 10, 255, 0, 0)
    _QLDrawLine(10, 20, 19, 20, 0, 255, 0)
    _QLDrawLine(300, 199, 319, 199, 255, 255, 255)
    _QLDrawLine(0, 0, 3, 1, 255, 255, 85)
    if frames == 20 then
        _QLQuit(0)
    end
end
