// The database plug-ins against the product API contract: every fixture
// database is imported with leafpress-import and read through a plug-in, and
// each script of walks, look-ups and their interleavings must give exactly
// what the built-in text reader gives on the original file. A few expected
// records are also spelled out, so that the reference itself is pinned.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "leafpress/prodapi.h"
#include "plugin_testing.h"
#include "product/dbaccess.h"
#include "product/getdata.h"

namespace {

using plugintest::Api;
using plugintest::Backend;

/// A tab-separated database and the keys to look up in it besides the
/// first field of each of its lines.
struct Fixture {
  const char* name;
  std::string text;
  std::vector<std::string> keys;
};

std::string WideFile() {
  std::string names = "SKU";
  std::string a = "W1", b = "W2";
  for (int i = 2; i <= 120; ++i) {
    names += "\tN" + std::to_string(i);
    a += "\ta" + std::to_string(i);
    if (i < 110) b += "\tb" + std::to_string(i);
  }
  return names + "\n" + a + "\n" + b + "\n";
}

std::vector<Fixture> Fixtures() {
  return {
      {"plain", "SKU\tNAME\tCOST\nA1\tWidget\nB2\t\t9.95\na1\tSecond\t1\nC3\tx\ty\n", {"A1", "b2", "nope"}},
      {"crlf", "SKU\tNAME\tCOST\r\nA1\tWidget\r\nB2\tGadget\t3\r\nC3\tTowel\t\r\n", {"a1"}},
      {"ragged",
       "\tSKU\t\tNAME\tCOST\n\nA1\tW\t\n\n\r\nB2\tX\tY\tEXTRA\tMORE\n\tC3\tlead\nD4\t\t\t\nlast\tno end",
       {"C3", "", "EXTRA"}},
      {"wide", WideFile(), {"w2"}},
      {"names", "SKU\tNAME\tname\tSku\nA1\tx\ty\tz\n", {}},
      {"headeronly", "SKU\tNAME\n", {"SKU"}},
      {"empty", "", {"x"}},
      {"hostile",
       "SKU\tNAME\n'; DROP TABLE products; --\tevil\n%\tpercent\n_\tunderscore\nK\\1\tbackslash\n"
       "\xc3\x9cml\tumlaut\nq\"\tquote\n",
       {"'; drop table products; --", "%%", "K%", "\xc3\xbcml", "\xc3\x9cML", "' OR '1'='1", "a\tb"}},
  };
}

// Every key a script looks up: the first field of each line as the reader
// splits it, in both cases, and the fixture's own.
std::vector<std::string> KeysOf(const Fixture& f) {
  std::vector<std::string> keys = f.keys;
  size_t start = 0;
  while (start < f.text.size()) {
    size_t end = f.text.find('\n', start);
    if (end == std::string::npos) end = f.text.size();
    std::string line = f.text.substr(start, end - start);
    size_t k = line.find_first_not_of("\t\r");
    if (k != std::string::npos) {
      std::string key = line.substr(k, line.find_first_of("\t\r", k) - k);
      keys.push_back(key);
      std::string upper = key;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      keys.push_back(upper);
    }
    start = end + 1;
  }
  return keys;
}

// What one database gives to a fixed script of operations, one line each.
std::vector<std::string> Transcript(const Api& api, const char* db, const char* apicfg,
                                    const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  void* h = api.init(LEAFPRESS_CALLER_KEY, db, "tvstore.cfg", apicfg, "cart", nullptr, nullptr);
  if (h == nullptr) {
    out.push_back("no handle");
    return out;
  }
  plugintest::Session s{api, h, db, apicfg};
  const char* someNames[] = {"cost", "COLOR", "SKU", "name", nullptr};
  std::vector<std::string> manyText;
  for (int i = 120; i >= 1; --i) manyText.push_back("N" + std::to_string(i));
  std::vector<const char*> many;
  for (const std::string& n : manyText) many.push_back(n.c_str());
  many.push_back(nullptr);

  // A whole walk, then one asking for names.
  out.push_back("walk " + s.Walk(nullptr));
  out.push_back("walk with names " + s.Walk(someNames));
  // Look-ups: all names, some names, more names than a record holds.
  for (const std::string& key : keys) {
    out.push_back("get " + key + " " + s.Get(key.c_str(), nullptr));
    out.push_back("get " + key + " names " + s.Get(key.c_str(), someNames));
    out.push_back("get " + key + " many " + s.Get(key.c_str(), many.data()));
  }
  // A walk with a look-up before every step resumes from its cookie.
  int32_t cookie = 0;
  std::string mixed;
  for (ProdAttr* r = s.First(&cookie, nullptr); r != nullptr; r = s.Next(&cookie, nullptr)) {
    mixed += plugintest::Show(r) + ";";
    api.release(h, LEAFPRESS_CALLER_KEY, "", r, nullptr, nullptr);
    for (const std::string& key : keys) mixed += s.Get(key.c_str(), nullptr) + ",";
  }
  out.push_back("interleaved " + mixed);
  // Two walks on one handle, the inner one started in the middle of the outer.
  int32_t outer = 0, inner = 0;
  std::string nested = plugintest::Take(api, h, s.First(&outer, nullptr));
  nested += "|" + plugintest::Take(api, h, s.First(&inner, nullptr));
  nested += "|" + plugintest::Take(api, h, s.Next(&inner, nullptr));
  nested += "|" + plugintest::Take(api, h, s.Next(&outer, nullptr));
  nested += "|" + plugintest::Take(api, h, s.Next(&inner, nullptr));
  out.push_back("nested " + nested);
  // Without a cookie a walk goes on after the line a look-up found.
  for (const std::string& key : keys) {
    std::string step = plugintest::Take(api, h, s.First(nullptr, nullptr));
    step += "|" + s.Get(key.c_str(), nullptr);
    step += "|" + plugintest::Take(api, h, s.Next(nullptr, nullptr));
    out.push_back("no cookie " + key + " " + step);
  }
  api.cleanup(h, LEAFPRESS_CALLER_KEY, db, "tvstore.cfg", apicfg, "cart", nullptr, nullptr);
  return out;
}

class Contract : public ::testing::TestWithParam<Backend> {};

TEST_P(Contract, EveryScriptReadsAsTheTextReaderReadsTheFile) {
  plugintest::Store store(GetParam());
  Api builtin = plugintest::BuiltinApi();
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    std::string file = store.Import(f.name, f.text);
    std::vector<std::string> keys = KeysOf(f);
    std::vector<std::string> want = Transcript(builtin, file.c_str(), "", keys);
    std::vector<std::string> got = Transcript(store.api, file.c_str(), store.ApiConfig(f.name).c_str(), keys);
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], got[i]) << "operation " << i;
  }
}

// The reader's behaviour that the scripts compare against, spelled out.
TEST_P(Contract, RecordsAreTheReadersRecords) {
  plugintest::Store store(GetParam());
  struct Case {
    const char* fixture;
    const char* op;  // "get KEY" or "walk"
    std::string expected;
  } cases[] = {
      {"plain", "get a1", "SKU=A1|NAME=Widget|COST=NA"},
      {"plain", "get B2", "SKU=B2|NAME=|COST=9.95"},
      {"plain", "get nope", "null"},
      {"crlf", "get A1", "SKU=A1|NAME=Widget|COST=NA"},
      {"crlf", "walk", "SKU=A1|NAME=Widget|COST=;SKU=B2|NAME=Gadget|COST=3;SKU=C3|NAME=Towel|COST=;"},
      {"hostile", "get '; DROP TABLE products; --", "SKU='; DROP TABLE products; --|NAME=evil"},
      {"hostile", "get %", "SKU=%|NAME=percent"},
      {"hostile", "get \xc3\xbcml", "null"},
      {"headeronly", "walk", ""},
      {"empty", "get x", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + ": " + c.op);
    std::string file;
    for (const Fixture& f : Fixtures()) {
      if (std::string(f.name) == c.fixture) file = store.Import(f.name, f.text);
    }
    std::string cfg = store.ApiConfig(c.fixture);
    void* h = store.api.init(LEAFPRESS_CALLER_KEY, file.c_str(), "", cfg.c_str(), "", nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    plugintest::Session s{store.api, h, file.c_str(), cfg.c_str()};
    std::string op = c.op;
    EXPECT_EQ(op == "walk" ? s.Walk(nullptr) : s.Get(op.substr(4).c_str(), nullptr), c.expected);
    store.api.cleanup(h, LEAFPRESS_CALLER_KEY, file.c_str(), "", cfg.c_str(), "", nullptr, nullptr);
  }
  // A name line of 120 names gives records of 99 attributes.
  std::string wide = store.Import("wide", WideFile());
  std::string cfg = store.ApiConfig("wide");
  void* h = store.api.init(LEAFPRESS_CALLER_KEY, wide.c_str(), "", cfg.c_str(), "", nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  ProdAttr* r = store.api.retrieve(h, LEAFPRESS_CALLER_KEY, "W1", 1, wide.c_str(), "", cfg.c_str(), "",
                                   nullptr, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  int count = 0;
  while (r[count].name != nullptr) ++count;
  EXPECT_EQ(count, 99);
  EXPECT_STREQ(r[98].name, "N99");
  EXPECT_EQ(r[99].value, nullptr);
  // The record is the caller's: it outlives the handle and goes with free().
  store.api.cleanup(h, LEAFPRESS_CALLER_KEY, wide.c_str(), "", cfg.c_str(), "", nullptr, nullptr);
  EXPECT_STREQ(r[0].value, "W1");
  for (ProdAttr* a = r; a->name != nullptr; ++a) {
    std::free(a->name);
    std::free(a->value);
  }
  std::free(r);
}

TEST_P(Contract, TheDatabasePathChoosesProductsOrCategories) {
  plugintest::Store store(GetParam());
  std::string products = store.Import("shop", "SKU\tNAME\tTILLVANECATEGORY\nK1\tKettle\tKitchen\n",
                                      "TILLVANECATEGORY\tNAME\nKitchen\tThe kitchen\n");
  std::string categories = products.substr(0, products.rfind('.')) + ".cdb";
  std::string cfg = store.ApiConfig("shop");
  struct Case {
    std::string db;
    const char* key;
    std::string expected;
  } cases[] = {
      {products, "K1", "SKU=K1|NAME=Kettle|TILLVANECATEGORY=Kitchen"},
      {products, "Kitchen", "null"},
      {categories, "kitchen", "TILLVANECATEGORY=Kitchen|NAME=The kitchen"},
      {categories, "K1", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db + " " + c.key);
    void* h = store.api.init(LEAFPRESS_CALLER_KEY, c.db.c_str(), "", cfg.c_str(), "", nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    plugintest::Session s{store.api, h, c.db.c_str(), cfg.c_str()};
    EXPECT_EQ(s.Get(c.key, nullptr), c.expected);
    store.api.cleanup(h, LEAFPRESS_CALLER_KEY, c.db.c_str(), "", cfg.c_str(), "", nullptr, nullptr);
  }
  // No handle for another caller, nor for a store imported without categories.
  EXPECT_EQ(store.api.init("abcd1234", products.c_str(), "", cfg.c_str(), "", nullptr, nullptr), nullptr);
  std::string bare = store.Import("bare", "SKU\nA1\n");
  std::string bareCdb = bare.substr(0, bare.rfind('.')) + ".cdb";
  EXPECT_EQ(store.api.init(LEAFPRESS_CALLER_KEY, bareCdb.c_str(), "", store.ApiConfig("bare").c_str(), "",
                           nullptr, nullptr),
            nullptr);
}

TEST_P(Contract, ImportAndExportGiveTheFilesBackByteForByte) {
  plugintest::Store store(GetParam());
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    std::string file = store.Import(f.name, f.text, "A\tB\r\nx\ty\r\n");
    std::string out = store.dir / (std::string(f.name) + "-out.txt");
    EXPECT_EQ(store.Run({"export", store.Target(f.name), out}), 0);
    EXPECT_EQ(testsupport::ReadText(out), f.text);
    EXPECT_EQ(testsupport::ReadText(store.dir / (std::string(f.name) + "-out.cdb")), "A\tB\r\nx\ty\r\n");
  }
}

TEST_P(Contract, AFailedImportKeepsThePreviousData) {
  plugintest::Store store(GetParam());
  const std::string before = "SKU\tPRICE\nA1\t1.00\nB2\t2.00\n";
  std::string file = store.Import("shop", before, "TILLVANECATEGORY\nMugs\n");
  // The new products load completely; the category database then fails.
  std::string products = "SKU\tPRICE\n";
  for (int i = 0; i < 5000; ++i) products += "N" + std::to_string(i) + "\t9.99\n";
  testsupport::WriteText(file, products);
  testsupport::WriteText(file.substr(0, file.rfind('.')) + ".cdb",
                         std::string("TILLVANECATEGORY\nBowls\nCu") + '\0' + "ps\n");
  EXPECT_NE(store.Run({"import", store.Target("shop"), file}), 0);
  std::string out = store.dir / "after.txt";
  EXPECT_EQ(store.Run({"export", store.Target("shop"), out}), 0);
  EXPECT_EQ(testsupport::ReadText(out), before);
  EXPECT_EQ(testsupport::ReadText(store.dir / "after.cdb"), "TILLVANECATEGORY\nMugs\n");
}

std::string FoldedAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Whether the template display name lists; arg is the name that does not.
int ListedUnless(const char* name, void* arg) {
  return name == nullptr || std::string(name) != static_cast<const char*>(arg);
}

TEST_P(Contract, AListPageIsTheFilteredWalkFromItsPlace) {
  plugintest::Store store(GetParam());
  std::string products = "SKU\tTILLVANETEMPLATE\tTILLVANECATEGORY\n";
  const char* categories[] = {"Shoes", "shoes", "Hats", "SHOES", "Bags", "na"};
  for (int i = 0; i < 30; ++i) {
    products += "S" + std::to_string(i) + "\tShirt";
    // A short line: the walk reads its category as empty.
    if (i != 9) products += std::string("\t") + categories[i % 6];
    products += i % 7 == 0 ? "\n\n" : "\n";
  }
  const std::string file = store.Import("lists", products);
  const std::string apicfg = store.ApiConfig("lists");
  void* lib = dlopen(GetParam() == Backend::kSqlite ? LP_SQLITE_PLUGIN : LP_PGSQL_PLUGIN, RTLD_NOW);
  ASSERT_NE(lib, nullptr);
  auto listPage = reinterpret_cast<PAPI_RetrieveListPage_fn>(dlsym(lib, "PAPI_RetrieveListPage"));
  ASSERT_NE(listPage, nullptr);
  const Api& api = store.api;
  void* h = api.init(LEAFPRESS_CALLER_KEY, file.c_str(), "tvstore.cfg", apicfg.c_str(), "cart", nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  plugintest::Session s{api, h, file.c_str(), apicfg.c_str()};
  // The walk's records with their categories folded.
  std::vector<std::pair<std::string, std::string>> walked;
  int32_t cookie = 0;
  for (ProdAttr* r = s.First(&cookie, nullptr); r != nullptr; r = s.Next(&cookie, nullptr)) {
    std::string folded = FoldedAscii(r[2].value);
    walked.emplace_back(plugintest::Take(api, h, r), folded);
  }
  ASSERT_EQ(walked.size(), 30u);
  char nobody[] = "Nobody";
  auto page = [&](const char* category, intptr_t offset, intptr_t limit, char* refused) {
    std::vector<ProdAttr*> records(static_cast<size_t>(limit) + 1, nullptr);
    intptr_t given = listPage(h, LEAFPRESS_CALLER_KEY, 1, file.c_str(), "tvstore.cfg", apicfg.c_str(), "cart",
                              category, offset, limit, ListedUnless, refused, records.data(), nullptr, nullptr);
    if (given < 0) return "-1 failed " + std::to_string(api.failed(h, LEAFPRESS_CALLER_KEY, nullptr, nullptr));
    std::string out;
    for (intptr_t i = 0; i < given; ++i) out += plugintest::Take(api, h, records[static_cast<size_t>(i)]) + ";";
    return out;
  };
  for (const char* category : {"", "SHOES", "hats", "NA", "nowhere"}) {
    std::vector<std::string> passed;
    for (const auto& [record, folded] : walked)
      if (*category == '\0' || folded == FoldedAscii(category)) passed.push_back(record);
    for (intptr_t offset : {0, 1, 4, 9, 29, 30, 31}) {
      for (intptr_t limit : {1, 3, 100}) {
        std::string want;
        for (intptr_t i = offset; i < offset + limit && i < static_cast<intptr_t>(passed.size()); ++i)
          want += passed[static_cast<size_t>(i)] + ";";
        EXPECT_EQ(page(category, offset, limit, nobody), want) << category << " " << offset << " " << limit;
      }
    }
  }
  char shirt[] = "Shirt";
  EXPECT_EQ(page("shoes", 0, 3, shirt), "-1 failed 0") << "a template display name that does not list";
  // A changed row: the places are stale until the next import, and the list is walked.
  if (GetParam() == Backend::kSqlite) {
    api.cleanup(h, LEAFPRESS_CALLER_KEY, file.c_str(), "tvstore.cfg", apicfg.c_str(), "cart", nullptr, nullptr);
    ASSERT_EQ(plugintest::RunProgram({"/usr/bin/python3", "-c",
                                      "import sqlite3, sys; db = sqlite3.connect(sys.argv[1]); "
                                      "db.execute(\"UPDATE products SET lp_tail = lp_tail WHERE lp_pos = 2\"); "
                                      "db.commit()",
                                      apicfg}),
              0);
    h = api.init(LEAFPRESS_CALLER_KEY, file.c_str(), "tvstore.cfg", apicfg.c_str(), "cart", nullptr, nullptr);
  } else {
    store.Sql("UPDATE " + store.Schema("lists") + ".products SET lp_tail = lp_tail WHERE lp_pos = 2");
  }
  EXPECT_EQ(page("shoes", 0, 3, nobody), "-1 failed 0") << "stale places";
  api.cleanup(h, LEAFPRESS_CALLER_KEY, file.c_str(), "tvstore.cfg", apicfg.c_str(), "cart", nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Plugins, Contract, ::testing::Values(Backend::kSqlite, Backend::kPgsql),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           return std::string(info.param == Backend::kSqlite ? "sqlite" : "pgsql");
                         });

TEST(PgsqlPlugin, RefusesAPasswordInTheConfigurationAndAServerThatIsDown) {
  Api api = plugintest::PluginApi(Backend::kPgsql);
  std::string conninfo = plugintest::PgConnInfo();
  struct Case {
    std::string apicfg;
  } cases[] = {
      {conninfo + " password=secret"},
      {"/opt/store/bin/host=/nonexistent/socket dbname=shop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.apicfg);
    EXPECT_EQ(api.init(LEAFPRESS_CALLER_KEY, "products.txt", "", c.apicfg.c_str(), "", nullptr, nullptr),
              nullptr);
  }
}

// A PostgreSQL database of its own for a test, whose connections the test may end or refuse
// without touching other tests'; dropped at the end.
struct OwnDatabase {
  plugintest::Store store{Backend::kPgsql};
  std::string name = "lpt" + std::to_string(getpid()) + "_own";
  std::string conninfo;
  OwnDatabase() {
    store.Sql("DROP DATABASE IF EXISTS " + name);
    store.Sql("CREATE DATABASE " + name);
    conninfo = store.conninfo;
    conninfo.replace(conninfo.find("dbname=postgres"), 15, "dbname=" + name);
  }
  ~OwnDatabase() {
    Refuse(false);
    store.Sql("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  }
  OwnDatabase(const OwnDatabase&) = delete;
  OwnDatabase& operator=(const OwnDatabase&) = delete;
  /// Ends every connection to the database; with refuse, new ones are refused.
  void Cut(bool refuse) {
    Refuse(refuse);
    store.Sql("DO $$ BEGIN PERFORM pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name +
              "'; END $$");
  }
  void Refuse(bool refuse) {
    store.Sql("ALTER DATABASE " + name + " ALLOW_CONNECTIONS " + (refuse ? "false" : "true"));
  }
  /// Runs a statement in the database itself.
  void Sql(const std::string& sql) {
    PGconn* c = PQconnectdb(conninfo.c_str());
    PGresult* r = PQexec(c, sql.c_str());
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
  }
  /// Imports the text as the database's products.
  void Import(const std::string& text) {
    std::string file = store.dir / "products.txt";
    testsupport::WriteText(file, text);
    EXPECT_EQ(store.Run({"import", "pgsql:" + conninfo, file}), 0);
  }
};

std::string Products(int n) {
  std::string text = "SKU\tPRICE\n";
  for (int i = 1; i <= n; ++i) text += "K" + std::to_string(i) + "\t" + std::to_string(i) + ".00\n";
  return text;
}

// A walk goes on over a connection that was lost and is made again; one that the server
// refuses fails the call after a few tries, in bounded time, and says so through
// PAPI_LastCallFailed, as a failed PAPI_Initialization does. An answer is no failure.
TEST(PgsqlPlugin, ALostConnectionIsMadeAgainARefusedOneFailsTheCall) {
  OwnDatabase own;
  own.Import(Products(1200));
  Api api = plugintest::PluginApi(Backend::kPgsql);
  ASSERT_NE(api.failed, nullptr);
  void* h = api.init(LEAFPRESS_CALLER_KEY, "products.txt", "", own.conninfo.c_str(), "", nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  plugintest::Session s{api, h, "products.txt", own.conninfo.c_str()};
  int32_t cookie = 0;
  int walked = 0;
  std::string last;
  for (ProdAttr* r = s.First(&cookie, nullptr); r != nullptr; r = s.Next(&cookie, nullptr)) {
    last = plugintest::Take(api, h, r);
    if (++walked == 600) own.Cut(false);
  }
  EXPECT_EQ(walked, 1200);
  EXPECT_EQ(last, "SKU=K1200|PRICE=1200.00");
  EXPECT_EQ(api.failed(h, LEAFPRESS_CALLER_KEY, nullptr, nullptr), 0);
  EXPECT_EQ(s.Get("nope", nullptr), "null");
  EXPECT_EQ(api.failed(h, LEAFPRESS_CALLER_KEY, nullptr, nullptr), 0);

  own.Cut(true);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s.Get("K1", nullptr), "null");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(api.failed(h, LEAFPRESS_CALLER_KEY, nullptr, nullptr), 1);
  EXPECT_GE(took, std::chrono::milliseconds(1300));  // it did wait between its tries
  EXPECT_LE(took, std::chrono::seconds(10));
  api.cleanup(h, LEAFPRESS_CALLER_KEY, "products.txt", "", own.conninfo.c_str(), "", nullptr, nullptr);

  // A refused connection fails an initialization; a missing category table does not.
  EXPECT_EQ(api.init(LEAFPRESS_CALLER_KEY, "products.cdb", "", own.conninfo.c_str(), "", nullptr, nullptr),
            nullptr);
  EXPECT_EQ(api.failed(nullptr, LEAFPRESS_CALLER_KEY, nullptr, nullptr), 1);
  own.Refuse(false);
  EXPECT_EQ(api.init(LEAFPRESS_CALLER_KEY, "products.cdb", "", own.conninfo.c_str(), "", nullptr, nullptr),
            nullptr);
  EXPECT_EQ(api.failed(nullptr, LEAFPRESS_CALLER_KEY, nullptr, nullptr), 0);
}

// Between PAPI_BeginRun and PAPI_EndRun every read, also in a process forked meanwhile,
// sees the database as it was at PAPI_BeginRun; after PAPI_EndRun, reads see it as it is.
TEST(PgsqlPlugin, ARunReadsOneSnapshotAlsoInForkedProcesses) {
  OwnDatabase own;
  own.Import(Products(3));
  Api api = plugintest::PluginApi(Backend::kPgsql);
  ASSERT_NE(api.beginRun, nullptr);
  const char* cfg = own.conninfo.c_str();
  auto price = [&] {
    void* h = api.init(LEAFPRESS_CALLER_KEY, "products.txt", "", cfg, "", nullptr, nullptr);
    if (h == nullptr) return std::string("no handle");
    plugintest::Session s{api, h, "products.txt", cfg};
    const char* names[] = {"PRICE", nullptr};
    std::string text = s.Get("K2", names);
    api.cleanup(h, LEAFPRESS_CALLER_KEY, "products.txt", "", cfg, "", nullptr, nullptr);
    return text;
  };
  ASSERT_EQ(api.beginRun(LEAFPRESS_CALLER_KEY, "products.txt", "", cfg, "", nullptr, nullptr), 1);
  EXPECT_EQ(price(), "PRICE=2.00");
  own.Sql(
      "DO $$ BEGIN EXECUTE format('UPDATE products SET %I = ''9.99''', (SELECT col FROM leafpress_columns "
      "WHERE tbl = 'products' AND attr = 'PRICE')); END $$");
  EXPECT_EQ(price(), "PRICE=2.00");
  pid_t child = fork();
  if (child == 0) _exit(price() == "PRICE=2.00" ? 0 : 1);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the forked process saw the commit";
  api.endRun(LEAFPRESS_CALLER_KEY, "products.txt", "", cfg, "", nullptr, nullptr);
  EXPECT_EQ(price(), "PRICE=9.99");
}

// No message of the plug-in shows a password of its connection string, also where libpq
// cannot parse the string and quotes pieces of it.
TEST(PgsqlPlugin, NoMessageShowsAPassword) {
  Api api = plugintest::PluginApi(Backend::kPgsql);
  struct Case {
    std::string apicfg;
    std::vector<std::string> secret;
  } cases[] = {
      {"host=/nonexistent password=Zq9 Wx7Kp dbname", {"Zq9", "Wx7Kp"}},
      {"host=/nonexistent password='Zq9Wx7Kp dbname=x", {"Zq9Wx7Kp"}},
      {"host=/nonexistent sslpassword = Zq9 Wx7Kp", {"Zq9", "Wx7Kp"}},
      {"postgresql://leafpress:Zq9%zzWx7Kp@/db", {"Zq9", "Wx7Kp"}},
      {"postgresql://leafpress:Zq9Wx7Kp@[::1/db", {"Zq9Wx7Kp"}},
      {"postgresql:///db?password=Zq9Wx7Kp&broken", {"Zq9Wx7Kp"}},
      {"host=/nonexistent password=Zq9Wx7Kp", {"Zq9Wx7Kp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.apicfg);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(api.init(LEAFPRESS_CALLER_KEY, "products.txt", "", c.apicfg.c_str(), "", nullptr, nullptr),
              nullptr);
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("leafpress-pgsql: "), std::string::npos) << said;
    for (const std::string& s : c.secret) EXPECT_EQ(said.find(s), std::string::npos) << said;
  }
}

// The change feed's answer since the mark since, as text: "cannot tell", "failed", or the
// keys in brackets; the current mark into *mark when one is given.
std::string Since(const ProductDb& db, const std::string& since, std::string* mark = nullptr) {
  DatabaseChangeList list;
  FeedAnswer answer = DatabaseChanges(db, since, &list);
  if (mark != nullptr) *mark = list.mark;
  if (answer == FeedAnswer::kFailed) return "failed";
  if (answer == FeedAnswer::kCannotTell) return "cannot tell";
  std::string keys;
  for (const std::string& k : list.keys) keys += (keys.empty() ? "" : " ") + k;
  return "[" + keys + "]";
}

void Exec(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(c);
  PQclear(r);
}

std::string SetPrice(const char* sku, const std::string& price) {
  return std::string(R"(UPDATE products SET "PRICE" = ')") + price + R"(' WHERE "SKU" = ')" + sku + "'";
}

// The feed lists the keys of the records inserted, updated, deleted and renamed (both keys) by
// the transactions committed after a mark, each once; a transaction still open at the mark is
// listed after its commit; a run reads the feed in its own state; a re-import, a TRUNCATE or
// a mark that is not the feed's own cannot be told from.
TEST(PgsqlPlugin, TheChangeFeedListsTheKeysChangedSinceAMark) {
  OwnDatabase own;
  own.Import(Products(5));
  ASSERT_EQ(InitProdAPI(LP_PGSQL_PLUGIN), 1);
  const char* cfg = own.conninfo.c_str();
  std::string m0, m1, m2, m3;
  {
    ProductDb db("products.txt", "", cfg, "");
    ASSERT_NE(db.handle, nullptr);
    EXPECT_EQ(Since(db, "", &m0), "[]");
    EXPECT_NE(m0, "");
    EXPECT_EQ(Since(db, m0), "[]");
    own.Sql(SetPrice("K2", "9.99"));
    own.Sql(
        R"(INSERT INTO products ("SKU", "PRICE") VALUES ('K9', '1.00'); DELETE FROM products WHERE "SKU" = 'K4')");
    own.Sql(R"(UPDATE products SET "SKU" = 'K50' WHERE "SKU" = 'K5')");
    EXPECT_EQ(Since(db, m0, &m1), "[K2 K4 K5 K50 K9]");
    EXPECT_EQ(Since(db, m1), "[]");

    PGconn* open = PQconnectdb(cfg);
    Exec(open, "BEGIN");
    Exec(open, SetPrice("K1", "7.00"));
    own.Sql(SetPrice("K3", "7.00"));
    EXPECT_EQ(Since(db, m1, &m2), "[K3]");
    Exec(open, "COMMIT");
    PQfinish(open);
    EXPECT_EQ(Since(db, m2), "[K1]");
    EXPECT_EQ(Since(db, m1), "[K1 K3]");
    EXPECT_EQ(Since(db, m0), "[K1 K2 K3 K4 K5 K50 K9]");
  }
  {
    OneStateRun run("products.txt", "", cfg, "");
    ASSERT_TRUE(run.begun);
    own.Sql(SetPrice("K2", "8.00"));
    ProductDb db("products.txt", "", cfg, "");
    EXPECT_EQ(Since(db, m2, &m3), "[K1]");
  }
  {
    ProductDb db("products.txt", "", cfg, "");
    EXPECT_EQ(Since(db, m3), "[K2]");

    std::string m4, m5;
    own.Import(Products(5));
    EXPECT_EQ(Since(db, m3, &m4), "cannot tell");
    EXPECT_NE(m4, "");
    EXPECT_NE(m4, m3);
    EXPECT_EQ(Since(db, m4), "[]");
    const std::string generation = m4.substr(0, m4.find('/'));
    for (const std::string& bad : std::vector<std::string>{
             "garbage", "/1:2:", generation + "/9:3:", generation + "/3:9:4,", "0" + m4}) {
      EXPECT_EQ(Since(db, bad), "cannot tell") << bad;
    }
    own.Sql("TRUNCATE products");
    EXPECT_EQ(Since(db, m4, &m5), "cannot tell");
    EXPECT_NE(m5, m4);
    // A database imported before it kept a feed: no mark at all.
    own.Sql("DROP TABLE leafpress_changes");
    EXPECT_EQ(Since(db, m5, &m5), "cannot tell");
    EXPECT_EQ(m5, "");
  }
  ShutdownProdAPI();
}

// The feed keeps about "keep" changes: older marks cannot be told from, recent ones still
// can; the built-in reader keeps no feed.
TEST(PgsqlPlugin, TheChangeFeedStaysBounded) {
  OwnDatabase own;
  own.Import(Products(3));
  own.Sql("UPDATE leafpress_feed SET keep = 20");
  ASSERT_EQ(InitProdAPI(LP_PGSQL_PLUGIN), 1);
  std::string old, recent;
  {
    ProductDb db("products.txt", "", own.conninfo.c_str(), "");
    Since(db, "", &old);
    for (int i = 0; i < 60; ++i) {
      own.Sql(SetPrice(i % 2 ? "K1" : "K3", std::to_string(i)));
      if (i == 50) {
        // A mark is the reading snapshot of the whole server: a transaction of another test
        // still running then (its id among the mark's in-progress ones) may be older than
        // what the trims keep, and the mark rightly cannot tell. Take it when none runs.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
          Since(db, "", &recent);
        } while (recent.back() != ':' && std::chrono::steady_clock::now() < until &&
                 (std::this_thread::sleep_for(std::chrono::milliseconds(10)), true));
      }
    }
    EXPECT_EQ(Since(db, old), "cannot tell");
    EXPECT_EQ(Since(db, recent), "[K1 K3]");
  }
  PGconn* c = PQconnectdb(own.conninfo.c_str());
  PGresult* r = PQexec(c, "SELECT count(*) FROM leafpress_changes");
  ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(c);
  EXPECT_LE(std::atoi(PQgetvalue(r, 0, 0)), 22);
  PQclear(r);
  PQfinish(c);
  ShutdownProdAPI();

  ASSERT_EQ(InitProdAPI(""), 1);
  testsupport::TempDir dir;
  testsupport::WriteText(dir / "products.txt", Products(2));
  const std::string path = dir / "products.txt";
  ProductDb text(path.c_str(), "", "", "");
  std::string mark = "x";
  EXPECT_EQ(Since(text, "", &mark), "cannot tell");
  EXPECT_EQ(mark, "");
  EXPECT_FALSE(CanWaitForDatabaseChange());
  ShutdownProdAPI();
}

// Writers commit price changes in transactions that overlap each other and the reader's
// rounds (each holds its transaction open a moment, so ids are not committed in order); a
// reader that takes the feed and walks the records in one run state, round after round, finds
// every record whose price moved since the last round among the keys listed. The categories'
// feed lists the categories changed, and the products' feed none of them.
TEST(PgsqlPlugin, TheChangeFeedMissesNoCommitOfOverlappingTransactions) {
  OwnDatabase own;
  testsupport::WriteText(own.store.dir / "products.cdb", "TILLVANECATEGORY\tNAME\nKitchen\tK\nGarden\tG\n");
  own.Import(Products(20));
  ASSERT_EQ(InitProdAPI(LP_PGSQL_PLUGIN), 1);
  const char* cfg = own.conninfo.c_str();
  std::vector<pid_t> writers;
  for (int w = 0; w < 4; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      PGconn* c = PQconnectdb(cfg);
      for (int i = 0; i < 60; ++i) {
        PQclear(PQexec(c, "BEGIN"));
        PQclear(PQexec(c, SetPrice(("K" + std::to_string((w * 7 + i * 3) % 20 + 1)).c_str(),
                                   std::to_string(w * 1000 + i))
                              .c_str()));
        usleep(1000 * (i % 4 + 2));
        PQclear(PQexec(c, "COMMIT"));
      }
      PQfinish(c);
      _exit(0);
    }
    writers.push_back(pid);
  }
  std::map<std::string, std::string> before;
  std::string mark, missed;
  int rounds = 0, moved = 0;
  auto round = [&] {
    OneStateRun run("products.txt", "", cfg, "");
    ProductDb db("products.txt", "", cfg, "");
    DatabaseChangeList list;
    ASSERT_EQ(DatabaseChanges(db, mark, &list), FeedAnswer::kListed);
    std::map<std::string, std::string> now;
    int32_t cookie = 0;
    for (ProdAttr* r = db.First(&cookie); r != nullptr; r = db.Next(&cookie)) {
      now[FindProdAttr(r, "SKU")->value] = FindProdAttr(r, "PRICE")->value;
      db.Release("", r);
    }
    for (const auto& [sku, price] : now) {
      if (mark.empty() || before[sku] == price) continue;
      ++moved;
      if (!std::binary_search(list.keys.begin(), list.keys.end(), sku)) missed += " " + sku;
    }
    before = now;
    mark = list.mark;
    ++rounds;
  };
  for (size_t ended = 0; ended < writers.size();) {
    round();
    for (pid_t& pid : writers) {
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = 0;
        ++ended;
      }
    }
  }
  round();
  EXPECT_EQ(missed, "") << "of " << moved << " moves in " << rounds << " rounds";
  EXPECT_GT(moved, 20);

  own.Sql("UPDATE categories SET \"NAME\" = 'Yard' WHERE \"TILLVANECATEGORY\" = 'Garden'");
  {
    ProductDb products("products.txt", "", cfg, "");
    ProductDb categories("products.cdb", "", cfg, "");
    EXPECT_EQ(Since(products, mark), "[]");
    EXPECT_EQ(Since(categories, mark), "[Garden]");
  }
  ShutdownProdAPI();
}

// A wait ends at a commit, not at a change still uncommitted; a lost connection is made
// again and counts as a change (what was committed meanwhile is not known); a server that
// refuses fails the wait in bounded time (and the feed, which ends a run), and a later wait
// succeeds once it is back.
TEST(PgsqlPlugin, AWaitEndsAtACommitAndOutlivesALostConnection) {
  using Clock = std::chrono::steady_clock;
  OwnDatabase own;
  own.Import(Products(3));
  ASSERT_EQ(InitProdAPI(LP_PGSQL_PLUGIN), 1);
  ASSERT_TRUE(CanWaitForDatabaseChange());
  {
    ProductDb db("products.txt", "", own.conninfo.c_str(), "");
    ASSERT_NE(db.handle, nullptr);
    EXPECT_EQ(WaitForDatabaseChange(db, 0), 0);
    own.Sql(SetPrice("K1", "5.00"));
    auto start = Clock::now();
    EXPECT_EQ(WaitForDatabaseChange(db, 5000), 1);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(WaitForDatabaseChange(db, 200), 0);

    PGconn* open = PQconnectdb(own.conninfo.c_str());
    Exec(open, "BEGIN");
    Exec(open, SetPrice("K2", "5.00"));
    EXPECT_EQ(WaitForDatabaseChange(db, 300), 0);
    Exec(open, "COMMIT");
    PQfinish(open);
    EXPECT_EQ(WaitForDatabaseChange(db, 5000), 1);

    own.Cut(false);
    EXPECT_EQ(WaitForDatabaseChange(db, 5000), 1);
    EXPECT_EQ(WaitForDatabaseChange(db, 200), 0);
    own.Sql(SetPrice("K3", "5.00"));
    EXPECT_EQ(WaitForDatabaseChange(db, 5000), 1);

    own.Cut(true);
    start = Clock::now();
    EXPECT_EQ(WaitForDatabaseChange(db, 5000), -1);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    // The feed of a database that is gone fails, as any other read: the run would end.
    EXPECT_EQ(Since(db, ""), "failed");
    EXPECT_TRUE(ProductApiFailed());
    own.Refuse(false);
    EXPECT_EQ(WaitForDatabaseChange(db, 5000), 1);
  }
  ShutdownProdAPI();
}

}  // namespace
