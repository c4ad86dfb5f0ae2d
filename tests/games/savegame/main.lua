-- Saves slot 2 in frame 5 with the score 42 and the hero at (123, 45),
-- changes both in frame 8 and loads the slot in frame 10. The reset runs
-- this file again in a fresh state, and the load handler notes what the file
-- held; three frames later the game quits with status 0 when the score and
-- the hero are back as saved, 3 when they are not, and 4 when no load came.
QLSetGameInfo("e2esave", "1.0", "Save End To End")

local room = QLRoom("room", 320, 200)
QLAddRoom(room)
local hero = QLActor("hero", 0, 0)
QLAddActor(hero)
QLActorSetRoom(hero, room, 10, 10)
QLSwitchRoom("room")

local loaded = false
QLOnLoadState(function(state)
    loaded = true
    QLLog("load handler: score %s", tostring(state.vars.score))
end)

local frames = 0
QLOnRenderFrame(function()
    frames = frames + 1
    if loaded then
        if frames == 3 then
            QLLog("after the load: score %s, hero at %s,%s", tostring(QLVars().score), tostring(hero.x),
                tostring(hero.y))
            local ok = QLVars().score == 42 and hero.x == 123 and hero.y == 45
            QLQuit(ok and 0 or 3)
        end
        return
    end
    if frames == 5 then
        QLVars().score = 42
        QLActorSetRoom(hero, room, 123, 45)
        QLSaveState(2, "e2e")
    elseif frames == 8 then
        QLVars().score = 1
        QLActorSetRoom(hero, room, 1, 1)
    elseif frames == 10 then
        QLLoadState(2)
    elseif frames == 60 then
        QLQuit(4)
    end
end)
