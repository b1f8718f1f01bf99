// The record of a run: for every page a page kind wrote (with the category pages and numbered
// continuations it wrote meanwhile), the inputs it read with their hashes, the files it wrote
// with the hash of each file's bytes, the failed-page entries it added and its result. An
// incremental run keeps a page whose recorded inputs are all current: its files stay as they
// are, and its records in the run's lists are made again from the record. A page written again
// whose bytes come out as the recorded ones leaves its file as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/pageinputs.h"
#include "engine/scanner.h"

struct ReplacingFile;
struct ProductDb;

/// What a page other than a product page that wrote its own file only recorded.
struct RecordedFiles {
  std::vector<std::pair<std::string, Hash128>> files;  ///< the files written, each once, in order
  /// For each of files: whether the page wrote it (else a category page written before was
  /// recorded for it again).
  std::vector<bool> own;
  std::vector<std::pair<std::string, int32_t>> failed;
};

/// One page of a record.
struct RecordedPage {
  std::string key;  ///< the page kind's letter and what names the page
  int32_t rc = 0;
  uint32_t inputs = 0;  ///< the set of inputs it read
  bool hasProduct = false;
  bool ownFileOnly = false;  ///< a product page that wrote its own file only
  Hash128 product;
  Hash128 ownFile;
  std::unique_ptr<RecordedFiles> more;  ///< unless ownFileOnly

  RecordedFiles& More() {
    if (!more) more = std::make_unique<RecordedFiles>();
    return *more;
  }
};

/// A page of this run's record: a page it wrote, or one of the previous record that it kept.
struct PageRef {
  uint32_t index = 0;
  uint32_t inputs = 0;
  bool old = false;
};

/// The previous run's record and the one this run makes.
struct PageRecord {
  // What the previous record holds, when it is there and was made for a run like this one.
  bool vouches = false;   ///< pages may be kept (an incremental run over a usable record)
  bool productsUnchanged = false;  ///< the product database is the one the record was made from
  /// The mark of the product database's change feed that the previous record was made at ("" for
  /// none), and, when the feed listed the changes since then, the SKUs it named: a product not
  /// among them is the one the record holds.
  std::string oldFeedMark;
  bool feedListed = false;
  std::unordered_set<std::string> feedChanged;
  std::vector<InputEntry> oldInputs;
  std::vector<std::vector<uint32_t>> oldSets;
  std::vector<RecordedPage> oldPages;
  std::unordered_map<std::string_view, uint32_t> oldByKey;  ///< into oldPages' keys, once made
  bool oldIndexed = false;
  uint32_t nextOld = 0;  ///< the page after the one found last
  std::vector<bool> oldTaken;  ///< the page of that key was met in this run
  std::unordered_set<std::string> unknown;  ///< files a killed run may have written
  /// Files that more than one page wrote: the record knows only the last page's bytes.
  std::unordered_set<std::string> shared;

  // What this run records.
  Hash128 runHash;
  Hash128 productDbHash;
  bool productDbKnown = false;
  std::string feedMark;  ///< the change feed's mark of the state this run reads
  std::string outDir;
  /// The output directory's device and inode: a record vouches only for the directory that
  /// the run that made it left (a store's first run names it at its end).
  std::string outDirId;
  PageInputs inputs;
  std::vector<std::vector<uint32_t>> sets;
  std::unordered_map<std::string, uint32_t> setIndex;
  std::unordered_map<uint32_t, uint32_t> carriedSets;  ///< old set → new set
  std::vector<RecordedPage> pages;  ///< written by this run
  std::vector<PageRef> order;      ///< every page of this run's record, in the run's order
  std::unordered_set<std::string> newKeys;  ///< keys met in this run that the previous record lacks
  std::unordered_map<std::string, Hash128> written;  ///< hash of each file written, while known
  const RecordedPage* writing = nullptr;  ///< the previous record of the page being written
  std::unordered_map<std::string_view, Hash128> writingFiles;  ///< writing's files, once asked
  std::unordered_set<std::string> writes;  ///< the files the page being written wrote itself
  std::unordered_set<std::string> sharedNow;  ///< the files this run wrote more than once
  bool recordable = true;  ///< the page being written lost a file's hash: it is not recorded
  unsigned long pagesWritten = 0;
  unsigned long pagesKept = 0;
  unsigned long pagesUnchanged = 0;
  FileListNode* failedEnd = nullptr;
};

/// Reads the record at path; a record made for another run hash, for another output
/// directory or that cannot be read vouches for nothing. unknown names the files that
/// a killed run may have written since.
void LoadPageRecord(PageRecord& record, const char* path, bool keep, const std::vector<std::string>& unknown);
constexpr uint32_t kNoPage = UINT32_MAX;
/// The place of the page of key in the previous record, or kNoPage.
uint32_t FindOldPage(PageRecord& record, const std::string& key);
/// Asks a plug-in's product database (db) what changed since the previous record's mark, within
/// the one state the run reads: a listed answer stands for the hashes of the products; one that
/// cannot tell leaves them to be compared; a failure is the database's (ProductApiFailed()).
void ConsultChangeFeed(PageRecord& record, const ProductDb& db);
/// Writes this run's record whole (temporary file and rename). False when it could not.
bool SavePageRecord(const PageRecord& record, const char* path);

/// Writes one page of a page kind as GenerateHtmlPage does, or keeps it when the run's record
/// vouches for it. kind and name name the page among the run's pages; a page of kind 'q' is
/// never kept (only its file, when it comes out the same).
int WriteRecordedPage(char kind, const char* name, const char* templatePath, const char* outputPath,
                      PageContext* ctx);
/// Whether the page file open in page is complete and has the bytes that the record says its
/// destination has: then it is abandoned and the destination stays as it is. again: the run
/// wrote or kept the file before (it is written by more than one page).
bool KeepsUnchangedPage(PageRun& run, ReplacingFile& page, const char* path, bool again, const Hash128& hash);
