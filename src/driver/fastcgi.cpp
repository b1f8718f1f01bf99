// The FastCGI workers. A request is answered by the program's one run (LeafpressRun), as a
// CGI request is: the request's variables are the environment of the run, its standard output
// is a memory file whose content goes back to the web server, and it starts in the directory
// the worker was started in. What the run keeps in the process between requests is checked
// there (see BeginCleanRun); everything else starts anew with each request.
#include "driver/fastcgi.h"

#include <fcgiapp.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "driver/cgirequest.h"
#include "driver/leafpress.h"
#include "leafpress/results.h"
#include "product/dbaccess.h"
#include "product/skuindex.h"

extern char** environ;

namespace {

constexpr int kDefaultWorkers = 4;
constexpr int kMostWorkers = 256;
constexpr int kListenBacklog = 1024;
/// A worker that ends sooner than this after its start is replaced only after a pause, so that
/// one that cannot run does not make the parent spin.
constexpr long kQuickEndMs = 1000;
constexpr long kRestartPauseMs = 200;

/// The CGI variables that only a request sets: the worker's own environment never lends them.
const char* const kRequestOnly[] = {"GATEWAY_INTERFACE", "QUERY_STRING", "PATH_INFO",      "PATH_TRANSLATED",
                                    "SCRIPT_NAME",       "REQUEST_METHOD", "CONTENT_TYPE", "CONTENT_LENGTH"};

struct Options {
  std::string address;  ///< --fastcgi: the socket to listen on; empty for the inherited one
  int workers = 0;      ///< --workers, 0 when not given
};

bool IsListeningSocket(int fd) {
  int listening = 0;
  socklen_t size = sizeof listening;
  return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0;
}

// The words after the program. False (named on standard error) for one it cannot use.
bool ReadOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if ((word == "--fastcgi" || word == "--workers") && i + 1 < argc) {
      const char* value = argv[++i];
      if (word == "--fastcgi") {
        options->address = value;
        if (options->address.empty()) break;
        continue;
      }
      char* end = nullptr;
      long n = std::strtol(value, &end, 10);
      if (end != value && *end == '\0' && n >= 1 && n <= kMostWorkers) {
        options->workers = static_cast<int>(n);
        continue;
      }
      std::fprintf(stderr, "leafpress: --workers %s: a number of workers from 1 to %d\n", value, kMostWorkers);
      return false;
    }
    std::fprintf(stderr,
                 "leafpress: %s: FastCGI takes --fastcgi SOCKET|HOST:PORT and --workers N (leafpress --help)\n",
                 argv[i]);
    return false;
  }
  return true;
}

long NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void PauseMs(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

bool NameIs(const char* entry, std::string_view name) {
  return std::strncmp(entry, name.data(), name.size()) == 0 && entry[name.size()] == '=';
}

bool SetIn(char** envp, std::string_view name) {
  for (char** e = envp; e != nullptr && *e != nullptr; ++e) {
    if (NameIs(*e, name)) return true;
  }
  return false;
}

/// The environment of one request: the worker's own, less every variable that the request
/// sets and the CGI variables of any request, then the request's. A request that names no
/// gateway is one all the same.
struct RequestEnvironment {
  std::vector<char*> entries;

  RequestEnvironment(char** own, char** request) {
    for (char** e = own; e != nullptr && *e != nullptr; ++e) {
      const char* eq = std::strchr(*e, '=');
      if (eq == nullptr) continue;
      std::string_view name(*e, static_cast<size_t>(eq - *e));
      bool requestOnly = false;
      for (const char* cgi : kRequestOnly) requestOnly = requestOnly || name == cgi;
      if (!requestOnly && !SetIn(request, name)) entries.push_back(*e);
    }
    for (char** e = request; e != nullptr && *e != nullptr; ++e) entries.push_back(*e);
    if (!SetIn(request, "GATEWAY_INTERFACE")) entries.push_back(const_cast<char*>("GATEWAY_INTERFACE=CGI/1.1"));
    entries.push_back(nullptr);
  }
};

/// What a worker keeps from one request to the next.
struct Worker {
  std::string program;  ///< the program path as it was started: each run finds its directory so
  int startDir = -1;    ///< the directory it was started in, where each run starts
  int answer = -1;      ///< the memory file that takes a run's standard output
  int devNull = -1;     ///< standard output between runs
  char** own = nullptr;  ///< the worker's own environment
};

// Whether the answer file holds a page (not a status page): its header has no "Status:".
bool AnswerIsPage(const Worker& w) {
  char head[8];
  return pread(w.answer, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
         std::memcmp(head, "Status: ", sizeof head) != 0;
}

// A run that failed for its database or its memory after its page had begun (a database
// server that went away between two requests fails only at the page's first read) answers
// as one that failed before it: the page it began is incomplete, and goes no further than
// the answer file.
void ReplaceFailedPage(int rc, FCGX_Stream* out) {
  char* text = nullptr;
  size_t size = 0;
  FILE* page = open_memstream(&text, &size);
  if (page == nullptr) return;
  PrintFailedPageAnswer(page, rc);
  std::fclose(page);
  FCGX_PutStr(text, static_cast<int>(size), out);
  std::free(text);
}

// Sends the answer file to the web server.
void SendAnswer(const Worker& w, FCGX_Stream* out) {
  struct stat st;
  if (fstat(w.answer, &st) != 0) return;
  char chunk[16384];
  off_t at = 0;
  while (at < st.st_size) {
    ssize_t got = pread(w.answer, chunk, sizeof chunk, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    if (FCGX_PutStr(chunk, static_cast<int>(got), out) < 0) return;
    at += got;
  }
}

// One request, answered as a CGI run of the program answers it.
void Answer(const Worker& w, FCGX_Request& request) {
  RequestEnvironment env(w.own, request.envp);
  if (fchdir(w.startDir) != 0) {
    // the run finds the program's directory from its path all the same
  }
  std::fflush(stdout);
  if (ftruncate(w.answer, 0) != 0 || lseek(w.answer, 0, SEEK_SET) != 0 || dup2(w.answer, STDOUT_FILENO) < 0) {
    FCGX_PutS("Status: 500 Internal Server Error\nContent-type: text/html\n\n", request.out);
    return;
  }
  std::clearerr(stdout);
  environ = env.entries.data();
  std::vector<char> program(w.program.begin(), w.program.end());
  program.push_back('\0');
  char* argv[] = {program.data(), nullptr};
  int rc = LeafpressRun(1, argv);
  std::fflush(stdout);
  environ = w.own;
  dup2(w.devNull, STDOUT_FILENO);
  std::clearerr(stdout);
  if ((rc == LP_PRODUCT_API_FAILED || rc == LP_OUT_OF_MEMORY) && AnswerIsPage(w)) {
    ReplaceFailedPage(rc, request.out);
  } else {
    SendAnswer(w, request.out);
  }
}

// A worker ends at SIGTERM: it blocks the signal while it answers, so the signal ends it
// between two requests, after the one under way has been answered.
void EndWorker(int) {
  _exit(0);
}

// Answers the requests that reach the listening socket until SIGTERM. The exit status.
int WorkerLoop(int listenFd, const char* program) {
  Worker w;
  w.program = program;
  w.startDir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  w.answer = memfd_create("leafpress-answer", MFD_CLOEXEC);
  w.devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  w.own = environ;
  if (w.answer < 0 || w.devNull < 0 || FCGX_Init() != 0) {
    std::fprintf(stderr, "leafpress: a FastCGI worker cannot start: %s\n", std::strerror(errno));
    return 1;
  }
  // A run reads nothing from standard input; the listening socket is not it.
  dup2(w.devNull, STDIN_FILENO);
  dup2(w.devNull, STDOUT_FILENO);
  KeepProdAPILibrariesLoaded();
  builtin_reader::KeepSkuIndexesInMemory();
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGINT);
  struct sigaction end = {};
  end.sa_handler = EndWorker;
  sigemptyset(&end.sa_mask);
  sigaction(SIGTERM, &end, nullptr);
  sigaction(SIGINT, &end, nullptr);
  signal(SIGPIPE, SIG_IGN);
  FCGX_Request request;
  if (FCGX_InitRequest(&request, listenFd, 0) != 0) return 1;
  sigprocmask(SIG_UNBLOCK, &term, nullptr);
  while (FCGX_Accept_r(&request) >= 0) {
    sigprocmask(SIG_BLOCK, &term, nullptr);
    Answer(w, request);
    FCGX_Finish_r(&request);
    sigprocmask(SIG_UNBLOCK, &term, nullptr);
  }
  return 0;
}

pid_t StartWorker(int listenFd, const char* program, const sigset_t& parentSignals) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  sigprocmask(SIG_UNBLOCK, &parentSignals, nullptr);
  _exit(WorkerLoop(listenFd, program));
}

void ReportEnd(pid_t pid, int status) {
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "leafpress: FastCGI worker %d ended by signal %d; a new one takes its place\n",
                 static_cast<int>(pid), WTERMSIG(status));
  } else {
    std::fprintf(stderr, "leafpress: FastCGI worker %d exited with %d; a new one takes its place\n",
                 static_cast<int>(pid), WEXITSTATUS(status));
  }
}

/// One worker's place: its process and when that started.
struct Place {
  pid_t pid = -1;
  long startedMs = 0;
};

// Keeps n workers on the socket, each replaced when it ends, until SIGTERM or SIGINT; then
// asks each to end after its request and waits for them. The exit status.
int Supervise(int listenFd, int n, const char* program) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGCHLD);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  std::vector<Place> places(static_cast<size_t>(n));
  for (Place& p : places) p = {StartWorker(listenFd, program, signals), NowMs()};
  for (;;) {
    int sig = sigwaitinfo(&signals, nullptr);
    if (sig < 0 && errno == EINTR) continue;
    if (sig != SIGCHLD) break;
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
      for (Place& p : places) {
        if (p.pid != pid) continue;
        ReportEnd(pid, status);
        if (NowMs() - p.startedMs < kQuickEndMs) PauseMs(kRestartPauseMs);
        p = {StartWorker(listenFd, program, signals), NowMs()};
      }
    }
  }
  for (const Place& p : places) {
    if (p.pid > 0) kill(p.pid, SIGTERM);
  }
  for (const Place& p : places) {
    if (p.pid > 0) waitpid(p.pid, nullptr, 0);
  }
  return 0;
}

// The socket of --fastcgi: a Unix socket at a path (a socket left there by an earlier server is
// replaced), or HOST:PORT. -1 (named on standard error) when it cannot be opened.
int OpenListeningSocket(const std::string& address) {
  if (address.find(':') == std::string::npos) {
    struct stat st;
    if (lstat(address.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(address.c_str());
  }
  int fd = FCGX_OpenSocket(address.c_str(), kListenBacklog);
  if (fd < 0) std::fprintf(stderr, "leafpress: --fastcgi %s: cannot listen there\n", address.c_str());
  return fd;
}

}  // namespace

bool FastCgiLaunch(int argc, char** argv) {
  if (std::getenv("GATEWAY_INTERFACE") != nullptr) return false;
  if (argc > 1 && std::strcmp(argv[1], "--fastcgi") == 0) return true;
  return IsListeningSocket(STDIN_FILENO);
}

int ServeFastCgi(int argc, char** argv) {
  Options options;
  if (!ReadOptions(argc, argv, &options)) return LP_INVALID_COMMAND_LINE;
  int listenFd = -1;
  if (!options.address.empty()) {
    listenFd = OpenListeningSocket(options.address);
  } else if (IsListeningSocket(STDIN_FILENO)) {
    listenFd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  } else {
    std::fprintf(stderr, "leafpress: --fastcgi needs a socket: a path, or HOST:PORT\n");
  }
  if (listenFd < 0) return LP_INVALID_COMMAND_LINE;
  int status;
  if (options.address.empty() && options.workers == 0) {
    status = WorkerLoop(listenFd, argv[0]);
  } else {
    status = Supervise(listenFd, options.workers > 0 ? options.workers : kDefaultWorkers, argv[0]);
  }
  if (!options.address.empty() && options.address.find(':') == std::string::npos) unlink(options.address.c_str());
  return status;
}
