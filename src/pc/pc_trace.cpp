#include "pc/pc_trace.h"

#include <cstdio>

#include "pc/pc.h"
#include "pc/pc_clock.h"
#include "pc/pc_machine.h"

namespace {

// A plain pointer: the file must stay usable until the last exit handler of
// the process has made its port writes.
FILE *trace_file = nullptr;

}  // namespace

void pc_trace_open(const std::string &path)
{
    pc_trace_close();
    trace_file = fopen(path.c_str(), "w");
    if (!trace_file)
        pc_fail("cannot write the port trace %s", path.c_str());
}

void pc_trace_write(uint16_t port, uint8_t value)
{
    if (!trace_file)
        return;
    fprintf(trace_file, "%lld %04x %02x\n", static_cast<long long>(pc_clock_now() / PC_NS_PER_US),
            port, value);
}

void pc_trace_close()
{
    if (trace_file) {
        fclose(trace_file);
        trace_file = nullptr;
    }
}
