#include "engine/tplcache.h"

#include <sys/stat.h>

#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "engine/pagerun.h"
#include "util/owned.h"

namespace {

// Templates up to this size are kept; a larger one streams, so that a page of any size passes
// through fixed storage.
constexpr off_t kKeptTemplateLimit = 256 << 10;
// Past this total no further template is kept.
constexpr size_t kKeptTotalLimit = 16u << 20;

}  // namespace

/// One template kept in memory, and the plans of its pages.
struct KeptTemplate {
  std::string text;
  TemplatePlanSlot plans[kTemplatePlanShapes];
  std::unordered_map<unsigned long long, TemplatePlanSlot> bodies;  ///< by position and shape
};

struct TemplateCache {
  std::unordered_map<std::string, KeptTemplate> byPath;
  std::string lastPath;          ///< the path of the template asked for last
  KeptTemplate* last = nullptr;  ///< its entry (entries stay where they are)
  size_t total = 0;
};

namespace {

// The whole content of a small regular file into text; false when it is not one or cannot be read.
bool ReadSmallFile(FILE* f, std::string* text) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kKeptTemplateLimit) return false;
  text->resize(static_cast<size_t>(st.st_size));
  size_t got = text->empty() ? 0 : std::fread(text->data(), 1, text->size(), f);
  if (got != text->size() || std::ferror(f)) return false;
  return std::fgetc(f) == EOF;  // the file did not grow while being read
}

FILE* OpenKept(const std::string& text) {
  // An empty buffer cannot be opened as a stream; /dev/null reads as the same empty template.
  if (text.empty()) return std::fopen("/dev/null", "rb");
  return fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
}

}  // namespace

FILE* OpenTemplate(const PageRun& run, const char* path) {
  TemplateCache* cache = run.templates;
  if (!cache || !path) return std::fopen(path, "rb");
  try {
    auto kept = cache->byPath.find(path);
    if (kept != cache->byPath.end()) return OpenKept(kept->second.text);
    util::FilePtr f(std::fopen(path, "rb"));
    if (!f) return nullptr;
    std::string text;
    if (cache->total >= kKeptTotalLimit || !ReadSmallFile(f.get(), &text)) {
      std::rewind(f.get());
      return f.release();
    }
    cache->total += text.size();
    KeptTemplate& added = cache->byPath[path];
    added.text = std::move(text);
    return OpenKept(added.text);
  } catch (const std::bad_alloc&) {
    return std::fopen(path, "rb");
  }
}

bool IsKeptTemplate(const PageRun& run, const char* path) {
  const TemplateCache* cache = run.templates;
  if (!cache || !path) return false;
  try {
    return cache->byPath.find(path) != cache->byPath.end();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

TemplatePlanSlot* KeptTemplatePlanSlot(const PageRun& run, const char* path, unsigned shape, long from) {
  TemplateCache* cache = run.templates;
  if (!cache || !path || shape >= kTemplatePlanShapes || from < 0) return nullptr;
  // Pages ask for the template of the page before them, mostly.
  KeptTemplate* kept = cache->last;
  if (kept == nullptr || cache->lastPath != path) {
    auto found = cache->byPath.find(path);
    if (found == cache->byPath.end()) return nullptr;
    kept = &found->second;
    try {
      cache->lastPath = path;
      cache->last = kept;
    } catch (const std::bad_alloc&) {
      cache->last = nullptr;
    }
  }
  if (from == 0) return &kept->plans[shape];
  try {
    return &kept->bodies[static_cast<unsigned long long>(from) * kTemplatePlanShapes + shape];
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

TemplateCacheScope::TemplateCacheScope(PageRun& run) : run_(run) {
  if (run.templates) return;
  run.templates = new (std::nothrow) TemplateCache;
  owner = run.templates != nullptr;
}

TemplateCacheScope::~TemplateCacheScope() {
  if (!owner) return;
  delete run_.templates;
  run_.templates = nullptr;
}
