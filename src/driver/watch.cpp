#include "driver/watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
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

#include "config/conninfo.h"
#include "config/paths.h"
#include "config/storecfg.h"
#include "driver/leafpress.h"
#include "leafpress/results.h"
#include "product/dbaccess.h"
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
  /// A plug-in's database, as a run opens it: the library (empty for none), the product
  /// database's path as written, and the plug-in's configuration.
  std::string apiLib, productDb, apiConfig, cartDir;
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
    in.productDb = value;
  }
  value[0] = '\0';
  if (GetConfigItem(in.config.c_str(), "ProductAPILibrary", value, sizeof value, 0) == 1 && value[0]) {
    lp::CopyBounded(path, sizeof path, value);
    ResolvePath(path, sizeof path);
    in.apiLib = path;
    value[0] = '\0';
    GetConfigItem(in.config.c_str(), "ProductAPILibConfig", value, sizeof value, 0);
    lp::CopyBounded(path, sizeof path, value);
    // As the run does: a connection string goes to the plug-in as written, a path resolved.
    if (path[0] != '\0' && !IsConnectionString(path)) ResolvePath(path, sizeof path);
    in.apiConfig = path;
    value[0] = '\0';
    GetConfigItem(in.config.c_str(), "ShoppingCartDirectory", value, sizeof value, 0);
    lp::CopyBounded(path, sizeof path, value);
    if (path[0] != '\0') ResolvePath(path, sizeof path);
    in.cartDir = path;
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

// A run after a commit alone goes without the check: it looks at the store's files, which
// did not change, and would walk the whole database before every commit's run.
void RunOnce(const char* program, const std::string& cfgWord, const std::vector<std::string>& words,
             int number, bool afterCommit) {
  auto start = std::chrono::steady_clock::now();
  int check = afterCommit ? 0 : RunChild(program, {"--check", "-c", cfgWord}, true);
  int rc = stopRequested ? 0 : RunChild(program, words);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (stopRequested) {
    std::printf("watch: run %d stopped after %.1f s\n", number, seconds);
  } else {
    std::printf("watch: run %d ended with %d after %.1f s (%s%s)\n", number, rc, seconds,
                afterCommit ? "database commit" : "check: ",
                afterCommit  ? ""
                : check == 0 ? "clean"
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

/// The process that waits for the commits of a plug-in's database, and the pipe through
/// which it tells of each; fd is -1 when there is none.
struct CommitWatch {
  pid_t pid = -1;
  int fd = -1;
};

void Pause(int ms) {
  timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

// Writes what into the pipe to the watch; a watch that is gone ends this process. True.
bool Tell(int out, char what) {
  if (write(out, &what, 1) != 1) _exit(0);
  return true;
}

// The waiting process: it binds the library, opens the product database, writes 'r' into
// out once it listens (or finds the database gone) and a 'c' after each commit the library
// reports. A database that is lost is opened again, with pauses growing to 10 s; once it is
// back, a run follows, as commits may have been missed. It ends when the library cannot wait
// (out then ends unwritten), and with the watch.
[[noreturn]] void WaitForCommits(const Inputs& in, int out, pid_t watch) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != watch) _exit(0);
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_IGN);  // the watch ends this process when it stops
  bool lost = false, ready = false;
  for (int pause = 1000;; pause = pause < 5000 ? pause * 2 : 10000) {
    ShutdownProdAPI();
    if (!InitProdAPI(in.apiLib.c_str())) _exit(1);
    if (!CanWaitForDatabaseChange()) _exit(0);
    {
      ProductDb db(in.productDb.c_str(), in.config.c_str(), in.apiConfig.c_str(), in.cartDir.c_str());
      if (db.handle != nullptr && lost) {
        std::printf("watch: the database answers again\n");
        std::fflush(stdout);
        Tell(out, 'c');
        lost = false;
      }
      for (int r = 0; db.handle != nullptr && r >= 0;) {
        r = WaitForDatabaseChange(db, ready ? 60000 : 0);
        if (r >= 0 && !ready) ready = Tell(out, 'r');
        if (r > 0) {
          Tell(out, 'c');
          pause = 1000;
        }
      }
    }
    // The watch does not wait for a database that is not there.
    if (!ready) ready = Tell(out, 'r');
    if (!lost) std::printf("watch: the database does not answer; trying again\n");
    std::fflush(stdout);
    lost = true;
    Pause(pause);
  }
}

// Starts the waiting process for a store on a plug-in (none without one). The first run
// begins once it listens (its 'r'), or after 3 s, so that a commit during that run is seen.
CommitWatch StartCommitWatch(const Inputs& in) {
  CommitWatch w;
  int fds[2];
  if (in.apiLib.empty() || pipe2(fds, O_CLOEXEC) != 0) return w;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t watch = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    WaitForCommits(in, fds[1], watch);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return w;
  }
  pollfd p{fds[0], POLLIN, 0};
  char first;
  [[maybe_unused]] const ssize_t told = poll(&p, 1, 3000) > 0 ? read(fds[0], &first, 1) : 0;
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  w.pid = pid;
  w.fd = fds[0];
  return w;
}

void StopCommitWatch(CommitWatch& w) {
  if (w.fd >= 0) close(w.fd);
  if (w.pid > 0) {
    kill(w.pid, SIGTERM);
    while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  w = CommitWatch{};
}

// Reads what the waiting process wrote: true when it told of a commit. Its end closes the pipe.
bool ReadCommits(CommitWatch& w) {
  bool commit = false;
  char buf[64];
  for (;;) {
    ssize_t n = read(w.fd, buf, sizeof buf);
    if (n > 0) {
      commit = commit || std::memchr(buf, 'c', static_cast<size_t>(n)) != nullptr;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) {
      close(w.fd);
      w.fd = -1;
    }
    return commit;
  }
}

// Waits for the inputs to differ from their state when the last run began, or for a commit
// to the database; false when a stop was asked for. Files that a run writes once (a text
// block's first capture, page locations recorded in the store configuration)
// make at most one more run. *afterCommit tells a commit with no change of the files.
bool WaitForChange(const Inputs& in, const Snapshot& after, CommitWatch& commits, bool* afterCommit) {
  *afterCommit = false;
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
    // An event, then quiet for a moment: a burst of saves is one change, and commits
    // in quick succession are one.
    bool changed = false, commit = false;
    while (!stopRequested) {
      pollfd p[2] = {{fd, POLLIN, 0}, {commits.fd, POLLIN, 0}};
      int ready = poll(p, commits.fd >= 0 ? 2 : 1, changed ? 300 : commit ? 20 : 1000);
      if (ready > 0) {
        if (p[0].revents != 0) {
          char buf[4096];
          while (read(fd, buf, sizeof buf) > 0) {
          }
          changed = true;
        }
        if (commits.fd >= 0 && p[1].revents != 0 && ReadCommits(commits)) commit = true;
      } else if (ready == 0 && (changed || commit)) {
        break;
      }
    }
    close(fd);
    if (commit && !stopRequested) {
      *afterCommit = !Differs(Take(in, nullptr), after);
      return true;
    }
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
  // Started before the first run: a commit during it is seen.
  CommitWatch commits = StartCommitWatch(in);
  bool afterCommit = false;
  for (int number = 1; !stopRequested; ++number) {
    // The inputs as the run finds them: a change made while it runs starts the next one.
    Snapshot before = Take(in, nullptr);
    RunOnce(program, cfgWord, words, number, afterCommit);
    if (!WaitForChange(in, before, commits, &afterCommit)) break;
  }
  StopCommitWatch(commits);
  std::printf("watch: stopped\n");
  return 0;
}
