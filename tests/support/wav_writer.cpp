/*
 * Assembles RIFF files as byte strings from little-endian fields, the larger pieces calling the
 * smaller ones. Sizes come from the actual contents except in wav_chunk_claiming, which writes the
 * size it is told.
 */
#include "wav_writer.h"

std::string wav_le16(uint16_t value)
{
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string wav_le32(uint32_t value)
{
    return wav_le16(static_cast<uint16_t>(value & 0xFFFF)) + wav_le16(static_cast<uint16_t>(value >> 16));
}

std::string wav_format_body(const wav_format &format, const std::string &extra)
{
    return wav_le16(format.format_tag) + wav_le16(format.num_channels) + wav_le32(format.sample_rate) +
           wav_le32(format.sample_rate * format.block_align) + wav_le16(format.block_align) +
           wav_le16(format.bits_per_sample) + extra;
}

std::string wav_chunk(const std::string &id, const std::string &body, bool pad)
{
    std::string chunk = wav_chunk_claiming(id, static_cast<uint32_t>(body.size()), body);
    // The pad byte is not counted in the size field: a 3-byte body claims 3 but the chunk takes 8
    // + 3 + 1 = 12 bytes.
    if (pad && body.size() % 2)
        chunk += '\0';
    return chunk;
}

std::string wav_chunk_claiming(const std::string &id, uint32_t size, const std::string &body)
{
    return id.substr(0, 4) + wav_le32(size) + body;
}

std::string wav_riff(const std::string &chunks, const std::string &id, const std::string &form)
{
    // The size leaves out the first eight bytes. A canonical file with 8 data bytes claims 4 + 24
    // + 16 = 44.
    return id.substr(0, 4) + wav_le32(static_cast<uint32_t>(4 + chunks.size())) + form.substr(0, 4) + chunks;
}

std::string wav_canonical(const wav_format &format, const std::string &data)
{
    return wav_riff(wav_chunk("fmt ", wav_format_body(format)) + wav_chunk("data", data));
}

std::string wav_ramp(uint32_t bytes, uint8_t first)
{
    std::string ramp(bytes, '\0');
    for (uint32_t i = 0; i < bytes; i++)
        ramp[i] = static_cast<char>(static_cast<uint8_t>(first + i));
    return ramp;
}
