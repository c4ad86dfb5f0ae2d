/*
 * Backs the machine's low megabyte with one static array, which pc_memory_at indexes by linear
 * address. The word and dword helpers build on it byte by byte, so the layout is little-endian on
 * any host. The near-pointer calls tell the registered hooks first and then change one flag. A
 * reset of this device drops the hooks, so other devices must register after it.
 */
#include "pc/pc_memory.h"

#include <array>
#include <cstring>

#include "pc/djgpp.h"
#include "pc/pc.h"
#include "pc/pc_clock.h"

namespace {

constexpr size_t MAX_HOOKS = 4;

alignas(16) uint8_t conventional[PC_CONVENTIONAL_SIZE];
bool nearptr = false;
std::array<void (*)(bool), MAX_HOOKS> hooks{};

void tell_hooks(bool enabled)
{
    for (auto hook : hooks)
        if (hook)
            hook(enabled);
}

// Whether the memory may hold something: static storage starts zero, and
// nothing reaches it before the machine's first reset, so that reset need
// not touch (and so fault in) the whole megabyte.
bool memory_used = false;

void memory_reset()
{
    if (memory_used)
        memset(conventional, 0, sizeof conventional);
    memory_used = true;
    nearptr = false;
    hooks.fill(nullptr);
}

}  // namespace

uintptr_t __djgpp_conventional_base = reinterpret_cast<uintptr_t>(conventional);

const pc_device pc_memory_device = {"memory", memory_reset, nullptr, nullptr};

uint8_t *pc_memory_at(uint32_t linear)
{
    // The mask needs a power-of-two size; addresses past the end wrap, so 0x100010 lands on 0x10.
    return conventional + (linear & (PC_CONVENTIONAL_SIZE - 1));
}

uint16_t pc_memory_word(uint32_t linear)
{
    const uint8_t *p = pc_memory_at(linear);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t pc_memory_dword(uint32_t linear)
{
    return pc_memory_word(linear) | static_cast<uint32_t>(pc_memory_word(linear + 2)) << 16;
}

void pc_memory_set_word(uint32_t linear, uint16_t value)
{
    uint8_t *p = pc_memory_at(linear);
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void pc_memory_set_dword(uint32_t linear, uint32_t value)
{
    pc_memory_set_word(linear, static_cast<uint16_t>(value));
    // Each half wraps on its own: at 0xffffe the high word goes to address 0.
    pc_memory_set_word(linear + 2, static_cast<uint16_t>(value >> 16));
}

bool pc_memory_nearptr_enabled()
{
    return nearptr;
}

void pc_memory_on_nearptr(void (*hook)(bool enabled))
{
    for (auto &slot : hooks) {
        if (!slot) {
            slot = hook;
            return;
        }
    }
    pc_crash("too many near-pointer hooks");
}

int __djgpp_nearptr_enable()
{
    pc_clock_enter(PC_CALL_COST_NS);
    // A refusal returns before the hooks run and leaves the flag as it was.
    if (!pc_config().nearptr)
        return 0;
    tell_hooks(true);
    nearptr = true;
    return 1;
}

void __djgpp_nearptr_disable()
{
    pc_clock_enter(PC_CALL_COST_NS);
    tell_hooks(false);
    nearptr = false;
}
