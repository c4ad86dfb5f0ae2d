// The WAV reader: the chunk walk and its refusals with their exact texts, the
// format fields kept, frames told, sought and read, the pad byte behind odd
// chunks, data chunks that claim more than the file holds, calls made while
// an error is pending, and the allocator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fs.h"
#include "log.h"
#include "temp_dir.h"
#include "wav_writer.h"
#include "wave/wave.h"

namespace {

// A fresh directory mounted as the whole search path; no error pending.
class Wave : public testing::Test {
protected:
    // Built before SetUp and destroyed after TearDown, so the directory object outlives everything
    // the file layer does between fs_init and fs_shutdown.
    temp_dir dir;

    void SetUp() override
    {
        fs_init("quillamo", 0, nullptr);
        wave_err_clear();
    }
    void TearDown() override
    {
        // A pending message may have been allocated by the test's own allocator, so it is cleared
        // while that allocator is still set. Swapping these two lines would release the message
        // through a different one.
        wave_err_clear();
        wave_set_allocator(nullptr);
        fs_shutdown();
    }

    // Opens a file with these bytes; the record and the error it left.
    WaveFile *open_bytes(const std::string &bytes, const char *name = "in.wav")
    {
        // The default name is reused, so a second call in one test rewrites the same file. A test
        // that holds two records at once passes different names. The caller closes the record, and
        // must clear any error before the next open.
        write_host_file(name, bytes);
        return wave_open(name, WAVE_OPEN_READ);
    }
};

// Joins code and text so that one comparison checks both. With nothing pending the code is 0 and
// the message empty, which gives "0 " with its trailing space. A null message, left when its
// allocation failed, prints as "(none)".
std::string error_text()
{
    const wave_error *e = wave_err();
    return std::to_string(e->code) + " " + (e->message ? e->message : "(none)");
}

// The defaults are format tag 1, one channel, 8000 Hz, 8 bits and block align 1. One byte is
// therefore one frame, and a data size of 600 is also a length of 600 frames.
const wav_format MONO_8K{};

// Stands for any chunk the reader has no use for and must step over to reach the next one.
std::string list_chunk(const std::string &body)
{
    return wav_chunk("LIST", body);
}

struct header_case {
    const char *name;
    std::string bytes;
    std::string error;     // "0 " when accepted
    // Counted from the start of the file to the first data byte, past the chunk's 8-byte header.
    // Canonical: 12 (RIFF, size, form) + 24 (fmt header and 16-byte body) + 8 = 44.
    int64_t data_offset;   // when accepted
    // Follows from the size the chunk claims, not from the bytes present: the row that claims 5000
    // and holds 2 expects 5000.
    uint64_t length;       // frames, when accepted
};

// Each row is a whole file in memory. Refused rows carry 0 for offset and length, which
// HeaderTable does not look at.
std::vector<header_case> header_cases()
{
    wav_format tag2 = MONO_8K;
    tag2.format_tag = 2;
    wav_format no_channels = MONO_8K;
    no_channels.num_channels = 0;
    wav_format no_align = MONO_8K;
    no_align.block_align = 0;
    // These two chunks are shared by the rows. fmt takes 24 bytes with its header, so whatever a
    // row puts before the data moves the expected offset up from 44 by its own padded size.
    const std::string fmt = wav_chunk("fmt ", wav_format_body(MONO_8K));
    const std::string data = wav_chunk("data", wav_ramp(600));
    // The first LIST row shows the padding. Its body is 8 + 4 + 5 = 17 bytes, because appending a
    // C string stops at the NUL, and the pad byte brings it to 18. In the fmt row of 50 bytes the
    // chunk takes 58 with its header, so the data begins at 12 + 58 + 8 = 78.
    return {
        {"canonical", wav_canonical(MONO_8K, wav_ramp(600)), "0 ", 44, 600},
        {"LIST between fmt and data", wav_riff(fmt + list_chunk("INFOISFT" + wav_le32(6) + "tests\0") + data),
         "0 ", 44 + 8 + 18, 600},
        {"LIST before fmt", wav_riff(list_chunk("abcd") + fmt + data), "0 ", 44 + 12, 600},
        {"fmt of 18 bytes", wav_riff(wav_chunk("fmt ", wav_format_body(MONO_8K, wav_le16(0))) + data), "0 ",
         46, 600},
        {"fmt of 50 bytes", wav_riff(wav_chunk("fmt ", wav_format_body(MONO_8K, std::string(34, 'x'))) + data),
         "0 ", 12 + 58 + 8, 600},
        {"fact of 4 bytes", wav_riff(fmt + wav_chunk("fact", wav_le32(600)) + data), "0 ", 44 + 12, 600},
        {"fact of 6 bytes", wav_riff(fmt + wav_chunk("fact", wav_le32(600) + "zz") + data), "0 ", 44 + 14, 600},
        // A chunk of odd size is followed by its pad byte, which is stepped over.
        {"odd LIST with its pad byte", wav_riff(fmt + list_chunk("abc") + data), "0 ", 44 + 12, 600},
        {"odd fmt with its pad byte", wav_riff(wav_chunk("fmt ", wav_format_body(MONO_8K, "e")) + data), "0 ",
         12 + 26 + 8, 600},
        {"odd fact with its pad byte", wav_riff(fmt + wav_chunk("fact", wav_le32(1) + "e") + data), "0 ",
         44 + 14, 600},
        {"data chunk claiming more than the file", wav_riff(fmt + wav_chunk_claiming("data", 5000, "ab")), "0 ",
         44, 5000},
        {"empty data", wav_canonical(MONO_8K, ""), "0 ", 44, 0},
        {"format tag 2", wav_canonical(tag2, wav_ramp(10)), "2 Unsupported format tag: 0x00000002", 0, 0},
        {"format tag 0xfffe", [] {
             // Built in place by a lambda called at once. The data is empty here, so the refusal
             // comes from the tag alone.
             wav_format f = MONO_8K;
             f.format_tag = 0xFFFE;
             return wav_canonical(f, "");
         }(),
         "2 Unsupported format tag: 0x0000fffe", 0, 0},
        {"RIFX", wav_riff(fmt + data, "RIFX"), "2 Not a RIFF file", 0, 0},
        {"AVI form", wav_riff(fmt + data, "RIFF", "AVI "), "2 Not a WAVE file", 0, 0},
        {"empty file", "", "2 Unexpected EOF", 0, 0},
        {"cut in the RIFF header", "RIFF\x10\0", "2 Unexpected EOF", 0, 0},
        {"cut before the form", wav_riff("").substr(0, 10), "2 Unexpected EOF", 0, 0},
        {"cut in the fmt body", wav_riff(fmt).substr(0, 30), "2 Unexpected EOF", 0, 0},
        {"cut in a chunk header", wav_riff(fmt + "dat"), "2 Unexpected EOF", 0, 0},
        {"fact cut off by the end", wav_riff(fmt + wav_chunk_claiming("fact", 4, "ab")), "2 Unexpected EOF", 0, 0},
        {"empty fact", wav_riff(fmt + wav_chunk("fact", "") + data), "2 Unexpected EOF", 0, 0},
        {"no data chunk", wav_riff(fmt + list_chunk("abcd")), "2 Unexpected EOF", 0, 0},
        {"no fmt before data", wav_riff(data + fmt), "2 No fmt chunk before the data chunk", 0, 0},
        {"no channels", wav_canonical(no_channels, "ab"), "2 Invalid fmt chunk: 0 channels, block align 1", 0, 0},
        {"no block align", wav_canonical(no_align, "ab"), "2 Invalid fmt chunk: 1 channels, block align 0", 0, 0},
    };
}

TEST_F(Wave, HeaderTable)
{
    for (const header_case &c : header_cases()) {
        // Names the row in a failure message, since all rows share the same assertions.
        SCOPED_TRACE(c.name);
        WaveFile *w = open_bytes(c.bytes);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(error_text(), c.error);
        // Only accepted files are measured.
        if (wave_err()->code == WAVE_OK) {
            EXPECT_EQ(w->data_chunk.offset, c.data_offset);
            EXPECT_EQ(wave_get_length(w), c.length);
            EXPECT_EQ(wave_tell(w), 0u);
            // The length and position calls above must not have recorded an error of their own.
            EXPECT_EQ(wave_err()->code, WAVE_OK);
        }
        // An error left pending would make the next row's wave_open return without opening its
        // file.
        wave_err_clear();
        wave_close(w);
    }
}

TEST_F(Wave, CanonicalHeaderFields)
{
    WaveFile *w = open_bytes(wav_canonical(MONO_8K, wav_ramp(600)));
    ASSERT_EQ(wave_err()->code, WAVE_OK);
    EXPECT_STREQ(w->name, "in.wav");
    EXPECT_EQ(w->mode, WAVE_OPEN_READ);
    // The RIFF size leaves out its own 8-byte header: 4 for the form, 24 for fmt, 8 + 600 for
    // data, 636 in all.
    EXPECT_EQ(w->riff_chunk.size, 4u + 24 + 8 + 600);
    EXPECT_EQ(w->riff_chunk.offset, 12);
    EXPECT_EQ(w->format_chunk.size, 16u);
    // 12 bytes up to the end of the form, then the 8-byte fmt header.
    EXPECT_EQ(w->format_chunk.offset, 20);
    EXPECT_EQ(w->format_chunk.format_tag, 1);
    EXPECT_EQ(w->format_chunk.avg_bytes_per_sec, 8000u);
    EXPECT_EQ(w->format_chunk.bits_per_sample, 8);
    EXPECT_EQ(w->data_chunk.size, 600u);
    // With no fact chunk in the file its record stays zero, which is how absence can be told.
    EXPECT_EQ(w->fact_chunk.id, 0u);
    EXPECT_EQ(wave_get_num_channels(w), 1);
    EXPECT_EQ(wave_get_sample_rate(w), 8000u);
    EXPECT_EQ(wave_get_sample_size(w), 1);
    wave_close(w);
}

TEST_F(Wave, FormatChunksKeepTheirFirstFortyBytes)
{
    // Two channels of 4 bytes give a block align of 8, so the 16 data bytes used below are 2
    // frames.
    wav_format f{.format_tag = 3, .num_channels = 2, .sample_rate = 44100, .block_align = 8, .bits_per_sample = 32};
    // 18 bytes: the extension size is kept, nothing beyond it.
    WaveFile *w = open_bytes(wav_riff(wav_chunk("fmt ", wav_format_body(f, wav_le16(0x1234))) +
                                      wav_chunk("data", std::string(16, '\0'))));
    ASSERT_EQ(error_text(), "0 ");
    EXPECT_EQ(w->format_chunk.size, 18u);
    EXPECT_EQ(w->format_chunk.ext_size, 0x1234);
    // The fields an 18-byte chunk does not reach must read as zero, not as leftovers or bytes of
    // the data chunk.
    EXPECT_EQ(w->format_chunk.valid_bits_per_sample, 0);
    EXPECT_EQ(w->format_chunk.channel_mask, 0u);
    EXPECT_EQ(wave_get_sample_size(w), 4);
    EXPECT_EQ(wave_get_length(w), 2u);
    wave_close(w);

    // 50 bytes: 40 kept (up to the sub-format's last byte), 10 stepped over.
    std::string extension = wav_le16(22) + wav_le16(24) + wav_le32(3);
    // The 16 base bytes, 8 extension bytes so far and these 16 make 40. Each of the 16 has its own
    // value, so checking the first and last shows that the array is neither shifted nor cut short.
    for (int i = 0; i < 16; i++)
        extension += static_cast<char>(0xA0 + i);
    extension += std::string(10, 'z');
    w = open_bytes(wav_riff(wav_chunk("fmt ", wav_format_body(f, extension)) +
                            wav_chunk("data", std::string(16, '\0'))));
    ASSERT_EQ(error_text(), "0 ");
    EXPECT_EQ(w->format_chunk.size, 50u);
    EXPECT_EQ(w->format_chunk.ext_size, 22);
    EXPECT_EQ(w->format_chunk.valid_bits_per_sample, 24);
    EXPECT_EQ(w->format_chunk.channel_mask, 3u);
    EXPECT_EQ(w->format_chunk.subformat[0], 0xA0);
    EXPECT_EQ(w->format_chunk.subformat[15], 0xAF);
    // The 10 bytes that are not kept still count: an offset of 68 would mean the walk had gone on
    // from the fortieth byte.
    EXPECT_EQ(w->data_chunk.offset, 12 + 58 + 8);
    wave_close(w);
}

TEST_F(Wave, FactChunkIsRead)
{
    WaveFile *w = open_bytes(wav_riff(wav_chunk("fmt ", wav_format_body(MONO_8K)) +
                                      wav_chunk("fact", wav_le32(0xCAFE)) + wav_chunk("data", "abcd")));
    ASSERT_EQ(error_text(), "0 ");
    EXPECT_EQ(w->fact_chunk.size, 4u);
    EXPECT_EQ(w->fact_chunk.offset, 44);
    // The value is kept as stored and not compared with the data, which holds 4 frames here.
    EXPECT_EQ(w->fact_chunk.sample_length, 0xCAFEu);
    wave_close(w);
}

TEST_F(Wave, MissingFileIsAnErrorOfTheFileLayer)
{
    WaveFile *w = wave_open("missing.wav", WAVE_OPEN_READ);
    // A failed open still returns a record, which the caller must close. Only a failed allocation
    // of the record itself gives null, as the allocator test shows.
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(error_text(), "1 Error when opening missing.wav [errno 2: No such file or directory]");
    EXPECT_EQ(w->file, nullptr);
    EXPECT_EQ(w->name, nullptr);
    // 0 marks a message composed at run time and held in allocated memory; fixed texts such as the
    // refusals of a bad header have 1.
    EXPECT_EQ(wave_err()->literal, 0);
    wave_err_clear();
    wave_close(w);
    w = wave_open(nullptr, WAVE_OPEN_READ);
    EXPECT_EQ(error_text(), "1 Error when opening (null) [errno 22: Invalid argument]");
    wave_err_clear();
    wave_close(w);
}

TEST_F(Wave, ClearingRestoresTheInitialRecord)
{
    // Closing a record with an error pending is allowed and leaves that error in place for the
    // checks below.
    wave_close(open_bytes("RIFX"));
    EXPECT_EQ(wave_err()->literal, 1);
    wave_err_clear();
    EXPECT_EQ(wave_err()->code, WAVE_OK);
    EXPECT_STREQ(wave_err()->message, "");
    EXPECT_EQ(wave_err()->literal, 1);
    // Clearing with nothing pending changes nothing.
    wave_err_clear();
    EXPECT_EQ(wave_err()->code, WAVE_OK);
}

TEST_F(Wave, SeekTellAndRead)
{
    WaveFile *w = open_bytes(wav_canonical(MONO_8K, wav_ramp(600)));
    ASSERT_EQ(error_text(), "0 ");
    EXPECT_EQ(wave_seek(w, -1, 0), WAVE_ERR_PARAM);
    EXPECT_EQ(error_text(), "4 Invalid seek");
    wave_err_clear();
    EXPECT_EQ(wave_tell(w), 0u) << "a refused seek leaves the position";
    EXPECT_EQ(wave_seek(w, 0, 0), WAVE_OK);
    EXPECT_EQ(wave_tell(w), 0u);

    std::vector<uint8_t> buffer(1000, 0xEE);
    EXPECT_EQ(wave_read(w, buffer.data(), 1000), 600u);
    EXPECT_EQ(buffer[0], 0);
    // The ramp counts up and wraps at 256, so byte 599 holds 599 - 512 = 87.
    EXPECT_EQ(buffer[599], static_cast<uint8_t>(599));
    EXPECT_EQ(buffer[600], 0xEE) << "nothing beyond the data";
    EXPECT_EQ(wave_tell(w), 600u);
    // The end of the data is no error. Had one been recorded, the next seek would return its code.
    EXPECT_EQ(wave_read(w, buffer.data(), 1000), 0u);

    // Origins 0, 1 and 2 mean start, current position and end. From the end 600 - 10 = 590, then
    // 90 back from there is 500.
    EXPECT_EQ(wave_seek(w, -10, 2), WAVE_OK);
    EXPECT_EQ(wave_tell(w), 590u);
    EXPECT_EQ(wave_seek(w, -90, 1), WAVE_OK);
    EXPECT_EQ(wave_tell(w), 500u);
    EXPECT_EQ(wave_read(w, buffer.data(), 3), 3u);
    EXPECT_EQ(buffer[0], static_cast<uint8_t>(500));
    // The read of 3 frames left the position at 503, so this asks for frame -1, the nearest target
    // that must be refused.
    EXPECT_EQ(wave_seek(w, -504, 1), WAVE_ERR_PARAM);
    EXPECT_EQ(error_text(), "4 Invalid seek");
    wave_err_clear();
    EXPECT_EQ(wave_seek(w, 0, 7), WAVE_ERR_PARAM) << "no such origin";
    wave_err_clear();
    EXPECT_EQ(wave_err()->code, WAVE_OK);
    wave_close(w);
}

TEST_F(Wave, StereoSixteenBitFramesAreWholeFrames)
{
    wav_format f{.format_tag = 1, .num_channels = 2, .sample_rate = 16000, .block_align = 4, .bits_per_sample = 16};
    WaveFile *w = open_bytes(wav_canonical(f, wav_ramp(40)));
    ASSERT_EQ(error_text(), "0 ");
    EXPECT_EQ(wave_get_sample_size(w), 2);
    EXPECT_EQ(wave_get_length(w), 10u);
    // Frame 3 starts at byte 3 * 4 = 12. Reading 2 frames takes 8 bytes, 12 to 19, and since the
    // ramp's values equal their offsets the buffer shows exactly which bytes were read.
    EXPECT_EQ(wave_seek(w, 3, 0), WAVE_OK);
    std::vector<uint8_t> buffer(40, 0xEE);
    EXPECT_EQ(wave_read(w, buffer.data(), 2), 2u);
    EXPECT_EQ(buffer[0], 12);
    EXPECT_EQ(buffer[7], 19);
    EXPECT_EQ(buffer[8], 0xEE);
    EXPECT_EQ(wave_tell(w), 5u);
    wave_close(w);
}

// Past the end of the data no frame is left, even where the file goes on.
TEST_F(Wave, ReadsAfterASeekBeyondTheDataGiveNothing)
{
    WaveFile *w = open_bytes(wav_riff(wav_chunk("fmt ", wav_format_body(MONO_8K)) + wav_chunk("data", "abcd") +
                                      list_chunk("trailing bytes!!")));
    ASSERT_EQ(error_text(), "0 ");
    std::vector<uint8_t> buffer(64, 0xEE);
    // The data has 4 frames, so frame 6 lies inside the LIST chunk that follows. A read bounded
    // only by the end of the file would return that chunk's bytes as sound.
    EXPECT_EQ(wave_seek(w, 6, 0), WAVE_OK) << "no upper bound";
    EXPECT_EQ(wave_tell(w), 6u);
    EXPECT_EQ(wave_read(w, buffer.data(), 64), 0u);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(wave_seek(w, 1000000, 0), WAVE_OK);
    EXPECT_EQ(wave_read(w, buffer.data(), 64), 0u);
    // Adding the data's offset of 44 would overflow the signed 64-bit position, so the seek has to
    // be refused before the sum is made.
    EXPECT_EQ(wave_seek(w, INT64_MAX, 0), WAVE_ERR_PARAM) << "beyond every file position";
    EXPECT_EQ(error_text(), "4 Invalid seek");
    wave_err_clear();
    EXPECT_EQ(wave_seek(w, INT64_MAX, 1), WAVE_ERR_PARAM);
    wave_err_clear();
    // The refused seeks left the record usable: 4 - 2 = 2 frames remain, starting with 'c'.
    EXPECT_EQ(wave_seek(w, 2, 0), WAVE_OK);
    EXPECT_EQ(wave_read(w, buffer.data(), 64), 2u);
    EXPECT_EQ(buffer[0], 'c');
    EXPECT_EQ(wave_err()->code, WAVE_OK);
    wave_close(w);
}

TEST_F(Wave, DataClaimingMoreThanTheFileHoldsReadsWhatIsThere)
{
    WaveFile *w = open_bytes(wav_riff(wav_chunk("fmt ", wav_format_body(MONO_8K)) +
                                      wav_chunk_claiming("data", 0xFFFFFFF0u, wav_ramp(300))));
    ASSERT_EQ(error_text(), "0 ");
    // The plain length trusts the header. wave_get_length_in_file takes the smaller of the claim
    // and what the file holds, 300 here.
    EXPECT_EQ(wave_get_length(w), 0xFFFFFFF0u);
    EXPECT_EQ(wave_seek(w, 100, 0), WAVE_OK);
    EXPECT_EQ(wave_get_length_in_file(w), 300u);
    EXPECT_EQ(wave_tell(w), 100u) << "learning the file's length keeps the position";
    std::vector<uint8_t> buffer(1000, 0xEE);
    // 300 frames present less the 100 sought past leave 200, and a short read of this kind records
    // no error.
    EXPECT_EQ(wave_read(w, buffer.data(), 1000), 200u);
    EXPECT_EQ(buffer[0], 100);
    EXPECT_EQ(buffer[200], 0xEE);
    EXPECT_EQ(wave_err()->code, WAVE_OK);
    wave_close(w);

    // A chunk that claims less than the file holds is cut at its claim.
    w = open_bytes(wav_riff(wav_chunk("fmt ", wav_format_body(MONO_8K)) +
                            wav_chunk_claiming("data", 10, wav_ramp(300))));
    EXPECT_EQ(wave_get_length_in_file(w), 10u);
    wave_close(w);
}

// A pending error makes every call that could record another return at once
// with its failure value, the pending error unchanged; nothing aborts.
TEST_F(Wave, CallsWhileAnErrorIsPendingReturnAtOnce)
{
    // Opened first, because a call to wave_open made after the error below would not open
    // anything.
    WaveFile *good = open_bytes(wav_canonical(MONO_8K, wav_ramp(600)), "good.wav");
    ASSERT_EQ(error_text(), "0 ");
    ASSERT_EQ(wave_seek(good, 5, 0), WAVE_OK);
    WaveFile *bad = open_bytes(wav_riff("", "RIFX"), "bad.wav");
    ASSERT_EQ(error_text(), "2 Not a RIFF file");
    // The pointer is kept as well as the text, so that replacing the message by an equal one would
    // be noticed.
    const char *message = wave_err()->message;

    uint8_t buffer[16];
    EXPECT_EQ(wave_read(good, buffer, 16), 0u);
    // Zero is a valid position, so failure is told by the largest value instead.
    EXPECT_EQ(wave_tell(good), UINT64_MAX);
    // A seek to -1 would be WAVE_ERR_PARAM by itself; the format code shows that the pending error
    // is looked at before the arguments.
    EXPECT_EQ(wave_seek(good, -1, 0), WAVE_ERR_FORMAT) << "the pending error's code";
    EXPECT_EQ(wave_seek(good, 0, 1), WAVE_ERR_FORMAT);
    EXPECT_EQ(wave_get_length_in_file(good), 0u);
    WaveFile *other = wave_open("good.wav", WAVE_OPEN_READ);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->file, nullptr) << "not opened while the error waits";
    // A read on a record that is not readable would be an error of its own.
    EXPECT_EQ(wave_read(bad, buffer, 16), 0u);
    EXPECT_EQ(error_text(), "2 Not a RIFF file");
    EXPECT_EQ(wave_err()->message, message);

    wave_err_clear();
    EXPECT_EQ(wave_tell(good), 5u) << "the refused calls changed nothing";
    wave_close(other);
    wave_close(bad);
    wave_close(good);
}

// A record whose opening failed has no frames: its calls are refused, not
// carried out on a missing file or a zero block align.
TEST_F(Wave, RecordsThatDidNotOpenAreRefused)
{
    WaveFile *w = wave_open("missing.wav", WAVE_OPEN_READ);
    // Cleared so that the calls below report their own errors and not the failed open.
    wave_err_clear();
    uint8_t buffer[4];
    EXPECT_EQ(wave_tell(w), UINT64_MAX);
    EXPECT_EQ(error_text(), "4 Invalid WaveFile");
    wave_err_clear();
    EXPECT_EQ(wave_read(w, buffer, 4), 0u);
    EXPECT_EQ(wave_err()->code, WAVE_ERR_MODE) << "opening failed before the mode was set";
    wave_err_clear();
    EXPECT_EQ(wave_seek(w, 0, 0), WAVE_ERR_PARAM);
    wave_err_clear();
    wave_close(w);

    wav_format no_align = MONO_8K;
    no_align.block_align = 0;
    // This record differs from the one above: its file and mode are set, so a read passes the mode
    // check and is refused for the zero block align.
    w = open_bytes(wav_canonical(no_align, "abcd"));
    wave_err_clear();
    // The length is data size over block align. Zero is returned here in place of a division by
    // zero, and no error is needed for it.
    EXPECT_EQ(wave_get_length(w), 0u);
    EXPECT_EQ(wave_seek(w, 1, 0), WAVE_ERR_PARAM);
    wave_err_clear();
    EXPECT_EQ(wave_read(w, buffer, 4), 0u);
    EXPECT_EQ(error_text(), "4 Invalid WaveFile");
    wave_err_clear();
    wave_close(w);
    wave_close(nullptr);
}

TEST_F(Wave, ReadingNeedsTheReadMode)
{
    // Written by hand because open_bytes opens for reading only.
    write_host_file("in.wav", wav_canonical(MONO_8K, "abcd"));
    WaveFile *w = wave_open("in.wav", WAVE_OPEN_WRITE);
    // Opening in this mode records no error; the refusal comes from the read.
    ASSERT_EQ(error_text(), "0 ");
    uint8_t buffer[4];
    EXPECT_EQ(wave_read(w, buffer, 4), 0u);
    EXPECT_EQ(error_text(), "3 This WaveFile is not readable");
    wave_err_clear();
    wave_close(w);
}

// Counts the blocks handed out and given back. Realloc is not counted, as a block that moves is
// still one block to free.
struct counting_allocator {
    int allocations = 0;
    int frees = 0;
    int fail_from = -1;  // the allocation of that number (from 0) and later fail
};

wave_allocator counting(counting_allocator *c)
{
    return wave_allocator{
        .malloc = [](void *context, size_t size) -> void * {
            auto *c = static_cast<counting_allocator *>(context);
            // Failed requests are not counted, so once the limit is reached each later request
            // fails too, until the test moves fail_from.
            if (c->fail_from >= 0 && c->allocations >= c->fail_from)
                return nullptr;
            c->allocations++;
            return malloc(size);
        },
        .realloc = [](void *, void *pointer, size_t size) { return realloc(pointer, size); },
        .free =
            [](void *context, void *pointer) {
                // A null pointer would be counted as well, so the totals agree only if the code
                // under test does not pass one.
                static_cast<counting_allocator *>(context)->frees++;
                free(pointer);
            },
        .context = c,
    };
}

TEST_F(Wave, EveryAllocationGoesThroughTheAllocatorAndIsFreed)
{
    write_host_file("good.wav", wav_canonical(MONO_8K, "abcd"));
    counting_allocator c;
    wave_allocator a = counting(&c);
    wave_set_allocator(&a);
    wave_close(wave_open("good.wav", WAVE_OPEN_READ));
    EXPECT_EQ(c.allocations, 2) << "the record and the name";
    WaveFile *w = wave_open("missing.wav", WAVE_OPEN_READ);
    // Releases the allocated message; closing the record releases only what belongs to the record.
    wave_err_clear();
    wave_close(w);
    EXPECT_EQ(c.allocations, 4) << "the record and the message";
    EXPECT_EQ(c.frees, c.allocations);

    // Four allocations have succeeded, so number 4, the record of the next open, is the first to
    // fail.
    c.fail_from = c.allocations;
    EXPECT_EQ(wave_open("good.wav", WAVE_OPEN_READ), nullptr);
    // A message that cannot be allocated leaves the code with no text.
    c.fail_from = c.allocations + 1;
    // The record is number 4 and succeeds, the message is number 5 and fails.
    w = wave_open("missing.wav", WAVE_OPEN_READ);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(wave_err()->code, WAVE_ERR_OS);
    EXPECT_EQ(wave_err()->message, nullptr);
    wave_err_clear();
    wave_close(w);
    // Five of each: the record was freed once, and clearing an error without a message freed
    // nothing.
    EXPECT_EQ(c.frees, c.allocations);
}

}  // namespace
