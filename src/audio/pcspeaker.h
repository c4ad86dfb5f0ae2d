// The PC-speaker player: a square-wave tone, an 8-bit sample played by
// pulse-width modulation at the timer's high rate, or a sequence of timer
// divisors stepped at a fixed rate. One sound at a time; the two ticks run
// inside the timer interrupt, everything else in the main loop.
#pragma once

#include <array>
#include <cstdint>

enum : uint8_t {
    PCSPEAKER_IDLE = 0,
    PCSPEAKER_TONE = 1,
    PCSPEAKER_SAMPLE_8K = 2,
    PCSPEAKER_SAMPLE_16K = 3,
    PCSPEAKER_DATA = 4,
};

struct pcspeaker_state_record {
    volatile uint8_t mode;
    uint8_t *sample;          // owned
    uint32_t sample_len;
    uint16_t *divisors;       // owned
    uint32_t divisor_count;
    uint16_t step;            // one divisor's length in sixteenths of a millisecond
    uint16_t accumulator;     // sixteenths elapsed in the current step
    uint32_t position;        // ticks since the sample started, or the divisor sounding
};

extern pcspeaker_state_record pcspeaker_state;
// Pulse length in timer cycles for each sample value.
extern std::array<uint8_t, 256> pcspeaker_pwm_table;

// A divisor sequence and the rate it plays at: the object behind a script's
// QLPCSpeakerData handle. 0 is a rest, 0xFFFF ends the sequence.
struct pcspeaker_data {
    uint16_t *divisors;  // owned
    uint32_t count;
    uint16_t rate;       // divisors per second
    char *name;          // owned, or null
};

struct pcspeaker_ifs_list {
    pcspeaker_data **entries;
    uint32_t count;
};

void pcspeaker_init();
void pcspeaker_shutdown();
void pcspeaker_tone(float frequency);
// The buffers pass to the player, also when it refuses them (then they are freed).
void pcspeaker_play_sample(uint8_t *buffer, uint32_t length, uint32_t rate);
void pcspeaker_play_data(uint16_t *buffer, uint32_t count, uint32_t rate);
void pcspeaker_stop();
void pcspeaker_set_divisor(uint16_t divisor);

// Called by the timer interrupt: the sample tick on every high-rate tick, the
// data tick on every tick.
void pcspeaker_sample_tick();
void pcspeaker_data_tick();

pcspeaker_data *pcspeaker_data_new(uint16_t *divisors, uint32_t count, uint16_t rate, char *name);
void pcspeaker_data_free(pcspeaker_data *data);

// Loads an "Inverse Frequency Sound" bank; the list and everything in it
// belong to the caller (free with pcspeaker_ifs_list_free). Null on failure.
pcspeaker_ifs_list *load_pc_speaker_ifs(const char *path);
void pcspeaker_ifs_list_free(pcspeaker_ifs_list *list);
