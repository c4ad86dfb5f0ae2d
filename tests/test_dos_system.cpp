// The DOS system driver (the app-data path and the write directory), and what
// every driver leaves behind when the process ends through exit: the
// machine's audit after a fatal exit(1) and after an orderly shutdown.
#include <gtest/gtest.h>

#include <physfs.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "audio/pcspeaker.h"
#include "dos/dos.h"
#include "fs.h"
#include "log.h"
#include "pc/pc.h"
#include "pc/pc_audit.h"
#include "run_program.h"
#include "temp_dir.h"

namespace {

constexpr int64_t MS = PC_NS_PER_MS;

std::string app_data_path()
{
    char *path = dos_system_driver.get_app_data_path();
    std::string text = path;
    free(path);
    return text;
}

std::string current_directory()
{
    std::vector<char> buffer(8192);
    return getcwd(buffer.data(), buffer.size()) ? buffer.data() : "";
}

// Makes and enters directories below the current one until the current
// directory's path is exactly length characters long.
void enter_path_of_length(size_t length)
{
    std::string here = current_directory();
    ASSERT_LT(here.size() + 2, length);
    while (here.size() < length) {
        size_t room = length - here.size() - 1;  // after the "/"
        // A last component takes what is left; others leave room for one more.
        size_t n = room <= 200 ? room : std::min<size_t>(200, room - 2);
        std::string name(n, 'd');
        ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
        ASSERT_EQ(chdir(name.c_str()), 0);
        here = current_directory();
    }
    ASSERT_EQ(here.size(), length);
}

TEST(DosSystem, AppDataPathIsTheCurrentDirectoryWithASlash)
{
    temp_dir dir;
    std::string here = current_directory();
    EXPECT_EQ(app_data_path(), here + "/");
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(app_data_path(), "/");  // no second slash at the root
}

TEST(DosSystem, AppDataPathAtItsLengthLimits)
{
    struct {
        size_t length;
        const char *what;
    } cases[] = {{510, "gets its slash"}, {511, "fills the buffer: no slash"},
                 {512, "too long for the buffer: empty"}};
    for (const auto &c : cases) {
        temp_dir dir;
        enter_path_of_length(c.length);
        std::string path = app_data_path();
        if (c.length == 510)
            EXPECT_EQ(path, current_directory() + "/") << c.what;
        else if (c.length == 511)
            EXPECT_EQ(path, current_directory()) << c.what;
        else
            EXPECT_EQ(path, "") << c.what;
    }
}

TEST(DosSystem, GameInfoSetsTheWriteDirectory)
{
    temp_dir dir;
    fs_init("quillamo", 0, nullptr);
    EXPECT_EQ(PHYSFS_getWriteDir(), nullptr);
    dos_system_driver.set_game_info("A Game", nullptr, "game.id");
    ASSERT_NE(PHYSFS_getWriteDir(), nullptr);
    EXPECT_EQ(std::string(PHYSFS_getWriteDir()), current_directory() + "/");
    dos_system_driver.set_game_info("A Game", "1.0", "game.id");  // set again, no harm
    EXPECT_EQ(std::string(PHYSFS_getWriteDir()), current_directory() + "/");
    PHYSFS_File *f = PHYSFS_openWrite("SAVE.000");
    ASSERT_NE(f, nullptr);
    PHYSFS_close(f);
    EXPECT_TRUE(fs_exists("SAVE.000"));
    fs_shutdown();
}

// Stands for the music tick: keeps two voices keyed on.
uint32_t key_two_voices(void *, int32_t, uint32_t)
{
    if (opl_drv->is_present()) {
        opl_drv->write(0x0B0, 0x31);
        opl_drv->write(0x1B0, 0x31);
    }
    return 1;
}

// Starts the drivers in the engine's order (there is no video driver here),
// with music keying the OPL and a divisor sequence on the speaker.
void start_everything(const std::string &audit_path)
{
    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual", "QUILLAMO_PC_AUDIT=" + audit_path});
    sys_drv = &dos_system_driver;
    timer_drv = &dos_timer_driver;
    keyboard_drv = &dos_keyboard_driver;
    mouse_drv = &dos_mouse_driver;
    serial_drv = &dos_serial_driver;
    opl_drv = &dos_opl_driver;
    pcspeaker_drv = &dos_pcspeaker_driver;
    sys_drv->init();
    log_init(true);
    timer_drv->init();
    pcspeaker_drv->init();
    opl_drv->init();
    serial_drv->init();
    mouse_drv->init();
    keyboard_drv->init();
    opl_drv->add_callback(1, key_two_voices, nullptr);
    std::vector<uint16_t> tune(200, 3000);
    auto *buffer = static_cast<uint16_t *>(malloc(tune.size() * sizeof(uint16_t)));
    memcpy(buffer, tune.data(), tune.size() * sizeof(uint16_t));
    pcspeaker_play_data(buffer, static_cast<uint32_t>(tune.size()), 100);
    pc_run_for(20 * MS);
    // What the machine would say if the process ended without exit handlers.
    fputs(pc_audit_text().c_str(), stdout);
    fflush(stdout);
}

void orderly_shutdown()
{
    mouse_drv->shutdown();
    keyboard_drv->shutdown();
    serial_drv->shutdown();
    opl_drv->shutdown();
    pcspeaker_drv->shutdown();
    timer_drv->shutdown();
    sys_drv->shutdown();
    log_close();
}

const char *const RUNNING =
    "vector8=program\nvector9=program\npit0_divisor=1193\npit0_mode=2\nspeaker=on\n"
    "video_mode=03\nopl_keyed=2\nopl_early_writes=0\niret_wrappers=1\n";
const char *const RESTORED =
    "vector8=bios\nvector9=bios\npit0_divisor=65536\npit0_mode=3\nspeaker=off\n"
    "video_mode=03\nopl_keyed=0\nopl_early_writes=0\niret_wrappers=0\n";

TEST(DosExit, FatalExitRestoresEveryDevice)
{
    temp_dir dir;
    std::string audit = dir.path + "/audit.txt";
    run_result r = run_in_child([&] {
        start_everything(audit);
        exit(1);  // as a fatal script error ends the program
    });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, RUNNING);
    // The exit handlers put back the timer's vector and 18.2 Hz, the
    // keyboard's vector, a silent speaker and a cleared OPL.
    EXPECT_EQ(read_host_file(audit), RESTORED);
    std::string log = read_host_file("quillamo.log");
    EXPECT_NE(log.find("dos:timer_shutdown: "), std::string::npos);
}

TEST(DosExit, OrderlyShutdownThenExitRestoresOnce)
{
    temp_dir dir;
    std::string audit = dir.path + "/audit.txt";
    run_result r = run_in_child([&] {
        start_everything(audit);
        orderly_shutdown();
        log_init(true);  // the exit handlers' second run must log nothing
        exit(0);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, RUNNING);
    EXPECT_EQ(read_host_file(audit), RESTORED);
    EXPECT_EQ(read_host_file("quillamo.log"), "");
}

}  // namespace
