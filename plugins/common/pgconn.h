// The PostgreSQL connection as the plug-in and the importer make it.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>

namespace lpdb {

struct PgResultClearer {
  void operator()(PGresult* r) const { PQclear(r); }
};
/// A query result cleared when its owner goes.
using PgResult = std::unique_ptr<PGresult, PgResultClearer>;

/// Prints "who: what: <libpq's message>" on standard error. libpq's messages
/// never carry the password.
void PgComplain(const char* who, const char* what, PGconn* conn);

/// A connection with the client encoding set to the server's, so that values
/// travel unconverted; null (the reason on standard error) when the string
/// holds a password, or the server refuses or cannot be reached.
PGconn* PgConnect(const char* who, const std::string& conninfo);

/// Runs a statement, ignoring any rows it gives; false (reported) when it fails.
bool PgRun(const char* who, PGconn* conn, const std::string& sql);

}  // namespace lpdb
