/*
 * Binds the product API's function pointers to the built-in reader or to a plug-in library, and
 * opens, reads and closes product databases through them. InitProdAPI has to run before a
 * ProductDb is constructed, since a null pdbInit leaves the object without a handle. When a
 * library can report failures, checked wrappers stand in front of its entry points; the first
 * failure sets a flag for the whole process, and from then on the wrappers return without calling
 * the library. Within a KeepDatabasesOpen scope, the built-in reader's files are lent from one
 * ProductDb to the next instead of being reopened. All this state is in plain globals that no lock
 * here guards.
 */
#include "product/dbaccess.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "config/htmlutil.h"
#include "product/getdata.h"
#include "product/prodinfo.h"
#include "product/skuindex.h"
#include "util/vprint.h"

// The first six, down to pdbCleanup, are required of a library. The other six are optional and
// stay null with the built-in reader, so code that uses them tests for null first.
PAPI_Initialization_fn pdbInit = nullptr;
PAPI_RetrieveInfo_fn pdbRetrieve = nullptr;
PAPI_ReleaseInfo_fn pdbRelease = nullptr;
PAPI_RetrieveItem_fn pdbRetrieveFirstItem = nullptr;
PAPI_RetrieveItem_fn pdbRetrieveNextItem = nullptr;
PAPI_Cleanup_fn pdbCleanup = nullptr;
PAPI_LastCallFailed_fn pdbLastCallFailed = nullptr;
PAPI_RunScope_fn pdbBeginRun = nullptr;
PAPI_RunScope_fn pdbEndRun = nullptr;
PAPI_ChangesSince_fn pdbChangesSince = nullptr;
PAPI_WaitForChange_fn pdbWaitForChange = nullptr;
PAPI_RetrieveListPage_fn pdbRetrieveListPage = nullptr;
// Set only while a plug-in library is in use. With the built-in reader it stays null, and
// ShutdownProdAPI and SteadyDatabaseTerm tell the two cases apart by it.
void* hProdApiLib = nullptr;

// The names looked up in a plug-in library; they have to match its exported symbols exactly.
const char* const lpszInitialization = "PAPI_Initialization";
const char* const lpszRetrieveInfo = "PAPI_RetrieveInfo";
const char* const lpszReleaseInfo = "PAPI_ReleaseInfo";
const char* const lpszRetrieveFirstItem = "PAPI_RetrieveFirstItem";
const char* const lpszRetrieveNextItem = "PAPI_RetrieveNextItem";
const char* const lpszCleanup = "PAPI_Cleanup";
const char* const lpszLastCallFailed = "PAPI_LastCallFailed";
const char* const lpszBeginRun = "PAPI_BeginRun";
const char* const lpszEndRun = "PAPI_EndRun";
const char* const lpszChangesSince = "PAPI_ChangesSince";
const char* const lpszWaitForChange = "PAPI_WaitForChange";
const char* const lpszRetrieveListPage = "PAPI_RetrieveListPage";

namespace {

/// The library's own entry points behind the checked ones that pdbInit, pdbRetrieve,
/// pdbRetrieveFirstItem and pdbRetrieveNextItem point to when it can report failures.
struct LibraryCalls {
  PAPI_Initialization_fn init = nullptr;
  PAPI_RetrieveInfo_fn retrieve = nullptr;
  PAPI_RetrieveItem_fn first = nullptr;
  PAPI_RetrieveItem_fn next = nullptr;
  PAPI_RetrieveListPage_fn listPage = nullptr;
};
// Filled by CheckFailures and emptied by ClearEntryPoints, together with the public pointers.
LibraryCalls library;
// Stays set once a failure is seen, until InitProdAPI binds the entry points anew.
bool failed = false;

/// The plug-in libraries of a process that keeps them loaded from one run to the next (see
/// KeepProdAPILibrariesLoaded), by the path they were loaded from; null when it does not.
struct LoadedLibrary {
  // Compared as text: two spellings of the same file's path count as two libraries.
  std::string path;
  void* handle;
};
std::vector<LoadedLibrary>* keptLibraries = nullptr;

// The library at libName: the one this process keeps loaded from an earlier run, else loaded now.
void* LoadLibrary(const char* libName) {
  if (keptLibraries != nullptr) {
    for (const LoadedLibrary& kept : *keptLibraries) {
      if (kept.path == libName) return kept.handle;
    }
  }
  return LoadDynamicLib(libName);
}

// A library this process keeps loaded stays so: its sessions serve the next run.
bool KeepsLibrary(void* handle) {
  if (keptLibraries == nullptr) return false;
  for (const LoadedLibrary& kept : *keptLibraries) {
    if (kept.handle == handle) return true;
  }
  return false;
}

void KeepLibrary(const char* libName, void* handle) {
  // On a later run LoadLibrary returns the kept handle, and this test keeps it from being entered
  // twice.
  if (keptLibraries == nullptr || KeepsLibrary(handle)) return;
  try {
    keptLibraries->push_back({libName, handle});
  } catch (const std::bad_alloc&) {
    // not kept: unloaded at the end of the run as in any process
  }
}

// A null from the library is a failure when it says so; a call on a null handle is an
// answer (a store without a category database), whatever the last initialization did.
void NoteNull(void* handle) {
  // pdbLastCallFailed needs no null test, because the wrappers that lead here are installed only
  // when the library has it. Once the flag is set the library is not asked again.
  if (!failed && pdbLastCallFailed(handle, LEAFPRESS_CALLER_KEY, nullptr, nullptr) != 0) failed = true;
}

void* CheckedInit(const char* key, const char* db, const char* cfg, const char* apicfg, const char* cartdir,
                  void* r1, void* r2) {
  if (failed) return nullptr;
  void* handle = library.init(key, db, cfg, apicfg, cartdir, r1, r2);
  // There is no handle to ask about, so the question is put with a null one.
  if (handle == nullptr) NoteNull(nullptr);
  return handle;
}

// A null record can mean that there is none or that the library failed; ProductApiFailed tells
// which.
ProdAttr* CheckedRetrieve(void* handle, const char* key, const char* id, intptr_t flag, const char* db,
                          const char* cfg, const char* apicfg, const char* cartdir, const char** names,
                          void* r1, void* r2) {
  if (failed) return nullptr;
  ProdAttr* record = library.retrieve(handle, key, id, flag, db, cfg, apicfg, cartdir, names, r1, r2);
  if (record == nullptr && handle != nullptr) NoteNull(handle);
  return record;
}

// One body for the first and the next item: the template argument names the member of library to
// call, so CheckedItem<&LibraryCalls::next> calls library.next and still fits a plain function
// pointer.
template <PAPI_RetrieveItem_fn LibraryCalls::*Item>
ProdAttr* CheckedItem(void* handle, const char* key, intptr_t flag, const char* db, const char* cfg,
                      const char* apicfg, const char* cartdir, int32_t* cookie, const char** names, void* r1,
                      void* r2) {
  if (failed) return nullptr;
  ProdAttr* record = (library.*Item)(handle, key, flag, db, cfg, apicfg, cartdir, cookie, names, r1, r2);
  if (record == nullptr && handle != nullptr) NoteNull(handle);
  return record;
}

intptr_t CheckedListPage(void* handle, const char* key, intptr_t flag, const char* db, const char* cfg,
                         const char* apicfg, const char* cartdir, const char* category, intptr_t offset,
                         intptr_t limit, PAPI_TemplateListed_fn listed, void* listedArg, ProdAttr** records,
                         void* r1, void* r2) {
  // The result is a number here, so failure is negative; 0 passes through as an ordinary answer.
  if (failed) return -1;
  intptr_t given = library.listPage(handle, key, flag, db, cfg, apicfg, cartdir, category, offset, limit, listed,
                                    listedArg, records, r1, r2);
  if (given < 0 && handle != nullptr) NoteNull(handle);
  return given;
}

// Puts the checked entry points in front of a library that can tell its failures.
void CheckFailures() {
  // Without a way to ask, the library's own entry points stay in place and a null from them never
  // sets the flag.
  if (pdbLastCallFailed == nullptr) return;
  // The copy must come before the assignments below; otherwise CheckedInit would find itself in
  // library.init and call itself without end. The values follow the order of the struct's fields.
  library = {pdbInit, pdbRetrieve, pdbRetrieveFirstItem, pdbRetrieveNextItem, pdbRetrieveListPage};
  if (pdbRetrieveListPage != nullptr) pdbRetrieveListPage = CheckedListPage;
  pdbInit = CheckedInit;
  pdbRetrieve = CheckedRetrieve;
  pdbRetrieveFirstItem = CheckedItem<&LibraryCalls::first>;
  pdbRetrieveNextItem = CheckedItem<&LibraryCalls::next>;
}

// Covers the early return of InitProdAPI when a required symbol is missing: the library is
// unloaded unless an earlier run kept it.
struct LibraryDeleter {
  void operator()(void* handle) const {
    if (!KeepsLibrary(handle)) UnloadDynamicLib(handle);
  }
};

void ClearEntryPoints() {
  pdbInit = nullptr;
  pdbRetrieve = nullptr;
  pdbRelease = nullptr;
  pdbRetrieveFirstItem = nullptr;
  pdbRetrieveNextItem = nullptr;
  pdbCleanup = nullptr;
  pdbLastCallFailed = nullptr;
  pdbBeginRun = nullptr;
  pdbEndRun = nullptr;
  pdbChangesSince = nullptr;
  pdbWaitForChange = nullptr;
  pdbRetrieveListPage = nullptr;
  library = {};
}

}  // namespace

int InitProdAPI(const char* libName) {
  // A library in use stays in use whatever libName says; ShutdownProdAPI has to come before a
  // change to another.
  if (hProdApiLib != nullptr) return 1;
  failed = false;
  // No name selects the built-in reader, which sets no library handle, so a later call may still
  // load a library.
  if (libName == nullptr || *libName == '\0') {
    pdbInit = builtin_reader::PAPI_Initialization;
    pdbRetrieve = builtin_reader::PAPI_RetrieveInfo;
    pdbRelease = builtin_reader::PAPI_ReleaseInfo;
    pdbRetrieveFirstItem = builtin_reader::PAPI_RetrieveFirstItem;
    pdbRetrieveNextItem = builtin_reader::PAPI_RetrieveNextItem;
    pdbCleanup = builtin_reader::PAPI_Cleanup;
    return 1;
  }
  std::unique_ptr<void, LibraryDeleter> lib(LoadLibrary(libName));
  if (!lib) {
    vprint("Error initializing product API\n");
    return 0;
  }
  // Every symbol is looked up even after a miss, in the library's order.
  pdbInit = reinterpret_cast<PAPI_Initialization_fn>(GetDynamicLibFunction(lib.get(), lpszInitialization));
  pdbRetrieve = reinterpret_cast<PAPI_RetrieveInfo_fn>(GetDynamicLibFunction(lib.get(), lpszRetrieveInfo));
  pdbRelease = reinterpret_cast<PAPI_ReleaseInfo_fn>(GetDynamicLibFunction(lib.get(), lpszReleaseInfo));
  pdbCleanup = reinterpret_cast<PAPI_Cleanup_fn>(GetDynamicLibFunction(lib.get(), lpszCleanup));
  pdbRetrieveFirstItem =
      reinterpret_cast<PAPI_RetrieveItem_fn>(GetDynamicLibFunction(lib.get(), lpszRetrieveFirstItem));
  pdbRetrieveNextItem =
      reinterpret_cast<PAPI_RetrieveItem_fn>(GetDynamicLibFunction(lib.get(), lpszRetrieveNextItem));
  if (pdbInit == nullptr || pdbRetrieve == nullptr || pdbRelease == nullptr || pdbCleanup == nullptr ||
      pdbRetrieveFirstItem == nullptr || pdbRetrieveNextItem == nullptr) {
    vprint("Error initializing product API\n");
    // The found entry points would point into the unloaded library.
    ClearEntryPoints();
    return 0;
  }
  pdbLastCallFailed =
      reinterpret_cast<PAPI_LastCallFailed_fn>(GetDynamicLibFunction(lib.get(), lpszLastCallFailed));
  pdbBeginRun = reinterpret_cast<PAPI_RunScope_fn>(GetDynamicLibFunction(lib.get(), lpszBeginRun));
  pdbEndRun = reinterpret_cast<PAPI_RunScope_fn>(GetDynamicLibFunction(lib.get(), lpszEndRun));
  // A run scope needs both ends; with only one of them found, neither is used.
  if (pdbBeginRun == nullptr || pdbEndRun == nullptr) pdbBeginRun = pdbEndRun = nullptr;
  pdbChangesSince =
      reinterpret_cast<PAPI_ChangesSince_fn>(GetDynamicLibFunction(lib.get(), lpszChangesSince));
  pdbWaitForChange =
      reinterpret_cast<PAPI_WaitForChange_fn>(GetDynamicLibFunction(lib.get(), lpszWaitForChange));
  pdbRetrieveListPage =
      reinterpret_cast<PAPI_RetrieveListPage_fn>(GetDynamicLibFunction(lib.get(), lpszRetrieveListPage));
  // Has to follow the lookups, since it copies the pointers found and then replaces them.
  CheckFailures();
  // From here the global owns the handle. If KeepLibrary cannot enter it, ShutdownProdAPI unloads
  // it as usual.
  hProdApiLib = lib.release();
  KeepLibrary(libName, hProdApiLib);
  return 1;
}

// Has to be called before InitProdAPI loads a library that is to stay, since that is where
// libraries are entered. Further calls change nothing, and when memory runs out libraries are
// unloaded as in any process.
void KeepProdAPILibrariesLoaded() {
  if (keptLibraries == nullptr) keptLibraries = new (std::nothrow) std::vector<LoadedLibrary>;
}

bool ProductApiFailed() {
  return failed;
}

void MarkProductApiFailed() {
  failed = true;
}

// A ProductDb with an open handle must be gone before a library is shut down, because its
// destructor calls through pdbCleanup, which is null afterwards. With the built-in reader this
// returns at once and its entry points stay bound.
void ShutdownProdAPI() {
  if (hProdApiLib == nullptr) return;
  if (!KeepsLibrary(hProdApiLib)) UnloadDynamicLib(hProdApiLib);
  hProdApiLib = nullptr;
  ClearEntryPoints();
}

// Ignores ASCII case and returns the first match. Comparing first letters spares most attributes
// the full comparison.
ProdAttr* FindProdAttr(ProdAttr* record, const char* name) {
  if (record == nullptr || name == nullptr) return nullptr;
  const unsigned char first = builtin_reader::LowerAscii(static_cast<unsigned char>(*name));
  for (ProdAttr* attr = record; attr->name != nullptr; ++attr) {
    if (builtin_reader::LowerAscii(static_cast<unsigned char>(*attr->name)) == first &&
        builtin_reader::my_stricmp(attr->name, name) == 0) {
      return attr;
    }
  }
  return nullptr;
}

// Speeds up looking for one name in many records of the same layout. If the name was third last
// time, the hint holds three name pointers; when the next record starts with the same three, its
// third attribute is returned without comparing text. Pointers are compared, not characters, so
// the names must keep their text while the hint is in use, and an equal name at another address
// just leads to a full search.
ProdAttr* FindProdAttrHinted(ProdAttr* record, const char* name, AttrHint* hint) {
  if (!hint || !record) return FindProdAttr(record, name);
  if (hint->found && hint->wanted == name) {
    // A found attribute is itself in names, so the size is at least 1. A shorter record ends the
    // loop at its null name, which equals no remembered pointer.
    const size_t at = hint->names.size() - 1;
    // The same name pointers up to the attribute: no earlier one matches, and this one does.
    size_t i = 0;
    while (i <= at && record[i].name == hint->names[i]) ++i;
    if (i > at) return &record[at];
  }
  ProdAttr* attr = FindProdAttr(record, name);
  hint->wanted = name;
  hint->names.clear();
  hint->found = attr != nullptr;
  try {
    // Remembers the names up to and including the match; after a miss the list stays empty and
    // found is false.
    for (ProdAttr* a = attr ? record : nullptr; a && a <= attr; ++a) hint->names.push_back(a->name);
  } catch (const std::bad_alloc&) {
    hint->found = false;  // the next record is looked through again
  }
  return attr;
}

namespace {

/// A database file of the built-in reader kept open by a KeepDatabasesOpen scope.
struct KeptDb {
  std::string path;
  FILE* fp = nullptr;
  // True while a ProductDb uses the file, so that two of them never read through one handle.
  bool lent = false;
};

std::vector<KeptDb>* gKeptDbs = nullptr;
// Once eight files are kept, a database at a further path is opened and closed by its own
// ProductDb.
constexpr size_t kKeptDbLimit = 8;

// Kept handles are treated as FILE pointers, which holds only for the built-in reader, so a
// library's handles are never kept.
bool KeepsFiles() {
  return gKeptDbs != nullptr && pdbInit == builtin_reader::PAPI_Initialization;
}

}  // namespace

KeepDatabasesOpen::KeepDatabasesOpen() {
  // A scope inside another owns nothing; the outer one closes the files.
  if (gKeptDbs) return;
  gKeptDbs = new (std::nothrow) std::vector<KeptDb>;
  owner = gKeptDbs != nullptr;
}

KeepDatabasesOpen::~KeepDatabasesOpen() {
  if (!owner) return;
  // The steady files are forgotten before they are closed, so no closed file remains known as
  // steady. Each ProductDb that borrowed a file must already be destroyed, since its destructor
  // goes through gKeptDbs.
  builtin_reader::ForgetSteadyFiles();
  for (KeptDb& kept : *gKeptDbs) builtin_reader::CloseDatabase(kept.fp);
  delete gKeptDbs;
  gKeptDbs = nullptr;
}

// The strings are copied, with null turned into an empty one, so the destructor can end the run
// with the same values even if the caller's strings are gone.
OneStateRun::OneStateRun(const char* dbPath, const char* cfgPath, const char* apiConfig, const char* cartDir)
    : db(dbPath ? dbPath : ""),
      cfg(cfgPath ? cfgPath : ""),
      apicfg(apiConfig ? apiConfig : ""),
      cartdir(cartDir ? cartDir : "") {
  if (pdbBeginRun == nullptr || failed) return;
  // An answer of 0 means the run could not begin. That counts as a failure of the product API, and
  // begun stays false so that the destructor ends nothing.
  if (pdbBeginRun(LEAFPRESS_CALLER_KEY, db.c_str(), cfg.c_str(), apicfg.c_str(), cartdir.c_str(), nullptr,
                  nullptr) == 0) {
    failed = true;
    return;
  }
  begun = true;
}

OneStateRun::~OneStateRun() {
  // pdbEndRun is tested again because ShutdownProdAPI may have cleared it since the run began.
  if (begun && pdbEndRun != nullptr)
    pdbEndRun(LEAFPRESS_CALLER_KEY, db.c_str(), cfg.c_str(), apicfg.c_str(), cartdir.c_str(), nullptr,
              nullptr);
}

namespace {

struct KeysOut {
  std::vector<std::string>* keys;
  bool full = false;  ///< a key could not be kept
};

// The library calls this for each key, so running out of memory is noted in full rather than
// thrown through the library's code.
void KeepKey(void* ctx, const char* key) {
  KeysOut* out = static_cast<KeysOut*>(ctx);
  if (out->full || key == nullptr) return;
  try {
    out->keys->emplace_back(key);
  } catch (const std::bad_alloc&) {
    out->full = true;
  }
}

}  // namespace

// Only kListed comes with keys, sorted and without duplicates. The other answers leave the list
// empty, and a failure leaves the mark empty too.
FeedAnswer DatabaseChanges(const ProductDb& db, const std::string& since, DatabaseChangeList* out) {
  out->keys.clear();
  out->mark.clear();
  if (failed) return FeedAnswer::kFailed;
  if (pdbChangesSince == nullptr || db.handle == nullptr) return FeedAnswer::kCannotTell;
  char mark[PAPI_CHANGE_MARK_SIZE] = "";
  KeysOut keys{&out->keys};
  const intptr_t answer = pdbChangesSince(db.handle, LEAFPRESS_CALLER_KEY, since.c_str(), mark, sizeof mark,
                                          KeepKey, &keys, nullptr, nullptr);
  // Ends the mark whatever the library wrote, which limits it to PAPI_CHANGE_MARK_SIZE - 1
  // characters.
  mark[sizeof mark - 1] = '\0';
  if (answer < 0) {
    failed = true;
    out->keys.clear();
    return FeedAnswer::kFailed;
  }
  // Set before the next test, so the caller gets the new mark even when the changes cannot be
  // listed.
  out->mark = mark;
  // A list that lost a key would hide a change, so it is dropped and answered like a library that
  // cannot tell.
  if (answer == 0 || keys.full) {
    out->keys.clear();
    return FeedAnswer::kCannotTell;
  }
  // unique removes only neighbouring duplicates, so the sort comes first: B, A, B becomes A, B.
  std::sort(out->keys.begin(), out->keys.end());
  out->keys.erase(std::unique(out->keys.begin(), out->keys.end()), out->keys.end());
  return FeedAnswer::kListed;
}

bool CanWaitForDatabaseChange() {
  return pdbWaitForChange != nullptr;
}

int WaitForDatabaseChange(const ProductDb& db, int timeoutMs) {
  if (pdbWaitForChange == nullptr || db.handle == nullptr) return -1;
  const intptr_t answer = pdbWaitForChange(db.handle, LEAFPRESS_CALLER_KEY, timeoutMs, nullptr, nullptr);
  // Reduces the library's answer to three values: 5 becomes 1, 0 stays 0 and -3 becomes -1. A
  // negative answer does not set the failure flag.
  return answer > 0 ? 1 : answer == 0 ? 0 : -1;
}

// After a fork, parent and child share the position of each inherited file, so reads in one would
// move the other. Opening the paths again gives this process files of its own, entered as not
// lent.
void ReopenKeptDatabasesAfterFork() {
  if (!KeepsFiles()) return;
  std::vector<KeptDb> reopened;
  builtin_reader::ForgetSteadyFiles();
  for (const KeptDb& k : *gKeptDbs) {
    void* fp = builtin_reader::PAPI_Initialization(LEAFPRESS_CALLER_KEY, k.path.c_str(), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
    // A file that cannot be opened drops out of the list; the next ProductDb on its path tries to
    // open it again.
    if (fp == nullptr) continue;
    reopened.push_back({k.path, static_cast<FILE*>(fp), false});
    builtin_reader::RememberSteadyFile(static_cast<FILE*>(fp));
  }
  gKeptDbs->swap(reopened);
}

// Gives 0 unless the handle is a steady file and the retrieval pointers are still the built-in
// reader's own. Comparing the pointers also catches a single one replaced by other code.
unsigned long SteadyDatabaseTerm(void* handle) {
  if (handle == nullptr || hProdApiLib != nullptr || pdbRetrieve != builtin_reader::PAPI_RetrieveInfo ||
      pdbRetrieveFirstItem != builtin_reader::PAPI_RetrieveFirstItem ||
      pdbRetrieveNextItem != builtin_reader::PAPI_RetrieveNextItem ||
      !builtin_reader::IsSteadyFile(static_cast<FILE*>(handle)))
    return 0;
  return builtin_reader::SteadyFilesTerm();
}

// Borrows a kept file when one is free, otherwise opens its own. The paths are held as pointers,
// so the caller's strings must outlive the object.
ProductDb::ProductDb(const char* dbPath, const char* cfgPath, const char* apiConfig, const char* cartDir)
    : db(dbPath), cfg(cfgPath), apicfg(apiConfig), cartdir(cartDir) {
  if (pdbInit == nullptr) return;
  if (KeepsFiles() && db != nullptr) {
    for (KeptDb& k : *gKeptDbs) {
      if (!k.lent && k.path == db) {
        k.lent = kept = true;
        handle = k.fp;
        return;
      }
    }
  }
  handle = pdbInit(LEAFPRESS_CALLER_KEY, db, cfg, apicfg, cartdir, nullptr, nullptr);
  // Only a built-in reader's file with a path can be kept, and only while there is room; otherwise
  // the destructor closes it.
  if (handle == nullptr || !KeepsFiles() || db == nullptr || gKeptDbs->size() >= kKeptDbLimit) return;
  for (const KeptDb& k : *gKeptDbs) {
    if (k.path == db) return;  // held by another ProductDb: this one stays its own
  }
  try {
    // Entered as already lent, because this object is using it. If the entry fails, kept stays
    // false and the object remains the owner.
    gKeptDbs->push_back({db, static_cast<FILE*>(handle), true});
    kept = true;
    builtin_reader::RememberSteadyFile(static_cast<FILE*>(handle));
  } catch (const std::bad_alloc&) {
  }
}

ProductDb::~ProductDb() {
  // A kept file goes back to the list still open, for the next ProductDb on its path;
  // KeepDatabasesOpen closes it.
  if (kept) {
    for (KeptDb& k : *gKeptDbs) {
      if (k.fp == handle) k.lent = false;
    }
    return;
  }
  if (handle != nullptr) pdbCleanup(handle, LEAFPRESS_CALLER_KEY, db, cfg, apicfg, cartdir, nullptr, nullptr);
}

// Calls through the pointer without a null test, so InitProdAPI must have succeeded before; the
// same holds for Next and Retrieve.
ProdAttr* ProductDb::First(int32_t* cookie) {
  return pdbRetrieveFirstItem(handle, LEAFPRESS_CALLER_KEY, 1, db, cfg, apicfg, cartdir, cookie, nullptr,
                              nullptr, nullptr);
}

ProdAttr* ProductDb::Next(int32_t* cookie) {
  return pdbRetrieveNextItem(handle, LEAFPRESS_CALLER_KEY, 1, db, cfg, apicfg, cartdir, cookie, nullptr,
                             nullptr, nullptr);
}

ProdAttr* ProductDb::Retrieve(const char* key) {
  return pdbRetrieve(handle, LEAFPRESS_CALLER_KEY, key, 1, db, cfg, apicfg, cartdir, nullptr, nullptr,
                     nullptr);
}

// A kept file is left alone, since the scope owns it. Clearing the handle keeps the destructor
// from cleaning up a second time.
void ProductDb::Close() {
  if (kept || handle == nullptr) return;
  pdbCleanup(handle, LEAFPRESS_CALLER_KEY, db, cfg, apicfg, cartdir, nullptr, nullptr);
  handle = nullptr;
}

// Opens with the paths given at construction and does not look among the kept files. A handle that
// is still open is left as it is and counts as success.
bool ProductDb::Reopen() {
  if (handle == nullptr && pdbInit != nullptr)
    handle = pdbInit(LEAFPRESS_CALLER_KEY, db, cfg, apicfg, cartdir, nullptr, nullptr);
  return handle != nullptr;
}

intptr_t ProductDb::ListPage(const char* category, intptr_t offset, intptr_t limit, PAPI_TemplateListed_fn listed,
                             void* listedArg, ProdAttr** records) {
  // -1 also stands for a reader without list pages, the same value the checked wrapper gives after
  // a failure.
  if (pdbRetrieveListPage == nullptr || handle == nullptr) return -1;
  return pdbRetrieveListPage(handle, LEAFPRESS_CALLER_KEY, 1, db, cfg, apicfg, cartdir, category, offset, limit,
                             listed, listedArg, records, nullptr, nullptr);
}

void ProductDb::Release(const char* key, ProdAttr* record) {
  // A record of a list page outlives its handle: it is freed as a kept record is.
  if (handle == nullptr) {
    FreeProdRecord(record);
    return;
  }
  pdbRelease(handle, LEAFPRESS_CALLER_KEY, key, record, nullptr, nullptr);
}
