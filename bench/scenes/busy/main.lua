-- A busier scene for the frame benchmark, drawn with the engine functions as
-- the example game is: a 320 x 200 background, 30 moving sprites of 32 x 32
-- (a third of them mirrored left to right, a third both ways, some cut by the
-- screen's edges), 5 text images and 20 lines.
--
-- Mount this directory, the directory make_assets.py wrote the pictures to,
-- and examples/demo (for its font), in that order.

_QLSetGameInfo("quillamo-busy", "1.0", "Quillamo busy scene")

local background = assert(_QLImage("busy_bg.png"))
local sprites = {}
for n = 1, 3 do
    sprites[n] = assert(_QLImage("busy_sprite" .. n .. ".png"))
end
local font = assert(_QLFont("font.fnt"))
local LEFT = 0
local texts = {}
local words = {"LOOK AT", "PICK UP", "USE THE KEY WITH THE DOOR", "TALK TO THE PIRATE",
               "WALK TO THE HARBOUR"}
for i, w in ipairs(words) do
    texts[i] = _QLText(w, font, 320, LEFT, 255, 255, 255 - i * 30, 0, 0, 0)
end
local FLIPS = {0, 1, 3}

local frame = 0

function _QLEvents()
    while _QLPumpEvent() do
    end
    frame = frame + 1
end

function _QLRender()
    _QLClearScreen()
    _QLDrawImage(background, 0, 0, 0)
    for i = 1, 30 do
        local x = (i * 37 + frame * (i % 5 + 1)) % 352 - 16
        local y = (i * 23 + frame * (i % 3 + 1)) % 200 - 16
        _QLDrawImage(sprites[i % 3 + 1], x, y, FLIPS[i % 3 + 1])
    end
    for i = 1, 5 do
        _QLDrawImage(texts[i], 4 + i * 9, 12 + i * 34, 0)
    end
    for i = 1, 20 do
        local x0 = (i * 53 + frame) % 320
        local y0 = (i * 31) % 200
        _QLDrawLine(x0, y0, 319 - (i * 17) % 320, (y0 + 60 + i * 7) % 200,
                    255, (i * 40) % 256, 0)
    end
end
