#include "run_program.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_dir.h"

namespace {

// Files beside the current directory would show up in directory scans of the
// code under test, so the output goes to the system's temporary directory.
std::string capture_path(const char *what)
{
    return "/tmp/quillamo-run-" + std::to_string(getpid()) + "-" + what;
}

void redirect(int fd, const std::string &path)
{
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file >= 0) {
        dup2(file, fd);
        close(file);
    }
}

run_result finish(pid_t pid, const std::string &out_path, const std::string &err_path)
{
    run_result r;
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    r.out = read_host_file(out_path);
    r.err = read_host_file(err_path);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return r;
}

// Runs child in a forked process with its output going to capture files;
// child must not return.
run_result spawn(const std::function<void()> &child)
{
    std::string out_path = capture_path("out");
    std::string err_path = capture_path("err");
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        redirect(1, out_path);
        redirect(2, err_path);
        child();
    }
    return finish(pid, out_path, err_path);
}

}  // namespace

run_result run_in_child(const std::function<void()> &body)
{
    return spawn([&] {
        body();
        exit(0);
    });
}

run_result run_program(const std::string &path, const std::vector<std::string> &args,
                       const std::vector<std::string> &env)
{
    return spawn([&] {
        for (const std::string &e : env)
            putenv(strdup(e.c_str()));
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    });
}
