-- Quillamo adventure: a small game written against the script library.
--
-- A street wider than the screen, with hills behind it that scroll at half
-- the speed, and a shop behind a door. Click to walk; pick LOOK, USE or TALK
-- in the panel and click a thing to act on it. The slider sets the music
-- volume; SAVE and LOAD use two slots; QUIT ends the game. In the opening
-- scene Escape fast-forwards and "." skips a line.
--
-- Every asset is written by make_assets.py beside this file.

QLSetGameInfo("quillamo-adventure", "1.0", "Quillamo Adventure")

local PANEL_Y = 160          -- the panel covers the screen from here down
local font = QLFont("font.fnt")
local YELLOW, WHITE, DARK = { 255, 230, 120 }, { 255, 255, 255 }, { 20, 20, 40 }

-- The sounds: the tune, the door's creak (a WAV sample) and the bell (a
-- divisor sequence for the PC speaker, given in Hz).
QLRadLoad("theme.rad")
local creak = QLWave("creak.wav")
local ding = QLPCSpeakerDataFreq({ 1568, 1568, 1568, 1319, 1319, 1319, 1319, 1047, 1047, 1047, 1047, 1047, 0 })

------------------------------------------------------------------------------
-- The hero: a stand, a walk and a talk animation drawn facing right (90), and
-- mirrored for facing left.

local hero = QLActor("hero")
local walk_frames = QLImageSequence("hero_walk%d.png", 1, 4, 6, 29)
hero.sprite = QLSprite({
    QLAnimation("stand", { QLImage("hero_stand.png", 6, 29) }, 0, 90, true),
    QLAnimation("walk", walk_frames, 8, 90, true),
    QLAnimation("talk", { QLImage("hero_talk.png", 6, 29), QLImage("hero_stand.png", 6, 29) }, 6, 90, true),
})
hero.talk_font, hero.talk_colour, hero.talk_y = font, YELLOW, -44
hero.speed_x, hero.speed_y = 8, 4
QLAddActor(hero)

------------------------------------------------------------------------------
-- Things the player can point at: a scene object with a name, hit-tested.

local function thing(image, x, y, name)
    local object = QLBackground(QLImage(image), x, y, -1, true)
    object.name = name
    return object
end

-- Gives a thing its three verbs; each handler runs in the thread "__verb".
local function verbs(object, look, use, talk)
    QLOnVerb("look", object, look)
    QLOnVerb("use", object, use)
    QLOnVerb("talk", object, talk)
end

local function say(line)
    return function()
        QLActorTalk(hero, line)
    end
end

------------------------------------------------------------------------------
-- The street: 640 wide, the camera follows the hero; the hills are a far
-- layer that moves at half the camera's speed.

local street = QLRoom("street", 640, 200)
-- At half the camera's speed the layer's left edge must start half a screen
-- to the left, so that the 480-wide picture covers both ends of the street.
local hills = QLBackground(QLImage("hills.png"), -160, 0, -10)
hills.parallax_x = 0.5
QLRoomAddObject(street, hills)
QLRoomAddObject(street, QLBackground(QLImage("street.png"), 0, 0, -5))
local shop_door = thing("door.png", 560, 56, "shop door")
QLRoomAddObject(street, shop_door)
street.camera_actor = hero

-- Eight boxes along the pavement, each sharing an edge with the next, and a
-- doorstep box above the last one.
local street_boxes = {}
for i = 0, 7 do
    local x0, x1 = 20 + i * 75, 20 + (i + 1) * 75
    street_boxes[#street_boxes + 1] = QLWalkBox(QLPoint(x0, 120), QLPoint(x1, 120), QLPoint(x1, 156),
        QLPoint(x0, 156))
end
street_boxes[#street_boxes + 1] = QLWalkBox(QLPoint(545, 104), QLPoint(620, 104), QLPoint(620, 120),
    QLPoint(545, 120))
QLRoomSetWalkBoxes(street, street_boxes)
QLAddRoom(street)

------------------------------------------------------------------------------
-- The shop: one screen, a back door and a bell on the counter.

local shop = QLRoom("shop", 320, 200)
QLRoomAddObject(shop, QLBackground(QLImage("hall.png"), 0, 0, -5))
local back_door = thing("door.png", 20, 62, "back door")
local bell = thing("bell.png", 254, 108, "bell")
QLRoomAddObject(shop, back_door)
QLRoomAddObject(shop, bell)
QLRoomSetWalkBoxes(shop, {
    QLWalkBox(QLPoint(20, 112), QLPoint(220, 112), QLPoint(220, 156), QLPoint(20, 156)),
    QLWalkBox(QLPoint(220, 150), QLPoint(300, 150), QLPoint(300, 156), QLPoint(220, 156)),
})
QLAddRoom(shop)

-- A load handler runs on a switch and when a save is loaded.
for _, name in ipairs({ "street", "shop" }) do
    QLOnRoomLoad(name, function()
        QLLog("adventure: showing the %s", name)
    end)
end

QLOnRoomEnter("street", function(ctx)
    if ctx and ctx.from == "shop" then
        QLActorSetRoom(hero, street, 576, 110)
    else
        QLActorSetRoom(hero, street, 40, 140)
    end
    QLLog("adventure: entered the street, hero at %d,%d", hero.x, hero.y)
end)

QLOnRoomEnter("shop", function()
    QLActorSetRoom(hero, shop, 64, 140)
    QLLog("adventure: entered the shop, hero at %d,%d", hero.x, hero.y)
end)

------------------------------------------------------------------------------
-- Verbs.

verbs(shop_door, say("The door of the old shop."), function()
    QLPCSpeakerPlaySample(creak)
    QLActorTalk(hero, "In I go.")
    QLLog("adventure: used the shop door")
    QLSwitchRoom("shop", { from = "street" })
end, say("Knock knock. Nobody answers a door."))

verbs(back_door, say("It leads back to the street."), function()
    QLPCSpeakerPlaySample(creak)
    QLLog("adventure: used the back door")
    QLSwitchRoom("street", { from = "shop" })
end, say("Goodbye, shop."))

verbs(bell, say("A brass bell on the counter."), function()
    QLPCSpeakerPlayData(ding)
    QLLog("adventure: rang the bell")
    QLActorTalk(hero, "Ding! Nobody comes.")
end, say("Hello? Anybody?"))

-- A verb starts once the hero has stopped walking to its subject.
QLSetVerbReadyCheck(function()
    return hero.moving == 0
end)

local verb = nil             -- the verb picked in the panel, nil: walk
local hovered = nil          -- the thing under the pointer

------------------------------------------------------------------------------
-- The panel: verb buttons, the volume slider, two save and two load slots
-- and a quit button, with a status line saying what a click would do.

local button_images = {
    default = QLImage("button.png"),
    hover = QLImage("button_hover.png"),
    active = QLImage("button_active.png"),
}
local panel = QLPanel(QLImage("panel.png"), 0, PANEL_Y, 320, 40)

local function label(text)
    return QLBackground(QLText(text, font, 44, "center", WHITE, DARK), 0, 3)
end

local function button(text, x, y, callback)
    local b = QLButton(button_images, x, y, 44, 14, { label(text) }, callback)
    QLPanelAddObject(panel, b)
    return b
end

local status = QLBackground(nil, 4, 25)
QLPanelAddObject(panel, status)
local status_text = nil

local function update_status()
    local text = (verb or "walk to") .. " " .. (hovered and hovered.name or "")
    if text ~= status_text then
        status_text = text
        status.image = QLText(text, font, 150, "left", YELLOW, DARK)
    end
end

for n, name in ipairs({ "look", "use", "talk" }) do
    button(string.upper(name), 4 + (n - 1) * 46, 3, function()
        verb = name
        QLLog("adventure: verb %s", name)
        update_status()
    end)
end

local slider = QLHorizSlider({
    default = QLImage("handle.png"),
    hover = QLImage("handle_hover.png"),
    active = QLImage("handle_active.png"),
    track = QLImage("track.png"),
}, 146, 4, 64, 12, 4, 8, 192, 0, 255, function(s)
    QLRadSetVolume(s.value)
end, function(s)
    QLRadSetVolume(s.value)
    QLVars().volume = s.value
    QLLog("adventure: music volume %d", s.value)
end)
QLPanelAddObject(panel, slider)

-- The slots' summaries, shown along the top of the screen.
local summary = QLBackground(nil, 0, 2)
QLGlobalAddObject(summary)

local function show_summaries()
    local parts = {}
    for slot = 1, 2 do
        local s = QLGetSaveStateSummary(slot)
        parts[#parts + 1] = string.format("%d: %s", slot, s and s.name or "empty")
    end
    local text = table.concat(parts, "   ")
    summary.image = QLText(text, font, 320, "center", WHITE, DARK)
    QLLog("adventure: slots %s", text)
end

for slot = 1, 2 do
    button("SAVE " .. slot, 222 + (slot - 1) * 48, 3, function()
        local room = QLCurrentRoom()
        QLSaveState(slot, room == shop and "in the shop" or "in the street")
        QLLog("adventure: saving slot %d", slot)
        QLSleep(50)         -- the save is written at the end of the event pass
        show_summaries()
    end)
    button("LOAD " .. slot, 222 + (slot - 1) * 48, 21, function()
        QLLog("adventure: loading slot %d", slot)
        QLLoadState(slot)
    end)
end

button("QUIT", 168, 21, function()
    QLLog("adventure: quit")
    QLQuit(0)
end)

QLAddPanel(panel)
QLSetMouseSprite(QLBackground(QLImage("pointer.png", 3, 3)))

------------------------------------------------------------------------------
-- Input.

QLOnMouseOver(function(object)
    hovered = object
    if object and object.name then
        QLLog("adventure: pointer over %s", object.name)
    end
    update_status()
end)

QLOnEvent("mouseDown", function(ev)
    QLLog("adventure: click at %d,%d", ev.x, ev.y)
    if ev.y >= PANEL_Y then
        return              -- the panel's own click
    end
    local x, y = QLScreenToRoom(ev.x, ev.y)
    QLActorSetWalk(hero, x, y)
    QLLog("adventure: walk to %d,%d", x, y)
    if verb and hovered and hovered.name then
        QLLog("adventure: %s %s", verb, hovered.name)
        QLDoVerb(verb, hovered)
        verb = nil
    end
    update_status()
end)

------------------------------------------------------------------------------
-- The opening scene: a thread that holds the input while the hero speaks.
-- Escape fast-forwards it, "." (or a click) skips the line being said.

local function opening()
    QLGrabInput()
    QLLog("adventure: scene begins")
    QLActorSetWalk(hero, 120, 140)
    QLWaitForActor(hero)
    QLActorTalk(hero, "What a fine day for a walk.")
    QLActorTalk(hero, "The old shop is at the end of the street.")
    QLActorTalk(hero, "Click on the door, then USE.")
    QLVars().scene_done = true
    QLReleaseInput()
    QLLog("adventure: scene ends in %s", QLThreadInFastForward() and "fast-forward" or "full")
end

QLOnFastForwardWhileGrabbed(function()
    QLFastForwardThread("opening", true)
end)
QLOnTalkSkipWhileGrabbed(function()
    QLTalkSkipThread("opening", true)
end)

-- The music, the volume and the slots' summaries: set up on the start, and
-- again after a load, which runs this file afresh without a start event.
local function begin(vars)
    local volume = vars.volume or 192
    QLRadPlay()
    QLRadSetVolume(volume)  -- the player takes it at its next tick
    QLSliderSetValue(slider, volume)
    QLLog("adventure: music at volume %d", volume)
    show_summaries()
    update_status()
end

QLOnLoadState(function(state)
    QLLog("adventure: loading the state \"%s\"", state.name or "")
    begin(state.vars or {})
end)

QLOnEvent("start", function()
    begin(QLVars())
    QLSwitchRoom("street")
    if not QLVars().scene_done then
        QLStartThread("opening", opening)
    end
end)
