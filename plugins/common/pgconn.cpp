/*
 * Opens PostgreSQL connections and masks passwords in the messages it prints about them. PgConnect
 * parses the string before any network use, turns down one that carries a password, then connects
 * and matches the client encoding to the server's. Later failures go through PgComplain, which
 * masks with the string PgConnect left in the process-wide variable connected, so that must be set
 * before the first complaint.
 */
#include "common/pgconn.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace lpdb {

namespace {

/// The connection string of the process's last PgConnect, whose passwords its messages mask.
std::string connected;

enum class Parsed { kWithPassword, kWithout, kUnparsable };

// Lets libpq split the string, so keyword strings and URIs are read by the rules the connection
// itself follows. An empty password counts as none. The error text is written only for
// kUnparsable.
Parsed ParseForPassword(const std::string& conninfo, std::string* error) {
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &message);
  if (options == nullptr) {
    *error = message != nullptr ? message : "out of memory\n";
    PQfreemem(message);
    return Parsed::kUnparsable;
  }
  bool found = false;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr && o->val[0] != '\0') found = true;
  }
  PQconninfoFree(options);
  return found ? Parsed::kWithPassword : Parsed::kWithout;
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after the '%'; anything else is copied as it stands: "a%40b"
    // becomes "a@b", while "5%" stays "5%".
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The value after "password" at at (its '=' and spaces skipped), as written up to a space or '&'
// and up to a space alone, and quoted as libpq unquotes it.
void AddKeywordValues(const std::string& s, size_t at, std::vector<std::string>* secrets) {
  while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
  // The caller finds "password" anywhere in the string, so a hit without '=' after it is no
  // keyword and adds nothing.
  if (at >= s.size() || s[at] != '=') return;
  ++at;
  while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
  if (at < s.size() && s[at] == '\'') {
    std::string value;
    // A backslash makes the next character literal, so 'a\'b' yields a'b. A missing closing quote
    // lets the value run to the end of the string.
    for (++at; at < s.size() && s[at] != '\''; ++at) {
      if (s[at] == '\\' && at + 1 < s.size()) ++at;
      value += s[at];
    }
    secrets->push_back(value);
    return;
  }
  size_t space = at;
  while (space < s.size() && !std::isspace(static_cast<unsigned char>(s[space]))) ++space;
  // Keyword strings end a value at a space, URI queries also at '&', and this code does not know
  // which it has, so it collects each reading: "a%26b&x=1" adds itself, "a%26b" and "a&b".
  const std::string word = s.substr(at, space - at);
  secrets->push_back(word);
  secrets->push_back(word.substr(0, word.find('&')));
  secrets->push_back(PercentDecoded(word.substr(0, word.find('&'))));
}

// Every password the string holds, read leniently: also from a string libpq cannot parse.
std::vector<std::string> Secrets(const std::string& conninfo) {
  std::vector<std::string> secrets;
  std::string lower(conninfo);
  for (char& c : lower) c = LowerAscii(c);
  // The 8 is the length of "password". Folding keeps the length, so offsets found in lower also
  // fit conninfo. The search hits the end of "sslpassword" as well.
  for (size_t at = lower.find("password"); at != std::string::npos; at = lower.find("password", at + 1))
    AddKeywordValues(conninfo, at + 8, &secrets);
  for (const char* scheme : {"postgresql://", "postgres://"}) {
    const size_t length = std::strlen(scheme);
    if (lower.compare(0, length, scheme) != 0) continue;
    const size_t end = conninfo.find_first_of("?", length);
    const size_t at = conninfo.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < length) break;
    const size_t colon = conninfo.find(':', length);
    if (colon != std::string::npos && colon < at) {
      secrets.push_back(conninfo.substr(colon + 1, at - colon - 1));
      secrets.push_back(PercentDecoded(secrets.back()));
    }
    break;
  }
  return secrets;
}

void ReplaceAll(std::string& text, const std::string& what, const char* with) {
  // An empty string matches at every position, so the loop would never end. Continuing after the
  // inserted text likewise keeps a secret such as "*" from matching inside its own mask.
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + std::strlen(with))) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

std::string MaskPasswords(const std::string& text, const std::string& conninfo, bool parseError) {
  std::string masked = text;
  std::vector<std::string> secrets = Secrets(conninfo);
  // Longest first: with the secrets "ab" and "abcd", masking "ab" first would leave "cd" readable
  // behind the asterisks.
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : secrets) ReplaceAll(masked, secret, "***");
  if (parseError && !secrets.empty()) {
    // libpq quotes the pieces of the string it stumbled on between double quotes.
    std::string out;
    // Text between quotes is dropped and a mask written at the closing quote, so near "ab" becomes
    // near "***". If the last quote never closes, the mask is added after the loop.
    bool quoted = false;
    for (char c : masked) {
      if (c == '"') {
        out += quoted ? "***\"" : "\"";
        quoted = !quoted;
      } else if (!quoted) {
        out += c;
      }
    }
    if (quoted) out += "***";
    masked = out;
  }
  return masked;
}

void PgComplain(const char* who, const char* what, PGconn* conn) {
  std::string message = MaskPasswords(PQerrorMessage(conn), connected);
  // libpq may have taken the password from the password file, in which case the connection string
  // does not hold it; PQpass gives the one in use.
  const char* password = conn != nullptr ? PQpass(conn) : nullptr;
  if (password != nullptr) ReplaceAll(message, password, "***");
  std::fprintf(stderr, "%s: %s: %s", who, what, message.c_str());
}

PGconn* PgConnect(const char* who, const std::string& conninfo) {
  std::string error;
  Parsed parsed = ParseForPassword(conninfo, &error);
  if (parsed == Parsed::kUnparsable) {
    std::fprintf(stderr, "%s: the connection string cannot be read: %s", who,
                 MaskPasswords(error, conninfo, true).c_str());
    return nullptr;
  }
  // Set before connecting, so that a failure of PQconnectdb is already masked with this string.
  connected = conninfo;
  if (parsed == Parsed::kWithPassword) {
    std::fprintf(stderr,
                 "%s: the connection string holds a password; keep it in the password file "
                 "(~/.pgpass, PGPASSFILE or passfile=) or a service file instead\n",
                 who);
    return nullptr;
  }
  PGconn* conn = PQconnectdb(conninfo.c_str());
  // A null connection also reads as not OK here. A failed one still has to be finished, and only
  // after the complaint, because the error text belongs to it.
  if (PQstatus(conn) != CONNECTION_OK) {
    PgComplain(who, "cannot connect to the database", conn);
    PQfinish(conn);
    return nullptr;
  }
  const char* server = PQparameterStatus(conn, "server_encoding");
  const char* client = PQparameterStatus(conn, "client_encoding");
  // An unknown server encoding leaves the client's alone, and equal encodings skip the extra
  // request.
  if (server != nullptr && (client == nullptr || std::strcmp(server, client) != 0) &&
      PQsetClientEncoding(conn, server) != 0) {
    PgComplain(who, "cannot set the client encoding", conn);
    PQfinish(conn);
    return nullptr;
  }
  return conn;
}

// A null result has a fatal status, so running out of memory is reported like any failure. An
// empty statement counts as a failure too. The result is cleared on both paths.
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
