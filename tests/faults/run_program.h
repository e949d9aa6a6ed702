// SPDX-License-Identifier: MIT
#pragma once
// Runs a program of ours as a child process, optionally with a limit on the size of any file it
// writes: past the limit a write fails as on a full disk (EFBIG, with SIGXFSZ ignored), in the
// middle of whatever the program was writing. `env` adds variables ("NAME=value");
// `ignored_signal` starts it with that signal ignored, as nohup does.
#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace kra::test {

struct RunResult {
  bool exited = false;  // false: killed by a signal (a crash)
  int status = -1;
};

inline RunResult RunProgram(const std::vector<std::string>& argv,
                            const std::filesystem::path& folder, long file_size_limit = -1,
                            const std::string& stdin_path = "/dev/null",
                            const std::vector<std::string>& env = {}, int ignored_signal = 0) {
  pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    if (ignored_signal != 0) signal(ignored_signal, SIG_IGN);
    if (chdir(folder.c_str()) != 0) _exit(126);
    if (file_size_limit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    FILE* in = freopen(stdin_path.c_str(), "r", stdin);
    FILE* out = freopen("/dev/null", "w", stdout);
    FILE* err = freopen("/dev/null", "w", stderr);
    (void)in, (void)out, (void)err;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  RunResult r;
  r.exited = WIFEXITED(wstatus);
  r.status = r.exited ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
  return r;
}

}  // namespace kra::test
