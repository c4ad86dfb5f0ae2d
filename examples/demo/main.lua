-- Quillamo demo: a room, a star that flies to wherever you click, a line from
-- the star to the mouse pointer, and text in a bitmap font. Escape quits.
--
-- The demo talks to the engine functions directly and supplies the frame's
-- event and render passes itself.

_QLSetGameInfo("quillamo-demo", "1.0", "Quillamo Demo")

local room = assert(_QLImage("room.png"))
local star = assert(_QLImage("star.png", 7, 7))
local font = assert(_QLFont("font.fnt"))
local CENTRE = 2
local title = _QLText("QUILLAMO DEMO", font, 320, CENTRE, 255, 255, 255, 20, 20, 60)
local help = _QLText("CLICK TO MOVE THE STAR. ESCAPE QUITS.", font, 320, CENTRE,
                     255, 230, 120, 40, 20, 0)

local SPEED = 120  -- pixels a second
local star_x, star_y = 60.0, 100.0
local target_x, target_y = star_x, star_y
local last = _QLGetMillis()

local function fly()
    local now = _QLGetMillis()
    local step = SPEED * ((now - last) & 0xFFFFFFFF) / 1000
    last = now
    local dx, dy = target_x - star_x, target_y - star_y
    local distance = math.sqrt(dx * dx + dy * dy)
    if distance <= step then
        star_x, star_y = target_x, target_y
    else
        star_x = star_x + dx * step / distance
        star_y = star_y + dy * step / distance
    end
end

function _QLEvents()
    while true do
        local e = _QLPumpEvent()
        if not e then
            break
        end
        if e.type == "mouseDown" then
            target_x, target_y = e.x, e.y
        elseif e.type == "keyDown" and e.key == "escape" then
            _QLQuit(0)
        end
    end
    fly()
end

function _QLRender()
    _QLClearScreen()
    _QLDrawImage(room, 0, 0, 0)
    _QLDrawImage(title, 0, 6, 0)
    _QLDrawImage(help, 0, 184, 0)
    local x, y = math.floor(star_x), math.floor(star_y)
    local mx, my = _QLGetMousePos()
    _QLDrawLine(x, y, mx, my, 255, 255, 255)
    _QLDrawImage(star, x, y, 0)
end
