/*
 * Turns the reads of a page into 128-bit hashes and collects them per write under way. The free
 * Note functions reach the run's PageInputs through InputsOf, take the present hash from one of
 * the Now methods, and pass it to PageInputs::Note, which interns it in table and puts its
 * position in the innermost scope. Open must come before the reads and be matched by Close, which
 * returns the positions and hands them to the surrounding scope. The Now methods remember their
 * results, and Current compares recorded entries against those same remembered hashes.
 */
#include "engine/pageinputs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "engine/scanner.h"
#include "product/dbaccess.h"
#include "product/skulist.h"
#include "util/owned.h"

namespace {

Hash128 From(XXH128_hash_t h) { return {h.low64, h.high64}; }

// A file that cannot be read has a hash no content has (XXH3 of a byte string could give it,
// but not with the seed).
Hash128 Unreadable() { return From(XXH3_128bits_withSeed("", 0, 0x6d697373696e67ULL)); }

// Bytes hashed as one sequence: gathered in place while they fit, streamed beyond (which gives
// the same hash), so that a product's few short texts cost no hashing state of their own.
struct Gathered {
  char bytes[1024];
  size_t count = 0;
  XXH3_state_t* state = nullptr;
  Gathered() = default;
  Gathered(const Gathered&) = delete;
  Gathered& operator=(const Gathered&) = delete;
  ~Gathered() { XXH3_freeState(state); }
  // With 1000 bytes gathered, 100 more do not fit in 1024: the 1000 go to the state first, then
  // the 100, so the byte order is kept. Later short texts gather again from count 0.
  void Add(const void* more, size_t n) {
    if (count + n <= sizeof bytes) {
      std::memcpy(bytes + count, more, n);
      count += n;
      return;
    }
    if (state == nullptr) {
      state = XXH3_createState();
      XXH3_128bits_reset(state);
    }
    XXH3_128bits_update(state, bytes, count);
    count = 0;
    XXH3_128bits_update(state, more, n);
  }
  // Call it once, as the last step: when streaming, it pushes the gathered tail into the state
  // without clearing count, so a second call would hash that tail twice.
  Hash128 Digest() {
    if (state == nullptr) return From(XXH3_128bits(bytes, count));
    XXH3_128bits_update(state, bytes, count);
    return From(XXH3_128bits_digest(state));
  }
};

void AddText(Gathered& to, const char* text) {
  // A null text and an empty one differ.
  if (text == nullptr) {
    to.Add("\x01", 2);
    return;
  }
  // The terminating zero is hashed too, so that "ab", "c" and "a", "bc" give different sequences.
  to.Add(text, std::strlen(text) + 1);
}

void AddRecord(Gathered& to, const ProdAttr* record) {
  for (const ProdAttr* a = record; a != nullptr && a->name != nullptr; ++a) {
    AddText(to, a->name);
    AddText(to, a->value);
  }
  // Closes the record, so attributes cannot move between neighbouring records unnoticed. A null
  // record adds just this byte.
  to.Add("\x02", 1);
}

struct State {
  XXH3_state_t* s = XXH3_createState();
  State() { XXH3_128bits_reset(s); }
  ~State() { XXH3_freeState(s); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

// The hash is part of the key, so one file read with two different contents gets two entries in
// table.
std::string InternKey(char kind, const std::string& key, const Hash128& hash) {
  std::string k(1, kind);
  k += key;
  k.push_back('\0');
  k.append(reinterpret_cast<const char*>(&hash), sizeof hash);
  return k;
}

}  // namespace

PageDigest::PageDigest() = default;
PageDigest::~PageDigest() { XXH3_freeState(static_cast<XXH3_state_t*>(state)); }

void PageDigest::Reset(FILE* page) {
  fp = page;
  if (state == nullptr) state = XXH3_createState();
  if (state != nullptr) XXH3_128bits_reset(static_cast<XXH3_state_t*>(state));
}

void PageDigest::Add(const char* bytes, size_t count) {
  if (state != nullptr) XXH3_128bits_update(static_cast<XXH3_state_t*>(state), bytes, count);
}

// Does not end the hashing: more bytes may be added afterwards. Without a state, as before the
// first Reset, the result is all zero.
Hash128 PageDigest::Digest() const {
  return state != nullptr ? From(XXH3_128bits_digest(static_cast<XXH3_state_t*>(state))) : Hash128{};
}

Hash128 HashBytes(const void* bytes, size_t count) { return From(XXH3_128bits(bytes, count)); }

Hash128 HashFile(const char* path) {
  util::FilePtr f(path != nullptr ? std::fopen(path, "rb") : nullptr);
  if (!f) return Unreadable();
  State state;
  char chunk[1 << 16];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) XXH3_128bits_update(state.s, chunk, n);
  // A read that fails midway must not pass for a shorter file, so the partial hash is dropped.
  if (std::ferror(f.get())) return Unreadable();
  return From(XXH3_128bits_digest(state.s));
}

Hash128 HashProduct(const SkuListNode* node) {
  Gathered all;
  AddText(all, node->sku);
  AddText(all, node->templateFile);
  AddRecord(all, node->record);
  return all.Digest();
}

// A failed read is remembered as well: a file created later still counts as unreadable until
// NoteFileWritten erases its path.
Hash128 PageInputs::FileNow(const std::string& path) {
  auto found = files_.find(path);
  if (found != files_.end()) return found->second;
  Hash128 h = HashFile(path.c_str());
  files_.emplace(path, h);
  return h;
}

// Remembered by the address of the head node, so the list must not change or be freed and replaced
// while this object is in use. The order of products counts.
Hash128 PageInputs::ListNow(const SkuListNode* head) {
  auto found = lists_.find(head);
  if (found != lists_.end()) return found->second;
  State state;
  for (const SkuListNode* n = head; n != nullptr; n = n->next) {
    Hash128 h = HashProduct(n);
    XXH3_128bits_update(state.s, &h, sizeof h);
  }
  Hash128 h = From(XXH3_128bits_digest(state.s));
  lists_.emplace(head, h);
  return h;
}

Hash128 PageInputs::CategoriesNow() {
  if (haveCategories_) return categories_;
  // Walked through the product API, so that a plug-in's categories count as a file's do.
  Gathered all;
  ProductDb db(categoryDbPath.c_str(), configPath, apiConfig, cartDir);
  int32_t cookie = 0;
  for (ProdAttr* r = db.handle != nullptr ? db.First(&cookie) : nullptr; r != nullptr; r = db.Next(&cookie)) {
    AddRecord(all, r);
    db.Release("", r);
  }
  // Tells a database that did not open from one that opened without records, which adds no bytes.
  if (db.handle == nullptr) all.Add("\x03", 1);
  categories_ = all.Digest();
  haveCategories_ = true;
  return categories_;
}

Hash128 PageInputs::AttributesNow() {
  if (!haveAttributes_) attributes_ = HashFile(attributeDbPath.c_str());
  haveAttributes_ = true;
  return attributes_;
}

bool PageInputs::Current(const InputEntry& entry, const SkuListNode* list) {
  switch (entry.kind) {
    case kInputFile:
      return FileNow(entry.key) == entry.hash;
    case kInputList:
      return ListNow(list) == entry.hash;
    case kInputCategories:
      return CategoriesNow() == entry.hash;
    case kInputAttributes:
      return AttributesNow() == entry.hash;
    default:
      // An unknown kind counts as changed.
      return false;
  }
}

void PageInputs::Note(char kind, const std::string& key, const Hash128& hash) {
  if (scopes.empty()) return;
  std::string k = InternKey(kind, key, hash);
  // The position is taken before the push, so a new entry's number is its index in table; for a
  // known input emplace keeps the earlier number.
  auto [at, added] = index.emplace(std::move(k), static_cast<uint32_t>(table.size()));
  if (added) table.push_back({kind, key, hash});
  NoteAll({at->second});
}

void PageInputs::NoteAll(const std::vector<uint32_t>& ids) {
  if (scopes.empty()) return;
  std::vector<uint32_t>& scope = scopes.back();
  for (uint32_t id : ids) {
    if (std::find(scope.begin(), scope.end(), id) == scope.end()) scope.push_back(id);
  }
}

void PageInputs::Open() { scopes.emplace_back(); }

std::vector<uint32_t> PageInputs::Close() {
  std::vector<uint32_t> ids = std::move(scopes.back());
  // Popped before NoteAll, so that the positions reach the parent: inner {2, 5} closed into outer
  // {2} leaves {2, 5}. For the outermost scope NoteAll does nothing. A scope must be open.
  scopes.pop_back();
  NoteAll(ids);
  return ids;
}

PageInputs* InputsOf(const PageContext* ctx) {
  if (ctx == nullptr) return nullptr;
  PageInputs* inputs = ctx->run->inputs;
  // Null without an open scope too, which spares the callers from hashing inputs nobody collects.
  return inputs != nullptr && !inputs->scopes.empty() ? inputs : nullptr;
}

void NoteFileRead(const PageContext* ctx, const char* path) {
  if (PageInputs* inputs = InputsOf(ctx); inputs != nullptr && path != nullptr) {
    std::string key(path);
    inputs->Note(kInputFile, key, inputs->FileNow(key));
  }
}

void NoteListWalk(const PageContext* ctx) {
  if (PageInputs* inputs = InputsOf(ctx)) inputs->Note(kInputList, "", inputs->ListNow(ctx->skuList));
}

void NoteCategoryRead(const PageContext* ctx) {
  if (PageInputs* inputs = InputsOf(ctx)) inputs->Note(kInputCategories, "", inputs->CategoriesNow());
}

void NoteAttributeRead(const PageContext* ctx) {
  if (PageInputs* inputs = InputsOf(ctx)) inputs->Note(kInputAttributes, "", inputs->AttributesNow());
}

// Bypasses InputsOf because the remembered hash is outdated even when no scope is open. Entries
// already interned keep the old hash; the next read adds one with the new.
void NoteFileWritten(const PageContext* ctx, const char* path) {
  if (ctx == nullptr || ctx->run->inputs == nullptr || path == nullptr) return;
  ctx->run->inputs->files_.erase(path);
}
