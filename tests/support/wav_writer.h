// WAV fixtures for the tests: RIFF files put together chunk by chunk, so that
// a test can write the canonical 44-byte form, add chunks of any id and size,
// leave out or damage parts, and make a chunk claim more bytes than it holds.
#pragma once

#include <cstdint>
#include <string>

// The first bytes of a "fmt " body: tag, channels, rate, bytes a second
// (rate × block align), block align, bits per sample.
struct wav_format {
    uint16_t format_tag = 1;
    uint16_t num_channels = 1;
    uint32_t sample_rate = 8000;
    uint16_t block_align = 1;
    uint16_t bits_per_sample = 8;
};

std::string wav_le16(uint16_t value);
std::string wav_le32(uint32_t value);

// The 16-byte "fmt " body of the format, followed by extra bytes.
std::string wav_format_body(const wav_format &format, const std::string &extra = "");
// A chunk: id, the body's size, the body, and the pad byte behind a body of
// odd size unless pad is false.
std::string wav_chunk(const std::string &id, const std::string &body, bool pad = true);
// A chunk header claiming `size` bytes, followed by `body` as it is (shorter
// or longer than the claim).
std::string wav_chunk_claiming(const std::string &id, uint32_t size, const std::string &body);
// The RIFF header (id, size of form and chunks, form) followed by the chunks.
std::string wav_riff(const std::string &chunks, const std::string &id = "RIFF",
                     const std::string &form = "WAVE");
// The canonical file: RIFF, WAVE, a 16-byte "fmt " chunk and the data chunk.
std::string wav_canonical(const wav_format &format, const std::string &data);
// `bytes` bytes counting up from `first` (wrapping at 256).
std::string wav_ramp(uint32_t bytes, uint8_t first = 0);
