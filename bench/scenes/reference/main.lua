-- The reference scene of the frame benchmark: a busy adventure frame written
-- against the script library as a game author would write it. The example
-- adventure's street (640 wide, scrolling with the hero, its hills a far
-- layer at half speed), three actors walking to and fro in threads, one
-- of them saying a line at each end of its walk, the verb panel with eight buttons, a slider and
-- a status line, a mouse sprite, and mouse-over naming the thing under the
-- pointer; the music plays.
--
-- Mount this directory and examples/adventure (for its pictures, font and
-- tune), in that order.

QLSetGameInfo("quillamo-reference", "1.0", "Quillamo reference scene")

local PANEL_Y = 160
local font = QLFont("font.fnt")
local YELLOW, WHITE, DARK = { 255, 230, 120 }, { 255, 255, 255 }, { 20, 20, 40 }

QLRadLoad("theme.rad")

-- Three actors with the hero's pictures, each with its own sprite.
local walk_frames = QLImageSequence("hero_walk%d.png", 1, 4, 6, 29)
local stand = QLImage("hero_stand.png", 6, 29)
local talk = QLImage("hero_talk.png", 6, 29)

local function actor(name, speed_x, speed_y)
    local a = QLActor(name)
    a.sprite = QLSprite({
        QLAnimation("stand", { stand }, 0, 90, true),
        QLAnimation("walk", walk_frames, 8, 90, true),
        QLAnimation("talk", { talk, stand }, 6, 90, true),
    })
    a.talk_font, a.talk_colour, a.talk_y = font, YELLOW, -44
    a.speed_x, a.speed_y = speed_x, speed_y
    QLAddActor(a)
    return a
end

local hero = actor("hero", 4, 2)
local baker = actor("baker", 3, 2)
local smith = actor("smith", 5, 3)

local street = QLRoom("street", 640, 200)
local hills = QLBackground(QLImage("hills.png"), -160, 0, -10)
hills.parallax_x = 0.5
QLRoomAddObject(street, hills)
QLRoomAddObject(street, QLBackground(QLImage("street.png"), 0, 0, -5))
local door = QLBackground(QLImage("door.png"), 560, 56, -1, true)
door.name = "shop door"
QLRoomAddObject(street, door)
street.camera_actor = hero

local boxes = {}
for i = 0, 7 do
    local x0, x1 = 20 + i * 75, 20 + (i + 1) * 75
    boxes[#boxes + 1] = QLWalkBox(QLPoint(x0, 120), QLPoint(x1, 120), QLPoint(x1, 156), QLPoint(x0, 156))
end
boxes[#boxes + 1] = QLWalkBox(QLPoint(545, 104), QLPoint(620, 104), QLPoint(620, 120), QLPoint(545, 120))
QLRoomSetWalkBoxes(street, boxes)
QLAddRoom(street)

-- The panel, as the example adventure has it.
local button_images = {
    default = QLImage("button.png"),
    hover = QLImage("button_hover.png"),
    active = QLImage("button_active.png"),
}
local panel = QLPanel(QLImage("panel.png"), 0, PANEL_Y, 320, 40)
local function button(text, x, y)
    local label = QLBackground(QLText(text, font, 44, "center", WHITE, DARK), 0, 3)
    QLPanelAddObject(panel, QLButton(button_images, x, y, 44, 14, { label }, function() end))
end
for n, text in ipairs({ "LOOK", "USE", "TALK" }) do
    button(text, 4 + (n - 1) * 46, 3)
end
for slot = 1, 2 do
    button("SAVE " .. slot, 222 + (slot - 1) * 48, 3)
    button("LOAD " .. slot, 222 + (slot - 1) * 48, 21)
end
button("QUIT", 168, 21)
local slider = QLHorizSlider({
    default = QLImage("handle.png"),
    hover = QLImage("handle_hover.png"),
    active = QLImage("handle_active.png"),
    track = QLImage("track.png"),
}, 146, 4, 64, 12, 4, 8, 192, 0, 255, function(s)
    QLRadSetVolume(s.value)
end)
QLPanelAddObject(panel, slider)
local status = QLBackground(nil, 4, 25)
QLPanelAddObject(panel, status)
QLAddPanel(panel)
QLSetMouseSprite(QLBackground(QLImage("pointer.png", 3, 3)))

-- Mouse-over names the thing under the pointer in the status line.
local status_text = nil
QLOnMouseOver(function(object)
    local text = "walk to " .. (object and object.name or "")
    if text ~= status_text then
        status_text = text
        status.image = QLText(text, font, 150, "left", YELLOW, DARK)
    end
end)

-- Walks the actor to and fro for ever; with lines, the actor stops at each
-- end and says the next one.
local function pace(a, x0, x1, y, lines)
    return function()
        local n = 0
        while true do
            for _, x in ipairs({ x1, x0 }) do
                QLActorSetWalk(a, x, y)
                QLWaitForActor(a)
                if lines then
                    n = n % #lines + 1
                    QLActorTalk(a, lines[n])
                end
            end
        end
    end
end

local lines = {
    "What a fine day for a walk.",
    "The old shop is at the end of the street.",
    "I wonder who rings that bell.",
}

QLOnEvent("start", function()
    QLRadPlay()
    status.image = QLText("walk to", font, 150, "left", YELLOW, DARK)
    QLSwitchRoom("street")
    QLActorSetRoom(hero, street, 40, 140)
    QLActorSetRoom(baker, street, 140, 130)
    QLActorSetRoom(smith, street, 120, 150)
    QLStartThread("hero", pace(hero, 40, 330, 140))
    QLStartThread("baker", pace(baker, 140, 220, 130, lines))
    QLStartThread("smith", pace(smith, 30, 280, 150))
end)
