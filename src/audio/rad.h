// The music service: RAD 2.1 tunes replayed on the OPL3 from the timer
// interrupt. Loading and the queries run in the main loop; every other request
// goes through a command ring that the music tick drains.
#pragma once

#include <cstdint>

// The music record in its initial state: nothing plays, volume 255.
void rad_startup();
// Removes the music tick and, with a tune loaded, silences the chip.
void rad_shutdown();

// Loads a tune file at once (the music tick is removed meanwhile). False when
// the file does not open, is larger than 65,536 bytes, or is not a playable
// 2.1 tune; then nothing has changed and the tune loaded before plays on.
bool rad_load(const char *path);

// Command producers: each queues one command for the next music tick. When 255
// commands wait, the oldest is dropped.
void rad_play();
void rad_stop();
void rad_set_volume(uint8_t volume);
void rad_set_position(uint8_t order, uint8_t line);
void rad_fade_in(uint32_t milliseconds);
void rad_fade_out(uint32_t milliseconds);

// Queries, read from the record at once (the state the music tick last left).
// The path buffer is 256 bytes, zero-terminated: the last tune file opened.
const char *rad_get_path();
uint8_t rad_get_volume();
uint8_t rad_get_order();
uint8_t rad_get_line();
