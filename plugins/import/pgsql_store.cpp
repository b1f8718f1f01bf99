// Import into and export from a PostgreSQL database. The rows go in through
// COPY into new tables, swapped in for the stored ones at the end, and come
// out through a cursor, a batch at a time.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/listplace.h"
#include "common/pgconn.h"
#include "common/schema.h"
#include "import/stores.h"

namespace lpimport {

namespace {

const char* const kWho = "leafpress-import";
/// Rows an export fetches at once.
constexpr int kExportBatch = 2000;
/// Bytes of COPY data gathered before they are sent.
constexpr size_t kCopyChunk = 1 << 16;

struct ConnCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnCloser>;
using lpdb::PgResult;

bool Run(PGconn* conn, const std::string& sql) {
  return lpdb::PgRun(kWho, conn, sql);
}

/// What the trigger of a table with list places runs: the places go stale. The table list is
/// the one beside the table, whatever the search path of the session that changed it. Only a
/// row still valid is updated (and locked): once the places are stale, writers of the table
/// no longer wait for each other's commits on that row.
const char* const kCreateListsChanged =
    "CREATE OR REPLACE FUNCTION leafpress_lists_changed() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
    "EXECUTE format('UPDATE %I.leafpress_lists SET valid = 0 WHERE tbl = $1 AND valid = 1', TG_TABLE_SCHEMA) "
    "USING TG_ARGV[0]; RETURN NULL; END $$";

// The name under which a table is loaded before the swap.
std::string NewName(const char* table) {
  return std::string("lp_new_") + table;
}

/// A statement of the swap with its text parameters.
struct Statement {
  std::string sql;
  std::vector<std::string> args;
};

enum class Outcome { kDone, kLockTimeout, kFailed };

// Runs the statement; a failure other than a lock timeout is reported.
Outcome Execute(PGconn* conn, const Statement& st) {
  std::vector<const char*> params;
  for (const std::string& a : st.args) params.push_back(a.c_str());
  PgResult r(PQexecParams(conn, st.sql.c_str(), static_cast<int>(params.size()), nullptr, params.data(),
                          nullptr, nullptr, 0));
  ExecStatusType status = PQresultStatus(r.get());
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return Outcome::kDone;
  const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
  if (state != nullptr && std::strcmp(state, "55P03") == 0) return Outcome::kLockTimeout;
  lpdb::PgComplain(kWho, "statement failed", conn);
  return Outcome::kFailed;
}

// The change feed: every committed change of a stored table is noted, by the record's key,
// in leafpress_changes by triggers on the table, with the transaction that made it (its
// 64-bit id), and announced on the channel leafpress_changes with the schema's name.
// leafpress_feed holds the feed's generation, new after each import or TRUNCATE (marks
// from before it are refused), kept_from: every change of a transaction from that id on
// is kept, and keep: the triggers keep about that many rows. A statement that finds 10 %
// more deletes the oldest and raises kept_from past the transactions they came from. They run as
// the owner of the tables, so that the shop's writers need no rights on the feed.
const char* const kCreateFeed[] = {
    "CREATE TABLE IF NOT EXISTS leafpress_changes (id bigserial PRIMARY KEY, tbl text NOT NULL, "
    "key text NOT NULL, xid bigint NOT NULL)",
    "CREATE INDEX IF NOT EXISTS leafpress_changes_xid ON leafpress_changes (xid)",
    "CREATE TABLE IF NOT EXISTS leafpress_feed (generation text NOT NULL, kept_from bigint NOT NULL, "
    "keep bigint NOT NULL)",
    "INSERT INTO leafpress_feed SELECT gen_random_uuid()::text, 0, 100000 "
    "WHERE NOT EXISTS (SELECT FROM leafpress_feed)",
    R"(CREATE OR REPLACE FUNCTION leafpress_note_changes() RETURNS trigger LANGUAGE plpgsql
SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
  k text := CASE WHEN TG_ARGV[1] = '' THEN 'lp_key' ELSE format('coalesce(lp_key, %I)', TG_ARGV[1]) END;
  note text := format('INSERT INTO %I.leafpress_changes (tbl, key, xid) SELECT $1, key, $2 FROM (',
                      TG_TABLE_SCHEMA);
  fromNew text := 'SELECT ' || k || ' AS key FROM lp_new';
  fromOld text := 'SELECT ' || k || ' AS key FROM lp_old';
  xid bigint := pg_current_xact_id()::text::bigint;
  lo bigint;
  hi bigint;
  keep bigint;
BEGIN
  IF TG_OP = 'TRUNCATE' THEN
    EXECUTE format('UPDATE %I.leafpress_feed SET generation = gen_random_uuid()::text', TG_TABLE_SCHEMA);
  ELSE
    EXECUTE note || CASE TG_OP WHEN 'INSERT' THEN fromNew || ' UNION ' || fromNew
                               WHEN 'DELETE' THEN fromOld || ' UNION ' || fromOld
                               ELSE fromNew || ' UNION ' || fromOld END || ') c WHERE key IS NOT NULL'
      USING TG_ARGV[0], xid;
    EXECUTE format('SELECT min(id), max(id), (SELECT keep FROM %1$I.leafpress_feed) '
                   'FROM %1$I.leafpress_changes', TG_TABLE_SCHEMA) INTO lo, hi, keep;
    IF hi - lo >= keep * 11 / 10 THEN
      EXECUTE format('WITH gone AS (DELETE FROM %1$I.leafpress_changes WHERE id <= $1 RETURNING xid) '
                     'UPDATE %1$I.leafpress_feed SET kept_from = greatest(kept_from, '
                     '(SELECT max(xid) + 1 FROM gone))', TG_TABLE_SCHEMA) USING hi - keep;
    END IF;
  END IF;
  PERFORM pg_notify('leafpress_changes', TG_TABLE_SCHEMA);
  RETURN NULL;
END $f$)",
};
// The triggers that note the changes of the table loaded under its new name; its key is
// in the first attribute column unless lp_key holds it.
bool CreateTriggers(PGconn* conn, const Source& source) {
  const std::string table = lpdb::QuoteIdent(NewName(source.table));
  const std::string args = "(" + lpdb::QuoteText(source.table) + ", " +
                           lpdb::QuoteText(source.columns.empty() ? "" : source.columns[0].col) + ")";
  const std::string run = " FOR EACH STATEMENT EXECUTE FUNCTION leafpress_note_changes" + args;
  return Run(conn, "CREATE TRIGGER lp_note_insert AFTER INSERT ON " + table +
                       " REFERENCING NEW TABLE AS lp_new" + run) &&
         Run(conn, "CREATE TRIGGER lp_note_update AFTER UPDATE ON " + table +
                       " REFERENCING OLD TABLE AS lp_old NEW TABLE AS lp_new" + run) &&
         Run(conn, "CREATE TRIGGER lp_note_delete AFTER DELETE ON " + table +
                       " REFERENCING OLD TABLE AS lp_old" + run) &&
         Run(conn, "CREATE TRIGGER lp_note_truncate AFTER TRUNCATE ON " + table + run);
}

// Appends a value in COPY's text format.
void AppendCopyValue(std::string* out, const std::string& value) {
  for (char c : value) {
    switch (c) {
      case '\\':
        *out += "\\\\";
        break;
      case '\t':
        *out += "\\t";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      default:
        *out += c;
    }
  }
}

bool Send(PGconn* conn, std::string* chunk) {
  if (chunk->empty()) return true;
  bool ok = PQputCopyData(conn, chunk->data(), static_cast<int>(chunk->size())) == 1;
  chunk->clear();
  return ok;
}

// Streams the records through COPY, with their list places when places is given; false when a
// record or the server fails.
bool Copy(PGconn* conn, const std::string& quotedTable, Source* source, lpdb::ListPlaces* places) {
  PgResult start(PQexec(conn, ("COPY " + quotedTable + " FROM STDIN").c_str()));
  if (PQresultStatus(start.get()) != PGRES_COPY_IN) {
    lpdb::PgComplain(kWho, "COPY failed", conn);
    return false;
  }
  std::string chunk;
  lpdb::TabRecord record;
  bool sent = true;
  std::vector<const char*> values(source->columns.size());
  std::string category;
  for (long pos = 1; sent && NextRecord(source, &record); ++pos) {
    chunk += std::to_string(pos);
    chunk += '\t';
    const char* key = StoredKey(record);
    if (key == nullptr)
      chunk += "\\N";
    else
      AppendCopyValue(&chunk, record.key);
    for (size_t i = 0; i < source->columns.size(); ++i) {
      chunk += '\t';
      if (i < record.fields.size())
        AppendCopyValue(&chunk, record.fields[i]);
      else
        chunk += "\\N";
    }
    chunk += '\t';
    AppendCopyValue(&chunk, record.tail);
    if (places != nullptr) {
      for (size_t i = 0; i < values.size(); ++i)
        values[i] = i < record.fields.size() ? record.fields[i].c_str() : nullptr;
      long long number = 0;
      if (places->Next(lpdb::Row{values, record.tail.c_str()}, &category, &number)) {
        chunk += '\t';
        AppendCopyValue(&chunk, category);
        chunk += '\t' + std::to_string(number);
      } else {
        chunk += "\t\\N\t\\N";
      }
    }
    chunk += '\n';
    if (chunk.size() >= kCopyChunk) sent = Send(conn, &chunk);
  }
  bool complete = sent && source->reader.error.empty() && Send(conn, &chunk);
  // A COPY ended with an error message is rolled back by the server.
  PQputCopyEnd(conn, complete ? nullptr : "the import stopped");
  PgResult end(PQgetResult(conn));
  if (PQresultStatus(end.get()) != PGRES_COMMAND_OK) {
    if (complete) lpdb::PgComplain(kWho, "COPY failed", conn);
    return false;
  }
  return complete;
}

// Loads the source into its table's new name, with the table's sequence and
// look-up index; nothing that readers use is touched.
bool Load(PGconn* conn, Source* source) {
  const std::string table = NewName(source->table);
  const std::string quoted = lpdb::QuoteIdent(table);
  const bool placed = std::strcmp(source->table, lpdb::kProductTable) == 0;
  lpdb::ListPlaces places(source->columns);
  if (!Run(conn, lpdb::CreateTableSql(table.c_str(), source->columns,
                                      "integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY", placed)) ||
      !Copy(conn, quoted, source, placed ? &places : nullptr))
    return false;
  if (placed) {
    source->listStatements = lpdb::DescribeListsSql(source->table, places);
    // A change of a row makes the places stale until the next import.
    if (!Run(conn, lpdb::CreateListIndexSql(table.c_str())) ||
        !Run(conn, "CREATE TRIGGER lp_lists_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON " + quoted +
                       " FOR EACH STATEMENT EXECUTE FUNCTION leafpress_lists_changed(" +
                       lpdb::QuoteText(source->table) + ")"))
      return false;
  }
  return
         Run(conn, "SELECT setval(pg_get_serial_sequence(" + lpdb::QuoteText(quoted) +
                       ", 'lp_pos'), coalesce(max(lp_pos), 0) + 1, false) FROM " + quoted) &&
         Run(conn, lpdb::CreateKeyIndexSql(table.c_str(),
                                           lpdb::FoldedAscii(lpdb::KeyExpression(source->columns)))) &&
         Run(conn, "ANALYZE " + quoted) && CreateTriggers(conn, *source);
}

/// How long the swap waits for the readers' locks at one try, and between tries.
const char* const kSwapLockTimeout = "SET LOCAL lock_timeout = '20ms'";
constexpr useconds_t kSwapPause = 50 * 1000;
/// Tries before the import gives up: about five minutes.
constexpr int kSwapTries = 4000;

// The statements that put the loaded tables in the place of the stored ones,
// with the names of a table created under its own name, and describe them.
// The first locks the stored tables that exist (their readers wait from then
// on); false when a look-up fails.
bool SwapStatements(PGconn* conn, const std::vector<Source*>& sources, std::vector<Statement>* steps) {
  std::string tables;
  for (const Source* source : sources) {
    std::string quoted = lpdb::QuoteIdent(source->table);
    const char* params[] = {quoted.c_str()};
    PgResult r(
        PQexecParams(conn, "SELECT to_regclass($1) IS NOT NULL", 1, nullptr, params, nullptr, nullptr, 0));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
      lpdb::PgComplain(kWho, "statement failed", conn);
      return false;
    }
    if (std::strcmp(PQgetvalue(r.get(), 0, 0), "t") == 0) tables += (tables.empty() ? "" : ", ") + quoted;
  }
  if (!tables.empty()) steps->push_back({"LOCK TABLE " + tables + " IN ACCESS EXCLUSIVE MODE", {}});
  for (const Source* source : sources) {
    const std::string table = source->table;
    steps->push_back({"DROP TABLE IF EXISTS " + lpdb::QuoteIdent(table), {}});
    steps->push_back({"DELETE FROM leafpress_tables WHERE name = $1", {table}});
    steps->push_back({"DELETE FROM leafpress_columns WHERE tbl = $1", {table}});
    if (source->fp == nullptr) continue;
    const std::string from = NewName(source->table);
    auto rename = [&](const char* kind, const char* suffix) {
      steps->push_back({std::string("ALTER ") + kind + " " + lpdb::QuoteIdent(from + suffix) + " RENAME TO " +
                            lpdb::QuoteIdent(table + suffix),
                        {}});
    };
    rename("TABLE", "");
    rename("INDEX", "_pkey");
    rename("INDEX", "_lp_key");
    rename("SEQUENCE", "_lp_pos_seq");
    if (!source->listStatements.empty()) rename("INDEX", "_lp_list");
    for (const std::string& sql : source->listStatements) steps->push_back({sql, {}});
    steps->push_back(
        {"INSERT INTO leafpress_tables (name, header) VALUES ($1, $2)", {table, source->reader.header}});
    for (size_t i = 0; i < source->columns.size(); ++i) {
      steps->push_back({"INSERT INTO leafpress_columns (tbl, pos, attr, col) VALUES ($1, $2, $3, $4)",
                        {table, std::to_string(i + 1), source->columns[i].attr, source->columns[i].col}});
    }
  }
  return true;
}

// Swaps the loaded tables in. Readers that come while the swap waits for a
// lock wait behind it: each try waits briefly, and is undone to let the
// readers on before the next.
bool Swap(PGconn* conn, const std::vector<Source*>& sources) {
  std::vector<Statement> steps;
  if (!SwapStatements(conn, sources, &steps)) return false;
  for (int tries = 0; tries < kSwapTries; ++tries) {
    if (!Run(conn, "SAVEPOINT lp_swap") || !Run(conn, kSwapLockTimeout)) return false;
    Outcome outcome = Outcome::kDone;
    for (const Statement& st : steps) {
      outcome = Execute(conn, st);
      if (outcome != Outcome::kDone) break;
    }
    if (outcome != Outcome::kLockTimeout) return outcome == Outcome::kDone;
    if (!Run(conn, "ROLLBACK TO SAVEPOINT lp_swap")) return false;
    usleep(kSwapPause);
  }
  std::fprintf(stderr, "%s: the tables stayed in use; the import is rolled back\n", kWho);
  return false;
}

}  // namespace

int ImportPgsql(const std::string& conninfo, std::vector<Source*>& sources) {
  Conn conn(lpdb::PgConnect(kWho, conninfo));
  if (!conn) return 1;
  PQsetNoticeProcessor(
      conn.get(), [](void*, const char*) {}, nullptr);
  // One transaction: closing the connection without COMMIT, or a killed
  // import, rolls every step back. Readers keep the stored tables until the
  // swap, a moment before the commit.
  if (!Run(conn.get(), "BEGIN") || !Run(conn.get(), lpdb::kCreateTableList) ||
      !Run(conn.get(), lpdb::kCreateColumnList) || !Run(conn.get(), lpdb::kCreateListsTable) ||
      !Run(conn.get(), lpdb::kCreateListTemplatesTable) || !Run(conn.get(), kCreateListsChanged))
    return 1;
  for (const char* sql : kCreateFeed) {
    if (!Run(conn.get(), sql)) return 1;
  }
  for (Source* source : sources) {
    // What an import of another version may have left.
    if (!Run(conn.get(), "DROP TABLE IF EXISTS " + lpdb::QuoteIdent(NewName(source->table)))) return 1;
    if (source->fp == nullptr) continue;
    bool loaded = Load(conn.get(), source);
    FinishSource(*source);
    if (!loaded) return 1;
  }
  // Every record is new: the feed starts a new generation, in which no earlier mark counts.
  return Swap(conn.get(), sources) && Run(conn.get(), "DELETE FROM leafpress_changes") &&
                 Run(conn.get(), "UPDATE leafpress_feed SET generation = gen_random_uuid()::text") &&
                 Run(conn.get(), "SELECT pg_notify('leafpress_changes', current_schema())") &&
                 Run(conn.get(), "COMMIT")
             ? 0
             : 1;
}

namespace {

// The header and columns of a stored table; false when the database has none.
bool ReadTable(PGconn* conn, const char* table, std::string* header, std::vector<lpdb::Column>* columns) {
  const char* params[] = {table};
  PgResult h(PQexecParams(conn, "SELECT header FROM leafpress_tables WHERE name = $1", 1, nullptr, params,
                          nullptr, nullptr, 0));
  if (PQresultStatus(h.get()) != PGRES_TUPLES_OK || PQntuples(h.get()) == 0) return false;
  *header = PQgetvalue(h.get(), 0, 0);
  PgResult c(PQexecParams(conn, "SELECT attr, col FROM leafpress_columns WHERE tbl = $1 ORDER BY pos", 1,
                          nullptr, params, nullptr, nullptr, 0));
  if (PQresultStatus(c.get()) != PGRES_TUPLES_OK) return false;
  for (int i = 0; i < PQntuples(c.get()); ++i)
    columns->push_back({PQgetvalue(c.get(), i, 0), PQgetvalue(c.get(), i, 1)});
  return true;
}

bool ExportTable(PGconn* conn, const char* table, const std::string& path) {
  std::string header;
  std::vector<lpdb::Column> columns;
  if (!ReadTable(conn, table, &header, &columns)) return true;
  std::vector<std::string> attrs;
  for (const lpdb::Column& c : columns) attrs.push_back(c.attr);
  if (!Run(conn, "DECLARE lp_export NO SCROLL CURSOR FOR SELECT " + lpdb::SelectList(columns) + " FROM " +
                     lpdb::QuoteIdent(table) + " ORDER BY lp_pos"))
    return false;
  OutFile out;
  if (!out.Open(path) || !out.Write(lpdb::HeaderLine(header, attrs))) return false;
  std::vector<const char*> values(columns.size());
  const std::string fetch = "FETCH " + std::to_string(kExportBatch) + " FROM lp_export";
  for (;;) {
    PgResult r(PQexec(conn, fetch.c_str()));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
      lpdb::PgComplain(kWho, "FETCH failed", conn);
      return false;
    }
    int n = PQntuples(r.get());
    for (int row = 0; row < n; ++row) {
      for (size_t i = 0; i < values.size(); ++i) {
        int field = static_cast<int>(i) + 2;
        values[i] = PQgetisnull(r.get(), row, field) ? nullptr : PQgetvalue(r.get(), row, field);
      }
      const char* tail = PQgetisnull(r.get(), row, 1) ? nullptr : PQgetvalue(r.get(), row, 1);
      if (!out.Write(lpdb::RecordLine(values, tail))) return false;
    }
    if (n < kExportBatch) break;
  }
  return Run(conn, "CLOSE lp_export") && out.Commit();
}

}  // namespace

int ExportPgsql(const std::string& conninfo,
                const std::vector<std::pair<const char*, std::string>>& targets) {
  Conn conn(lpdb::PgConnect(kWho, conninfo));
  if (!conn) return 1;
  if (!Run(conn.get(), "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")) return 1;
  for (const auto& [table, path] : targets) {
    if (!ExportTable(conn.get(), table, path)) return 1;
  }
  return Run(conn.get(), "COMMIT") ? 0 : 1;
}

}  // namespace lpimport
