// The driver tables of a fuzz target: no devices at all. The core library's
// driver pointers need the platform's tables; each target supplies the video
// table itself, since what a parser's output is drawn with differs. Unlike a
// real platform's, every slot here is null on purpose: a parser has no
// business with a device, and one that called a slot would crash, which the
// fuzzer reports.
#include "drivers.h"

namespace {
const system_driver null_system{};
const timer_driver null_timer{};
const keyboard_driver null_keyboard{};
const mouse_driver null_mouse{};
const serial_driver null_serial{};
const opl_driver null_opl{};
const pcspeaker_driver null_pcspeaker{};
}  // namespace

const system_driver &platform_system_driver = null_system;
const timer_driver &platform_timer_driver = null_timer;
const keyboard_driver &platform_keyboard_driver = null_keyboard;
const mouse_driver &platform_mouse_driver = null_mouse;
const serial_driver &platform_serial_driver = null_serial;
const opl_driver &platform_opl_driver = null_opl;
const pcspeaker_driver &platform_pcspeaker_driver = null_pcspeaker;
