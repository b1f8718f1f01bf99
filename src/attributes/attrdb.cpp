// The attribute database: the attribute file held in memory as a pool of
// attributes (index, control type, label, values), its look-ups and edits,
// and the rewrite of the file when the pool was changed.
#include "attributes/attrdb.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/cfgutil.h"
#include "config/paths.h"
#include "config/storecfg.h"
#include "index/idxapi.h"

namespace {

using cfgutil::FilePtr;

using util::FreeDeleter;

// Cursors of the two label walks. Each remembers the pool it walks so that
// releasing that pool cannot leave a cursor on freed entries.
struct LabelWalk {
  AttrPool* pool = nullptr;
  AttrEntry* next = nullptr;
};
LabelWalk copyWalk;
LabelWalk ptrWalk;

char* copyText(const char* s) {
  return s != nullptr ? strdup(s) : nullptr;
}

// Leading decimal number as the file format reads it: optional blanks and sign,
// digits; anything else gives 0. Values beyond the 32-bit range saturate.
int decimalField(const char* s) {
  long v = strtol(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

void freeValues(StrList* v) {
  while (v != nullptr) {
    StrList* next = v->next;
    free(v->str);
    free(v);
    v = next;
  }
}

void freeEntry(AttrEntry* e) {
  free(e->label);
  freeValues(e->values);
  free(e);
}

void forgetWalks(AttrPool* pool, AttrEntry* removed) {
  for (LabelWalk* w : {&copyWalk, &ptrWalk}) {
    if (w->pool != pool) continue;
    if (removed == nullptr) {
      *w = LabelWalk{};
    } else if (w->next == removed) {
      w->next = removed->next;
    }
  }
}

// Links e before the first entry whose index is not below its own, so among
// equal indexes the newest comes first.
void insertByIndex(AttrPool* pool, AttrEntry* e) {
  AttrEntry** link = &pool->attributes;
  while (*link != nullptr && (*link)->index < e->index) link = &(*link)->next;
  e->next = *link;
  *link = e;
}

AttrEntry* findEntry(AttrPool* pool, int index) {
  if (pool == nullptr) return nullptr;
  for (AttrEntry* e = pool->attributes; e != nullptr; e = e->next) {
    if (e->index == index) return e;
  }
  return nullptr;
}

StrList* valueAt(AttrPool* pool, int index, int position) {
  AttrEntry* e = findEntry(pool, index);
  if (e == nullptr || position < 1) return nullptr;
  StrList* v = e->values;
  for (int i = 1; v != nullptr && i < position; ++i) v = v->next;
  return v;
}

// A value node holding a copy of text; null when memory runs out.
StrList* newValue(const char* text) {
  auto* node = static_cast<StrList*>(malloc(sizeof(StrList)));
  char* copy = node != nullptr ? strdup(text) : nullptr;
  if (copy == nullptr) {
    free(node);
    return nullptr;
  }
  node->str = copy;
  node->next = nullptr;
  return node;
}

// Replaces *slot with a copy of text and marks the pool. 1, or 0 when there is
// no slot or no text or memory runs out (the old text stays).
int replaceText(AttrPool* pool, char** slot, const char* text) {
  if (slot == nullptr || text == nullptr) return 0;
  char* copy = strdup(text);
  if (copy == nullptr) return 0;
  free(*slot);
  *slot = copy;
  pool->modified = 1;
  return 1;
}

// Splits a values field at unescaped ','; "\," stands for a ',' inside a
// value. Empty values are kept: they are deleted values holding their place.
// Returns false when memory runs out (the values made so far are released).
bool parseInAttrValues(const char* field, StrList** out) {
  *out = nullptr;
  StrList** tail = out;
  std::string value;
  auto append = [&]() {
    StrList* node = newValue(value.c_str());
    if (node == nullptr) return false;
    *tail = node;
    tail = &node->next;
    value.clear();
    return true;
  };
  bool ok = true;
  const char* p = field;
  while (ok && *p != '\0') {
    size_t plain = strcspn(p, ",\\");
    value.append(p, plain);
    p += plain;
    if (p[0] == '\\' && p[1] == ',') {
      value.push_back(',');
      p += 2;
    } else if (p[0] == '\\') {
      value.push_back('\\');
      ++p;
    } else if (p[0] == ',') {
      ok = append();
      if (ok && p[1] == '\0') ok = append();
      ++p;
    }
  }
  if (ok && !value.empty()) ok = append();
  if (!ok) {
    freeValues(*out);
    *out = nullptr;
  }
  return ok;
}

// Builds one entry from a line; null when memory runs out.
AttrEntry* parseLine(char* line) {
  auto* e = static_cast<AttrEntry*>(calloc(1, sizeof(AttrEntry)));
  if (e == nullptr) return nullptr;
  const char* seps = "\t\n";
  char* save = nullptr;
  char* field = strtok_r(line, seps, &save);
  if (field == nullptr) return e;
  e->index = decimalField(field);
  if ((field = strtok_r(nullptr, seps, &save)) == nullptr) return e;
  e->type = decimalField(field);
  if ((field = strtok_r(nullptr, seps, &save)) == nullptr) return e;
  e->label = strdup(field);
  if (e->label == nullptr) {
    free(e);
    return nullptr;
  }
  if ((field = strtok_r(nullptr, seps, &save)) == nullptr) return e;
  if (!parseInAttrValues(field, &e->values)) {
    freeEntry(e);
    return nullptr;
  }
  return e;
}

bool writeValue(FILE* f, const char* s) {
  for (const char* comma; (comma = strchr(s, ',')) != nullptr; s = comma + 1) {
    size_t n = static_cast<size_t>(comma - s);
    if (fwrite(s, 1, n, f) != n || fputs("\\,", f) < 0) return false;
  }
  return fputs(s, f) >= 0;
}

// Frees the pool with its path and every entry.
void freePool(AttrPool* pool) {
  AttrEntry* e = pool->attributes;
  while (e != nullptr) {
    AttrEntry* next = e->next;
    freeEntry(e);
    e = next;
  }
  free(pool->path);
  free(pool);
}

// Rewrites the pool's file through a temporary file in the same directory and
// an atomic rename, so the file is either the old one or the complete new one.
bool rewriteFile(AttrPool* pool) {
  std::string target = pool->path;
  // Rewrite the file a symbolic link points at, not the link.
  if (std::unique_ptr<char, FreeDeleter> real(realpath(pool->path, nullptr)); real) target = real.get();
  std::string tmpl = target + ".XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return false;
  struct stat st;
  mode_t mode = 0644;
  if (stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  bool ok = fchmod(fd, mode) == 0;
  FILE* f = fdopen(fd, "w");
  if (f == nullptr) {
    close(fd);
    unlink(tmpl.c_str());
    return false;
  }
  ok = ok && AD_WriteAttributePool(pool, f) == 1;
  ok = ok && fflush(f) == 0 && fsync(fileno(f)) == 0;
  ok = (fclose(f) == 0) && ok;
  ok = ok && rename(tmpl.c_str(), target.c_str()) == 0;
  if (!ok) unlink(tmpl.c_str());
  return ok;
}

}  // namespace

char* tv_fgets(char** line, FILE* f) {
  if (line == nullptr) return nullptr;
  *line = nullptr;
  if (f == nullptr) return nullptr;
  char* raw = nullptr;
  size_t cap = 0;
  ssize_t got = getline(&raw, &cap, f);
  std::unique_ptr<char, FreeDeleter> buf(raw);
  if (got < 0 || ferror(f)) return nullptr;
  char* end = std::remove(buf.get(), buf.get() + got, '\r');
  // A text of nothing but carriage returns is no line.
  if (end == buf.get()) return nullptr;
  *end = '\0';
  *line = buf.release();
  return *line;
}

AttrPool* AD_ReadAttributePool(const char* path, FILE* f) {
  if (path == nullptr) return nullptr;
  auto* pool = static_cast<AttrPool*>(calloc(1, sizeof(AttrPool)));
  if (pool == nullptr) return nullptr;
  pool->path = strdup(path);
  if (pool->path == nullptr) {
    free(pool);
    return nullptr;
  }
  if (f == nullptr) return pool;
  // The file is normally in ascending order: appending after the last entry
  // keeps loading linear.
  AttrEntry* last = nullptr;
  char* raw = nullptr;
  while (tv_fgets(&raw, f) != nullptr) {
    std::unique_ptr<char, FreeDeleter> line(raw);
    if (line.get()[0] == '\n') continue;
    AttrEntry* e = parseLine(line.get());
    if (e == nullptr) {
      freePool(pool);
      return nullptr;
    }
    if (last != nullptr && last->index < e->index) {
      last->next = e;
    } else {
      insertByIndex(pool, e);
    }
    if (e->next == nullptr) last = e;
  }
  return pool;
}

int AD_WriteAttributePool(AttrPool* pool, FILE* f) {
  if (pool == nullptr || f == nullptr) return 0;
  for (AttrEntry* e = pool->attributes; e != nullptr; e = e->next) {
    if (e->index == 0) continue;
    if (fprintf(f, "%d\t%d\t%s\t", e->index, e->type, e->label != nullptr ? e->label : "") < 0) return 0;
    for (StrList* v = e->values; v != nullptr; v = v->next) {
      if (v != e->values && fputc(',', f) == EOF) return 0;
      if (!writeValue(f, v->str != nullptr ? v->str : "")) return 0;
    }
    if (fputc('\n', f) == EOF) return 0;
  }
  return ferror(f) ? 0 : 1;
}

AttrPool* AD_InitAttributePool(const char* path) {
  if (path == nullptr) return nullptr;
  FilePtr f(fopen(path, "r"));
  return AD_ReadAttributePool(path, f.get());
}

int AD_ShutdownAttributePool(AttrPool* pool) {
  if (pool == nullptr) return 0;
  int result = 1;
  if (pool->modified && !rewriteFile(pool)) result = 0;
  forgetWalks(pool, nullptr);
  freePool(pool);
  return result;
}

int FindFreeIndex(AttrPool* pool) {
  if (pool == nullptr) return 0;
  int next = 1;
  for (AttrEntry* e = pool->attributes; e != nullptr; e = e->next) {
    // Indexes below the run (0, negatives, duplicates) do not end it; an
    // index that is taken is never handed out again.
    if (e->index < next) continue;
    if (e->index != next || next == INT_MAX) break;
    ++next;
  }
  return findEntry(pool, next) == nullptr ? next : 0;
}

int AD_AddAttributeLabel(AttrPool* pool, const char* label, int type) {
  if (pool == nullptr || label == nullptr || AD_GetAttributeIndex(pool, label) != 0) return 0;
  int index = FindFreeIndex(pool);
  if (index == 0) return 0;
  auto* e = static_cast<AttrEntry*>(calloc(1, sizeof(AttrEntry)));
  if (e == nullptr) return 0;
  e->label = strdup(label);
  if (e->label == nullptr) {
    free(e);
    return 0;
  }
  e->index = index;
  e->type = type;
  insertByIndex(pool, e);
  pool->modified = 1;
  return index;
}

int AD_AddAttributeValue(AttrPool* pool, int index, const char* value) {
  AttrEntry* e = findEntry(pool, index);
  if (e == nullptr || value == nullptr || AD_GetAttributeOffset(pool, index, value) != 0) return 0;
  StrList** link = &e->values;
  while (*link != nullptr && (*link)->str != nullptr && (*link)->str[0] != '\0') link = &(*link)->next;
  if (*link != nullptr) return replaceText(pool, &(*link)->str, value);
  StrList* node = newValue(value);
  if (node == nullptr) return 0;
  *link = node;
  pool->modified = 1;
  return 1;
}

int AD_GetAttributeIndex(AttrPool* pool, const char* label) {
  if (pool == nullptr || label == nullptr) return 0;
  for (AttrEntry* e = pool->attributes; e != nullptr; e = e->next) {
    if (e->label != nullptr && strcmp(e->label, label) == 0) return e->index;
  }
  return 0;
}

int AD_GetAttributeOffset(AttrPool* pool, int index, const char* value) {
  AttrEntry* e = findEntry(pool, index);
  if (e == nullptr || value == nullptr) return 0;
  int position = 1;
  for (StrList* v = e->values; v != nullptr; v = v->next, ++position) {
    if (v->str != nullptr && strcmp(v->str, value) == 0) return position;
  }
  return 0;
}

char* AD_GetAttributeLabel(AttrPool* pool, int index) {
  AttrEntry* e = findEntry(pool, index);
  return e != nullptr ? copyText(e->label) : nullptr;
}

char* AD_GetAttributeValue(AttrPool* pool, int index, int position) {
  return copyText(AD_GetAttributeValuePTR(pool, index, position));
}

char* AD_GetAttributeValuePTR(AttrPool* pool, int index, int position) {
  StrList* v = valueAt(pool, index, position);
  return v != nullptr ? v->str : nullptr;
}

int AD_GetAttributeType(AttrPool* pool, int index) {
  AttrEntry* e = findEntry(pool, index);
  return e != nullptr ? e->type : 0;
}

namespace {
AttrEntry* stepWalk(LabelWalk& walk, AttrPool* pool) {
  if (pool != nullptr) walk = LabelWalk{pool, pool->attributes};
  AttrEntry* e = walk.next;
  if (e != nullptr) walk.next = e->next;
  return e;
}
}  // namespace

char* AD_GetNextAttributeLabel(AttrPool* pool) {
  AttrEntry* e = stepWalk(copyWalk, pool);
  if (e == nullptr) return nullptr;
  return strdup(e->label != nullptr ? e->label : "");
}

char* AD_GetNextAttributeLabelPTR(AttrPool* pool) {
  AttrEntry* e = stepWalk(ptrWalk, pool);
  if (e == nullptr) return nullptr;
  return e->label != nullptr ? e->label : const_cast<char*>("");
}

int AD_DeleteAttributeLabel(AttrPool* pool, int index) {
  if (pool == nullptr) return 0;
  for (AttrEntry** link = &pool->attributes; *link != nullptr; link = &(*link)->next) {
    AttrEntry* e = *link;
    if (e->index != index) continue;
    forgetWalks(pool, e);
    *link = e->next;
    freeEntry(e);
    pool->modified = 1;
    return 1;
  }
  return 0;
}

int AD_DeleteAttributeValue(AttrPool* pool, int index, int position) {
  StrList* v = valueAt(pool, index, position);
  return replaceText(pool, v != nullptr ? &v->str : nullptr, "");
}

int AD_SetAttributeType(AttrPool* pool, int index, int type) {
  AttrEntry* e = findEntry(pool, index);
  if (e == nullptr) return 0;
  e->type = type;
  pool->modified = 1;
  return 1;
}

int AD_SetAttributeValue(AttrPool* pool, int index, int position, const char* value) {
  StrList* v = valueAt(pool, index, position);
  return replaceText(pool, v != nullptr ? &v->str : nullptr, value);
}

int AD_SetAttributeName(AttrPool* pool, int index, const char* label) {
  AttrEntry* e = findEntry(pool, index);
  return replaceText(pool, e != nullptr ? &e->label : nullptr, label);
}

int AttributeFileName(const char* cfgPath, char* attrPath, char* workPath) {
  constexpr int kPathSize = 256;
  char db[kPathSize];
  if (cfgPath == nullptr || GetConfigItem(cfgPath, "ProductDatabase", db, kPathSize, 1) != 1) {
    printf(GetMessageStr(3018), "ProductDatabase");
    return 0;
  }
  std::string attr = db;
  if (attr.size() >= 4 && attr[attr.size() - 4] == '.') attr.resize(attr.size() - 4);
  attr += ".adb";
  // A cut path would name another file, which a tool could then rewrite.
  if (attr.size() >= static_cast<size_t>(kPathSize)) return 0;
  if (attrPath != nullptr) memcpy(attrPath, attr.c_str(), attr.size() + 1);
  if (workPath != nullptr) {
    memcpy(workPath, attr.c_str(), attr.size() + 1);
    workPath[attr.size() - 1] = '_';
  }
  return 0;
}

int iCopyFile(const char* src, const char* dst) {
  if (src == nullptr || dst == nullptr) return 1;
  return tv_CopyFile(src, dst) == 0 ? 0 : 1;
}

AttrPool* OpenAttributeDataSource(void* /*unused*/, int copyFlag, const char* attrPath,
                                  const char* workPath) {
  if (workPath != nullptr && access(workPath, F_OK) == 0) return AD_InitAttributePool(workPath);
  if (copyFlag && workPath != nullptr) {
    iCopyFile(attrPath, workPath);
    return AD_InitAttributePool(workPath);
  }
  return AD_InitAttributePool(attrPath);
}
