// The list index of a built-in reader database: beside the file, where each record starts
// in walk order, the records of each category (its name with ASCII letters folded) and of
// none, and the template display names the records give. A list page from a first index
// seeks to its first product through it instead of reading every record before it. Tied to
// the database file's identity like the SKU index: a changed file is never walked through
// an index of its earlier state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace builtin_reader {

/// Path of the list index of the database file db ("db.lplist").
void ListIndexPath(const char* db, char* dst, size_t size);
/// Writes the list index of db beside it in one rename unless one matching db's present
/// state is there, or db is small or past 4 GB (where walk cookies end). True when a
/// matching index is in place afterwards.
bool RefreshListIndex(const char* db);

/// A list index mapped for reading while it matches the open database file. Ordinals number
/// the records of a walk from 0; a cookie is the file offset a walk resumes at.
struct ListIndex {
  const unsigned char* map = nullptr;
  size_t mapSize = 0;
  uint64_t records = 0;
  ListIndex() = default;
  ~ListIndex();
  ListIndex(const ListIndex&) = delete;
  ListIndex& operator=(const ListIndex&) = delete;

  /// Maps the index of db for its open file fp. False when the file is small, there is no
  /// index or it describes another state of the file (the list is walked instead).
  bool Open(const char* db, FILE* fp);
  /// Every template display name that some record gives (its first "TILLVANETEMPLATE"
  /// value), and whether some record gives none.
  bool Templates(std::vector<std::string>* names, bool* someWithout) const;
  /// The offset of the line of record ordinal.
  uint64_t Offset(uint64_t ordinal) const;

  /// The records a walk filtered by a category passes: those whose first
  /// "TILLVANECATEGORY" has a value equal to the category ignoring ASCII case, merged in
  /// walk order with those without one. Without a category, every record.
  struct Selection {
    const uint32_t* named = nullptr;  ///< the category's ordinals, ascending
    uint64_t namedCount = 0;
    const uint32_t* without = nullptr;  ///< the ordinals of records without a category
    uint64_t withoutCount = 0;
    bool all = false;    ///< no category: every ordinal below allCount
    uint64_t allCount = 0;
    /// How many records of the selection there are.
    uint64_t Count() const;
    /// The ordinal of the selection's record k (from 0); false past its end.
    bool Nth(uint64_t k, uint64_t* ordinal) const;
    /// The ordinal of the selection's first record after ordinal; false when there is none.
    bool After(uint64_t ordinal, uint64_t* next) const;
  };
  /// The selection of category (null or empty: every record). False when the index is unfit.
  bool Select(const char* category, Selection* selection) const;
};

}  // namespace builtin_reader
