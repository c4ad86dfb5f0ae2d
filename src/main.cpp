// The program: the engine on the DOS drivers. The platform references that
// the engine binds its driver pointers to at start-up are defined here, in
// the one source only the program links, so that the tests can link the
// drivers beside tables of their own.
#include "dos/dos.h"
#include "dos/dos_vga.h"
#include "engine.h"

const system_driver &platform_system_driver = dos_system_driver;
const timer_driver &platform_timer_driver = dos_timer_driver;
const keyboard_driver &platform_keyboard_driver = dos_keyboard_driver;
const mouse_driver &platform_mouse_driver = dos_mouse_driver;
const serial_driver &platform_serial_driver = dos_serial_driver;
const opl_driver &platform_opl_driver = dos_opl_driver;
const pcspeaker_driver &platform_pcspeaker_driver = dos_pcspeaker_driver;
const video_driver &platform_video_driver = dos_vga_driver;

int main(int argc, char **argv)
{
    engine_main(argc, argv);
}
