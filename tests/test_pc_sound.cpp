/*
 * Plays tones by writing to the OPL and speaker ports, has the machine record them as a WAV file
 * and measures the samples it finds there. A typical test resets the machine with a recording
 * path, programs the sound hardware, lets time pass with pc_run_for, calls pc_sound_finish and
 * only then parses the file with read_wav. Port accesses take virtual time as well, so clock
 * readings taken between writes are turned into frame indexes by frame_of. Pitch is judged by zero
 * crossings and silence by exact zeros.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "pc/djgpp.h"
#include "pc/pc.h"
#include "pc/pc_sound.h"
#include "run_program.h"
#include "temp_dir.h"

// The machine's sound output: the OPL3 and the speaker, recorded through
// QUILLAMO_PC_SOUND while a program drives the ports.

namespace {

constexpr double RATE = PC_SOUND_RATE;

// Each char passes through uint8_t first: where char is signed, a byte such as 0xff would
// otherwise widen to 0xffffffff and spoil the higher bytes. The caller makes sure that at + 3 lies
// inside b.
uint32_t le32(const std::string &b, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

uint16_t le16(const std::string &b, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                                 static_cast<uint8_t>(b[at + 1]) << 8);
}

// One int per frame and side, so sums and differences of samples cannot overflow 16 bits. The
// vectors stay empty while ok is false, so tests assert ok before indexing them.
struct wav {
    bool ok = false;
    std::vector<int> left, right;
};

// The recording as the header describes it; ok only for the machine's own
// format with sizes that agree with the file.
wav read_wav(const std::string &bytes)
{
    wav w;
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 8, "WAVEfmt ") != 0 ||
        bytes.compare(36, 4, "data") != 0)
        return w;
    // Both sizes are checked against the file's real length, so a header left unfinished or a
    // truncated file is refused. The RIFF size leaves out its own 8 leading bytes, the data size
    // the whole 44-byte header.
    if (le32(bytes, 4) != bytes.size() - 8 || le32(bytes, 16) != 16 || le16(bytes, 20) != 1 ||
        le16(bytes, 22) != 2 || le32(bytes, 24) != PC_SOUND_RATE ||
        le32(bytes, 28) != PC_SOUND_RATE * 4 || le16(bytes, 32) != 4 || le16(bytes, 34) != 16 ||
        le32(bytes, 40) != bytes.size() - 44)
        return w;
    size_t frames = (bytes.size() - 44) / 4;
    for (size_t i = 0; i < frames; i++) {
        // A frame is 4 bytes, left sample first: frame 2 has left at 52 and right at 54. The cast
        // to int16_t brings the sign back, so 0xffff becomes -1.
        w.left.push_back(static_cast<int16_t>(le16(bytes, 44 + 4 * i)));
        w.right.push_back(static_cast<int16_t>(le16(bytes, 46 + 4 * i)));
    }
    w.ok = true;
    return w;
}

// Counts rising zero crossings in [from, to) and divides the periods between the first and the
// last by the time they span. Each crossing is placed between two samples by linear interpolation:
// -3 followed by 1 crosses 0.75 of a frame after the first. Fewer than two crossings give 0.
// Leading zeros add no crossing, since the earlier sample must be negative.
double frequency_of(const std::vector<int> &x, size_t from, size_t to)
{
    std::vector<double> at;
    for (size_t i = from + 1; i < to; i++)
        if (x[i - 1] < 0 && x[i] >= 0)
            at.push_back(static_cast<double>(i - 1) + x[i - 1] / static_cast<double>(x[i - 1] - x[i]));
    if (at.size() < 2)
        return 0;
    return static_cast<double>(at.size() - 1) / (at.back() - at.front()) * RATE;
}

// An empty range counts as silent, so a test that relies on this must also know that the recording
// is long enough.
bool silent(const std::vector<int> &x, size_t from, size_t to)
{
    return std::all_of(x.begin() + static_cast<long>(from), x.begin() + static_cast<long>(to),
                       [](int v) { return v == 0; });
}

// The OPL driver's write protocol: index, 6 status reads, data, 36 reads.
void opl_write(uint16_t reg, uint8_t value)
{
    // Bit 8 of reg picks the second register bank's port pair; the cast in the index write drops
    // that bit. A whole call makes 44 port accesses, and the clock advances during them.
    uint16_t index_port = reg & 0x100 ? 0x38a : 0x388;
    outportb(index_port, static_cast<uint8_t>(reg));
    for (int i = 0; i < 6; i++)
        inportb(index_port);
    outportb(static_cast<uint16_t>(index_port + 1), value);
    for (int i = 0; i < 36; i++)
        inportb(index_port);
}

// Channel 0 as a single sine (additive connection, the modulator silent),
// both outputs, in the OPL3 mode.
void opl_sine_ready()
{
    // The OPL3 mode comes first because the output bits in 0xc0 (0x30 of 0x31) belong to that
    // mode; the remaining bit 0 selects the additive connection.
    opl_write(0x105, 0x01);
    opl_write(0x20, 0x01);
    opl_write(0x40, 0x3f);
    opl_write(0x60, 0x00);
    opl_write(0x23, 0x21);
    opl_write(0x43, 0x00);
    // Attack rate 15 makes the tone start at once. With the sustain bit in 0x21 and sustain level
    // 0 it then holds its level until key-off, and release rate 15 ends it quickly.
    opl_write(0x63, 0xf0);
    opl_write(0x83, 0x0f);
    opl_write(0xc0, 0x31);
    opl_write(0xa0, 0x41);  // F-number 0x241, block 4: 437.7 Hz
}

void opl_key(bool on)
{
    // Both values carry block 4 and the F-number's high bits, 2, which complete the 0x41 in 0xa0
    // to 0x241. Only bit 5, the key, differs, so the release keeps the pitch.
    opl_write(0xb0, on ? 0x32 : 0x12);
}

// The divisor is 2^(20 - block), here 2^16: 577 x 49716 / 65536 = 437.7 Hz.
constexpr double OPL_HZ = 0x241 * RATE / 65536;

// The speaker at a divisor of channel 2, in the square-wave mode; without
// the data bit the cone stays still.
void speaker_tone(uint16_t divisor, bool heard = true)
{
    // After 0xb6 the counter expects the low byte and then the high one: 2712 is 0x0a98, sent as
    // 0x98, 0x0a. The OR keeps the other bits of port 0x61, so heard = false does not clear a data
    // bit that is already set.
    outportb(0x43, 0xb6);
    outportb(0x42, static_cast<uint8_t>(divisor));
    outportb(0x42, static_cast<uint8_t>(divisor >> 8));
    outportb(0x61, static_cast<uint8_t>(inportb(0x61) | (heard ? 0x03 : 0x01)));
}

void speaker_off()
{
    outportb(0x61, static_cast<uint8_t>(inportb(0x61) & ~0x03));
}

std::vector<std::string> recording_to(const std::string &path)
{
    return {"QUILLAMO_PC_CLOCK=virtual", "QUILLAMO_PC_SOUND=" + path};
}

int64_t frame_of(int64_t ns)
{
    // Rounds down: 600 ms is 29829.6 frames, giving 29829. The product is formed in 128 bits
    // because 64 would overflow after about 51 hours of machine time.
    return static_cast<int64_t>(static_cast<__int128>(ns) * PC_SOUND_RATE / PC_NS_PER_S);
}

TEST(PcSound, OplToneStartsAtTheKeyOnWrite)
{
    temp_dir dir;
    pc_reset_with(recording_to("sound.wav"));
    opl_sine_ready();
    pc_run_for(100 * PC_NS_PER_MS);
    // The data port write of B0 comes after the index write and 6 reads.
    int64_t key_on_at = pc_now_ns() + 7 * PC_PORT_COST_NS;
    opl_key(true);
    pc_run_for(400 * PC_NS_PER_MS);
    int64_t key_off_at = pc_now_ns() + 7 * PC_PORT_COST_NS;
    opl_key(false);
    pc_run_for(100 * PC_NS_PER_MS);
    // Read before finishing, as the recording must reach exactly this moment.
    int64_t end = pc_now_ns();
    pc_sound_finish();
    wav w = read_wav(read_host_file("sound.wav"));
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(static_cast<int64_t>(w.left.size()), frame_of(end));
    size_t on = static_cast<size_t>(frame_of(key_on_at));
    size_t off = static_cast<size_t>(frame_of(key_off_at));
    EXPECT_TRUE(silent(w.left, 0, on));
    EXPECT_NE(w.left[on + 1], 0);  // instant attack
    EXPECT_NEAR(frequency_of(w.left, on, off), OPL_HZ, OPL_HZ * 0.001);
    EXPECT_EQ(w.left, w.right);
    // The fast release has ended well before the end.
    EXPECT_TRUE(silent(w.left, off + PC_SOUND_RATE / 20, w.left.size()));
    // The release still has to be audible just after key-off; a tone cut dead there would pass the
    // silence check above.
    EXPECT_FALSE(silent(w.left, off, off + 100));
}

TEST(PcSound, SpeakerToneIsRecordedAtItsPitchOnBothSides)
{
    temp_dir dir;
    pc_reset_with(recording_to("sound.wav"));
    pc_run_for(20 * PC_NS_PER_MS);
    uint16_t divisor = 2712;  // 1,193,182 / 2,712 = 439.96 Hz
    speaker_tone(divisor);
    pc_run_for(500 * PC_NS_PER_MS);
    speaker_off();
    pc_run_for(20 * PC_NS_PER_MS);
    pc_sound_finish();
    wav w = read_wav(read_host_file("sound.wav"));
    ASSERT_TRUE(w.ok);
    double expected = 1193182.0 / divisor;
    // The tone lasts from about 20 ms to 520 ms, so this window lies wholly inside it and skips
    // its first 30 ms.
    size_t from = static_cast<size_t>(0.05 * RATE), to = static_cast<size_t>(0.5 * RATE);
    EXPECT_NEAR(frequency_of(w.left, from, to), expected, expected * 0.001);
    EXPECT_EQ(w.left, w.right);
    int peak = *std::max_element(w.left.begin() + static_cast<long>(from), w.left.begin() + static_cast<long>(to));
    EXPECT_GT(peak, 4000);
}

TEST(PcSound, SpeakerAndOplAreMixed)
{
    temp_dir dir;
    // The three runs make the same sequence of port accesses and differ only in the values
    // written. They therefore take the same virtual time, and their samples can be compared index
    // by index.
    auto record = [](bool opl, bool speaker) {
        pc_reset_with(recording_to("sound.wav"));
        opl_sine_ready();
        opl_write(0x63, opl ? 0xf0 : 0x00);  // attack rate 0: never sounds
        opl_key(true);
        speaker_tone(1193, speaker);  // 1 kHz
        pc_run_for(200 * PC_NS_PER_MS);
        pc_sound_finish();
        return read_wav(read_host_file("sound.wav"));
    };
    wav both = record(true, true), opl = record(true, false), speaker = record(false, true);
    ASSERT_TRUE(both.ok && opl.ok && speaker.ok);
    ASSERT_EQ(both.left.size(), opl.left.size());
    ASSERT_EQ(both.left.size(), speaker.left.size());
    // Equality to the last bit also means that the mix is not limited at these levels.
    for (size_t i = 0; i < both.left.size(); i++)
        ASSERT_EQ(both.left[i], opl.left[i] + speaker.left[i]) << i;
}

TEST(PcSound, TheSameRunGivesTheSameBytes)
{
    temp_dir dir;
    auto run = [] {
        pc_reset_with(recording_to("sound.wav"));
        opl_sine_ready();
        opl_write(0xbd, 0xc0);
        opl_write(0x23, 0xe1);  // tremolo and vibrato
        opl_key(true);
        speaker_tone(3000);
        pc_run_for(150 * PC_NS_PER_MS);
        opl_key(false);
        speaker_off();
        pc_run_for(50 * PC_NS_PER_MS);
        pc_sound_finish();
        return read_host_file("sound.wav");
    };
    // The second run starts after a machine has already played, so equal bytes also show that the
    // reset carries no oscillator or tremolo phase over. The size check keeps two empty recordings
    // from passing as equal.
    std::string first = run();
    ASSERT_GT(first.size(), 44u);
    EXPECT_EQ(run(), first);
}

TEST(PcSound, TheHostClockIsRecordedToo)
{
    temp_dir dir;
    pc_reset_with({"QUILLAMO_PC_CLOCK=host", "QUILLAMO_PC_SOUND=sound.wav"});
    opl_sine_ready();
    opl_key(true);
    pc_run_for(150 * PC_NS_PER_MS);
    int64_t end = pc_now_ns();
    pc_sound_finish();
    wav w = read_wav(read_host_file("sound.wav"));
    ASSERT_TRUE(w.ok);
    // Every frame up to the end of the run, however the host's time went.
    EXPECT_GE(static_cast<int64_t>(w.left.size()), frame_of(end - PC_NS_PER_MS));
    // The host's clock runs on between reading end and finishing, so the length can only be
    // bounded; 50 ms is the allowance for that delay.
    EXPECT_LE(static_cast<int64_t>(w.left.size()), frame_of(end + 50 * PC_NS_PER_MS));
    EXPECT_NEAR(frequency_of(w.left, w.left.size() / 3, w.left.size()), OPL_HZ, OPL_HZ * 0.002);
}

TEST(PcSound, NoSoundIsSilence)
{
    temp_dir dir;
    pc_reset_with(recording_to("sound.wav"));
    opl_sine_ready();  // registers written, nothing keyed
    pc_run_for(300 * PC_NS_PER_MS);
    int64_t end = pc_now_ns();
    pc_sound_finish();
    wav w = read_wav(read_host_file("sound.wav"));
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(static_cast<int64_t>(w.left.size()), frame_of(end));
    EXPECT_TRUE(silent(w.left, 0, w.left.size()));
    EXPECT_TRUE(silent(w.right, 0, w.right.size()));
}

TEST(PcSound, ChipKindsAreHeard)
{
    temp_dir dir;
    struct {
        const char *kind;
        bool opl_heard;
    } cases[] = {{"opl3", true}, {"opl2", true}, {"none", false}};
    for (const auto &c : cases) {
        std::vector<std::string> settings = recording_to("sound.wav");
        settings.push_back(std::string("QUILLAMO_PC_OPL=") + c.kind);
        pc_reset_with(settings);
        opl_sine_ready();  // an OPL2 ignores 0x105 and plays bank 0
        opl_key(true);
        pc_run_for(100 * PC_NS_PER_MS);
        pc_sound_finish();
        wav w = read_wav(read_host_file("sound.wav"));
        ASSERT_TRUE(w.ok) << c.kind;
        // Without a chip the file must still be a valid recording, only with nothing but zeros in
        // it.
        EXPECT_EQ(!silent(w.left, 0, w.left.size()), c.opl_heard) << c.kind;
        if (c.opl_heard) {
            EXPECT_NEAR(frequency_of(w.left, 0, w.left.size()), OPL_HZ, OPL_HZ * 0.002) << c.kind;
        }
    }
}

TEST(PcSound, TheFrontHearsWhatIsRecorded)
{
    temp_dir dir;
    pc_reset_with(recording_to("sound.wav"));
    pc_sound_listen(true);
    opl_sine_ready();
    opl_key(true);
    speaker_tone(5000);
    std::vector<int16_t> heard;
    // Room for 500 stereo frames. One step of 7 ms makes about 348, and the inner loop takes
    // blocks until none are left, so nothing piles up between steps.
    int16_t block[2 * 500];
    for (int i = 0; i < 20; i++) {
        pc_run_for(7 * PC_NS_PER_MS);
        pc_sound_catch_up(pc_now_ns());
        size_t n;
        while ((n = pc_sound_take(block, 500)) > 0)
            heard.insert(heard.end(), block, block + 2 * n);
    }
    pc_sound_listen(false);
    pc_sound_finish();
    std::string bytes = read_host_file("sound.wav");
    // Asserted first because the copy below reads that many bytes after the header. The recording
    // may be longer, since only the part taken while listening is compared.
    ASSERT_GE(bytes.size(), 44 + heard.size() * 2);
    std::vector<int16_t> recorded(heard.size());
    memcpy(recorded.data(), bytes.data() + 44, heard.size() * 2);
    EXPECT_EQ(heard, recorded);
    // The 20 steps make 140 ms; asking for more than 130 ms, two samples a frame, keeps an empty
    // take from passing.
    EXPECT_GT(heard.size(), 2u * static_cast<size_t>(0.13 * RATE));
}

TEST(PcSound, NobodyListeningRendersNothing)
{
    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual"});
    opl_sine_ready();
    opl_key(true);
    pc_run_for(100 * PC_NS_PER_MS);
    // With neither a recording path nor a listener, no frames are made although a note is keyed.
    EXPECT_EQ(pc_sound_frames(), 0u);
    int16_t block[2 * 10];
    EXPECT_EQ(pc_sound_take(block, 10), 0u);
}

TEST(PcSound, TheRecordingIsCompleteAtExit)
{
    temp_dir dir;
    run_result r = run_in_child([] {
        pc_reset_with(recording_to("sound.wav"));
        opl_sine_ready();
        opl_key(true);
        pc_run_for(100 * PC_NS_PER_MS);
        // Sound made by an exit handler is in it too.
        atexit([] {
            opl_key(false);
            pc_run_for(50 * PC_NS_PER_MS);
        });
        // Exit handlers run in reverse order of registration, so the one above runs before those
        // that were registered during the reset.
        exit(3);
    });
    EXPECT_EQ(r.status, 3) << r.err;
    wav w = read_wav(read_host_file("sound.wav"));
    ASSERT_TRUE(w.ok);
    // 100 ms before exit and 50 ms in the handler, plus the time the port writes take.
    EXPECT_NEAR(static_cast<double>(w.left.size()), 0.15 * RATE, 0.01 * RATE);
    size_t tail = static_cast<size_t>(0.14 * RATE);
    EXPECT_TRUE(silent(w.left, tail, w.left.size()));
    EXPECT_FALSE(silent(w.left, 0, tail));
}

TEST(PcSound, AnUnwritableRecordingStopsTheMachine)
{
    temp_dir dir;
    // The path is tried during the reset, so the failure shows before a program has run.
    run_result r = run_in_child([] { pc_reset_with(recording_to("no/such/dir/sound.wav")); });
    EXPECT_EQ(r.status, 125);
    EXPECT_NE(r.err.find("pc: cannot write the sound recording no/such/dir/sound.wav"), std::string::npos)
        << r.err;
}

TEST(PcSound, WavHeaderDescribesTheFrames)
{
    uint8_t h[44];
    pc_sound_wav_header(1000, h);
    std::string b(reinterpret_cast<char *>(h), 44);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(b, 4), 36u + 4000);
    EXPECT_EQ(le32(b, 24), 49716u);
    EXPECT_EQ(le16(b, 22), 2);
    EXPECT_EQ(le16(b, 34), 16);
    EXPECT_EQ(le32(b, 40), 4000u);
    // A run too long for the format's sizes is capped, not wrapped.
    pc_sound_wav_header(uint64_t{1} << 31, h);
    b.assign(reinterpret_cast<char *>(h), 44);
    // 2^31 frames of 4 bytes are 2^33 bytes, which would wrap to 0 in 32 bits. The cap stays 36
    // below the maximum so that the RIFF size, 36 more, still fits.
    EXPECT_EQ(le32(b, 40), 0xffffffffu - 36);
    EXPECT_EQ(le32(b, 4), 0xffffffffu);
}

}  // namespace
