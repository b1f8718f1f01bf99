// The product API binding: the six entry points bound to the built-in
// tab-separated reader or to a plug-in library, and the attribute look-up.
#pragma once

#include <string>
#include <vector>

#include "leafpress/prodapi.h"

extern PAPI_Initialization_fn pdbInit;
extern PAPI_RetrieveInfo_fn pdbRetrieve;
extern PAPI_ReleaseInfo_fn pdbRelease;
extern PAPI_RetrieveItem_fn pdbRetrieveFirstItem;
extern PAPI_RetrieveItem_fn pdbRetrieveNextItem;
extern PAPI_Cleanup_fn pdbCleanup;
/// The optional entry points of a plug-in library; null when it lacks them, and for the
/// built-in reader.
extern PAPI_LastCallFailed_fn pdbLastCallFailed;
extern PAPI_RunScope_fn pdbBeginRun;
extern PAPI_RunScope_fn pdbEndRun;
extern PAPI_ChangesSince_fn pdbChangesSince;
extern PAPI_WaitForChange_fn pdbWaitForChange;
extern PAPI_RetrieveListPage_fn pdbRetrieveListPage;
/// Handle of the loaded plug-in library, null when none is loaded.
extern void* hProdApiLib;

extern const char* const lpszInitialization;
extern const char* const lpszRetrieveInfo;
extern const char* const lpszReleaseInfo;
extern const char* const lpszRetrieveFirstItem;
extern const char* const lpszRetrieveNextItem;
extern const char* const lpszCleanup;
extern const char* const lpszLastCallFailed;
extern const char* const lpszBeginRun;
extern const char* const lpszEndRun;
extern const char* const lpszChangesSince;
extern const char* const lpszWaitForChange;
extern const char* const lpszRetrieveListPage;

/// True once the plug-in library has said that a call failed (PAPI_LastCallFailed) or
/// PAPI_BeginRun did not succeed, in this process, since the library was bound. The
/// entry points then answer null without calling the library (PAPI_ReleaseInfo and
/// PAPI_Cleanup still go through), and the run's result is LP_PRODUCT_API_FAILED.
bool ProductApiFailed();
/// Makes ProductApiFailed() true: a worker process's call failed, and the run ends as if it
/// had failed here.
void MarkProductApiFailed();

/// An open product API handle on one database and the four product API
/// parameters that every call on it passes along. The handle is null when no
/// entry points are bound or the database cannot be opened; otherwise it is
/// cleaned up when the value goes.
struct ProductDb {
  const char* db;
  const char* cfg;
  const char* apicfg;
  const char* cartdir;
  void* handle = nullptr;
  bool kept = false;  ///< handle lent by a KeepDatabasesOpen scope, which closes it

  ProductDb(const char* dbPath, const char* cfgPath, const char* apiConfig, const char* cartDir);
  ~ProductDb();
  ProductDb(const ProductDb&) = delete;
  ProductDb& operator=(const ProductDb&) = delete;

  ProdAttr* First(int32_t* cookie);
  ProdAttr* Next(int32_t* cookie);
  ProdAttr* Retrieve(const char* key);
  void Release(const char* key, ProdAttr* record);
  /// Cleans a plug-in's handle up before the value goes (a lent one stays lent); Reopen opens
  /// it again, false when it does not open.
  void Close();
  bool Reopen();
  /// PAPI_RetrieveListPage on the handle: -1 when the library lacks it or cannot answer.
  intptr_t ListPage(const char* category, intptr_t offset, intptr_t limit, PAPI_TemplateListed_fn listed,
                    void* listedArg, ProdAttr** records);
};

/// Keeps the built-in reader's database files open from its construction to its destruction
/// (one generation run, during which the databases do not change): a ProductDb on a path
/// already opened in the scope borrows that file while no other ProductDb holds it, instead of
/// opening the file again for every page. Plug-in handles are opened and cleaned up as before.
struct KeepDatabasesOpen {
  bool owner = false;  ///< an inner scope leaves the outer one's files alone
  KeepDatabasesOpen();
  ~KeepDatabasesOpen();
  KeepDatabasesOpen(const KeepDatabasesOpen&) = delete;
  KeepDatabasesOpen& operator=(const KeepDatabasesOpen&) = delete;
};

/// A writing run from its construction to its destruction, for a plug-in library with
/// PAPI_BeginRun and PAPI_EndRun: every page of the run reads one state of the database. A
/// PAPI_BeginRun that fails makes ProductApiFailed() true. Nothing for other libraries.
struct OneStateRun {
  std::string db, cfg, apicfg, cartdir;
  bool begun = false;  ///< PAPI_EndRun is due
  OneStateRun(const char* dbPath, const char* cfgPath, const char* apiConfig, const char* cartDir);
  ~OneStateRun();
  OneStateRun(const OneStateRun&) = delete;
  OneStateRun& operator=(const OneStateRun&) = delete;
};

/// What a database's change feed told (DatabaseChanges).
enum class FeedAnswer {
  kListed,      ///< the keys are every record changed since the mark
  kCannotTell,  ///< every record is to be taken as changed
  kFailed,      ///< the database failed: ProductApiFailed() is true
};
struct DatabaseChangeList {
  std::vector<std::string> keys;  ///< sorted, each once
  std::string mark;               ///< the current mark, for the next call; "" when there is none
};
/// The keys of db's records added, changed or removed since the mark since (as an earlier call
/// gave it in out->mark; "" for none, which gives the current mark only), through the
/// library's PAPI_ChangesSince; kCannotTell, with an empty mark, for the built-in reader and
/// libraries without it. Within a OneStateRun, the keys and the mark are those of the state
/// the run reads.
FeedAnswer DatabaseChanges(const ProductDb& db, const std::string& since, DatabaseChangeList* out);
/// True when the bound library can wait for the commits of its database (PAPI_WaitForChange).
bool CanWaitForDatabaseChange();
/// Waits up to timeoutMs for a commit to db's database: 1 one came (or may have), 0 none
/// came, -1 the database failed or the library cannot wait. Outside writing runs only.
int WaitForDatabaseChange(const ProductDb& db, int timeoutMs);

/// For a handle of the built-in reader on a file that a KeepDatabasesOpen scope keeps unchanged: a
/// number that stays the same while the file is so kept and is never that of another such time,
/// so that what was read from the handle may be taken as still true while it is the same. 0 for
/// any other handle (a plug-in's database may change at any time).
unsigned long SteadyDatabaseTerm(void* handle);
/// In a worker process forked while a KeepDatabasesOpen scope is alive: gives each kept
/// database file a stream of this process. The inherited streams share their file offsets
/// with the parent's, so they are left as they are, neither read nor closed; a file that
/// does not open again is no longer kept.
void ReopenKeptDatabasesAfterFork();

/// Binds the entry points: the built-in reader for an empty name, else the library. 1 ok, 0 failed.
int InitProdAPI(const char* libName);
/// Unloads a loaded library and clears the entry points; nothing when none is loaded. A
/// library that the process keeps loaded stays loaded.
void ShutdownProdAPI();
/// For a process that answers one request after another (a FastCGI worker): from now on a
/// plug-in library stays loaded once bound, with the sessions it keeps, and binding the same
/// path again in a later run takes it as it is. Each run still starts with ProductApiFailed()
/// false: a failure of one request does not fail the next.
void KeepProdAPILibrariesLoaded();
/// First attribute whose name equals name ignoring case, or null.
ProdAttr* FindProdAttr(ProdAttr* record, const char* name);
/// Where an attribute was found in the last record looked at: the records of one database
/// share their attribute names, so the next record has it at the same place when the names
/// before it are the same ones.
struct AttrHint {
  const char* wanted = nullptr;    ///< the name looked for (the text at this address)
  std::vector<const char*> names;  ///< the names of the last record up to the attribute
  bool found = false;
};
/// The attribute name of record (FindProdAttr), looked for first where hint says.
ProdAttr* FindProdAttrHinted(ProdAttr* record, const char* name, AttrHint* hint);

/// Frees every name and value of a record up to its terminator, then the
/// array, with free(); nothing for null. For records the program keeps.
void FreeProdRecord(ProdAttr* record);
