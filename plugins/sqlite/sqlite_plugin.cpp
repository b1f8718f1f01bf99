// The product API over a SQLite database written by leafpress-import.
//
// "ProductAPILibConfig" names the database file; the database path argument
// selects the table: categories for the ".cdb" path, products otherwise. The
// file is opened read-only once per process and shared by every handle, with
// its statements prepared once per table: a run opens the category database
// for every page it writes. A walk steps one statement through the table in
// line order, so it holds one row at a time; the cookie is the line's place
// (lp_pos) of the last record returned. A process that answers many requests
// keeps the file open between them: once no handle is open, a file replaced
// since (leafpress-import renames a new one over it) is opened anew.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/backend.h"
#include "common/perprocess.h"
#include "common/record.h"
#include "common/schema.h"

namespace {

using lpdb::Column;
using lpdb::TableFor;

const char* const kName = "leafpress-sqlite";

struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

/// One stored table of an open database: its columns and its statements.
struct Table {
  std::vector<Column> columns;
  Stmt lookup;
  std::vector<Stmt> idleWalks;  ///< walk statements of closed handles, ready for reuse
};

/// One open database file, shared by all handles on it.
struct Database {
  sqlite3* db = nullptr;
  std::map<std::string, std::unique_ptr<Table>> tables;
  dev_t dev = 0;    ///< the file opened, as it was then
  ino_t ino = 0;
  int handles = 0;  ///< the open handles on it
  ~Database() {
    tables.clear();
    sqlite3_close(db);
  }
};

/// The databases opened by this process, by file path; closed when the
/// library is unloaded.
std::map<std::string, std::unique_ptr<Database>>& OpenDatabases() {
  static std::map<std::string, std::unique_ptr<Database>> open;
  static pid_t owner = getpid();
  return lpdb::SessionsOfThisProcess(open, owner);
}

// Says on standard error why the database cannot be read, in SQLite's words.
void Complain(sqlite3* db, const char* what) {
  int code = sqlite3_extended_errcode(db);
  const char* message = sqlite3_errmsg(db);
  const char* general = sqlite3_errstr(code);
  std::fprintf(
      stderr, "%s: %s %s: %s%s%s%s%s\n", kName, what, sqlite3_db_filename(db, "main"), message,
      std::strcmp(message, general) != 0 ? " (" : "", std::strcmp(message, general) != 0 ? general : "",
      std::strcmp(message, general) != 0 ? ")" : "",
      code == SQLITE_READONLY_ROLLBACK
          ? "; a write to it was interrupted and is rolled back by the next program that opens it for "
            "writing (leafpress-import, or the sqlite3 shell)"
          : "");
}

Stmt Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
    Complain(db, "cannot read");
    sqlite3_finalize(s);
    return nullptr;
  }
  return Stmt(s);
}

Database* OpenDatabase(const char* path) {
  auto& open = OpenDatabases();
  auto found = open.find(path);
  struct stat file;
  const bool named = stat(path, &file) == 0;
  if (found != open.end()) {
    Database* kept = found->second.get();
    if (kept->handles > 0 || !named || (kept->dev == file.st_dev && kept->ino == file.st_ino)) return kept;
    open.erase(found);
  }
  auto database = std::make_unique<Database>();
  if (named) {
    database->dev = file.st_dev;
    database->ino = file.st_ino;
  }
  int rc = sqlite3_open_v2(path, &database->db, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    std::fprintf(stderr, "%s: cannot open %s: %s\n", kName, path,
                 database->db != nullptr ? sqlite3_errmsg(database->db) : sqlite3_errstr(rc));
    return nullptr;
  }
  sqlite3_extended_result_codes(database->db, 1);
  // An import or a price change commits while pages are read: wait for it.
  sqlite3_busy_timeout(database->db, 10000);
  Database* result = database.get();
  open.emplace(path, std::move(database));
  return result;
}

enum class Stored { kYes, kNo, kUnreadable };

// Whether the statement's next step gives a row; unreadable (said on standard error) when it fails.
Stored Step(sqlite3* db, sqlite3_stmt* s) {
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) return Stored::kYes;
  if (rc == SQLITE_DONE) return Stored::kNo;
  Complain(db, "cannot read");
  return Stored::kUnreadable;
}

// The stored table's columns. A file that is not leafpress-import's (an empty one) has no
// table; one that SQLite cannot read (corrupt, or with a journal that a reader cannot roll
// back) is unreadable, and says so in SQLite's words.
Stored ReadColumns(sqlite3* db, const char* table, std::vector<Column>* columns) {
  Stmt listed = Prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'leafpress_tables'");
  if (!listed) return Stored::kUnreadable;
  Stored found = Step(db, listed.get());
  if (found != Stored::kYes) return found;
  Stmt known = Prepare(db, "SELECT 1 FROM leafpress_tables WHERE name = ?1");
  if (!known) return Stored::kUnreadable;
  sqlite3_bind_text(known.get(), 1, table, -1, SQLITE_STATIC);
  found = Step(db, known.get());
  if (found != Stored::kYes) return found;
  Stmt cols = Prepare(db, "SELECT attr, col FROM leafpress_columns WHERE tbl = ?1 ORDER BY pos");
  if (!cols) return Stored::kUnreadable;
  sqlite3_bind_text(cols.get(), 1, table, -1, SQLITE_STATIC);
  while ((found = Step(db, cols.get())) == Stored::kYes) {
    columns->push_back({reinterpret_cast<const char*>(sqlite3_column_text(cols.get(), 0)),
                        reinterpret_cast<const char*>(sqlite3_column_text(cols.get(), 1))});
  }
  return found == Stored::kNo ? Stored::kYes : Stored::kUnreadable;
}

std::string FromTable(const std::vector<Column>& columns, const char* table) {
  return "SELECT " + lpdb::SelectList(columns) + " FROM " + lpdb::QuoteIdent(table);
}

Table* OpenTable(Database* database, const char* name, bool* failed) {
  auto found = database->tables.find(name);
  if (found != database->tables.end()) {
    if (found->second == nullptr && std::strcmp(name, lpdb::kCategoryTable) != 0) *failed = true;
    return found->second.get();
  }
  auto table = std::make_unique<Table>();
  Stored stored = ReadColumns(database->db, name, &table->columns);
  if (stored == Stored::kUnreadable) {
    *failed = true;
    return nullptr;
  }
  if (stored == Stored::kNo) {
    // Every page asks for the category table: a missing one is remembered.
    database->tables.emplace(name, nullptr);
    if (lpdb::ReportMissingTable(kName, name)) *failed = true;
    return nullptr;
  }
  table->lookup = Prepare(database->db, FromTable(table->columns, name) + " WHERE " +
                                            lpdb::KeyExpression(table->columns) +
                                            " = ?1 COLLATE NOCASE ORDER BY lp_pos LIMIT 1");
  if (!table->lookup) {
    *failed = true;
    return nullptr;
  }
  Table* result = table.get();
  database->tables.emplace(name, std::move(table));
  return result;
}

// The record of the row a statement stands on.
ProdAttr* RecordOf(const Table& table, sqlite3_stmt* s, const char** names, bool walk) {
  std::vector<const char*> values(table.columns.size());
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = reinterpret_cast<const char*>(sqlite3_column_text(s, static_cast<int>(i) + 2));
  }
  const char* tail = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
  return lpdb::BuildRecord(table.columns, lpdb::Row{values, tail}, names, walk);
}

Stmt WalkStatement(Database* database, Table* table, const char* name) {
  if (!table->idleWalks.empty()) {
    Stmt s = std::move(table->idleWalks.back());
    table->idleWalks.pop_back();
    return s;
  }
  return Prepare(database->db, FromTable(table->columns, name) + " WHERE lp_pos > ?1 ORDER BY lp_pos");
}

}  // namespace

namespace lpdb {

const char* const kPluginName = kName;

/// A handle's table and its walk, which steps one statement through the rows.
struct Backend {
  Database* database;
  Table* table;
  Stmt walk;
  bool walking = false;  ///< walk stands on a row and has not finished
  sqlite3_int64 at = 0;  ///< lp_pos of the row walk stands on
};

Backend* OpenBackend(const char* db, const char* apicfg, bool* failed) {
  if (apicfg[0] == '\0') {
    std::fprintf(stderr, "%s: ProductAPILibConfig names no database file\n", kName);
    *failed = true;
    return nullptr;
  }
  Database* database = OpenDatabase(apicfg);
  if (database == nullptr) {
    *failed = true;
    return nullptr;
  }
  const char* name = TableFor(db);
  Table* table = OpenTable(database, name, failed);
  if (table == nullptr) return nullptr;
  Stmt walk = WalkStatement(database, table, name);
  if (!walk) {
    *failed = true;
    return nullptr;
  }
  Backend* b = new Backend{database, table, std::move(walk)};
  ++database->handles;
  return b;
}

ProdAttr* LookUp(Backend* b, const char* id, const char** names, long long* pos, bool* failed) {
  sqlite3_stmt* s = b->table->lookup.get();
  sqlite3_bind_text(s, 1, id, -1, SQLITE_TRANSIENT);
  ProdAttr* record = nullptr;
  Stored found = Step(b->database->db, s);
  if (found == Stored::kYes) {
    record = RecordOf(*b->table, s, names, false);
    *pos = sqlite3_column_int64(s, 0);
  }
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  if (found == Stored::kUnreadable || (found == Stored::kYes && record == nullptr)) *failed = true;
  return record;
}

ProdAttr* WalkAfter(Backend* b, long long after, const char** names, long long* pos, bool* failed) {
  sqlite3_stmt* s = b->walk.get();
  if (!b->walking || b->at != after) {
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, after);
  }
  b->walking = false;
  Stored found = Step(b->database->db, s);
  if (found != Stored::kYes) {
    // A finished statement gives up its read lock, so that writers may go on.
    sqlite3_reset(s);
    if (found == Stored::kUnreadable) *failed = true;
    return nullptr;
  }
  ProdAttr* record = RecordOf(*b->table, s, names, true);
  if (record == nullptr) {
    *failed = true;
    return nullptr;
  }
  b->walking = true;
  b->at = *pos = sqlite3_column_int64(s, 0);
  return record;
}

namespace {

// A statement of the list places, which an older import's file lacks: null, quietly, then.
Stmt PrepareQuietly(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return nullptr;
  }
  return Stmt(s);
}

// Whether the table's list places are those of its rows and every template display name they
// give is listed; *byCategory tells whether the records have a category.
Stored PlacesAnswer(sqlite3* db, const char* table, PAPI_TemplateListed_fn listed, void* arg,
                    bool* byCategory) {
  Stmt lists = PrepareQuietly(db, "SELECT valid, bycategory FROM leafpress_lists WHERE tbl = ?1");
  Stmt names = PrepareQuietly(db, "SELECT name FROM leafpress_list_templates WHERE tbl = ?1");
  if (!lists || !names) return Stored::kNo;
  sqlite3_bind_text(lists.get(), 1, table, -1, SQLITE_STATIC);
  Stored found = Step(db, lists.get());
  if (found != Stored::kYes || sqlite3_column_int(lists.get(), 0) != 1) return found == Stored::kYes ? Stored::kNo : found;
  *byCategory = sqlite3_column_int(lists.get(), 1) != 0;
  sqlite3_bind_text(names.get(), 1, table, -1, SQLITE_STATIC);
  while ((found = Step(db, names.get())) == Stored::kYes) {
    if (listed(reinterpret_cast<const char*>(sqlite3_column_text(names.get(), 0)), arg) == 0) return Stored::kNo;
  }
  return found == Stored::kNo ? Stored::kYes : found;
}

}  // namespace

long long ListPage(Backend* b, const char* category, long long offset, long long limit,
                   PAPI_TemplateListed_fn listed, void* arg, ProdAttr** records, bool* failed) {
  const char* table = lpdb::kProductTable;
  if (b->table != OpenTable(b->database, table, failed)) return -1;
  sqlite3* db = b->database->db;
  // One read transaction: the places and the rows are of one state of the file.
  Stmt begin = Prepare(db, "BEGIN");
  Stmt end = Prepare(db, "COMMIT");
  if (!begin || !end || Step(db, begin.get()) == Stored::kUnreadable) {
    *failed = true;
    return -1;
  }
  struct Ending {
    sqlite3* db;
    sqlite3_stmt* end;
    ~Ending() {
      if (sqlite3_get_autocommit(db) == 0) sqlite3_step(end);
    }
  } ending{db, end.get()};
  bool byCategory = false;
  Stored places = PlacesAnswer(db, table, listed, arg, &byCategory);
  if (places != Stored::kYes) {
    if (places == Stored::kUnreadable) *failed = true;
    return -1;
  }
  const bool filtered = byCategory && category[0] != '\0';
  const std::string from = FromTable(b->table->columns, table);
  // A table that an older import replaced has no list places, whatever leafpress_lists says.
  if (!PrepareQuietly(db, "SELECT lp_cat, lp_catrow FROM " + lpdb::QuoteIdent(table) + " LIMIT 0")) return -1;
  Stmt rows = Prepare(db, filtered ? from + " WHERE lp_cat = ?1 AND lp_catrow >= ?2 ORDER BY lp_catrow LIMIT ?3"
                                   : from + " WHERE lp_pos > ?2 ORDER BY lp_pos LIMIT ?3");
  if (!rows) {
    *failed = true;
    return -1;
  }
  const std::string folded = lpdb::FoldAscii(category);
  if (filtered) sqlite3_bind_text(rows.get(), 1, folded.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_int64(rows.get(), 2, offset);
  sqlite3_bind_int64(rows.get(), 3, limit);
  long long given = 0;
  Stored found;
  while ((found = Step(db, rows.get())) == Stored::kYes) {
    ProdAttr* record = RecordOf(*b->table, rows.get(), nullptr, true);
    if (record == nullptr) {
      found = Stored::kUnreadable;
      break;
    }
    records[given++] = record;
  }
  if (found == Stored::kUnreadable) {
    while (given > 0) lpdb::FreeRecord(records[--given]);
    *failed = true;
    return -1;
  }
  return given;
}

// Each statement reads the file as it stands when the statement begins: a read transaction held
// for the run would keep leafpress-import from writing the file until the run's end.
bool BeginRun(const char*) {
  return true;
}

void EndRun(const char*) {}

void CloseBackend(Backend* b) {
  --b->database->handles;
  sqlite3_reset(b->walk.get());
  try {
    b->table->idleWalks.push_back(std::move(b->walk));
  } catch (...) {
    // The statement is finalized with the backend instead.
  }
  delete b;
}

}  // namespace lpdb
