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
#include <libpq-fe.h>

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
  ~Connection() { PQfinish(conn); }
};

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
    if (PQstatus(connection->conn) == CONNECTION_OK) return connection;
    PQreset(connection->conn);
    if (PQstatus(connection->conn) != CONNECTION_OK) {
      Complain("cannot connect to the database again", connection->conn);
      return nullptr;
    }
    for (auto& [name, table] : connection->tables) table.lookup.prepared = table.walk.prepared = false;
    return connection;
  }
  PGconn* conn = lpdb::PgConnect(kName, conninfo);
  if (conn == nullptr) return nullptr;
  auto connection = std::make_unique<Connection>();
  connection->conn = conn;
  if (!ReadTables(connection.get())) return nullptr;
  Connection* result = connection.get();
  open.emplace(conninfo, std::move(connection));
  return result;
}

Table* OpenTable(Connection* connection, const char* name) {
  auto found = connection->tables.find(name);
  if (found != connection->tables.end()) return &found->second;
  lpdb::ReportMissingTable(kName, name);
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

Result Execute(Connection* connection, Statement* st, const std::string& param) {
  const char* params[] = {param.c_str()};
  if (!st->prepared) return PrepareAndExecute(connection->conn, st, params);
  Result r(PQexecPrepared(connection->conn, st->name.c_str(), 1, params, nullptr, nullptr, 0));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
    Complain("query failed", connection->conn);
    return nullptr;
  }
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

/// A handle's table and its walk, which holds one page of rows at a time.
struct Backend {
  Connection* connection;
  Table* table;
  Result page;        ///< the rows the walk fetched last
  int row = 0;        ///< the next row of page to return
  long long at = -1;  ///< lp_pos of the last record the walk returned
};

Backend* OpenBackend(const char* db, const char* apicfg) {
  Connection* connection = Connect(ConnectionString(apicfg));
  if (connection == nullptr) return nullptr;
  Table* table = OpenTable(connection, TableFor(db));
  if (table == nullptr) return nullptr;
  Backend* b = new Backend;
  b->connection = connection;
  b->table = table;
  return b;
}

ProdAttr* LookUp(Backend* b, const char* id, const char** names, long long* pos) {
  Result r = Execute(b->connection, &b->table->lookup, FoldAscii(id));
  if (!r || PQntuples(r.get()) == 0) return nullptr;
  *pos = std::atoll(PQgetvalue(r.get(), 0, 0));
  return RecordOf(*b->table, r.get(), 0, names, false);
}

ProdAttr* WalkAfter(Backend* b, long long after, const char** names, long long* pos) {
  bool onPage = b->page && b->at == after;
  if (!onPage || b->row >= PQntuples(b->page.get())) {
    // A page that came back short was the table's last.
    if (onPage && PQntuples(b->page.get()) < kWalkPage) return nullptr;
    b->page = Execute(b->connection, &b->table->walk, std::to_string(after));
    b->row = 0;
    if (!b->page || PQntuples(b->page.get()) == 0) return nullptr;
  }
  ProdAttr* record = RecordOf(*b->table, b->page.get(), b->row, names, true);
  if (record == nullptr) return nullptr;
  b->at = *pos = std::atoll(PQgetvalue(b->page.get(), b->row, 0));
  ++b->row;
  return record;
}

void CloseBackend(Backend* b) {
  delete b;
}

}  // namespace lpdb
