#include "config/htmlutil.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "config/cfgutil.h"
#include "config/storecfg.h"
#include "util/strfuncs.h"

namespace {

constexpr int kNameSize = 256;
constexpr size_t kVersionKeep = 2000;

using cfgutil::FilePtr;

/// A pipe's two descriptors, closed when the holder goes.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    CloseEnd(0);
    CloseEnd(1);
  }
  bool Open() { return pipe2(fd, O_CLOEXEC) == 0; }
  void CloseEnd(int i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
  int Release(int i) {
    int d = fd[i];
    fd[i] = -1;
    return d;
  }
};

void WaitFor(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

/// Runs argv[0] with argv, its standard output on a pipe, and reads that output to the
/// end, keeping the first kVersionKeep bytes. False when the program cannot be started.
bool RunAndRead(char* const argv[], std::string* kept) {
  Pipe out, status;
  if (!out.Open() || !status.Open()) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (out.fd[1] == STDOUT_FILENO) {
      if (fcntl(STDOUT_FILENO, F_SETFD, 0) < 0) _exit(127);
    } else if (dup2(out.fd[1], STDOUT_FILENO) < 0) {
      _exit(127);
    }
    execv(argv[0], argv);
    int err = errno;
    ssize_t ignored = write(status.fd[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  out.CloseEnd(1);
  status.CloseEnd(1);
  // The status pipe closes on a successful exec and carries errno when it failed.
  int err = 0;
  ssize_t got;
  while ((got = read(status.fd[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (got > 0) {
    WaitFor(pid);
    return false;
  }
  FilePtr f(fdopen(out.fd[0], "r"));
  if (!f) {
    WaitFor(pid);
    return false;
  }
  out.Release(0);
  char buf[256];
  size_t n;
  while ((n = TV_pread(f.get(), buf, sizeof buf)) > 0) {
    if (kept->size() < kVersionKeep) kept->append(buf, std::min(n, kVersionKeep - kept->size()));
  }
  f.reset();
  WaitFor(pid);
  return true;
}

}  // namespace

extern "C" char* GetTillvaneName(const char* cfgPath, char* dst, int size) try {
  char name[kNameSize];
  char ext[kNameSize];
  if (cfgPath == nullptr || GetConfigItem(cfgPath, "TillvaneName", name, sizeof name, 0) != 1) {
    strcpy(name, "Tillvane");
  }
  if (cfgPath == nullptr || GetConfigItem(cfgPath, "TillvaneExtension", ext, sizeof ext, 0) != 1) {
    strcpy(ext, ".exe");
  }
  std::string full = name;
  if (ext[0] != '.') full += '.';
  full += ext;
  lp::CopyBounded(dst, size, full);
  return dst;
} catch (const std::bad_alloc&) {
  // memory ran out: nothing escapes to the calling C program
  return nullptr;
}

// The program is started directly, without a shell, so that spaces or shell characters
// in its name are only part of the name.
extern "C" int GetTillvaneVersion(const char* program, const char* cfgPath, char* dst, int size) try {
  char configured[kNameSize];
  if (program == nullptr || program[0] == '\0')
    program = GetTillvaneName(cfgPath, configured, sizeof configured);
  bool bare = strchr_dirslash(program) == nullptr;
  size_t len = strlen(program) + (bare ? 2 : 0) + 1;
  std::unique_ptr<char, decltype(&free)> path(static_cast<char*>(malloc(len)), &free);
  if (!path) return -1;
  snprintf(path.get(), len, "%s%s", bare ? "./" : "", program);
  char flag[] = "-v";
  char* argv[] = {path.get(), flag, nullptr};

  std::string kept;
  if (!RunAndRead(argv, &kept)) return -2;
  for (char& c : kept) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  if (kept.empty()) return -3;
  lp::CopyBounded(dst, size, kept);
  return 0;
} catch (const std::bad_alloc&) {
  // memory ran out: nothing escapes to the calling C program
  return -1;
}

extern "C" void ParseMailCommand(const char* tmpl, char mode, char* dst, const char* s, const char* r,
                                 const char* o) try {
  if (dst == nullptr) return;
  char* out = dst;
  auto put = [&out](const char* text) {
    if (text == nullptr) return;
    size_t n = strlen(text);
    memcpy(out, text, n);
    out += n;
  };
  for (const char* p = tmpl == nullptr ? "" : tmpl; *p != '\0';) {
    if (*p != '<') {
      *out++ = *p++;
      continue;
    }
    switch (p[1]) {
      case 'R':
      case 'r':
        put(r);
        break;
      case 'S':
      case 's':
        put(s);
        break;
      case 'O':
      case 'o':
        if (mode == 'f') put(o);
        break;
      default:
        break;
    }
    const char* close = p[1] == '\0' ? nullptr : strchr(p + 1, '>');
    p = close == nullptr ? p + strlen(p) : close + 1;
  }
  *out = '\0';
} catch (const std::bad_alloc&) {
  // memory ran out: nothing escapes to the calling C program
  return;
}

void* LoadDynamicLib(const char* path) {
  return dlopen(path, RTLD_LAZY);
}

void* GetDynamicLibFunction(void* handle, const char* symbol) {
  return dlsym(handle, symbol);
}

int UnloadDynamicLib(void* handle) {
  return handle == nullptr ? -1 : dlclose(handle);
}

size_t TV_pwrite(FILE* f, const void* buf, size_t count) {
  if (f == nullptr || buf == nullptr) return 0;
  return fwrite(buf, 1, count, f);
}

size_t TV_pread(FILE* f, void* buf, size_t count) {
  if (f == nullptr || buf == nullptr) return 0;
  return fread(buf, 1, count, f);
}
