-- Quillamo's script library: runs before the game's "main.lua" and gives
-- games their API. The host calls _QLRunThreads, _QLEvents and _QLRender every
-- frame, _QLInitFromStateFile after a reset with a state file, and uses
-- _QLWhoops as the message handler of every protected call.
--
-- Public functions are globals. The library's private state lives in a few
-- tables below, one per area, so that the top level stays far below Lua's
-- limit of 200 locals; the fields carry the names the rest of the library
-- uses for them. Private functions that one area calls in another one are
-- fields of the owning area's table: an area that is not there yet leaves its
-- field nil, and the callers skip it.

------------------------------------------------------------------------------
-- Private state
------------------------------------------------------------------------------

-- Game information, variables, pause and the debug switches.
local core = {
    _QLGameID = nil,
    _QLGameVersion = nil,
    _QLGameName = nil,
    _QLVars = {},
    _QLGamePaused = false,
    _QLMouseSprite = nil,
    _QLWalkBoxDebug = false,
    _QLImageDebug = false,
}

-- Script threads, keyed by thread name, and the watchdog.
local threads = {
    _QLThreads = {},
    _QLThreadsSleepUntil = {},
    _QLThreadsActorWait = {},
    _QLThreadsRoomWait = {},
    _QLThreadsMoveObjectWait = {},
    _QLThreadsAnimationWait = {},
    _QLThreadsFastForward = {},
    _QLWatchdogEnabled = true,
    _QLWatchdogLimit = 10000,
    _QLOnlyRunOnce = {},
}

-- Verb handlers and the pending verb request.
local verbs = {
    _QLVerbCallbacks = {},
    _QLVerb2Callbacks = {},
    _QLCurrentVerb = nil,
    _QLCurrentSubjectA = nil,
    _QLCurrentSubjectB = nil,
    _QLVerbReadyCallback = nil,
    _QLGrabInputOnVerb = true,
}

-- Event consumers, room handlers, the input grab and the mouse-over state.
local input = {
    _QLEventConsumers = {},
    _QLMouseOverConsumer = nil,
    _QLRenderFrameConsumer = nil,
    _QLTalkSkipWhileGrabbed = nil,
    _QLFastForwardWhileGrabbed = nil,
    _QLOnRoomLoadHandlers = {},
    _QLOnRoomUnloadHandlers = {},
    _QLOnRoomEnterHandlers = {},
    _QLOnRoomExitHandlers = {},
    _QLInputGrabbed = false,
    _QLMouseOver = nil,
}

-- The screen-space render list.
local scene = {
    _QLGlobalRenderList = {},
}

-- Images and the screen settings.
local images = {
    _QLAutoClearScreen = true,
}

-- Rooms: the registry (name to QLRoom), the current room's name and whether
-- narration makes the calling thread wait. The room update (_QLUpdateRoom)
-- and the narration test (_QLRoomTalkUpdate) join here.
local rooms = {
    _QLRoomList = {},
    _QLCurrentRoom = nil,
    _QLRoomWaitAfterTalk = true,
}

-- Actors: the registry (name to QLActor), whether talking and sleeping make
-- the calling thread wait, and the speech delays in use (set from
-- TALK_BASE_DELAY and TALK_CHAR_DELAY further down). The actor update
-- (_QLActorUpdate) joins here.
local actors = {
    _QLActorList = {},
    _QLActorWaitAfterTalk = true,
    _QLTalkBaseDelay = nil,
    _QLTalkCharDelay = nil,
}

-- Moves and shakes: the running ones in the order they were started.
-- _QLObjectIsMoving, _QLUpdateMoveObject and _QLUpdateShakeObject join here.
local moves = {
    _QLMoveRefList = {},
    _QLShakeRefList = {},
}

-- The GUI: its panels, drawn over the scene, the widget pressed and not yet
-- released, and the widget under the mouse at the last GUI update.
-- _QLGUIEvent and _QLUpdateGUI join here.
local gui = {
    _QLPanelList = {},
    _QLGUIActiveObject = nil,
    _QLGUIMouseOver = nil,
}

-- Save states: the pending save request and the game's load and save
-- handlers. _QLSaveToStateFile joins here.
local saves = {
    _QLSaveIndex = nil,
    _QLSaveStateName = nil,
    _QLOnLoadStateHandler = nil,
    _QLOnSaveStateHandler = nil,
}

------------------------------------------------------------------------------
-- Small helpers
------------------------------------------------------------------------------

-- The script objects the library's constructors made, and the tables of
-- frames, animations and widget images they were given or built (weak keys,
-- so they still go when unused): tables all. Asking this table is a few VM
-- steps where type() is a call; any value may be looked up in it, nil
-- included. Tables a game builds by hand are checked the slow way.
local made_objects = setmetatable({}, { __mode = "k" })

local function made(object)
    made_objects[object] = true
    return object
end

-- Notes v when it is a table; returns it.
local function known_table(v)
    if type(v) == "table" then
        made_objects[v] = true
    end
    return v
end

-- Whether v is a script object of the given type.
local function is_type(v, type_name)
    if made_objects[v] then
        return v._type == type_name
    end
    return type(v) == "table" and v._type == type_name
end

-- Raises "<func>: expected <type> for first argument" unless v is a script
-- object of that type; the error is raised at the line that checks.
local function check_type(func, v, type_name)
    if not is_type(v, type_name) then
        error(func .. ": expected " .. type_name .. " for first argument", 2)
    end
end

-- The order of every depth-sorted list: lower z first.
local function z_less(a, b)
    return a.z < b.z
end

local function sort_by_z(list)
    table.sort(list, z_less)
end

-- Appends object to list unless that very table is already in it.
local function _QLAddToList(list, object)
    for i = 1, #list do
        if list[i] == object then
            return
        end
    end
    list[#list + 1] = object
end

-- Removes the first occurrence of object from list, keeping the order of the
-- rest.
local function _QLRemoveFromList(list, object)
    for i = 1, #list do
        if list[i] == object then
            table.remove(list, i)
            return
        end
    end
end

-- Iterates a table's sequence part in index order, then its other keys.
local function ordered_pairs(t)
    local n = #t
    local i = 0
    local key = nil
    return function()
        if i < n then
            i = i + 1
            return i, t[i]
        end
        repeat
            key = next(t, key)
        until key == nil or math.type(key) ~= "integer" or key < 1 or key > n
        if key ~= nil then
            return key, t[key]
        end
        return nil
    end
end

------------------------------------------------------------------------------
-- Engine information and services
------------------------------------------------------------------------------

function QLVersion()
    return _QLVersion()
end

function QLPlatform()
    return _QLPlatform()
end

-- Records the game's id, version and name (used by save states and error
-- reports) and hands them to the system, which picks the write directory.
function QLSetGameInfo(id, version, name)
    if type(id) ~= "string" then
        error("QLSetGameInfo: expected string for first argument")
    end
    if type(version) ~= "string" then
        error("QLSetGameInfo: expected string for second argument")
    end
    if type(name) ~= "string" then
        error("QLSetGameInfo: expected string for third argument")
    end
    core._QLGameID = id
    core._QLGameVersion = version
    core._QLGameName = name
    _QLSetGameInfo(id, version, name)
end

-- One formatted line in the debug log (written only with -l/--log).
function QLLog(fmt, ...)
    _QLLog(string.format(fmt, ...))
end

-- One formatted line in the error log (always written).
function QLLogError(fmt, ...)
    _QLLogError(string.format(fmt, ...))
end

function QLGetMillis()
    return _QLGetMillis()
end

function QLGetScreenDims()
    return _QLGetScreenDims()
end

-- Queues a quit with the given exit status (0 by default).
function QLQuit(retcode)
    _QLQuit(retcode or 0)
end

-- Queues a reset: the next frame starts the scripts afresh.
function QLReset()
    _QLReset()
end

-- The game's variable store, kept by save states.
function QLVars()
    return core._QLVars
end

function QLGetAppDataPath()
    return _QLGetAppDataPath()
end

------------------------------------------------------------------------------
-- Save slots
------------------------------------------------------------------------------

-- The file name of a save slot, "SAVE.007" for slot 7.
function QLSaveFileName(index)
    if type(index) ~= "number" then
        error(string.format("QLSaveFileName: index must be an integer, not %s", type(index)))
    end
    if index < 0 or index > 999 then
        error("QLSaveFileName: index must be between 0 and 999")
    end
    return string.format("SAVE.%03d", index)
end

-- Requesting, writing and reading saves: "Save states" further down.

------------------------------------------------------------------------------
-- Angles: integer degrees, 0 up the screen, 90 to the right
------------------------------------------------------------------------------

-- The direction of the vector (dx, dy) in screen axes, 0..359 (rounded down).
function QLAngleDirection(dx, dy)
    local angle = math.floor(math.atan(dx, -dy) * 180 / math.pi)
    if angle < 0 then
        angle = angle + 360
    end
    return angle
end

-- The signed turn from src to dest, -180..179.
function QLAngleDelta(src, dest)
    return ((dest - src + 180) % 360) - 180
end

-- src mirrored about the axis through plane.
function QLAngleMirror(src, plane)
    return (plane - QLAngleDelta(plane, src) + 360) % 360
end

------------------------------------------------------------------------------
-- Hash and noise
------------------------------------------------------------------------------

function QLHash(src)
    if type(src) ~= "string" then
        error("QLHash: expected a string")
    end
    return _QLHash(src)
end

function QLSimplexNoise1D(x)
    return _QLSimplexNoise1D(x)
end

function QLSimplexNoise2D(x, y)
    return _QLSimplexNoise2D(x, y)
end

function QLSimplexNoise3D(x, y, z)
    return _QLSimplexNoise3D(x, y, z)
end

function QLSimplexFractal1D(frequency, amplitude, lacunarity, persistence, octaves, x)
    return _QLSimplexFractal1D(frequency, amplitude, lacunarity, persistence, octaves, x)
end

function QLSimplexFractal2D(frequency, amplitude, lacunarity, persistence, octaves, x, y)
    return _QLSimplexFractal2D(frequency, amplitude, lacunarity, persistence, octaves, x, y)
end

function QLSimplexFractal3D(frequency, amplitude, lacunarity, persistence, octaves, x, y, z)
    return _QLSimplexFractal3D(frequency, amplitude, lacunarity, persistence, octaves, x, y, z)
end

------------------------------------------------------------------------------
-- Pause: stops the game's threads, event consumers, mouse-over, room update
-- and ordinary moves; the GUI, rendering and the engine go on
------------------------------------------------------------------------------

function QLPauseGame()
    core._QLGamePaused = true
end

function QLUnpauseGame()
    core._QLGamePaused = false
end

function QLGetGamePaused()
    return core._QLGamePaused
end

------------------------------------------------------------------------------
-- Error report
------------------------------------------------------------------------------

-- The report of an unhandled script error: who to tell, the engine and game
-- versions, the error, and the stack traceback of the failed call (or of the
-- given thread).
function _QLWhoops(err, thread)
    local preamble = string.format(
        "Unhandled script error!\nPlease send this info to the game author so they can fix the problem.\n\n" ..
        "Quillamo version: %s, Game: %s (%s) ver. %s\nError: %s",
        _QLVersion(), tostring(core._QLGameID), tostring(core._QLGameName), tostring(core._QLGameVersion),
        tostring(err))
    if thread then
        return debug.traceback(thread, preamble)
    end
    return debug.traceback(preamble)
end

------------------------------------------------------------------------------
-- Debug switches
------------------------------------------------------------------------------

-- The object drawn at the mouse pointer while input is not grabbed; nil for
-- none.
function QLSetMouseSprite(sprite)
    core._QLMouseSprite = sprite
end

-- Outlines the current room's walk boxes.
function QLSetWalkBoxDebug(val)
    core._QLWalkBoxDebug = val
end

-- Outlines every drawn image and marks its position.
function QLSetImageDebug(val)
    core._QLImageDebug = val
end

-- Opens the debug console on a serial device, or closes it.
function QLSetDebugConsole(enable, device)
    if device == nil then
        device = ""
    end
    _QLSetDebugConsole(enable, device)
end

------------------------------------------------------------------------------
-- Script threads
------------------------------------------------------------------------------

-- The name of the thread running this code: true and the name, or false
-- outside every thread.
local function calling_thread()
    local co = coroutine.running()
    for name, thread in pairs(threads._QLThreads) do
        if thread == co then
            return true, name
        end
    end
    return false, nil
end

-- Forgets every trace of a thread.
local function forget_thread(name)
    local t = threads
    t._QLThreads[name] = nil
    t._QLThreadsSleepUntil[name] = nil
    t._QLThreadsActorWait[name] = nil
    t._QLThreadsRoomWait[name] = nil
    t._QLThreadsMoveObjectWait[name] = nil
    t._QLThreadsAnimationWait[name] = nil
    t._QLThreadsFastForward[name] = nil
end

-- Starts func(...) as the thread name; it first runs in a thread pass.
function QLStartThread(name, func, ...)
    if threads._QLThreads[name] ~= nil then
        error(string.format("QLStartThread(): thread named %s exists", name))
    end
    if not func then
        return
    end
    local args = table.pack(...)
    threads._QLThreads[name] = coroutine.create(function()
        return func(table.unpack(args, 1, args.n))
    end)
end

-- Stops the thread name, closing its pending to-be-closed variables.
function QLStopThread(name, ignore_self, ignore_missing)
    local co = threads._QLThreads[name]
    if co == nil then
        if ignore_missing then
            return
        end
        error(string.format("QLStopThread(): thread named %s doesn't exist", name))
    end
    if ignore_self and co == coroutine.running() then
        return
    end
    coroutine.close(co)
    forget_thread(name)
end

-- Fast-forwarding: sleeps, moves and animations stop holding the thread and
-- its actors' speech is cut short.
function QLFastForward(enabled)
    if enabled == nil then
        enabled = true
    end
    local found, name = calling_thread()
    if not found then
        error("QLFastForward(): thread not found")
    end
    threads._QLThreadsFastForward[name] = enabled
end

function QLFastForwardThread(name, ignore_missing, enabled)
    if enabled == nil then
        enabled = true
    end
    if threads._QLThreads[name] == nil then
        if ignore_missing then
            return
        end
        error(string.format("QLFastForwardThread(): thread named %s doesn't exist", name))
    end
    threads._QLThreadsFastForward[name] = enabled
end

-- Ends at once the speech or sleep of the actor and the room that the thread
-- waits for.
local function talk_skip(name)
    local now = _QLGetMillis()
    local actor = threads._QLThreadsActorWait[name]
    if actor ~= nil then
        actor.talk_next_wait = now
    end
    local room = threads._QLThreadsRoomWait[name]
    if room ~= nil then
        room.talk_next_wait = now
    end
end

function QLTalkSkip()
    local found, name = calling_thread()
    if not found then
        error("QLTalkSkip(): thread not found")
    end
    talk_skip(name)
end

function QLTalkSkipThread(name, ignore_missing)
    if threads._QLThreads[name] == nil then
        if ignore_missing then
            return
        end
        error(string.format("QLTalkSkipThread(): thread named %s doesn't exist", name))
    end
    talk_skip(name)
end

-- The calling thread's fast-forward flag (the argument is not used).
function QLThreadInFastForward(name)
    local found, caller = calling_thread()
    if not found then
        return false
    end
    return threads._QLThreadsFastForward[caller]
end

-- With a name: whether that thread exists; without: whether the caller runs
-- in a thread.
function QLThreadExists(name)
    if name then
        return threads._QLThreads[name] ~= nil
    end
    return (calling_thread())
end

-- The calling thread, for a wait function; raises fname's error outside
-- every thread.
local function waiting_thread(fname)
    local found, name = calling_thread()
    if not found then
        error(fname .. "(): thread not found", 2)
    end
    return name
end

function QLSleep(millis)
    if type(millis) ~= "number" then
        error("QLSleep(): argument must be an integer")
    end
    local name = waiting_thread("QLSleep")
    threads._QLThreadsSleepUntil[name] = QLGetMillis() + millis
    coroutine.yield()
end

function QLWaitForActor(actor)
    if not is_type(actor, "QLActor") then
        error("QLWaitForActor(): argument must be a QLActor")
    end
    local name = waiting_thread("QLWaitForActor")
    threads._QLThreadsActorWait[name] = actor
    coroutine.yield()
end

-- Waits until the room's narration (or sleep) is over.
function QLWaitForRoom(room)
    if not is_type(room, "QLRoom") then
        error("QLWaitForRoom(): argument must be a QLRoom")
    end
    local name = waiting_thread("QLWaitForRoom")
    threads._QLThreadsRoomWait[name] = room
    coroutine.yield()
end

function QLWaitForMoveObject(object)
    local name = waiting_thread("QLWaitForMoveObject")
    threads._QLThreadsMoveObjectWait[name] = object
    coroutine.yield()
end

function QLWaitForAnimation(animation)
    local name = waiting_thread("QLWaitForAnimation")
    threads._QLThreadsAnimationWait[name] = animation
    coroutine.yield()
end

function QLSetWatchdog(enable)
    threads._QLWatchdogEnabled = enable
end

-- The instructions one resumption of a thread may execute; nil for no limit.
-- Anything Lua's count hook cannot take is refused here, not in the next
-- thread pass.
function QLSetWatchdogLimit(count)
    if count ~= nil then
        local limit = type(count) == "number" and math.tointeger(count) or nil
        if limit == nil or limit < 1 or limit > 0x7fffffff then
            error("QLSetWatchdogLimit(): limit must be nil or an integer from 1 to 2147483647")
        end
        count = limit
    end
    threads._QLWatchdogLimit = count
end

-- A guard for code that must run once per script state.
function QLOnlyRunOnce(name)
    if threads._QLOnlyRunOnce[name] then
        error(string.format("QLOnlyRunOnce(): attempted to run %s twice!", name))
    end
    threads._QLOnlyRunOnce[name] = 1
end

-- The count hook of a thread that ran too long: fails the thread with where
-- it was.
local function _QLWatchdog(event)
    if event == "count" then
        local info = debug.getinfo(2, "Sl")
        error(string.format("QLWatchdog(): woof! woooooff!!! %s:%d took too long", info.source, info.currentline))
    end
end

------------------------------------------------------------------------------
-- Verbs
------------------------------------------------------------------------------

-- The entry of t under the keys, or nil when a level is missing.
local function lookup(t, a, b, c)
    t = t[a]
    if t == nil then
        return nil
    end
    t = t[b]
    if c == nil or t == nil then
        return t
    end
    return t[c]
end

-- The inner table of t under key, made on first use.
local function subtable(t, key)
    local inner = t[key]
    if inner == nil then
        inner = {}
        t[key] = inner
    end
    return inner
end

function QLOnVerb(verb, subject, callback)
    subtable(verbs._QLVerbCallbacks, verb)[subject] = callback
end

-- A handler of verb on two subjects; unless directional, the pair works in
-- either order.
function QLOnVerb2(verb, subject_a, subject_b, callback, directional)
    local by_verb = subtable(verbs._QLVerb2Callbacks, verb)
    subtable(by_verb, subject_a)[subject_b] = callback
    if not directional then
        subtable(by_verb, subject_b)[subject_a] = callback
    end
end

-- Requests verb on subject; a newer request replaces a pending one.
function QLDoVerb(verb, subject)
    QLLog("QLDoVerb: %s %s\n", tostring(verb), tostring(subject))
    verbs._QLCurrentVerb = verb
    verbs._QLCurrentSubjectA = subject
    verbs._QLCurrentSubjectB = nil
end

function QLDoVerb2(verb, subject_a, subject_b)
    QLLog("QLDoVerb2: %s %s %s\n", tostring(verb), tostring(subject_a), tostring(subject_b))
    verbs._QLCurrentVerb = verb
    verbs._QLCurrentSubjectA = subject_a
    verbs._QLCurrentSubjectB = subject_b
end

function QLSetVerbReadyCheck(callback)
    verbs._QLVerbReadyCallback = callback
end

function QLSetGrabInputOnVerb(enable)
    verbs._QLGrabInputOnVerb = enable
end

-- The handler of the pending request, or nil.
local function pending_verb_handler()
    local v = verbs
    if v._QLCurrentVerb == nil or v._QLCurrentSubjectA == nil then
        return nil
    end
    if v._QLCurrentSubjectB ~= nil then
        return lookup(v._QLVerb2Callbacks, v._QLCurrentVerb, v._QLCurrentSubjectA, v._QLCurrentSubjectB)
    end
    return lookup(v._QLVerbCallbacks, v._QLCurrentVerb, v._QLCurrentSubjectA)
end

-- Whether the pending request can run now: it has a handler and the game's
-- ready check, if any, agrees.
function QLVerbReady()
    if not pending_verb_handler() then
        return false
    end
    if verbs._QLVerbReadyCallback then
        return verbs._QLVerbReadyCallback()
    end
    return true
end

-- Starts the pending request's handler as the thread "__verb" once it is
-- ready; a request that finds a verb running is dropped.
local function _QLRunVerb()
    if not QLVerbReady() then
        return
    end
    local v = verbs
    local verb, a, b = v._QLCurrentVerb, v._QLCurrentSubjectA, v._QLCurrentSubjectB
    if threads._QLThreads["__verb"] ~= nil then
        QLLog("QLRunVerb(): attempted to replace running verb thread with %s %s %s!", verb, tostring(a), tostring(b))
    else
        local handler = pending_verb_handler()
        if b ~= nil then
            QLStartThread("__verb", handler, verb, a, b)
        else
            QLStartThread("__verb", handler, verb, a)
        end
        if v._QLGrabInputOnVerb then
            QLGrabInput()
        end
    end
    v._QLCurrentVerb = nil
    v._QLCurrentSubjectA = nil
    v._QLCurrentSubjectB = nil
end

------------------------------------------------------------------------------
-- The thread pass
------------------------------------------------------------------------------

-- Whether the thread may run now: tests its first wait and clears the wait
-- once it is over.
local function thread_awake(name)
    local t = threads
    local fast_forward = t._QLThreadsFastForward[name]
    local actor = t._QLThreadsActorWait[name]
    if actor ~= nil then
        local update = actors._QLActorUpdate
        local awake = update == nil or update(actor, fast_forward)
        if awake then
            t._QLThreadsActorWait[name] = nil
        end
        return awake
    end
    local room = t._QLThreadsRoomWait[name]
    if room ~= nil then
        local update = rooms._QLRoomTalkUpdate
        local awake = update == nil or update(room, fast_forward)
        if awake then
            t._QLThreadsRoomWait[name] = nil
        end
        return awake
    end
    local object = t._QLThreadsMoveObjectWait[name]
    if object ~= nil then
        local is_moving = moves._QLObjectIsMoving
        local awake = is_moving == nil or not is_moving(object, fast_forward)
        if awake then
            t._QLThreadsMoveObjectWait[name] = nil
        end
        return awake
    end
    local animation = t._QLThreadsAnimationWait[name]
    if animation ~= nil then
        local awake = not images._QLAnimationIsPlaying(animation, fast_forward)
        if awake then
            t._QLThreadsAnimationWait[name] = nil
        end
        return awake
    end
    if fast_forward then
        return true
    end
    local wake = t._QLThreadsSleepUntil[name]
    if wake ~= nil then
        if _QLGetMillis() < wake then
            return false
        end
        t._QLThreadsSleepUntil[name] = nil
    end
    return true
end

-- Runs one slice of a thread under the watchdog; reports a failure and
-- removes a thread that has ended. Returns whether the thread lives on.
local function resume_thread(name, co)
    local t = threads
    if t._QLWatchdogEnabled and t._QLWatchdogLimit ~= nil then
        debug.sethook(co, _QLWatchdog, "", t._QLWatchdogLimit)
    end
    local ok, err = coroutine.resume(co)
    debug.sethook(co)
    if not ok then
        _QLLogError(_QLWhoops(err, co))
    end
    if coroutine.status(co) ~= "dead" then
        return true
    end
    coroutine.close(co)
    if t._QLThreads[name] == co then
        forget_thread(name)
    end
    if name == "__verb" and verbs._QLGrabInputOnVerb then
        QLReleaseInput()
    end
    return false
end

-- The pass's snapshot of the threads, kept from frame to frame so that the
-- pass allocates nothing; emptied as the pass goes, so that it holds on to no
-- ended thread.
local pass_names, pass_cos = {}, {}

-- The thread pass, first in every frame: dispatches a ready verb, then gives
-- every thread whose wait is over one slice. Returns how many threads live
-- on (those skipped during a pause not counted).
function _QLRunThreads()
    if not core._QLGamePaused then
        _QLRunVerb()
    end
    -- The threads present now; one started during the pass waits for the next.
    local names, cos = pass_names, pass_cos
    local n = 0
    for name, co in pairs(threads._QLThreads) do
        n = n + 1
        names[n], cos[n] = name, co
    end
    -- What a pass cut short by an error left behind.
    local k = n + 1
    while names[k] ~= nil do
        names[k], cos[k] = nil, nil
        k = k + 1
    end
    local count = 0
    for i = 1, n do
        local name, co = names[i], cos[i]
        names[i], cos[i] = nil, nil
        local skipped = threads._QLThreads[name] ~= co or (core._QLGamePaused and name ~= "__gui")
        if not skipped then
            if not thread_awake(name) then
                count = count + 1
            elseif resume_thread(name, co) then
                count = count + 1
            end
        end
    end
    return count
end

------------------------------------------------------------------------------
-- Input
------------------------------------------------------------------------------

KEY_FLAG_CTRL = 1
KEY_FLAG_ALT = 2
KEY_FLAG_SHIFT = 4
KEY_FLAG_NUM = 8
KEY_FLAG_CAPS = 16
KEY_FLAG_SCRL = 32

-- The consumer of one event type (nil removes it).
function QLOnEvent(type_name, callback)
    input._QLEventConsumers[type_name] = callback
end

-- Called with the object under the mouse whenever it changes (nil: none).
function QLOnMouseOver(callback)
    input._QLMouseOverConsumer = callback
end

-- Called once a frame before the room is drawn.
function QLOnRenderFrame(callback)
    input._QLRenderFrameConsumer = callback
end

-- Called after a talk skip ("." or a click) while input is grabbed.
function QLOnTalkSkipWhileGrabbed(callback)
    input._QLTalkSkipWhileGrabbed = callback
end

-- Called after a fast-forward ("escape") while input is grabbed.
function QLOnFastForwardWhileGrabbed(callback)
    input._QLFastForwardWhileGrabbed = callback
end

-- Room handlers are kept by room name, so they may come before the room.
local function set_room_handler(fname, handlers, name, func)
    if type(name) ~= "string" then
        error(fname .. ": expected string for first argument", 2)
    end
    if handlers[name] ~= nil then
        QLLog(fname .. ": overwriting handler for %s", name)
    end
    handlers[name] = func
end

function QLOnRoomLoad(name, func)
    set_room_handler("QLOnRoomLoad", input._QLOnRoomLoadHandlers, name, func)
end

function QLOnRoomUnload(name, func)
    set_room_handler("QLOnRoomUnload", input._QLOnRoomUnloadHandlers, name, func)
end

function QLOnRoomEnter(name, func)
    set_room_handler("QLOnRoomEnter", input._QLOnRoomEnterHandlers, name, func)
end

function QLOnRoomExit(name, func)
    set_room_handler("QLOnRoomExit", input._QLOnRoomExitHandlers, name, func)
end

function QLGetMousePos()
    return _QLGetMousePos()
end

-- While input is grabbed the game's consumers get no events, mouse-over is
-- frozen and the mouse sprite is hidden.
function QLGrabInput()
    input._QLInputGrabbed = true
end

function QLReleaseInput()
    input._QLInputGrabbed = false
end

function QLGetInputGrabbed()
    return input._QLInputGrabbed
end

function QLUsingTouch()
    return _QLUsingTouch()
end

function QLGetMouseOver()
    return input._QLMouseOver
end

------------------------------------------------------------------------------
-- Walking the scene lists
------------------------------------------------------------------------------

-- The library's own passes walk the scene lists eagerly, unlike the lazy
-- QLIterObjects further on: collect_objects fills walk_objects, walk_xs and
-- walk_ys with what QLIterObjects(list, reverse, visible_only) yields, in
-- the same order and at the same positions, and returns how many. It adds
-- each container's offset once for all its children instead of once a
-- child, which gives the same sums for whole coordinates (fractional ones
-- may round differently in the last bit). It allocates nothing once the
-- arrays have grown, which matters once a frame. A pass may use it only
-- while nothing it calls changes the lists, and must be done with one walk
-- before starting another. Entries past the count are stale.
local walk_objects, walk_xs, walk_ys = {}, {}, {}
local walk_single = {}

-- A list of the one object o, for a walk from it.
local function single_list(o)
    walk_single[1] = o
    return walk_single
end

-- How the walk treats each kind: a leaf (1) is yielded; a panel (2) or a
-- button (3) is yielded and then its children; a slider (4) the same, but
-- only when it has children; a group (5) gives only its children. Anything
-- else is passed over.
local WALK_LEAF, WALK_BUTTON, WALK_SLIDER = 1, 3, 4
local walk_kinds = {
    QLBackground = 1, QLActor = 1, QLSprite = 1, QLPanel = 2, QLButton = 3, QLHorizSlider = 4, QLGroup = 5,
}

-- Which of the objects yielded a walk records: all of them, only buttons and
-- sliders (the GUI update's), or only those with collision set (mouse-over's).
local PICK_ALL, PICK_WIDGETS, PICK_COLLISION = 0, 1, 2

-- Walks objects inside containers whose offsets add up to (dx, dy), nil at
-- the top, after n objects already recorded; returns the new count.
local function walk_list(objects, reverse, visible_only, pick, dx, dy, n)
    local first, last, step = 1, #objects, 1
    if reverse then
        first, last, step = last, 1, -1
    end
    -- Upvalues as locals: each use of an upvalue is a VM step of its own.
    local made, kinds, out_objects, out_xs, out_ys = made_objects, walk_kinds, walk_objects, walk_xs, walk_ys
    for k = first, last, step do
        local o = objects[k]
        local what = nil
        if made[o] or type(o) == "table" then
            what = kinds[o._type]
        end
        -- Leaves, the common case, with the fewest tests.
        local record, has_children = false, false
        if what == WALK_LEAF then
            record = (not visible_only or o.visible) and (pick == PICK_ALL or (pick == PICK_COLLISION and o.collision))
        elseif what and (not visible_only or o.visible) then
            has_children = #o.objects > 0
            record = (what < WALK_SLIDER or (what == WALK_SLIDER and has_children))
                and (pick == PICK_ALL or (pick == PICK_WIDGETS and what >= WALK_BUTTON)
                    or (pick == PICK_COLLISION and o.collision))
        end
        if record then
            local x, y = o.x + (o.sx or 0), o.y + (o.sy or 0)
            if dx then
                x, y = dx + x, dy + y
            end
            n = n + 1
            out_objects[n], out_xs[n], out_ys[n] = o, x, y
        end
        if has_children then
            local cx = o.x - (o.origin_x or 0) + (o.sx or 0)
            local cy = o.y - (o.origin_y or 0) + (o.sy or 0)
            if dx then
                cx, cy = dx + cx, dy + cy
            end
            n = walk_list(o.objects, reverse, visible_only, pick, cx, cy, n)
        end
    end
    return n
end

-- pick (PICK_ALL by default) chooses which of the yielded objects are recorded.
local function collect_objects(list, reverse, visible_only, pick)
    local n = walk_list(list, reverse, visible_only, pick or PICK_ALL, nil, nil, 0)
    walk_single[1] = nil
    return n
end

------------------------------------------------------------------------------
-- Mouse-over
------------------------------------------------------------------------------

-- The topmost object of list with collision set whose image covers (px, py).
local function object_at(list, px, py)
    local n = collect_objects(list, true, false, PICK_COLLISION)
    local objects, xs, ys = walk_objects, walk_xs, walk_ys
    for i = 1, n do
        local obj = objects[i]
        local img, flags = QLGetImageFromObject(obj)
        if img and QLTestImageCollision(img, math.floor(px - xs[i]), math.floor(py - ys[i]), flags,
                img.collision_mask) then
            return obj
        end
    end
    return nil
end

-- Finds the object under the pointer, screen objects before room objects,
-- and tells the game when it changes. Without a current room nothing
-- changes, and the mouse is not even read.
local function _QLUpdateMouseOver()
    local room = QLCurrentRoom()
    if not is_type(room, "QLRoom") then
        return
    end
    local mx, my = QLGetMousePos()
    local rx, ry = QLScreenToRoom(mx, my)
    local hit = object_at(scene._QLGlobalRenderList, mx, my)
    if hit == nil then
        hit = object_at(room.render_list, rx, ry)
    end
    if hit ~= input._QLMouseOver then
        input._QLMouseOver = hit
        if input._QLMouseOverConsumer then
            input._QLMouseOverConsumer(hit)
        end
    end
end

------------------------------------------------------------------------------
-- The event pass
------------------------------------------------------------------------------

-- What grabbed input still does: "escape" fast-forwards the verb thread, "."
-- or a click skips the speech it waits for.
local function grabbed_event(ev)
    if ev.type == "keyDown" and ev.key == "escape" then
        QLFastForwardThread("__verb", true)
        if input._QLFastForwardWhileGrabbed then
            input._QLFastForwardWhileGrabbed()
        end
    elseif ev.type == "mouseDown" or (ev.type == "keyDown" and ev.key == ".") then
        QLTalkSkipThread("__verb", true)
        if input._QLTalkSkipWhileGrabbed then
            input._QLTalkSkipWhileGrabbed()
        end
    end
end

-- The event pass, once a frame: hands every waiting event to the game (unless
-- grabbed or paused) and to the GUI, then runs the frame's updates and a
-- pending save.
function _QLEvents()
    local ev = _QLPumpEvent()
    while ev ~= nil do
        if input._QLInputGrabbed then
            grabbed_event(ev)
        elseif not core._QLGamePaused then
            local consumer = input._QLEventConsumers[ev.type]
            if consumer then
                consumer(ev)
            end
        end
        if gui._QLGUIEvent then
            gui._QLGUIEvent(ev)
        end
        ev = _QLPumpEvent()
    end
    if not input._QLInputGrabbed and not core._QLGamePaused then
        _QLUpdateMouseOver()
    end
    if rooms._QLUpdateRoom then
        rooms._QLUpdateRoom()
    end
    if moves._QLUpdateMoveObject then
        moves._QLUpdateMoveObject()
    end
    if moves._QLUpdateShakeObject then
        moves._QLUpdateShakeObject()
    end
    if gui._QLUpdateGUI then
        gui._QLUpdateGUI()
    end
    if saves._QLSaveIndex ~= nil then
        local index, state_name = saves._QLSaveIndex, saves._QLSaveStateName
        saves._QLSaveIndex = nil
        saves._QLSaveStateName = nil
        if saves._QLSaveToStateFile then
            saves._QLSaveToStateFile(index, state_name)
        end
    end
end

------------------------------------------------------------------------------
-- Rooms (the registry and the current room)
------------------------------------------------------------------------------

-- The registered room whose name is current, or nil.
function QLCurrentRoom()
    local name = rooms._QLCurrentRoom
    if name == nil then
        return nil
    end
    return rooms._QLRoomList[name]
end

------------------------------------------------------------------------------
-- Groups and the global render list
------------------------------------------------------------------------------

-- A container that places and hides its children; never drawn itself.
function QLGroup(objects, x, y, z, origin_x, origin_y)
    objects = objects or {}
    sort_by_z(objects)
    return made {
        _type = "QLGroup",
        objects = objects,
        x = x or 0,
        y = y or 0,
        z = z or 0,
        origin_x = origin_x or 0,
        origin_y = origin_y or 0,
        visible = true,
    }
end

function QLGroupAddObject(group, object)
    if object then
        _QLAddToList(group.objects, object)
    end
    sort_by_z(group.objects)
end

function QLGroupRemoveObject(group, object)
    if object then
        _QLRemoveFromList(group.objects, object)
    end
    sort_by_z(group.objects)
end

-- Screen-space objects drawn over the room.
function QLGlobalAddObject(object)
    if object then
        _QLAddToList(scene._QLGlobalRenderList, object)
    end
    sort_by_z(scene._QLGlobalRenderList)
end

function QLGlobalRemoveObject(object)
    if object then
        _QLRemoveFromList(scene._QLGlobalRenderList, object)
    end
    sort_by_z(scene._QLGlobalRenderList)
end

------------------------------------------------------------------------------
-- Traversal
------------------------------------------------------------------------------

-- The position of a child yielded at (cx, cy) inside container c.
local function child_position(c, cx, cy)
    return c.x + cx - (c.origin_x or 0) + (c.sx or 0), c.y + cy - (c.origin_y or 0) + (c.sy or 0)
end

-- Iterates a list of scene objects with their absolute positions (object, x,
-- y), containers before their children, lazily over the live lists. Forward
-- order is bottom first; reverse is topmost first. Hidden objects and hidden
-- containers' subtrees are left out unless visible_only is false.
function QLIterObjects(objects, reverse, visible_only)
    if reverse == nil then
        reverse = false
    end
    if visible_only == nil then
        visible_only = true
    end
    local i = 1
    local nested = nil

    local function element()
        if reverse then
            return objects[#objects + 1 - i]
        end
        return objects[i]
    end

    return function()
        if nested then
            local child, cx, cy = nested()
            if child ~= nil then
                return child, child_position(element(), cx, cy)
            end
            nested = nil
            i = i + 1
        end
        while i <= #objects do
            local o = element()
            local kind = type(o) == "table" and o._type or nil
            local shown = not visible_only or (kind ~= nil and o.visible)
            if kind == "QLGroup" then
                if shown and #o.objects > 0 then
                    nested = QLIterObjects(o.objects, reverse, visible_only)
                    local child, cx, cy = nested()
                    if child ~= nil then
                        return child, child_position(o, cx, cy)
                    end
                    nested = nil
                end
                i = i + 1
            elseif kind == "QLPanel" or kind == "QLButton" or kind == "QLHorizSlider" then
                local has_children = shown and #o.objects > 0
                if has_children or (shown and kind ~= "QLHorizSlider") then
                    if has_children then
                        nested = QLIterObjects(o.objects, reverse, visible_only)
                    else
                        i = i + 1
                    end
                    return o, o.x + (o.sx or 0), o.y + (o.sy or 0)
                end
                i = i + 1
            elseif kind == "QLActor" or kind == "QLBackground" or kind == "QLSprite" then
                i = i + 1
                if shown then
                    return o, o.x + (o.sx or 0), o.y + (o.sy or 0)
                end
            else
                i = i + 1
            end
        end
        return nil
    end
end

------------------------------------------------------------------------------
-- Screen and room coordinates
------------------------------------------------------------------------------

-- The room point shown at a screen point (no parallax, no shake).
function QLScreenToRoom(x, y)
    local room = QLCurrentRoom()
    if not is_type(room, "QLRoom") then
        return x, y
    end
    return room.x - room.origin_x + x, room.y - room.origin_y + y
end

-- The screen point of a room point seen with the given parallax factors
-- (1 moves with the room, 0 pins to the room's origin point on screen).
function QLRoomToScreen(x, y, parallax_x, parallax_y)
    local room = QLCurrentRoom()
    if not is_type(room, "QLRoom") then
        return x, y
    end
    parallax_x = parallax_x or 1
    parallax_y = parallax_y or 1
    local camera_x = room.x + (room.sx or 0)
    local camera_y = room.y + (room.sy or 0)
    return math.floor((x - camera_x) * parallax_x) + room.origin_x,
        math.floor((y - camera_y) * parallax_y) + room.origin_y
end

------------------------------------------------------------------------------
-- The render pass
------------------------------------------------------------------------------

local WALKBOX_COLOUR = { 255, 85, 85 }
local IMAGE_BOX_COLOUR = { 85, 85, 255 }
local IMAGE_MARK_COLOUR = { 85, 255, 255 }

local function draw_line(x1, y1, x2, y2, colour)
    _QLDrawLine(x1, y1, x2, y2, colour[1], colour[2], colour[3])
end

-- Draws an image at a whole-pixel position and, with the image overlay on,
-- records its box and anchor in the pass's debug buffer.
local function blit(debug_buffer, img, x, y, flags)
    -- Positions are nearly always whole already; math.floor is a call.
    if x // 1 ~= x then
        x = math.floor(x)
    end
    if y // 1 ~= y then
        y = math.floor(y)
    end
    if not img then
        return
    end
    if made_objects[img] and img._type == "QLImage" then
        _QLDrawImage(img.ptr, x, y, flags)
    else
        QLDrawImage(img, x, y, flags)
    end
    if core._QLImageDebug then
        local w, h = QLGetImageDims(img)
        local ox, oy = QLGetImageOrigin(img)
        debug_buffer[#debug_buffer + 1] = { x - ox, y - oy, x - ox + w - 1, y - oy + h - 1, x, y }
    end
end

-- Draws every object that a traversal of list yields, at its screen position.
local function draw_screen_list(debug_buffer, list)
    local n = collect_objects(list, false, true)
    local objects, xs, ys = walk_objects, walk_xs, walk_ys
    for i = 1, n do
        local frame, flags = QLGetImageFromObject(objects[i])
        if frame then
            blit(debug_buffer, frame, xs[i], ys[i], flags)
        end
    end
end

local function draw_walk_boxes(room)
    for _, box in ipairs(room.boxes or {}) do
        local ulx, uly = QLRoomToScreen(box.ul.x, box.ul.y)
        local urx, ury = QLRoomToScreen(box.ur.x, box.ur.y)
        local lrx, lry = QLRoomToScreen(box.lr.x, box.lr.y)
        local llx, lly = QLRoomToScreen(box.ll.x, box.ll.y)
        draw_line(ulx, uly, urx, ury, WALKBOX_COLOUR)
        draw_line(urx, ury, lrx, lry, WALKBOX_COLOUR)
        draw_line(lrx, lry, llx, lly, WALKBOX_COLOUR)
        draw_line(llx, lly, ulx, uly, WALKBOX_COLOUR)
    end
end

local function draw_image_overlay(debug_buffer)
    for _, r in ipairs(debug_buffer) do
        draw_line(r[1], r[2], r[3], r[2], IMAGE_BOX_COLOUR)
        draw_line(r[3], r[2], r[3], r[4], IMAGE_BOX_COLOUR)
        draw_line(r[3], r[4], r[1], r[4], IMAGE_BOX_COLOUR)
        draw_line(r[1], r[4], r[1], r[2], IMAGE_BOX_COLOUR)
    end
    for _, r in ipairs(debug_buffer) do
        draw_line(r[5], r[6], r[5], r[6], IMAGE_MARK_COLOUR)
    end
end

-- The mouse sprite's frame with its origin at the pointer.
local function draw_mouse_sprite(sprite)
    local mx, my = _QLGetMousePos()
    local n = collect_objects(single_list(sprite), false, true)
    for i = 1, n do
        local frame, flags = QLGetImageFromObject(walk_objects[i])
        if frame then
            _QLDrawImage(frame.ptr, mx, my, flags)
        end
    end
end

-- The render pass, once a frame; draws nothing at all without a current room.
-- Bottom to top: the render-frame callback's drawing, the room, the walk-box
-- outlines, the global list, the panels, the image overlay, the mouse sprite.
function _QLRender()
    local room = QLCurrentRoom()
    if not is_type(room, "QLRoom") then
        return
    end
    if images._QLAutoClearScreen then
        _QLClearScreen()
    end
    if input._QLRenderFrameConsumer then
        input._QLRenderFrameConsumer()
    end
    local debug_buffer = core._QLImageDebug and {} or nil
    -- The camera as QLRoomToScreen reads it; nothing drawn here moves it.
    local camera_x, camera_y = room.x + (room.sx or 0), room.y + (room.sy or 0)
    local origin_x, origin_y = room.origin_x, room.origin_y
    local floor = math.floor
    local n = collect_objects(room.render_list, false, true)
    local objects, xs, ys = walk_objects, walk_xs, walk_ys
    for i = 1, n do
        local obj = objects[i]
        local frame, flags = QLGetImageFromObject(obj)
        if frame then
            local parallax_x, parallax_y = obj.parallax_x or 1, obj.parallax_y or 1
            local sx, sy = (xs[i] - camera_x) * parallax_x, (ys[i] - camera_y) * parallax_y
            if sx // 1 ~= sx then
                sx = floor(sx)
            end
            if sy // 1 ~= sy then
                sy = floor(sy)
            end
            blit(debug_buffer, frame, sx + origin_x, sy + origin_y, flags)
        end
    end
    if core._QLWalkBoxDebug then
        draw_walk_boxes(room)
    end
    draw_screen_list(debug_buffer, scene._QLGlobalRenderList)
    for _, panel in ipairs(gui._QLPanelList) do
        if panel.visible then
            draw_screen_list(debug_buffer, single_list(panel))
        end
    end
    if core._QLImageDebug then
        draw_image_overlay(debug_buffer)
    end
    local sprite = core._QLMouseSprite
    if sprite and not input._QLInputGrabbed then
        draw_mouse_sprite(sprite)
    end
end

------------------------------------------------------------------------------
-- Constants: flips, remappers, dithers and the EGA colours
------------------------------------------------------------------------------

FLIP_H = 1
FLIP_V = 2

REMAPPER_NONE = 0
REMAPPER_EGA = 1
REMAPPER_CGA0A = 2
REMAPPER_CGA0B = 3
REMAPPER_CGA1A = 4
REMAPPER_CGA1B = 5
REMAPPER_CGA2A = 6
REMAPPER_CGA2B = 7

REMAPPER_MODE_NEAREST = 0
REMAPPER_MODE_HALF = 1
REMAPPER_MODE_QUARTER = 2
REMAPPER_MODE_QUARTER_ALT = 3
REMAPPER_MODE_HALF_NEAREST = 4
REMAPPER_MODE_QUARTER_NEAREST = 5

DITHER_NONE = 0
DITHER_FILL_A = 1
DITHER_FILL_B = 2
DITHER_QUARTER = 3
DITHER_QUARTER_ALT = 4
DITHER_HALF = 5

EGA_BLACK = { 0, 0, 0 }
EGA_BLUE = { 0, 0, 170 }
EGA_GREEN = { 0, 170, 0 }
EGA_CYAN = { 0, 170, 170 }
EGA_RED = { 170, 0, 0 }
EGA_MAGENTA = { 170, 0, 170 }
EGA_BROWN = { 170, 85, 0 }
EGA_LGRAY = { 170, 170, 170 }
EGA_DGRAY = { 85, 85, 85 }
EGA_BRBLUE = { 85, 85, 255 }
EGA_BRGREEN = { 85, 255, 85 }
EGA_BRCYAN = { 85, 255, 255 }
EGA_BRRED = { 255, 85, 85 }
EGA_BRMAGENTA = { 255, 85, 255 }
EGA_BRYELLOW = { 255, 255, 85 }
EGA_WHITE = { 255, 255, 255 }

-- The names the palette functions take, by the number the engine uses.
images.remapper_names = {
    ["none"] = REMAPPER_NONE,
    ["ega"] = REMAPPER_EGA,
    ["cga0a"] = REMAPPER_CGA0A,
    ["cga0b"] = REMAPPER_CGA0B,
    ["cga1a"] = REMAPPER_CGA1A,
    ["cga1b"] = REMAPPER_CGA1B,
    ["cga2a"] = REMAPPER_CGA2A,
    ["cga2b"] = REMAPPER_CGA2B,
}

images.remapper_mode_names = {
    ["nearest"] = REMAPPER_MODE_NEAREST,
    ["half"] = REMAPPER_MODE_HALF,
    ["quarter"] = REMAPPER_MODE_QUARTER,
    ["quarter-alt"] = REMAPPER_MODE_QUARTER_ALT,
    ["half-nearest"] = REMAPPER_MODE_HALF_NEAREST,
    ["quarter-nearest"] = REMAPPER_MODE_QUARTER_NEAREST,
}

images.dither_names = {
    ["none"] = DITHER_NONE,
    ["fill-a"] = DITHER_FILL_A,
    ["fill-b"] = DITHER_FILL_B,
    ["quarter"] = DITHER_QUARTER,
    ["quarter-alt"] = DITHER_QUARTER_ALT,
    ["half"] = DITHER_HALF,
}

-- Named image origins: each coordinate is 0, half or all of the size.
images.origin_points = {
    ["top-left"] = { 0, 0 },
    ["top"] = { 1, 0 },
    ["top-right"] = { 2, 0 },
    ["left"] = { 0, 1 },
    ["center"] = { 1, 1 },
    ["right"] = { 2, 1 },
    ["bottom-left"] = { 0, 2 },
    ["bottom"] = { 1, 2 },
    ["bottom-right"] = { 2, 2 },
}

------------------------------------------------------------------------------
-- Images and 9-slices
------------------------------------------------------------------------------

-- Loads a PNG; nil when it cannot be loaded. collision_mask (default true):
-- hit tests use the image's transparency rather than its whole box.
function QLImage(path, origin_x, origin_y, colourkey, collision_mask)
    local ptr = _QLImage(path, origin_x or 0, origin_y or 0, colourkey or -1)
    if ptr == nil then
        return nil
    end
    if collision_mask == nil then
        collision_mask = true
    end
    return made { _type = "QLImage", ptr = ptr, collision_mask = collision_mask }
end

-- The images string.format(path_format, i) for i from start to finish, leaving
-- out those that cannot be loaded.
function QLImageSequence(path_format, start, finish, origin_x, origin_y)
    local list = {}
    for i = start, finish do
        local img = QLImage(string.format(path_format, i), origin_x, origin_y)
        if img then
            list[#list + 1] = img
        end
    end
    return list
end

-- A width by height box cut from image: the band x1..x2-1, y1..y2-1 is tiled,
-- the rest forms the corners and edges.
function QL9Slice(image, x1, y1, x2, y2, width, height)
    return made {
        _type = "QL9Slice",
        image = image,
        x1 = x1,
        y1 = y1,
        x2 = x2,
        y2 = y2,
        width = width or 0,
        height = height or 0,
    }
end

-- The same 9-slice at another size; nil for anything but a 9-slice.
function QL9SliceCopy(slice, width, height)
    if not is_type(slice, "QL9Slice") then
        return nil
    end
    return QL9Slice(slice.image, slice.x1, slice.y1, slice.x2, slice.y2, width, height)
end

function QLGetImageDims(image)
    if is_type(image, "QLImage") then
        return _QLGetImageDims(image.ptr)
    elseif is_type(image, "QL9Slice") then
        return image.width, image.height
    end
    return 0, 0
end

function QLGetImageOrigin(image)
    if is_type(image, "QLImage") then
        return _QLGetImageOrigin(image.ptr)
    end
    return 0, 0
end

function QLSetImageOrigin(image, x, y)
    if is_type(image, "QLImage") then
        _QLSetImageOrigin(image.ptr, x, y)
    end
end

-- Sets the origin to a named point of the image ("center", "bottom", ...).
function QLSetImageOriginSimple(image, origin)
    local point = images.origin_points[origin]
    if point == nil or not is_type(image, "QLImage") then
        return
    end
    local w, h = QLGetImageDims(image)
    local xs = { 0, w // 2, w }
    local ys = { 0, h // 2, h }
    _QLSetImageOrigin(image.ptr, xs[point[1] + 1], ys[point[2] + 1])
end

-- Draws an image with its origin at (x, y), or a 9-slice from its top-left
-- corner; flags (default 0) are FLIP_H and FLIP_V.
function QLDrawImage(image, x, y, flags)
    flags = flags or 0
    if is_type(image, "QLImage") then
        _QLDrawImage(image.ptr, x, y, flags)
    elseif is_type(image, "QL9Slice") and image.image then
        _QLDraw9Slice(image.image.ptr, x, y, flags, image.width, image.height, image.x1, image.y1, image.x2, image.y2)
    end
end

-- Whether (x, y), relative to where the image is drawn, hits it: its pixels
-- with collision_mask set, else its box.
function QLTestImageCollision(image, x, y, flags, collision_mask)
    flags = flags or 0
    if is_type(image, "QLImage") then
        return _QLImageTestCollision(image.ptr, x, y, flags, collision_mask)
    elseif is_type(image, "QL9Slice") and image.image then
        return _QL9SliceTestCollision(image.image.ptr, x, y, flags, collision_mask, image.width, image.height,
            image.x1, image.y1, image.x2, image.y2)
    end
    return false
end

------------------------------------------------------------------------------
-- Palette and screen settings
------------------------------------------------------------------------------

function QLGetPalette()
    return _QLGetPalette()
end

-- Selects a remapper and its mode by name ("ega", "cga1b"; "half", ...);
-- anything else selects none and nearest.
function QLSetPaletteRemapper(remapper, mode)
    _QLSetPaletteRemapper(images.remapper_names[remapper] or REMAPPER_NONE,
        images.remapper_mode_names[mode] or REMAPPER_MODE_NEAREST)
end

-- Whether the render pass clears the screen first.
function QLSetAutoClearScreen(val)
    images._QLAutoClearScreen = val
end

function QLSetOverscanColour(colour)
    _QLSetOverscanColour(colour)
end

-- Draws pixels of colour src as a pattern (by name) of two colours.
function QLSetDitherHint(src, dither_type, dest_a, dest_b)
    _QLSetDitherHint(src, images.dither_names[dither_type] or DITHER_NONE, dest_a, dest_b)
end

------------------------------------------------------------------------------
-- Backgrounds, animations and sprites
------------------------------------------------------------------------------

-- A scene object showing one image.
function QLBackground(image, x, y, z, collision)
    if collision == nil then
        collision = false
    end
    return made {
        _type = "QLBackground",
        image = image,
        x = x or 0,
        y = y or 0,
        z = z or 0,
        parallax_x = 1,
        parallax_y = 1,
        collision = collision,
        visible = true,
    }
end

-- A named sequence of frames shown facing a direction; rate in frames per
-- second (0: advanced only on request).
function QLAnimation(name, frames, rate, facing, h_mirror, v_mirror, looping)
    if rate == nil then
        rate = 0
    end
    if facing == nil then
        facing = 0
    end
    if looping == nil then
        looping = true
    end
    if h_mirror == nil then
        h_mirror = false
    end
    if v_mirror == nil then
        v_mirror = false
    end
    return made {
        _type = "QLAnimation",
        name = name,
        frames = known_table(frames),
        rate = rate,
        facing = facing,
        looping = looping,
        current_frame = 0,
        next_wait = 0,
        h_mirror = h_mirror,
        v_mirror = v_mirror,
        flags = 0,
    }
end

-- A scene object playing one of its animations.
function QLSprite(animations, x, y, z)
    return made {
        _type = "QLSprite",
        animations = known_table(animations),
        x = x or 0,
        y = y or 0,
        z = z or 0,
        parallax_x = 1,
        parallax_y = 1,
        anim_index = nil,
        anim_flags = 0,
        collision = false,
        visible = true,
    }
end

local function frame_count(animation)
    local frames = animation.frames
    if not made_objects[frames] and type(frames) ~= "table" then
        return 0
    end
    return #frames
end

-- One frame on: from "not started" to the first frame, then on to the last
-- (or round to the first when looping). An animation without frames stays
-- where it is.
local function advance_frame(animation)
    local n = frame_count(animation)
    if n == 0 then
        return
    end
    local current = animation.current_frame
    if current == 0 then
        animation.current_frame = 1
    elseif not animation.looping then
        if current < n then
            animation.current_frame = current + 1
        end
    else
        animation.current_frame = (current % n) + 1
    end
end

-- Advances an animation with the clock: one frame when its deadline has
-- passed, the next deadline counted from now.
local function advance_by_time(animation)
    local rate = animation.rate or 0
    if rate == 0 then
        if animation.current_frame == 0 then
            advance_frame(animation)
        end
        return
    end
    local now = QLGetMillis()
    if animation.current_frame == 0 then
        if frame_count(animation) > 0 then
            animation.current_frame = 1
            animation.next_wait = now + 1000 // rate
        end
    elseif animation.next_wait < now then
        advance_frame(animation)
        animation.next_wait = now + 1000 // rate
    end
end

-- Whether a wait for the animation goes on: a looping animation, or any
-- while fast-forwarding, counts as finished; one without frames too.
function images._QLAnimationIsPlaying(animation, fast_forward)
    if fast_forward or type(animation) ~= "table" or animation.looping then
        return false
    end
    return (animation.current_frame or 0) < frame_count(animation)
end

-- The animation a sprite plays, or nil.
local function sprite_animation(sprite)
    local animations = sprite.animations
    if (not made_objects[animations] and type(animations) ~= "table") or sprite.anim_index == nil then
        return nil
    end
    local animation = animations[sprite.anim_index]
    if not made_objects[animation] and type(animation) ~= "table" then
        return nil
    end
    return animation
end

-- The direction each variant of an animation shows: as drawn, flipped left to
-- right, top to bottom, and both.
local function variant_angle(facing, flags)
    if flags == FLIP_H then
        return QLAngleMirror(facing, 0)
    elseif flags == FLIP_V then
        return QLAngleMirror(facing, 90)
    elseif flags == FLIP_H | FLIP_V then
        return QLAngleMirror(QLAngleMirror(facing, 90), 0)
    end
    return facing
end

local function variant_allowed(animation, flags)
    if flags == FLIP_H then
        return animation.h_mirror
    elseif flags == FLIP_V then
        return animation.v_mirror
    elseif flags == FLIP_H | FLIP_V then
        return animation.h_mirror and animation.v_mirror
    end
    return true
end

-- Chooses the sprite's animation called name whose direction (mirrored
-- variants included) is nearest to facing; ties go to the earlier animation
-- and to the unmirrored variant. Restarts it and returns true when the choice
-- changed.
function QLSpriteSetAnimation(sprite, name, facing)
    if not is_type(sprite, "QLSprite") then
        return false
    end
    facing = facing or 0
    local found, best_key, best_flags, best_distance = false, nil, 0, 0
    for key, animation in ordered_pairs(sprite.animations) do
        if type(animation) == "table" and animation.name == name then
            for flags = 0, FLIP_H | FLIP_V do
                if variant_allowed(animation, flags) then
                    local distance = math.abs(QLAngleDelta(facing, variant_angle(animation.facing or 0, flags)))
                    if not found or distance < best_distance then
                        found, best_key, best_flags, best_distance = true, key, flags, distance
                    end
                end
            end
        end
    end
    if not found then
        return false
    end
    if best_key == sprite.anim_index and best_flags == sprite.anim_flags then
        return false
    end
    sprite.anim_index = best_key
    sprite.anim_flags = best_flags
    local animation = sprite.animations[best_key]
    animation.current_frame = frame_count(animation) > 0 and 1 or 0
    return true
end

-- Advances the sprite's animation by one frame.
function QLSpriteIncrementFrame(object)
    if not is_type(object, "QLSprite") then
        return
    end
    local animation = sprite_animation(object)
    if animation then
        advance_frame(animation)
    end
end

-- The image a button shows for its state.
local function button_image(button)
    local imgs = button.images
    if not made_objects[imgs] and type(imgs) ~= "table" then
        return nil
    end
    if button.disabled and imgs.disabled then
        return imgs.disabled
    elseif button.active and imgs.active then
        return imgs.active
    elseif button.hover and imgs.hover then
        return imgs.hover
    end
    return imgs.default
end

-- The image an object shows this frame and its flip flags; a sprite's
-- animation advances with the clock here.
function QLGetImageFromObject(object)
    if not made_objects[object] and type(object) ~= "table" then
        return nil, 0
    end
    local kind = object._type
    if kind == "QLSprite" then
        local animation = sprite_animation(object)
        if not animation then
            return nil, 0
        end
        advance_by_time(animation)
        local frames = animation.frames
        local frame = (made_objects[frames] or type(frames) == "table") and frames[animation.current_frame] or nil
        return frame, object.anim_flags or 0
    elseif kind == "QLBackground" or kind == "QLPanel" then
        return object.image, 0
    elseif kind == "QLActor" then
        return QLGetImageFromObject(object.sprite)
    elseif kind == "QLButton" then
        return button_image(object), 0
    end
    return nil, 0
end

------------------------------------------------------------------------------
-- Fonts and text
------------------------------------------------------------------------------

-- A BMFont font; its ptr is nil when the font could not be loaded.
function QLFont(path)
    return made { _type = "QLFont", ptr = _QLFont(path) }
end

local TEXT_ALIGNMENT = { ["center"] = 2, ["right"] = 3 }

-- The components of a colour list, each defaulting to d.
local function colour_components(colour, d)
    if type(colour) ~= "table" then
        return d, d, d
    end
    return colour[1] or d, colour[2] or d, colour[3] or d
end

-- Text laid out in a box width pixels wide (200 by default), aligned "left",
-- "center" or "right", in a colour (white) with a border (black); nil when it
-- cannot be rendered.
function QLText(text, font, width, align, colour, border)
    local r, g, b = colour_components(colour, 255)
    local br, bg, bb = colour_components(border, 0)
    local ptr = _QLText(text, font.ptr, width or 200, TEXT_ALIGNMENT[align] or 1, r, g, b, br, bg, bb)
    if ptr == nil then
        return nil
    end
    return made { _type = "QLImage", ptr = ptr }
end

------------------------------------------------------------------------------
-- Walk boxes: the floor of a room as convex quadrilaterals, their links and
-- the next box on the shortest route between any two of them
------------------------------------------------------------------------------

-- A plain point {x, y}.
function QLPoint(x, y)
    return { x = x, y = y }
end

-- A walk box with its corners clockwise on the screen (ul, ur, lr, ll) and
-- the depth an actor takes when it enters (nil for none). Its id is its
-- index in its room's boxes.
function QLWalkBox(ul, ur, lr, ll, z)
    return made {
        _type = "QLWalkBox",
        ul = ul,
        ur = ur,
        lr = lr,
        ll = ll,
        z = z,
        id = nil,
        on_enter = nil,
    }
end

-- Called as callback(box, actor) when an actor enters the box; nil removes.
function QLOnEnterWalkBox(walkbox, callback)
    check_type("QLOnEnterWalkBox", walkbox, "QLWalkBox")
    walkbox.on_enter = callback
end

-- The four edges of a box: top, right, bottom, left.
local function box_edges(box)
    return {
        { box.ul, box.ur },
        { box.ur, box.lr },
        { box.lr, box.ll },
        { box.ll, box.ul },
    }
end

-- Whether two edges lie on one vertical or horizontal line with ranges that
-- overlap or touch. Slanted edges never overlap.
local function _QLStraightLinesOverlap(a1, a2, b1, b2)
    if a1.x == a2.x and b1.x == b2.x and a1.x == b1.x then
        return math.max(math.min(a1.y, a2.y), math.min(b1.y, b2.y))
            <= math.min(math.max(a1.y, a2.y), math.max(b1.y, b2.y))
    end
    if a1.y == a2.y and b1.y == b2.y and a1.y == b1.y then
        return math.max(math.min(a1.x, a2.x), math.min(b1.x, b2.x))
            <= math.min(math.max(a1.x, a2.x), math.max(b1.x, b2.x))
    end
    return false
end

local function boxes_linked(a, b)
    local edges_b = box_edges(b)
    for _, ea in ipairs(box_edges(a)) do
        for _, eb in ipairs(edges_b) do
            if _QLStraightLinesOverlap(ea[1], ea[2], eb[1], eb[2]) then
                return true
            end
        end
    end
    return false
end

-- The links {id_a, id_b} (id_a < id_b) between boxes that share a stretch
-- of a vertical or horizontal edge, or touch end to end on one.
function QLGenLinksFromWalkBoxes(boxes)
    local links = {}
    for i = 1, #boxes do
        for j = i + 1, #boxes do
            if boxes_linked(boxes[i], boxes[j]) then
                links[#links + 1] = { boxes[i].id, boxes[j].id }
            end
        end
    end
    return links
end

local function _QLNewMatrix(n)
    local mat = {}
    for a = 1, n do
        local row = {}
        for b = 1, n do
            row[b] = 0
        end
        mat[a] = row
    end
    return mat
end

local function _QLCopyMatrix(mat)
    local copy = {}
    for a, row in ipairs(mat) do
        copy[a] = table.move(row, 1, #row, 1, {})
    end
    return copy
end

-- The next-hop matrix of n boxes: entry [a][b] is the next box on a route
-- from a to b through the fewest boxes, 0 when b cannot be reached (and on
-- the diagonal). Each pass reads only the matrix as it was before the pass,
-- so pass k fills exactly the routes of k + 1 steps.
function QLGenWalkBoxMatrix(n, links)
    local mat = _QLNewMatrix(n)
    for _, link in ipairs(links) do
        local p, q = link[1], link[2]
        mat[p][q] = q
        mat[q][p] = p
    end
    repeat
        local prev = mat
        local changed = false
        mat = _QLCopyMatrix(prev)
        for a = 1, n do
            local prev_a = prev[a]
            for b = 1, n do
                if a ~= b and prev_a[b] == 0 then
                    for k = 1, n do
                        local hop = prev_a[k]
                        if hop ~= 0 and prev[hop][b] ~= 0 then
                            mat[a][b] = hop
                            changed = true
                            break
                        end
                    end
                end
            end
        end
    until not changed
    return mat
end

-- Gives the boxes their ids and the room its boxes, links and next-hop
-- matrix. The boxes are shared, not copied.
function QLRoomSetWalkBoxes(room, boxes)
    check_type("QLRoomSetWalkBoxes", room, "QLRoom")
    for i = 1, #boxes do
        if not is_type(boxes[i], "QLWalkBox") then
            error("QLRoomSetWalkBoxes: expected an array of QLWalkBox for second argument")
        end
        boxes[i].id = i
    end
    room.boxes = boxes
    room.box_links = QLGenLinksFromWalkBoxes(boxes)
    room.box_matrix = QLGenWalkBoxMatrix(#boxes, room.box_links)
end

-- The next box on the way from box from_id to box to_id: the box itself when
-- they are the same, nil when there is no way.
function QLRoomGetNextBox(room, from_id, to_id)
    check_type("QLRoomGetNextBox", room, "QLRoom")
    local count = #room.boxes
    if from_id <= 0 or from_id > count then
        error("QLRoomGetNextBox: argument 2 out of range")
    end
    if to_id <= 0 or to_id > count then
        error("QLRoomGetNextBox: argument 3 out of range")
    end
    if from_id == to_id then
        return room.boxes[from_id]
    end
    local hop = room.box_matrix[from_id][to_id]
    if hop == 0 then
        return nil
    end
    return room.boxes[hop]
end

------------------------------------------------------------------------------
-- Walk-box geometry: integer room pixels, floor division throughout
------------------------------------------------------------------------------

-- The point of the segment start..finish nearest to target, found along the
-- segment's major axis and clamped to its ends.
local function _QLClosestPointOnLine(start, finish, target)
    local lx = finish.x - start.x
    local ly = finish.y - start.y
    local x, y
    if lx == 0 then
        x, y = start.x, target.y
    elseif ly == 0 then
        x, y = target.x, start.y
    else
        local dist = lx * lx + ly * ly
        if math.abs(ly) < math.abs(lx) then
            local a = (start.x * ly) // lx
            local b = (target.x * lx) // ly
            local s = ((a + b - start.y + target.y) * ly * lx) // dist
            x, y = s, (s * ly) // lx - a + start.y
        else
            local a = (start.y * lx) // ly
            local b = (target.y * ly) // lx
            local s = ((a + b - start.x + target.x) * ly * lx) // dist
            x, y = (s * lx) // ly - a + start.x, s
        end
    end
    -- Along the major axis; on a segment of zero length both tests give its
    -- own point.
    if math.abs(ly) < math.abs(lx) then
        if lx > 0 then
            if x < start.x then
                return QLPoint(start.x, start.y)
            elseif x > finish.x then
                return QLPoint(finish.x, finish.y)
            end
        else
            if x > start.x then
                return QLPoint(start.x, start.y)
            elseif x < finish.x then
                return QLPoint(finish.x, finish.y)
            end
        end
    else
        if ly > 0 then
            if y < start.y then
                return QLPoint(start.x, start.y)
            elseif y > finish.y then
                return QLPoint(finish.x, finish.y)
            end
        else
            if y > start.y then
                return QLPoint(start.x, start.y)
            elseif y < finish.y then
                return QLPoint(finish.x, finish.y)
            end
        end
    end
    return QLPoint(x, y)
end

local function _QLSqrDist(a, b)
    local dx = a.x - b.x
    local dy = a.y - b.y
    return dx * dx + dy * dy
end

-- Whether p3 lies on the line of the edge p1..p2 or on its inner side (for a
-- clockwise box).
local function _QLCompareSlope(p1, p2, p3)
    return (p2.y - p1.y) * (p3.x - p1.x) <= (p3.y - p1.y) * (p2.x - p1.x)
end

local function same_point(a, b)
    return a.x == b.x and a.y == b.y
end

-- Whether the point (anything with x and y) lies in the box, its edges and
-- corners included. A box whose top and bottom (or left and right) edges
-- collapse to points is the line between them, two pixels wide on each side.
local function _QLCheckPointInBoxBounds(point, box)
    local ul, ur, lr, ll = box.ul, box.ur, box.lr, box.ll
    local px, py = point.x, point.y
    if px < ul.x and px < ur.x and px < lr.x and px < ll.x then
        return false
    end
    if px > ul.x and px > ur.x and px > lr.x and px > ll.x then
        return false
    end
    if py < ul.y and py < ur.y and py < lr.y and py < ll.y then
        return false
    end
    if py > ul.y and py > ur.y and py > lr.y and py > ll.y then
        return false
    end
    if (same_point(ul, ur) and same_point(lr, ll)) or (same_point(ul, ll) and same_point(ur, lr)) then
        return _QLSqrDist(point, _QLClosestPointOnLine(ul, lr, point)) <= 4
    end
    return _QLCompareSlope(ul, ur, point) and _QLCompareSlope(ur, lr, point)
        and _QLCompareSlope(lr, ll, point) and _QLCompareSlope(ll, ul, point)
end

-- Farther than any point of a room.
local FAR_AWAY = 268435455

-- The squared distance and the point of the box's outline nearest to the
-- point; on a tie the earlier edge (top, right, bottom, left) wins.
local function _QLGetClosestPointOnBox(point, box)
    local best_dist, best = FAR_AWAY, QLPoint(0, 0)
    for _, edge in ipairs(box_edges(box)) do
        local p = _QLClosestPointOnLine(edge[1], edge[2], point)
        local d = _QLSqrDist(p, point)
        if d < best_dist then
            best_dist, best = d, p
        end
    end
    return best_dist, best
end

-- The point moved into the boxes and the box it is in: the point itself in
-- the first box that holds it, else the nearest outline point (the earlier
-- box on a tie), else a copy of the point and no box.
local function _QLAdjustPointToBeInBox(point, boxes)
    local best, best_dist, best_box = QLPoint(0, 0), FAR_AWAY, nil
    for _, box in ipairs(boxes) do
        if _QLCheckPointInBoxBounds(point, box) then
            return point, box
        end
        local d, p = _QLGetClosestPointOnBox(point, box)
        if d < best_dist then
            best, best_dist, best_box = p, d, box
        end
    end
    if best_box == nil then
        return QLPoint(point.x, point.y), nil
    end
    return best, best_box
end

------------------------------------------------------------------------------
-- Walking: box by box along the route, to the crossing point on the edge
-- shared with the next box, then straight to the destination; 16.16 fixed
-- point steps, one per walk update
------------------------------------------------------------------------------

MF_NEW_LEG = 1
MF_IN_LEG = 2
MF_TURN = 4
MF_LAST_LEG = 8

-- A destination coordinate as a whole room pixel, or nil when it has none.
local function walk_coordinate(v)
    if type(v) ~= "number" then
        return nil
    end
    return math.tointeger(math.floor(v))
end

-- Aims the actor's walk at the point of the room (nil: of no room), moved
-- into the room's boxes when the actor uses them; planning starts afresh at
-- the next walk update.
local function aim_walk(actor, room, dest)
    local destbox = nil
    if actor.use_walkbox and room ~= nil then
        dest, destbox = _QLAdjustPointToBeInBox(dest, room.boxes)
        -- Boxes with fractional corners could give a fractional point.
        dest = QLPoint(math.floor(dest.x), math.floor(dest.y))
    end
    actor.walkdata_dest = dest
    actor.walkdata_destbox = destbox
    actor.walkdata_curbox = actor.walkbox
    actor.moving = MF_NEW_LEG
end

-- Starts a walk to (x, y), floored to whole pixels and, when the actor uses
-- walk boxes, moved into the room's boxes; facing (or nil) is taken on
-- arrival. A walk under way is redirected at its next update.
function QLActorSetWalk(actor, x, y, facing)
    check_type("QLActorSetWalk", actor, "QLActor")
    local room = actor.room
    if not is_type(room, "QLRoom") then
        error("QLActorSetWalk: QLActor isn't assigned to a room")
    end
    local dest_x, dest_y = walk_coordinate(x), walk_coordinate(y)
    if dest_x == nil then
        error("QLActorSetWalk: expected number for second argument")
    end
    if dest_y == nil then
        error("QLActorSetWalk: expected number for third argument")
    end
    aim_walk(actor, room, QLPoint(dest_x, dest_y))
    actor.walkdata_facing = facing
end

-- The crossing of one pair of edges, box1's (a1, a2) and box2's (b1, b2), on
-- a common vertical (vertical true) or horizontal line, or nil when they do
-- not share one. "along" is the coordinate along the line, "across" the
-- other one. Returns reached, the crossing point, and whether the edges only
-- touch end to end (then the point is where they touch).
local function edge_crossing(vertical, a1, a2, b1, b2, start_x, start_y, dest_x, dest_y, to_dest)
    local across, along = "x", "y"
    if not vertical then
        across, along = "y", "x"
    end
    local line = a1[across]
    if a2[across] ~= line or b1[across] ~= line or b2[across] ~= line then
        return nil
    end
    local a_lo, a_hi = math.min(a1[along], a2[along]), math.max(a1[along], a2[along])
    local b_lo, b_hi = math.min(b1[along], b2[along]), math.max(b1[along], b2[along])
    if b_hi < a_lo or a_hi < b_lo then
        return nil
    end
    local touching = (a_hi == b_lo or b_hi == a_lo) and a_lo ~= a_hi and b_lo ~= b_hi
    local pos
    if vertical then
        pos = start_y
        if to_dest and dest_x ~= start_x then
            local p = (dest_y - start_y) * (line - start_x)
            local d = dest_x - start_x
            local t = p // d
            if t == 0 and not ((p > 0 and d > 0) or (p < 0 and d < 0)) then
                t = -1
            end
            pos = start_y + t
        end
    else
        pos = start_x
        if to_dest and dest_y ~= start_y then
            pos = start_x + ((dest_x - start_x) * (line - start_y)) // (dest_y - start_y)
        end
    end
    local q = math.min(math.max(pos, b_lo), b_hi)
    q = math.min(math.max(q, a_lo), a_hi)
    -- Ranges that only touch share one point, which is always walked to.
    if q == pos and to_dest and not touching then
        return true, QLPoint(0, 0), touching
    end
    if vertical then
        return false, QLPoint(line, q), touching
    end
    return false, QLPoint(q, line), touching
end

local function copy_corners(box)
    return {
        ul = QLPoint(box.ul.x, box.ul.y),
        ur = QLPoint(box.ur.x, box.ur.y),
        lr = QLPoint(box.lr.x, box.lr.y),
        ll = QLPoint(box.ll.x, box.ll.y),
    }
end

-- Turns the corners one place, so that (ul, ur) is the next edge.
local function turn_corners(box)
    box.ul, box.ur, box.lr, box.ll = box.ur, box.lr, box.ll, box.ul
end

-- Where to cross from the actor's box b1 into the next box b2 on the way to
-- the destination box b3: (true, (0, 0)) when the straight line to the
-- destination passes through the shared edge into the destination box, else
-- (false, the crossing point). Edges that share a stretch win over edges
-- that only touch end to end. Boxes that meet only at a corner are crossed
-- at that very point: the actor walks onto it first, since whole-pixel steps
-- along a line through a single point can miss it. (false, nil) when the
-- boxes share no edge at all.
local function _QLFindPathTowards(start_x, start_y, dest_x, dest_y, b1, b2, b3)
    local box1, box2 = copy_corners(b1), copy_corners(b2)
    local to_dest = b3 ~= nil and b2.id == b3.id
    local corner = nil
    for _ = 1, 4 do
        for _ = 1, 4 do
            -- The vertical test first, then the horizontal one.
            for test = 1, 2 do
                local reached, point, touching = edge_crossing(test == 1, box1.ul, box1.ur, box2.ul, box2.ur,
                    start_x, start_y, dest_x, dest_y, to_dest)
                if point ~= nil then
                    if not touching then
                        return reached, point
                    end
                    if corner == nil then
                        corner = point
                    end
                end
            end
            turn_corners(box1)
        end
        turn_corners(box2)
    end
    return false, corner
end

-- One step along the current leg. The actor enters the leg's box first when
-- the previous step carried it inside; an overshoot snaps each axis onto the
-- leg's end. False when the leg is already covered.
local function _QLActorWalkStep(actor)
    local curbox = actor.walkdata_curbox
    if curbox ~= nil and (actor.walkbox == nil or curbox.id ~= actor.walkbox.id)
        and _QLCheckPointInBoxBounds(actor, curbox) then
        QLActorSetWalkBox(actor, curbox)
    end
    local cur, nxt = actor.walkdata_cur, actor.walkdata_next
    local dist_x = math.abs(nxt.x - cur.x)
    local dist_y = math.abs(nxt.y - cur.y)
    if dist_x <= math.abs(actor.x - cur.x) and dist_y <= math.abs(actor.y - cur.y) then
        return false
    end
    local frac, delta = actor.walkdata_frac, actor.walkdata_delta_factor
    local tx = actor.x * 65536 + frac.x + (delta.x // 256) * actor.scale_x
    local ty = actor.y * 65536 + frac.y + (delta.y // 256) * actor.scale_y
    actor.walkdata_frac = QLPoint(tx % 65536, ty % 65536)
    actor.x = tx // 65536
    actor.y = ty // 65536
    if math.abs(actor.x - cur.x) > dist_x then
        actor.x = nxt.x
    end
    if math.abs(actor.y - cur.y) > dist_y then
        actor.y = nxt.y
    end
    return true
end

-- Starts a leg towards the point: the vertical speed is the base, the
-- horizontal one follows the slope up to speed_x. Faces along the leg, picks
-- the walk animation and takes the first step; false when the actor already
-- stands there.
local function _QLCalcMovementFactor(actor, next)
    if actor.x == next.x and actor.y == next.y then
        return false
    end
    local diff_x = next.x - actor.x
    local diff_y = next.y - actor.y
    local delta_y = actor.speed_y * 65536
    if diff_y < 0 then
        delta_y = -delta_y
    end
    local delta_x
    if diff_y ~= 0 then
        delta_x = (delta_y * diff_x) // diff_y
    else
        delta_x = delta_y * diff_x
        delta_y = 0
    end
    if math.abs(delta_x // 65536) > actor.speed_x then
        delta_x = actor.speed_x * 65536
        if diff_x < 0 then
            delta_x = -delta_x
        end
        delta_y = delta_x * diff_y
        if diff_x ~= 0 then
            delta_y = delta_y // diff_x
        else
            delta_x = 0
        end
    end
    actor.walkdata_frac = QLPoint(0, 0)
    actor.walkdata_cur = QLPoint(actor.x, actor.y)
    actor.walkdata_next = QLPoint(next.x, next.y)
    actor.walkdata_delta_factor = QLPoint(delta_x, delta_y)
    actor.facing = (math.floor(math.atan(delta_x, -delta_y) * 180 / math.pi) + 360) % 360
    QLSpriteSetAnimation(actor.sprite, actor.anim_walk, actor.facing)
    return _QLActorWalkStep(actor)
end

-- Ends the walk: the arrival facing, if any, and the stand animation.
local function stop_walk(actor)
    actor.moving = 0
    if actor.walkdata_facing then
        actor.facing = actor.walkdata_facing
    end
    QLSpriteSetAnimation(actor.sprite, actor.anim_stand, actor.facing)
end

-- The last leg: straight to the destination.
local function start_final_leg(actor)
    actor.moving = MF_LAST_LEG
    _QLCalcMovementFactor(actor, actor.walkdata_dest)
end

-- One walk update: at most one step. On the way through the boxes every
-- update plans afresh from where the actor stands; the final leg only steps
-- until the actor stands on the destination.
function _QLActorUpdateWalk(actor)
    check_type("QLActorUpdateWalk", actor, "QLActor")
    if actor.moving == 0 then
        return
    end
    local dest = actor.walkdata_dest
    if actor.moving == MF_LAST_LEG and actor.x == dest.x and actor.y == dest.y then
        stop_walk(actor)
        return
    end
    if actor.moving ~= MF_NEW_LEG then
        if _QLActorWalkStep(actor) then
            return
        end
        if actor.moving == MF_LAST_LEG then
            -- Moved off its track by something else: covered the leg without
            -- standing on the destination.
            stop_walk(actor)
            if actor.walkdata_destbox ~= nil then
                QLActorSetWalkBox(actor, actor.walkdata_destbox)
            end
            return
        end
        if actor.walkdata_curbox ~= nil then
            QLActorSetWalkBox(actor, actor.walkdata_curbox)
        end
    end
    actor.moving = MF_NEW_LEG
    -- Every hop of a route leads one box nearer; more hops than boxes means
    -- the room's boxes changed under the walk.
    local hops_left = 1
    if is_type(actor.room, "QLRoom") then
        hops_left = #actor.room.boxes + 1
    end
    while true do
        local destbox = actor.walkdata_destbox
        if actor.walkbox == nil and destbox ~= nil then
            QLActorSetWalkBox(actor, destbox)
            actor.walkdata_curbox = destbox
            start_final_leg(actor)
            return
        end
        local reached, point = true, QLPoint(dest.x, dest.y)
        local walkbox = actor.walkbox
        if walkbox ~= nil and destbox ~= nil then
            if walkbox.id == destbox.id then
                start_final_leg(actor)
                return
            end
            local next_box = QLRoomGetNextBox(actor.room, walkbox.id, destbox.id)
            if next_box == nil or hops_left == 0 then
                stop_walk(actor)
                return
            end
            hops_left = hops_left - 1
            actor.walkdata_curbox = next_box
            reached, point = _QLFindPathTowards(actor.x, actor.y, dest.x, dest.y, walkbox, next_box, destbox)
            if point == nil then
                -- The boxes share no edge: as if there were no way.
                stop_walk(actor)
                return
            end
        end
        QLLog("QLActorUpdateWalk: (%d, %d) (%d, %d) %s", math.floor(point.x), math.floor(point.y),
            dest.x, dest.y, tostring(reached))
        if reached then
            start_final_leg(actor)
            return
        end
        if _QLCalcMovementFactor(actor, point) then
            return
        end
        -- Already on the crossing point: into the next box and plan again.
        if actor.walkdata_curbox ~= nil then
            QLActorSetWalkBox(actor, actor.walkdata_curbox)
        end
    end
end

------------------------------------------------------------------------------
-- Actors: characters that stand in a room, walk its boxes and talk
------------------------------------------------------------------------------

-- How long a speech lasts by default: the base time plus a time per byte of
-- the message (ms). Changing these later changes nothing; the setters below
-- change the times in use.
TALK_BASE_DELAY = 1000
TALK_CHAR_DELAY = 85

actors._QLTalkBaseDelay = TALK_BASE_DELAY
actors._QLTalkCharDelay = TALK_CHAR_DELAY

-- A new actor at (x, y) with depth z (0 each by default), in no room.
function QLActor(name, x, y, z)
    return made {
        _type = "QLActor",
        name = name,
        x = x or 0,
        y = y or 0,
        z = z or 0,
        visible = true,
        room = nil,
        sprite = nil,
        talk_x = 0,
        talk_y = 0,
        talk_img = nil,
        talk_font = nil,
        talk_colour = { 255, 255, 255 },
        -- A speech that has already ended: the first update silences it.
        talk_next_wait = 0,
        walkdata_dest = QLPoint(0, 0),
        walkdata_cur = QLPoint(0, 0),
        walkdata_next = QLPoint(0, 0),
        walkdata_frac = QLPoint(0, 0),
        walkdata_delta_factor = QLPoint(0, 0),
        walkdata_destbox = nil,
        walkdata_curbox = nil,
        walkdata_facing = nil,
        walkbox = nil,
        use_walkbox = true,
        facing = 0,
        scale_x = 255,
        scale_y = 255,
        speed_x = 8,
        speed_y = 4,
        walk_rate = 12,
        anim_stand = "stand",
        anim_walk = "walk",
        anim_talk = "talk",
        walkdata_next_wait = 0,
        moving = 0,
    }
end

-- The time a speech of the message lasts from now: the duration when given,
-- else the delays in use; -1 (until skipped) when a delay is negative.
local function speech_end(message, duration)
    local now = _QLGetMillis()
    if duration then
        return now + duration
    end
    local base, per_char = actors._QLTalkBaseDelay, actors._QLTalkCharDelay
    if base < 0 or per_char < 0 then
        return -1
    end
    return now + base + string.len(message) * per_char
end

-- The room position for a speech text (anchored at its bottom centre) at
-- the room point (x, y), moved just far enough to keep the whole text on the
-- screen.
local function speech_anchor(text, x, y)
    local w, h = QLGetImageDims(text)
    local sx, sy = QLRoomToScreen(x, y)
    local sw, sh = _QLGetScreenDims()
    sx = math.min(math.max(sx, w / 2), sw - w / 2)
    sy = math.min(math.max(sy, h), sh)
    return QLScreenToRoom(sx, sy)
end

-- The message rendered for speech: centred lines up to 200 pixels wide,
-- anchored at their bottom centre; with its room position near (x, y).
local function speech_text(message, font, colour, x, y)
    local text = QLText(message, font, 200, "center", colour)
    QLSetImageOriginSimple(text, "bottom")
    return text, speech_anchor(text, x, y)
end

-- The actor registry, by name (save states find actors here).
function QLAddActor(actor)
    check_type("QLAddActor", actor, "QLActor")
    if type(actor.name) ~= "string" then
        error("QLAddActor: actor object needs a name")
    end
    actors._QLActorList[actor.name] = actor
end

-- Removes whichever actor is registered under this actor's name.
function QLRemoveActor(actor)
    check_type("QLRemoveActor", actor, "QLActor")
    if type(actor.name) ~= "string" then
        error("QLRemoveActor: actor object needs a name")
    end
    actors._QLActorList[actor.name] = nil
end

-- The actor enters the box: its on_enter runs when the box is new to the
-- actor, and the actor takes the box's depth.
function QLActorSetWalkBox(actor, box)
    check_type("QLActorSetWalkBox", actor, "QLActor")
    if not is_type(box, "QLWalkBox") then
        error("QLActorSetWalkBox: expected QLWalkBox for second argument")
    end
    if box ~= actor.walkbox then
        actor.walkbox = box
        if box.on_enter then
            box.on_enter(box, actor)
        end
    end
    if box.z ~= nil and box.z ~= actor.z then
        actor.z = box.z
        if is_type(actor.room, "QLRoom") then
            QLRoomAddObject(actor.room, nil)
        end
    end
end

-- Moves the actor into the room (nil: into no room) and places it at (x, y),
-- by default the room's centre, moved into the walk boxes when the actor
-- uses them. Without z the actor keeps its depth, without a room and a
-- position it keeps its position. A speech under way moves along with it.
function QLActorSetRoom(actor, room, x, y, z)
    check_type("QLActorSetRoom", actor, "QLActor")
    if room ~= nil and not is_type(room, "QLRoom") then
        error("QLActorSetRoom: expected nil or QLRoom for second argument")
    end
    if room ~= nil then
        x = x or room.width // 2
        y = y or room.height // 2
    else
        x = x or actor.x
        y = y or actor.y
    end
    if not z then
        z = actor.z or 0
    end
    local speech = actor.talk_img
    local old_room = actor.room
    if is_type(old_room, "QLRoom") then
        QLRoomRemoveObject(old_room, actor)
        _QLRemoveFromList(old_room.actors, actor)
        if speech ~= nil then
            QLRoomRemoveObject(old_room, speech)
        end
    end
    actor.room = room
    if room ~= nil then
        QLRoomAddObject(room, actor)
        _QLAddToList(room.actors, actor)
    end
    local box = nil
    if room ~= nil and #room.boxes > 0 then
        local point = QLPoint(x, y)
        if actor.use_walkbox then
            point, box = _QLAdjustPointToBeInBox(point, room.boxes)
        end
        actor.x, actor.y, actor.z = point.x, point.y, z
    else
        actor.x, actor.y, actor.z = x, y, z
    end
    if box ~= nil then
        QLActorSetWalkBox(actor, box)
    else
        -- A box of the room left behind means nothing here.
        actor.walkbox = nil
        actor.walkdata_curbox = nil
    end
    if room ~= nil then
        -- The depth may have changed after the actor joined the list.
        QLRoomAddObject(room, nil)
    end
    if room ~= old_room and (actor.moving or 0) > 0 then
        -- A walk under way goes on, planned over the new room's boxes.
        aim_walk(actor, room, actor.walkdata_dest)
    end
    if speech ~= nil then
        if room ~= nil then
            -- Shown above the actor again, as where it started.
            speech.x, speech.y = speech_anchor(speech.image, actor.x + actor.talk_x, actor.y + actor.talk_y)
            QLRoomAddObject(room, speech)
        else
            -- Nowhere to show it; the actor stays busy until its time is up.
            actor.talk_img = nil
        end
    end
end

-- Sets the actor's facing and picks the sprite's animation called name
-- nearest to it; false for anything but an actor.
function QLActorSetAnimation(actor, name, facing)
    if not is_type(actor, "QLActor") then
        return false
    end
    actor.facing = facing
    return QLSpriteSetAnimation(actor.sprite, name, facing)
end

-- The actor says the message above itself (at its talk offset), in the font
-- and colour given or its own; the speech lasts duration ms or as long as
-- the delays make it. The calling thread waits for it unless turned off.
function QLActorTalk(actor, message, font, colour, duration)
    check_type("QLActorTalk", actor, "QLActor")
    font = font or actor.talk_font
    if not is_type(font, "QLFont") then
        QLLog("QLActorTalk: no font argument, or actor has invalid talk_font")
        return
    end
    colour = colour or actor.talk_colour
    if QLThreadInFastForward() then
        return
    end
    local text, x, y = speech_text(message, font, colour, actor.x + actor.talk_x, actor.y + actor.talk_y)
    if actor.talk_img == nil then
        actor.talk_img = QLBackground(nil, 0, 0, 20)
    end
    actor.talk_img.x = x
    actor.talk_img.y = y
    actor.talk_img.image = text
    actor.talk_next_wait = speech_end(message, duration)
    QLRoomAddObject(actor.room, actor.talk_img)
    QLSpriteSetAnimation(actor.sprite, actor.anim_talk, actor.facing)
    if actors._QLActorWaitAfterTalk then
        QLWaitForActor(actor)
    end
end

-- Ends the actor's speech or sleep at once and shows it standing.
function QLActorSilence(actor)
    check_type("QLActorSilence", actor, "QLActor")
    if actor.talk_img ~= nil then
        QLRoomRemoveObject(actor.room, actor.talk_img)
        actor.talk_img = nil
    end
    QLSpriteSetAnimation(actor.sprite, actor.anim_stand, actor.facing)
    actor.talk_next_wait = nil
end

-- Keeps the actor busy for millis ms, like a speech without text.
function QLActorSleep(actor, millis)
    check_type("QLActorSleep", actor, "QLActor")
    if QLThreadInFastForward() then
        return
    end
    actor.talk_next_wait = _QLGetMillis() + millis
    if actors._QLActorWaitAfterTalk then
        QLWaitForActor(actor)
    end
end

function QLSetActorWaitAfterTalk(enable)
    actors._QLActorWaitAfterTalk = enable
end

function QLGetTalkBaseDelay()
    return actors._QLTalkBaseDelay
end

function QLGetTalkCharDelay()
    return actors._QLTalkCharDelay
end

-- A negative delay makes speech last until it is skipped.
function QLSetTalkBaseDelay(delay)
    actors._QLTalkBaseDelay = delay
end

function QLSetTalkCharDelay(delay)
    actors._QLTalkCharDelay = delay
end

-- The actor's timed work: a walk step when one is due (the camera follows
-- when the current room watches this actor), and the end of a speech or
-- sleep by time, at once when fast-forwarding. True when the actor is idle;
-- the update that ends a walk still reports it busy.
function actors._QLActorUpdate(actor, fast_forward)
    if not is_type(actor, "QLActor") then
        error("_QLActorUpdate: expected QLActor for first argument")
    end
    local idle = true
    local now = QLGetMillis()
    if (actor.moving or 0) > 0 then
        if now > actor.walkdata_next_wait then
            _QLActorUpdateWalk(actor)
            QLSpriteIncrementFrame(actor.sprite)
            actor.walkdata_next_wait = now + 1000 // actor.walk_rate
            local room = QLCurrentRoom()
            if is_type(room, "QLRoom") and room.camera_actor == actor then
                room.x = actor.x
                room.y = actor.y
            end
        end
        idle = false
    end
    local talk_end = actor.talk_next_wait
    if talk_end ~= nil then
        if talk_end < 0 then
            idle = false
        elseif fast_forward or now >= talk_end then
            QLActorSilence(actor)
        else
            idle = false
        end
    end
    return idle
end

------------------------------------------------------------------------------
-- Rooms: scrolling scenes with their render lists, walk boxes, actors and a
-- camera; the registry by name and the current room
------------------------------------------------------------------------------

-- A room of width x height pixels. The camera (x, y) is the room point shown
-- at the screen point (origin_x, origin_y), by default the screen's centre.
function QLRoom(name, width, height)
    local sw, sh = _QLGetScreenDims()
    return made {
        _type = "QLRoom",
        name = name,
        width = width,
        height = height,
        x = 0,
        y = 0,
        origin_x = sw // 2,
        origin_y = sh // 2,
        render_list = {},
        boxes = {},
        box_links = {},
        box_matrix = { {} },
        actors = {},
        camera_actor = nil,
    }
end

-- Registers the room under its name, replacing any room of that name.
function QLAddRoom(room)
    check_type("QLAddRoom", room, "QLRoom")
    if type(room.name) ~= "string" then
        error("QLAddRoom: room object needs a name")
    end
    rooms._QLRoomList[room.name] = room
end

-- Removes whichever room is registered under this room's name.
function QLRemoveRoom(room)
    check_type("QLRemoveRoom", room, "QLRoom")
    if type(room.name) ~= "string" then
        error("QLRemoveRoom: room object needs a name")
    end
    rooms._QLRoomList[room.name] = nil
end

function QLGetRoom(name)
    if type(name) ~= "string" then
        error("QLGetRoom: expected string for first argument")
    end
    return rooms._QLRoomList[name]
end

-- Adds the object to the room's render list (once), then re-sorts it by
-- depth; nil only re-sorts.
function QLRoomAddObject(room, object)
    check_type("QLRoomAddObject", room, "QLRoom")
    if object ~= nil then
        _QLAddToList(room.render_list, object)
    end
    sort_by_z(room.render_list)
end

function QLRoomRemoveObject(room, object)
    check_type("QLRoomRemoveObject", room, "QLRoom")
    if object ~= nil then
        _QLRemoveFromList(room.render_list, object)
    end
    sort_by_z(room.render_list)
end

-- Re-sorts the render list after the game changed depths.
function QLRoomUpdateDepth(room)
    check_type("QLRoomUpdateDepth", room, "QLRoom")
    sort_by_z(room.render_list)
end

-- The room update, once a frame from the event pass (and forced by a room
-- switch, also while paused): the current room's actors in order of
-- arrival, its narration, then the camera held so that the screen never
-- shows beyond the room's edges.
function rooms._QLUpdateRoom(force)
    force = force or false
    local room = QLCurrentRoom()
    if not is_type(room, "QLRoom") then
        return
    end
    if not force and core._QLGamePaused then
        return
    end
    for _, actor in ipairs(room.actors) do
        actors._QLActorUpdate(actor, false)
    end
    rooms._QLRoomTalkUpdate(room, false)
    local sw, sh = _QLGetScreenDims()
    local x_min, x_max = room.origin_x, room.width - (sw - room.origin_x)
    local y_min, y_max = room.origin_y, room.height - (sh - room.origin_y)
    room.x = math.max(math.min(room.x, x_max), x_min)
    room.y = math.max(math.min(room.y, y_max), y_min)
end

-- Calls the room handler registered under the room's name, if any.
local function call_room_handler(handlers, what, room_name, ctx)
    local handler = handlers[room_name]
    if handler then
        QLLog("QLSwitchRoom: calling %s handler for %s", what, room_name)
        handler(ctx)
    end
end

-- Makes the named room current: the old room's exit and unload handlers,
-- then the new room's load and enter handlers, each given ctx; then one
-- forced room update.
function QLSwitchRoom(name, ctx)
    if type(name) ~= "string" then
        error("QLSwitchRoom: first argument must be a string")
    end
    local old = QLCurrentRoom()
    local target = QLGetRoom(name)
    if not is_type(target, "QLRoom") then
        error(string.format("QLSwitchRoom: no target room found with name %s", name))
    end
    if is_type(old, "QLRoom") then
        call_room_handler(input._QLOnRoomExitHandlers, "exit", old.name, ctx)
        call_room_handler(input._QLOnRoomUnloadHandlers, "unload", old.name, ctx)
    end
    rooms._QLCurrentRoom = target.name
    call_room_handler(input._QLOnRoomLoadHandlers, "load", target.name, ctx)
    call_room_handler(input._QLOnRoomEnterHandlers, "enter", target.name, ctx)
    rooms._QLUpdateRoom(true)
end

------------------------------------------------------------------------------
-- Narration: speech text placed in the current room without an actor
------------------------------------------------------------------------------

-- The current room, or the error of the function fname without one.
local function narrating_room(fname)
    local room = QLCurrentRoom()
    if not is_type(room, "QLRoom") then
        error(fname .. ": no current room set", 2)
    end
    return room
end

-- Shows the message at the room point (x, y) (kept on the screen), in the
-- font and colour given or the room's; it lasts duration ms or as long as
-- the speech delays make it. The calling thread waits unless turned off.
function QLRoomTalk(x, y, message, font, colour, duration)
    local room = narrating_room("QLRoomTalk")
    font = font or room.talk_font
    if not is_type(font, "QLFont") then
        QLLog("QLRoomTalk: no font argument")
        return
    end
    colour = colour or room.talk_colour
    if QLThreadInFastForward() then
        return
    end
    local text, tx, ty = speech_text(message, font, colour, x, y)
    if room.talk_img == nil then
        room.talk_img = QLBackground(nil, 0, 0, 20)
        QLRoomAddObject(room, room.talk_img)
    end
    room.talk_img.x = tx
    room.talk_img.y = ty
    room.talk_img.image = text
    room.talk_next_wait = speech_end(message, duration)
    if rooms._QLRoomWaitAfterTalk then
        QLWaitForRoom(room)
    end
end

-- Takes the narration text out of the room and forgets its end time.
local function end_narration(room)
    if room.talk_img ~= nil then
        QLRoomRemoveObject(room, room.talk_img)
        room.talk_img = nil
    end
    room.talk_next_wait = nil
end

function QLRoomSilence()
    end_narration(narrating_room("QLRoomSilence"))
end

-- Keeps the current room busy for millis ms without text.
function QLRoomSleep(millis)
    local room = narrating_room("QLRoomSleep")
    if QLThreadInFastForward() then
        return
    end
    room.talk_next_wait = _QLGetMillis() + millis
    if rooms._QLRoomWaitAfterTalk then
        QLWaitForRoom(room)
    end
end

function QLSetRoomWaitAfterTalk(enable)
    rooms._QLRoomWaitAfterTalk = enable
end

-- Whether the room's narration is over; ends it when its time has come (at
-- once when fast-forwarding). A negative end time waits for a skip.
function rooms._QLRoomTalkUpdate(room, fast_forward)
    local talk_end = room.talk_next_wait
    if talk_end == nil then
        return true
    end
    if talk_end < 0 then
        return false
    end
    if not fast_forward and _QLGetMillis() < talk_end then
        return false
    end
    end_narration(room)
    return true
end

------------------------------------------------------------------------------
-- Tweens and shakes: moves of an object's x, y along a timing function, and
-- jitter offsets sx, sy from simplex noise
------------------------------------------------------------------------------

-- A piecewise-linear timing function over points spaced evenly across the
-- progress 0..1 (default {0.0, 1.0}), clamped to the end points outside it.
function QLLinear(points)
    if points == nil then
        points = { 0.0, 1.0 }
    end
    return function(p)
        local n = #points
        if n == 0 then
            return 0.0
        elseif n == 1 then
            return points[1]
        elseif p < 0 then
            return points[1]
        elseif p > 1 then
            return points[n]
        end
        local prog = (n - 1) * p
        local lower = math.floor(prog)
        local upper = math.min(n, lower + 2)
        return points[lower + 1] + (points[upper] - points[lower + 1]) * (prog - lower)
    end
end

local BEZIER_NEWTON_STEPS = 9
-- Each bisection step halves the interval: within 1e-06 of a point of a
-- monotonic curve after some 20 steps, at a double's resolution after some 55.
local BEZIER_BISECTION_STEPS = 100
local BEZIER_EPSILON = 1e-06

-- A timing function along the cubic Bezier curve from (0, 0) to (1, 1) with
-- the inner control points (x1, y1) and (x2, y2), as CSS easing curves are
-- given; straight along the end tangents outside 0..1.
function QLCubicBezier(x1, y1, x2, y2)
    x1, y1, x2, y2 = x1 + 0.0, y1 + 0.0, x2 + 0.0, y2 + 0.0
    local cx = 3.0 * x1
    local bx = 3.0 * (x2 - x1) - cx
    local ax = 1.0 - cx - bx
    local cy = 3.0 * y1
    local by = 3.0 * (y2 - y1) - cy
    local ay = 1.0 - cy - by

    local function f_x(t)
        return ((ax * t + bx) * t + cx) * t
    end
    local function f_y(t)
        return ((ay * t + by) * t + cy) * t
    end
    local function f_dx(t)
        return (3.0 * ax * t + 2.0 * bx) * t + cx
    end

    -- The curve parameter t where x(t) is x: Newton's method first, then
    -- bisection over 0..1 (bounded: a curve whose x is not monotonic need not
    -- have the point).
    local function solve_x(x, epsilon)
        local t = x
        for _ = 1, BEZIER_NEWTON_STEPS do
            local err = f_x(t) - x
            if math.abs(err) <= epsilon then
                return t
            end
            local slope = f_dx(t)
            if math.abs(slope) < 1e-06 then
                break
            end
            t = t - err / slope
        end
        local lo, hi = 0.0, 1.0
        t = x
        if t < lo then
            return lo
        elseif t > hi then
            return hi
        end
        local steps = 0
        while lo < hi and steps < BEZIER_BISECTION_STEPS do
            local value = f_x(t)
            if math.abs(value - x) < epsilon then
                return t
            end
            if value < x then
                lo = t
            else
                hi = t
            end
            t = lo + (hi - lo) / 2
            steps = steps + 1
        end
        return t
    end

    return function(p)
        if x1 == y1 and x2 == y2 then
            return p
        elseif p == 0 then
            return 0.0
        elseif p == 1 then
            return 1.0
        elseif p < 0 then
            if x1 > 0 then
                return p * y1 / x1
            elseif y1 == 0 and x2 > 0 then
                return p * y2 / x2
            end
            return 0.0
        elseif p > 1 then
            if x2 < 1 then
                return (p - 1) * (y2 - 1) / (x2 - 1) + 1
            elseif y2 == 1 and x1 < 1 then
                return (p - 1) * (y1 - 1) / (x1 - 1) + 1
            end
            return 1.0
        end
        return f_y(solve_x(p, BEZIER_EPSILON))
    end
end

-- The named curves, made afresh for each request.
local TIMING_CURVES = {
    ["ease"] = { 0.25, 0.1, 0.25, 1.0 },
    ["ease-in"] = { 0.42, 0.0, 1.0, 1.0 },
    ["ease-out"] = { 0.0, 0.0, 0.58, 1.0 },
    ["ease-in-out"] = { 0.42, 0.0, 0.58, 1.0 },
}

-- A timing function: "linear", one of the named curves, or a function of
-- the game's own; anything else is linear.
function QLTimingFunction(timing)
    if type(timing) == "function" then
        return timing
    end
    local curve = TIMING_CURVES[timing]
    if curve ~= nil then
        return QLCubicBezier(curve[1], curve[2], curve[3], curve[4])
    end
    return QLLinear()
end

-- One move of object from where it stands now to (x, y); it runs once it is
-- in the list of running moves.
function QLMoveRef(object, x, y, start_time, duration, timing, while_paused)
    return made {
        _type = "QLMoveRef",
        timing = QLTimingFunction(timing),
        start_time = start_time,
        duration = duration,
        object = object,
        x_a = object.x,
        y_a = object.y,
        x_b = x,
        y_b = y,
        while_paused = while_paused,
    }
end

-- The first running ref of object in list, and its position.
local function find_ref(list, object)
    for i = 1, #list do
        if list[i].object == object then
            return list[i], i
        end
    end
    return nil, nil
end

-- Moves the object from where it is to (x, y) over duration ms, replacing a
-- move it is already making.
function QLMoveObject(object, x, y, duration, timing, while_paused)
    local list = moves._QLMoveRefList
    local _, i = find_ref(list, object)
    if i ~= nil then
        table.remove(list, i)
    end
    list[#list + 1] = QLMoveRef(object, x, y, QLGetMillis(), duration, timing, while_paused)
end

function QLMoveObjectRelative(object, dx, dy, duration, timing, while_paused)
    QLMoveObject(object, object.x + dx, object.y + dy, duration, timing, while_paused)
end

-- Whether the object has a running move. Fast-forwarding makes the move end
-- at the next update (which puts the object at its end) and the wait end now.
function moves._QLObjectIsMoving(object, fast_forward)
    local ref = find_ref(moves._QLMoveRefList, object)
    if ref == nil then
        return false
    end
    if fast_forward then
        ref.start_time = QLGetMillis() - ref.duration
        return false
    end
    return true
end

function QLObjectIsMoving(object)
    return moves._QLObjectIsMoving(object, false)
end

-- A shake function: each call with the elapsed ms gives the change of the
-- noise offsets (x_amplitude and y_amplitude pixels at most, sampled at the
-- frequencies per second) since the previous call.
function QLSimplexShake(x_amplitude, y_amplitude, x_frequency, y_frequency)
    local seed_x = math.random() * 2048.0 - 1024.0
    local seed_y = math.random() * 2048.0 - 1024.0
    local last_x, last_y = 0.0, 0.0
    return function(time)
        local offset_x = x_amplitude * QLSimplexNoise1D(time * x_frequency * 0.001 + seed_x)
        local offset_y = y_amplitude * QLSimplexNoise1D(time * y_frequency * 0.001 + seed_y)
        local dx, dy = offset_x - last_x, offset_y - last_y
        last_x, last_y = offset_x, offset_y
        return dx, dy
    end
end

-- One shake of object; it runs once it is in the list of running shakes.
function QLShakeRef(object, shake_func, start_time, duration, while_paused)
    return made {
        _type = "QLShakeRef",
        start_time = start_time,
        duration = duration,
        object = object,
        shake_func = shake_func,
        while_paused = while_paused,
    }
end

-- Shakes the object for duration ms, replacing a shake it is already making.
function QLShakeObject(object, duration, shake_func, while_paused)
    local list = moves._QLShakeRefList
    local _, i = find_ref(list, object)
    if i ~= nil then
        table.remove(list, i)
    end
    list[#list + 1] = QLShakeRef(object, shake_func, QLGetMillis(), duration, while_paused)
end

-- How far a move or shake has come at now: 0 at its start, 1 at its end. One
-- without a positive duration (0, negative, NaN) is at its end at once: its
-- progress would be undefined or infinite, or never reach the end.
local function ref_progress(ref, now)
    local duration = ref.duration
    if not (duration > 0) then
        return 1.0
    end
    return (now - ref.start_time) / duration
end

-- Whether a move or shake runs this frame: not during a pause, unless it
-- was started to run on while paused.
local function ref_runs(ref)
    return not core._QLGamePaused or ref.while_paused
end

-- Takes the finished refs out of list.
local function remove_refs(list, finished)
    for i = #finished, 1, -1 do
        _QLRemoveFromList(list, finished[i])
    end
end

-- The move update, once a frame from the event pass: every running move
-- places its object by the timing function; a move at or past its end
-- (progress 1 or more, not clamped) is done. Without moves the clock is not
-- even read.
function moves._QLUpdateMoveObject()
    local list = moves._QLMoveRefList
    if #list == 0 then
        return
    end
    local now = QLGetMillis()
    local finished = {}
    for _, ref in ipairs(list) do
        if ref_runs(ref) then
            local progress = ref_progress(ref, now)
            local a = ref.timing(progress)
            local object = ref.object
            object.x = ref.x_a + (ref.x_b - ref.x_a) * a
            object.y = ref.y_a + (ref.y_b - ref.y_a) * a
            if progress >= 1 then
                finished[#finished + 1] = ref
            end
        end
    end
    remove_refs(list, finished)
end

-- The shake update, once a frame right after the moves: every running shake
-- sets its object's offsets; a shake at its end takes them away.
function moves._QLUpdateShakeObject()
    local list = moves._QLShakeRefList
    if #list == 0 then
        return
    end
    local now = QLGetMillis()
    local finished = {}
    for _, ref in ipairs(list) do
        if ref_runs(ref) then
            local progress = ref_progress(ref, now)
            local object = ref.object
            object.sx, object.sy = ref.shake_func(now - ref.start_time)
            if progress >= 1 then
                finished[#finished + 1] = ref
                object.sx = nil
                object.sy = nil
            end
        end
    end
    remove_refs(list, finished)
end

------------------------------------------------------------------------------
-- GUI: panels of buttons, horizontal sliders and other scene objects, drawn
-- in screen space over the scene; callbacks run as the thread "__gui"
------------------------------------------------------------------------------

-- An image for a widget part: a 9-slice is copied at the part's size,
-- anything else is used as it is.
local function sized_image(image, width, height)
    if is_type(image, "QL9Slice") then
        return QL9SliceCopy(image, width, height)
    end
    return image
end

-- The images of the given keys out of images, each sized by sized_image.
local function sized_images(images_in, keys, width, height, out)
    made_objects[out] = true
    if type(images_in) ~= "table" then
        return out
    end
    for _, key in ipairs(keys) do
        out[key] = sized_image(images_in[key], width, height)
    end
    return out
end

local WIDGET_STATES = { "default", "hover", "active", "disabled" }

-- A panel at screen position (x, y) showing image (a 9-slice is copied at
-- the panel's size); its children are placed relative to it.
function QLPanel(image, x, y, width, height, visible)
    if visible == nil then
        visible = true
    end
    return made {
        _type = "QLPanel",
        image = sized_image(image, width, height),
        x = x,
        y = y,
        z = 0,
        width = width,
        height = height,
        objects = {},
        visible = visible,
        origin_x = 0,
        origin_y = 0,
    }
end

-- The handle offset from the slider's left edge that shows value, rounded
-- down.
function QLSliderValueToPos(slider, value)
    return ((slider.width - slider.handle_size) * (value - slider.min_value))
        // (slider.max_value - slider.min_value)
end

-- The value a handle offset stands for, rounded to the nearest (halves up).
function QLSliderPosToValue(slider, pos)
    local range = slider.max_value - slider.min_value
    return slider.min_value + ((pos * 2 * range) // (slider.width - slider.handle_size) + 1) // 2
end

-- Sets the value (not clamped) and moves the handle to it; no callback runs.
function QLSliderSetValue(slider, value)
    slider.value = value
    local handle = slider.objects[2]
    if handle ~= nil then
        handle.x = QLSliderValueToPos(slider, value)
    end
end

-- A horizontal slider for values min_value to max_value: a track track_size
-- high, centred in the slider's height, and a handle handle_size wide.
-- change_callback runs whenever dragging changes the value, set_callback
-- when the mouse button is let go.
function QLHorizSlider(images_in, x, y, width, height, track_size, handle_size, value, min_value, max_value,
                       change_callback, set_callback)
    local imgs = sized_images(images_in, WIDGET_STATES, handle_size, height, {})
    sized_images(images_in, { "track" }, width, track_size, imgs)
    local slider = made {
        _type = "QLHorizSlider",
        value = value,
        min_value = min_value,
        max_value = max_value,
        images = imgs,
        x = x,
        y = y,
        z = 0,
        width = width,
        height = height,
        track_size = track_size,
        handle_size = handle_size,
        hover = false,
        active = false,
        disabled = false,
        visible = true,
        origin_x = 0,
        origin_y = 0,
        change_callback = change_callback,
        set_callback = set_callback,
        objects = {
            QLBackground(imgs.track, 0, (height - track_size) // 2),
            QLBackground(imgs.default, 0, 0),
        },
    }
    QLSliderSetValue(slider, value)
    return slider
end

-- A button showing one image per state (a 9-slice is copied at the button's
-- size) with children such as labels; callback runs with the button when it
-- is clicked. Without children it gets an empty list of them.
function QLButton(images_in, x, y, width, height, objects, callback)
    return made {
        _type = "QLButton",
        images = sized_images(images_in, WIDGET_STATES, width, height, {}),
        x = x,
        y = y,
        z = 0,
        width = width,
        height = height,
        objects = objects or {},
        hover = false,
        active = false,
        disabled = false,
        visible = true,
        origin_x = 0,
        origin_y = 0,
        callback = callback,
    }
end

-- Shows the panel and lets its widgets take input; anything else is ignored.
function QLAddPanel(panel)
    if is_type(panel, "QLPanel") then
        _QLAddToList(gui._QLPanelList, panel)
    end
    sort_by_z(gui._QLPanelList)
end

function QLRemovePanel(panel)
    check_type("QLRemovePanel", panel, "QLPanel")
    _QLRemoveFromList(gui._QLPanelList, panel)
    sort_by_z(gui._QLPanelList)
end

function QLPanelAddObject(panel, object)
    check_type("QLPanelAddObject", panel, "QLPanel")
    if object ~= nil then
        _QLAddToList(panel.objects, object)
    end
    sort_by_z(panel.objects)
end

function QLPanelRemoveObject(panel, object)
    check_type("QLPanelRemoveObject", panel, "QLPanel")
    if object ~= nil then
        _QLRemoveFromList(panel.objects, object)
    end
    sort_by_z(panel.objects)
end

-- Whether (test_x, test_y) lies in the rectangle, its right and bottom
-- edges excluded.
local function _QLWithinRect(x, y, width, height, test_x, test_y)
    return x <= test_x and test_x < x + width and y <= test_y and test_y < y + height
end

-- Runs a widget's callback as the thread "__gui" from the next thread pass.
-- While an earlier callback still runs (it waits or sleeps), the new one is
-- dropped: raising here would end the event pass and lose the frame's
-- updates and a pending save.
local function start_gui_callback(fname, callback, widget)
    if not callback then
        return
    end
    if threads._QLThreads["__gui"] ~= nil then
        QLLog("%s: thread __gui still running, dropped the callback of a %s", fname, tostring(widget._type))
        return
    end
    QLStartThread("__gui", callback, widget)
end

local function is_widget(object)
    return is_type(object, "QLButton") or is_type(object, "QLHorizSlider")
end

-- A dragged slider follows the mouse: its value is the one of the handle
-- under the pointer, pinned to the ends of the track.
local function drag_slider(slider, x, mouse_x)
    local pos = math.min(math.max(mouse_x, x), x + slider.width - slider.handle_size) - x
    local value = QLSliderPosToValue(slider, pos)
    if value ~= slider.value then
        QLSliderSetValue(slider, value)
        start_gui_callback("_QLUpdateGUI", slider.change_callback, slider)
    end
end

-- The GUI update, once a frame from the event pass: hover and press flags
-- of the widgets of every visible panel, the widget under the mouse (the
-- last hovered in drawing order, so the topmost), and dragging. The mouse
-- is read once, and only when a panel is shown.
function gui._QLUpdateGUI()
    local mouse_x, mouse_y
    local hovered = false
    for _, panel in ipairs(gui._QLPanelList) do
        if panel.visible then
            if mouse_x == nil then
                mouse_x, mouse_y = QLGetMousePos()
            end
            local n = collect_objects(single_list(panel), false, true, PICK_WIDGETS)
            local objects, xs, ys = walk_objects, walk_xs, walk_ys
            for i = 1, n do
                local obj, x, y = objects[i], xs[i], ys[i]
                local kind = obj._type
                if kind == "QLButton" or kind == "QLHorizSlider" then
                    local hover = _QLWithinRect(x, y, obj.width, obj.height, mouse_x, mouse_y)
                    obj.hover = hover
                    if hover then
                        gui._QLGUIMouseOver = obj
                        hovered = true
                    end
                    local pressed = obj == gui._QLGUIActiveObject
                    if kind == "QLButton" then
                        obj.active = hover and pressed
                    else
                        obj.active = pressed
                        if pressed then
                            drag_slider(obj, x, mouse_x)
                        end
                    end
                end
            end
        end
    end
    if not hovered then
        gui._QLGUIMouseOver = nil
    end
end

-- Press and release, for every event of the event pass: a press takes the
-- widget under the mouse at the last update; a release clicks a button still
-- under the mouse and ends a slider's drag wherever the mouse is.
function gui._QLGUIEvent(ev)
    if ev.type == "mouseDown" then
        if is_widget(gui._QLGUIMouseOver) then
            gui._QLGUIActiveObject = gui._QLGUIMouseOver
        end
    elseif ev.type == "mouseUp" then
        local active = gui._QLGUIActiveObject
        if active == nil then
            return
        end
        if is_type(active, "QLButton") then
            if active == gui._QLGUIMouseOver then
                start_gui_callback("_QLGUIEvent", active.callback, active)
            end
        elseif is_type(active, "QLHorizSlider") then
            start_gui_callback("_QLGUIEvent", active.set_callback, active)
        end
        gui._QLGUIActiveObject = nil
    end
end

------------------------------------------------------------------------------
-- Save states: the variable store and where the actors, the cameras and the
-- current room stand, one file per slot
------------------------------------------------------------------------------

-- The CBOR module as it was when the library started: a game's own global
-- named cbor cannot change how saves are written and read.
saves.codec = cbor

-- The file: the magic, the format version (2, 0; the older form 1, 0 is
-- still read), then chunks of a 4-byte id, a 32-bit little-endian length and
-- the payload, up to the end of the file.
local SAVE_MAGIC = "QUILLAMO"
local SAVE_FORMAT_1 = "\1\0"
local SAVE_FORMAT_2 = "\2\0"
local SAVE_HEADER_SIZE = 10

-- The chunks that carry one text field of the state each, in the order they
-- are written; DATA, the CBOR of the rest of the state, follows them.
local SAVE_TEXT_CHUNKS = {
    { "QLVR", "ql_version" },
    { "GMVR", "game_version" },
    { "GMID", "game_id" },
    { "NAME", "name" },
    { "TIME", "timestamp" },
}

local SUMMARY_CHUNKS = { GMID = true, NAME = true, TIME = true }
local STATE_CHUNKS = { QLVR = true, GMVR = true, GMID = true, NAME = true, TIME = true, DATA = true }

-- Reads the chunks of a current-format file from just after its header to
-- its end: the payloads of the ids in wanted, by id (a later chunk of an id
-- replaces an earlier one); the other chunks are skipped without being read.
-- A chunk header cut short, or a length beyond the end of the file, raises
-- before anything of that chunk is read.
local function read_save_chunks(f, wanted)
    local size = f:seek("end")
    local pos = f:seek("set", SAVE_HEADER_SIZE)
    if size == nil or pos == nil then
        error("cannot seek in the file", 0)
    end
    local kept = {}
    while true do
        local id = f:read(4)
        if id == nil then
            break
        end
        local len_bytes = f:read(4)
        if #id ~= 4 or len_bytes == nil or #len_bytes ~= 4 then
            error("chunk header cut short", 0)
        end
        local len = string.unpack("<I4", len_bytes)
        pos = pos + 8
        if len > size - pos then
            error("chunk longer than the rest of the file", 0)
        end
        if wanted[id] then
            local payload = ""
            if len > 0 then
                payload = f:read(len)
            end
            if payload == nil or #payload ~= len then
                error("chunk cut short", 0)
            end
            kept[id] = payload
        elseif f:seek("cur", len) == nil then
            error("cannot seek in the file", 0)
        end
        pos = pos + len
    end
    return kept
end

-- The summary of an opened save file, or nil after a log line.
local function read_summary(f, path, index)
    local magic = f:read(8)
    if magic ~= SAVE_MAGIC then
        QLLog("QLGetSaveStateSummary: Unrecognised format for file \"%s\"", path)
        return nil
    end
    local version = f:read(2)
    if version == SAVE_FORMAT_1 then
        local rest = f:read("a")
        if rest == nil or rest == "" then
            QLLog("QLGetSaveStateSummary: Failed to open %s: no content", path)
            return nil
        end
        local state = saves.codec.decode(rest)
        if type(state) == "table" and state.game_id == core._QLGameID then
            return { index = index, name = state.name, timestamp = state.timestamp }
        end
        QLLog("QLGetSaveStateSummary: Failed to open %s: payload is wrong", path)
        return nil
    elseif version == SAVE_FORMAT_2 then
        local kept = read_save_chunks(f, SUMMARY_CHUNKS)
        if kept.GMID == core._QLGameID then
            return { index = index, name = kept.NAME, timestamp = kept.TIME }
        end
        QLLog("QLGetSaveStateSummary: Failed to open %s: payload is wrong", path)
        return nil
    end
    QLLog("QLGetSaveStateSummary: Failed to open %s: couldn't find header %s", path, magic)
    return nil
end

-- The summary of save slot index ({index, name, timestamp}), or nil when the
-- slot holds no save of this game. A damaged file gives nil with a log line,
-- so that one bad slot cannot break a list of them. Only the small chunks
-- are read; DATA is skipped.
function QLGetSaveStateSummary(index)
    local path = QLSaveFileName(index)
    local f = io.open(path, "rb")
    if not f then
        return nil
    end
    local ok, result = pcall(read_summary, f, path, index)
    f:close()
    if not ok then
        QLLog("QLGetSaveStateSummary: Failed to open %s: damaged file (%s)", path, tostring(result))
        return nil
    end
    return result
end

local function list_saved_states()
    local list = {}
    for slot = 0, 999 do
        local summary = QLGetSaveStateSummary(slot)
        if summary ~= nil then
            list[#list + 1] = summary
        end
    end
    return list
end

-- The summaries of all slots that hold a save of this game, in slot order.
-- Trying a thousand slots takes more instructions than a thread's watchdog
-- allows, so the watchdog of a calling thread (a load menu's GUI callback)
-- is held off during the scan, which is bounded, and set again after it.
function QLListSavedStates()
    local hook, mask, count = debug.gethook()
    if hook ~= nil then
        debug.sethook()
    end
    local ok, result = pcall(list_saved_states)
    if hook ~= nil then
        debug.sethook(hook, mask, count)
    end
    if not ok then
        error(result, 0)
    end
    return result
end

-- A CBOR payload of the file decoded; a damaged one raises with the file's
-- name.
local function decode_payload(bytes, filename)
    local ok, value = pcall(saves.codec.decode, bytes)
    if not ok then
        error(string.format("QLInitFromStateFile: Unable to decode file \"%s\": %s", filename, tostring(value)), 2)
    end
    if type(value) ~= "table" then
        error(string.format("QLInitFromStateFile: Expected table from file \"%s\"", filename), 2)
    end
    return value
end

-- The state table in an opened save file, of either format.
local function read_state(f, filename)
    local magic = f:read(8)
    if magic ~= SAVE_MAGIC then
        error(string.format("QLInitFromStateFile: Unrecognised format for file \"%s\"", filename))
    end
    local version = f:read(2)
    if version == SAVE_FORMAT_1 then
        return decode_payload(f:read("a"), filename)
    elseif version ~= SAVE_FORMAT_2 then
        error(string.format("QLInitFromStateFile: Unsupported format version for file \"%s\"", filename))
    end
    local ok, chunks = pcall(read_save_chunks, f, STATE_CHUNKS)
    if not ok then
        error(string.format("QLInitFromStateFile: Damaged file \"%s\": %s", filename, tostring(chunks)))
    end
    local state = {}
    for _, chunk in ipairs(SAVE_TEXT_CHUNKS) do
        state[chunk[2]] = chunks[chunk[1]]
    end
    if chunks.DATA ~= nil then
        -- Only what the import uses: a field that the save handler added is
        -- written, but not read back.
        local data = decode_payload(chunks.DATA, filename)
        state.vars = data.vars
        state.actors = data.actors
        state.rooms = data.rooms
        state.current_room = data.current_room
    end
    return state
end

-- Reads the whole save file at filename and checks that it belongs to this
-- game; the state table, or an error that names the file.
local function load_state_file(filename)
    local f, message = io.open(filename, "rb")
    if not f then
        error(string.format("QLInitFromStateFile: Unable to open path \"%s\" for reading: %s", filename,
            tostring(message)))
    end
    local ok, state = pcall(read_state, f, filename)
    f:close()
    if not ok then
        error(state, 0)
    end
    if state.game_id == nil then
        error(string.format("QLInitFromStateFile: No game_id found in file \"%s\"", filename))
    end
    if state.game_id ~= core._QLGameID then
        error(string.format("QLInitFromStateFile: Expected game_id to be %s, but file \"%s\" has game_id %s",
            tostring(core._QLGameID), filename, tostring(state.game_id)))
    end
    return state
end

-- A position, depth or facing from a file: nil, or a number that floors to
-- an integer (NaN, the infinities and huge values would make every later
-- frame fail where the object is drawn or sorted).
local function number_or_nil(v)
    return v == nil or (type(v) == "number" and math.tointeger(math.floor(v)) ~= nil)
end

-- What keeps a state read from a file from being imported whole, or nil:
-- the import needs a version, tables of variables, actors and rooms (each
-- may be missing), records that are tables and positions that are numbers.
local function import_problem(state)
    if state.ql_version == nil then
        return "no ql_version"
    end
    for _, key in ipairs({ "vars", "actors", "rooms" }) do
        if state[key] ~= nil and type(state[key]) ~= "table" then
            return key .. " is not a table"
        end
    end
    for _, record in ipairs(state.actors or {}) do
        if type(record) ~= "table" then
            return "an actor record is not a table"
        end
        if not (number_or_nil(record.x) and number_or_nil(record.y) and number_or_nil(record.z)
                and number_or_nil(record.facing)) then
            return string.format("actor %s has a position that is not a number", tostring(record.name))
        end
    end
    for _, record in ipairs(state.rooms or {}) do
        if type(record) ~= "table" then
            return "a room record is not a table"
        end
        if not (number_or_nil(record.x) and number_or_nil(record.y)) then
            return string.format("room %s has a position that is not a number", tostring(record.name))
        end
    end
    return nil
end

-- Requests loading save slot index. The whole file is read and checked
-- first: only a file that can be loaded queues the reset after which the
-- fresh scripts are given its state; any other leaves the game as it is.
function QLLoadState(index)
    local path = QLSaveFileName(index)
    if not QLGetSaveStateSummary(index) then
        QLLog("QLLoadState: failed to read %s, aborting", path)
        return
    end
    local ok, state = pcall(load_state_file, path)
    local problem
    if not ok then
        problem = tostring(state)
    else
        problem = import_problem(state)
    end
    if problem ~= nil then
        QLLog("QLLoadState: cannot load %s: %s", path, problem)
        QLLog("QLLoadState: failed to read %s, aborting", path)
        return
    end
    QLLog("QLLoadState: loading state - slot: %d, path: %s", index, path)
    _QLReset(path)
end

-- Restores the state saved in the file at filename: called by the host after
-- the reset that QLLoadState queued, once the game's scripts have run again.
function _QLInitFromStateFile(filename)
    QLLog("QLInitFromStateFile: %s", filename)
    local state = load_state_file(filename)
    if saves._QLOnLoadStateHandler then
        saves._QLOnLoadStateHandler(state)
    end
    QLImportState(state)
end

-- Called with the state table before it is applied; nil removes.
function QLOnLoadState(callback)
    saves._QLOnLoadStateHandler = callback
end

-- Called with the state table before it is written; nil removes.
function QLOnSaveState(callback)
    saves._QLOnSaveStateHandler = callback
end

-- The names of a registry, sorted, so that a save lists them in one order.
local function sorted_names(registry)
    local names = {}
    for name in pairs(registry) do
        names[#names + 1] = name
    end
    table.sort(names, function(a, b)
        return tostring(a) < tostring(b)
    end)
    return names
end

-- The entries of the variable store that can be saved: engine handles and
-- script objects are left out (the game makes those again when it starts).
local function export_vars()
    local vars = {}
    for key, value in pairs(core._QLVars) do
        if type(value) == "userdata" then
            QLLog("QLExportState(): Variable %s was found to be a C binding! This isn't going to work.",
                tostring(key))
        elseif type(value) == "table" and string.sub(tostring(value._type), 1, 2) == "QL" then
            QLLog("QLExportState(): Variable %s was found to be a QL type! Please don't stick these in the " ..
                "variable store, they need to be initialised by the game when starting up.", tostring(key))
        else
            vars[key] = value
        end
    end
    return vars
end

local function export_actors()
    local list = {}
    for _, key in ipairs(sorted_names(actors._QLActorList)) do
        local actor = actors._QLActorList[key]
        local room = actor.room
        list[#list + 1] = {
            name = actor.name,
            x = actor.x,
            y = actor.y,
            z = actor.z,
            facing = actor.facing,
            room = is_type(room, "QLRoom") and room.name or nil,
        }
    end
    return list
end

local function export_rooms()
    local list = {}
    for _, key in ipairs(sorted_names(rooms._QLRoomList)) do
        local room = rooms._QLRoomList[key]
        local camera = room.camera_actor
        list[#list + 1] = {
            name = room.name,
            x = room.x,
            y = room.y,
            camera_actor = is_type(camera, "QLActor") and camera.name or nil,
        }
    end
    return list
end

-- The state of the game now: its id and version, the save's name and time,
-- the variable store, where every actor stands, every room's camera and the
-- current room.
function QLExportState(state_name)
    return {
        ql_version = _QLVersion(),
        game_id = core._QLGameID,
        game_version = core._QLGameVersion,
        name = state_name,
        timestamp = os.date("%Y-%m-%dT%H:%M:%S"),
        vars = export_vars(),
        actors = export_actors(),
        rooms = export_rooms(),
        current_room = rooms._QLCurrentRoom,
    }
end

-- Places one saved actor; notes the room it stands in afterwards. A field
-- the record lacks leaves the actor's own.
local function import_actor(record, placed)
    local name = record.name
    local actor = actors._QLActorList[name]
    if actor == nil then
        QLLog("QLImportState: No actor found with name %s, skipping", tostring(name))
        return
    end
    if record.room ~= nil then
        local room = rooms._QLRoomList[record.room]
        if room == nil then
            QLLog("QLImportState: No room found with name %s, can't add actor %s to it", tostring(record.room),
                tostring(name))
            return
        end
        QLActorSetRoom(actor, room, record.x, record.y)
    else
        if record.x ~= nil then
            actor.x = record.x
        end
        if record.y ~= nil then
            actor.y = record.y
        end
    end
    if record.z ~= nil then
        actor.z = record.z
    end
    if record.facing ~= nil then
        actor.facing = record.facing
    end
    if is_type(actor.room, "QLRoom") then
        placed[actor.room] = true
    end
end

local function import_room(record)
    local room = rooms._QLRoomList[record.name]
    if room == nil then
        QLLog("QLImportState: No room found with name %s, skipping", tostring(record.name))
        return
    end
    if record.x ~= nil then
        room.x = record.x
    end
    if record.y ~= nil then
        room.y = record.y
    end
    local camera = record.camera_actor
    if camera ~= nil and actors._QLActorList[camera] ~= nil then
        room.camera_actor = actors._QLActorList[camera]
    end
end

-- Makes the saved room current with its unload and load handlers (no exit,
-- enter or room update, unlike a room switch).
local function import_current_room(name)
    if name == nil or rooms._QLRoomList[name] == nil then
        QLLog("QLImportState: room %s not found", tostring(name))
        return
    end
    local old = QLCurrentRoom()
    if old ~= nil then
        local unload = input._QLOnRoomUnloadHandlers[old.name]
        if unload then
            QLLog("QLImportState: calling unload handler for %s", tostring(old.name))
            unload()
        end
    end
    rooms._QLCurrentRoom = name
    local load = input._QLOnRoomLoadHandlers[name]
    if load then
        QLLog("QLImportState: calling load handler for %s", tostring(name))
        load()
    end
end

-- Applies a state table to the game: merges its variables into the store,
-- places the actors (each room they stand in re-sorted by depth), sets the
-- cameras and makes its room current. Actors and rooms the game does not
-- have are skipped with a log line; a missing list is nothing to apply.
function QLImportState(state)
    if type(state) ~= "table" or state.ql_version == nil then
        error("QLImportState: expected a state payload")
    end
    if state.vars ~= nil then
        for key, value in pairs(state.vars) do
            core._QLVars[key] = value
        end
    end
    if state.actors ~= nil then
        local placed = {}
        for _, record in ipairs(state.actors) do
            import_actor(record, placed)
        end
        for room in pairs(placed) do
            sort_by_z(room.render_list)
        end
    end
    if state.rooms ~= nil then
        for _, record in ipairs(state.rooms) do
            import_room(record)
        end
    end
    import_current_room(state.current_room)
end

-- Requests a save into slot index, carried out at the end of this frame's
-- event pass; a later request in the same frame replaces it. The slot's file
-- is opened for appending (created when missing) to prove that it can be
-- written.
function QLSaveState(index, state_name)
    if type(index) ~= "number" then
        error("QLSaveState: index must be an integer between 0 and 999")
    end
    if core._QLGameID == nil then
        error("QLSaveState: No game ID defined! First, set it up with QLSetGameInfo()")
    end
    local path = QLSaveFileName(index)
    local f = io.open(path, "a+b")
    if not f then
        error(string.format("QLSaveState: Unable to open path \"%s\" for writing", path))
    end
    f:close()
    saves._QLSaveIndex = index
    saves._QLSaveStateName = state_name or ""
end

local function save_chunk(id, payload)
    return id .. string.pack("<I4", #payload) .. payload
end

-- The whole save file for slot index, built in memory: the state, changed by
-- the save handler, with its text fields in their own chunks.
local function build_save_file(index, path, state_name)
    local state = QLExportState(state_name)
    if saves._QLOnSaveStateHandler then
        saves._QLOnSaveStateHandler(state)
    end
    local texts = {}
    for i, chunk in ipairs(SAVE_TEXT_CHUNKS) do
        texts[i] = state[chunk[2]]
        state[chunk[2]] = nil
    end
    QLLog("QLSaveStateToFile: writing state - slot: %d, path: %s, name: %s", index, path, tostring(state_name))
    local parts = { SAVE_MAGIC, SAVE_FORMAT_2 }
    for i, chunk in ipairs(SAVE_TEXT_CHUNKS) do
        local text = texts[i]
        if type(text) ~= "string" then
            error(string.format("QLSaveToStateFile: %s must be a string, not %s", chunk[2], type(text)))
        end
        parts[#parts + 1] = save_chunk(chunk[1], text)
    end
    parts[#parts + 1] = save_chunk("DATA", saves.codec.encode(state))
    return table.concat(parts)
end

-- Puts bytes into the slot's file in one step: written whole to a temporary
-- file beside it, then renamed over it, so that an engine stopped at any
-- moment leaves the old save or the new one, never a part of one.
local function replace_save_file(index, path, bytes)
    local dir = QLGetAppDataPath()
    if dir == nil then
        error(string.format("QLSaveToStateFile: Unable to open path \"%s\" for writing: no write directory", path))
    end
    local temp = string.format("SAVETMP.%03d", index)
    local f = io.open(temp, "wb")
    if not f then
        error(string.format("QLSaveToStateFile: Unable to open path \"%s\" for writing", path))
    end
    local written, write_error = f:write(bytes)
    local closed, close_error = f:close()
    if not written or not closed then
        os.remove(dir .. temp)
        error(string.format("QLSaveToStateFile: Unable to write path \"%s\": %s", path,
            tostring(write_error or close_error)))
    end
    local renamed, rename_error = os.rename(dir .. temp, dir .. path)
    if not renamed then
        os.remove(dir .. temp)
        error(string.format("QLSaveToStateFile: Unable to replace path \"%s\": %s", path, tostring(rename_error)))
    end
end

-- Carries out a save request: called by the event pass at its end. Nothing
-- is written when the export, the save handler or the encoding fails.
function saves._QLSaveToStateFile(index, state_name)
    local path = QLSaveFileName(index)
    local bytes = build_save_file(index, path, state_name)
    replace_save_file(index, path, bytes)
end

------------------------------------------------------------------------------
-- Sound and music
------------------------------------------------------------------------------

-- Thin layers over the audio engine functions: WAV files and divisor sequences
-- as script objects, frequency conversions, the PC speaker and RAD music.

-- The PC timer's input clock in Hz, as the conversions use it; a game may
-- change it, and QLFreqToIFS reads it at each call.
PC_TIMER_FREQ = 1193181

-- The MIDI note number of a frequency, unrounded; nil for silence.
function QLFreqToMIDI(freq)
    if freq == 0 then
        return nil
    end
    return math.log(freq / 440, 2) * 12 + 69
end

-- The frequency of a MIDI note number; 0 (silence) for nil.
function QLMIDIToFreq(midi)
    if midi == nil then
        return 0
    end
    return 2 ^ ((midi - 69) / 12) * 440
end

-- The PC-speaker timer divisor of a frequency: 0 (silence) only for 0 Hz, and
-- never the end marker 65535.
function QLFreqToIFS(freq)
    if freq == 0 then
        return 0
    end
    return math.max(1, math.min(65534, math.floor(PC_TIMER_FREQ / freq)))
end

function QLWave(path)
    return made { _type = "QLWave", ptr = _QLWave(path) }
end

function QLPCSpeakerData(data, playback_rate)
    return made { _type = "QLPCSpeakerData", ptr = _QLPCSpeakerData(data, playback_rate or 140) }
end

-- A divisor sequence from frequencies in Hz, up to the first nil.
function QLPCSpeakerDataFreq(data, playback_rate)
    local divisors = {}
    local i = 1
    while data[i] ~= nil do
        divisors[i] = QLFreqToIFS(data[i])
        i = i + 1
    end
    return QLPCSpeakerData(divisors, playback_rate)
end

function QLPCSpeakerPlayTone(freq)
    return _QLPCSpeakerTone(freq)
end

function QLPCSpeakerPlaySample(wave)
    check_type("QLPCSpeakerPlaySample", wave, "QLWave")
    _QLPCSpeakerPlaySample(wave.ptr)
end

function QLPCSpeakerPlayData(data)
    check_type("QLPCSpeakerPlayData", data, "QLPCSpeakerData")
    _QLPCSpeakerPlayData(data.ptr)
end

function QLPCSpeakerStop()
    _QLPCSpeakerStop()
end

function QLPCSpeakerLoadIFS(path)
    return _QLPCSpeakerLoadIFS(path)
end

function QLRadLoad(path)
    return _QLRadLoad(path)
end

function QLRadPlay()
    _QLRadPlay()
end

function QLRadStop()
    _QLRadStop()
end

function QLRadGetPath()
    return _QLRadGetPath()
end

function QLRadGetVolume()
    return _QLRadGetVolume()
end

function QLRadSetVolume(volume)
    _QLRadSetVolume(volume)
end

function QLRadGetPosition()
    return _QLRadGetPosition()
end

-- A missing or negative order or line jumps to the start.
function QLRadSetPosition(order, line)
    if order == nil or order < 0 then
        order = 0
    end
    if line == nil or line < 0 then
        line = 0
    end
    _QLRadSetPosition(order, line)
end

function QLRadFadeIn(duration)
    _QLRadFadeIn(duration)
end

function QLRadFadeOut(duration)
    _QLRadFadeOut(duration)
end
