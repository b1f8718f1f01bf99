#include "config/storecfg.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "config/cfgutil.h"
#include "config/filewatch.h"
#include "config/paths.h"
#include "util/linereader.h"

namespace {

using cfgutil::FilePtr;

using util::FreeDeleter;

// The process-wide iteration cursor of CIL_GetNextNVP and its save stack.
constexpr int kNextStackDepth = 10;
CIL_Item* Next_node = nullptr;
CIL_Item* Next_stack[kNextStackDepth];
int Next_ptr = 0;

bool IsLineSeparator(char c) {
  return c == '\t' || c == '\r' || c == '\n';
}

unsigned char FoldCase(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(static_cast<unsigned char>(a[i])) != FoldCase(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

/// The first two tokens of a configuration line; tokens are runs of bytes other than TAB, CR and LF.
struct LineTokens {
  std::string_view name;
  std::string_view value;
};

LineTokens Tokenize(std::string_view line) {
  LineTokens t;
  std::string_view* slots[2] = {&t.name, &t.value};
  size_t pos = 0;
  for (std::string_view* slot : slots) {
    while (pos < line.size() && IsLineSeparator(line[pos])) ++pos;
    size_t start = pos;
    while (pos < line.size() && !IsLineSeparator(line[pos])) ++pos;
    *slot = line.substr(start, pos - start);
    if (slot->empty()) break;
  }
  return t;
}

using util::LineReader;

// Configuration text is NUL-terminated; a NUL inside a line ends what readers see of it.
std::string_view TextPart(std::string_view raw) {
  size_t nul = raw.find('\0');
  return nul == std::string_view::npos ? raw : raw.substr(0, nul);
}

char* CopyText(const char* s) {
  if (s == nullptr) return nullptr;
  return strdup(s);
}

/// A new unlinked item holding copies of name and value; null when memory runs out.
CIL_Item* MakeItem(const char* name, const char* value) {
  std::unique_ptr<CIL_Item, FreeDeleter> item(static_cast<CIL_Item*>(calloc(1, sizeof(CIL_Item))));
  if (!item) return nullptr;
  std::unique_ptr<char, FreeDeleter> n(CopyText(name));
  if (name != nullptr && !n) return nullptr;
  std::unique_ptr<char, FreeDeleter> v(CopyText(value));
  if (value != nullptr && !v) return nullptr;
  item->name = n.release();
  item->value = v.release();
  return item.release();
}

CIL_Item* FindItem(CIL_List* list, std::string_view name) {
  for (CIL_Item* it = list->first; it != nullptr; it = it->next) {
    if (it->name != nullptr && EqualsIgnoringCase(it->name, name)) return it;
  }
  return nullptr;
}

/// The ".bak" name of a path: the extension after the last '.' of the final component is replaced.
std::string BackupName(const char* path) {
  return lp::WithoutExtension(path) + ".bak";
}

/// Writes all of text to f; false on any failure.
bool WriteAll(FILE* f, std::string_view text) {
  return text.empty() || fwrite(text.data(), 1, text.size(), f) == text.size();
}

/// A fresh file next to path, named path + suffix + random letters; its descriptor and name.
int MakeTempBeside(const std::string& path, const char* suffix, std::string* tempName) {
  std::string pattern = path + suffix + "XXXXXX";
  std::unique_ptr<char[]> buf(new char[pattern.size() + 1]);
  memcpy(buf.get(), pattern.c_str(), pattern.size() + 1);
  int fd = mkostemp(buf.get(), O_CLOEXEC);
  if (fd >= 0) *tempName = buf.get();
  return fd;
}

/// Copies the content of src into the open descriptor fd; false on a failed read or write.
bool CopyInto(const char* src, int fd) {
  FilePtr in(fopen(src, "rb"));
  if (!in) return false;
  char buf[2048];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in.get())) > 0) {
    for (size_t done = 0; done < n;) {
      ssize_t w = write(fd, buf + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += static_cast<size_t>(w);
    }
  }
  return !ferror(in.get());
}

/// Makes backupName hold the current content of path, replacing any earlier backup
/// atomically: a hard link when the file system allows it, else a copy.
bool RefreshBackup(const char* path, const std::string& backupName) {
  // A backup that is a link to the file already holds its content (and renaming
  // another link to the same file over it would do nothing).
  struct stat file, backup;
  if (stat(path, &file) == 0 && stat(backupName.c_str(), &backup) == 0 && file.st_dev == backup.st_dev &&
      file.st_ino == backup.st_ino)
    return true;
  std::string temp;
  int fd = MakeTempBeside(backupName, ".", &temp);
  if (fd < 0) return false;
  // The link needs a free name: give up the placeholder file and take its name.
  close(fd);
  unlink(temp.c_str());
  bool made = link(path, temp.c_str()) == 0;
  if (!made) {
    fd = MakeTempBeside(backupName, ".", &temp);
    if (fd < 0) return false;
    made = CopyInto(path, fd);
    if (close(fd) != 0) made = false;
  }
  if (!made || rename(temp.c_str(), backupName.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

/// The permission bits a file opened with "w" would get under the current umask.
mode_t DefaultFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

/// Writes the rewritten configuration into out: the old lines (from old, may be null)
/// replaced, dropped or copied, then the items not yet written. False on a failed read or write.
bool WriteConfig(FILE* old, FILE* out, CIL_List* list) {
  bool lastEndedWithLF = false;
  if (old != nullptr) {
    LineReader reader(old);
    std::string_view raw;
    while (reader.Next(&raw)) {
      lastEndedWithLF = raw.back() == '\n';
      LineTokens tokens = Tokenize(TextPart(raw));
      CIL_Item* item = tokens.name.empty() ? nullptr : FindItem(list, tokens.name);
      if (item == nullptr) {
        if (!WriteAll(out, raw)) return false;
        continue;
      }
      item->written = 1;
      if (item->value != nullptr && item->value[0] != '\0') {
        if (fprintf(out, "%s\t%s\n", item->name, item->value) < 0) return false;
      }
    }
    if (ferror(old)) return false;
  }
  bool separated = false;
  for (CIL_Item* it = list->first; it != nullptr; it = it->next) {
    if (it->written || it->name == nullptr || it->value == nullptr || it->value[0] == '\0') continue;
    if (!separated && !lastEndedWithLF && fputc('\n', out) == EOF) return false;
    separated = true;
    if (fprintf(out, "%s\t%s\n", it->name, it->value) < 0) return false;
  }
  return true;
}

/// Holds an exclusive lock on the directory of the store configuration while it lives.
/// Every rewrite of the configuration takes it before reading the file and keeps it past
/// the rename, so that two writers never build on the same old content. The lock is on
/// the directory itself, so that it adds no file to the store.
struct ConfigLock {
  int fd = -1;
  explicit ConfigLock(const char* path) {
    fd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(fd);
        fd = -1;
        return;
      }
    }
  }
  ~ConfigLock() {
    if (fd >= 0) close(fd);
  }
  ConfigLock(const ConfigLock&) = delete;
  ConfigLock& operator=(const ConfigLock&) = delete;
};

/// True when name is base + "." + six characters of the kind mkostemp fills in.
bool IsTempName(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + 7 || name.substr(0, base.size()) != base || name[base.size()] != '.')
    return false;
  for (char c : name.substr(base.size() + 1)) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

/// The final component of path.
std::string_view FileNameOf(const std::string& path) {
  size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? std::string_view(path) : std::string_view(path).substr(sep + 1);
}

/// Removes what a killed rewrite left: temporary files of the configuration and of its
/// backup. Only called under the configuration lock, when no rewrite is under way.
void RemoveStaleTemps(const char* path, const std::string& backupName) {
  std::string dir = DirectoryOf(path);
  std::string cfg(path);
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return;
  while (struct dirent* e = readdir(d.get())) {
    std::string_view name(e->d_name);
    if (IsTempName(name, FileNameOf(cfg)) || IsTempName(name, FileNameOf(backupName))) {
      std::string stale = dir + "/" + e->d_name;
      struct stat st;
      if (lstat(stale.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(stale.c_str());
    }
  }
}

/// True when the files at a and b both open and hold the same bytes.
bool SameContent(const char* a, const char* b) {
  FilePtr fa(fopen(a, "rb"));
  FilePtr fb(fopen(b, "rb"));
  if (!fa || !fb) return false;
  for (;;) {
    int ca = getc(fa.get());
    if (ca != getc(fb.get())) return false;
    if (ca == EOF) return !ferror(fa.get()) && !ferror(fb.get());
  }
}

/// True when every item of list already has its value in the file at path: the value of
/// the item's first line there, or, for an item without value, no line at all.
bool AlreadyHolds(const char* path, CIL_List* list) {
  std::unique_ptr<CIL_List, void (*)(CIL_List*)> current(CIL_CreateListFromFile(path), CIL_FreeList);
  if (!current) return false;
  for (CIL_Item* it = list->first; it != nullptr; it = it->next) {
    if (it->name == nullptr) continue;
    CIL_Item* have = FindItem(current.get(), it->name);
    bool noValue = it->value == nullptr || it->value[0] == '\0';
    if (noValue ? have != nullptr : (have == nullptr || std::strcmp(have->value, it->value) != 0))
      return false;
  }
  return true;
}

// The first item line of name in the file: 1 with the value in dst (cut to size - 1),
// 0 not found, -1 file not readable.
int ReadConfigValue(const char* path, const char* name, char* dst, int size) {
  FilePtr f(fopen(path, "r"));
  if (!f) return -1;
  LineReader reader(f.get());
  std::string_view raw;
  while (reader.Next(&raw)) {
    LineTokens tokens = Tokenize(TextPart(raw));
    if (!tokens.value.empty() && EqualsIgnoringCase(tokens.name, name)) {
      lp::CopyBounded(dst, size, tokens.value);
      return 1;
    }
  }
  return 0;
}

std::string FoldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = static_cast<char>(FoldCase(static_cast<unsigned char>(c)));
  return folded;
}

// Configuration files larger than this are read line by line on each look-up.
constexpr off_t kCachedConfigLimit = 1 << 20;

/// The item lines of one configuration file as last read, with the identity of the file
/// they were read from: a rewrite in place changes its size or modification time, a
/// replacement through rename its inode.
struct CachedConfig {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  std::unordered_map<std::string, std::string> items;  ///< folded name -> value of its first line
};

std::unordered_map<std::string, CachedConfig>& ConfigCache() {
  static std::unordered_map<std::string, CachedConfig> cache;
  return cache;
}

bool SameFile(const CachedConfig& c, const struct stat& st) {
  return c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size &&
         c.mtime.tv_sec == st.st_mtim.tv_sec && c.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

// Reads the file into entry; false when it cannot be opened or is too large to keep.
bool LoadConfig(const char* path, CachedConfig* entry) {
  FilePtr f(fopen(path, "r"));
  struct stat st;
  if (!f || fstat(fileno(f.get()), &st) != 0 || st.st_size > kCachedConfigLimit) return false;
  entry->items.clear();
  LineReader reader(f.get());
  std::string_view raw;
  while (reader.Next(&raw)) {
    LineTokens tokens = Tokenize(TextPart(raw));
    if (!tokens.value.empty()) entry->items.try_emplace(FoldedName(tokens.name), tokens.value);
  }
  entry->dev = st.st_dev;
  entry->ino = st.st_ino;
  entry->size = st.st_size;
  entry->mtime = st.st_mtim;
  return true;
}

// Looks name up in the cached content of the file, reading it again when it changed.
// 1 found (*value null when the file is not cached: read it directly), 0 not found,
// -1 file not readable. May throw std::bad_alloc.
// Once the page writer has called RecheckStoreConfig, the file whose cached
// content counts as current until its next call, so that the look-ups of one
// page look at the file once. Programs that never call it check every time.
bool checkOncePerPage = false;
std::string checkedPath;
CachedConfig* checkedEntry = nullptr;  ///< the cache entry of checkedPath while it is set

// The cached content of the file, read again when it changed (looked at once per page file
// after RecheckStoreConfig). Null with *rc -1 when the file is not readable, 1 when it is
// not cached (read it directly). May throw std::bad_alloc.
CachedConfig* CurrentConfig(const char* path, int* rc) {
  if (checkOncePerPage && checkedEntry != nullptr && checkedPath == path) return checkedEntry;
  checkedPath.clear();
  checkedEntry = nullptr;
  auto& cache = ConfigCache();
  auto it = cache.find(path);
  struct stat st;
  if (stat(path, &st) != 0) {
    cache.erase(path);
    checkedPath.clear();
    *rc = -1;
    return nullptr;
  }
  if (it == cache.end() || !SameFile(it->second, st)) {
    if (it == cache.end()) it = cache.try_emplace(path).first;
    if (!LoadConfig(path, &it->second)) {
      cache.erase(it);
      checkedPath.clear();
      *rc = 1;
      return nullptr;
    }
  }
  checkedPath = path;
  checkedEntry = &it->second;
  return checkedEntry;
}

int CachedConfigValue(const char* path, const char* name, const std::string** value) {
  int rc = 0;
  CachedConfig* config = CurrentConfig(path, &rc);
  if (config == nullptr) return rc;
  auto item = config->items.find(FoldedName(name));
  if (item == config->items.end()) return 0;
  *value = &item->second;
  return 1;
}

// This process's own rewrites replace the file; a later replacement may get an inode number
// freed by an earlier one within one tick of the file clock, so the cache is dropped outright.
void ForgetCachedConfig() {
  ConfigCache().clear();
  checkedPath.clear();
  checkedEntry = nullptr;
}

}  // namespace

bool StoreConfigIdentity(const char* path, struct stat* id) {
  if (path == nullptr || id == nullptr) return false;
  *id = {};
  try {
    int rc = 0;
    if (const CachedConfig* config = CurrentConfig(path, &rc)) {
      id->st_dev = config->dev;
      id->st_ino = config->ino;
      id->st_size = config->size;
      id->st_mtim = config->mtime;
      return true;
    }
  } catch (const std::bad_alloc&) {
  }
  return stat(path, id) == 0;
}

void BeginConfigLookUps() {
  checkOncePerPage = true;
  checkedPath.clear();
  checkedEntry = nullptr;
}

void RecheckStoreConfig() {
  checkOncePerPage = true;
  // The file looked at for the last page is still current while its watch saw nothing of it;
  // after the watch saw a change, it is read again even where its identity stayed the same.
  if (checkedEntry != nullptr) {
    if (!WatchedFileMayHaveChanged(checkedPath.c_str())) return;
    if (WatchingFile(checkedPath.c_str())) ConfigCache().erase(checkedPath);
  }
  checkedPath.clear();
  checkedEntry = nullptr;
}

int GetConfigItem(const char* path, const char* name, char* dst, int size, int required) {
  if (path == nullptr || name == nullptr) return -1;
  const std::string* value = nullptr;
  int rc = 0;
  try {
    rc = CachedConfigValue(path, name, &value);
  } catch (const std::bad_alloc&) {
    rc = ReadConfigValue(path, name, dst, size);
    if (rc == 0 && required == 1) rc = -2;
    return rc;
  }
  if (rc == 1 && value == nullptr) rc = ReadConfigValue(path, name, dst, size);  // not cached
  if (rc == 1 && value != nullptr) lp::CopyBounded(dst, size, *value);
  return rc == 0 && required == 1 ? -2 : rc;
}

CIL_List* CIL_CreateList() {
  CIL_List* list = static_cast<CIL_List*>(calloc(1, sizeof(CIL_List)));
  if (list != nullptr) list->tail = &list->first;
  return list;
}

int CIL_IsListEmpty(CIL_List* list) {
  return list == nullptr || list->first == nullptr;
}

CIL_List* CIL_CreateListFromFile(const char* path) {
  if (path == nullptr) return nullptr;
  FilePtr f(fopen(path, "r"));
  if (!f) return nullptr;
  CIL_List* list = CIL_CreateList();
  if (list == nullptr) return nullptr;
  LineReader reader(f.get());
  std::string_view raw;
  std::string name, value;
  while (reader.Next(&raw)) {
    LineTokens tokens = Tokenize(TextPart(raw));
    if (tokens.value.empty()) continue;
    name.assign(tokens.name);
    value.assign(tokens.value);
    if (!CIL_AddItem(list, name.c_str(), value.c_str())) {
      CIL_FreeList(list);
      return nullptr;
    }
  }
  return list;
}

int CIL_AddItem(CIL_List* list, const char* name, const char* value) {
  if (list == nullptr) return 0;
  CIL_Item* item = MakeItem(name, value);
  if (item == nullptr) return 0;
  *list->tail = item;
  list->tail = &item->next;
  list->count++;
  return 1;
}

int CIL_AddItemAtStart(CIL_List* list, const char* name, const char* value) {
  if (list == nullptr) return 0;
  CIL_Item* item = MakeItem(name, value);
  if (item == nullptr) return 0;
  item->next = list->first;
  if (list->first == nullptr) list->tail = &item->next;
  list->first = item;
  list->count++;
  return 1;
}

int CIL_SetItem(CIL_List* list, const char* name, const char* value) {
  if (list == nullptr) return 0;
  CIL_Item* item = name == nullptr ? nullptr : FindItem(list, name);
  if (item == nullptr) return CIL_AddItem(list, name, value);
  if (item->value == value) return 1;
  char* copy = CopyText(value);
  if (value != nullptr && copy == nullptr) return 0;
  free(item->value);
  item->value = copy;
  return 1;
}

int CIL_GetItemValueP(CIL_List* list, const char* name, char** value, int required) {
  static char empty[1] = "";
  if (value != nullptr) *value = empty;
  if (list == nullptr) return -1;
  CIL_Item* item = name == nullptr ? nullptr : FindItem(list, name);
  if (item == nullptr) return required == 1 ? -2 : 0;
  if (value != nullptr) *value = item->value;
  return 1;
}

int CIL_GetItem(CIL_List* list, const char* name, char* dst, int size, int required) {
  char* value = nullptr;
  int rc = CIL_GetItemValueP(list, name, &value, required);
  if (rc == 1) lp::CopyBounded(dst, size, value == nullptr ? "" : value);
  return rc;
}

int CIL_GetNextNVP(CIL_List* list, char** name, char** value) {
  if (list != nullptr) {
    Next_node = list->first;
  } else {
    if (Next_node == nullptr) return 0;
    Next_node = Next_node->next;
  }
  if (Next_node == nullptr) return 0;
  if (name != nullptr) *name = Next_node->name;
  if (value != nullptr) *value = Next_node->value;
  return 1;
}

// The push that fills the last of the saved places reports the full stack. A push
// onto a full stack and a pop from an empty one report and leave the cursor as it is.
void CIL_PushGetNextNVP() {
  if (Next_ptr >= kNextStackDepth) {
    printf("CIL_Next:Stack exceeded - %d", kNextStackDepth);
    return;
  }
  Next_stack[Next_ptr++] = Next_node;
  if (Next_ptr == kNextStackDepth) printf("CIL_Next:Stack exceeded - %d", kNextStackDepth);
}

void CIL_PopGetNextNVP() {
  if (Next_ptr < 1) {
    printf("CIL_Next:Stack empty");
    return;
  }
  Next_node = Next_stack[--Next_ptr];
}

void CIL_FreeList(CIL_List* list) {
  if (list == nullptr) return;
  CIL_Item* it = list->first;
  while (it != nullptr) {
    CIL_Item* next = it->next;
    if (Next_node == it) Next_node = nullptr;
    free(it->name);
    free(it->value);
    free(it);
    it = next;
  }
  free(list);
}

int BackupFile(const char* path, char* backupName) {
  if (path == nullptr) return -1;
  ForgetCachedConfig();
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  std::string bak = BackupName(path);
  unlink(bak.c_str());
  if (rename(path, bak.c_str()) != 0) return -1;
  if (backupName != nullptr) lp::CopyBounded(backupName, 256, bak);
  return 1;
}

// The file is never missing or partly written under its own name: the new content goes
// to a temporary file beside it, which replaces the old file in one rename once it is
// complete. Readers in other processes see either the old or the new content.
int SetConfigItems(const char* path, CIL_List* list) {
  if (list == nullptr) return -5;
  if (path == nullptr) return -2;
  ForgetCachedConfig();

  struct clearMarks {
    CIL_List* list;
    ~clearMarks() {
      for (CIL_Item* it = list->first; it != nullptr; it = it->next) it->written = 0;
    }
  } marks{list};

  ConfigLock lock(path);
  std::string bak = BackupName(path);
  RemoveStaleTemps(path, bak);

  struct stat st;
  bool hasOld = stat(path, &st) == 0;
  // Values that do not change leave the file as it is. The backup holds the content from
  // before the latest call, as after a rewrite: it is refreshed only when it differs.
  if (hasOld && AlreadyHolds(path, list)) {
    if (!SameContent(path, bak.c_str()) && !RefreshBackup(path, bak)) return -3;
    return 0;
  }
  FilePtr old;
  mode_t mode = DefaultFileMode();
  if (hasOld) {
    if (!RefreshBackup(path, bak)) return -3;
    old.reset(fopen(bak.c_str(), "r"));
    if (!old) return -1;
    mode = st.st_mode & 07777;
  }

  std::string temp;
  int fd = MakeTempBeside(path, ".", &temp);
  if (fd < 0) return -2;
  struct removeTemp {
    const std::string& name;
    bool keep = false;
    ~removeTemp() {
      if (!keep) unlink(name.c_str());
    }
  } tempGuard{temp};

  FILE* raw = fdopen(fd, "w");
  if (raw == nullptr) {
    close(fd);
    return -2;
  }
  FilePtr out(raw);
  bool ok = fchmod(fd, mode) == 0 && WriteConfig(old.get(), out.get(), list);
  ok = ok && fflush(out.get()) == 0 && fsync(fd) == 0;
  if (fclose(out.release()) != 0) ok = false;
  if (!ok) return -2;
  if (rename(temp.c_str(), path) != 0) return -2;
  tempGuard.keep = true;
  return 0;
}

void EnsurePGPDir(const char* path) {
  if (path == nullptr) return;
  std::string dir(path, strnlen(path, 255));
  size_t sep = dir.find_last_of("/\\");
  if (sep == std::string::npos) return;
  dir.resize(sep);
  tv_mkdir(dir.c_str(), 0755);
}
