-- A click starts a verb; while the verb thread runs, input is grabbed, which
-- hides the mouse sprite (a 4 x 4 image from cursor.png). The verb sleeps
-- 300 ms; the game quits 60 frames after the start.
QLSetOverscanColour(EGA_BLUE)

-- One room, made current through the room registry when the library has one.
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

QLSetMouseSprite(QLBackground(QLImage("cursor.png")))

local frames = 0
QLOnRenderFrame(function()
    frames = frames + 1
    if frames == 60 then
        QLQuit(0)
    end
end)

QLOnEvent("mouseDown", function(e)
    QLLog("click at %d,%d in frame %d", e.x, e.y, frames)
    QLDoVerb("wait", "here")
end)

QLOnVerb("wait", "here", function(verb, subject)
    QLLog("verb %s %s started in frame %d, grabbed %s", verb, subject, frames, tostring(QLGetInputGrabbed()))
    QLSleep(300)
    QLLog("verb ended in frame %d", frames)
end)
