/*
 * Gives the end-to-end tests their fixture files and child processes. Run does the real work: it
 * forks, adjusts the child's environment and collects its standard output through a pipe.
 * RunWithStoreConfig puts its arguments in front and passes on to RunOutsideWeb, which does the
 * same with environment entries and calls Run.
 */
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

#ifndef LEAFPRESS_BIN
#define LEAFPRESS_BIN ""
#endif

namespace e2e {

void MakeDirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
}

void WriteFile(const std::string& path, const std::string& text) {
  testsupport::WriteText(path, text);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env, const std::string& cwd) {
  RunResult r;
  int pipefd[2];
  if (pipe(pipefd) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    // Standard error is left alone, so messages written there reach the test's own log and not
    // RunResult::out.
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    close(pipefd[1]);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    for (const auto& e : env) {
      if (!e.empty() && e[0] == '-') {
        unsetenv(e.c_str() + 1);
      } else {
        auto eq = e.find('=');
        // The split is at the first '=', so a value may itself contain '='; an entry without one
        // is ignored.
        if (eq != std::string::npos) setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
      }
    }
    // _exit skips the exit handlers and stdio buffers copied from the test process, which would
    // otherwise run or print twice.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent must drop its write end, or read would never report the end of the output.
  close(pipefd[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int st = 0;
  // Waiting comes after the pipe is drained; a child blocked on a full pipe would never exit.
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

RunResult RunOutsideWeb(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env) {
  std::vector<std::string> all = {"-GATEWAY_INTERFACE", "-QUERY_STRING", "-PATH_INFO", "-PATH_TRANSLATED"};
  // The caller's entries come last, so a test can set QUERY_STRING again after its removal.
  all.insert(all.end(), env.begin(), env.end());
  return Run(program, args, all);
}

RunResult RunWithStoreConfig(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-c", "tvstore.cfg"};
  all.insert(all.end(), args.begin(), args.end());
  return RunOutsideWeb(program, all);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string InstallBinary(const std::string& dir) {
  MakeDirs(dir + "/bin");
  std::string target = dir + "/bin/leafpress";
  std::error_code ec;
  fs::remove(target, ec);
  fs::create_symlink(LEAFPRESS_BIN, target, ec);
  if (ec) ADD_FAILURE() << "cannot link the binary: " << ec.message();
  return target;
}

std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), dir).string());
  }
  // Directory iteration has no fixed order; sorting lets tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace e2e
