// Import into and export from a SQLite database file. An import builds a new
// file beside the current one and renames it over it.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/listplace.h"
#include "common/schema.h"
#include "import/besidefile.h"
#include "import/stores.h"

namespace lpimport {

namespace {

// Loads tab-separated tables into a SQLite file and writes stored tables back out as such files.
// An import copies the current database into a new file, then in one transaction drops and reloads
// the table of each source, and renames the result into place. The current database stays open
// until after the rename, so that its write lock covers it. An export reads the names and column
// lists that the import stored beside the rows and rebuilds each line from them. Helpers report
// their own errors on standard error, so callers only pass the failure on.
const char* const kWho = "leafpress-import";

// sqlite3_close refuses a connection that still has unfinalized statements, so a Stmt must be
// destroyed before the Db it was prepared on. Declaring the Db first in a scope gives that order.
struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// For SQL that returns no rows of interest. SQLite allocates the message, so it is freed here;
// sqlite3_free accepts null when there was none.
bool Run(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return true;
  std::fprintf(stderr, "%s: %s\n", kWho, error != nullptr ? error : sqlite3_errmsg(db));
  sqlite3_free(error);
  return false;
}

Stmt Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", kWho, sqlite3_errmsg(db));
    return nullptr;
  }
  return Stmt(s);
}

// Steps a statement that is run for its effect. The reset comes before the check so that the
// statement can be bound and run again either way; it keeps the bindings, and the connection still
// holds the message of the failed step.
bool Done(sqlite3* db, sqlite3_stmt* s) {
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  std::fprintf(stderr, "%s: %s\n", kWho, sqlite3_errmsg(db));
  return false;
}

// Needs leafpress_tables and leafpress_columns to exist, which LoadAll sees to first. Dropping the
// table also drops its indexes and triggers, so Load can create them again under the same names.
bool Forget(sqlite3* db, const char* table) {
  return Run(db, "DROP TABLE IF EXISTS " + lpdb::QuoteIdent(table)) &&
         Run(db, "DELETE FROM leafpress_tables WHERE name = " + lpdb::QuoteText(table)) &&
         Run(db, "DELETE FROM leafpress_columns WHERE tbl = " + lpdb::QuoteText(table));
}

// Stores what ExportSqlite needs to rebuild the file: the name line as it was read, and one row
// per column. The old rows must be gone, so Forget runs before it.
bool Describe(sqlite3* db, Source* source) {
  Stmt table = Prepare(db, "INSERT INTO leafpress_tables (name, header) VALUES (?1, ?2)");
  Stmt column = Prepare(db, "INSERT INTO leafpress_columns (tbl, pos, attr, col) VALUES (?1, ?2, ?3, ?4)");
  if (!table || !column) return false;
  sqlite3_bind_text(table.get(), 1, source->table, -1, SQLITE_STATIC);
  sqlite3_bind_text(table.get(), 2, source->reader.header.data(),
                    static_cast<int>(source->reader.header.size()), SQLITE_STATIC);
  if (!Done(db, table.get())) return false;
  for (size_t i = 0; i < source->columns.size(); ++i) {
    sqlite3_bind_text(column.get(), 1, source->table, -1, SQLITE_STATIC);
    // Positions count from 1 in the order of the columns; the export sorts by them.
    sqlite3_bind_int64(column.get(), 2, static_cast<sqlite3_int64>(i) + 1);
    sqlite3_bind_text(column.get(), 3, source->columns[i].attr.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(column.get(), 4, source->columns[i].col.c_str(), -1, SQLITE_STATIC);
    if (!Done(db, column.get())) return false;
  }
  return true;
}

// SQLITE_STATIC makes SQLite keep the pointer without copying, so the text must stay alive and
// unchanged until the statement has been stepped. The explicit length saves SQLite a search for
// the end.
void BindText(sqlite3_stmt* s, int i, const std::string& text) {
  sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// A change of a row of a table with list places makes them stale until the next import.
bool WatchListPlaces(sqlite3* db, const char* table) {
  for (const char* change : {"INSERT", "UPDATE", "DELETE"}) {
    // One trigger for each kind of change, for example products_lp_lists_INSERT for the table
    // products.
    const std::string name = std::string(table) + "_lp_lists_" + change;
    if (!Run(db, "CREATE TRIGGER " + lpdb::QuoteIdent(name) + " AFTER " + change + " ON " +
                     lpdb::QuoteIdent(table) + " BEGIN UPDATE leafpress_lists SET valid = 0 WHERE tbl = " +
                     lpdb::QuoteText(table) + "; END"))
      return false;
  }
  return true;
}

// Creates the table, inserts the records in file order and only then adds indexes and triggers.
// Forget must have removed an earlier table of that name.
bool Load(sqlite3* db, Source* source) {
  const std::vector<lpdb::Column>& columns = source->columns;
  const bool placed = std::strcmp(source->table, lpdb::kProductTable) == 0;
  if (!Run(db, lpdb::CreateTableSql(source->table, columns, "INTEGER PRIMARY KEY", placed)) ||
      !Describe(db, source))
    return false;
  // The insert names no columns, so the values must follow the order of CreateTableSql: position,
  // key, fields, tail and, in the product table, category and row. With 5 columns that is 8
  // placeholders, or 10 when placed: fields at 3 to 7, tail at 8, category at 9, row at 10.
  std::string sql = "INSERT INTO " + lpdb::QuoteIdent(source->table) + " VALUES (?";
  for (size_t i = 0; i < columns.size() + (placed ? 4 : 2); ++i) sql += ", ?";
  Stmt insert = Prepare(db, sql + ")");
  if (!insert) return false;
  lpdb::ListPlaces places(columns);
  std::vector<const char*> values(columns.size());
  std::string category;
  lpdb::TabRecord record;
  // The position becomes the integer primary key, counted from 1, and the export sorts by it to
  // give the lines back in their order.
  for (long pos = 1; NextRecord(source, &record); ++pos) {
    sqlite3_stmt* s = insert.get();
    // A reset keeps old bindings. Without this, a record with fewer fields, no stored key or no
    // list place would take over values of the record before it instead of nulls.
    sqlite3_clear_bindings(s);
    sqlite3_bind_int64(s, 1, pos);
    const char* key = StoredKey(record);
    if (key != nullptr) BindText(s, 2, record.key);
    for (size_t i = 0; i < record.fields.size(); ++i) BindText(s, static_cast<int>(i) + 3, record.fields[i]);
    const int tailAt = static_cast<int>(columns.size()) + 3;
    BindText(s, tailAt, record.tail);
    long long number = 0;
    if (placed) {
      for (size_t i = 0; i < values.size(); ++i)
        values[i] = i < record.fields.size() ? record.fields[i].c_str() : nullptr;
      // Fed every product in file order, since the same object describes the lists after the loop.
      // When it returns false, category and row stay null.
      if (places.Next(lpdb::Row{values, record.tail.c_str()}, &category, &number)) {
        BindText(s, tailAt + 1, category);
        sqlite3_bind_int64(s, tailAt + 2, number);
      }
    }
    if (!Done(db, s)) return false;
  }
  // NextRecord returns false at the end and on an error alike; only the reader's error tells a
  // complete file from one cut short.
  if (!source->reader.error.empty()) return false;
  if (placed) {
    // The triggers come after the rows: created earlier, they would run an update for every record
    // inserted.
    if (!Run(db, lpdb::CreateListIndexSql(source->table)) || !WatchListPlaces(db, source->table)) return false;
    for (const std::string& statement : lpdb::DescribeListsSql(source->table, places))
      if (!Run(db, statement)) return false;
  }
  // NOCASE makes key comparisons through this index ignore the case of ASCII letters.
  return Run(db, lpdb::CreateKeyIndexSql(source->table, lpdb::KeyExpression(columns) + " COLLATE NOCASE"));
}

}  // namespace

namespace {

Db Open(const std::string& file, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  // SQLite usually hands out a handle even when opening fails. Taking it over before the check
  // gets it closed, and its message can still be read.
  Db db(raw);
  if (rc != SQLITE_OK) {
    std::fprintf(stderr, "%s: cannot open %s: %s\n", kWho, file.c_str(),
                 raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    return nullptr;
  }
  return db;
}

// The database that the import replaces, open for writing when it may be
// written: its first read rolls back what a writer that died left in a journal.
Db OpenCurrent(const std::string& file) {
  Db db = Open(file, SQLITE_OPEN_READWRITE);
  if (!db) return nullptr;
  // Waits up to 30 seconds for another connection's lock. It holds for this connection's later
  // work too: the copy and the lock taken before the rename.
  sqlite3_busy_timeout(db.get(), 30000);
  Stmt mode = Prepare(db.get(), "PRAGMA journal_mode");
  if (!mode) return nullptr;
  int rc = sqlite3_step(mode.get());
  if (rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s: %s\n", kWho, file.c_str(), sqlite3_errmsg(db.get()));
    return nullptr;
  }
  // A write-ahead log beside the file would be read into the new file.
  if (sqlite3_stricmp(reinterpret_cast<const char*>(sqlite3_column_text(mode.get(), 0)), "wal") == 0) {
    std::fprintf(stderr,
                 "%s: %s is in WAL mode; PRAGMA journal_mode = DELETE turns it back before an import\n", kWho,
                 file.c_str());
    return nullptr;
  }
  return db;
}

// Copies the current database (the shop's own tables with it) into the new one.
bool Copy(sqlite3* from, sqlite3* to) {
  // Errors of the start are stored in the destination connection, hence the message from it.
  sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
  if (backup == nullptr) {
    std::fprintf(stderr, "%s: %s\n", kWho, sqlite3_errmsg(to));
    return false;
  }
  // -1 copies all pages in a single step, so any result but SQLITE_DONE, a busy source included,
  // is a failure.
  int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc == SQLITE_DONE) return true;
  std::fprintf(stderr, "%s: cannot copy the database: %s\n", kWho, sqlite3_errstr(rc));
  return false;
}

bool LoadAll(sqlite3* db, std::vector<Source*>& sources) {
  if (!Run(db, "BEGIN") || !Run(db, lpdb::kCreateTableList) || !Run(db, lpdb::kCreateColumnList) ||
      !Run(db, lpdb::kCreateListsTable) || !Run(db, lpdb::kCreateListTemplatesTable))
    return false;
  for (Source* source : sources) {
    if (!Forget(db, source->table)) return false;
    // A source without a file ends here, with its table dropped and not created again.
    if (source->fp == nullptr) continue;
    bool loaded = Load(db, source);
    // Called for a failed load too, so that the progress line is ended before returning.
    FinishSource(*source);
    if (!loaded) return false;
  }
  return Run(db, "COMMIT");
}

// The file that a path names: a symbolic link is followed, so that the new
// database replaces the file it points to and the link stays.
std::string Resolved(const std::string& path) {
  // realpath allocates the result, which std::free releases. It gives null for a file that does
  // not exist yet, and the path is then used as given.
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  return real != nullptr ? std::string(real.get()) : path;
}

}  // namespace

int ImportSqlite(const std::string& path, std::vector<Source*>& sources) {
  // The new database is built beside the current one, which readers go on
  // using, and renamed over it when complete.
  const std::string file = Resolved(path);
  // Declared before the connections, so that on an early return they are closed before this object
  // is destroyed.
  BesideFile out;
  if (!out.Begin(file)) return 1;
  struct stat old;
  bool replaces = stat(file.c_str(), &old) == 0;
  // Only ENOENT means a first import. Any other error may hide an existing database, which must
  // not be replaced without its contents.
  if (!replaces && errno != ENOENT) {
    std::fprintf(stderr, "%s: cannot read %s: %s\n", kWho, file.c_str(), std::strerror(errno));
    return 1;
  }
  Db current;
  if (replaces && !(current = OpenCurrent(file))) return 1;
  Db db = Open(out.temp, SQLITE_OPEN_READWRITE);
  // Nothing reads the new file before the rename, and a failure discards it:
  // it needs no journal, and it goes to the disk once, before the rename.
  if (!db || !Run(db.get(), "PRAGMA journal_mode = OFF") || !Run(db.get(), "PRAGMA synchronous = OFF") ||
      (current && !Copy(current.get(), db.get())) || !LoadAll(db.get(), sources))
    return 1;
  // Closed by hand because the deleter drops the result, and the file must be completely closed
  // before it is renamed. release() keeps the deleter from closing it again.
  if (sqlite3_close(db.release()) != SQLITE_OK) {
    std::fprintf(stderr, "%s: cannot close %s\n", kWho, out.temp.c_str());
    return 1;
  }
  // No change of another writer may be under way on the current file when it
  // is replaced: its journal would then belong to the new one.
  if (current && !sqlite3_db_readonly(current.get(), "main") && !Run(current.get(), "BEGIN IMMEDIATE"))
    return 1;
  return out.Commit(replaces ? &old : nullptr) ? 0 : 1;
}

int ExportSqlite(const std::string& file, const std::vector<std::pair<const char*, std::string>>& targets) {
  Db db = Open(file, SQLITE_OPEN_READWRITE);
  // The transaction makes all tables come from one state of the database. Nothing is written, so
  // closing the connection is enough to end it.
  if (!db || !Run(db.get(), "BEGIN")) return 1;
  for (const auto& [table, path] : targets) {
    Stmt header = Prepare(db.get(), "SELECT header FROM leafpress_tables WHERE name = ?1");
    Stmt cols = Prepare(db.get(), "SELECT attr, col FROM leafpress_columns WHERE tbl = ?1 ORDER BY pos");
    if (!header || !cols) return 1;
    sqlite3_bind_text(header.get(), 1, table, -1, SQLITE_STATIC);
    // A table that was never imported, or was dropped, has no row here and its target file is left
    // alone.
    if (sqlite3_step(header.get()) != SQLITE_ROW) continue;
    std::string head(reinterpret_cast<const char*>(sqlite3_column_blob(header.get(), 0)),
                     static_cast<size_t>(sqlite3_column_bytes(header.get(), 0)));
    std::vector<lpdb::Column> columns;
    std::vector<std::string> attrs;
    sqlite3_bind_text(cols.get(), 1, table, -1, SQLITE_STATIC);
    while (sqlite3_step(cols.get()) == SQLITE_ROW) {
      columns.push_back({reinterpret_cast<const char*>(sqlite3_column_text(cols.get(), 0)),
                         reinterpret_cast<const char*>(sqlite3_column_text(cols.get(), 1))});
      attrs.push_back(columns.back().attr);
    }
    Stmt rows = Prepare(db.get(), "SELECT " + lpdb::SelectList(columns) + " FROM " + lpdb::QuoteIdent(table) +
                                      " ORDER BY lp_pos");
    OutFile out;
    if (!rows || !out.Open(path) || !out.Write(lpdb::HeaderLine(head, attrs))) return 1;
    std::vector<const char*> values(columns.size());
    int rc;
    while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
      // Result columns 0 and 1 are the position and the tail, so the fields start at 2. The
      // pointers last only until the next step, so the line is built before it.
      for (size_t i = 0; i < values.size(); ++i)
        values[i] = reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), static_cast<int>(i) + 2));
      if (!out.Write(
              lpdb::RecordLine(values, reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 1)))))
        break;
    }
    if (rc != SQLITE_DONE) {
      std::fprintf(stderr, "%s: %s\n", kWho, sqlite3_errmsg(db.get()));
      return 1;
    }
    // Each file is moved into place on its own: when a later table fails, the files already
    // committed stay replaced.
    if (!out.Commit()) return 1;
  }
  return 0;
}

}  // namespace lpimport
