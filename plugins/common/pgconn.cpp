/*
 * Opens PostgreSQL sessions and runs statements on them, reporting failures on standard error
 * under the caller's name. PgConnect inspects the string first, then connects, then aligns the
 * encodings; a connection that fails on the way is finished here, so the caller owns only one that
 * passed every step.
 */
#include "common/pgconn.h"

#include <cstdio>
#include <cstring>

namespace lpdb {

namespace {

bool HoldsPassword(const std::string& conninfo) {
  char* error = nullptr;
  // Parses the string alone, without defaults or environment, so a password from PGPASSWORD or the
  // password file is not found here. An empty password= counts as none.
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  PQfreemem(error);
  if (options == nullptr) return false;  // libpq reports the syntax when connecting
  bool found = false;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr && o->val[0] != '\0') found = true;
  }
  PQconninfoFree(options);
  return found;
}

}  // namespace

void PgComplain(const char* who, const char* what, PGconn* conn) {
  std::fprintf(stderr, "%s: %s: %s", who, what, PQerrorMessage(conn));
}

PGconn* PgConnect(const char* who, const std::string& conninfo) {
  if (HoldsPassword(conninfo)) {
    std::fprintf(stderr,
                 "%s: the connection string holds a password; keep it in the password file "
                 "(~/.pgpass, PGPASSFILE or passfile=) or a service file instead\n",
                 who);
    return nullptr;
  }
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    // The message lives in the connection object, so it must be printed before PQfinish frees it.
    PgComplain(who, "cannot connect to the database", conn);
    PQfinish(conn);
    return nullptr;
  }
  const char* server = PQparameterStatus(conn, "server_encoding");
  const char* client = PQparameterStatus(conn, "client_encoding");
  // PQsetClientEncoding gives 0 on success.
  if (server != nullptr && (client == nullptr || std::strcmp(server, client) != 0) &&
      PQsetClientEncoding(conn, server) != 0) {
    PgComplain(who, "cannot set the client encoding", conn);
    PQfinish(conn);
    return nullptr;
  }
  return conn;
}

bool PgRun(const char* who, PGconn* conn, const std::string& sql) {
  PgResult r(PQexec(conn, sql.c_str()));
  ExecStatusType status = PQresultStatus(r.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    PgComplain(who, "statement failed", conn);
    return false;
  }
  return true;
}

}  // namespace lpdb
