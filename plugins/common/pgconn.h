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

/// Prints "who: what: <libpq's message>" on standard error, with the passwords
/// of the connection and of the string it was made from masked (MaskPasswords).
void PgComplain(const char* who, const char* what, PGconn* conn);

/// text with every password that the connection string conninfo holds masked as
/// "***": the values of password= and sslpassword= (quoted or not, as keywords
/// or URI parameters) and a URI's password, as written and percent-decoded.
/// When conninfo holds a password and libpq cannot parse it, the fragments of
/// it that libpq's message quotes may be pieces of the password: every quoted
/// fragment is masked too (parseError).
std::string MaskPasswords(const std::string& text, const std::string& conninfo, bool parseError = false);

/// A connection with the client encoding set to the server's, so that values
/// travel unconverted; null (the reason on standard error) when the string
/// holds a password, or the server refuses or cannot be reached.
PGconn* PgConnect(const char* who, const std::string& conninfo);

/// Runs a statement, ignoring any rows it gives; false (reported) when it fails.
bool PgRun(const char* who, PGconn* conn, const std::string& sql);

}  // namespace lpdb
