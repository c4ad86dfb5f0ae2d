// The audio engine functions in a Lua state of their own on the recording
// driver tables: argument checks, handle kinds, log lines, WAV files through
// _QLWave and onto the PC speaker, divisor sequences and sound banks, and the
// music functions reaching the music service.
#include <gtest/gtest.h>

#include <cstring>
#include <malloc.h>
#include <string>
#include <vector>

#include <lua.hpp>

#include "audio/pcspeaker.h"
#include "audio/rad.h"
#include "fs.h"
#include "log.h"
#include "rad_writer.h"
#include "recording_drivers.h"
#include "script/bindings.h"
#include "temp_dir.h"
#include "wav_writer.h"
#include "wave/wave.h"

namespace {

// Other tests rely on what these defaults add up to: mono, 8-bit, 8000 Hz, format tag 1. The
// speaker function accepts samples in this format and plays them in PCSPEAKER_SAMPLE_8K mode, so a
// change to the defaults of wav_format reaches most tests here.
const wav_format MONO_8K{};

wav_format format_of(uint16_t channels, uint32_t rate, uint16_t bits)
{
    // Bytes per frame over all channels: stereo 16-bit gives 2 * (16 / 8) = 4, mono 8-bit gives 1.
    auto block = static_cast<uint16_t>(channels * (bits / 8));
    return wav_format{.format_tag = 1, .num_channels = channels, .sample_rate = rate, .block_align = block,
                      .bits_per_sample = bits};
}

// An "Inverse Frequency Sound" bank: signature, 12 unread bytes, directory, data.
std::string ifs_bank(const std::vector<std::pair<std::string, std::vector<uint16_t>>> &sounds)
{
    // No sound count or length is written, so a reader has just the offsets and the end of the
    // file to go by. Offsets count from the start of the file and are stored in 16 bits, which
    // bounds the size of a bank built here.
    std::string directory, data;
    // Data starts behind the 16 header bytes and one 16-byte directory entry for each sound: three
    // sounds put the first value at 16 + 48 = 64.
    auto offset = static_cast<uint32_t>(16 + 16 * sounds.size());
    for (const auto &[name, values] : sounds) {
        // An entry is a 2-byte offset, 2 filler bytes and a 12-byte name. The offset is taken
        // before this sound's values are appended, so it points at the first of them.
        directory += wav_le16(static_cast<uint16_t>(offset + data.size())) + "uu";
        std::string padded = name;
        // Short names are filled up with NULs and longer ones cut. A name of exactly 12 characters
        // has no terminator in the file, which the bank test uses on purpose.
        padded.resize(12, '\0');
        directory += padded;
        for (uint16_t v : values)
            data += wav_le16(v);
    }
    // The explicit length 4 keeps the NUL of the signature; built from the bare literal, the
    // string would end after "SND" and shift everything behind it by one byte.
    return std::string("SND\0", 4) + std::string(12, 'x') + directory + data;
}

// The engine functions registered into a fresh Lua state, the current
// directory mounted, the debug log on, the speaker player and the music
// service started on the recording tables.
class AudioBindings : public testing::Test {
protected:
    // Constructed before SetUp and destroyed after TearDown, so the directory exists for as long
    // as the log and the mounted file system use it.
    temp_dir dir;
    lua_State *L = nullptr;

    void SetUp() override
    {
        log_init(true);
        fs_init("quillamo", 0, nullptr);
        drivers_bind();
        // The recorder is put back to its initial state after the tables are bound and before the
        // player and the music service start, so both start from the same driver state in each
        // test.
        rec_reset();
        pcspeaker_init();
        rad_startup();
        L = luaL_newstate();
        luaL_openlibs(L);
        // The table ends with an entry whose name is null. Each function becomes a global under
        // its table name, which is how the Lua snippets below call it.
        for (const luaL_Reg *b = script_bindings; b->name; b++) {
            lua_pushcfunction(L, b->func);
            lua_setglobal(L, b->name);
        }
        // Starting the player and the music service may itself call the drivers; dropping those
        // calls lets a test compare exact call lists from its first action on.
        rec_clear_calls();
    }
    void TearDown() override
    {
        // Closing the state runs the __gc functions of the handles still alive, so it comes before
        // the services, the file system and the log are shut down.
        if (L)
            lua_close(L);
        rad_shutdown();
        pcspeaker_shutdown();
        fs_shutdown();
        log_close();
        // Log mode and the pending wave error live outside the fixture, so both are reset here to
        // keep one test from affecting the next.
        log_init(false);
        wave_err_clear();
    }

    // Runs Lua code; the error text, or "" when it ran.
    std::string run(const std::string &code)
    {
        // On success the stack is left as the chunk leaves it. The chunks used here return no
        // values, so nothing piles up between calls.
        if (luaL_dostring(L, code.c_str()) == LUA_OK)
            return "";
        // lua_tostring gives null for an error object that is neither a string nor a number, and a
        // std::string must not be built from null.
        std::string error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(no text)";
        lua_pop(L, 1);
        return error;
    }
    // The value of a Lua expression, as tostring shows it.
    std::string eval(const std::string &expression)
    {
        // The value travels through the global _result. tostring looks at its first argument
        // alone, so functions with several results are wrapped in table.concat({...}, ' ') by the
        // callers. It also raises an error when it gets no argument at all, so an answer of "nil"
        // proves that the function returned a nil and not nothing.
        std::string error = run("_result = tostring(" + expression + ")");
        if (!error.empty())
            return "error: " + error;
        lua_getglobal(L, "_result");
        // Copied before the pop, because the pointer is only good while Lua keeps the string
        // alive.
        std::string value = lua_tostring(L, -1);
        lua_pop(L, 1);
        return value;
    }
    // The log lines of the engine functions written so far (the file
    // layer's own lines left out).
    std::vector<std::string> binding_lines()
    {
        // The whole log is read again on each call and nothing is cleared, so the result grows
        // during a test. A test that wants only new lines has to remember the size beforehand.
        std::vector<std::string> lines;
        for (const std::string &line : lines_of(read_host_file("quillamo.log")))
            for (const char *prefix : {"lua_ql_", "pcspeaker_", "load_pc_speaker_ifs"})
                if (line.rfind(prefix, 0) == 0)
                    lines.push_back(line);
        return lines;
    }
    // Returns the speaker and high-resolution timer calls since the last clearing, then clears the
    // recorder. Calling it and ignoring the result discards what came before. The clearing covers
    // calls of other drivers too.
    std::vector<std::string> speaker_calls()
    {
        std::vector<std::string> calls = rec_calls_matching({"pcspeaker.", "timer.set_high_res"});
        rec_clear_calls();
        return calls;
    }
};

// The position in the table is checked as well as the names: 17 audio functions fill the places 4
// to 20, between _QLUsingTouch at 3 and _QLImage at 21. Adding a function means changing the total
// and perhaps these indices.
TEST_F(AudioBindings, RegisteredInTheirPlacesOfTheTable)
{
    std::vector<std::string> names;
    for (const luaL_Reg *b = script_bindings; b->name; b++)
        names.push_back(b->name);
    ASSERT_EQ(names.size(), 54u);
    const std::vector<std::string> audio{
        "_QLPCSpeakerTone",  "_QLPCSpeakerStop",       "_QLRadLoad",           "_QLRadPlay",
        "_QLRadStop",        "_QLRadGetPath",          "_QLRadGetVolume",      "_QLRadSetVolume",
        "_QLRadGetPosition", "_QLRadSetPosition",      "_QLRadFadeIn",         "_QLRadFadeOut",
        "_QLWave",           "_QLPCSpeakerPlaySample", "_QLPCSpeakerPlayData", "_QLPCSpeakerLoadIFS",
        "_QLPCSpeakerData"};
    EXPECT_EQ(names[3], "_QLUsingTouch");
    // The end iterator is exclusive: 4 + 17 = 21.
    EXPECT_EQ(std::vector<std::string>(names.begin() + 4, names.begin() + 21), audio);
    EXPECT_EQ(names[21], "_QLImage");
}

// One file for the loader with the outcome it must have. The name serves as file name and as trace
// label.
struct wave_case {
    const char *name;
    std::string bytes;
    const char *line;  // the log line of the refusal, or null for a handle
};

// Accepted files must give a QLWave handle and no log line; refused ones must give nil and exactly
// one line, with no error carried over into the next load.
TEST_F(AudioBindings, WaveFilesThroughQLWave)
{
    const std::string fmt = wav_chunk("fmt ", wav_format_body(MONO_8K));
    wav_format tag2 = MONO_8K;
    tag2.format_tag = 2;
    // The accepted cases vary what a reader must step over: an unknown chunk before the data,
    // format chunks of 18 and 50 bytes instead of 16, and a 3-byte chunk, after which RIFF puts a
    // pad byte so that the next chunk starts at an even offset. The file cut to 30 bytes ends
    // inside the format body, which runs from byte 20 to 36 in the canonical layout.
    const wave_case cases[] = {
        {"canonical", wav_canonical(MONO_8K, wav_ramp(600)), nullptr},
        {"list", wav_riff(fmt + wav_chunk("LIST", "INFOabcd") + wav_chunk("data", "ab")), nullptr},
        {"fmt18", wav_riff(wav_chunk("fmt ", wav_format_body(MONO_8K, wav_le16(0))) + wav_chunk("data", "ab")),
         nullptr},
        {"fmt50", wav_riff(wav_chunk("fmt ", wav_format_body(MONO_8K, std::string(34, 'x'))) + wav_chunk("data", "a")),
         nullptr},
        {"odd", wav_riff(fmt + wav_chunk("junk", "odd") + wav_chunk("data", "ab")), nullptr},
        {"tag2", wav_canonical(tag2, "ab"), "lua_ql_wave: something bad happened - 2 Unsupported format tag: 0x00000002"},
        {"rifx", wav_riff(fmt, "RIFX"), "lua_ql_wave: something bad happened - 2 Not a RIFF file"},
        {"avi", wav_riff(fmt, "RIFF", "AVI "), "lua_ql_wave: something bad happened - 2 Not a WAVE file"},
        {"truncated", wav_canonical(MONO_8K, "ab").substr(0, 30), "lua_ql_wave: something bad happened - 2 Unexpected EOF"},
        {"nodata", wav_riff(fmt), "lua_ql_wave: something bad happened - 2 Unexpected EOF"},
    };
    for (const wave_case &c : cases) {
        SCOPED_TRACE(c.name);
        write_host_file(c.name, c.bytes);
        size_t lines_before = binding_lines().size();
        // The function wrapper allows a local, so the wave is loaded once and its metatable is
        // only asked for when there is a handle. A nil wave makes the whole expression nil, not a
        // Lua error.
        std::string kind = eval("(function() local w = _QLWave('" + std::string(c.name) +
                                "') return w and getmetatable(w).__name end)()");
        std::vector<std::string> lines = binding_lines();
        // What lies beyond the earlier count belongs to this case alone.
        std::vector<std::string> added(lines.begin() + static_cast<long>(lines_before), lines.end());
        if (c.line) {
            EXPECT_EQ(kind, "nil");
            EXPECT_EQ(added, std::vector<std::string>{c.line});
        } else {
            EXPECT_EQ(kind, "QLWave");
            // The streamed part runs only when the expectation fails, which means the list has an
            // element; front() on an empty list would be undefined.
            EXPECT_TRUE(added.empty()) << added.front();
        }
        EXPECT_EQ(wave_err()->code, WAVE_OK) << "no error is left pending";
    }
}

// Failures to open carry error code 1 and the errno text, where a malformed file carries code 2. A
// path that is no string is not a Lua error here: it is treated as a null path, logged as (null),
// and answered with nil.
TEST_F(AudioBindings, MissingWaveFilesAndPathsThatAreNoStrings)
{
    write_host_file("good.wav", wav_canonical(MONO_8K, "abcd"));
    // The integer 12 turns into the text "12" in Lua, so this file is the one that _QLWave(12)
    // opens.
    write_host_file("12", wav_canonical(MONO_8K, "abcd"));
    EXPECT_EQ(eval("_QLWave('missing.wav')"), "nil");
    EXPECT_EQ(eval("getmetatable(_QLWave('good.wav')).__name"), "QLWave") << "the next one starts clean";
    EXPECT_EQ(eval("_QLWave({})"), "nil");
    EXPECT_EQ(eval("_QLWave()"), "nil");
    EXPECT_EQ(eval("getmetatable(_QLWave(12)).__name"), "QLWave") << "a number is a path in its text form";
    EXPECT_EQ(binding_lines(),
              (std::vector<std::string>{
                  "lua_ql_wave: something bad happened - 1 Error when opening missing.wav [errno 2: No such file or directory]",
                  "lua_ql_wave: something bad happened - 1 Error when opening (null) [errno 22: Invalid argument]",
                  "lua_ql_wave: something bad happened - 1 Error when opening (null) [errno 22: Invalid argument]",
              }));
}

// Running out of memory is reported by a log line of its own and a nil result, without the code
// and text that go with an unreadable file.
TEST_F(AudioBindings, WaveThatCannotBeAllocated)
{
    write_host_file("good.wav", wav_canonical(MONO_8K, "abcd"));
    wave_allocator failing{
        .malloc = [](void *, size_t) -> void * { return nullptr; },
        .realloc = [](void *, void *, size_t) -> void * { return nullptr; },
        .free = [](void *, void *pointer) { free(pointer); },
        .context = nullptr,
    };
    wave_set_allocator(&failing);
    EXPECT_EQ(eval("_QLWave('good.wav')"), "nil");
    // Undone before the checks, because the failing functions must not stay in force after this
    // test and their table is a local variable.
    wave_set_allocator(nullptr);
    EXPECT_EQ(binding_lines(), std::vector<std::string>{"lua_ql_wave: couldn't allocate wave!"});
}

// A sample the speaker cannot play is refused before anything changes: the
// sequence that plays goes on.
TEST_F(AudioBindings, SpeakerRefusesSamplesOfTheWrongShape)
{
    // The first three cases break one rule each. The last breaks two, bits and channels, and
    // expects the message about bits, which fixes the order of those two checks.
    struct {
        const char *name;
        wav_format format;
        const char *line;
    } cases[] = {
        {"rate11025", format_of(1, 11025, 8),
         "lua_ql_pc_speaker_play_sample: wave needs to have a sample rate of 8000 or 16000"},
        {"bits16", format_of(1, 8000, 16), "lua_ql_pc_speaker_play_sample: wave needs to be 8-bit samples"},
        {"stereo", format_of(2, 8000, 8), "lua_ql_pc_speaker_play_sample: wave needs to be mono"},
        {"stereo16", format_of(2, 16000, 16), "lua_ql_pc_speaker_play_sample: wave needs to be 8-bit samples"},
    };
    // A sequence is started first, so that the mode check at the end of each case can tell a
    // refused sample from one that stopped the sound.
    ASSERT_EQ(run("seq = _QLPCSpeakerData({1000, 2000}, 100) _QLPCSpeakerPlayData(seq)"), "");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_host_file(c.name, wav_canonical(c.format, wav_ramp(64)));
        // Discards the calls of the sequence start and of the previous case, so an empty list
        // afterwards means the refused sample touched neither the speaker nor the timer rate.
        speaker_calls();
        size_t lines_before = binding_lines().size();
        ASSERT_EQ(run("_QLPCSpeakerPlaySample(_QLWave('" + std::string(c.name) + "'))"), "");
        std::vector<std::string> lines = binding_lines();
        ASSERT_EQ(lines.size(), lines_before + 1);
        EXPECT_EQ(lines.back(), c.line);
        EXPECT_TRUE(speaker_calls().empty());
        EXPECT_EQ(pcspeaker_state.mode, PCSPEAKER_DATA);
    }
}

// The player takes the raw 8-bit frames into a buffer of its own and chooses its mode by the
// sample rate. The recorded calls show the order: the old sound is stopped and the gate closed,
// then the fast timer is switched on, the counter mode set and the gate opened.
TEST_F(AudioBindings, SpeakerPlaysSamplesAtEightAndSixteenKilohertz)
{
    write_host_file("8k.wav", wav_canonical(MONO_8K, wav_ramp(600, 1)));
    write_host_file("16k.wav", wav_canonical(format_of(1, 16000, 8), std::string(3, '\xFF')));
    ASSERT_EQ(run("w8 = _QLWave('8k.wav') w16 = _QLWave('16k.wav') _QLPCSpeakerPlaySample(w8)"), "");
    EXPECT_EQ(pcspeaker_state.mode, PCSPEAKER_SAMPLE_8K);
    ASSERT_EQ(pcspeaker_state.sample_len, 600u);
    EXPECT_EQ(memcmp(pcspeaker_state.sample, wav_ramp(600, 1).data(), 600), 0);
    EXPECT_EQ(speaker_calls(), (std::vector<std::string>{"timer.set_high_res(0)", "pcspeaker.set_gate(0)",
                                                          "timer.set_high_res(1)",
                                                          "pcspeaker.set_counter_mode(0,0)",
                                                          "pcspeaker.set_gate(1)"}));
    // Each play starts from the first frame, whatever was read before.
    ASSERT_EQ(run("_QLPCSpeakerPlaySample(w16) _QLPCSpeakerPlaySample(w16)"), "");
    EXPECT_EQ(pcspeaker_state.mode, PCSPEAKER_SAMPLE_16K);
    EXPECT_EQ(pcspeaker_state.sample_len, 3u);
    // Collecting the handle does not cut the sound: the player holds a copy.
    ASSERT_EQ(run("w8, w16 = nil, nil collectgarbage() collectgarbage()"), "");
    speaker_calls();
    // One tick puts out one frame: the byte 0xFF of the 16 kHz file reaches the counter as 74.
    pcspeaker_sample_tick();
    EXPECT_EQ(speaker_calls(), std::vector<std::string>{"pcspeaker.write_counter8(74)"});
    EXPECT_TRUE(binding_lines().empty());
}

// A missing high-resolution timer is no Lua error: the script runs on, the player stays idle and
// the reason is found in the log.
TEST_F(AudioBindings, SpeakerWithoutHighRateTimerLogsThePlayersRefusal)
{
    write_host_file("8k.wav", wav_canonical(MONO_8K, wav_ramp(10)));
    rec_set_has_high_res(false);
    ASSERT_EQ(run("_QLPCSpeakerPlaySample(_QLWave('8k.wav'))"), "");
    EXPECT_EQ(pcspeaker_state.mode, PCSPEAKER_IDLE);
    EXPECT_EQ(binding_lines(), std::vector<std::string>{"pcspeaker_play_sample: High-resolution timer missing "
                                                        "(DOS inside Windows?), sample playback disabled"});
}

// A data chunk that claims more bytes than the file holds: only the bytes the
// file holds are allocated, read and played, and no error is left pending.
TEST_F(AudioBindings, SpeakerNeverReadsMoreThanTheFileHolds)
{
    const std::string fmt = wav_chunk("fmt ", wav_format_body(MONO_8K));
    // The chunk header claims 4294967295 bytes while 300 follow.
    write_host_file("huge.wav", wav_riff(fmt + wav_chunk_claiming("data", 0xFFFFFFFFu, wav_ramp(300, 7))));
    write_host_file("empty.wav", wav_riff(fmt + wav_chunk_claiming("data", 1000, "")));
    ASSERT_EQ(run("_QLPCSpeakerPlaySample(_QLWave('huge.wav'))"), "");
    EXPECT_EQ(pcspeaker_state.mode, PCSPEAKER_SAMPLE_8K);
    ASSERT_EQ(pcspeaker_state.sample_len, 300u);
    EXPECT_EQ(memcmp(pcspeaker_state.sample, wav_ramp(300, 7).data(), 300), 0);
    // malloc_usable_size may report more than was asked for, because the allocator rounds up, so
    // the test sets a loose upper bound instead of comparing with 300.
    EXPECT_LT(malloc_usable_size(pcspeaker_state.sample), 4096u) << "the buffer is the file's size, not the claim";
    EXPECT_EQ(wave_err()->code, WAVE_OK);
    ASSERT_EQ(run("_QLPCSpeakerPlaySample(_QLWave('empty.wav'))"), "");
    EXPECT_EQ(pcspeaker_state.sample_len, 0u);
    // A sample without frames is accepted, and it is the first tick that finds the end and sets
    // the player idle.
    pcspeaker_sample_tick();
    EXPECT_EQ(pcspeaker_state.mode, PCSPEAKER_IDLE) << "nothing to play ends at once";
    EXPECT_EQ(wave_err()->code, WAVE_OK);
}

// Every engine function that takes a handle answers a value of another kind,
// a released handle or no handle as a missing one.
TEST_F(AudioBindings, HandlesOfAnotherKindCountAsMissing)
{
    write_host_file("good.wav", wav_canonical(MONO_8K, "abcd"));
    // The kind of a handle is told by its metatable and not just by being userdata, which is why a
    // Lua file handle is among the wrong values. Releasing by hand may happen twice, and the
    // collector will call __gc once more later, so a release must cope with a handle that is
    // already empty.
    ASSERT_EQ(run("w = _QLWave('good.wav') d = _QLPCSpeakerData({1000}, 100)\n"
                  "_QLPCSpeakerPlayData(w)\n"
                  "_QLPCSpeakerPlaySample(d)\n"
                  "_QLPCSpeakerPlaySample(nil)\n"
                  "_QLPCSpeakerPlayData('text')\n"
                  "_QLPCSpeakerPlaySample(io.stdout)\n"
                  // A release function given another kind does nothing ...
                  "getmetatable(w).__gc(d) getmetatable(d).__gc(w)\n"
                  "_QLPCSpeakerPlayData(d)\n"
                  // ... and a handle released by hand is missing from then on.
                  "getmetatable(w).__gc(w) getmetatable(w).__gc(w)\n"
                  "_QLPCSpeakerPlaySample(w)\n"),
              "");
    // Six lines for seven plays: the play of d after the wrong release is valid and logs nothing.
    // The last line comes from the wave released by hand.
    EXPECT_EQ(binding_lines(), (std::vector<std::string>{
                                   "lua_ql_pc_speaker_play_data: invalid or missing ql_pc_speaker_data pointer",
                                   "lua_ql_pc_speaker_play_sample: invalid or missing wave pointer",
                                   "lua_ql_pc_speaker_play_sample: invalid or missing wave pointer",
                                   "lua_ql_pc_speaker_play_data: invalid or missing ql_pc_speaker_data pointer",
                                   "lua_ql_pc_speaker_play_sample: invalid or missing wave pointer",
                                   "lua_ql_pc_speaker_play_sample: invalid or missing wave pointer",
                               }));
    EXPECT_EQ(pcspeaker_state.mode, PCSPEAKER_DATA) << "the sequence survived the wrong release";
    // A released handle keeps its metatable, so its kind can still be asked for although it counts
    // as missing when played.
    EXPECT_EQ(eval("getmetatable(w).__name .. ' ' .. getmetatable(d).__name"), "QLWave QLPCSpeakerData");
}

// Divisors and rate are cut to 16 bits and not range-checked, and the number of divisors comes
// from the length operator, including a __len metamethod.
TEST_F(AudioBindings, DivisorTablesBecomeSequences)
{
    // The wrapped values: 70000 - 65536 = 4464, -1 becomes 65535, and a rate of 65536 + 140
    // becomes 140. The table with a __len of 2 must lose its third divisor, 7000.
    ASSERT_EQ(run("empty = _QLPCSpeakerData({}, 140)\n"
                  "three = _QLPCSpeakerData({1000, 0, 65535}, 140)\n"
                  "cut = _QLPCSpeakerData({70000, -1}, 65536 + 140)\n"
                  "short = _QLPCSpeakerData(setmetatable({5000, 6000, 7000}, {__len = function() return 2 end}), 1000)\n"),
              "");
    EXPECT_EQ(eval("getmetatable(three).__name"), "QLPCSpeakerData");
    speaker_calls();
    ASSERT_EQ(run("_QLPCSpeakerPlayData(three)"), "");
    EXPECT_EQ(pcspeaker_state.divisor_count, 3u);
    // Integer division: 16000 / 140 = 114, the fraction being dropped.
    EXPECT_EQ(pcspeaker_state.step, 16000 / 140);
    EXPECT_EQ(std::vector<uint16_t>(pcspeaker_state.divisors, pcspeaker_state.divisors + 3),
              (std::vector<uint16_t>{1000, 0, 65535}));
    // Starting a sequence first stops the old sound and then writes the first divisor at once,
    // without waiting for a tick.
    EXPECT_EQ(speaker_calls(), (std::vector<std::string>{"timer.set_high_res(0)", "pcspeaker.set_gate(0)",
                                                          "pcspeaker.set_counter_mode(3,1)",
                                                          "pcspeaker.write_counter16(1000)",
                                                          "pcspeaker.set_gate(1)"}));
    ASSERT_EQ(run("_QLPCSpeakerPlayData(cut)"), "");
    EXPECT_EQ(pcspeaker_state.divisor_count, 2u);
    EXPECT_EQ(pcspeaker_state.divisors[0], 4464);
    EXPECT_EQ(pcspeaker_state.divisors[1], 65535);
    EXPECT_EQ(pcspeaker_state.step, 16000 / 140) << "the rate is cut to 16 bits";
    ASSERT_EQ(run("_QLPCSpeakerPlayData(short)"), "");
    EXPECT_EQ(pcspeaker_state.divisor_count, 2u) << "the length operator decides";
    EXPECT_EQ(pcspeaker_state.divisors[1], 6000);
    // No divisors: the sound stops, nothing plays.
    ASSERT_EQ(run("_QLPCSpeakerPlayData(empty)"), "");
    EXPECT_EQ(pcspeaker_state.mode, PCSPEAKER_IDLE);
}

TEST_F(AudioBindings, SequencesPlayAgainAndOutliveTheirHandles)
{
    ASSERT_EQ(run("seq = _QLPCSpeakerData({3000, 4000}, 1000) _QLPCSpeakerPlayData(seq)"), "");
    ASSERT_EQ(run("_QLPCSpeakerPlayData(seq)"), "");
    ASSERT_NE(pcspeaker_state.divisors, nullptr);
    EXPECT_EQ(pcspeaker_state.divisors[0], 3000) << "a fresh copy each time";
    ASSERT_EQ(run("seq = nil collectgarbage() collectgarbage()"), "");
    speaker_calls();
    // The start has already put out 3000, so the first tick moves on to 4000. It reads the
    // player's own copy, since the handle has been collected by now.
    pcspeaker_data_tick();
    EXPECT_EQ(speaker_calls(), (std::vector<std::string>{"pcspeaker.set_counter_mode(3,1)",
                                                          "pcspeaker.write_counter16(4000)",
                                                          "pcspeaker.set_gate(1)"}));
}

TEST_F(AudioBindings, DivisorTablesAreCheckedBeforeAnythingIsMade)
{
    // Element errors name argument #-1 because the value is checked where it lies, on top of the
    // Lua stack. The cases around 1 << 20 mark the limit: 1048576 passes the length check and
    // fails only at the missing first element, one more is refused by length, and so are 1 << 62
    // and -1. The case {1, nil, 3} counts on Lua taking 3 as the length of a table with a hole.
    struct {
        const char *call;
        const char *error;
    } cases[] = {
        {"_QLPCSpeakerData('text', 140)", "bad argument #1 to '_QLPCSpeakerData' (table expected, got string)"},
        {"_QLPCSpeakerData({1})", "bad argument #2 to '_QLPCSpeakerData' (number expected, got no value)"},
        {"_QLPCSpeakerData({1, nil, 3}, 140)", "bad argument #-1 to '_QLPCSpeakerData' (number expected, got nil)"},
        {"_QLPCSpeakerData({1, 2.5}, 140)", "bad argument #-1 to '_QLPCSpeakerData' (number has no integer representation)"},
        {"_QLPCSpeakerData({1, {}}, 140)", "bad argument #-1 to '_QLPCSpeakerData' (number expected, got table)"},
        {"_QLPCSpeakerData(setmetatable({}, {__len = function() return 1 << 20 end}), 140)",
         "bad argument #-1 to '_QLPCSpeakerData' (number expected, got nil)"},
        {"_QLPCSpeakerData(setmetatable({}, {__len = function() return (1 << 20) + 1 end}), 140)",
         "bad argument #1 to '_QLPCSpeakerData' (at most 1048576 divisors expected)"},
        {"_QLPCSpeakerData(setmetatable({}, {__len = function() return 1 << 62 end}), 140)",
         "bad argument #1 to '_QLPCSpeakerData' (at most 1048576 divisors expected)"},
        {"_QLPCSpeakerData(setmetatable({}, {__len = function() return -1 end}), 140)",
         "bad argument #1 to '_QLPCSpeakerData' (at most 1048576 divisors expected)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        std::string error = run(c.call);
        // Lua puts the chunk name and line before the message, so the expected text is searched
        // for and not compared whole.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // A long table whose last element is bad leaks nothing (the leak checker
    // sees every allocation).
    EXPECT_NE(run("local t = {} for i = 1, 100000 do t[i] = i end t[100001] = 'x'\n"
                  "_QLPCSpeakerData(t, 140)"),
              "");
    // The most a table may hold is taken.
    EXPECT_EQ(run("local t = {} for i = 1, 1 << 20 do t[i] = i end\n"
                  "big = _QLPCSpeakerData(t, 140) _QLPCSpeakerPlayData(big)"),
              "");
    EXPECT_EQ(pcspeaker_state.divisor_count, 1u << 20);
}

// Each sound of a bank becomes a table with _type, name and ptr, where ptr is a handle that plays
// like one made by _QLPCSpeakerData. A missing file gives nil and a log line, a bank without
// sounds an empty table, and an argument that is no path raises an error, unlike in _QLWave.
TEST_F(AudioBindings, SoundBanksBecomeEntriesWithTheirOwnHandles)
{
    // The data begins at 64: BEEP has bytes 64 to 67, the second sound 68 and 69, the unnamed one
    // 70 and 71. The middle sound therefore must end where the next offset begins and hold a
    // single divisor.
    write_host_file("bank.snd", ifs_bank({{"BEEP", {1000, 2000}}, {"TWELVECHARSX", {3000}}, {"", {4000}}}));
    // The first offset is 16, right behind the header, which leaves no room for a directory entry.
    write_host_file("none.snd", std::string("SND\0", 4) + std::string(12, 'x') + wav_le16(16));
    ASSERT_EQ(run("bank = _QLPCSpeakerLoadIFS('bank.snd')"), "");
    EXPECT_EQ(eval("#bank"), "3");
    EXPECT_EQ(eval("bank[1]._type .. ' ' .. bank[1].name .. ' ' .. bank[2].name .. ' [' .. bank[3].name .. ']'"),
              "QLPCSpeakerData BEEP TWELVECHARSX []");
    EXPECT_EQ(eval("getmetatable(bank[2].ptr).__name"), "QLPCSpeakerData");
    EXPECT_EQ(eval("bank[1].ptr ~= bank[2].ptr and bank[2].ptr ~= bank[3].ptr"), "true");
    speaker_calls();
    ASSERT_EQ(run("_QLPCSpeakerPlayData(bank[2].ptr)"), "");
    EXPECT_EQ(pcspeaker_state.divisor_count, 1u);
    // The bank states no rate in its data; the loader's sequences play at the same 140 per second
    // as the tables above.
    EXPECT_EQ(pcspeaker_state.step, 16000 / 140);
    // Index 3 follows the timer reset, the closed gate and the counter mode. at() throws when
    // fewer calls were recorded, instead of reading past the end.
    EXPECT_EQ(speaker_calls().at(3), "pcspeaker.write_counter16(3000)");
    EXPECT_EQ(eval("#_QLPCSpeakerLoadIFS('none.snd')"), "0");
    EXPECT_EQ(eval("_QLPCSpeakerLoadIFS('missing.snd')"), "nil");
    EXPECT_NE(run("_QLPCSpeakerLoadIFS({})").find("bad argument #1 to '_QLPCSpeakerLoadIFS'"), std::string::npos);
    EXPECT_NE(run("_QLPCSpeakerLoadIFS()").find("bad argument #1 to '_QLPCSpeakerLoadIFS'"), std::string::npos);
    EXPECT_EQ(binding_lines(), std::vector<std::string>{"load_pc_speaker_ifs: could not open file missing.snd"});
}

// The divisor is the PC timer clock of about 1193182 Hz over the frequency: 1193182 / 440 =
// 2711.8, cut to 2711. Bad arguments raise an error before the speaker is touched.
TEST_F(AudioBindings, TonesAndStop)
{
    ASSERT_EQ(run("_QLPCSpeakerTone(440) _QLPCSpeakerStop()"), "");
    EXPECT_EQ(speaker_calls(), (std::vector<std::string>{
                                   "pcspeaker.set_counter_mode(3,1)", "pcspeaker.write_counter16(2711)",
                                   "pcspeaker.set_gate(1)", "timer.set_high_res(0)", "pcspeaker.set_gate(0)"}));
    EXPECT_NE(run("_QLPCSpeakerTone('high')").find("bad argument #1 to '_QLPCSpeakerTone' (number expected"),
              std::string::npos);
    EXPECT_NE(run("_QLPCSpeakerTone()"), "");
    EXPECT_TRUE(speaker_calls().empty());
}

// The music functions queue their commands for the music tick; the queries
// show what the tick last left.
TEST_F(AudioBindings, MusicFunctionsReachTheMusicService)
{
    rad_writer_tune tune = rad_minimal_tune();
    // Two orders playing the same pattern, so that order 1 exists for the jump further down.
    tune.orders = {0, 0};
    write_host_file("tune.rad", rad_write(tune));
    EXPECT_EQ(eval("_QLRadGetPath()"), "");
    EXPECT_EQ(eval("_QLRadGetVolume()"), "255");
    EXPECT_EQ(eval("table.concat({_QLRadGetPosition()}, ' ')"), "0 0");
    EXPECT_EQ(eval("_QLRadLoad(nil)"), "false");
    EXPECT_EQ(eval("_QLRadLoad({})"), "false");
    EXPECT_EQ(eval("_QLRadLoad('missing.rad')"), "false");
    EXPECT_EQ(eval("_QLRadGetPath()"), "");

    EXPECT_EQ(eval("_QLRadLoad('tune.rad')"), "true");
    EXPECT_EQ(eval("_QLRadGetPath()"), "tune.rad");
    // The music tick is registered on loading, with a period of 20 ms, or 50 ticks a second. Each
    // rec_timer_tick(20) below therefore stands for one tick.
    EXPECT_EQ(rec_calls_matching({"opl.add_callback"}), std::vector<std::string>{"opl.add_callback(20)"});
    rec_clear_calls();

    // Play: nothing reaches the chip until the tick, which keys the note on.
    ASSERT_EQ(run("_QLRadPlay()"), "");
    EXPECT_TRUE(rad_opl_writes(rec_calls()).empty());
    rec_timer_tick(20);
    std::vector<std::string> writes = rad_opl_writes(rec_calls());
    EXPECT_FALSE(writes.empty());
    bool keyed_on = false;
    // Writes are listed as register, equals sign and hex value, so the value starts at character
    // 4. Bit 0x20 of the registers from 0xB0 on is the key-on bit of the OPL chips.
    for (const std::string &w : writes)
        keyed_on = keyed_on || (w.rfind("0B3=", 0) == 0 && (std::stoi(w.substr(4), nullptr, 16) & 0x20));
    EXPECT_TRUE(keyed_on) << "channel 0 keyed on through register 0xB3";
    EXPECT_EQ(eval("table.concat({_QLRadGetPosition()}, ' ')"), "0 1");

    // Volumes are cut to 8 bits and take effect on the tick.
    ASSERT_EQ(run("_QLRadSetVolume(256)"), "");
    // Still the old volume, as the command waits in the queue. After the tick 256 has become 0,
    // and -1 further down becomes 255.
    EXPECT_EQ(eval("_QLRadGetVolume()"), "255");
    rec_timer_tick(20);
    EXPECT_EQ(eval("_QLRadGetVolume()"), "0");
    ASSERT_EQ(run("_QLRadSetVolume(-1)"), "");
    rec_timer_tick(20);
    EXPECT_EQ(eval("_QLRadGetVolume()"), "255");

    // Order 1, line 300 as 44: the line plays on the tick, the next is 45.
    ASSERT_EQ(run("_QLRadSetPosition(1, 300)"), "");
    rec_timer_tick(20);
    EXPECT_EQ(eval("table.concat({_QLRadGetPosition()}, ' ')"), "1 45");

    // Stop rewinds; a fade in starts the tune again from its beginning.
    ASSERT_EQ(run("_QLRadStop()"), "");
    rec_timer_tick(20);
    EXPECT_EQ(eval("table.concat({_QLRadGetPosition()}, ' ')"), "0 0");
    // Ten further ticks go by without the position moving, which tells a stopped tune from one
    // that was merely rewound.
    rec_timer_tick(200);
    EXPECT_EQ(eval("table.concat({_QLRadGetPosition()}, ' ')"), "0 0") << "stopped";
    ASSERT_EQ(run("_QLRadFadeIn(1000)"), "");
    rec_timer_tick(20 * 13);
    EXPECT_EQ(eval("table.concat({_QLRadGetPosition()}, ' ')"), "0 3");

    // A fade out of 1000 ms at 50 Hz lasts 50 ticks, then stops and rewinds.
    ASSERT_EQ(run("_QLRadFadeOut(1000)"), "");
    rec_timer_tick(20 * 40);
    EXPECT_NE(eval("table.concat({_QLRadGetPosition()}, ' ')"), "0 0") << "still fading";
    // 40 + 11 = 51 ticks, one past the 50 of the fade, so the stop has surely happened.
    rec_timer_tick(20 * 11);
    EXPECT_EQ(eval("table.concat({_QLRadGetPosition()}, ' ')"), "0 0");
    rec_timer_tick(20 * 20);
    EXPECT_EQ(eval("table.concat({_QLRadGetPosition()}, ' ')"), "0 0") << "stopped at the end of the fade";
}

// Numeric arguments of the music functions raise Lua errors, unlike _QLRadLoad, which answers a
// bad path with false. A fraction such as 0.5 is refused rather than rounded, and with two
// arguments the error names the one at fault.
TEST_F(AudioBindings, MusicArgumentsAreChecked)
{
    struct {
        const char *call;
        const char *error;
    } cases[] = {
        {"_QLRadSetVolume('loud')", "bad argument #1 to '_QLRadSetVolume' (number expected, got string)"},
        {"_QLRadSetVolume(0.5)", "bad argument #1 to '_QLRadSetVolume' (number has no integer representation)"},
        {"_QLRadSetPosition(1)", "bad argument #2 to '_QLRadSetPosition' (number expected, got no value)"},
        {"_QLRadSetPosition(nil, 1)", "bad argument #1 to '_QLRadSetPosition' (number expected, got nil)"},
        {"_QLRadFadeIn()", "bad argument #1 to '_QLRadFadeIn' (number expected, got no value)"},
        {"_QLRadFadeOut({})", "bad argument #1 to '_QLRadFadeOut' (number expected, got table)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        std::string error = run(c.call);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    EXPECT_EQ(eval("_QLRadGetVolume()"), "255");
}

}  // namespace
