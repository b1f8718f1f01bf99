// What a page reads while it is written, noted with a content hash of each input, so that a
// later run can tell from the record alone whether the page would come out the same. The page
// context's run carries one PageInputs while a run records; the scanner and its handlers note
// every read of a template or text block file, of the SKU list, of the category database and of
// the attribute database through the functions below. Reads of the store configuration, the
// template set, the options and the output directory are the same for every page of a run and
// are the run's own part of the record (pages/pagerecord.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

struct PageContext;
struct SkuListNode;

/// An XXH3 128-bit content hash.
struct Hash128 {
  uint64_t low = 0;
  uint64_t high = 0;
  bool operator==(const Hash128&) const = default;
};

/// The hash of bytes.
Hash128 HashBytes(const void* bytes, size_t count);
/// The hash of a file's content; a distinct value when the file cannot be read.
Hash128 HashFile(const char* path);
/// The hash of one product of a SKU list: its SKU, template file and record.
Hash128 HashProduct(const SkuListNode* node);

/// The hash of what a page writes to its file, taken as it is written (WriteOutput).
struct PageDigest {
  FILE* fp = nullptr;  ///< the page file's stream: bytes to other streams (a text block) do not count
  void* state = nullptr;
  PageDigest();
  ~PageDigest();
  PageDigest(const PageDigest&) = delete;
  PageDigest& operator=(const PageDigest&) = delete;
  void Reset(FILE* page);
  void Add(const char* bytes, size_t count);
  Hash128 Digest() const;
};

/// The kinds of input a page may read.
enum InputKind : char {
  kInputFile = 'F',        ///< a template or text block file, by path
  kInputList = 'L',        ///< the page context's SKU list, walked by a product list
  kInputCategories = 'D',  ///< the category database
  kInputAttributes = 'A',  ///< the attribute database
};

/// One input as a page read it.
struct InputEntry {
  char kind = 0;
  std::string key;
  Hash128 hash;
};

/// The inputs noted during one run, interned, and what the run knows of their current state.
struct PageInputs {
  std::vector<InputEntry> table;
  std::unordered_map<std::string, uint32_t> index;  ///< kind, key and hash → position in table
  /// The inputs of the writes under way, innermost last; a closed scope's go to its parent.
  std::vector<std::vector<uint32_t>> scopes;
  std::string categoryDbPath;  ///< what kInputCategories hashes (through the product API)
  std::string attributeDbPath;
  const char* apiConfig = nullptr;
  const char* configPath = nullptr;
  const char* cartDir = nullptr;

  /// The current hash of a file, read once until NoteFileWritten.
  Hash128 FileNow(const std::string& path);
  /// The current hash of the SKU list starting at head.
  Hash128 ListNow(const SkuListNode* head);
  Hash128 CategoriesNow();
  Hash128 AttributesNow();
  /// Whether the input's recorded hash is its current one, for a page whose context has list.
  bool Current(const InputEntry& entry, const SkuListNode* list);
  /// Interns an input and notes it in the innermost scope.
  void Note(char kind, const std::string& key, const Hash128& hash);
  /// Notes the given interned inputs in the innermost scope.
  void NoteAll(const std::vector<uint32_t>& ids);
  void Open();
  /// Closes the innermost scope, whose inputs are returned and noted in the one around it.
  std::vector<uint32_t> Close();

 private:
  std::unordered_map<std::string, Hash128> files_;
  std::unordered_map<const SkuListNode*, Hash128> lists_;
  bool haveCategories_ = false;
  bool haveAttributes_ = false;
  Hash128 categories_;
  Hash128 attributes_;
  friend void NoteFileWritten(const PageContext* ctx, const char* path);
};

/// The inputs of the page of ctx while its run records them, else null.
PageInputs* InputsOf(const PageContext* ctx);
/// A template or text block file read (missing when it could not be opened).
void NoteFileRead(const PageContext* ctx, const char* path);
/// A product list walks the context's SKU list.
void NoteListWalk(const PageContext* ctx);
/// A category record or the category list is read.
void NoteCategoryRead(const PageContext* ctx);
/// An attribute of the attribute database is read.
void NoteAttributeRead(const PageContext* ctx);
/// A page changed a file that pages may read (a text block): its hash is taken again.
void NoteFileWritten(const PageContext* ctx, const char* path);
