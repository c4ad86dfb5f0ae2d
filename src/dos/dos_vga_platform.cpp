// The program's video table: the VGA driver. Kept apart from the driver so
// that test programs, which bind tables of their own, can link the driver.
#include "dos/dos_vga.h"

const video_driver &platform_video_driver = dos_vga_driver;
