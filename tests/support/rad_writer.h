// RAD 2.1 tune fixtures for the tests: files put together byte by byte from
// records, so that a test can write the smallest tune, add instruments,
// patterns and riffs, and damage any part of it (a wrong version, a length
// that runs past the end, numbers outside the tables).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One entry of a pattern or riff line. The channel is the operator column in
// an instrument riff.
struct rad_writer_entry {
    uint8_t channel = 0;
    bool has_note = false;
    uint8_t note = 0;        // 1 to 12, 15 key off
    uint8_t octave = 0;
    bool use_last_instrument = false;  // bit 7 of the note byte
    uint8_t instrument = 0;  // 0 = no instrument byte
    bool has_effect = false;
    uint8_t effect = 0;
    uint8_t param = 0;
};

struct rad_writer_line {
    uint8_t number = 0;
    std::vector<rad_writer_entry> entries;
};

struct rad_writer_instrument {
    uint8_t number = 1;
    std::string name;
    uint8_t algorithm = 0;
    std::array<uint8_t, 2> panning{};
    std::array<uint8_t, 2> feedback{};
    uint8_t riff_speed = 0;
    uint8_t detune = 0;
    uint8_t volume = 64;
    std::array<std::array<uint8_t, 5>, 4> operators{};
    bool has_riff = false;
    std::string riff;  // packed riff data
};

struct rad_writer_block {
    uint8_t number = 0;     // pattern number, or riff header (riff << 4 | channel)
    std::string data;       // packed lines
    int32_t claimed = -1;   // length field written; -1 = the data's own length
};

struct rad_writer_tune {
    uint8_t version = 0x21;
    uint8_t flags = 0x06;   // speed 6, 50 Hz
    uint16_t bpm = 0;       // written when flag bit 5 is set
    std::string description;
    std::vector<rad_writer_instrument> instruments;
    std::vector<uint8_t> orders;
    std::vector<rad_writer_block> patterns;
    std::vector<rad_writer_block> riffs;
    uint8_t pattern_end = 0xFF;
    uint8_t riff_end = 0xFF;
};

std::string rad_le16(uint16_t value);

// The entry with the bits its fields ask for; `last` sets bit 7.
std::string rad_pack_entry(const rad_writer_entry &entry, bool last);
// Packed lines in the given order: bit 7 on the last line and on the last
// entry of each line (a channel riff's line holds one entry).
std::string rad_pack_lines(const std::vector<rad_writer_line> &lines);

// Entry helpers: a note with an instrument (0 = none), an effect with or
// without a note.
rad_writer_entry rad_note(uint8_t channel, uint8_t note, uint8_t octave, uint8_t instrument = 0);
rad_writer_entry rad_effect(uint8_t channel, uint8_t effect, uint8_t param);
rad_writer_entry rad_note_effect(uint8_t channel, uint8_t note, uint8_t octave, uint8_t instrument,
                                 uint8_t effect, uint8_t param);

std::string rad_write_instrument(const rad_writer_instrument &inst);
std::string rad_write(const rad_writer_tune &tune);

// The 57-byte tune: flags 0x06, instrument 1 (algorithm 0, operators
// 01 00 F0 77 00 and 01 10 F0 77 00, volume 64), one order (pattern 0),
// pattern 0 with note 1 of octave 4, instrument 1, on channel 0 at line 0.
rad_writer_tune rad_minimal_tune();

// The OPL writes among recorded calls ("opl.write(179,49)"), as "0B3=31".
std::vector<std::string> rad_opl_writes(const std::vector<std::string> &calls);

// Hand-worked register writes (as "0B3=31") of the replay: the reset (433
// writes), instrument 1 of the minimal tune set up on channel 0 at full
// volume (23), and its note keyed on (5).
std::vector<std::string> rad_reset_writes();
std::vector<std::string> rad_minimal_instrument_writes();
std::vector<std::string> rad_minimal_note_writes();
