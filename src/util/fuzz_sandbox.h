// The private directory of a fuzz harness whose inputs name files, and the
// guard that keeps the code under test inside it. Include it in one harness
// only: it replaces the C library's file-opening, removing and renaming calls
// of the whole program. While a Guard is alive (around the code under test,
// never around libFuzzer's own work), an open outside the directory fails
// with EACCES, and a write, removal or rename outside the writable part of it
// aborts the process, which libFuzzer reports as a finding.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/fuzz_check.h"

namespace fuzz_sandbox {

inline std::string& DirPath() {
  static std::string dir;
  return dir;
}

// The area where writes are allowed while armed (empty: nowhere), and whether a guard is alive.
inline std::string writable;
inline bool armed = false;
// Where libFuzzer writes the input that failed, which it does while a guard may still be alive.
inline std::string artifacts;

/// Call from LLVMFuzzerInitialize: finds libFuzzer's artifact directory
/// (-artifact_prefix, else the working directory) among the arguments.
inline void Start(int* argc, char*** argv) {
  std::string prefix = "./";
  for (int i = 1; argc != nullptr && i < *argc; ++i) {
    if (std::strncmp((*argv)[i], "-artifact_prefix=", 17) == 0) prefix = (*argv)[i] + 17;
  }
  std::string dir = prefix.substr(0, prefix.find_last_of('/') + 1);
  char real[PATH_MAX];
  if (realpath(dir.empty() ? "." : dir.c_str(), real) != nullptr) artifacts = real;
}

inline void RemoveDir() {
  std::error_code ec;
  if (!DirPath().empty()) std::filesystem::remove_all(DirPath(), ec);
}

/// The private directory (resolved), made at the first call in /dev/shm or /tmp
/// and removed with its content when the process exits.
inline const std::string& Dir() {
  std::string& dir = DirPath();
  if (dir.empty()) {
    for (const char* base : {"/dev/shm", "/tmp"}) {
      std::string pattern = std::string(base) + "/lp-fuzz-XXXXXX";
      if (mkdtemp(pattern.data()) == nullptr) continue;
      char real[PATH_MAX];
      dir = realpath(pattern.c_str(), real) != nullptr ? real : pattern;
      std::atexit(RemoveDir);
      break;
    }
    if (dir.empty()) std::abort();
  }
  return dir;
}

/// The text with every "$D" replaced by the directory, so that inputs can name it.
inline std::string Expand(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "$D") == 0) {
      out += Dir();
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

/// Removes everything inside the directory and makes it the working directory.
inline void Reset() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(Dir(), ec)) {
    std::filesystem::remove_all(entry.path(), ec);
  }
  if (chdir(Dir().c_str()) != 0) std::abort();
}

/// Writes size bytes of data into the file at path (relative to the working directory).
inline bool WriteFile(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

/// Arms the guard for its lifetime; writes are allowed below writableArea (a
/// path inside Dir(), or empty for none) and nowhere else.
struct Guard {
  explicit Guard(const std::string& writableArea) {
    writable = writableArea;
    armed = true;
  }
  ~Guard() { armed = false; }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};

inline bool Below(const std::string& path, const std::string& area) {
  return !area.empty() &&
         (path == area ||
          (path.size() > area.size() && path.compare(0, area.size(), area) == 0 && path[area.size()] == '/'));
}

// The absolute form of path taken from directory fd, links resolved; the last
// component is kept as it is unless follow is set and it resolves. Empty when
// the directory does not resolve.
inline std::string Resolve(int fd, const char* path, bool follow) {
  std::string p = path != nullptr ? path : "";
  if (p.empty() || p[0] != '/') {
    char base[PATH_MAX];
    if (fd == AT_FDCWD) {
      if (getcwd(base, sizeof base) == nullptr) return "";
    } else {
      std::string link = "/proc/self/fd/" + std::to_string(fd);
      ssize_t n = readlink(link.c_str(), base, sizeof base - 1);
      if (n < 0) return "";
      base[n] = '\0';
    }
    p = std::string(base) + "/" + p;
  }
  char real[PATH_MAX];
  if (follow && realpath(p.c_str(), real) != nullptr) return real;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t sep = p.find_last_of('/');
  std::string dir = sep == 0 ? "/" : p.substr(0, sep);
  std::string name = p.substr(sep + 1);
  if (name == "." || name == "..") return realpath(p.c_str(), real) != nullptr ? real : "";
  if (realpath(dir.c_str(), real) == nullptr) return "";
  return std::string(real) + (std::string(real) == "/" ? "" : "/") + name;
}

[[noreturn]] inline void Violation(const char* op, const std::string& path) {
  std::string why = std::string("fuzz sandbox: ") + op + " outside " +
                    (writable.empty() ? "(nothing)" : writable) + ": " + path;
  fuzz_check::Fail(why.c_str());
}

// 0 when the call may go on; -1 (errno set) when it must fail. A write outside the
// writable area does not return.
inline int Check(const char* op, int fd, const char* path, bool write, bool follow) {
  if (!armed) return 0;
  std::string where = Resolve(fd, path, follow);
  if (Below(where, artifacts)) return 0;
  if (write && !Below(where, writable)) Violation(op, where.empty() ? std::string(path ? path : "") : where);
  if (!Below(where, Dir())) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

inline bool WritesFlags(int flags) {
  return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
}

inline bool TakesMode(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

inline bool WritesMode(const char* mode) {
  return mode != nullptr && std::strpbrk(mode, "wa+") != nullptr;
}

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace fuzz_sandbox

// The replaced calls: each checks its path, then calls the C library's own.
#define FUZZ_SANDBOX_PATH_CALL(name, write, follow, params, args, path)            \
  extern "C" int name params noexcept {                                            \
    using F = int(*) params;                                                       \
    static F real = fuzz_sandbox::Real<F>(#name);                                  \
    if (fuzz_sandbox::Check(#name, AT_FDCWD, path, write, follow) != 0) return -1; \
    return real args;                                                              \
  }

FUZZ_SANDBOX_PATH_CALL(unlink, true, false, (const char* p), (p), p)
FUZZ_SANDBOX_PATH_CALL(remove, true, false, (const char* p), (p), p)
FUZZ_SANDBOX_PATH_CALL(rmdir, true, false, (const char* p), (p), p)
FUZZ_SANDBOX_PATH_CALL(mkdir, true, false, (const char* p, mode_t m), (p, m), p)
FUZZ_SANDBOX_PATH_CALL(truncate, true, true, (const char* p, off_t n), (p, n), p)
FUZZ_SANDBOX_PATH_CALL(chmod, true, true, (const char* p, mode_t m), (p, m), p)
FUZZ_SANDBOX_PATH_CALL(symlink, true, false, (const char* t, const char* p), (t, p), p)

extern "C" int unlinkat(int fd, const char* p, int flags) noexcept {
  using F = int (*)(int, const char*, int);
  static F real = fuzz_sandbox::Real<F>("unlinkat");
  if (fuzz_sandbox::Check("unlinkat", fd, p, true, false) != 0) return -1;
  return real(fd, p, flags);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  using F = int (*)(const char*, const char*);
  static F real = fuzz_sandbox::Real<F>("rename");
  if (fuzz_sandbox::Check("rename", AT_FDCWD, from, true, false) != 0 ||
      fuzz_sandbox::Check("rename", AT_FDCWD, to, true, false) != 0)
    return -1;
  return real(from, to);
}

extern "C" int renameat(int fromFd, const char* from, int toFd, const char* to) noexcept {
  using F = int (*)(int, const char*, int, const char*);
  static F real = fuzz_sandbox::Real<F>("renameat");
  if (fuzz_sandbox::Check("renameat", fromFd, from, true, false) != 0 ||
      fuzz_sandbox::Check("renameat", toFd, to, true, false) != 0)
    return -1;
  return real(fromFd, from, toFd, to);
}

extern "C" int link(const char* from, const char* to) noexcept {
  using F = int (*)(const char*, const char*);
  static F real = fuzz_sandbox::Real<F>("link");
  if (fuzz_sandbox::Check("link", AT_FDCWD, to, true, false) != 0) return -1;
  return real(from, to);
}

extern "C" int linkat(int fromFd, const char* from, int toFd, const char* to, int flags) noexcept {
  using F = int (*)(int, const char*, int, const char*, int);
  static F real = fuzz_sandbox::Real<F>("linkat");
  if (fuzz_sandbox::Check("linkat", toFd, to, true, false) != 0) return -1;
  return real(fromFd, from, toFd, to, flags);
}

// The mode argument of an open that creates a file, 0 for any other.
#define FUZZ_SANDBOX_MODE(flags, mode)                                   \
  va_list ap;                                                            \
  va_start(ap, flags);                                                   \
  mode_t mode = fuzz_sandbox::TakesMode(flags) ? va_arg(ap, mode_t) : 0; \
  va_end(ap)

#define FUZZ_SANDBOX_OPENAT(name)                                                                  \
  extern "C" int name(int fd, const char* p, int flags, ...) {                                     \
    using F = int (*)(int, const char*, int, ...);                                                 \
    static F real = fuzz_sandbox::Real<F>(#name);                                                  \
    FUZZ_SANDBOX_MODE(flags, mode);                                                                \
    if (fuzz_sandbox::Check(#name, fd, p, fuzz_sandbox::WritesFlags(flags), true) != 0) return -1; \
    return real(fd, p, flags, mode);                                                               \
  }
FUZZ_SANDBOX_OPENAT(openat)
FUZZ_SANDBOX_OPENAT(openat64)

// open is openat from the working directory, which checks it.
#define FUZZ_SANDBOX_OPEN(name, at)                    \
  extern "C" int name(const char* p, int flags, ...) { \
    FUZZ_SANDBOX_MODE(flags, mode);                    \
    return at(AT_FDCWD, p, flags, mode);               \
  }
FUZZ_SANDBOX_OPEN(open, openat)
FUZZ_SANDBOX_OPEN(open64, openat64)

#define FUZZ_SANDBOX_FOPEN(name)                                                                            \
  extern "C" FILE* name(const char* p, const char* mode) {                                                  \
    using F = FILE* (*)(const char*, const char*);                                                          \
    static F real = fuzz_sandbox::Real<F>(#name);                                                           \
    if (fuzz_sandbox::Check(#name, AT_FDCWD, p, fuzz_sandbox::WritesMode(mode), true) != 0) return nullptr; \
    return real(p, mode);                                                                                   \
  }
FUZZ_SANDBOX_FOPEN(fopen)
FUZZ_SANDBOX_FOPEN(fopen64)

extern "C" FILE* freopen(const char* p, const char* mode, FILE* f) {
  using F = FILE* (*)(const char*, const char*, FILE*);
  static F real = fuzz_sandbox::Real<F>("freopen");
  if (p != nullptr && fuzz_sandbox::Check("freopen", AT_FDCWD, p, fuzz_sandbox::WritesMode(mode), true) != 0)
    return nullptr;
  return real(p, mode, f);
}
