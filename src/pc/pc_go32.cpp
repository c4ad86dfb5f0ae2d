/*
 * Hands out iret wrappers and reads and writes interrupt vectors for the _go32_dpmi calls. A
 * program puts its handler's address in a _go32_dpmi_seginfo, has allocation swap it for the
 * address of a pool entry, and installs that with the set call. When the entry is called it looks
 * in its slot and passes the stored function to pc_cpu_call. Allocation, freeing and the entries
 * share the slot table.
 */
#include "pc/pc_go32.h"

#include <array>
#include <utility>

#include "pc/djgpp.h"
#include "pc/pc.h"
#include "pc/pc_clock.h"
#include "pc/pc_cpu.h"
#include "pc/pc_machine.h"

uint32_t _go32_interrupt_stack_size = 32256;
uint16_t __djgpp_ds_alias = PC_PROGRAM_DS;

namespace {

// An iret wrapper is an entry of its own that calls the wrapped function and
// returns (the machine's delivery does the iret). Code cannot be made at run
// time here, so the entries are a fixed pool of functions, one per slot.
constexpr int WRAPPER_SLOTS = 16;

struct wrapper_slot {
    bool in_use;
    uintptr_t function;
};

std::array<wrapper_slot, WRAPPER_SLOTS> slots{};

// The slot is looked up at call time, so freeing it takes effect even while a vector still holds
// this entry's address.
template <int I>
void wrapper_entry()
{
    if (!slots[I].in_use)
        pc_crash("interrupt through a freed iret wrapper");
    pc_cpu_call(slots[I].function);
}

template <int... I>
constexpr std::array<void (*)(), sizeof...(I)> make_entries(std::integer_sequence<int, I...>)
{
    return {&wrapper_entry<I>...};
}

const std::array<void (*)(), WRAPPER_SLOTS> entries =
    make_entries(std::make_integer_sequence<int, WRAPPER_SLOTS>{});

uintptr_t entry_address(int slot)
{
    return reinterpret_cast<uintptr_t>(entries[static_cast<size_t>(slot)]);
}

int slot_of_entry(uintptr_t address)
{
    for (int i = 0; i < WRAPPER_SLOTS; i++)
        if (entry_address(i) == address)
            return i;
    return -1;
}

bool valid_vector(int vector)
{
    return vector >= 0 && vector <= 255;
}

}  // namespace

void pc_go32_reset()
{
    slots.fill(wrapper_slot{});
}

int32_t pc_go32_wrappers_in_use()
{
    int32_t n = 0;
    for (const wrapper_slot &s : slots)
        n += s.in_use ? 1 : 0;
    return n;
}

int _go32_dpmi_get_protected_mode_interrupt_vector(int vector, _go32_dpmi_seginfo *info)
{
    pc_clock_enter(PC_CALL_COST_NS);
    if (!valid_vector(vector))
        return -1;
    pc_vector v = pc_cpu_vector(vector);
    info->pm_offset = v.offset;
    info->pm_selector = v.selector;
    return 0;
}

int _go32_dpmi_set_protected_mode_interrupt_vector(int vector, _go32_dpmi_seginfo *info)
{
    pc_clock_enter(PC_CALL_COST_NS);
    if (!valid_vector(vector))
        return -1;
    pc_cpu_set_vector(vector, pc_vector{info->pm_offset, info->pm_selector});
    return 0;
}

// On success info is rewritten in place, so a caller that needs the original function's address
// must keep a copy. With all 16 slots taken the call returns -1 and leaves info as it was.
int _go32_dpmi_allocate_iret_wrapper(_go32_dpmi_seginfo *info)
{
    pc_clock_enter(PC_CALL_COST_NS);
    if (info->pm_offset == 0)
        return -1;
    for (int i = 0; i < WRAPPER_SLOTS; i++) {
        if (slots[static_cast<size_t>(i)].in_use)
            continue;
        slots[static_cast<size_t>(i)] = wrapper_slot{true, info->pm_offset};
        info->pm_offset = entry_address(i);
        info->pm_selector = PC_PROGRAM_CS;
        return 0;
    }
    return -1;
}

// info must hold the entry address that allocation wrote, not the wrapped function's. No vector is
// changed here, so restore the vector first: an interrupt through the freed entry ends in
// pc_crash. A second free returns -1.
int _go32_dpmi_free_iret_wrapper(_go32_dpmi_seginfo *info)
{
    pc_clock_enter(PC_CALL_COST_NS);
    int slot = slot_of_entry(info->pm_offset);
    if (slot < 0 || !slots[static_cast<size_t>(slot)].in_use)
        return -1;
    slots[static_cast<size_t>(slot)] = wrapper_slot{};
    return 0;
}

int _go32_dpmi_lock_data(void *, unsigned long)
{
    pc_clock_enter(PC_CALL_COST_NS);
    return 0;
}

int _go32_dpmi_lock_code(void *, unsigned long)
{
    pc_clock_enter(PC_CALL_COST_NS);
    return 0;
}

uint16_t _go32_my_cs()
{
    return PC_PROGRAM_CS;
}

// Only the offset is used; the selector plays no part.
void pc_chain_vector(const _go32_dpmi_seginfo *vector)
{
    pc_ensure_started();
    pc_cpu_call(vector->pm_offset);
}
