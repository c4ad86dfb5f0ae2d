/*
 * Puts RAD tunes together from records and supplies the OPL register writes that a replay of the
 * minimal tune should give. Lines are packed first, by rad_pack_lines and rad_pack_entry, into the
 * data of a block or an instrument riff; rad_write then joins header, instruments, orders,
 * patterns and riffs in file order. Little is checked on the way, so a test can set wrong lengths,
 * numbers or end marks and get them written as they are. rad_opl_writes brings recorded driver
 * calls into the same text form as the expected lists.
 */
#include "rad_writer.h"

#include <cstdio>

namespace {

const char RAD_SIGNATURE[] = "RAD by REALiTY!!";

std::string rad_block(const rad_writer_block &block)
{
    // A claimed length changes only this field; the data that follows is neither cut nor padded to
    // fit it.
    uint16_t length = static_cast<uint16_t>(block.claimed >= 0 ? block.claimed : block.data.size());
    return std::string(1, static_cast<char>(block.number)) + rad_le16(length) + block.data;
}

}  // namespace

std::string rad_le16(uint16_t value)
{
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

// The head byte holds the channel in its low four bits and says above them which bytes follow,
// always in the order note, instrument, effect. Note 1 of octave 4 with instrument 1 on channel 0
// gives 60 41 01, or E0 41 01 as the last entry.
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
    // Tests the same condition as bit 0x20 above; if the two differed, a reader would take the
    // next byte for something else.
    if (entry.instrument)
        bytes += static_cast<char>(entry.instrument);
    if (entry.has_effect) {
        bytes += static_cast<char>(entry.effect);
        bytes += static_cast<char>(entry.param);
    }
    return bytes;
}

// Bit 7 is the sole end mark inside the data. An empty list gives no bytes at all, and a line
// without entries gives just its number byte.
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
    // The name's length is a single byte, so names have to stay within 255 characters.
    bytes += static_cast<char>(inst.name.size());
    bytes += inst.name;
    // Panning {1, 2} with algorithm 0 and no riff gives 2 << 5 | 1 << 3 = 0x48.
    bytes += static_cast<char>((inst.has_riff ? 0x80 : 0) | (inst.panning[1] & 3) << 5 |
                               (inst.panning[0] & 3) << 3 | (inst.algorithm & 7));
    // Below 7 come 3 bytes of settings and 4 x 5 operator bytes, 23 in all; otherwise six zero
    // bytes take their place.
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

// The minimal tune adds up as 18 bytes of signature, version and flags, 1 for the empty
// description, 26 for the instrument, 1 to end the list, 2 for the orders, 7 for the pattern and 2
// end marks: 57.
std::string rad_write(const rad_writer_tune &tune)
{
    // Takes 16 characters, leaving out the array's terminating zero.
    std::string bytes(RAD_SIGNATURE, 16);
    bytes += static_cast<char>(tune.version);
    bytes += static_cast<char>(tune.flags);
    if (tune.flags & 0x20)
        bytes += rad_le16(tune.bpm);
    bytes += tune.description;
    bytes += '\0';
    for (const rad_writer_instrument &inst : tune.instruments)
        bytes += rad_write_instrument(inst);
    // Stands where the next instrument's number would be, so number 0 cannot be used for an
    // instrument.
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
        // Both numbers have to be read; calls to other slots, such as opl.init(), fail the match
        // and are skipped.
        if (sscanf(call.c_str(), "opl.write(%u,%u)", &reg, &value) != 2)
            continue;
        char text[16];
        snprintf(text, sizeof text, "%03X=%02X", reg, value);
        writes.push_back(text);
    }
    return writes;
}

// The writes of the reset, in order: registers 0x20 to 0xF5 of both banks
// (0xFF for the envelope registers 0x60 to 0x9F), then the set-up.
std::vector<std::string> rad_reset_writes()
{
    std::vector<std::string> w;
    char text[16];
    // 214 registers in two banks make 428 writes, and the five below bring the total to 433.
    for (unsigned r = 0x20; r <= 0xF5; r++) {
        unsigned v = r >= 0x60 && r <= 0x9F ? 0xFF : 0x00;
        snprintf(text, sizeof text, "%03X=%02X", r, v);
        w.push_back(text);
        snprintf(text, sizeof text, "%03X=%02X", r + 0x100, v);
        w.push_back(text);
    }
    for (const char *s : {"001=20", "008=00", "0BD=00", "104=00", "105=01"})
        w.push_back(s);
    return w;
}

// Instrument 1 of the minimal tune on channel 0 at full volume: the
// four-operator bit, both connection registers, operator 0 (a carrier:
// 63 - ((63 * 64 >> 6) * 63 >> 6) = 1), operator 1 (level 0x10 as it is),
// and operators 2 and 3 blank.
std::vector<std::string> rad_minimal_instrument_writes()
{
    // After the first three writes, each row is one operator: its five bytes go to the 0x20, 0x40,
    // 0x60, 0x80 and 0xE0 groups.
    return {
        "104=00", "0C0=30", "0C3=30",
        "02B=01", "04B=01", "06B=F0", "08B=77", "0EB=00",
        "028=01", "048=10", "068=F0", "088=77", "0E8=00",
        "023=00", "043=3F", "063=00", "083=F0", "0E3=00",
        "020=00", "040=3F", "060=00", "080=F0", "0E0=00",
    };
}

// Note 1 of octave 4 keyed on after an instrument: key off of both pairs,
// frequency 0x16B, the second pair silenced, block 4 with the key bit.
std::vector<std::string> rad_minimal_note_writes()
{
    // The last value is 0x01 (high bits of the frequency) | 4 << 2 (block) | 0x20 (key on) = 0x31.
    return {"0B0=00", "0B3=00", "0A3=6B", "0B0=00", "0B3=31"};
}
