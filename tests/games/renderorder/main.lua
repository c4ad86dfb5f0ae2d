-- One frame with every layer of the render pass overlapping the next: the
-- render-frame callback's line, a room background and a sprite above it, a
-- walk-box outline, a global-list object and the mouse sprite. The images
-- (bg.png, sprite.png, global.png, cursor.png) lie beside the game.
QLSetOverscanColour(EGA_BLACK)

local room
if QLRoom and QLAddRoom and QLSwitchRoom then
    room = QLRoom("scene", 320, 200)
    QLAddRoom(room)
    QLSwitchRoom("scene")
else
    room = {_type = "QLRoom", name = "scene", width = 320, height = 200, x = 160, y = 100,
            origin_x = 160, origin_y = 100, render_list = {}, boxes = {}, box_links = {},
            box_matrix = {{}}, actors = {}}
    function QLCurrentRoom() return room end
end

local bg = QLBackground(QLImage("bg.png"), 20, 20, 0)
local sprite = QLSprite({QLAnimation("idle", {QLImage("sprite.png")})}, 30, 30, 1)
QLSpriteSetAnimation(sprite, "idle")
if QLRoomAddObject then
    QLRoomAddObject(room, sprite)
    QLRoomAddObject(room, bg)
else
    room.render_list = {bg, sprite}
end
-- A walk box whose left edge runs down x = 25 over the background, and whose
-- top edge at y = 45 passes under the global object.
room.boxes = {{_type = "QLWalkBox", ul = {x = 25, y = 45}, ur = {x = 100, y = 45},
               lr = {x = 100, y = 90}, ll = {x = 25, y = 90}}}
QLSetWalkBoxDebug(true)

QLGlobalAddObject(QLBackground(QLImage("global.png"), 40, 40, 0))
QLSetMouseSprite(QLBackground(QLImage("cursor.png")))

local frames = 0
QLOnRenderFrame(function()
    frames = frames + 1
    -- Under everything: a yellow line across the background.
    _QLDrawLine(0, 22, 200, 22, 255, 255, 85)
    if frames == 30 then
        QLQuit(0)
    end
end)
