// The program runs on the DOS drivers: the platform references the engine
// binds its driver pointers to at start-up. Kept apart from the drivers, so
// that the tests can link the drivers beside tables of their own.
#include "dos/dos.h"

const system_driver &platform_system_driver = dos_system_driver;
const timer_driver &platform_timer_driver = dos_timer_driver;
const keyboard_driver &platform_keyboard_driver = dos_keyboard_driver;
const mouse_driver &platform_mouse_driver = dos_mouse_driver;
const serial_driver &platform_serial_driver = dos_serial_driver;
const opl_driver &platform_opl_driver = dos_opl_driver;
const pcspeaker_driver &platform_pcspeaker_driver = dos_pcspeaker_driver;
