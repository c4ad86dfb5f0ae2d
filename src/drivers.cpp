/*
 * Holds the engine's eight driver pointers, which are null until drivers_bind stores the addresses
 * of the linked platform's tables, so it must run before anything calls through one of them.
 */
#include "drivers.h"

const system_driver *sys_drv;
const timer_driver *timer_drv;
const keyboard_driver *keyboard_drv;
const mouse_driver *mouse_drv;
const serial_driver *serial_drv;
const opl_driver *opl_drv;
const pcspeaker_driver *pcspeaker_drv;
const video_driver *video_drv;

void drivers_bind()
{
    sys_drv = &platform_system_driver;
    timer_drv = &platform_timer_driver;
    keyboard_drv = &platform_keyboard_driver;
    mouse_drv = &platform_mouse_driver;
    serial_drv = &platform_serial_driver;
    opl_drv = &platform_opl_driver;
    pcspeaker_drv = &platform_pcspeaker_driver;
    video_drv = &platform_video_driver;
}
