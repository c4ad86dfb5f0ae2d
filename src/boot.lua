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

-- Rooms: the registry (name to QLRoom) and the current room's name. The room
-- update (_QLUpdateRoom) and the narration test (_QLRoomTalkUpdate) join here.
local rooms = {
    _QLRoomList = {},
    _QLCurrentRoom = nil,
}

-- Actors: the registry (name to QLActor). The actor update (_QLActorUpdate)
-- joins here.
local actors = {
    _QLActorList = {},
}

-- Moves and shakes: _QLObjectIsMoving, _QLUpdateMoveObject and
-- _QLUpdateShakeObject join here.
local moves = {}

-- The GUI: its panels, drawn over the scene. _QLGUIEvent and _QLUpdateGUI
-- join here.
local gui = {
    _QLPanelList = {},
}

-- Save states: the pending save request. _QLSaveToStateFile joins here.
local saves = {
    _QLSaveIndex = nil,
    _QLSaveStateName = nil,
}

------------------------------------------------------------------------------
-- Small helpers
------------------------------------------------------------------------------

-- Whether v is a script object of the given type.
local function is_type(v, type_name)
    return type(v) == "table" and v._type == type_name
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

local SAVE_MAGIC = "QUILLAMO"

-- Reads the id chunks of a current-format save file; the payloads of the
-- three chunks a summary needs, keyed by chunk id. DATA and unknown chunks are
-- skipped without being read. A chunk that does not fit in the file raises.
local function read_summary_chunks(f)
    local size = f:seek("end")
    local pos = f:seek("set", 10)
    local kept = {}
    while true do
        local id = f:read(4)
        if id == nil then
            break
        end
        local len_bytes = f:read(4)
        if id:len() ~= 4 or len_bytes == nil or len_bytes:len() ~= 4 then
            error("chunk header cut short")
        end
        local len = string.unpack("<I4", len_bytes)
        pos = pos + 8
        if len > size - pos then
            error("chunk longer than the file")
        end
        if id == "GMID" or id == "NAME" or id == "TIME" then
            local payload = ""
            if len > 0 then
                payload = f:read(len)
            end
            if payload == nil or payload:len() ~= len then
                error("chunk cut short")
            end
            kept[id] = payload
        else
            f:seek("cur", len)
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
    if version == "\1\0" then
        local rest = f:read("a")
        if rest == nil or rest == "" then
            QLLog("QLGetSaveStateSummary: Failed to open %s: no content", path)
            return nil
        end
        local state = cbor.decode(rest)
        if type(state) == "table" and state.game_id == core._QLGameID then
            return { index = index, name = state.name, timestamp = state.timestamp }
        end
        QLLog("QLGetSaveStateSummary: Failed to open %s: payload is wrong", path)
        return nil
    elseif version == "\2\0" then
        local kept = read_summary_chunks(f)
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
-- slot holds no save of this game. A damaged file gives nil with a log line.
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

-- Requests loading save slot index: after the reset that this queues, the
-- fresh scripts are given the state from the file.
function QLLoadState(index)
    local path = QLSaveFileName(index)
    if not QLGetSaveStateSummary(index) then
        QLLog("QLLoadState: failed to read %s, aborting", path)
        return
    end
    QLLog("QLLoadState: loading state - slot: %d, path: %s", index, path)
    _QLReset(path)
end

-- Restores the state saved in the file at path.
function _QLInitFromStateFile(path)
    QLLog("QLInitFromStateFile: %s", path)
end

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

-- The thread pass, first in every frame: dispatches a ready verb, then gives
-- every thread whose wait is over one slice. Returns how many threads live
-- on (those skipped during a pause not counted).
function _QLRunThreads()
    if not core._QLGamePaused then
        _QLRunVerb()
    end
    -- The threads present now; one started during the pass waits for the next.
    local names, cos = {}, {}
    for name, co in pairs(threads._QLThreads) do
        names[#names + 1] = name
        cos[#cos + 1] = co
    end
    local count = 0
    for i = 1, #names do
        local name, co = names[i], cos[i]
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
-- Mouse-over
------------------------------------------------------------------------------

-- The topmost object of list with collision set whose image covers (px, py).
local function object_at(list, px, py)
    for obj, x, y in QLIterObjects(list, true, false) do
        if obj.collision then
            local img, flags = QLGetImageFromObject(obj)
            if img and QLTestImageCollision(img, math.floor(px - x), math.floor(py - y), flags, img.collision_mask) then
                return obj
            end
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
    return {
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
    x = math.floor(x)
    y = math.floor(y)
    if not img then
        return
    end
    QLDrawImage(img, x, y, flags)
    if core._QLImageDebug then
        local w, h = QLGetImageDims(img)
        local ox, oy = QLGetImageOrigin(img)
        debug_buffer[#debug_buffer + 1] = { x - ox, y - oy, x - ox + w - 1, y - oy + h - 1, x, y }
    end
end

-- Draws every object that a traversal of list yields, at its screen position.
local function draw_screen_list(debug_buffer, list)
    for obj, x, y in QLIterObjects(list) do
        local frame, flags = QLGetImageFromObject(obj)
        if frame then
            blit(debug_buffer, frame, x, y, flags)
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
    for obj in QLIterObjects({ sprite }) do
        local frame, flags = QLGetImageFromObject(obj)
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
    local debug_buffer = {}
    for obj, x, y in QLIterObjects(room.render_list) do
        local frame, flags = QLGetImageFromObject(obj)
        if frame then
            local sx, sy = QLRoomToScreen(x, y, obj.parallax_x, obj.parallax_y)
            blit(debug_buffer, frame, sx, sy, flags)
        end
    end
    if core._QLWalkBoxDebug then
        draw_walk_boxes(room)
    end
    draw_screen_list(debug_buffer, scene._QLGlobalRenderList)
    for _, panel in ipairs(gui._QLPanelList) do
        if panel.visible then
            draw_screen_list(debug_buffer, { panel })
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
    return { _type = "QLImage", ptr = ptr, collision_mask = collision_mask }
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
    return {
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
    return {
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
    return {
        _type = "QLAnimation",
        name = name,
        frames = frames,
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
    return {
        _type = "QLSprite",
        animations = animations,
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
    if type(frames) ~= "table" then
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
    if type(animations) ~= "table" or sprite.anim_index == nil then
        return nil
    end
    local animation = animations[sprite.anim_index]
    if type(animation) ~= "table" then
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
    if type(imgs) ~= "table" then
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
    if type(object) ~= "table" then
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
        local frame = type(frames) == "table" and frames[animation.current_frame] or nil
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
    return { _type = "QLFont", ptr = _QLFont(path) }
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
    return { _type = "QLImage", ptr = ptr }
end
