// The RAD replay: turns the tune in the player record into OPL3 register
// writes, one tick at a time. It runs inside the timer interrupt, so it
// allocates nothing, reads no file, and reaches the chip only through the OPL
// driver's write slot; every read-modify-write reads the register shadow.
#pragma once

#include <cstdint>

#include "audio/rad_format.h"

// One tick: riffs, the pattern line, then the running effects. Does nothing
// unless a tune is initialised and playing.
void rad_update(rad_state_record *st);
// Silences and configures the chip (433 writes), then rewinds.
void rad_reset(rad_state_record *st);
// The position part of the reset, without touching the chip: the tune's start,
// cleared channels, not playing.
void rad_rewind(rad_state_record *st);

void rad_play_line(rad_state_record *st);
void rad_tick_riff(rad_state_record *st, uint8_t ch, rad_riff *riff, bool channel_riff);
void rad_play_note(rad_state_record *st, uint8_t ch, int8_t note, int8_t octave, uint8_t inst,
                   uint8_t effect, uint8_t param, rad_source source, uint8_t op);
void rad_load_instrument(rad_state_record *st, uint8_t ch);
void rad_note_on(rad_state_record *st, uint8_t ch, int8_t octave, int8_t note);
void rad_set_channel_volume(rad_state_record *st, uint8_t ch, uint8_t volume);
void rad_continue_effects(rad_state_record *st, uint8_t ch, rad_effects *fx);
void rad_portamento(rad_state_record *st, uint8_t ch, rad_effects *fx, int8_t step, bool tone);
void rad_slide_direction(rad_state_record *st, uint8_t ch, rad_effects *fx);
void rad_transpose(rad_state_record *st, int8_t note, int8_t octave);
void rad_set_feedback(rad_state_record *st, uint8_t ch, uint8_t pair, uint8_t value);
void rad_reset_effects(rad_effects *fx);
void rad_set_reg(rad_state_record *st, uint16_t reg, uint8_t value);
uint8_t rad_get_reg(const rad_state_record *st, uint16_t reg);
