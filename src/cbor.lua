-- CBOR (RFC 8949) encoder and decoder for the save-state payload.
--
-- cbor.encode(value) -> bytes
--   string            byte string (major type 2), map keys included
--   integer           major type 0 or 1, shortest head
--   float             0xFB and the big-endian IEEE double, always
--   true/false/nil    0xF5 / 0xF4 / 0xF6
--   table             array (major type 4) when pairs() yields 1, 2, 3, ...
--                     in that order (an empty table is 0x80), otherwise a map
--                     (major type 5) of its pairs in iteration order
--   anything else     error "can't encode <type>"
--
-- cbor.decode(bytes) -> value
--   Any well-formed item: byte and text strings become Lua strings, arrays
--   and maps tables, integers integers, half/single/double floats floats;
--   null, undefined and unassigned simple values nil; tags are dropped and
--   their content kept. Definite and indefinite lengths are accepted and bytes
--   after the first item are ignored. An integer outside Lua's 64-bit range
--   (major type 0 above math.maxinteger, major type 1 below math.mininteger)
--   becomes the nearest float.
--
-- Errors are raised at level 0, so the message is exactly the text below,
-- without a position: save-file readers and writers log it as it is.
--
-- The library functions are kept in locals at load time, so a game that
-- replaces string or math cannot change how its saves are written or read.

local type, pairs, error = type, pairs, error
local math_type = math.type
local string_byte, string_char = string.byte, string.char
local string_pack, string_unpack, string_sub = string.pack, string.unpack, string.sub
local table_concat = table.concat

-- Tables nested deeper than this are refused in both directions. The
-- decoder's bound keeps hostile input from exhausting the Lua stack; the
-- encoder's keeps what it writes readable by the decoder.
local MAX_DEPTH = 1000

local TWO_POW_64 = 18446744073709551616.0

local function fail(message)
    error(message, 0)
end

---------------------------------------------------------------------------
-- Encoder
---------------------------------------------------------------------------

-- The head of an item: major type and an argument 0 <= n <= math.maxinteger,
-- in the shortest form.
local function head(major, n)
    local mt = major << 5
    if n < 24 then
        return string_char(mt | n)
    elseif n < 0x100 then
        return string_pack(">BB", mt | 24, n)
    elseif n < 0x10000 then
        return string_pack(">BI2", mt | 25, n)
    elseif n < 0x100000000 then
        return string_pack(">BI4", mt | 26, n)
    end
    return string_pack(">BI8", mt | 27, n)
end

local encode_value

-- st: { out = parts, n = part count, active = tables being encoded }
local function put(st, bytes)
    local n = st.n + 1
    st.n = n
    st.out[n] = bytes
end

local function encode_table(st, t, depth)
    -- A table that contains itself would recurse until the stack overflows.
    if st.active[t] then
        fail("can't encode recursive table")
    end
    if depth > MAX_DEPTH then
        fail("can't encode table nested too deeply")
    end
    st.active[t] = true
    -- One pass collects the pairs, so the count in the head always matches
    -- what follows even when a __pairs metamethod is not repeatable.
    local keys, values, n, is_array = {}, {}, 0, true
    for k, v in pairs(t) do
        n = n + 1
        keys[n], values[n] = k, v
        if is_array and k ~= n then
            is_array = false
        end
    end
    if is_array then
        put(st, head(4, n))
        for i = 1, n do
            encode_value(st, values[i], depth)
        end
    else
        put(st, head(5, n))
        for i = 1, n do
            encode_value(st, keys[i], depth)
            encode_value(st, values[i], depth)
        end
    end
    st.active[t] = nil
end

-- depth: how many tables enclose v.
encode_value = function(st, v, depth)
    local t = type(v)
    if t == "string" then
        put(st, head(2, #v))
        put(st, v)
    elseif t == "number" then
        if math_type(v) == "integer" then
            if v >= 0 then
                put(st, head(0, v))
            else
                -- -1 - v, written as ~v: no overflow for math.mininteger.
                put(st, head(1, ~v))
            end
        else
            put(st, string_pack(">Bd", 0xFB, v))
        end
    elseif t == "boolean" then
        put(st, v and "\xF5" or "\xF4")
    elseif t == "nil" then
        put(st, "\xF6")
    elseif t == "table" then
        encode_table(st, v, depth + 1)
    else
        fail("can't encode " .. t)
    end
end

local function encode(value)
    local st = { out = {}, n = 0, active = {} }
    encode_value(st, value, 0)
    return table_concat(st.out, "", 1, st.n)
end

---------------------------------------------------------------------------
-- Decoder
---------------------------------------------------------------------------
-- Every function takes the input s and the position pos of the next unread
-- byte, and returns its result and the position after what it read.

local function too_short()
    fail("input too short")
end

-- Reads the argument of a head whose additional information is ai (0..30).
-- An 8-byte argument of 2^63 or more comes back negative (two's complement),
-- which the callers check.
local function read_argument(s, pos, ai)
    if ai < 24 then
        return ai, pos
    end
    local avail = #s - pos + 1
    if ai == 24 then
        if avail < 1 then too_short() end
        return string_byte(s, pos), pos + 1
    elseif ai == 25 then
        if avail < 2 then too_short() end
        return string_unpack(">I2", s, pos)
    elseif ai == 26 then
        if avail < 4 then too_short() end
        return string_unpack(">I4", s, pos)
    elseif ai == 27 then
        if avail < 8 then too_short() end
        return string_unpack(">i8", s, pos)
    end
    fail("malformed input: reserved additional information " .. ai)
end

-- A declared count of items (or bytes) must fit in what is left of the input,
-- each item taking at least one byte, before anything is read or built.
local function check_count(s, pos, n, bytes_each)
    if n < 0 or n > (#s - pos + 1) // bytes_each then
        too_short()
    end
end

local function half_to_float(h)
    local sign = h >> 15
    local exponent = (h >> 10) & 0x1F
    local mantissa = h & 0x3FF
    local v
    if exponent == 0 then
        v = mantissa * 2.0 ^ -24           -- zero and subnormals
    elseif exponent == 31 then
        v = mantissa == 0 and 1.0 / 0.0 or 0.0 / 0.0
    else
        v = (mantissa + 1024) * 2.0 ^ (exponent - 25)
    end
    if sign == 1 then
        v = -v
    end
    return v
end

local decode_item

-- Byte or text string (major 2 or 3) of additional information ai.
local function decode_string(s, pos, major, ai)
    if ai ~= 31 then
        local n
        n, pos = read_argument(s, pos, ai)
        check_count(s, pos, n, 1)
        return string_sub(s, pos, pos + n - 1), pos + n
    end
    -- Indefinite: definite chunks of the same major type up to a break.
    local chunks, count = {}, 0
    while true do
        local ib = string_byte(s, pos)
        if not ib then too_short() end
        pos = pos + 1
        if ib == 0xFF then
            return table_concat(chunks, "", 1, count), pos
        end
        if ib >> 5 ~= major or ib & 31 == 31 then
            fail("malformed input: indefinite string chunk of the wrong type")
        end
        local n
        n, pos = read_argument(s, pos, ib & 31)
        check_count(s, pos, n, 1)
        count = count + 1
        chunks[count] = string_sub(s, pos, pos + n - 1)
        pos = pos + n
    end
end

local function decode_array(s, pos, ai, depth)
    local t = {}
    if ai ~= 31 then
        local n
        n, pos = read_argument(s, pos, ai)
        check_count(s, pos, n, 1)
        for i = 1, n do
            t[i], pos = decode_item(s, pos, depth)
        end
        return t, pos
    end
    local i = 0
    while true do
        local ib = string_byte(s, pos)
        if not ib then too_short() end
        if ib == 0xFF then
            return t, pos + 1
        end
        i = i + 1
        t[i], pos = decode_item(s, pos, depth)
    end
end

local function decode_pair(s, pos, t, depth)
    local k, v
    k, pos = decode_item(s, pos, depth)
    if k == nil then
        fail("malformed input: map key is nil")
    elseif k ~= k then
        fail("malformed input: map key is NaN")
    end
    v, pos = decode_item(s, pos, depth)
    t[k] = v
    return pos
end

local function decode_map(s, pos, ai, depth)
    local t = {}
    if ai ~= 31 then
        local n
        n, pos = read_argument(s, pos, ai)
        check_count(s, pos, n, 2)
        for _ = 1, n do
            pos = decode_pair(s, pos, t, depth)
        end
        return t, pos
    end
    while true do
        local ib = string_byte(s, pos)
        if not ib then too_short() end
        if ib == 0xFF then
            return t, pos + 1
        end
        pos = decode_pair(s, pos, t, depth)
    end
end

-- Major type 7: simple values and floats.
local function decode_simple(s, pos, ai)
    if ai == 20 then
        return false, pos
    elseif ai == 21 then
        return true, pos
    elseif ai < 24 then
        return nil, pos                    -- null, undefined, unassigned
    end
    local avail = #s - pos + 1
    if ai == 24 then
        local v = string_byte(s, pos)
        if not v then too_short() end
        -- Values below 32 have the one-byte form only.
        if v < 32 then
            fail("malformed input: simple value " .. v .. " in two bytes")
        end
        return nil, pos + 1
    elseif ai == 25 then
        if avail < 2 then too_short() end
        local h
        h, pos = string_unpack(">I2", s, pos)
        return half_to_float(h), pos
    elseif ai == 26 then
        if avail < 4 then too_short() end
        return string_unpack(">f", s, pos)
    elseif ai == 27 then
        if avail < 8 then too_short() end
        return string_unpack(">d", s, pos)
    elseif ai == 31 then
        fail("malformed input: unexpected break")
    end
    fail("malformed input: reserved additional information " .. ai)
end

-- depth: how many arrays and maps enclose the item.
decode_item = function(s, pos, depth)
    local ib = string_byte(s, pos)
    if not ib then too_short() end
    pos = pos + 1
    local major, ai = ib >> 5, ib & 31
    -- Tags are dropped; a chain of them is walked without recursion.
    while major == 6 do
        if ai == 31 then
            fail("malformed input: indefinite length for a tag")
        end
        local _
        _, pos = read_argument(s, pos, ai)
        ib = string_byte(s, pos)
        if not ib then too_short() end
        pos = pos + 1
        major, ai = ib >> 5, ib & 31
    end
    if major == 7 then
        return decode_simple(s, pos, ai)
    elseif major >= 4 then
        if depth >= MAX_DEPTH then
            fail("malformed input: nested too deeply")
        end
        if major == 4 then
            return decode_array(s, pos, ai, depth + 1)
        end
        return decode_map(s, pos, ai, depth + 1)
    elseif major >= 2 then
        return decode_string(s, pos, major, ai)
    end
    if ai == 31 then
        fail("malformed input: indefinite length for an integer")
    end
    local n
    n, pos = read_argument(s, pos, ai)
    if major == 0 then
        if n < 0 then
            return n + TWO_POW_64, pos     -- 2^63 .. 2^64-1
        end
        return n, pos
    end
    if n < 0 then
        return -1.0 - (n + TWO_POW_64), pos  -- below math.mininteger
    end
    return -1 - n, pos
end

local function decode(bytes)
    if type(bytes) ~= "string" then
        fail("bad argument #1 to 'decode' (string expected, got " .. type(bytes) .. ")")
    end
    return (decode_item(bytes, 1, 0))
end

return {
    encode = encode,
    decode = decode,
}
