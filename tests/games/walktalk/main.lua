-- A scrolling room of 640 x 200 with two walk boxes side by side. A click
-- sends the hero there, the camera following him; on arrival he says a line
-- for three seconds and the game quits. The images (bg.png, 640 x 200;
-- hero.png, 8 x 16) and the font (talk.fnt with talk.png) lie beside the game.
QLSetOverscanColour(EGA_BLACK)

local room = QLRoom("street", 640, 200)
QLRoomSetWalkBoxes(room, {
    QLWalkBox(QLPoint(0, 120), QLPoint(200, 120), QLPoint(200, 190), QLPoint(0, 190)),
    QLWalkBox(QLPoint(200, 100), QLPoint(640, 100), QLPoint(640, 190), QLPoint(200, 190)),
})
QLRoomAddObject(room, QLBackground(QLImage("bg.png"), 0, 0, 0))
QLAddRoom(room)
QLSwitchRoom("street")

local look = QLImage("hero.png")
QLSetImageOriginSimple(look, "bottom")
local hero = QLActor("hero", 100, 150, 10)
hero.sprite = QLSprite({QLAnimation("stand", {look}), QLAnimation("walk", {look})})
hero.talk_font = QLFont("talk.fnt")
hero.talk_y = -20
QLAddActor(hero)
QLActorSetRoom(hero, room, 100, 150)
room.camera_actor = hero

local frames = 0
QLOnRenderFrame(function()
    frames = frames + 1
end)

QLOnEvent("mouseDown", function(e)
    local x, y = QLScreenToRoom(e.x, e.y)
    QLLog("click at %d,%d: room %d,%d in frame %d", e.x, e.y, x, y, frames)
    QLStartThread("walk", function()
        QLActorSetWalk(hero, x, y)
        QLWaitForActor(hero)
        QLLog("arrived at %d,%d in box %d, camera %d,%d in frame %d", hero.x, hero.y, hero.walkbox.id,
            room.x, room.y, frames)
        QLActorTalk(hero, "HELLO", nil, nil, 3000)
        QLLog("speech ended in frame %d", frames)
        QLQuit(0)
    end)
end)
