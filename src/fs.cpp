#include "fs.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include <physfs.h>

#include "fs_file.h"
#include "log.h"

namespace {

constexpr size_t MAX_ARCHIVES = 256;
constexpr size_t MAX_ARCHIVE_NAME = 255;

// Only directories and ZIP archives may be mounted: a ".ql" file that another
// archiver of the library would take (GRP, 7z, ...) is refused like any
// other file that is not a ZIP archive.
void fs_keep_only_zip()
{
    // The library's list changes as archivers go, so the names are copied first.
    std::vector<std::string> extensions;
    if (const PHYSFS_ArchiveInfo **types = PHYSFS_supportedArchiveTypes())
        for (; *types; ++types)
            extensions.emplace_back((*types)->extension);
    for (const std::string &extension : extensions)
        if (extension != "ZIP")
            PHYSFS_deregisterArchiver(extension.c_str());
}

// Case matters: ".ql" and ".QL" only, taken from the last "." of the name.
bool fs_is_archive_name(const char *name)
{
    const char *dot = strrchr(name, '.');
    return dot && (strcmp(dot, ".ql") == 0 || strcmp(dot, ".QL") == 0);
}

// The matching names of the current directory in the order it lists them,
// at most 256; the directory is not read past the 256th.
std::vector<std::string> fs_list_archives()
{
    std::vector<std::string> names;
    DIR *dir = opendir("./");
    if (!dir)
        return names;
    while (const dirent *entry = readdir(dir)) {
        if (!fs_is_archive_name(entry->d_name))
            continue;
        names.emplace_back(entry->d_name, strnlen(entry->d_name, MAX_ARCHIVE_NAME));
        if (names.size() == MAX_ARCHIVES) {
            log_debug("fs_init: More than 255 .QL files found! Please consolidate them\n");
            break;
        }
    }
    closedir(dir);
    return names;
}

}  // namespace

void fs_init(const char *program_name, int32_t count, char *const *paths)
{
    PHYSFS_init(program_name);
    fs_keep_only_zip();
    if (count == 0) {
        fs_mount_archives();
        return;
    }
    for (int32_t i = 0; i < count; ++i)
        fs_mount(paths[i], true);
}

bool fs_mount(const char *path, bool append)
{
    bool mounted = PHYSFS_mount(path, "/", append ? 1 : 0) != 0;
    if (mounted)
        log_debug("fs_mount: Adding %s to search path\n", path);
    else
        log_debug("fs_mount: Failed to add %s to search path!\n", path);
    return mounted;
}

void fs_mount_archives()
{
    fs_mount(".", true);
    std::vector<std::string> names = fs_list_archives();
    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) { return strcmp(a.c_str(), b.c_str()) < 0; });
    for (const std::string &name : names)
        fs_mount(name.c_str(), true);
}

bool fs_exists(const char *path)
{
    return PHYSFS_exists(path) != 0;
}

void fs_set_write_dir(const char *path)
{
    // Copied: setting the new write directory frees the library's text.
    if (const char *old = PHYSFS_getWriteDir()) {
        std::string old_path = old;
        PHYSFS_unmount(old_path.c_str());
    }
    fs_mount(path, false);
    PHYSFS_setWriteDir(path);
}

void fs_shutdown()
{
    fs_file_shutdown();
    PHYSFS_deinit();
}
