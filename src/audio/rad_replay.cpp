/*
 * Turns the parsed tune into OPL3 register writes, one tick for each rad_update call. A tick
 * advances the instrument riffs and channel riffs, then the pattern, and last the running slides.
 * Entries from the three sources meet in rad_play_note, which loads instruments, starts riffs,
 * sounds notes and stores slides for rad_continue_effects to apply. Decoding leaves its result in
 * scratch fields of the record, so callers pass them on by value before a nested riff decodes over
 * them. rad_reset or rad_rewind has to come before a tune's first rad_update, as they set its
 * track and counters.
 */
#include "audio/rad_replay.h"

#include "drivers.h"

namespace {

constexpr uint8_t RAD_LAST = 0x80;
constexpr uint8_t RAD_LINE_MASK = 0x7F;
constexpr uint8_t RAD_LAST_LINE = 63;
constexpr uint8_t RAD_RIFF_LINES = 64;
constexpr int8_t RAD_NOTE_OFF = 15;
constexpr int8_t RAD_NO_OCTAVE_SHIFT = 3;
constexpr int8_t RAD_NO_NOTE_SHIFT = 12;
constexpr uint8_t RAD_MAX_VOLUME = 64;
constexpr uint8_t RAD_KEY_BIT = 0x20;
constexpr uint16_t RAD_FREQ_LOW = 0x156;
constexpr uint16_t RAD_FREQ_HIGH = 0x2AE;
// The distance from RAD_FREQ_LOW to RAD_FREQ_HIGH, 0x2AE - 0x156; adding it or taking it off
// brings a frequency back into range one octave away.
constexpr uint16_t RAD_FREQ_OCTAVE = 0x158;
constexpr uint16_t RAD_FOUR_OP_REG = 0x104;

// Effect 0x03 and the two riff effects are dealt with in rad_play_note itself, and 0x12 only in
// instrument riffs; rad_apply_effect ignores numbers it has no case for.
enum : uint8_t {
    FX_PORT_UP = 0x01,
    FX_PORT_DOWN = 0x02,
    FX_TONE_SLIDE = 0x03,
    FX_TONE_VOL_SLIDE = 0x05,
    FX_VOL_SLIDE = 0x0A,
    FX_SET_VOLUME = 0x0C,
    FX_LINE_JUMP = 0x0D,
    FX_SET_SPEED = 0x0F,
    FX_NO_TRANSPOSE = 0x12,
    FX_MULTIPLIER = 0x16,
    FX_RIFF = 0x1B,
    FX_TRANSPOSED_RIFF = 0x1D,
    FX_FEEDBACK = 0x1E,
    FX_OPERATOR_LEVEL = 0x1F,
};

bool rad_is_note(int8_t note)
{
    return note >= 1 && note <= 12;
}

// Algorithms 2 to 6 sound both operator pairs of a channel.
bool rad_uses_second_pair(const rad_instrument *inst)
{
    return inst && inst->algorithm >= 2 && inst->algorithm <= 6;
}

// Separate states let a pattern slide and a riff slide run on one channel at once, and let a new
// line of one source clear only its own.
rad_effects *rad_source_effects(rad_channel *c, rad_source source)
{
    if (source == RAD_SRC_RIFF)
        return &c->riff.fx;
    if (source == RAD_SRC_INST_RIFF)
        return &c->inst_riff.fx;
    return &c->fx;
}

// Points a riff at its first line; it plays that line on its next tick.
void rad_start_riff(rad_riff *riff, rad_pos data, uint8_t speed, int8_t octave, int8_t note)
{
    riff->track = data;
    riff->track_start = data;
    riff->line = 0;
    riff->speed = speed;
    riff->last_instrument = 0;
    riff->transpose_octave = octave;
    riff->transpose_note = note;
    // A count of 1 falls to 0 on the next rad_tick_riff, which then plays the line; the callers
    // tick the riff at once.
    riff->speed_count = 1;
}

// A note of an entry that is not transposing a riff: 15 keys off; a note
// sounds unless the channel holds an instrument that is never played.
void rad_sound_note(rad_state_record *st, uint8_t ch, int8_t note, int8_t octave)
{
    rad_channel *c = &st->channels[ch];
    // Note 15 goes on to rad_note_on as well, which acts on the flag and returns before it sets a
    // frequency.
    if (note == RAD_NOTE_OFF)
        c->key_flags |= RAD_KEY_OFF;
    if (!c->instrument || c->instrument->algorithm <= 6)
        rad_note_on(st, ch, octave, note);
}

// An entry's instrument: loaded into the channel, and its riff started unless the
// instrument riff itself names the instrument it already plays. False when
// the instrument is one that is never played, which ends the entry. Sets
// *transposing when the riff takes the entry's note as its transposition.
bool rad_take_instrument(rad_state_record *st, uint8_t ch, int8_t note, int8_t octave, uint8_t inst,
                         rad_source source, bool *transposing)
{
    rad_channel *c = &st->channels[ch];
    const rad_instrument *old = c->instrument;
    c->instrument = &st->instruments[inst - 1u];
    if (c->instrument->algorithm == 7)
        return false;
    rad_load_instrument(st, ch);
    // Both flags make the next rad_note_on key off and then on again, so the envelopes start
    // afresh.
    c->key_flags |= RAD_KEY_ON | RAD_KEY_OFF;
    rad_reset_effects(&c->inst_riff.fx);
    if (source == RAD_SRC_INST_RIFF && c->instrument == old)
        return true;
    const rad_instrument *now = c->instrument;
    if (now->riff != RAD_NONE && now->riff_speed > 0) {
        *transposing = rad_is_note(note);
        if (*transposing)
            rad_start_riff(&c->inst_riff, now->riff, now->riff_speed, octave, note);
        else
            rad_start_riff(&c->inst_riff, now->riff, now->riff_speed, RAD_NO_OCTAVE_SHIFT,
                           RAD_NO_NOTE_SHIFT);
        // The riffs have had their turn in this tick by the time a pattern line starts one, so the
        // first line is played here.
        rad_tick_riff(st, ch, &c->inst_riff, false);
    } else {
        c->inst_riff.speed_count = 0;
    }
    return true;
}

// Effects 0x1B and 0x1D: start (or stop) the channel riff. True when the entry
// ends here (a transposed riff takes the note).
bool rad_take_riff(rad_state_record *st, uint8_t ch, int8_t note, int8_t octave, uint8_t effect,
                   uint8_t param)
{
    rad_channel *c = &st->channels[ch];
    rad_reset_effects(&c->riff.fx);
    // Parameter 23 means riff 2 on channel 3, stored in riffs[2][2].
    uint8_t riff = param / 10, channel = param % 10;
    // Riff numbers above 9 name no riff.
    rad_pos data = channel == 0 || riff >= RAD_RIFFS ? RAD_NONE : st->riffs[riff][channel - 1u];
    if (data == RAD_NONE) {
        c->riff.track = RAD_NONE;
        c->riff.speed_count = 0;
        return false;
    }
    if (effect == FX_TRANSPOSED_RIFF && rad_is_note(note)) {
        rad_start_riff(&c->riff, data, st->speed, octave, note);
        rad_tick_riff(st, ch, &c->riff, true);
        return true;
    }
    rad_start_riff(&c->riff, data, st->speed, RAD_NO_OCTAVE_SHIFT, RAD_NO_NOTE_SHIFT);
    rad_tick_riff(st, ch, &c->riff, true);
    return false;
}

void rad_set_speed(rad_state_record *st, rad_channel *c, rad_source source, uint8_t speed)
{
    // rad_play_line and rad_tick_riff set the count before they play entries, so overwriting it
    // here makes the new speed hold for the current line already. A riff given speed 0 stops,
    // because a count of 0 means stopped.
    if (source == RAD_SRC_PATTERN) {
        st->speed = speed;
        st->speed_count = speed;
    } else {
        rad_riff *riff = source == RAD_SRC_RIFF ? &c->riff : &c->inst_riff;
        riff->speed = speed;
        riff->speed_count = speed;
    }
}

void rad_volume_slide(rad_effects *fx, uint8_t param)
{
    // Parameter 5 gives 5, which lowers the volume by 5 a tick; 55 gives 50 - 55 = -5, which
    // raises it.
    fx->vol_slide = static_cast<int8_t>(param) <= 49 ? static_cast<int8_t>(param)
                                                      : static_cast<int8_t>(50 - param);
}

// The effect of an entry, after its note.
void rad_apply_effect(rad_state_record *st, uint8_t ch, rad_effects *fx, uint8_t effect,
                      uint8_t param, rad_source source, uint8_t op)
{
    rad_channel *c = &st->channels[ch];
    uint16_t off = rad_operator_offsets[ch][op & 3];
    switch (effect) {
    case FX_PORT_UP:
        fx->port_slide = static_cast<int8_t>(param);
        break;
    case FX_PORT_DOWN:
        fx->port_slide = static_cast<int8_t>(-param);
        break;
    case FX_TONE_VOL_SLIDE:
        // One parameter serves as volume slide and as tone speed; 0 keeps the earlier tone speed.
        rad_volume_slide(fx, param);
        if (param != 0)
            fx->tone_speed = static_cast<int8_t>(param);
        rad_slide_direction(st, ch, fx);
        break;
    case FX_VOL_SLIDE:
        rad_volume_slide(fx, param);
        break;
    case FX_SET_VOLUME:
        rad_set_channel_volume(st, ch, param);
        break;
    case FX_LINE_JUMP:
        // In riffs the riff's own look-ahead acts on it.
        if (source == RAD_SRC_PATTERN && param <= RAD_LAST_LINE)
            st->line_jump = static_cast<int8_t>(param);
        break;
    case FX_SET_SPEED:
        rad_set_speed(st, c, source, param);
        break;
    case FX_MULTIPLIER:
        if (source == RAD_SRC_INST_RIFF)
            rad_set_reg(st, static_cast<uint16_t>(0x20 + off),
                        static_cast<uint8_t>((rad_get_reg(st, static_cast<uint16_t>(0x20 + off)) & 0xF0) |
                                             (param & 0x0F)));
        break;
    case FX_FEEDBACK:
        if (source == RAD_SRC_INST_RIFF)
            rad_set_feedback(st, ch, param / 10, param % 10);
        break;
    case FX_OPERATOR_LEVEL:
        // The chip stores attenuation, so the level is turned round: parameter 63 writes 0, the
        // loudest. The top two bits stay.
        if (source == RAD_SRC_INST_RIFF)
            rad_set_reg(st, static_cast<uint16_t>(0x40 + off),
                        static_cast<uint8_t>((rad_get_reg(st, static_cast<uint16_t>(0x40 + off)) & 0xC0) |
                                             (63 - (param & 63))));
        break;
    default:
        break;
    }
}

// The entries of one instrument-riff line, each on the operator its column names.
rad_pos rad_play_inst_riff_line(rad_state_record *st, uint8_t ch, rad_riff *riff, rad_pos cursor)
{
    for (;;) {
        int32_t entry = rad_byte(st, cursor);
        if (entry < 0)
            return RAD_NONE;
        uint8_t column = entry & 15;
        bool last = rad_unpack_note(st, &cursor, &riff->last_instrument);
        if (cursor == RAD_NONE)
            return RAD_NONE;
        if (st->effect_num != FX_NO_TRANSPOSE)
            rad_transpose(st, riff->transpose_note, riff->transpose_octave);
        // Columns 0 and 1 both mean operator 0, column 2 means operator 1 and column 4 operator 3.
        uint8_t op = column == 0 ? 0 : (column - 1) & 3;
        rad_play_note(st, ch, st->note_num, st->octave_num, st->inst_num, st->effect_num, st->param,
                      RAD_SRC_INST_RIFF, op);
        if (last)
            return cursor;
    }
}

// A line jump in a riff takes effect one line early: when the line due next
// begins with effect 0x0D, the riff goes on at its target instead.
void rad_riff_look_ahead(rad_state_record *st, rad_riff *riff, bool channel_riff)
{
    // riff->line already holds the next line number; a different stored number means that the next
    // line is empty and has no jump.
    int32_t line_byte = rad_byte(st, riff->track);
    if (line_byte < 0 || (line_byte & RAD_LINE_MASK) != riff->line)
        return;
    rad_pos peek = riff->track + 1;
    // The peek must not change the instrument the riff remembers.
    uint8_t throw_away = 0;
    rad_unpack_note(st, &peek, &throw_away);
    if (st->effect_num == FX_LINE_JUMP && st->param <= RAD_LAST_LINE) {
        riff->line = st->param;
        // The search starts at the riff's first line, so a jump can go back and form a loop.
        riff->track = rad_skip_to_line(st, riff->track_start, st->param, channel_riff);
    }
}

}  // namespace

void rad_set_reg(rad_state_record *st, uint16_t reg, uint8_t value)
{
    // The OPL registers cannot be read back, so code that changes some bits of one takes the rest
    // from this shadow; a write to the chip that went round this function would make it wrong.
    st->registers[reg & 0x1FF] = value;
    opl_drv->write(reg, value);
}

uint8_t rad_get_reg(const rad_state_record *st, uint16_t reg)
{
    return st->registers[reg & 0x1FF];
}

// Target and speed of the tone slide stay, so that a later 0x03 with parameter 0 can go on with
// them.
void rad_reset_effects(rad_effects *fx)
{
    fx->port_slide = 0;
    fx->vol_slide = 0;
    fx->tone_dir = 0;
}

void rad_rewind(rad_state_record *st)
{
    st->speed_count = 1;
    st->order = 0;
    st->track = rad_get_track(st);
    st->line = 0;
    st->nesting = 0;
    for (rad_channel &c : st->channels) {
        c.last_instrument = 0;
        c.instrument = nullptr;
        c.volume = 0;
        c.detune_a = 0;
        c.detune_b = 0;
        c.key_flags = 0;
        // A count of 0 makes the next rad_tick_riff clear the riff's slides, and the first pattern
        // line clears the channel's, so none are cleared here.
        c.riff.speed_count = 0;
        c.inst_riff.speed_count = 0;
    }
    st->playing = 0;
}

void rad_reset(rad_state_record *st)
{
    for (uint16_t r = 0x20; r <= 0xF5; r++) {
        // The envelope registers get the fastest rates before the loop reaches 0xB0 and clears the
        // key bits, so held notes die away quickly.
        uint8_t v = r >= 0x60 && r <= 0x9F ? 0xFF : 0x00;
        rad_set_reg(st, r, v);
        rad_set_reg(st, static_cast<uint16_t>(0x100 + r), v);
    }
    rad_set_reg(st, 0x01, 0x20);   // waveform selection on
    rad_set_reg(st, 0x08, 0x00);
    rad_set_reg(st, 0xBD, 0x00);   // no rhythm mode
    rad_set_reg(st, RAD_FOUR_OP_REG, 0x00);
    rad_set_reg(st, 0x105, 0x01);  // OPL3 mode
    // Clears playing; a caller that wants the tune to run sets it afterwards.
    rad_rewind(st);
}

void rad_update(rad_state_record *st)
{
    if (!st->initialised || !st->playing)
        return;
    // Riffs come before the pattern, so a pattern entry can override what a riff has just set on
    // its channel.
    for (uint8_t ch = 0; ch < RAD_CHANNELS; ch++) {
        rad_tick_riff(st, ch, &st->channels[ch].inst_riff, false);
        rad_tick_riff(st, ch, &st->channels[ch].riff, true);
    }
    rad_play_line(st);
    for (uint8_t ch = 0; ch < RAD_CHANNELS; ch++) {
        rad_channel *c = &st->channels[ch];
        rad_continue_effects(st, ch, &c->inst_riff.fx);
        rad_continue_effects(st, ch, &c->riff.fx);
        rad_continue_effects(st, ch, &c->fx);
    }
}

void rad_play_line(rad_state_record *st)
{
    st->speed_count--;
    if (st->speed_count != 0)
        return;
    st->speed_count = st->speed;
    for (rad_channel &c : st->channels)
        rad_reset_effects(&c.fx);
    st->line_jump = -1;

    int32_t line_byte = rad_byte(st, st->track);
    // Lines without entries need not be stored: while the stored number is above the current line,
    // nothing is played and the track waits.
    if (line_byte >= 0 && (line_byte & RAD_LINE_MASK) <= st->line) {
        rad_pos cursor = st->track + 1;
        for (;;) {
            int32_t entry = rad_byte(st, cursor);
            if (entry < 0) {
                cursor = RAD_NONE;
                break;
            }
            // Channels 9 to 15 do not exist: their entries are stepped over.
            uint8_t ch = entry & 15;
            uint8_t throw_away = 0;
            bool last = rad_unpack_note(
                st, &cursor, ch < RAD_CHANNELS ? &st->channels[ch].last_instrument : &throw_away);
            if (cursor == RAD_NONE)
                break;
            if (ch < RAD_CHANNELS)
                rad_play_note(st, ch, st->note_num, st->octave_num, st->inst_num, st->effect_num,
                              st->param, RAD_SRC_PATTERN, 0);
            if (last)
                break;
        }
        st->track = line_byte & RAD_LAST ? RAD_NONE : cursor;
    }

    if (st->line + 1 <= RAD_LAST_LINE && st->line_jump < 0) {
        st->line++;
        return;
    }
    st->line = st->line_jump >= 0 ? static_cast<uint8_t>(st->line_jump) : 0;
    st->order = st->order + 1u >= st->order_count ? 0 : static_cast<uint8_t>(st->order + 1);
    // The order has to be set first, because rad_get_track reads it and may move it along a jump
    // entry.
    st->track = rad_skip_to_line(st, rad_get_track(st), st->line, false);
}

void rad_tick_riff(rad_state_record *st, uint8_t ch, rad_riff *riff, bool channel_riff)
{
    if (riff->speed_count == 0) {
        rad_reset_effects(&riff->fx);
        return;
    }
    riff->speed_count--;
    if (riff->speed_count != 0)
        return;
    uint8_t l = riff->line;
    // Advanced before the line is played, since the look-ahead needs the number of the next line.
    riff->line = static_cast<uint8_t>(l + 1);
    rad_reset_effects(&riff->fx);
    riff->speed_count = l + 1 < RAD_RIFF_LINES ? riff->speed : 0;

    if (riff->track == RAD_NONE)
        return;
    int32_t line_byte = rad_byte(st, riff->track);
    if (line_byte < 0) {
        riff->track = RAD_NONE;
        return;
    }
    if ((line_byte & RAD_LINE_MASK) == l) {
        rad_pos cursor = riff->track + 1;
        if (channel_riff) {
            rad_unpack_note(st, &cursor, &riff->last_instrument);
            if (cursor != RAD_NONE) {
                rad_transpose(st, riff->transpose_note, riff->transpose_octave);
                rad_play_note(st, ch, st->note_num, st->octave_num, st->inst_num, st->effect_num,
                              st->param, RAD_SRC_RIFF, 0);
            }
        } else {
            cursor = rad_play_inst_riff_line(st, ch, riff, cursor);
        }
        riff->track = line_byte & RAD_LAST ? RAD_NONE : cursor;
        if (riff->track == RAD_NONE)
            return;
    }
    rad_riff_look_ahead(st, riff, channel_riff);
}

void rad_play_note(rad_state_record *st, uint8_t ch, int8_t note, int8_t octave, uint8_t inst,
                   uint8_t effect, uint8_t param, rad_source source, uint8_t op)
{
    // Riffs can load instruments, and those start riffs again; the limit of 8 ends such a circle,
    // so each way out below has to lower the count.
    if (ch >= RAD_CHANNELS || st->nesting >= RAD_MAX_NESTING)
        return;
    // Notes 13 and 14 and instruments above 127 do not exist: no note, no instrument.
    if (note == 13 || note == 14)
        note = 0;
    if (inst > RAD_INSTRUMENTS)
        inst = 0;
    st->nesting++;
    rad_channel *c = &st->channels[ch];
    rad_effects *fx = rad_source_effects(c, source);

    // A tone slide only sets its target; nothing else of the entry happens.
    if (effect == FX_TONE_SLIDE) {
        // An entry without a note keeps the earlier target, and parameter 0 the earlier speed.
        if (rad_is_note(note)) {
            fx->tone_octave = static_cast<uint8_t>(octave);
            fx->tone_freq = rad_note_freq[note - 1];
        }
        if (param != 0)
            fx->tone_speed = static_cast<int8_t>(param);
        rad_slide_direction(st, ch, fx);
        st->nesting--;
        return;
    }

    bool transposing = false;
    if (inst != 0 && !rad_take_instrument(st, ch, note, octave, inst, source, &transposing)) {
        st->nesting--;
        return;
    }

    if (effect == FX_RIFF || effect == FX_TRANSPOSED_RIFF) {
        if (!rad_take_riff(st, ch, note, octave, effect, param) && !transposing && note > 0)
            rad_sound_note(st, ch, note, octave);
        st->nesting--;
        return;
    }

    if (!transposing && note > 0)
        rad_sound_note(st, ch, note, octave);
    // Comes after the instrument, whose loading resets the volume, so a 0x0C in the same entry
    // wins.
    rad_apply_effect(st, ch, fx, effect, param, source, op);
    st->nesting--;
}

void rad_load_instrument(rad_state_record *st, uint8_t ch)
{
    rad_channel *c = &st->channels[ch];
    const rad_instrument *inst = c->instrument;
    if (!inst)
        return;
    uint8_t a = inst->algorithm;
    c->volume = inst->volume;
    // Detune 5 raises the first pair by 3 and lowers the second by 2.
    c->detune_a = static_cast<uint8_t>((inst->detune + 1) / 2);
    c->detune_b = static_cast<uint8_t>(inst->detune / 2);

    // Only these six channels have a four-operator bit; algorithms 2 and 3 set it to link the two
    // pairs.
    if (ch < 6) {
        uint8_t four_op = rad_get_reg(st, RAD_FOUR_OP_REG);
        uint8_t bit = static_cast<uint8_t>(1u << ch);
        four_op = a == 2 || a == 3 ? four_op | bit : four_op & ~bit;
        rad_set_reg(st, RAD_FOUR_OP_REG, four_op);
    }
    uint16_t first = rad_first_pair_channels[ch], second = rad_second_pair_channels[ch];
    // Panning 0 sets both output bits and 3 clears both; the lowest bit chooses how the operators
    // are combined.
    rad_set_reg(st, static_cast<uint16_t>(0xC0 + second),
                static_cast<uint8_t>((3 - inst->panning[1]) << 4 | inst->feedback[1] << 1 |
                                     (a == 3 || a == 5 || a == 6 ? 1 : 0)));
    rad_set_reg(st, static_cast<uint16_t>(0xC0 + first),
                static_cast<uint8_t>((3 - inst->panning[0]) << 4 | inst->feedback[0] << 1 |
                                     (a == 1 || a == 6 ? 1 : 0)));

    for (uint8_t j = 0; j < 4; j++) {
        uint16_t off = rad_operator_offsets[ch][j];
        const std::array<uint8_t, 5> &b = a <= 1 && j >= 2 ? rad_blank_operator : inst->operators[j];
        uint32_t level = 63u - (b[1] & 63u);
        // A stored attenuation of 10 is level 53; instrument volume 32 makes it 26 and master
        // volume 63 makes it 25, so 38 is written.
        if (rad_carrier_map[a][j])
            level = ((level * inst->volume) >> 6) * st->master_volume >> 6;
        rad_set_reg(st, static_cast<uint16_t>(0x20 + off), b[0]);
        rad_set_reg(st, static_cast<uint16_t>(0x40 + off), static_cast<uint8_t>((b[1] & 0xC0) | (63 - level)));
        rad_set_reg(st, static_cast<uint16_t>(0x60 + off), b[2]);
        rad_set_reg(st, static_cast<uint16_t>(0x80 + off), b[3]);
        rad_set_reg(st, static_cast<uint16_t>(0xE0 + off), b[4]);
    }
}

void rad_set_channel_volume(rad_state_record *st, uint8_t ch, uint8_t volume)
{
    rad_channel *c = &st->channels[ch];
    uint8_t v = volume > RAD_MAX_VOLUME ? RAD_MAX_VOLUME : volume;
    c->volume = v;
    uint32_t scale = (v * st->master_volume) >> 6;
    const rad_instrument *inst = c->instrument;
    if (!inst || inst->algorithm > 6)
        return;
    for (uint8_t j = 0; j < 4; j++) {
        // Modulator levels shape the tone, not the loudness, and stay as they are.
        if (!rad_carrier_map[inst->algorithm][j])
            continue;
        uint16_t reg = static_cast<uint16_t>(0x40 + rad_operator_offsets[ch][j]);
        // Read from the instrument, not from the register, so that repeated volume changes do not
        // add up.
        uint32_t t = inst->operators[j][1] & 63u;
        rad_set_reg(st, reg,
                    static_cast<uint8_t>((rad_get_reg(st, reg) & 0xC0) | (63 - (((63 - t) * scale) >> 6))));
    }
}

void rad_note_on(rad_state_record *st, uint8_t ch, int8_t octave, int8_t note)
{
    rad_channel *c = &st->channels[ch];
    uint16_t first = rad_first_pair_channels[ch], second = rad_second_pair_channels[ch];
    uint16_t b0_first = static_cast<uint16_t>(0xB0 + first), b0_second = static_cast<uint16_t>(0xB0 + second);
    // The key bit goes but the frequency stays, so after a note 15 the sound dies away at its own
    // pitch.
    if (c->key_flags & RAD_KEY_OFF) {
        c->key_flags &= static_cast<uint8_t>(~(RAD_KEY_OFF | RAD_KEYED_ON));
        rad_set_reg(st, b0_second, rad_get_reg(st, b0_second) & ~RAD_KEY_BIT);
        rad_set_reg(st, b0_first, rad_get_reg(st, b0_first) & ~RAD_KEY_BIT);
    }
    if (!rad_is_note(note))
        return;
    uint16_t f = rad_note_freq[note - 1];
    c->octave = octave;
    c->frequency = f;
    uint16_t fa = static_cast<uint16_t>(f + c->detune_a), fb = static_cast<uint16_t>(f - c->detune_b);
    bool both = rad_uses_second_pair(c->instrument);
    // The low frequency byte goes out before register 0xB0, which holds the key bit, so a key-on
    // finds the pitch complete.
    if (both)
        rad_set_reg(st, static_cast<uint16_t>(0xA0 + second), static_cast<uint8_t>(fb & 0xFF));
    rad_set_reg(st, static_cast<uint16_t>(0xA0 + first), static_cast<uint8_t>(fa & 0xFF));
    // The channel stays keyed on afterwards: a later note without an instrument changes the pitch
    // and does not restart the envelopes.
    if (c->key_flags & RAD_KEY_ON) {
        c->key_flags = static_cast<uint8_t>((c->key_flags & ~RAD_KEY_ON) | RAD_KEYED_ON);
    }
    uint8_t key = c->key_flags & RAD_KEYED_ON ? RAD_KEY_BIT : 0;
    // Octave 4 and note 10 without detune, frequency 0x263, put 0x63 into register 0xA0 and 0x20 |
    // 0x10 | 0x02 = 0x32 into 0xB0 when keyed on.
    uint8_t block = static_cast<uint8_t>(octave << 2);
    if (both)
        rad_set_reg(st, b0_second, static_cast<uint8_t>(key | block | fb >> 8));
    else
        rad_set_reg(st, b0_second, 0);
    rad_set_reg(st, b0_first, static_cast<uint8_t>(key | block | fa >> 8));
}

void rad_continue_effects(rad_state_record *st, uint8_t ch, rad_effects *fx)
{
    rad_channel *c = &st->channels[ch];
    if (fx->port_slide != 0)
        rad_portamento(st, ch, fx, fx->port_slide, false);
    if (fx->vol_slide != 0) {
        // Volume 2 with slide 5 gives -3 and becomes 0; the upper limit of 64 is kept by
        // rad_set_channel_volume.
        int8_t v = static_cast<int8_t>(c->volume - fx->vol_slide);
        rad_set_channel_volume(st, ch, v < 0 ? 0 : static_cast<uint8_t>(v));
    }
    if (fx->tone_dir != 0)
        rad_portamento(st, ch, fx, fx->tone_dir, true);
}

void rad_portamento(rad_state_record *st, uint8_t ch, rad_effects *fx, int8_t step, bool tone)
{
    rad_channel *c = &st->channels[ch];
    uint16_t f = static_cast<uint16_t>(c->frequency + step);
    int8_t o = c->octave;
    // Octave 4 with frequency 0x150 becomes octave 3 with 0x2A8; octave 0 has nothing below it and
    // stops at the lowest frequency.
    if (f < RAD_FREQ_LOW) {
        if (o > 0) {
            o--;
            f = static_cast<uint16_t>(f + RAD_FREQ_OCTAVE);
        } else {
            f = RAD_FREQ_LOW;
        }
    } else if (f > RAD_FREQ_HIGH) {
        if (o < 7) {
            o++;
            f = static_cast<uint16_t>(f - RAD_FREQ_OCTAVE);
        } else {
            f = RAD_FREQ_HIGH;
        }
    }
    if (tone) {
        // Once the target is reached the slide holds there.
        bool reached = step < 0 ? o < fx->tone_octave || (o == fx->tone_octave && f <= fx->tone_freq)
                                : o > fx->tone_octave || (o == fx->tone_octave && f >= fx->tone_freq);
        if (reached) {
            o = static_cast<int8_t>(fx->tone_octave);
            f = fx->tone_freq;
        }
    }
    c->octave = o;
    c->frequency = f;
    uint16_t first = rad_first_pair_channels[ch], second = rad_second_pair_channels[ch];
    uint16_t fa = static_cast<uint16_t>(f + c->detune_a), fb = static_cast<uint16_t>(f - c->detune_b);
    uint8_t block = static_cast<uint8_t>(o << 2);
    uint16_t b0_first = static_cast<uint16_t>(0xB0 + first), b0_second = static_cast<uint16_t>(0xB0 + second);
    rad_set_reg(st, static_cast<uint16_t>(0xA0 + first), static_cast<uint8_t>(fa & 0xFF));
    // Keeps the key bit, so that the pitch moves while the note goes on sounding.
    rad_set_reg(st, b0_first, static_cast<uint8_t>((rad_get_reg(st, b0_first) & 0xE0) | block | (fa >> 8 & 3)));
    rad_set_reg(st, static_cast<uint16_t>(0xA0 + second), static_cast<uint8_t>(fb & 0xFF));
    rad_set_reg(st, b0_second, static_cast<uint8_t>((rad_get_reg(st, b0_second) & 0xE0) | block | (fb >> 8 & 3)));
}

void rad_slide_direction(rad_state_record *st, uint8_t ch, rad_effects *fx)
{
    const rad_channel *c = &st->channels[ch];
    int8_t d = fx->tone_speed;
    if (d > 0) {
        // The octave is compared first, because frequency numbers compare only within one octave.
        if (fx->tone_octave < c->octave || (fx->tone_octave == c->octave && fx->tone_freq < c->frequency))
            d = static_cast<int8_t>(-d);
        else if (fx->tone_octave == c->octave && fx->tone_freq == c->frequency)
            d = 0;
    }
    fx->tone_dir = d;
}

void rad_transpose(rad_state_record *st, int8_t note, int8_t octave)
{
    if (!rad_is_note(st->note_num))
        return;
    if (octave != RAD_NO_OCTAVE_SHIFT) {
        // 3 is the neutral octave: a note in octave 4 with riff octave 5 moves to 6, and the
        // result is held within 0 to 7.
        int32_t o = st->octave_num + octave - RAD_NO_OCTAVE_SHIFT;
        st->octave_num = static_cast<int8_t>(o < 0 ? 0 : o > 7 ? 7 : o);
    }
    if (note != RAD_NO_NOTE_SHIFT) {
        // 12 is neutral, so a transposition goes down: note 2 with 7 gives -3, which becomes note
        // 9 one octave lower. In octave 0 it stops at note 1.
        int32_t n = st->note_num + note - RAD_NO_NOTE_SHIFT;
        if (n <= 0) {
            if (st->octave_num == 0) {
                n = 1;
            } else {
                n += 12;
                st->octave_num--;
            }
        }
        st->note_num = static_cast<int8_t>(n);
    }
}

void rad_set_feedback(rad_state_record *st, uint8_t ch, uint8_t pair, uint8_t value)
{
    if (pair > 1)
        return;
    uint16_t reg = static_cast<uint16_t>(0xC0 + (pair == 0 ? rad_first_pair_channels[ch]
                                                             : rad_second_pair_channels[ch]));
    // 0x31 keeps the panning bits and the lowest bit; feedback 5 goes into bits 1 to 3 as 0x0A.
    rad_set_reg(st, reg, static_cast<uint8_t>((rad_get_reg(st, reg) & 0x31) | ((value << 1) & 0x0E)));
}
