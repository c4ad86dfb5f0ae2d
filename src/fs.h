// The virtual file system: directories and ZIP archives mounted at "/" into
// one search path, and a write directory mounted in front of it once the game
// has named itself.
#pragma once

#include <cstdint>

// Starts PhysicsFS and mounts the count paths in order, or, when there are
// none, the current directory and the ".ql"/".QL" archives in it.
void fs_init(const char *program_name, int32_t count, char *const *paths);
// Mounts a directory or archive at "/", at the end (append) or the front.
bool fs_mount(const char *path, bool append);
// The current directory, then its archives in byte order (at most 256).
void fs_mount_archives();
// Whether the path is found anywhere in the search path.
bool fs_exists(const char *path);
// Makes the host path the write directory, mounted in front of the search path.
void fs_set_write_dir(const char *path);
// Releases the pushback store and the temporary files, then stops PhysicsFS.
void fs_shutdown();
