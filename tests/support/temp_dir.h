// A fresh directory under the system's temporary directory, made the current
// directory for the life of the record and removed with its contents after.
#pragma once

#include <string>
#include <vector>

struct temp_dir {
    std::string path;
    std::string old_cwd;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
};

// Writes bytes to a host file (relative to the current directory or absolute).
void write_host_file(const std::string &path, const std::string &bytes);
// Reads a whole host file; empty when it does not exist.
std::string read_host_file(const std::string &path);
bool host_file_exists(const std::string &path);
// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string &text);
