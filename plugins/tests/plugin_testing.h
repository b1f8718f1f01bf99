// Helpers of the plug-in tests: the product API of the built-in reader or of
// a plug-in, a store imported into a fresh database, and records as text.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "leafpress/prodapi.h"
#include "product/getdata.h"
#include "util/testsupport.h"

extern char** environ;

namespace plugintest {

enum class Backend { kSqlite, kPgsql };

/// The six operations of one product API.
struct Api {
  PAPI_Initialization_fn init;
  PAPI_RetrieveInfo_fn retrieve;
  PAPI_ReleaseInfo_fn release;
  PAPI_RetrieveItem_fn first;
  PAPI_RetrieveItem_fn next;
  PAPI_Cleanup_fn cleanup;
  PAPI_LastCallFailed_fn failed;  ///< null where the library lacks the optional ones
  PAPI_RunScope_fn beginRun;
  PAPI_RunScope_fn endRun;
};

inline Api BuiltinApi() {
  using namespace builtin_reader;
  return {PAPI_Initialization,
          PAPI_RetrieveInfo,
          PAPI_ReleaseInfo,
          PAPI_RetrieveFirstItem,
          PAPI_RetrieveNextItem,
          PAPI_Cleanup,
          nullptr,
          nullptr,
          nullptr};
}

/// The plug-in's operations; the library stays loaded for the process.
inline Api PluginApi(Backend backend) {
  const char* path = backend == Backend::kSqlite ? LP_SQLITE_PLUGIN : LP_PGSQL_PLUGIN;
  void* lib = dlopen(path, RTLD_NOW);
  EXPECT_NE(lib, nullptr) << dlerror();
  if (lib == nullptr) return {};
  return {reinterpret_cast<PAPI_Initialization_fn>(dlsym(lib, "PAPI_Initialization")),
          reinterpret_cast<PAPI_RetrieveInfo_fn>(dlsym(lib, "PAPI_RetrieveInfo")),
          reinterpret_cast<PAPI_ReleaseInfo_fn>(dlsym(lib, "PAPI_ReleaseInfo")),
          reinterpret_cast<PAPI_RetrieveItem_fn>(dlsym(lib, "PAPI_RetrieveFirstItem")),
          reinterpret_cast<PAPI_RetrieveItem_fn>(dlsym(lib, "PAPI_RetrieveNextItem")),
          reinterpret_cast<PAPI_Cleanup_fn>(dlsym(lib, "PAPI_Cleanup")),
          reinterpret_cast<PAPI_LastCallFailed_fn>(dlsym(lib, "PAPI_LastCallFailed")),
          reinterpret_cast<PAPI_RunScope_fn>(dlsym(lib, "PAPI_BeginRun")),
          reinterpret_cast<PAPI_RunScope_fn>(dlsym(lib, "PAPI_EndRun"))};
}

/// The connection string of the test server that the CTest fixture started.
inline std::string PgConnInfo() {
  std::string text = testsupport::ReadText(LP_PG_CONNINFO_FILE);
  EXPECT_NE(text, "<missing>") << "the PostgreSQL test server is not running (" << LP_PG_CONNINFO_FILE << ")";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

/// "NAME=value|NAME=value" for a record, "null" for none.
inline std::string Show(const ProdAttr* r) {
  if (r == nullptr) return "null";
  std::string out;
  for (const ProdAttr* a = r; a->name != nullptr; ++a) {
    if (a != r) out += "|";
    out += std::string(a->name) + "=" + a->value;
  }
  return out;
}

/// Show(r), releasing r.
inline std::string Take(const Api& api, void* h, ProdAttr* r) {
  std::string text = Show(r);
  api.release(h, LEAFPRESS_CALLER_KEY, "", r, nullptr, nullptr);
  return text;
}

/// The calls on one handle with the product API parameters filled in.
struct Session {
  const Api& api;
  void* h;
  const char* db;
  const char* apicfg;
  ProdAttr* First(int32_t* cookie, const char** names) {
    return api.first(h, LEAFPRESS_CALLER_KEY, 1, db, "tvstore.cfg", apicfg, "cart", cookie, names, nullptr,
                     nullptr);
  }
  ProdAttr* Next(int32_t* cookie, const char** names) {
    return api.next(h, LEAFPRESS_CALLER_KEY, 1, db, "tvstore.cfg", apicfg, "cart", cookie, names, nullptr,
                    nullptr);
  }
  /// The look-up's record as text, released.
  std::string Get(const char* key, const char** names) {
    return Take(api, h,
                api.retrieve(h, LEAFPRESS_CALLER_KEY, key, 1, db, "tvstore.cfg", apicfg, "cart", names,
                             nullptr, nullptr));
  }
  /// A whole walk with a cookie: each record as text followed by ';'.
  std::string Walk(const char** names) {
    int32_t cookie = 0;
    std::string out;
    for (ProdAttr* r = First(&cookie, names); r != nullptr; r = Next(&cookie, names))
      out += Take(api, h, r) + ";";
    return out;
  }
};

/// Runs a program with arguments; its exit status, -1 when it did not end normally.
inline int RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

/// Fixture stores imported into a fresh database of the backend: a SQLite
/// file per store name, or a PostgreSQL schema per store name (dropped again).
struct Store {
  Backend backend;
  Api api;
  testsupport::TempDir dir;
  std::string conninfo;
  std::vector<std::string> schemas;

  explicit Store(Backend b) : backend(b), api(PluginApi(b)) {
    if (backend == Backend::kPgsql) conninfo = PgConnInfo();
  }
  ~Store() {
    for (const std::string& s : schemas) Sql("DROP SCHEMA IF EXISTS " + s + " CASCADE");
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  void Sql(const std::string& sql) {
    PGconn* c = PQconnectdb(conninfo.c_str());
    PQsetNoticeProcessor(
        c, [](void*, const char*) {}, nullptr);
    PGresult* r = PQexec(c, sql.c_str());
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
  }
  std::string Schema(const std::string& name) const { return "lpt" + std::to_string(getpid()) + "_" + name; }
  /// ProductAPILibConfig for the store: the SQLite file or the connection string.
  std::string ApiConfig(const std::string& name) const {
    if (backend == Backend::kSqlite) return dir / (name + ".sqlite");
    return conninfo + " options=-csearch_path=" + Schema(name);
  }
  /// The importer's target for the store.
  std::string Target(const std::string& name) const {
    return (backend == Backend::kSqlite ? "sqlite:" : "pgsql:") + ApiConfig(name);
  }
  /// Runs leafpress-import -q with args; its exit status.
  int Run(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {LP_IMPORT_BIN, "-q"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all);
  }
  /// Writes NAME.txt (and NAME.cdb when categories is not empty) and imports
  /// them; the product database's path.
  std::string Import(const std::string& name, const std::string& products,
                     const std::string& categories = "") {
    std::string file = dir / (name + ".txt");
    testsupport::WriteText(file, products);
    std::remove((dir / (name + ".cdb")).c_str());
    if (!categories.empty()) testsupport::WriteText(dir / (name + ".cdb"), categories);
    if (backend == Backend::kPgsql &&
        std::find(schemas.begin(), schemas.end(), Schema(name)) == schemas.end()) {
      Sql("CREATE SCHEMA " + Schema(name));
      schemas.push_back(Schema(name));
    }
    EXPECT_EQ(Run({"import", Target(name), file}), 0) << name;
    return file;
  }
};

}  // namespace plugintest
