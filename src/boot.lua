-- Quillamo's script library: runs before the game's "main.lua" and gives
-- games their API. The host calls _QLRunThreads, _QLEvents and _QLRender every
-- frame, _QLInitFromStateFile after a reset with a state file, and uses
-- _QLWhoops as the message handler of every protected call.

-- The game's information, set by QLSetGameInfo.
local _QLGameID = nil
local _QLGameVersion = nil
local _QLGameName = nil

-- The report of an unhandled script error: who to tell, the engine and game
-- versions, the error, and the stack traceback of the failed call (or of the
-- given thread).
function _QLWhoops(err, thread)
    local preamble = string.format(
        "Unhandled script error!\nPlease send this info to the game author so they can fix the problem.\n\n" ..
        "Quillamo version: %s, Game: %s (%s) ver. %s\nError: %s",
        _QLVersion(), tostring(_QLGameID), tostring(_QLGameName), tostring(_QLGameVersion), tostring(err))
    if thread then
        return debug.traceback(thread, preamble)
    end
    return debug.traceback(preamble)
end

-- The thread pass; returns how many threads it visited.
function _QLRunThreads()
    return 0
end

-- The event pass: takes every waiting event off the queue, which is where a
-- quit or a reset takes effect.
function _QLEvents()
    while _QLPumpEvent() do
    end
end

-- The render pass.
function _QLRender()
end

-- Restores the state saved in the file at path.
function _QLInitFromStateFile(path)
end
