// The script library's sound and music wrappers in the real host: the
// frequency conversions, the WAV and divisor-sequence objects, the PC speaker's
// type checks and the RAD music commands and queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua_cases.h"
#include "rad_writer.h"
#include "wav_writer.h"

namespace {

TEST(BootSound, Conversions)
{
    lua_case_check({"conversions",
                    "",
                    {
                        lua_expect("QLFreqToMIDI(440), QLFreqToMIDI(880), QLFreqToMIDI(0)", "69.0, 81.0, nil"),
                        lua_expect("QLMIDIToFreq(69), QLMIDIToFreq(81), QLMIDIToFreq(nil)", "440.0, 880.0, 0"),
                        lua_expect("QLFreqToIFS(440), QLFreqToIFS(0), QLFreqToIFS(10)", "2711, 0, 65534"),
                        lua_expect("QLFreqToIFS(2000000), QLFreqToIFS(-5), math.type(QLFreqToIFS(441.5))",
                                   "1, 1, \"integer\""),
                        // The game may change the clock; later conversions use it.
                        lua_run("PC_TIMER_FREQ = 1000000"),
                        lua_expect("QLFreqToIFS(1000)", "1000"),
                    }});
}

TEST(BootSound, ObjectsAndSpeakerChecks)
{
    lua_case_check(
        {"objects",
         "",
         {
             lua_expect("QLWave('missing.wav')", R"({_type = "QLWave"})"),
             lua_expect("QLWave('beep.wav')._type, type(QLWave('beep.wav').ptr)", R"("QLWave", "userdata")"),
             lua_expect("QLPCSpeakerData({100, 0, 200})._type, type(QLPCSpeakerData({1}).ptr)",
                        R"("QLPCSpeakerData", "userdata")"),
             lua_expect("err(QLPCSpeakerPlaySample, nil)",
                        R"("QLPCSpeakerPlaySample: expected QLWave for first argument")"),
             lua_expect("err(QLPCSpeakerPlaySample, QLPCSpeakerData({1}))",
                        R"("QLPCSpeakerPlaySample: expected QLWave for first argument")"),
             lua_expect("err(QLPCSpeakerPlayData, QLWave('beep.wav'))",
                        R"("QLPCSpeakerPlayData: expected QLPCSpeakerData for first argument")"),
             lua_expect("err(QLPCSpeakerPlayData, {})",
                        R"("QLPCSpeakerPlayData: expected QLPCSpeakerData for first argument")"),
             // A wave whose file did not open only logs.
             lua_expect("err(QLPCSpeakerPlaySample, QLWave('missing.wav'))", R"("no error")"),
             lua_expect("QLPCSpeakerLoadIFS('missing.ifs')", "nil"),
         },
         {{"beep.wav", wav_canonical(wav_format{}, std::string(400, '\x80'))}}});
}

// The divisors a sequence made from frequencies plays, read back through the
// speaker's own playback: 440, 0 and 880 Hz give 2711, 0 and 1355.
TEST(BootSound, DataFromFrequencies)
{
    lua_case_check({"data from frequencies",
                    "captured = {}\n"
                    "local real = _QLPCSpeakerData\n"
                    "_QLPCSpeakerData = function(data, rate) captured = {data = data, rate = rate} "
                    "return real(data, rate) end\n",
                    {
                        lua_run("QLPCSpeakerDataFreq({440, 0, 880, nil, 100})"),
                        lua_expect("captured.data, captured.rate", "{2711, 0, 1355}, 140"),
                        lua_run("QLPCSpeakerData({5}, false)"),
                        lua_expect("captured.rate", "140"),
                        lua_run("QLPCSpeakerData({5}, 60)"),
                        lua_expect("captured.rate", "60"),
                    }});
}

// Loading is at once; the other commands are queued for the music tick.
TEST(BootSound, MusicCommandsReachTheMusicService)
{
    lua_case_check({"music",
                    "",
                    {
                        lua_expect("QLRadLoad('missing.rad')", "false"),
                        lua_expect("QLRadLoad('tune.rad'), QLRadGetPath()", R"(true, "tune.rad")"),
                        lua_expect("QLRadGetPosition()", "0, 0"),
                        lua_expect("err(QLRadSetPosition, nil, -3), err(QLRadPlay), err(QLRadFadeOut, 500)",
                                   R"("no error", "no error", "no error")"),
                        lua_expect("err(QLRadSetVolume)",
                                   R"x("bad argument #1 to '_QLRadSetVolume' (number expected, got nil)")x"),
                    },
                    {{"tune.rad", rad_write(rad_minimal_tune())}}});
}

}  // namespace
