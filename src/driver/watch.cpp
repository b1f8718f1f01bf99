#include "driver/watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/paths.h"
#include "config/storecfg.h"
#include "driver/leafpress.h"
#include "leafpress/results.h"
#include "product/dbpaths.h"
#include "util/strfuncs.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) {
  stopRequested = 1;
}

/// A file's identity for change detection: a rewrite through rename changes the inode.
struct Stamp {
  dev_t dev;
  ino_t ino;
  off_t size;
  long long mtimeNs;
  bool operator!=(const Stamp& o) const {
    return dev != o.dev || ino != o.ino || size != o.size || mtimeNs != o.mtimeNs;
  }
};
using Snapshot = std::map<std::string, Stamp>;

void Note(const std::string& path, Snapshot& snap) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  snap[path] = {st.st_dev, st.st_ino, st.st_size,
                static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// The files that each run writes anew in the template directory: its deletion
// list, the journal beside it and the temporaries of replaced files. They are
// no input, so they do not count as a change.
bool WrittenByEveryRun(std::string_view name) {
  auto endsWith = [&](std::string_view end) {
    return name.size() >= end.size() && name.substr(name.size() - end.size()) == end;
  };
  std::string_view list = kDeletionList;
  return name.substr(0, list.size()) == list || endsWith(".lptmp");
}

// Every file below dir, and every directory (for the watches) into dirs.
void NoteTree(const std::string& dir, Snapshot& snap, std::vector<std::string>* dirs, int depth = 0) {
  if (depth > 16) return;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return;
  if (dirs) dirs->push_back(dir);
  while (dirent* e = readdir(d.get())) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      NoteTree(path, snap, dirs, depth + 1);
    } else if (!WrittenByEveryRun(e->d_name)) {
      Note(path, snap);
    }
  }
}

/// What a run reads: the store configuration, the template directory and the databases.
struct Inputs {
  std::string config;
  std::string templateDir;
  std::vector<std::string> databases;
};

Inputs FindInputs(const std::string& cfgWord) {
  Inputs in;
  char path[256];
  lp::CopyBounded(path, sizeof path, cfgWord);
  ResolvePath(path, sizeof path);
  in.config = path;
  char value[256] = "";
  if (GetConfigItem(in.config.c_str(), "PageGenTemplateDir", value, sizeof value, 0) == 1 && value[0]) {
    // The template directory is relative to the program's directory, where the watch runs.
    lp::CopyBounded(path, sizeof path, value);
    ResolvePath(path, sizeof path);
    in.templateDir = path;
  } else {
    char cwd[PATH_MAX];
    in.templateDir = getcwd(cwd, sizeof cwd) ? cwd : ".";
  }
  value[0] = '\0';
  if (GetConfigItem(in.config.c_str(), "ProductDatabase", value, sizeof value, 0) == 1 && value[0]) {
    lp::CopyBounded(path, sizeof path, value);
    ResolvePath(path, sizeof path);
    in.databases = {path, DatabaseBeside(path, BesideDb::kCategories), DatabaseBeside(path, BesideDb::kAttributes)};
  }
  return in;
}

Snapshot Take(const Inputs& in, std::vector<std::string>* dirs) {
  Snapshot snap;
  Note(in.config, snap);
  for (const std::string& db : in.databases) Note(db, snap);
  NoteTree(in.templateDir, snap, dirs);
  return snap;
}

// Waits for the child run pid, which leads a process group of its own. A stop asked for
// meanwhile ends the group (the run and whatever it started): SIGTERM, then SIGKILL for what
// is still there half a second later. The child's wait status.
int WaitEndingOnStop(pid_t pid) {
  using Clock = std::chrono::steady_clock;
  bool ending = false;
  Clock::time_point killAt{};
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (stopRequested && !ending) {
      kill(-pid, SIGTERM);
      ending = true;
      killAt = Clock::now() + std::chrono::milliseconds(500);
    } else if (ending && Clock::now() >= killAt) {
      kill(-pid, SIGKILL);
      killAt = Clock::time_point::max();
    }
    // A signal cuts the pause short: a stop is seen at once.
    timespec pause{0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// Runs the program with the words, its standard output kept or discarded;
// its exit status as a result code. The run has a process group of its own, so
// that a stop ends all of it and a Ctrl-C reaches it only through the watch.
int RunChild(const char* program, const std::vector<std::string>& words, bool quiet = false) {
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) return LP_OUT_OF_MEMORY;
  if (pid == 0) {
    setpgid(0, 0);
    // Out of the terminal's foreground group, output to the terminal must not stop the run.
    signal(SIGTTOU, SIG_IGN);
    if (quiet) {
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, STDOUT_FILENO);
    }
    std::vector<char*> argv;
    std::vector<std::string> copy = words;
    std::string self = "/proc/self/exe";
    argv.push_back(const_cast<char*>(program));
    for (std::string& w : copy) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(self.c_str(), argv.data());
    _exit(127);
  }
  setpgid(pid, pid);  // also here: the stop may come before the child has run at all
  int status = WaitEndingOnStop(pid);
  if (status == -1 || !WIFEXITED(status)) return LP_OUT_OF_MEMORY;
  int code = WEXITSTATUS(status);
  return code > 127 ? code - 256 : code;
}

void RunOnce(const char* program, const std::string& cfgWord, const std::vector<std::string>& words,
             int number) {
  auto start = std::chrono::steady_clock::now();
  int check = RunChild(program, {"--check", "-c", cfgWord}, true);
  int rc = stopRequested ? 0 : RunChild(program, words);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (stopRequested) {
    std::printf("watch: run %d stopped after %.1f s\n", number, seconds);
  } else {
    std::printf("watch: run %d ended with %d after %.1f s (check: %s)\n", number, rc, seconds,
                check == 0   ? "clean"
                : check == 1 ? "warnings"
                             : "errors");
  }
  std::fflush(stdout);
}

bool Differs(const Snapshot& now, const Snapshot& after) {
  if (now.size() != after.size()) return true;
  for (const auto& [path, stamp] : now) {
    auto it = after.find(path);
    if (it == after.end() || it->second != stamp) return true;
  }
  return false;
}

// Waits for the inputs to differ from their state when the last run began;
// false when a stop was asked for. Files that a run writes once (a text
// block's first capture, page locations recorded in the store configuration)
// make at most one more run.
bool WaitForChange(const Inputs& in, const Snapshot& after) {
  while (!stopRequested) {
    int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return false;
    std::vector<std::string> dirs;
    Snapshot ignored;
    NoteTree(in.templateDir, ignored, &dirs);
    dirs.push_back(in.config.substr(0, in.config.find_last_of('/')));
    for (const std::string& db : in.databases) dirs.push_back(db.substr(0, db.find_last_of('/')));
    uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB;
    for (const std::string& d : dirs) inotify_add_watch(fd, d.c_str(), mask);
    if (Differs(Take(in, nullptr), after)) {
      close(fd);
      return true;
    }
    // An event, then quiet for a moment: a burst of saves is one change.
    bool changed = false;
    while (!stopRequested) {
      pollfd p{fd, POLLIN, 0};
      int ready = poll(&p, 1, changed ? 300 : 1000);
      if (ready > 0) {
        char buf[4096];
        while (read(fd, buf, sizeof buf) > 0) {
        }
        changed = true;
      } else if (ready == 0 && changed) {
        break;
      }
    }
    close(fd);
  }
  return false;
}

}  // namespace

int WatchStore(const char* program, const std::vector<std::string>& words) {
  std::string cfgWord;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "-c") cfgWord = words[i + 1];
  }
  if (cfgWord.empty()) {
    std::fprintf(stderr, "%s --watch: the store configuration is missing (-c tvstore.cfg)\n", program);
    return LP_INVALID_COMMAND_LINE;
  }
  struct sigaction sa {};
  sa.sa_handler = RequestStop;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  Inputs in = FindInputs(cfgWord);
  std::printf("watch: %s, templates in %s\n", in.config.c_str(), in.templateDir.c_str());
  for (int number = 1; !stopRequested; ++number) {
    // The inputs as the run finds them: a change made while it runs starts the next one.
    Snapshot before = Take(in, nullptr);
    RunOnce(program, cfgWord, words, number);
    if (!WaitForChange(in, before)) break;
  }
  std::printf("watch: stopped\n");
  return 0;
}
