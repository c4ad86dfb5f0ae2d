#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "log.h"
#include "temp_dir.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(Log, WithoutDebugNoFileAndOnlyErrorsOnStandardOutput)
{
    temp_dir dir;
    write_host_file("quillamo.log", "left from an earlier run\n");
    CaptureStdout();
    log_init(false);
    log_debug("debug %d\n", 1);
    log_print("error %d\n", 2);
    log_close();
    EXPECT_EQ(GetCapturedStdout(), "error 2\n");
    // An existing log file is neither truncated nor written.
    EXPECT_EQ(read_host_file("quillamo.log"), "left from an earlier run\n");
    EXPECT_EQ(log_debug("x"), 0);
}

TEST(Log, WithDebugBothGoToTheTruncatedFileAndFallBackAfterClose)
{
    temp_dir dir;
    write_host_file("quillamo.log", "old contents that must go\n");
    CaptureStdout();
    log_init(true);
    EXPECT_EQ(log_debug("fs_mount: Adding %s to search path\n", "data"), 37);
    log_print("script_render(): error: %s\n", "boom");
    // Lines are flushed at once: the file is complete while still open.
    EXPECT_EQ(read_host_file("quillamo.log"),
              "fs_mount: Adding data to search path\nscript_render(): error: boom\n");
    log_close();
    log_debug("after close\n");
    log_print("error after close\n");
    EXPECT_EQ(GetCapturedStdout(), "after close\nerror after close\n");
    EXPECT_EQ(read_host_file("quillamo.log"),
              "fs_mount: Adding data to search path\nscript_render(): error: boom\n");
    log_init(false);
}

TEST(Log, UnwritableDirectoryFallsBackToStandardOutput)
{
    temp_dir dir;
    // A directory in the way of the file makes the open fail even for root.
    ASSERT_EQ(mkdir("quillamo.log", 0755), 0);
    CaptureStdout();
    log_init(true);
    log_debug("debug line\n");
    log_print("error line\n");
    log_close();
    EXPECT_EQ(GetCapturedStdout(), "debug line\nerror line\n");
    log_init(false);
}

}  // namespace
