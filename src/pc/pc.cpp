#include "pc/pc.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/pc_audit.h"
#include "pc/pc_bios.h"
#include "pc/pc_clock.h"
#include "pc/pc_cpu.h"
#include "pc/pc_front.h"
#include "pc/pc_go32.h"
#include "pc/pc_input.h"
#include "pc/pc_kbc.h"
#include "pc/pc_machine.h"
#include "pc/pc_memory.h"
#include "pc/pc_mouse.h"
#include "pc/pc_opl.h"
#include "pc/pc_pic.h"
#include "pc/pc_pit.h"
#include "pc/pc_ports.h"
#include "pc/pc_retrace.h"
#include "pc/pc_speaker.h"
#include "pc/pc_trace.h"
#include "pc/pc_uart.h"
#include "pc/pc_vga.h"

namespace {

// The machine's devices in the order they are reset and, for those with
// scheduled events, run at each instant: the retrace before the keyboard
// controller, so that input fed at a retrace start lands at that instant. The
// VGA after the memory, the BIOS and the retrace, whose hooks it joins.
const pc_device *const devices[] = {
    &pc_memory_device, &pc_bios_device,    &pc_pic_device,   &pc_pit_device,
    &pc_speaker_device, &pc_retrace_device, &pc_vga_device,   &pc_front_device, &pc_input_device,
    &pc_kbc_device,    &pc_mouse_device,   &pc_opl_device,   &pc_uart_device,
};

bool started = false;
bool ever_started = false;
pc_settings settings;

void start_with(const pc_settings_lookup &lookup)
{
    // Set first: the resets below use the machine and must not start it again.
    started = true;
    pc_settings_read(&settings, lookup);
    pc_clock_reset(settings.host_clock);
    pc_cpu_reset();
    pc_go32_reset();
    pc_ports_reset();
    for (const pc_device *d : devices)
        d->reset();
    if (!settings.trace_path.empty())
        pc_trace_open(settings.trace_path);
    pc_audit_set_path(settings.audit_path);
    ever_started = true;
}

const char *from_environment(const char *name)
{
    return getenv(name);
}

// The audit must see the machine after every exit handler of the program has
// run. Exit handlers registered after an object's construction run before its
// destruction, and this object is constructed before any other (priority 101,
// the first a program may use), so its destructor runs after all of them and
// after the other static objects are gone; what it reads is plain data.
struct last_word {
    last_word() = default;
    ~last_word()
    {
        if (ever_started)
            pc_audit_write();
        pc_trace_close();
    }
};

__attribute__((init_priority(101))) last_word at_the_very_end;

}  // namespace

const pc_device *const *pc_devices(int *count)
{
    *count = static_cast<int>(sizeof devices / sizeof devices[0]);
    return devices;
}

const pc_settings &pc_config()
{
    return settings;
}

void pc_ensure_started()
{
    if (!started)
        pc_start();
}

namespace {

void pc_complain(const char *format, va_list args)
{
    fputs("pc: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}

}  // namespace

void pc_fail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    pc_complain(format, args);
    va_end(args);
    exit(PC_EXIT_MACHINE_FAILED);
}

void pc_crash(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    pc_complain(format, args);
    va_end(args);
    abort();
}

std::string pc_read_host_file(const std::string &path, const char *what)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        pc_fail("cannot read the %s %s", what, path.c_str());
    std::string bytes;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.append(buffer, n);
    fclose(f);
    return bytes;
}

void pc_start()
{
    if (!started)
        start_with(from_environment);
}

void pc_stop()
{
    if (!started)
        return;
    pc_trace_close();
    pc_uart_close_peers();
    started = false;
    pc_clock_machine_changed();  // the next entry starts the machine again
}

void pc_reset()
{
    pc_stop();
    start_with(from_environment);
}

void pc_reset_with(const std::vector<std::string> &list)
{
    pc_stop();
    start_with([&list](const char *name) -> const char * {
        size_t n = strlen(name);
        for (const std::string &e : list)
            if (e.size() > n && e.compare(0, n, name) == 0 && e[n] == '=')
                return e.c_str() + n + 1;
        return nullptr;
    });
}

int64_t pc_now_ns()
{
    pc_ensure_started();
    return pc_clock_now();
}

void pc_idle()
{
    pc_clock_break_run();
    pc_clock_wait(PC_NEVER);
}

void pc_run_for(int64_t ns)
{
    pc_ensure_started();
    pc_clock_machine_changed();
    int64_t end = pc_clock_now() + ns;
    pc_cpu_deliver();
    while (pc_clock_now() < end)
        pc_clock_wait(end);
}

void pc_run_retraces(uint64_t n)
{
    uint64_t target = pc_retrace_count() + n;
    pc_clock_machine_changed();
    while (pc_retrace_count() < target)
        pc_clock_wait(PC_NEVER);
}

bool pc_run_until(const std::function<bool()> &done, int64_t limit_ns)
{
    pc_ensure_started();
    pc_clock_machine_changed();
    int64_t end = pc_clock_now() + limit_ns;
    pc_cpu_deliver();
    while (!done()) {
        if (pc_clock_now() >= end)
            return false;
        pc_clock_wait(end);
    }
    return true;
}
