#include "config/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "config/cfgutil.h"
#include "config/staging.h"
#include "util/fdio.h"
#include "util/strfuncs.h"

namespace {

constexpr int kPathSize = 256;

using cfgutil::FilePtr;

/// Where a backward walk of two paths in step ended.
struct TailWalk {
  long mark = -1;              ///< position in the first path of the leftmost matching separator pair
  bool firstMismatch = false;  ///< stopped at a mismatch between the first bytes of both
  bool usedUpFirst = false;    ///< the whole of the first path was matched
};

bool BytesMatch(char a, char b) {
  return a == b || (IsPathSep(a) && IsPathSep(b));
}

TailWalk WalkCommonTail(std::string_view a, std::string_view b) {
  TailWalk w;
  long i = static_cast<long>(a.size()) - 1;
  long j = static_cast<long>(b.size()) - 1;
  while (i >= 0 && j >= 0) {
    if (!BytesMatch(a[i], b[j])) {
      w.firstMismatch = i == 0 && j == 0;
      return w;
    }
    if (IsPathSep(a[i])) w.mark = i;
    --i;
    --j;
  }
  w.usedUpFirst = i < 0;
  return w;
}

void DropTrailingSep(char* dst) {
  size_t n = strlen(dst);
  if (n > 0 && IsPathSep(dst[n - 1])) dst[n - 1] = '\0';
}

/// The working directory, or false when it cannot be had.
bool CurrentDir(std::string* out) {
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  if (!cwd) return false;
  *out = cwd.get();
  return true;
}

/// Removes "<sep>component<sep>.." from the front of the path as long as the first ".."
/// is a whole component that follows a separator.
void FoldParentRefs(std::string* path) {
  for (;;) {
    size_t dots = path->find("..");
    if (dots == std::string::npos || dots == 0 || !IsPathSep((*path)[dots - 1])) return;
    size_t after = dots + 2;
    if (after < path->size() && !IsPathSep((*path)[after])) return;
    size_t sepBefore = dots - 1;
    size_t start = sepBefore;
    for (size_t k = sepBefore; k > 0; --k) {
      if (IsPathSep((*path)[k - 1])) {
        start = k - 1;
        break;
      }
    }
    path->erase(start, after - start);
    if (path->empty()) *path = "/";
  }
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The printable punctuation and DEL, each with the letter that follows 'A' in its code.
const char kPunct[] = "!\"#$%&'()*+,.:;<=>?@[\\]^`{|}~\x7f";
const char kPunctCode[] = "hijklmnopqrstvwxyz0123456789ug";

/// The safe code of one byte: empty, one or two characters.
std::string_view SafeCode(unsigned char b, char (&buf)[2]) {
  if (b == '\n' || b == '\r') return {};
  if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_') {
    buf[0] = static_cast<char>(b);
    return {buf, 1};
  }
  if (b == ' ') return "_";
  if (b == '/') return "-";
  if (b < 32) {
    buf[0] = 'A';
    buf[1] = kAlphabet[b];
  } else if (b >= 128) {
    buf[0] = b < 192 ? 'B' : 'C';
    buf[1] = kAlphabet[b < 192 ? b - 128 : b - 192];
  } else {
    const char* p = strchr(kPunct, b);
    buf[0] = 'A';
    buf[1] = kPunctCode[p - kPunct];
  }
  return {buf, 2};
}

/// An open enumeration: the directory stream, its path and the name pattern.
struct tv_findhandle {
  DIR* dir;
  std::string path;
  std::string pattern;
};

// Only '*' is special and the matcher never backtracks: a '*' skips to the first byte
// equal to the byte that follows it in the pattern.
bool WildcardMatch(const char* p, const char* n) {
  if (*p == '\0') return *n == '\0';
  for (;;) {
    if (*n == '\0') return *p == '\0';
    while (*p != '\0' && *n != '\0' && *p == *n) {
      ++p;
      ++n;
    }
    if (*p != '*') return *p == '\0' && *n == '\0';
    if (*n != '\0') {
      const char* hit = p[1] == '\0' ? nullptr : strchr(n, p[1]);
      n = hit != nullptr ? hit : n + strlen(n);
    }
    ++p;
    if (*p == '\0') return *n == '\0';
  }
}

bool CanOpenAsDir(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return false;
  closedir(d);
  return true;
}

}  // namespace

int GetHTMLRoot(char* dst, int size) {
  const char* translated = getenv("PATH_TRANSLATED");
  if (translated == nullptr || dst == nullptr || size < 1) return 0;
  lp::CopyBounded(dst, size, translated);
  const char* info = getenv("PATH_INFO");
  if (info != nullptr && info[0] != '\0' && dst[0] != '\0') {
    TailWalk w = WalkCommonTail(dst, info);
    if (w.mark >= 0) dst[w.mark] = '\0';
    if (w.firstMismatch) return 0;
  }
  DropTrailingSep(dst);
  return 1;
}

int GetHTMLRootAlias(char* dst, int size) {
  const char* info = getenv("PATH_INFO");
  if (info == nullptr || dst == nullptr || size < 1) return 0;
  lp::CopyBounded(dst, size, info);
  const char* translated = getenv("PATH_TRANSLATED");
  if (translated != nullptr) {
    TailWalk w = WalkCommonTail(dst, translated);
    if (w.mark < 0) return 0;
    dst[w.mark] = '\0';
    if (w.usedUpFirst || w.firstMismatch) return 0;
  }
  DropTrailingSep(dst);
  return 1;
}

// The destination has no size; it is taken to be a path buffer of 256 bytes.
void GetPathInfo(char* dst) {
  if (dst == nullptr) return;
  const char* info = getenv("PATH_INFO");
  lp::CopyBounded(dst, kPathSize, info == nullptr ? "" : info);
  for (char* p = dst; *p != '\0'; ++p) {
    if (*p == '\\') *p = '/';
  }
}

void GetExeName(const char* path, char* dst, int size) {
  if (path == nullptr) {
    lp::CopyBounded(dst, size, "");
    return;
  }
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) slash = strrchr(path, '\\');
  lp::CopyBounded(dst, size, slash == nullptr ? path : slash + 1);
}

namespace {

// The directory's path with every symbolic link resolved, as the working
// directory would read after entering it. False when it is not a directory
// that could be entered.
bool PhysicalDir(const std::string& dir, std::string* out) {
  struct stat st;
  if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(dir.c_str(), X_OK) != 0) {
    return false;
  }
  char real[PATH_MAX];
  if (realpath(dir.c_str(), real) == nullptr) return false;
  *out = real;
  return true;
}

}  // namespace

void ResolvePath(char* path, int size) {
  if (path == nullptr || size < 1) return;
  std::string cwd;
  if (!CurrentDir(&cwd)) return;
  std::string result;
  if (IsPathSep(path[0])) {
    if (cwd == path) return;
    // A directory resolves whole; anything else through the directory it is in.
    if (!PhysicalDir(path, &result)) {
      const char* sep = strrchr_dirslash(path);
      if (!PhysicalDir(std::string(path, static_cast<size_t>(sep - path)), &result)) return;
      result += "/";
      result += sep + 1;
    }
  } else {
    result = cwd;
    if (result.empty() || !IsPathSep(result.back())) result += '/';
    result += path;
    FoldParentRefs(&result);
  }
  lp::CopyBounded(path, size, result);
}

void GetSafeFileName(const char* name, char* dst, int size, const char* prefix, const char* suffix) {
  if (dst == nullptr || size < 1) return;
  lp::CopyBounded(dst, size, prefix == nullptr ? "" : prefix);
  size_t len = strlen(dst);
  const size_t limit = static_cast<size_t>(size - 1);
  // The code of every byte, worked out once.
  struct Codes {
    char code[256][2];
    unsigned char length[256];
    Codes() {
      for (int b = 0; b < 256; ++b) {
        char buf[2];
        std::string_view c = SafeCode(static_cast<unsigned char>(b), buf);
        length[b] = static_cast<unsigned char>(c.size());
        for (size_t i = 0; i < c.size(); ++i) code[b][i] = c[i];
      }
    }
  };
  static const Codes kCodes;
  // A two-byte code that does not fit whole ends the mapping, so no half code is written.
  for (const char* p = name == nullptr ? "" : name; *p != '\0'; ++p) {
    const unsigned char b = static_cast<unsigned char>(*p);
    const size_t n = kCodes.length[b];
    if (n == 0) continue;
    if (len + n > limit) break;
    dst[len] = kCodes.code[b][0];
    if (n == 2) dst[len + 1] = kCodes.code[b][1];
    len += n;
  }
  dst[len] = '\0';
  if (suffix != nullptr) lp::CopyBounded(dst + len, size - static_cast<int>(len), suffix);
}

int tv_mkdir(const char* path, mode_t mode) {
  if (path == nullptr || path[0] == '\0') return 0;
  std::string p;
  if (!StagedPathInto(path, p)) p = path;
  if (IsPathSep(p.back())) p.pop_back();
  if (p.empty()) return 0;
  struct stat st;
  if (stat(p.c_str(), &st) == 0) return 0;

  size_t start = 0;
  for (size_t i = p.size() - 1; i >= 1; --i) {
    if (!IsPathSep(p[i])) continue;
    p[i] = '/';
    if (stat(p.substr(0, i).c_str(), &st) == 0) {
      start = i + 1;
      break;
    }
  }
  for (size_t i = start; i + 1 < p.size(); ++i) {
    if (!IsPathSep(p[i]) || i == 0) continue;
    std::string prefix = p.substr(0, i);
    if (stat(prefix.c_str(), &st) == 0) continue;
    if (errno != ENOENT) return -1;
    if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return -1;
  }
  if (stat(p.c_str(), &st) == 0) return 0;
  return mkdir(p.c_str(), mode) == 0 || errno == EEXIST ? 0 : -1;
}

intptr_t tv_findfirst(const char* selector, tv_finddata* rec) {
  if (selector == nullptr || rec == nullptr) return -1;
  std::string dir, pattern;
  const char* sep = strrchr(selector, '/');
  if (sep == nullptr) sep = strrchr(selector, '\\');
  struct stat st;
  if (sep != nullptr) {
    dir.assign(selector, static_cast<size_t>(sep - selector));
    // "/x" enumerates the root directory.
    if (dir.empty()) dir = "/";
    pattern = sep + 1;
  } else if (stat(selector, &st) == 0) {
    dir = selector;
    pattern = "*.*";
  } else {
    dir = ".";
    pattern = selector;
  }
  if (std::string staged; StagedPathInto(dir.c_str(), staged)) dir = std::move(staged);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  auto* h = new (std::nothrow) tv_findhandle{d, std::move(dir), std::move(pattern)};
  if (h == nullptr) {
    closedir(d);
    return -1;
  }
  intptr_t handle = reinterpret_cast<intptr_t>(h);
  if (tv_findnext(handle, rec) != 0) {
    tv_findclose(handle);
    return -1;
  }
  return handle;
}

int tv_findnext(intptr_t handle, tv_finddata* rec) {
  if (handle == -1 || handle == 0 || rec == nullptr) return -1;
  auto* h = reinterpret_cast<tv_findhandle*>(handle);
  const bool wild = h->pattern.find('*') != std::string::npos;
  while (dirent* e = readdir(h->dir)) {
    if (wild ? !WildcardMatch(h->pattern.c_str(), e->d_name) : h->pattern != e->d_name) continue;
    std::string full = h->path + "/" + e->d_name;
    rec->attrib = CanOpenAsDir(full) ? 16 : 0;
    struct stat st;
    rec->time_create = stat(full.c_str(), &st) == 0 ? static_cast<int32_t>(st.st_ctime) : 0;
    lp::CopyBounded(rec->name, sizeof rec->name, e->d_name);
    return 0;
  }
  return -1;
}

int tv_findclose(intptr_t handle) {
  if (handle == -1 || handle == 0) return -1;
  auto* h = reinterpret_cast<tv_findhandle*>(handle);
  int rc = closedir(h->dir);
  delete h;
  return rc;
}

int tv_matchpattern(const char* pattern, const char* name) {
  if (pattern == nullptr || name == nullptr) return 0;
  return WildcardMatch(pattern, name) ? 1 : 0;
}

namespace {

/// The permission bits of a new file: those of the file it replaces, else what
/// fopen would give under the current umask.
// The mode of a replacement: the old file's, or what a new file gets. found tells whether st
// is the destination's status.
mode_t ReplacementMode(bool found, const struct stat& st) {
  if (found && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  // The process's umask does not change during a run: read it once.
  static const mode_t mask = [] {
    mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return 0666 & ~mask;
}

/// Gives the unnamed file open on fd the temporary name of dest; false when it cannot.
bool NameTempFile(int fd, const std::string& dest, std::string* name) {
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  std::string temp = ReplacingFile::TempNameFor(dest.c_str());
  // A name left by a killed run is taken over.
  if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
      (errno != EEXIST || unlink(temp.c_str()) != 0 ||
       linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0)) {
    return false;
  }
  *name = temp;
  return true;
}

}  // namespace

// One name per destination: writing runs hold the run lock, so no two
// replacements of one file overlap, and a name left by a killed run is taken
// over, and so removed, by the next replacement of the same file.
std::string ReplacingFile::TempNameFor(const char* destination) {
  std::string dest(destination);
  size_t sep = dest.find_last_of("/\\");
  size_t base = sep == std::string::npos ? 0 : sep + 1;
  return dest.substr(0, base) + "." + dest.substr(base) + ".lptmp";
}

namespace {

// Page-sized output leaves in few writes; the stream never asks the file system for a size.
constexpr size_t kReplacementBuffer = 64 * 1024;

// Writes the content of the unnamed file fd into dest as it is (a device or pipe).
bool CopyInto(int fd, const char* dest) {
  int to = open(dest, O_WRONLY | O_CLOEXEC);
  if (to < 0) return false;
  char buf[16384];
  off_t at = 0;
  bool ok = true;
  for (;;) {
    ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!WriteAll(to, buf, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
    at += n;
  }
  return close(to) == 0 && ok;
}

// Whether linkat can name an open file through AT_EMPTY_PATH (it takes a
// privilege); otherwise through its /proc/self/fd entry.
bool emptyPathLinks = true;

/// Directories that replacements were made in lately, held open: a run writes its pages
/// into few directories, and a file made and named relative to a held directory spares the
/// file system a walk of the whole path, twice for every page. Only absolute names without
/// a backslash are held (a relative one would change meaning with the working directory).
/// A held directory that has been removed is let go and its path looked up again. Nothing
/// borrows a held descriptor across calls: a nested replacement may let it go.
struct HeldDirectory {
  std::string path;
  int fd = -1;
  unsigned long used = 0;
};
constexpr size_t kHeldDirectories = 4;
HeldDirectory heldDirs[kHeldDirectories];
unsigned long heldClock = 0;

// Where the last separator of dest stands when dest may be named relative to a held
// directory, else npos.
size_t HeldSplit(const std::string& dest) {
  if (dest.empty() || dest[0] != '/' || dest.find('\\') != std::string::npos) return std::string::npos;
  return dest.rfind('/');
}

// The held descriptor of directory dir (opened now when it is not held yet), or -1.
int HeldDirectoryFd(std::string_view dir) {
  if (dir.empty()) dir = "/";
  HeldDirectory* oldest = &heldDirs[0];
  for (HeldDirectory& h : heldDirs) {
    if (h.fd >= 0 && h.path == dir) {
      h.used = ++heldClock;
      return h.fd;
    }
    if (h.used < oldest->used) oldest = &h;
  }
  std::string path(dir);
  int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (oldest->fd >= 0) close(oldest->fd);
  oldest->path = std::move(path);
  oldest->fd = fd;
  oldest->used = ++heldClock;
  return fd;
}

void LetGoDirectory(int fd) {
  for (HeldDirectory& h : heldDirs) {
    if (h.fd == fd && fd >= 0) {
      close(h.fd);
      h = HeldDirectory{};
    }
  }
}

}  // namespace

void ForgetHeldDirectories() {
  for (HeldDirectory& h : heldDirs) {
    if (h.fd >= 0) close(h.fd);
    h = HeldDirectory{};
  }
}

namespace {

// Opens in the directory of dest, relative to the held directory, or by its path when it is
// not held or the held one fails (it may have been removed since): an unnamed file in it, or
// dest itself. An error the path would give just the same (no unnamed files on this file
// system, a directory, a name taken) is not tried again by the path.
int OpenInDirectoryOf(const std::string& dest, bool unnamed, int flags, mode_t mode) {
  size_t sep = HeldSplit(dest);
  if (sep != std::string::npos) {
    int dirFd = HeldDirectoryFd(std::string_view(dest).substr(0, sep));
    if (dirFd >= 0) {
      int fd = openat(dirFd, unnamed ? "." : dest.c_str() + sep + 1, flags, mode);
      if (fd >= 0 || errno == EOPNOTSUPP || errno == EISDIR || errno == EEXIST) return fd;
      LetGoDirectory(dirFd);
    }
  }
  return open(unnamed ? DirectoryOf(dest.c_str()).c_str() : dest.c_str(), flags, mode);
}

// Creates dest for writing when no file has that name. The descriptor, or -1 with errno set.
int CreateNew(const std::string& dest, mode_t mode) {
  return OpenInDirectoryOf(dest, false, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

// Opens an unnamed file in the directory of dest.
int OpenUnnamedIn(const std::string& dest, mode_t mode) {
  return OpenInDirectoryOf(dest, true, O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}

// Gives the unnamed file fd the name name in dirFd when no file has it: 0 done, else errno.
int LinkAt(int fd, int dirFd, const char* name) {
  if (emptyPathLinks) {
    if (linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return errno;
  }
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, proc.c_str(), dirFd, name, AT_SYMLINK_FOLLOW) == 0) {
    emptyPathLinks = false;
    return 0;
  }
  return errno;
}

// Gives the unnamed file fd the name dest when no file has it: 0 done, else errno.
int LinkNew(int fd, const std::string& dest) {
  size_t sep = HeldSplit(dest);
  if (sep != std::string::npos) {
    int dirFd = HeldDirectoryFd(std::string_view(dest).substr(0, sep));
    if (dirFd >= 0) {
      int err = LinkAt(fd, dirFd, dest.c_str() + sep + 1);
      if (err != ENOENT) return err;
      // Removed since it was held: the path may name a directory made again.
      LetGoDirectory(dirFd);
    }
  }
  return LinkAt(fd, AT_FDCWD, dest.c_str());
}

}  // namespace

namespace {

// The stream of a replacing file writes its descriptor with plain writes; it is made without
// a system call (fdopen asks for the descriptor's flags). Streams and their buffers are kept
// between files: a run writes its pages one after another (a few nest), and making and
// closing a stream for each would cost more than writing a small page. Between two files a
// stream's descriptor is -1, and what it writes then goes nowhere.
struct StreamTarget {
  int fd = -1;
};

ssize_t WriteToDescriptor(void* cookie, const char* bytes, size_t count) {
  const int fd = static_cast<StreamTarget*>(cookie)->fd;
  if (fd < 0) return static_cast<ssize_t>(count);
  return WriteAll(fd, bytes, count) ? static_cast<ssize_t>(count) : 0;  // 0: the stream's error
}

int ForgetTarget(void* cookie) {
  delete static_cast<StreamTarget*>(cookie);
  return 0;
}

struct SpareStream {
  FILE* fp;
  StreamTarget* target;
  std::unique_ptr<char[]> buffer;
};
constexpr size_t kSpareStreams = 8;

// Never destroyed: the C library may look at its streams after static objects are gone.
std::vector<SpareStream>& SpareStreams() {
  static auto* spare = new std::vector<SpareStream>;
  return *spare;
}

// A stream writing fd, kept from an earlier file or made now; false when none can be made.
bool TakeStream(int fd, FILE** fp, void** target, std::unique_ptr<char[]>* buffer) {
  std::vector<SpareStream>& spare = SpareStreams();
  if (!spare.empty()) {
    SpareStream s = std::move(spare.back());
    spare.pop_back();
    s.target->fd = fd;
    *fp = s.fp;
    *target = s.target;
    *buffer = std::move(s.buffer);
    return true;
  }
  auto* t = new (std::nothrow) StreamTarget;
  if (t == nullptr) return false;
  cookie_io_functions_t io{};
  io.write = WriteToDescriptor;
  io.close = ForgetTarget;
  FILE* made = fopencookie(t, "wb", io);
  if (made == nullptr) {
    delete t;
    return false;
  }
  std::unique_ptr<char[]> b(new (std::nothrow) char[kReplacementBuffer]);
  if (b) setvbuf(made, b.get(), _IOFBF, kReplacementBuffer);
  t->fd = fd;
  *fp = made;
  *target = t;
  *buffer = std::move(b);
  return true;
}

// Takes back a stream whose file is done with (its descriptor closed by the caller): what
// it still holds is dropped, and one without an error is kept for the next file.
void GiveBackStream(FILE* fp, void* target, std::unique_ptr<char[]> buffer) {
  static_cast<StreamTarget*>(target)->fd = -1;
  std::vector<SpareStream>& spare = SpareStreams();
  if (fflush(fp) == 0 && ferror(fp) == 0 && spare.size() < kSpareStreams) {
    try {
      spare.push_back({fp, static_cast<StreamTarget*>(target), std::move(buffer)});
      return;
    } catch (const std::bad_alloc&) {
    }
  }
  fclose(fp);  // the buffer goes after the stream
}

}  // namespace

namespace {
bool stagedFilesUnnamed = false;
}  // namespace

void SetStagedFilesUnnamed(bool on) {
  // Without /proc only a privilege (AT_EMPTY_PATH) names an unnamed file: new files are then
  // made under their names, as by one process.
  stagedFilesUnnamed = on && access("/proc/self/fd", X_OK) == 0;
}

bool ReplacingFile::Open(const char* destination) {
  Abandon();
  if (!StagedPathInto(destination, dest)) dest = destination;
  destination = dest.c_str();
  direct = false;
  created = false;
  int fd = -1;
  // In a directory that is being built out of sight no one reads a file before it is
  // complete: a new one is made under its name (one written before in the run is replaced).
  if (!stagedFilesUnnamed && InStagedDirectory(destination)) {
    fd = CreateNew(dest, ReplacementMode(false, {}));
    if (fd < 0 && errno != EEXIST) return false;
    created = fd >= 0;
  }
#ifdef O_TMPFILE
  // Unnamed until Commit: whether a file is there to replace, and which mode it has, is
  // asked only then, and only when the destination turns out to be taken.
  if (fd < 0) {
    fd = OpenUnnamedIn(dest, ReplacementMode(false, {}));
    if (fd < 0 && errno == ENOENT) return false;
  }
#endif
  if (fd < 0) {
    // A device or pipe is written as it is: only a file is replaced.
    struct stat st;
    bool found = stat(destination, &st) == 0;
    if (found && !S_ISREG(st.st_mode)) {
      fp = fopen(destination, "wb");
      direct = fp != nullptr;
      return direct;
    }
    std::string temp = TempNameFor(destination);
    unlink(temp.c_str());
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    tempName = temp;
    if (fchmod(fd, ReplacementMode(found, st)) != 0) {
      close(fd);
      Abandon();
      return false;
    }
  }
  if (!TakeStream(fd, &fp, &target, &buffer)) {
    close(fd);
    Abandon();
    return false;
  }
  fileFd = fd;
  return true;
}

bool ReplacingFile::CloseStream() {
  if (fp == nullptr) return true;
  bool ok;
  if (direct) {
    ok = fclose(fp) == 0;
  } else {
    ok = close(fileFd) == 0;
    GiveBackStream(fp, target, std::move(buffer));
  }
  fp = nullptr;
  target = nullptr;
  fileFd = -1;
  return ok;
}

// The unnamed file takes the destination's name: directly when the name is free, else
// under the temporary name with the old file's mode, renamed over it; a device or pipe
// gets the content written into it.
bool ReplacingFile::NameUnnamed() {
  int err = LinkNew(fileFd, dest);
  if (err == 0) return true;
  if (err != EEXIST) {
    errno = err;
    return false;
  }
  struct stat st;
  bool found = stat(dest.c_str(), &st) == 0;
  if (found && !S_ISREG(st.st_mode)) return CopyInto(fileFd, dest.c_str());
  mode_t mode = ReplacementMode(found, st);
  if (mode != ReplacementMode(false, st) && fchmod(fileFd, mode) != 0) return false;
  return NameTempFile(fileFd, dest, &tempName) && rename(tempName.c_str(), dest.c_str()) == 0;
}

bool ReplacingFile::Commit() {
  if (fp == nullptr) return false;
  bool ok = fflush(fp) == 0 && ferror(fp) == 0;
  if (direct || created) {
    ok = CloseStream() && ok;
    if (ok) created = false;
    Abandon();
    return ok;
  }
  if (!tempName.empty()) {
    bool closed = CloseStream();
    ok = ok && closed && rename(tempName.c_str(), dest.c_str()) == 0;
  } else {
    ok = ok && NameUnnamed();
    bool closed = CloseStream();
    ok = ok && closed;
  }
  if (ok) tempName.clear();
  Abandon();
  return ok;
}

void ReplacingFile::Abandon() {
  CloseStream();
  // A file made under its name that was not completed goes.
  if (created) unlink(dest.c_str());
  created = false;
  if (!tempName.empty()) unlink(tempName.c_str());
  tempName.clear();
}

int tv_CopyFile(const char* src, const char* dst) {
  if (src == nullptr || dst == nullptr) return -1;
  std::string staged;
  FilePtr in(fopen(StagedPath(src, staged), "rb"));
  if (!in) return -1;
  ReplacingFile out;
  if (!out.Open(dst)) return -2;
  char buf[2048];
  bool written = true;
  size_t n;
  while (written && (n = fread(buf, 1, sizeof buf, in.get())) > 0) {
    written = fwrite(buf, 1, n, out.fp) == n;
  }
  if (ferror(in.get()) != 0) return -1;
  return written && out.Commit() ? 0 : -2;
}

int LookupExtInReg() {
  return 0;
}

bool HasDotDotComponent(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsPathSep(path[end])) ++end;
    if (end - start == 2 && path.substr(start, 2) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string DirectoryOf(const char* path) {
  std::string p(path);
  size_t sep = p.find_last_of("/\\");
  if (sep == std::string::npos) return ".";
  return sep == 0 ? "/" : p.substr(0, sep);
}

bool RegularFileExists(const char* path) {
  struct stat st;
  std::string staged;
  return path != nullptr && stat(StagedPath(path, staged), &st) == 0 && S_ISREG(st.st_mode);
}
