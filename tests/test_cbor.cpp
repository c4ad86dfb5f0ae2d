// The CBOR module src/cbor.lua, run in a plain Lua state: exact bytes of the
// encoder, every form the decoder accepts, its errors, and a cross-check of
// the encoder's bytes against an independent decoder (Python's cbor2).
#include <gtest/gtest.h>

#include <lua.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

namespace {

// Helpers for the snippets: hex(bytes), unhex(text), describe(value). A
// description is canonical: "i:" integers, "f:" floats (%.17g, every NaN
// "f:nan"), "s:" strings in hex, "[...]" sequences, "{k=v,...}" other tables
// with the pairs sorted; nil and booleans as tostring gives them.
const char *const lua_helpers = R"lua(
function hex(s)
    return (s:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end
function unhex(h)
    return (h:gsub("%x%x", function(x) return string.char(tonumber(x, 16)) end))
end
function describe(v)
    local t = type(v)
    if t == "number" then
        if math.type(v) == "integer" then return "i:" .. v end
        if v ~= v then return "f:nan" end
        return "f:" .. string.format("%.17g", v)
    elseif t == "string" then
        return "s:" .. hex(v)
    elseif t ~= "table" then
        return tostring(v)
    end
    local count = 0
    for _ in pairs(v) do count = count + 1 end
    local parts = {}
    if #v == count then
        for i = 1, count do parts[i] = describe(v[i]) end
        return "[" .. table.concat(parts, ",") .. "]"
    end
    for k, x in pairs(v) do parts[#parts + 1] = describe(k) .. "=" .. describe(x) end
    table.sort(parts)
    return "{" .. table.concat(parts, ",") .. "}"
end
-- A chain of n tables, each the only element of the one before.
function nested(n)
    local top = {}
    local cur = top
    for _ = 2, n do
        cur[1] = {}
        cur = cur[1]
    end
    return top
end
)lua";

class Cbor : public testing::Test {
protected:
    lua_State *L = nullptr;
    int marker = 0;

    void SetUp() override
    {
        L = luaL_newstate();
        luaL_openlibs(L);
        ASSERT_EQ(luaL_dofile(L, QUILLAMO_SOURCE_DIR "/src/cbor.lua"), LUA_OK)
            << lua_tostring(L, -1);
        lua_settop(L, 1);
        ASSERT_TRUE(lua_istable(L, 1));
        lua_setglobal(L, "cbor");
        ASSERT_EQ(luaL_dostring(L, lua_helpers), LUA_OK) << lua_tostring(L, -1);
        lua_pushlightuserdata(L, &marker);
        lua_setglobal(L, "light");
    }

    void TearDown() override { lua_close(L); }

    // Runs a chunk; its first result as a string, or "error: " and the message.
    std::string eval(const std::string &chunk)
    {
        int top = lua_gettop(L);
        std::string result;
        if (luaL_loadstring(L, chunk.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK)
            result = std::string("error: ") + lua_tostring(L, -1);
        else
            result = luaL_tolstring(L, -1, nullptr);
        lua_settop(L, top);
        return result;
    }

    std::string encode_hex(const std::string &expr)
    {
        return eval("return hex(cbor.encode(" + expr + "))");
    }
    std::string decode_described(const std::string &hex)
    {
        return eval("return describe(cbor.decode(unhex('" + hex + "')))");
    }
};

struct case_t {
    const char *input;
    const char *expected;
};

TEST_F(Cbor, EncodesScalarsInTheirExactForm)
{
    auto a_times = [](int n) {
        std::string hex;
        for (int i = 0; i < n; ++i)
            hex += "61";
        return hex;
    };
    const struct {
        std::string input, expected;
    } cases[] = {
        {"0", "00"},
        {"23", "17"},
        {"24", "1818"},
        {"255", "18ff"},
        {"256", "190100"},
        {"65535", "19ffff"},
        {"65536", "1a00010000"},
        {"4294967295", "1affffffff"},
        {"1 << 32", "1b0000000100000000"},
        {"-1", "20"},
        {"-24", "37"},
        {"-25", "3818"},
        {"-256", "38ff"},
        {"-257", "390100"},
        {"-4294967297", "3b0000000100000000"},
        {"math.maxinteger", "1b7fffffffffffffff"},
        {"math.mininteger", "3b7fffffffffffffff"},
        // A float is always the 9-byte double, integral or not.
        {"1.0", "fb3ff0000000000000"},
        {"0.0", "fb0000000000000000"},
        {"0.5", "fb3fe0000000000000"},
        {"-0.0", "fb8000000000000000"},
        {"1/0", "fb7ff0000000000000"},
        {"-1/0", "fbfff0000000000000"},
        {"2^53", "fb4340000000000000"},
        {"true", "f5"},
        {"false", "f4"},
        {"nil", "f6"},
        // Every string is a byte string.
        {"''", "40"},
        {"'abc'", "43616263"},
        {"string.rep('a', 23)", "57" + a_times(23)},
        {"string.rep('a', 24)", "5818" + a_times(24)},
        {"string.rep('a', 300)", "59012c" + a_times(300)},
        {"'\\0\\255'", "4200ff"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(encode_hex(c.input), c.expected) << c.input;
    // NaN is the double's 9-byte form too; its payload is the platform's.
    EXPECT_EQ(eval("local b = cbor.encode(0/0) return #b .. ' ' .. hex(b:sub(1, 1))"), "9 fb");
}

TEST_F(Cbor, EncodesTablesAsArraysOnlyForKeysOneToN)
{
    const case_t cases[] = {
        {"{}", "80"},
        {"{1, 2, 3}", "83010203"},
        {"{'a', {true, false}, {}}", "834161 82f5f4 80"},
        {"{x = 1}", "a1417801"},
        {"{[0] = 'z'}", "a100417a"},
        {"{[-1] = 0.5}", "a120fb3fe0000000000000"},
        {"{[1.5] = false}", "a1fb3ff8000000000000f4"},
        {"{[true] = 1}", "a1f501"},
        {"{[2] = 'b'}", "a1024162"},
        // Keys 1, 2 and 4: not 1, 2, 3, so a map of the three pairs.
        {"{1, 2, [4] = 4}", "a3 0101 0202 0404"},
        // The array part comes first in the iteration, then the rest.
        {"{10, 20, x = {y = 0.5}}", "a3 010a 0214 4178 a14179fb3fe0000000000000"},
        // A table used as a key is encoded like any other.
        {"{[{1}] = 2}", "a1810102"},
        // The same table twice, without a cycle, is written twice.
        {"(function() local s = {1} return {s, s} end)()", "82 8101 8101"},
    };
    for (const case_t &c : cases) {
        std::string expected;
        for (const char *p = c.expected; *p; ++p)
            if (*p != ' ')
                expected += *p;
        EXPECT_EQ(encode_hex(c.input), expected) << c.input;
    }
    // 24 elements need the one-byte count.
    EXPECT_EQ(eval("local t = {} for i = 1, 24 do t[i] = i end "
                   "return hex(cbor.encode(t):sub(1, 3))"),
              "981801");
}

TEST_F(Cbor, RoundTripsNestedValues)
{
    const char *values[] = {
        "{score = 12, name = 'hero', alive = true, ratio = 0.25, zero = 0.0}",
        "{inventory = {'key', 'lamp', {kind = 'coin', count = 3}}, flags = {}}",
        "{[1] = 'one', ['1'] = 'string one', [2.5] = 'float key', [-7] = {{{'deep'}}}}",
        "{math.maxinteger, math.mininteger, 1/0, -1/0, -0.0, 1e300, 5e-324}",
        "{actors = {{name = 'guard', x = 10, y = 20.5, room = 'hall'}}, current_room = 'hall'}",
        "nested(1000)",
    };
    for (const char *v : values) {
        std::string chunk = std::string("local v = ") + v +
                            " return describe(v) == describe(cbor.decode(cbor.encode(v)))"
                            " and 'same' or describe(cbor.decode(cbor.encode(v)))";
        EXPECT_EQ(eval(chunk), "same") << v;
    }
    // The integer and float subtypes survive separately.
    EXPECT_EQ(eval("local t = cbor.decode(cbor.encode({3, 3.0})) "
                   "return math.type(t[1]) .. ' ' .. math.type(t[2])"),
              "integer float");
    EXPECT_EQ(eval("return describe(cbor.decode(cbor.encode(0/0)))"), "f:nan");
}

TEST_F(Cbor, DecodesEveryWellFormedForm)
{
    const case_t cases[] = {
        // Integers, any head width, including non-shortest ones.
        {"00", "i:0"},
        {"17", "i:23"},
        {"1818", "i:24"},
        {"1800", "i:0"},
        {"1a00000017", "i:23"},
        {"190100", "i:256"},
        {"1a00010000", "i:65536"},
        {"1b0000000100000000", "i:4294967296"},
        {"1b7fffffffffffffff", "i:9223372036854775807"},
        {"20", "i:-1"},
        {"3818", "i:-25"},
        {"3b7fffffffffffffff", "i:-9223372036854775808"},
        // Outside the 64-bit integer range: the nearest float.
        {"1b8000000000000000", "f:9.2233720368547758e+18"},
        {"1bffffffffffffffff", "f:1.8446744073709552e+19"},
        {"3b8000000000000000", "f:-9.2233720368547758e+18"},
        {"3bffffffffffffffff", "f:-1.8446744073709552e+19"},
        // Byte and text strings, definite and chunked.
        {"40", "s:"},
        {"4401020304", "s:01020304"},
        {"60", "s:"},
        {"6449455446", "s:49455446"},
        {"62c3bc", "s:c3bc"},
        {"5f42010243030405ff", "s:0102030405"},
        {"5fff", "s:"},
        {"5f40ff", "s:"},
        {"7f657374726561646d696e67ff", "s:73747265616d696e67"},
        {"5f5800ff", "s:"},
        // Half floats: normal, subnormal, zero, infinities, NaN.
        {"f90000", "f:0"},
        {"f98000", "f:-0"},
        {"f93c00", "f:1"},
        {"f93e00", "f:1.5"},
        {"f9c400", "f:-4"},
        {"f97bff", "f:65504"},
        {"f90400", "f:6.103515625e-05"},
        {"f90001", "f:5.9604644775390625e-08"},
        {"f903ff", "f:6.0975551605224609e-05"},
        {"f98001", "f:-5.9604644775390625e-08"},
        {"f97c00", "f:inf"},
        {"f9fc00", "f:-inf"},
        {"f97e00", "f:nan"},
        {"f97c01", "f:nan"},
        // Single floats.
        {"fa47c35000", "f:100000"},
        {"fa7f7fffff", "f:3.4028234663852886e+38"},
        {"fa00000001", "f:1.4012984643248171e-45"},
        {"fa7f800000", "f:inf"},
        {"faff800000", "f:-inf"},
        {"fa7fc00000", "f:nan"},
        // Doubles.
        {"fb3ff199999999999a", "f:1.1000000000000001"},
        {"fbc010666666666666", "f:-4.0999999999999996"},
        {"fb7ff8000000000000", "f:nan"},
        // Simple values: null, undefined and unassigned ones become nil.
        {"f4", "false"},
        {"f5", "true"},
        {"f6", "nil"},
        {"f7", "nil"},
        {"f0", "nil"},
        {"f820", "nil"},
        {"f8ff", "nil"},
        // Arrays and maps, definite and indefinite.
        {"80", "[]"},
        {"83010203", "[i:1,i:2,i:3]"},
        {"8301820203820405", "[i:1,[i:2,i:3],[i:4,i:5]]"},
        {"9fff", "[]"},
        {"9f018202039f0405ffff", "[i:1,[i:2,i:3],[i:4,i:5]]"},
        {"83f601f6", "{i:2=i:1}"},
        {"a0", "[]"},
        {"a201020304", "{i:1=i:2,i:3=i:4}"},
        {"a26161016162820203", "{s:61=i:1,s:62=[i:2,i:3]}"},
        {"bf6346756ef563416d7421ff", "{s:416d74=i:-2,s:46756e=true}"},
        {"bfff", "[]"},
        {"a1810102", "{[i:1]=i:2}"},
        // A float key that is integral becomes Lua's integer key.
        {"a1fb3ff00000000000001861", "[i:97]"},
        // Text and byte keys are the same Lua string: the later pair wins.
        {"a2416101616102", "{s:61=i:2}"},
        // Tags are dropped, content kept; chains and 8-byte tag numbers too.
        {"c074323031332d30332d32315432303a30343a30305a",
         "s:323031332d30332d32315432303a30343a30305a"},
        {"c11a514b67b0", "i:1363896240"},
        {"c249010000000000000000", "s:010000000000000000"},
        {"c0c1d82001", "i:1"},
        {"dbffffffffffffffff01", "i:1"},
        {"82c001d9fffff5", "[i:1,true]"},
        {"a1c06161c1f4", "{s:61=false}"},
        // Bytes after the first item are ignored, even malformed ones.
        {"01ff", "i:1"},
        {"8001", "[]"},
        {"f51c1d1e", "true"},
    };
    for (const case_t &c : cases)
        EXPECT_EQ(decode_described(c.input), c.expected) << c.input;
    EXPECT_EQ(eval("return math.type(cbor.decode(unhex('f93c00')))"), "float");
}

TEST_F(Cbor, TruncatedInputIsTooShortAtEveryPosition)
{
    const char *encodings[] = {
        "1b0000000100000000", "3818",         "fb3ff0000000000000",
        "fa47c35000",         "f93c00",       "f820",
        "43616263",           "5901000102",   "5f4161426263ff",
        "7f6161ff",           "a2416101416282f5f4", "bf416101ff",
        "9f01829f02ff03ff",   "c1c21a00000001", "d9ffff",
    };
    for (const char *hex : encodings) {
        std::string full = hex;
        for (size_t n = 0; n < full.size(); n += 2)
            EXPECT_EQ(decode_described(full.substr(0, n)), "error: input too short")
                << full << " cut to " << n / 2 << " bytes";
    }
}

TEST_F(Cbor, MalformedInputRaisesAClearError)
{
    const case_t cases[] = {
        {"1c", "reserved additional information 28"},
        {"3d", "reserved additional information 29"},
        {"5e", "reserved additional information 30"},
        {"9c", "reserved additional information 28"},
        {"bd", "reserved additional information 29"},
        {"dc01", "reserved additional information 28"},
        {"fc", "reserved additional information 28"},
        {"fe", "reserved additional information 30"},
        {"5f5c", "reserved additional information 28"},
        {"ff", "unexpected break"},
        {"81ff", "unexpected break"},
        {"a101ff", "unexpected break"},
        {"bf01ff", "unexpected break"},
        {"c0ff", "unexpected break"},
        {"1f", "indefinite length for an integer"},
        {"3f", "indefinite length for an integer"},
        {"df01", "indefinite length for a tag"},
        {"5f6161ff", "indefinite string chunk of the wrong type"},
        {"7f4161ff", "indefinite string chunk of the wrong type"},
        {"5f5f4161ffff", "indefinite string chunk of the wrong type"},
        {"5f01ff", "indefinite string chunk of the wrong type"},
        {"5f80ff", "indefinite string chunk of the wrong type"},
        {"f800", "simple value 0 in two bytes"},
        {"f81f", "simple value 31 in two bytes"},
        {"a1f601", "map key is nil"},
        {"a1f701", "map key is nil"},
        {"bff601ff", "map key is nil"},
        {"a1f97e0001", "map key is NaN"},
        {"a1fb7ff800000000000001", "map key is NaN"},
    };
    for (const case_t &c : cases)
        EXPECT_EQ(decode_described(c.input), std::string("error: malformed input: ") + c.expected)
            << c.input;
    EXPECT_EQ(eval("return cbor.decode(nil)"),
              "error: bad argument #1 to 'decode' (string expected, got nil)");
    EXPECT_EQ(eval("return cbor.decode(5)"),
              "error: bad argument #1 to 'decode' (string expected, got number)");
}

TEST_F(Cbor, HugeDeclaredCountsAreRefusedBeforeAnythingIsBuilt)
{
    // Each would loop or allocate for ages if the count were trusted.
    const char *inputs[] = {
        "9b10000000000000000102",      // array of 2^60
        "9b7fffffffffffffff00",        // array of 2^63 - 1
        "9bffffffffffffffff00",        // array of 2^64 - 1
        "9affffffff0000",              // array of 2^32 - 1
        "bb400000000000000100",        // map of 2^62 + 1 (2n overflows)
        "bb7fffffffffffffff00",
        "5b7fffffffffffffff00",        // byte string of 2^63 - 1
        "5bffffffffffffffff00",        // byte string of 2^64 - 1
        "7affffffff61",                // text string of 2^32 - 1
        "5f5bffffffffffffffff00ff",    // a chunk of 2^64 - 1
        "8202",                        // two elements, one byte left
    };
    for (const char *hex : inputs)
        EXPECT_EQ(decode_described(hex), "error: input too short") << hex;
    // A map of n pairs needs 2n bytes: 2 pairs in 3 bytes cannot fit.
    EXPECT_EQ(decode_described("a2010203"), "error: input too short");
    EXPECT_EQ(decode_described("a201020304"), "{i:1=i:2,i:3=i:4}");
}

TEST_F(Cbor, NestingIsBoundedAtOneThousandLevels)
{
    // Arrays and maps count, definite or not; tags do not.
    EXPECT_EQ(eval("local v = cbor.decode(string.rep('\\x81', 1000) .. '\\x07') "
                   "for _ = 1, 1000 do v = v[1] end return v"),
              "7");
    EXPECT_EQ(eval("return cbor.decode(string.rep('\\x81', 1001) .. '\\x00')"),
              "error: malformed input: nested too deeply");
    EXPECT_EQ(eval("return cbor.decode(string.rep('\\x9f', 1001))"),
              "error: malformed input: nested too deeply");
    EXPECT_EQ(eval("return cbor.decode(string.rep('\\xa1\\x00', 1001) .. '\\x00')"),
              "error: malformed input: nested too deeply");
    EXPECT_EQ(eval("return cbor.decode(string.rep('\\xbf', 1001))"),
              "error: malformed input: nested too deeply");
    EXPECT_EQ(eval("return cbor.decode(string.rep('\\x81', 1000000))"),
              "error: malformed input: nested too deeply");
    EXPECT_EQ(eval("return cbor.decode(string.rep('\\xc0', 100000) .. '\\x05')"), "5");
    // The encoder stops at the same depth, so what it writes can be read.
    EXPECT_EQ(eval("return #cbor.encode(nested(1000))"), "1000");
    EXPECT_EQ(eval("return cbor.encode(nested(1001))"),
              "error: can't encode table nested too deeply");
    EXPECT_EQ(eval("return cbor.encode({[nested(1000)] = 1})"),
              "error: can't encode table nested too deeply");
}

TEST_F(Cbor, UnencodableValuesRaiseExactMessages)
{
    const case_t cases[] = {
        {"print", "can't encode function"},
        {"function() end", "can't encode function"},
        {"coroutine.create(print)", "can't encode thread"},
        {"io.stdout", "can't encode userdata"},
        {"light", "can't encode userdata"},
        {"{1, 2, print}", "can't encode function"},
        {"{[print] = 1}", "can't encode function"},
        {"{vars = {co = coroutine.create(print)}}", "can't encode thread"},
        // A table inside itself, directly, further down, or as its own key.
        {"(function() local t = {} t[1] = t return t end)()", "can't encode recursive table"},
        {"(function() local a = {} a.b = {c = {a}} return a end)()",
         "can't encode recursive table"},
        {"(function() local t = {} t[t] = 1 return t end)()", "can't encode recursive table"},
    };
    for (const case_t &c : cases)
        EXPECT_EQ(encode_hex(c.input), std::string("error: ") + c.expected) << c.input;
    // A failed encoding leaves nothing behind: the next one is normal.
    EXPECT_EQ(eval("local t = {} t[1] = t pcall(cbor.encode, t) t[1] = 1 "
                   "return hex(cbor.encode(t))"),
              "8101");
}

TEST_F(Cbor, IsUnaffectedByAGameReplacingLibraryFunctions)
{
    EXPECT_EQ(eval("local saved = {string.pack, string.unpack, math.type, table.concat} "
                   "string.pack, string.unpack, math.type, table.concat = nil, nil, nil, nil "
                   "local ok, r = pcall(function() "
                   "  return cbor.decode(cbor.encode({1, 0.5, 'x'})) end) "
                   "string.pack, string.unpack, math.type, table.concat = table.unpack(saved) "
                   "return ok and describe(r) or r"),
              "[i:1,f:0.5,s:78]");
}

// cbor2 decodes each hex line; one canonical description a line, with byte
// and text strings told apart ("b:" and "t:") and maps in the order of the
// bytes.
const char *const python_decoder = R"py(
import sys, cbor2
def d(v):
    if v is None: return "nil"
    if isinstance(v, bool): return "true" if v else "false"
    if isinstance(v, int): return "i:%d" % v
    if isinstance(v, float): return "f:%.17g" % v
    if isinstance(v, bytes): return "b:" + v.hex()
    if isinstance(v, str): return "t:" + v.encode().hex()
    if isinstance(v, list): return "[" + ",".join(d(x) for x in v) + "]"
    if isinstance(v, dict): return "{" + ",".join(d(k) + "=" + d(x) for k, x in v.items()) + "}"
    return "?" + type(v).__name__
for line in open(sys.argv[1]):
    print(d(cbor2.loads(bytes.fromhex(line.strip()))))
)py";

class CborAgainstPython : public Cbor {
protected:
    // Encodes each expression and returns cbor2's description of the bytes.
    std::vector<std::string> python_decode(const std::vector<std::string> &exprs)
    {
        temp_dir dir;
        std::string lines;
        for (const std::string &e : exprs)
            lines += encode_hex(e) + "\n";
        write_host_file("items.hex", lines);
        write_host_file("decode.py", python_decoder);
        run_result r = run_program("/usr/bin/python3",
                                   {"/usr/bin/python3", "decode.py", "items.hex"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> out;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
};

TEST_F(CborAgainstPython, IndependentDecoderReadsTheSameValues)
{
    const case_t cases[] = {
        {"0", "i:0"},
        {"24", "i:24"},
        {"65536", "i:65536"},
        {"1 << 32", "i:4294967296"},
        {"-25", "i:-25"},
        {"math.maxinteger", "i:9223372036854775807"},
        {"math.mininteger", "i:-9223372036854775808"},
        {"1.0", "f:1"},
        {"0.5", "f:0.5"},
        {"-0.0", "f:-0"},
        {"1/0", "f:inf"},
        {"-1/0", "f:-inf"},
        {"0/0", "f:nan"},
        {"3.14159", "f:3.1415899999999999"},
        {"true", "true"},
        {"false", "false"},
        {"nil", "nil"},
        {"''", "b:"},
        {"'hello'", "b:68656c6c6f"},
        {"'\\0\\255'", "b:00ff"},
        {"{}", "[]"},
        {"{1, 'a', {true, 2.5}}", "[i:1,b:61,[true,f:2.5]]"},
        {"{x = 1}", "{b:78=i:1}"},
        {"{1, 2, [4] = 4}", "{i:1=i:1,i:2=i:2,i:4=i:4}"},
        {"{10, 20, x = {y = -7}}", "{i:1=i:10,i:2=i:20,b:78={b:79=i:-7}}"},
        {"{[1.5] = false}", "{f:1.5=false}"},
    };
    std::vector<std::string> exprs;
    for (const case_t &c : cases)
        exprs.push_back(c.input);
    std::vector<std::string> got = python_decode(exprs);
    ASSERT_EQ(got.size(), exprs.size());
    for (size_t i = 0; i < exprs.size(); ++i)
        EXPECT_EQ(got[i], cases[i].expected) << cases[i].input;
}

TEST_F(CborAgainstPython, MapPairsFollowTheIterationOrder)
{
    // Forty string keys: their order in the bytes is whatever pairs() gives.
    ASSERT_EQ(eval("big = {} for i = 1, 40 do big['key' .. i] = i end return 'ok'"), "ok");
    std::string expected = eval(
        "local parts = {} for k, v in pairs(big) do "
        "parts[#parts + 1] = 'b:' .. hex(k) .. '=i:' .. v end "
        "return '{' .. table.concat(parts, ',') .. '}'");
    std::vector<std::string> got = python_decode({"big", "{40, 1.25, big}"});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], expected);
    EXPECT_EQ(got[1], "[i:40,f:1.25," + expected + "]");
}

}  // namespace
