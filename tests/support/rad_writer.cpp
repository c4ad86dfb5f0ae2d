#include "rad_writer.h"

#include <cstdio>

namespace {

const char RAD_SIGNATURE[] = "RAD by REALiTY!!";

std::string rad_block(const rad_writer_block &block)
{
    uint16_t length = static_cast<uint16_t>(block.claimed >= 0 ? block.claimed : block.data.size());
    return std::string(1, static_cast<char>(block.number)) + rad_le16(length) + block.data;
}

}  // namespace

std::string rad_le16(uint16_t value)
{
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string rad_pack_entry(const rad_writer_entry &entry, bool last)
{
    uint8_t head = entry.channel & 15;
    if (entry.has_effect)
        head |= 0x10;
    if (entry.instrument)
        head |= 0x20;
    if (entry.has_note)
        head |= 0x40;
    if (last)
        head |= 0x80;
    std::string bytes(1, static_cast<char>(head));
    if (entry.has_note)
        bytes += static_cast<char>((entry.use_last_instrument ? 0x80 : 0) | (entry.octave & 7) << 4 |
                                   (entry.note & 15));
    if (entry.instrument)
        bytes += static_cast<char>(entry.instrument);
    if (entry.has_effect) {
        bytes += static_cast<char>(entry.effect);
        bytes += static_cast<char>(entry.param);
    }
    return bytes;
}

std::string rad_pack_lines(const std::vector<rad_writer_line> &lines)
{
    std::string bytes;
    for (size_t i = 0; i < lines.size(); i++) {
        bytes += static_cast<char>((lines[i].number & 0x7F) | (i + 1 == lines.size() ? 0x80 : 0));
        const std::vector<rad_writer_entry> &entries = lines[i].entries;
        for (size_t j = 0; j < entries.size(); j++)
            bytes += rad_pack_entry(entries[j], j + 1 == entries.size());
    }
    return bytes;
}

rad_writer_entry rad_note(uint8_t channel, uint8_t note, uint8_t octave, uint8_t instrument)
{
    rad_writer_entry e;
    e.channel = channel;
    e.has_note = true;
    e.note = note;
    e.octave = octave;
    e.instrument = instrument;
    return e;
}

rad_writer_entry rad_effect(uint8_t channel, uint8_t effect, uint8_t param)
{
    rad_writer_entry e;
    e.channel = channel;
    e.has_effect = true;
    e.effect = effect;
    e.param = param;
    return e;
}

rad_writer_entry rad_note_effect(uint8_t channel, uint8_t note, uint8_t octave, uint8_t instrument,
                                 uint8_t effect, uint8_t param)
{
    rad_writer_entry e = rad_note(channel, note, octave, instrument);
    e.has_effect = true;
    e.effect = effect;
    e.param = param;
    return e;
}

std::string rad_write_instrument(const rad_writer_instrument &inst)
{
    std::string bytes;
    bytes += static_cast<char>(inst.number);
    bytes += static_cast<char>(inst.name.size());
    bytes += inst.name;
    bytes += static_cast<char>((inst.has_riff ? 0x80 : 0) | (inst.panning[1] & 3) << 5 |
                               (inst.panning[0] & 3) << 3 | (inst.algorithm & 7));
    if (inst.algorithm < 7) {
        bytes += static_cast<char>(inst.feedback[1] << 4 | (inst.feedback[0] & 15));
        bytes += static_cast<char>(inst.detune << 4 | (inst.riff_speed & 15));
        bytes += static_cast<char>(inst.volume);
        for (const auto &op : inst.operators)
            for (uint8_t value : op)
                bytes += static_cast<char>(value);
    } else {
        bytes += std::string(6, '\0');
    }
    if (inst.has_riff)
        bytes += rad_le16(static_cast<uint16_t>(inst.riff.size())) + inst.riff;
    return bytes;
}

std::string rad_write(const rad_writer_tune &tune)
{
    std::string bytes(RAD_SIGNATURE, 16);
    bytes += static_cast<char>(tune.version);
    bytes += static_cast<char>(tune.flags);
    if (tune.flags & 0x20)
        bytes += rad_le16(tune.bpm);
    bytes += tune.description;
    bytes += '\0';
    for (const rad_writer_instrument &inst : tune.instruments)
        bytes += rad_write_instrument(inst);
    bytes += '\0';
    bytes += static_cast<char>(tune.orders.size());
    for (uint8_t order : tune.orders)
        bytes += static_cast<char>(order);
    for (const rad_writer_block &pattern : tune.patterns)
        bytes += rad_block(pattern);
    bytes += static_cast<char>(tune.pattern_end);
    for (const rad_writer_block &riff : tune.riffs)
        bytes += rad_block(riff);
    bytes += static_cast<char>(tune.riff_end);
    return bytes;
}

rad_writer_tune rad_minimal_tune()
{
    rad_writer_tune tune;
    rad_writer_instrument inst;
    inst.number = 1;
    inst.volume = 64;
    inst.operators[0] = {0x01, 0x00, 0xF0, 0x77, 0x00};
    inst.operators[1] = {0x01, 0x10, 0xF0, 0x77, 0x00};
    tune.instruments.push_back(inst);
    tune.orders = {0};
    tune.patterns.push_back({0, rad_pack_lines({{0, {rad_note(0, 1, 4, 1)}}})});
    return tune;
}

std::vector<std::string> rad_opl_writes(const std::vector<std::string> &calls)
{
    std::vector<std::string> writes;
    for (const std::string &call : calls) {
        unsigned reg = 0, value = 0;
        if (sscanf(call.c_str(), "opl.write(%u,%u)", &reg, &value) != 2)
            continue;
        char text[16];
        snprintf(text, sizeof text, "%03X=%02X", reg, value);
        writes.push_back(text);
    }
    return writes;
}
