// The product API over a PostgreSQL database written by leafpress-import.
//
// "ProductAPILibConfig" holds a libpq connection string without a password:
// the password comes from libpq's password file, a service file or the
// environment, never from the store configuration. The database path argument
// selects the table: categories for the ".cdb" path, products otherwise. One
// connection per process serves every handle, with the statements prepared
// once per table. A walk reads the table in line order a page of rows at a
// time (keyset paging on lp_pos), so it holds at most one page; the cookie is
// the lp_pos of the last record returned.
//
// A writing run (PAPI_BeginRun to PAPI_EndRun) reads one snapshot: its
// connection holds a read-only REPEATABLE READ transaction and exports the
// snapshot, and the page workers forked meanwhile open connections of their
// own that import it. Pages on demand read outside any transaction, one
// statement at a time. A lost connection is made again a few times, with
// pauses, before a call fails; the run's own connection is not, as its
// snapshot went with it.
//
// The change feed (PAPI_ChangesSince) reads the changes that leafpress-import's triggers
// note in leafpress_changes, each with the 64-bit id of the transaction that made it. A
// mark is the feed's generation and the snapshot it was read in, "generation/xmin:xmax:xip,...":
// the changes since a mark are those of the transactions it did not see, that is of ids
// from xmax on and of those it names as in progress. A watch (PAPI_WaitForChange) listens
// on the channel the triggers notify, on the process's connection.
#include <libpq-fe.h>
#include <poll.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/backend.h"
#include "common/perprocess.h"
#include "common/pgconn.h"
#include "common/record.h"
#include "common/schema.h"

namespace {

using lpdb::Column;
using lpdb::ConnectionString;
using lpdb::FoldAscii;
using lpdb::TableFor;

const char* const kName = "leafpress-pgsql";
/// Rows a walk fetches at once.
constexpr int kWalkPage = 500;
/// The pauses before each try to make a lost connection again, in milliseconds.
constexpr int kReconnectPausesMs[] = {100, 300, 900};

using Result = lpdb::PgResult;

/// A prepared statement of one table, prepared on its first use.
struct Statement {
  std::string name;
  std::string sql;
  bool prepared = false;
};

/// One stored table: its columns and its two statements.
struct Table {
  std::vector<Column> columns;
  Statement lookup;
  Statement walk;
};

/// The process's connection to one database, shared by all handles on it,
/// with every stored table it holds.
struct Connection {
  PGconn* conn = nullptr;
  std::map<std::string, Table> tables;
  bool exportsSnapshot = false;  ///< holds the run's snapshot, which cannot be made again
  bool listening = false;        ///< LISTEN was sent on this connection
  bool listened = false;         ///< LISTEN was sent once already, maybe on a connection since lost
  std::string schema;            ///< the stored tables' schema, the notifications' payload
  int listPlaces = -1;           ///< whether the database has list places; -1 not known yet
  ~Connection() { PQfinish(conn); }
};

/// The writing run between PAPI_BeginRun and PAPI_EndRun. Forked processes inherit it: in
/// them (owner is another process) a new connection imports the owner's snapshot.
struct RunState {
  bool on = false;
  std::string conninfo;
  pid_t owner = 0;
  std::string snapshot;  ///< pg_export_snapshot() of the owner's connection
};
RunState run;

/// The connections of this process, by connection string; closed when the
/// library is unloaded.
std::map<std::string, std::unique_ptr<Connection>>& Connections() {
  static std::map<std::string, std::unique_ptr<Connection>> open;
  static pid_t owner = getpid();
  return lpdb::SessionsOfThisProcess(open, owner);
}

void Complain(const char* what, PGconn* conn) {
  lpdb::PgComplain(kName, what, conn);
}

bool InThisRun(const std::string& conninfo) {
  return run.on && run.conninfo == conninfo;
}

bool SnapshotIdentifier(const std::string& id) {
  return !id.empty() && id.find_first_not_of("0123456789ABCDEFabcdef-") == std::string::npos;
}

// Opens the run's transaction on a new connection of the run's database: the owner's
// exports its snapshot, a forked process's imports it. False (reported) when it fails.
bool BeginSnapshot(Connection* connection) {
  PGconn* conn = connection->conn;
  if (run.owner == getpid()) {
    Result r(PQexec(conn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SELECT pg_export_snapshot()"));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1) {
      Complain("cannot begin the run's snapshot", conn);
      return false;
    }
    run.snapshot = PQgetvalue(r.get(), 0, 0);
    connection->exportsSnapshot = true;
    return true;
  }
  if (!SnapshotIdentifier(run.snapshot)) {
    std::fprintf(stderr, "%s: the run's snapshot is not known in this process\n", kName);
    return false;
  }
  return lpdb::PgRun(
      kName, conn,
      "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SET TRANSACTION SNAPSHOT '" + run.snapshot + "'");
}

void Pause(int ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

// Makes a lost connection again, a few times with growing pauses; in a run, the new
// connection imports the run's snapshot. The statements are prepared again on first use.
// False (reported) when it stays lost, or when it held the run's snapshot.
bool Reconnect(Connection* connection, const std::string& conninfo) {
  if (connection->exportsSnapshot) {
    Complain("the connection holding the run's snapshot was lost", connection->conn);
    return false;
  }
  for (int ms : kReconnectPausesMs) {
    Pause(ms);
    PQreset(connection->conn);
    if (PQstatus(connection->conn) == CONNECTION_OK) break;
  }
  if (PQstatus(connection->conn) != CONNECTION_OK) {
    Complain("cannot connect to the database again", connection->conn);
    return false;
  }
  for (auto& [name, table] : connection->tables) table.lookup.prepared = table.walk.prepared = false;
  connection->listening = false;
  connection->listPlaces = -1;
  return !InThisRun(conninfo) || BeginSnapshot(connection);
}

// The stored tables and their statements, read in one query: an on-demand
// page is one process, and every round trip to the server counts.
bool ReadTables(Connection* connection) {
  Result r(PQexec(connection->conn,
                  "SELECT t.name, c.attr, c.col FROM leafpress_tables t LEFT JOIN leafpress_columns c "
                  "ON c.tbl = t.name ORDER BY t.name, c.pos"));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
    Complain("cannot read the table list (see leafpress-import)", connection->conn);
    return false;
  }
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    Table& table = connection->tables[PQgetvalue(r.get(), i, 0)];
    if (!PQgetisnull(r.get(), i, 1))
      table.columns.push_back({PQgetvalue(r.get(), i, 1), PQgetvalue(r.get(), i, 2)});
  }
  for (auto& [name, table] : connection->tables) {
    std::string from = "SELECT " + lpdb::SelectList(table.columns) + " FROM " + lpdb::QuoteIdent(name);
    table.lookup = {"lp_lookup_" + name, from + " WHERE " +
                                             lpdb::FoldedAscii(lpdb::KeyExpression(table.columns)) +
                                             " = $1 ORDER BY lp_pos LIMIT 1"};
    table.walk = {"lp_walk_" + name,
                  from + " WHERE lp_pos > $1 ORDER BY lp_pos LIMIT " + std::to_string(kWalkPage)};
  }
  return true;
}

Connection* Connect(const std::string& conninfo) {
  auto& open = Connections();
  auto found = open.find(conninfo);
  if (found != open.end()) {
    // Open handles point at the connection: a lost one is made again in place.
    Connection* connection = found->second.get();
    if (PQstatus(connection->conn) == CONNECTION_OK || Reconnect(connection, conninfo)) return connection;
    return nullptr;
  }
  PGconn* conn = lpdb::PgConnect(kName, conninfo);
  if (conn == nullptr) return nullptr;
  auto connection = std::make_unique<Connection>();
  connection->conn = conn;
  if (InThisRun(conninfo) && !BeginSnapshot(connection.get())) return nullptr;
  if (!ReadTables(connection.get())) return nullptr;
  Connection* result = connection.get();
  open.emplace(conninfo, std::move(connection));
  return result;
}

Table* OpenTable(Connection* connection, const char* name, bool* failed) {
  auto found = connection->tables.find(name);
  if (found != connection->tables.end()) return &found->second;
  if (lpdb::ReportMissingTable(kName, name)) *failed = true;
  return nullptr;
}

// The first execution sends the statement's preparation with it in one
// pipeline, so that preparing costs no round trip of its own.
Result PrepareAndExecute(PGconn* conn, Statement* st, const char* const* params) {
  bool sent = PQenterPipelineMode(conn) == 1 &&
              PQsendPrepare(conn, st->name.c_str(), st->sql.c_str(), 1, nullptr) == 1 &&
              PQsendQueryPrepared(conn, st->name.c_str(), 1, params, nullptr, nullptr, 0) == 1 &&
              PQpipelineSync(conn) == 1;
  Result rows;
  bool failed = !sent;
  // Each command's results end in a null result; the sync ends the pipeline.
  for (int commands = 0; sent && commands < 3;) {
    Result r(PQgetResult(conn));
    if (!r) {
      ++commands;
      continue;
    }
    ExecStatusType status = PQresultStatus(r.get());
    if (status == PGRES_PIPELINE_SYNC) break;
    if (status == PGRES_TUPLES_OK)
      rows = std::move(r);
    else if (status != PGRES_COMMAND_OK)
      failed = true;
  }
  if (failed) Complain("query failed", conn);
  PQexitPipelineMode(conn);
  if (failed || !rows) return nullptr;
  st->prepared = true;
  return rows;
}

Result ExecuteOnce(Connection* connection, Statement* st, const char* const* params) {
  if (!st->prepared) return PrepareAndExecute(connection->conn, st, params);
  Result r(PQexecPrepared(connection->conn, st->name.c_str(), 1, params, nullptr, nullptr, 0));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
    Complain("query failed", connection->conn);
    return nullptr;
  }
  return r;
}

// The statement's rows. A statement that fails on a lost connection runs once more on the
// connection made again; null, with *failed set, when it fails.
Result Execute(Connection* connection, const std::string& conninfo, Statement* st, const std::string& param,
               bool* failed) {
  const char* params[] = {param.c_str()};
  Result r = ExecuteOnce(connection, st, params);
  if (!r && PQstatus(connection->conn) == CONNECTION_BAD && Reconnect(connection, conninfo))
    r = ExecuteOnce(connection, st, params);
  if (!r) *failed = true;
  return r;
}

ProdAttr* RecordOf(const Table& table, const PGresult* r, int row, const char** names, bool walk) {
  std::vector<const char*> values(table.columns.size());
  for (size_t i = 0; i < values.size(); ++i) {
    int field = static_cast<int>(i) + 2;
    values[i] = PQgetisnull(r, row, field) ? nullptr : PQgetvalue(r, row, field);
  }
  const char* tail = PQgetisnull(r, row, 1) ? nullptr : PQgetvalue(r, row, 1);
  return lpdb::BuildRecord(table.columns, lpdb::Row{values, tail}, names, walk);
}

}  // namespace

namespace lpdb {

const char* const kPluginName = kName;

/// A handle's table and its walk, which holds one page of rows at a time.
struct Backend {
  std::string conninfo;
  Connection* connection;
  Table* table;
  std::string name;   ///< the stored table (products or categories)
  Result page;        ///< the rows the walk fetched last
  int row = 0;        ///< the next row of page to return
  long long at = -1;  ///< lp_pos of the last record the walk returned
};

Backend* OpenBackend(const char* db, const char* apicfg, bool* failed) {
  std::string conninfo = ConnectionString(apicfg);
  Connection* connection = Connect(conninfo);
  if (connection == nullptr) {
    *failed = true;
    return nullptr;
  }
  Table* table = OpenTable(connection, TableFor(db), failed);
  if (table == nullptr) return nullptr;
  Backend* b = new Backend;
  b->conninfo = std::move(conninfo);
  b->connection = connection;
  b->table = table;
  b->name = TableFor(db);
  return b;
}

ProdAttr* LookUp(Backend* b, const char* id, const char** names, long long* pos, bool* failed) {
  Result r = Execute(b->connection, b->conninfo, &b->table->lookup, FoldAscii(id), failed);
  if (!r || PQntuples(r.get()) == 0) return nullptr;
  *pos = std::atoll(PQgetvalue(r.get(), 0, 0));
  ProdAttr* record = RecordOf(*b->table, r.get(), 0, names, false);
  if (record == nullptr) *failed = true;
  return record;
}

ProdAttr* WalkAfter(Backend* b, long long after, const char** names, long long* pos, bool* failed) {
  bool onPage = b->page && b->at == after;
  if (!onPage || b->row >= PQntuples(b->page.get())) {
    // A page that came back short was the table's last.
    if (onPage && PQntuples(b->page.get()) < kWalkPage) return nullptr;
    b->page = Execute(b->connection, b->conninfo, &b->table->walk, std::to_string(after), failed);
    b->row = 0;
    if (!b->page || PQntuples(b->page.get()) == 0) return nullptr;
  }
  ProdAttr* record = RecordOf(*b->table, b->page.get(), b->row, names, true);
  if (record == nullptr) {
    *failed = true;
    return nullptr;
  }
  b->at = *pos = std::atoll(PQgetvalue(b->page.get(), b->row, 0));
  ++b->row;
  return record;
}

void CloseBackend(Backend* b) {
  delete b;
}

namespace {

// The rows of a statement with text parameters, made again once on a lost connection; null,
// with *failed set, when it fails.
Result Query(Backend* b, const std::string& sql, const std::vector<std::string>& args, bool* failed) {
  std::vector<const char*> params;
  for (const std::string& a : args) params.push_back(a.c_str());
  for (int tries = 0; tries < 2; ++tries) {
    Result r(PQexecParams(b->connection->conn, sql.c_str(), static_cast<int>(params.size()), nullptr,
                          params.data(), nullptr, nullptr, 0));
    if (PQresultStatus(r.get()) == PGRES_TUPLES_OK) return r;
    if (tries > 0 || PQstatus(b->connection->conn) != CONNECTION_BAD || !Reconnect(b->connection, b->conninfo)) {
      Complain("query failed", b->connection->conn);
      break;
    }
  }
  *failed = true;
  return nullptr;
}

}  // namespace

long long ListPage(Backend* b, const char* category, long long offset, long long limit,
                   PAPI_TemplateListed_fn listed, void* arg, ProdAttr** records, bool* failed) {
  const char* table = kProductTable;
  auto found = b->connection->tables.find(table);
  if (found == b->connection->tables.end() || &found->second != b->table) return -1;
  // An older import has no list places: their tables are looked for before they are read, so
  // that no statement fails for it.
  if (b->connection->listPlaces < 0) {
    Result known = Query(b,
                         "SELECT to_regclass('leafpress_lists') IS NOT NULL AND "
                         "to_regclass('leafpress_list_templates') IS NOT NULL",
                         {}, failed);
    if (!known || PQntuples(known.get()) != 1) return -1;
    b->connection->listPlaces = std::strcmp(PQgetvalue(known.get(), 0, 0), "t") == 0 ? 1 : 0;
  }
  if (b->connection->listPlaces == 0) return -1;
  // A table that an older import put in place has no list places, whatever leafpress_lists
  // says.
  Result places = Query(b,
                        "SELECT l.valid, l.bycategory, t.name FROM leafpress_lists l LEFT JOIN "
                        "leafpress_list_templates t ON t.tbl = l.tbl WHERE l.tbl = $1 AND EXISTS (SELECT 1 "
                        "FROM pg_attribute WHERE attrelid = to_regclass(quote_ident($1)) AND attname = "
                        "'lp_catrow' AND NOT attisdropped)",
                        {table}, failed);
  if (!places || PQntuples(places.get()) == 0 || std::atoi(PQgetvalue(places.get(), 0, 0)) != 1) return -1;
  const bool byCategory = std::atoi(PQgetvalue(places.get(), 0, 1)) != 0;
  for (int i = 0; i < PQntuples(places.get()); ++i) {
    if (listed(PQgetisnull(places.get(), i, 2) ? nullptr : PQgetvalue(places.get(), i, 2), arg) == 0) return -1;
  }
  const bool filtered = byCategory && category[0] != '\0';
  // The places are still those of the rows when the rows are read.
  const std::string from = "SELECT " + SelectList(b->table->columns) + " FROM " + QuoteIdent(table) +
                           " WHERE EXISTS (SELECT 1 FROM leafpress_lists WHERE tbl = " + QuoteText(table) +
                           " AND valid = 1) AND ";
  Result rows = filtered ? Query(b, from + "lp_cat = $1 AND lp_catrow >= $2 ORDER BY lp_catrow LIMIT $3",
                                 {FoldAscii(category), std::to_string(offset), std::to_string(limit)}, failed)
                         : Query(b, from + "lp_pos > $1 ORDER BY lp_pos LIMIT $2",
                                 {std::to_string(offset), std::to_string(limit)}, failed);
  if (!rows) return -1;
  long long given = 0;
  for (int i = 0; i < PQntuples(rows.get()) && given < limit; ++i) {
    ProdAttr* record = RecordOf(*b->table, rows.get(), i, nullptr, true);
    if (record == nullptr) {
      while (given > 0) FreeRecord(records[--given]);
      *failed = true;
      return -1;
    }
    records[given++] = record;
  }
  // A stale table gives no row: its list is walked, unless the list is empty anyway.
  if (given == 0) {
    Result valid = Query(b, "SELECT valid FROM leafpress_lists WHERE tbl = $1", {table}, failed);
    if (!valid || PQntuples(valid.get()) != 1 || std::atoi(PQgetvalue(valid.get(), 0, 0)) != 1) return -1;
  }
  return given;
}

// The run's first statement is its snapshot's: a connection opened before (to see that the
// database opens) is closed, so that the tables too are read in the snapshot.
bool BeginRun(const char* apicfg) {
  std::string conninfo = ConnectionString(apicfg);
  Connections().erase(conninfo);
  run = RunState{true, conninfo, getpid(), ""};
  if (Connect(conninfo) != nullptr) return true;
  run = RunState{};
  return false;
}

void EndRun(const char* apicfg) {
  std::string conninfo = ConnectionString(apicfg);
  if (!InThisRun(conninfo) || run.owner != getpid()) return;
  run = RunState{};
  auto& open = Connections();
  auto found = open.find(conninfo);
  if (found == open.end()) return;
  // The next connection of this process reads outside a run again.
  open.erase(found);
}

}  // namespace lpdb

namespace {

/// A change mark as PAPI_ChangesSince writes it.
struct Mark {
  std::string generation;
  std::string xmin, xmax;
  std::string inProgress;  ///< the xip list as an SQL array, "{a,b}"
};

bool Digits(const std::string& text) {
  return !text.empty() && text.size() <= 19 && text.find_first_not_of("0123456789") == std::string::npos;
}

// Reads "generation/xmin:xmax:xip,..."; false for any other text.
bool ParseMark(const std::string& text, Mark* m) {
  const size_t slash = text.find('/');
  if (slash == 0 || slash == std::string::npos) return false;
  m->generation = text.substr(0, slash);
  if (m->generation.find_first_not_of("0123456789abcdef-") != std::string::npos) return false;
  const size_t first = text.find(':', slash + 1);
  const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) return false;
  m->xmin = text.substr(slash + 1, first - slash - 1);
  m->xmax = text.substr(first + 1, second - first - 1);
  if (!Digits(m->xmin) || !Digits(m->xmax) || std::stoull(m->xmin) > std::stoull(m->xmax)) return false;
  const std::string xip = text.substr(second + 1);
  m->inProgress = "{";
  for (size_t at = 0; at < xip.size();) {
    size_t comma = xip.find(',', at);
    if (comma == std::string::npos) comma = xip.size();
    if (!Digits(xip.substr(at, comma - at))) return false;
    m->inProgress += (at == 0 ? "" : ",") + xip.substr(at, comma - at);
    at = comma + 1;
    if (comma + 1 == xip.size()) return false;
  }
  m->inProgress += "}";
  return true;
}

Result Query(PGconn* conn, const char* sql, const std::vector<std::string>& args = {}) {
  std::vector<const char*> params;
  for (const std::string& a : args) params.push_back(a.c_str());
  Result r(
      PQexecParams(conn, sql, static_cast<int>(params.size()), nullptr, params.data(), nullptr, nullptr, 0));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
    Complain("cannot read the change feed", conn);
    return nullptr;
  }
  return r;
}

// The current mark into *mark and, for a mark since, the changed keys of the table; in the
// transaction's snapshot. 1, 0 (cannot tell) or -1 (failed).
int ReadFeed(PGconn* conn, const std::string& table, const std::string& since, size_t room, std::string* mark,
             std::vector<std::string>* keys) {
  Result feed = Query(conn, "SELECT generation, kept_from, pg_current_snapshot()::text FROM leafpress_feed");
  if (!feed) return -1;
  mark->clear();
  if (PQntuples(feed.get()) != 1) return 0;
  const std::string generation = PQgetvalue(feed.get(), 0, 0);
  const unsigned long long keptFrom = std::strtoull(PQgetvalue(feed.get(), 0, 1), nullptr, 10);
  Mark now;
  if (!ParseMark(generation + "/" + PQgetvalue(feed.get(), 0, 2), &now)) return 0;
  *mark = generation + "/" + PQgetvalue(feed.get(), 0, 2);
  // A snapshot of many transactions in progress is cut to its first id: every change from
  // there on counts as later, which lists some again but misses none.
  if (mark->size() >= room) *mark = generation + "/" + now.xmin + ":" + now.xmin + ":";
  if (mark->size() >= room) mark->clear();
  if (since.empty()) return 1;
  Mark then;
  if (!ParseMark(since, &then) || then.generation != generation || std::stoull(then.xmin) < keptFrom)
    return 0;
  Result rows = Query(conn,
                      "SELECT DISTINCT key FROM leafpress_changes WHERE tbl = $1 AND xid >= $2::bigint AND "
                      "(xid >= $3::bigint OR xid = ANY($4::bigint[])) ORDER BY key",
                      {table, then.xmin, then.xmax, then.inProgress});
  if (!rows) return -1;
  for (int i = 0; i < PQntuples(rows.get()); ++i) keys->push_back(PQgetvalue(rows.get(), i, 0));
  return 1;
}

int ChangesSince(lpdb::Backend* b, const std::string& since, size_t room, std::string* mark,
                 std::vector<std::string>* keys) {
  Connection* connection = b->connection;
  if (PQstatus(connection->conn) != CONNECTION_OK && !Reconnect(connection, b->conninfo)) return -1;
  const char* const present =
      "SELECT to_regclass('leafpress_feed') IS NOT NULL AND to_regclass('leafpress_changes') IS NOT NULL";
  Result r(PQexec(connection->conn, present));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK && PQstatus(connection->conn) == CONNECTION_BAD &&
      Reconnect(connection, b->conninfo))
    r.reset(PQexec(connection->conn, present));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
    Complain("cannot read the change feed", connection->conn);
    return -1;
  }
  mark->clear();
  if (std::strcmp(PQgetvalue(r.get(), 0, 0), "t") != 0) return 0;  // imported before the feed was kept
  PGconn* conn = connection->conn;
  // Outside a run, the mark and the changes are read in one snapshot of their own.
  const bool own = PQtransactionStatus(conn) == PQTRANS_IDLE;
  if (own && !lpdb::PgRun(kName, conn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")) return -1;
  int answer = ReadFeed(conn, b->name, since, room, mark, keys);
  if (own && !lpdb::PgRun(kName, conn, answer < 0 ? "ROLLBACK" : "COMMIT")) answer = -1;
  return answer;
}

// Listens on the feed's channel, for the schema of the stored tables.
bool Listen(Connection* connection) {
  Result r = Query(connection->conn,
                   "SELECT n.nspname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                   "WHERE c.oid = to_regclass('leafpress_tables')");
  if (!r || PQntuples(r.get()) != 1 || !lpdb::PgRun(kName, connection->conn, "LISTEN leafpress_changes"))
    return false;
  connection->schema = PQgetvalue(r.get(), 0, 0);
  connection->listening = true;
  return true;
}

int WaitForChange(lpdb::Backend* b, long long timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  Connection* connection = b->connection;
  for (int lost = 0;;) {
    if (PQstatus(connection->conn) != CONNECTION_OK && (++lost > 2 || !Reconnect(connection, b->conninfo)))
      return -1;
    if (!connection->listening) {
      // A connection found lost only now is made again once more.
      if (!Listen(connection)) {
        if (PQstatus(connection->conn) == CONNECTION_BAD) continue;
        return -1;
      }
      // On a connection made again, what was committed while none listened is not known.
      if (connection->listened) return 1;
      connection->listened = true;
    }
    PGconn* conn = connection->conn;
    if (PQconsumeInput(conn) == 0) {
      if (PQstatus(conn) == CONNECTION_BAD) continue;
      Complain("cannot read the notifications", conn);
      return -1;
    }
    bool changed = false;
    while (PGnotify* n = PQnotifies(conn)) {
      if (connection->schema == n->extra) changed = true;
      PQfreemem(n);
    }
    if (changed) return 1;
    const long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd p{PQsocket(conn), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left < 60000 ? left : 60000)) < 0 && errno != EINTR) {
      std::fprintf(stderr, "%s: cannot wait for notifications: %s\n", kName, std::strerror(errno));
      return -1;
    }
  }
}

bool Caller(const char* key) {
  return key != nullptr && std::strcmp(key, LEAFPRESS_CALLER_KEY) == 0;
}

}  // namespace

#define EXPORT __attribute__((visibility("default")))

extern "C" {

EXPORT intptr_t PAPI_ChangesSince(void* handle, const char* key, const char* since, char* mark,
                                  intptr_t markSize, PAPI_ChangedKey_fn each, void* ctx, void*, void*) {
  try {
    lpdb::Backend* b = lpdb::BackendOf(handle);
    if (b == nullptr || !Caller(key) || mark == nullptr || markSize < 1) return -1;
    std::string current;
    std::vector<std::string> keys;
    int answer =
        ChangesSince(b, since != nullptr ? since : "", static_cast<size_t>(markSize), &current, &keys);
    std::memcpy(mark, current.c_str(), current.size() + 1);
    if (answer == 1 && each != nullptr) {
      for (const std::string& k : keys) each(ctx, k.c_str());
    }
    return answer;
  } catch (...) {
    return -1;
  }
}

EXPORT intptr_t PAPI_WaitForChange(void* handle, const char* key, intptr_t timeoutMs, void*, void*) {
  try {
    lpdb::Backend* b = lpdb::BackendOf(handle);
    if (b == nullptr || !Caller(key)) return -1;
    return WaitForChange(b, timeoutMs);
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
