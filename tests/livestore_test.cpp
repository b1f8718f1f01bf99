// A store that the web server serves while leafpress works on it: pages made
// on demand leave every file of the store as it was, and writers of the store
// configuration do not lose each other's items.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/storecfg.h"
#include "e2e_support.h"

namespace fs = std::filesystem;
using e2e::ReadFile;

namespace {

/// What identifies a file's state for a reader of the tree: its kind, size and modification time.
struct FileState {
  fs::file_type type;
  uintmax_t size;
  long long mtimeNs;
  bool operator==(const FileState&) const = default;
};

std::map<std::string, FileState> TreeState(const std::string& dir) {
  std::map<std::string, FileState> tree;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) {
      ADD_FAILURE() << "cannot stat " << it->path();
      continue;
    }
    long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    uintmax_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uintmax_t>(st.st_size);
    tree[fs::relative(it->path(), dir).string()] = {it->symlink_status().type(), size, ns};
  }
  return tree;
}

/// The demo store in a temporary directory, its product and list pages served on demand.
struct DemoStore {
  e2e::TempDir dir;
  std::string bin;
  explicit DemoStore(bool onDemand = true) {
    fs::copy(std::string(LEAFPRESS_SOURCE_DIR) + "/examples/demo-store", dir.path,
             fs::copy_options::recursive);
    bin = e2e::InstallBinary(dir.path);
    std::string cfg = ReadFile(dir / "bin/tvstore.cfg");
    size_t at = cfg.find("PageGenDynamicProductPages\tNo");
    if (onDemand)
      cfg.replace(at, std::strlen("PageGenDynamicProductPages\tNo"), "PageGenDynamicProductPages\tYes");
    // No search index: the index's own files are not the subject here.
    cfg.replace(cfg.find("AllowIndex\ty"), std::strlen("AllowIndex\ty"), "AllowIndex\tn");
    e2e::WriteFile(dir / "bin/tvstore.cfg", cfg);
  }
};

struct Request {
  const char* what;
  std::vector<std::string> args;
};

// Product and list requests whose templates hold category lists (with a
// category template), text blocks and cart page templates.
const Request kRequests[] = {
    {"product page", {"-p", "-c", "tvstore.cfg", "K-101"}},
    {"home template with text block and category list",
     {"-c", "tvstore.cfg", "-t", "fernhill/home.html", "-f", "0"}},
    {"category page", {"-c", "tvstore.cfg", "-C", "Kitchen", "-f", "0"}},
    {"cart page template", {"-c", "tvstore.cfg", "-t", "fernhill/order.html", "-f", "0"}},
    {"show cart template", {"-c", "tvstore.cfg", "-t", "fernhill/cart.html", "-f", "0"}},
    {"list template", {"-c", "tvstore.cfg", "-t", "fernhill/list.html", "-f", "6"}},
};

std::string Query(const std::vector<std::string>& args) {
  std::string q;
  for (const std::string& a : args) q += (q.empty() ? "" : "+") + a;
  return q;
}

void ExpectRequestsChangeNothing(DemoStore& s) {
  auto before = TreeState(s.dir.path);
  for (const Request& r : kRequests) {
    e2e::RunResult shell = e2e::RunOutsideWeb(s.bin, r.args);
    EXPECT_EQ(shell.code(), 0) << r.what;
    EXPECT_TRUE(e2e::Contains(shell.out, "Content-type: text/html")) << r.what;
    e2e::RunResult cgi = e2e::Run(s.bin, {}, {"GATEWAY_INTERFACE=CGI/1.1", "QUERY_STRING=" + Query(r.args)});
    EXPECT_EQ(cgi.code(), 0) << r.what;
    EXPECT_EQ(TreeState(s.dir.path), before) << r.what;
  }
}

TEST(OnDemandWritesNothing, RequestsChangeNoFileOfAFreshStore) {
  DemoStore s;
  ExpectRequestsChangeNothing(s);
}

TEST(OnDemandWritesNothing, RequestsChangeNoFileAfterAFullRun) {
  DemoStore s;
  ASSERT_EQ(e2e::RunOutsideWeb(s.bin, {"-s", "0", "-c", "tvstore.cfg", "-o", "../htdocs"}).code(), 0);
  ExpectRequestsChangeNothing(s);
}

TEST(OnDemandWritesNothing, TextBlockOfAFreshStoreIsShownFromItsText) {
  DemoStore s;
  e2e::RunResult r = e2e::RunOutsideWeb(s.bin, kRequests[1].args);
  ASSERT_EQ(r.code(), 0);
  std::string home =
      ReadFile(std::string(LEAFPRESS_SOURCE_DIR) + "/examples/demo-store/templates/fernhill/home.html");
  size_t begin = home.find("<!-- PAGEGEN_TEXT_BEGIN -->");
  size_t end = home.find("<!-- PAGEGEN_TEXT_END -->");
  ASSERT_NE(begin, std::string::npos);
  std::string text = home.substr(begin + std::strlen("<!-- PAGEGEN_TEXT_BEGIN -->"),
                                 end - begin - std::strlen("<!-- PAGEGEN_TEXT_BEGIN -->"));
  EXPECT_TRUE(e2e::Contains(r.out, text)) << r.out;
}

// Writers of different items at the same time: each item is in the file at the end.
TEST(StoreConfig, ConcurrentWritersKeepEveryItem) {
  e2e::TempDir dir;
  std::string cfg = dir / "tvstore.cfg";
  e2e::WriteFile(cfg, "AllowPagegen\tYes\n");
  constexpr int kWriters = 24;
  constexpr int kItemsEach = 5;
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failed = 0;
      for (int i = 0; i < kItemsEach; ++i) {
        CIL_List* list = CIL_CreateList();
        std::string name = "Item" + std::to_string(w) + "_" + std::to_string(i);
        CIL_AddItem(list, name.c_str(), "value");
        if (SetConfigItems(cfg.c_str(), list) != 0) failed = 1;
        CIL_FreeList(list);
      }
      _exit(failed);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string text = ReadFile(cfg);
  EXPECT_TRUE(e2e::Contains(text, "AllowPagegen\tYes\n"));
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kItemsEach; ++i) {
      std::string line = "Item" + std::to_string(w) + "_" + std::to_string(i) + "\tvalue\n";
      EXPECT_TRUE(e2e::Contains(text, line)) << line;
    }
}

// An item set to the value it has leaves the file untouched; its backup, which holds
// the content from before the latest call, is touched only while it differs.
TEST(StoreConfig, UnchangedValueRewritesNothing) {
  e2e::TempDir dir;
  std::string cfg = dir / "tvstore.cfg";
  e2e::WriteFile(cfg, "AllowPagegen\tYes\n");
  auto set = [&](const char* name, const char* value) {
    CIL_List* list = CIL_CreateList();
    CIL_AddItem(list, name, value);
    EXPECT_EQ(SetConfigItems(cfg.c_str(), list), 0);
    CIL_FreeList(list);
  };
  set("OnlineOrderPage", "/store/order.html");
  EXPECT_EQ(ReadFile(dir / "tvstore.bak"), "AllowPagegen\tYes\n");
  auto cfgBefore = TreeState(dir.path).at("tvstore.cfg");
  set("onlineorderpage", "/store/order.html");
  EXPECT_EQ(TreeState(dir.path).at("tvstore.cfg"), cfgBefore);
  EXPECT_EQ(ReadFile(dir / "tvstore.bak"), ReadFile(cfg));
  auto before = TreeState(dir.path);
  set("OnlineOrderPage", "/store/order.html");
  EXPECT_EQ(TreeState(dir.path), before);
}

}  // namespace

namespace {

// Temporary files of a rewrite that was killed go with the next rewrite; other files stay.
TEST(StoreConfig, NextRewriteRemovesTemporariesOfAKilledOne) {
  e2e::TempDir dir;
  std::string cfg = dir / "tvstore.cfg";
  e2e::WriteFile(cfg, "AllowPagegen\tYes\n");
  for (const char* stale : {"tvstore.cfg.Ab12Cd", "tvstore.bak.xY34zW"}) e2e::WriteFile(dir / stale, "half");
  for (const char* other : {"tvstore.cfg.keep", "tvstore.cfg.Ab12Cd7", "other.cfg.Ab12Cd"})
    e2e::WriteFile(dir / other, "mine");
  CIL_List* list = CIL_CreateList();
  CIL_AddItem(list, "AllowPagegen", "Yes");
  EXPECT_EQ(SetConfigItems(cfg.c_str(), list), 0);
  CIL_FreeList(list);
  EXPECT_EQ(e2e::ListFiles(dir.path),
            (std::vector<std::string>{"other.cfg.Ab12Cd", "tvstore.bak", "tvstore.cfg", "tvstore.cfg.Ab12Cd7",
                                      "tvstore.cfg.keep"}));
}

}  // namespace

namespace {

/// The response and result of a CGI request for a list page made from the template word.
e2e::RunResult CgiListPage(const DemoStore& s, const std::string& templateWord) {
  return e2e::Run(s.bin, {},
                  {"GATEWAY_INTERFACE=CGI/1.1", "QUERY_STRING=-c+tvstore.cfg+-t+" + templateWord + "+-f+0"});
}

// In a CGI request -t names page templates of the loaded set and nothing else;
// a refused word gets the same answer as any other refused word.
TEST(CgiTemplate, OnlyPageTemplatesOfTheSetAreServed) {
  DemoStore s;
  e2e::WriteFile(s.dir / "templates/fernhill/Shout.HTM", "<p>shout</p>\n");
  e2e::WriteFile(s.dir / "templates/fernhill/.hidden/page.html", "hidden\n");
  e2e::WriteFile(s.dir / "templates/fernhill/.page.html", "hidden\n");
  e2e::WriteFile(s.dir / "templates/other/page.html", "other set\n");
  e2e::WriteFile(s.dir / "bin/secret.html", "secret\n");
  e2e::MakeDirs(s.dir / "templates/fernhill/folder.html");
  fs::create_symlink(s.dir / "bin/secret.html", s.dir / "templates/fernhill/away.html");
  fs::create_symlink("home.html", s.dir / "templates/fernhill/alias.html");

  e2e::RunResult refused =
      e2e::Run(s.bin, {}, {"GATEWAY_INTERFACE=CGI/1.1", "QUERY_STRING=-c+tvstore.cfg+-o+..%2Fhtdocs+-f+0"});
  ASSERT_EQ(refused.code(), -3);
  ASSERT_TRUE(e2e::Contains(refused.out, "Status: 400 Bad Request")) << refused.out;

  struct Case {
    const char* word;
    const char* expect;  // "ok", "400" or "404"
  };
  const Case cases[] = {
      {"fernhill/home.html", "ok"},
      {"fernhill/Shout.HTM", "ok"},
      {"fernhill/alias.html", "ok"},
      {"Rbk4Tuw6", "400"},
      {"..%2Fbin%2FRbk4Tuw6", "400"},
      {"fernhill.cfg", "400"},
      {"..%2Fbin%2Ftvstore.cfg", "400"},
      {"fernhill%2Findex1.tmp", "400"},
      {"fernhill%2F..%2Ffernhill%2Fhome.html", "400"},
      {"fernhill%2F.hidden%2Fpage.html", "400"},
      {"fernhill%2F.page.html", "400"},
      {".%2Ffernhill%2Fhome.html", "400"},
      {"%2Fetc%2Fpasswd", "400"},
      {"other%2Fpage.html", "400"},
      {"fernhill%2Faway.html", "400"},
      {"..%2Fbin%2Fsecret.html", "400"},
      {"fernhill%2Ffolder.html", "404"},
      {"fernhill%2Fmissing.html", "404"},
  };
  for (const Case& c : cases) {
    e2e::RunResult r = CgiListPage(s, c.word);
    std::string expect = c.expect;
    if (expect == "ok") {
      EXPECT_EQ(r.code(), 0) << c.word;
      EXPECT_EQ(r.out.rfind("Content-type: text/html\n\n", 0), 0u) << c.word << "\n" << r.out;
    } else if (expect == "400") {
      EXPECT_EQ(r.code(), -3) << c.word;
      EXPECT_EQ(r.out, refused.out) << c.word;
    } else {
      EXPECT_TRUE(e2e::Contains(r.out, "Status: 404 Not Found")) << c.word << "\n" << r.out;
      EXPECT_FALSE(e2e::Contains(r.out, "secret")) << c.word;
    }
  }
}

// From the shell -t may name any file, as before.
TEST(CgiTemplate, ShellRunsReadAnyTemplate) {
  DemoStore s;
  e2e::RunResult r = e2e::RunOutsideWeb(s.bin, {"-c", "tvstore.cfg", "-t", "fernhill.cfg", "-f", "0"});
  EXPECT_EQ(r.code(), 0);
  EXPECT_TRUE(e2e::Contains(r.out, "ShopHomePage1")) << r.out;
}

}  // namespace

namespace {

/// The size and a digest of the content of every file below dir (the program's link
/// left out), by path relative to it.
std::map<std::string, std::string> Contents(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& f : e2e::ListFiles(dir)) {
    if (f.find("leafpress") != std::string::npos) continue;
    std::string text = ReadFile(dir + "/" + f);
    files[f] = std::to_string(text.size()) + ":" + std::to_string(std::hash<std::string>{}(text));
  }
  return files;
}

/// The paths whose entries differ between two results of Contents, one a line.
std::string Differences(const std::map<std::string, std::string>& a,
                        const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& [path, digest] : a) {
    auto it = b.find(path);
    if (it == b.end())
      out += "only before: " + path + "\n";
    else if (it->second != digest)
      out += "changed: " + path + "\n";
  }
  for (const auto& [path, digest] : b)
    if (a.count(path) == 0) out += "only after: " + path + "\n";
  return out;
}

/// The lines of a deletion list, in any order.
std::set<std::string> ListedFiles(const std::string& list) {
  std::set<std::string> lines;
  std::string text = ReadFile(list);
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.insert(text.substr(start, end - start));
  }
  return lines;
}

/// Contents without the deletion list, and the set of files that the list names.
struct StoreState {
  std::map<std::string, std::string> files;
  std::set<std::string> listed;
  explicit StoreState(const DemoStore& s)
      : files(Contents(s.dir.path)), listed(ListedFiles(s.dir / "templates/Rbk4Tuw6")) {
    files.erase("templates/Rbk4Tuw6");
  }
};

void ExpectSameState(const StoreState& before, const StoreState& after) {
  EXPECT_EQ(Differences(before.files, after.files), "");
  EXPECT_EQ(before.listed, after.listed);
}

/// The environment that makes writes directly in dir fail with ENOSPC after budget bytes.
std::vector<std::string> DiskFullIn(const std::string& dir, long long budget) {
  return {"LD_PRELOAD=" + std::string(LEAFPRESS_BINARY_DIR) + "/tests/faultfs/liblp_enospc.so",
          "LP_FAIL_DIR=" + fs::canonical(dir).string(),
          "LP_FAIL_AFTER=" + std::to_string(budget),
          "ASAN_OPTIONS=verify_asan_link_order=0",
          "-GATEWAY_INTERFACE",
          "-QUERY_STRING"};
}

const std::vector<std::string> kFullRun = {"-s", "0", "-c", "tvstore.cfg", "-o", "../htdocs"};

// Two clean full runs: the second changes nothing that the first wrote.
void SteadyState(const DemoStore& s) {
  for (int i = 0; i < 2; ++i) ASSERT_EQ(e2e::RunOutsideWeb(s.bin, kFullRun).code(), 0);
}

e2e::RunResult RunWithDiskFull(const DemoStore& s, const std::string& dir, long long budget) {
  return e2e::Run(s.bin, kFullRun, DiskFullIn(dir, budget), s.dir / "bin");
}

// A run on a full disk leaves every file of the previous run as it was and no
// temporary file, and fails with the code of what it could not write.
TEST(DiskFull, PagesKeepTheirPreviousVersion) {
  DemoStore s(false);
  SteadyState(s);
  StoreState before(s);
  EXPECT_EQ(RunWithDiskFull(s, s.dir / "htdocs/store", 0).code(), -8);
  ExpectSameState(before, StoreState(s));
}

TEST(DiskFull, AssetsKeepTheirPreviousVersion) {
  DemoStore s(false);
  SteadyState(s);
  StoreState before(s);
  ASSERT_FALSE(e2e::ListFiles(s.dir / "htdocs/store/css").empty());
  EXPECT_EQ(RunWithDiskFull(s, s.dir / "htdocs/store/css", 0).code(), -12);
  ExpectSameState(before, StoreState(s));
}

TEST(DiskFull, StoreConfigurationKeepsItsPreviousVersion) {
  DemoStore s(false);
  SteadyState(s);
  // The run must record the error page's location again.
  std::string cfg = ReadFile(s.dir / "bin/tvstore.cfg");
  size_t at = cfg.find("ErrorPage\t");
  ASSERT_NE(at, std::string::npos);
  cfg.erase(at, cfg.find('\n', at) + 1 - at);
  e2e::WriteFile(s.dir / "bin/tvstore.cfg", cfg);
  auto before = Contents(s.dir / "bin");
  RunWithDiskFull(s, s.dir / "bin", 0);
  auto after = Contents(s.dir / "bin");
  EXPECT_EQ(ReadFile(s.dir / "bin/tvstore.cfg"), cfg);
  after.erase("tvstore.bak");  // the backup is a link to the configuration as it was
  before.erase("tvstore.bak");
  EXPECT_EQ(Differences(before, after), "");
}

// The continuation pages of a paged product list: the first page fits on the
// disk, the second does not.
TEST(DiskFull, ContinuationPageKeepsItsPreviousVersion) {
  DemoStore s(false);
  std::string pages = s.dir / "htdocs/store";
  SteadyState(s);
  StoreState before(s);
  // Pages written before the shop home's continuation pages: the home page and the
  // category pages that its category list writes.
  e2e::RunResult verbose =
      e2e::RunOutsideWeb(s.bin, {"-v", "-s", "0", "-c", "tvstore.cfg", "-o", "../htdocs"});
  ASSERT_EQ(verbose.code(), 0);
  long long budget = 0;
  size_t pos = 0;
  const std::string marker = "\nGenerating Page: ";
  std::string firstContinuation;
  while ((pos = verbose.out.find(marker, pos)) != std::string::npos) {
    pos += marker.size();
    std::string page = verbose.out.substr(pos, verbose.out.find('\n', pos) - pos);
    std::string name = fs::path(page).filename().string();
    if (name == "index1.html") {
      firstContinuation = page;
      break;
    }
    budget += static_cast<long long>(fs::file_size(page));
  }
  ASSERT_FALSE(firstContinuation.empty()) << verbose.out;
  auto homeWritten = fs::last_write_time(pages + "/index.html");
  e2e::RunResult r = RunWithDiskFull(s, pages, budget);
  EXPECT_EQ(r.code(), -8);
  ExpectSameState(before, StoreState(s));
  // The pages before it were written again in this run.
  EXPECT_GT(fs::last_write_time(pages + "/index.html"), homeWritten);
}

}  // namespace

namespace {

/// What a full run of the store printed on standard error, and its result.
struct ErrorOutput {
  std::string err;
  int code;
};

ErrorOutput FullRunErrors(const DemoStore& s) {
  e2e::RunResult r = e2e::RunOutsideWeb(
      "/bin/sh", {"-c", "cd '" + (s.dir / "bin") +
                            "' && exec ./leafpress -s 0 -c tvstore.cfg -o ../htdocs 2>&1 >/dev/null"});
  return {r.out, r.code()};
}

// A product database that yields no record fails the run before it writes or
// deletes anything, and says so without -v.
TEST(EmptyDatabase, FailsTheRunAndKeepsTheStore) {
  const char* const kDatabases[] = {"", "SKU\tNAME\tPRICE\n", "\n\n"};
  for (const char* text : kDatabases) {
    DemoStore s(false);
    SteadyState(s);
    StoreState before(s);
    e2e::WriteFile(s.dir / "data/products.txt", text);
    ErrorOutput r = FullRunErrors(s);
    EXPECT_EQ(r.code, -2) << "database: " << text;
    EXPECT_TRUE(e2e::Contains(r.err, "products.txt")) << r.err;
    before.files.erase("data/products.txt");
    StoreState after(s);
    after.files.erase("data/products.txt");
    ExpectSameState(before, after);
  }
}

// A store whose shop home has no product pages does not need products.
TEST(EmptyDatabase, StoreWithoutProductPagesIsUnaffected) {
  DemoStore s(false);
  std::string set = ReadFile(s.dir / "templates/fernhill.cfg");
  size_t at = set.find("ShopHomePage1\tHome;fernhill/home.html;index.html");
  ASSERT_NE(at, std::string::npos);
  set.insert(at + std::strlen("ShopHomePage1\tHome;fernhill/home.html;index.html"), ";N");
  e2e::WriteFile(s.dir / "templates/fernhill.cfg", set);
  e2e::WriteFile(s.dir / "data/products.txt", "SKU\tNAME\tPRICE\n");
  ErrorOutput r = FullRunErrors(s);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(e2e::Exists(s.dir / "htdocs/store/index.html"));
}

/// Every file of before is still there, and the deletion list still names each
/// file it named: nothing of the previous run was removed.
void ExpectNothingRemoved(const StoreState& before, const StoreState& after) {
  for (const auto& [path, digest] : before.files) EXPECT_EQ(after.files.count(path), 1u) << "gone: " << path;
  for (const std::string& listed : before.listed) EXPECT_EQ(after.listed.count(listed), 1u) << listed;
}

/// Bytes that no store file is made of, the same in every run of the test.
std::string Garbage(size_t n, unsigned seed) {
  std::string bytes(n, '\0');
  for (char& c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(1 + (seed >> 16) % 255);  // no NUL: the text readers stop there
  }
  return bytes;
}

struct BrokenInput {
  const char* what;
  const char* file;  ///< relative to the store; its text is replaced
  std::string text;  ///< the broken text; empty: the file is removed
  int code;
  const char* named;  ///< what the line on standard error names
};

// A run that fails as a whole (a template set of garbage or cut short, a product
// database without products, a category database without categories, a shop home
// template that is missing) removes no file of the previous run and says why on
// standard error without -v; once the input is mended, the next run leaves the
// store as a clean run does.
TEST(FailedRun, RemovesNothingAndTheNextGoodRunCleansUp) {
  const std::string set =
      ReadFile(std::string(LEAFPRESS_SOURCE_DIR) + "/examples/demo-store/templates/fernhill.cfg");
  const BrokenInput kCases[] = {
      {"template set of garbage", "templates/fernhill.cfg", Garbage(4096, 1), -13, "fernhill.cfg"},
      {"template set cut short", "templates/fernhill.cfg", set.substr(0, set.find("ShopHomePage1")), -13,
       "fernhill.cfg"},
      {"product database of garbage", "data/products.txt", Garbage(4096, 2), -2, "products.txt"},
      {"product database without SKU", "data/products.txt", "NAME\tPRICE\nBoard\t3.00\nPan\t4.00\n", -2,
       "products.txt"},
      {"category database of garbage", "data/products.cdb", Garbage(4096, 3), -11, "products.cdb"},
      {"shop home template missing", "templates/fernhill/home.html", "", -7, "index.html"},
  };
  for (const BrokenInput& c : kCases) {
    SCOPED_TRACE(c.what);
    DemoStore s(false);
    SteadyState(s);
    // The next good run has a product fewer: its page is one that the failed run must not remove.
    std::string db = ReadFile(s.dir / "data/products.txt");
    size_t first = db.find('\n') + 1;
    std::string gone = db.substr(first, db.find('\t', first) - first);
    e2e::WriteFile(s.dir / "data/products.txt", db.substr(0, first) + db.substr(db.find('\n', first) + 1));
    StoreState before(s);
    std::string original = ReadFile(s.dir / c.file);
    if (c.text.empty()) {
      fs::remove(s.dir / c.file);
    } else {
      e2e::WriteFile(s.dir / c.file, c.text);
    }
    ErrorOutput r = FullRunErrors(s);
    EXPECT_EQ(r.code, c.code);
    EXPECT_TRUE(e2e::Contains(r.err, c.named)) << r.err;
    StoreState after(s);
    before.files.erase(c.file);
    after.files.erase(c.file);
    ExpectNothingRemoved(before, after);
    EXPECT_TRUE(e2e::Exists(s.dir / ("htdocs/store/p-" + gone + ".html")));

    e2e::WriteFile(s.dir / c.file, original);
    DemoStore clean(false);
    e2e::WriteFile(clean.dir / "data/products.txt", ReadFile(s.dir / "data/products.txt"));
    ASSERT_EQ(e2e::RunOutsideWeb(s.bin, kFullRun).code(), 0);
    ASSERT_EQ(e2e::RunOutsideWeb(clean.bin, kFullRun).code(), 0);
    EXPECT_EQ(Differences(Contents(clean.dir / "htdocs"), Contents(s.dir / "htdocs")), "");
    EXPECT_FALSE(e2e::Exists(s.dir / ("htdocs/store/p-" + gone + ".html")));
  }
}

// A run whose only failures are product pages removes the pages of products that
// left the catalogue, but a product still in it whose page failed keeps its
// previous page.
TEST(FailedRun, FailedProductPageKeepsItsPreviousVersion) {
  DemoStore s(false);
  SteadyState(s);
  StoreState before(s);
  fs::remove(s.dir / "templates/fernhill/product-apparel.html");
  std::string db = ReadFile(s.dir / "data/products.txt");
  size_t k102 = db.find("\nK-102\t");
  ASSERT_NE(k102, std::string::npos);
  e2e::WriteFile(s.dir / "data/products.txt", db.substr(0, k102) + db.substr(db.find('\n', k102 + 1)));
  e2e::RunResult r = e2e::RunOutsideWeb(s.bin, kFullRun);
  EXPECT_EQ(r.code(), -7);
  EXPECT_TRUE(e2e::Contains(r.out, "A-401\t-7\n")) << r.out;
  StoreState after(s);
  EXPECT_EQ(after.files.count("htdocs/store/p-K-102.html"), 0u);
  for (const char* page : {"htdocs/store/p-A-401.html", "htdocs/store/p-A-407.html"}) {
    ASSERT_EQ(after.files.count(page), 1u) << page;
    EXPECT_EQ(after.files.at(page), before.files.at(page)) << page;
  }
  // The next run, with the template back, writes them again; the one after it removes nothing more.
  e2e::WriteFile(s.dir / "templates/fernhill/product-apparel.html",
                 ReadFile(std::string(LEAFPRESS_SOURCE_DIR) +
                          "/examples/demo-store/templates/fernhill/product-apparel.html"));
  EXPECT_EQ(e2e::RunOutsideWeb(s.bin, kFullRun).code(), 0);
  EXPECT_TRUE(e2e::Exists(s.dir / "htdocs/store/p-A-401.html"));
}

// "PageGenMaxDelete": a run that would remove more of the store than it allows removes
// nothing and ends with -20; without the limit the same run removes the old pages.
TEST(FailedRun, MaxDeleteRefusesAMassRemoval) {
  DemoStore s(false);
  SteadyState(s);
  std::string cfg = ReadFile(s.dir / "bin/tvstore.cfg");
  ASSERT_TRUE(e2e::Contains(cfg, "PageGenMaxDelete\t50%\n"));  // the demo store's own guard
  std::string db = ReadFile(s.dir / "data/products.txt");
  size_t keep = 0;
  for (int line = 0; line < 4; ++line) keep = db.find('\n', keep) + 1;  // the names and three products
  e2e::WriteFile(s.dir / "data/products.txt", db.substr(0, keep));
  StoreState before(s);
  before.files.erase("data/products.txt");
  ErrorOutput r = FullRunErrors(s);
  EXPECT_EQ(r.code, -20);
  EXPECT_TRUE(e2e::Contains(r.err, "PageGenMaxDelete")) << r.err;
  StoreState after(s);
  after.files.erase("data/products.txt");
  ExpectNothingRemoved(before, after);

  const struct {
    const char* line;
    bool removes;
  } kLimits[] = {{"PageGenMaxDelete\t10\n", false},
                 {"PageGenMaxDelete\tmany\n", false},
                 {"PageGenMaxDelete\t1000\n", true}};
  for (const auto& limit : kLimits) {
    std::string changed = cfg;
    changed.replace(changed.find("PageGenMaxDelete\t50%\n"), std::strlen("PageGenMaxDelete\t50%\n"),
                    limit.line);
    e2e::WriteFile(s.dir / "bin/tvstore.cfg", changed);
    ErrorOutput again = FullRunErrors(s);
    EXPECT_EQ(again.code, limit.removes ? 0 : -20) << limit.line << again.err;
    EXPECT_EQ(e2e::Exists(s.dir / "htdocs/store/p-T-607.html"), !limit.removes) << limit.line;
  }
}

}  // namespace

namespace {

// The deletion list removes only regular files of the store's output and secure
// directories; every other line is passed over.
TEST(DeletionList, RemovesOnlyFilesOfTheStore) {
  DemoStore s(false);
  SteadyState(s);
  std::string pages = s.dir / "htdocs/store";
  e2e::WriteFile(pages + "/p-GONE.html", "a product that was removed\n");
  e2e::WriteFile(s.dir / "secure/old.css", "an old secure file\n");
  e2e::WriteFile(s.dir / "elsewhere/notes.txt", "not the store's\n");
  fs::create_directory_symlink(s.dir / "elsewhere", pages + "/out");
  fs::create_symlink(s.dir / "elsewhere/notes.txt", pages + "/link.html");
  e2e::MakeDirs(pages + "/olddir");
  struct Line {
    std::string path;
    bool removed;
  };
  const std::vector<Line> lines = {
      {pages + "/p-GONE.html", true},
      {s.dir / "secure/old.css", true},
      {s.dir / "elsewhere/notes.txt", false},
      {"../bin/tvstore.cfg", false},
      {pages + "/../../bin/tvstore.cfg", false},
      {pages + "/out/notes.txt", false},
      {pages + "/link.html", false},
      {pages + "/olddir", false},
  };
  std::string list = ReadFile(s.dir / "templates/Rbk4Tuw6");
  for (const Line& l : lines) list += l.path + "\n";
  e2e::WriteFile(s.dir / "templates/Rbk4Tuw6", list);

  e2e::RunResult r = e2e::RunOutsideWeb(s.bin, {"-v", "-s", "0", "-c", "tvstore.cfg", "-o", "../htdocs"});
  ASSERT_EQ(r.code(), 0);
  for (const Line& l : lines) {
    std::string abs = l.path[0] == '/' ? l.path : s.dir / ("templates/" + l.path);
    EXPECT_EQ(!fs::exists(fs::symlink_status(abs)), l.removed) << l.path;
    if (!l.removed) {
      EXPECT_TRUE(e2e::Contains(r.out, "Not removing " + l.path)) << l.path;
    }
  }
  EXPECT_EQ(ReadFile(s.dir / "elsewhere/notes.txt"), "not the store's\n");
  EXPECT_TRUE(fs::is_directory(pages + "/olddir"));
}

}  // namespace

namespace {

/// The lines of the product database but the first record.
void RemoveFirstProduct(const DemoStore& s, std::string* sku) {
  std::string db = ReadFile(s.dir / "data/products.txt");
  size_t first = db.find('\n') + 1;
  size_t end = db.find('\n', first) + 1;
  *sku = db.substr(first, db.find('\t', first) - first);
  db.erase(first, end - first);
  e2e::WriteFile(s.dir / "data/products.txt", db);
}

/// Starts a full run of the store and kills it with SIGKILL after delayUs microseconds.
void KillFullRunAfter(const DemoStore& s, long delayUs) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir((s.dir / "bin").c_str()) != 0) _exit(127);
    unsetenv("GATEWAY_INTERFACE");
    unsetenv("QUERY_STRING");
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    execl(s.bin.c_str(), "leafpress", "-s", "0", "-c", "tvstore.cfg", "-o", "../htdocs",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  usleep(static_cast<useconds_t>(delayUs));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

/// Names of temporary files anywhere in the store: hidden page and copy temporaries,
/// configuration rewrite temporaries and a run's journal.
std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& f : e2e::ListFiles(dir)) {
    std::string name = fs::path(f).filename().string();
    if (name[0] == '.' || name.find("tvstore.cfg.") == 0 || name.find("tvstore.bak.") == 0 ||
        name == "Rbk4Tuw6.new")
      found.push_back(f);
  }
  return found;
}

// Runs killed at any moment, with a product removed before the next run: the
// next run leaves the store as a clean run would, its list naming exactly its pages.
TEST(KilledRun, NextRunLeavesTheStoreAsACleanRunWould) {
  DemoStore s(false);
  DemoStore clean(false);
  SteadyState(s);
  SteadyState(clean);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(e2e::RunOutsideWeb(s.bin, kFullRun).code(), 0);
  long runUs =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  std::srand(12345);
  std::string pages = s.dir / "htdocs/store";
  for (int kill = 0; kill < 10; ++kill) {
    long delay = std::rand() % (runUs + 1);
    // A product that only the killed run knows: its page, when that run got to
    // it, is in no earlier deletion list.
    std::string db = ReadFile(s.dir / "data/products.txt");
    std::string newSku = "NEW-" + std::to_string(kill);
    size_t first = db.find('\n') + 1;
    std::string record = db.substr(first, db.find('\n', first) + 1 - first);
    e2e::WriteFile(s.dir / "data/products.txt", db + newSku + record.substr(record.find('\t')));
    KillFullRunAfter(s, delay);
    e2e::WriteFile(s.dir / "data/products.txt", db);
    std::string sku, cleanSku;
    RemoveFirstProduct(s, &sku);
    RemoveFirstProduct(clean, &cleanSku);
    ASSERT_EQ(e2e::RunOutsideWeb(s.bin, kFullRun).code(), 0) << "after a kill at " << delay << " us";
    ASSERT_EQ(e2e::RunOutsideWeb(clean.bin, kFullRun).code(), 0);
    SCOPED_TRACE("kill at " + std::to_string(delay) + " us of " + std::to_string(runUs));
    EXPECT_TRUE(e2e::Contains(ReadFile(s.dir / "bin/tvstore.cfg"), "AllowPagegen\tYes\n"));
    EXPECT_FALSE(e2e::Exists(pages + "/p-" + sku + ".html"));
    EXPECT_FALSE(e2e::Exists(pages + "/p-" + newSku + ".html"));
    std::set<std::string> onDisk;
    for (const std::string& f : e2e::ListFiles(pages))
      if (fs::path(f).extension() == ".html") onDisk.insert(pages + "/" + f);
    EXPECT_EQ(ListedFiles(s.dir / "templates/Rbk4Tuw6"), onDisk);
    EXPECT_EQ(Temporaries(s.dir.path), std::vector<std::string>{});
    EXPECT_EQ(Differences(Contents(clean.dir / "htdocs"), Contents(s.dir / "htdocs")), "");
  }
}

// A store's first run builds its pages out of sight: killed at any moment, it leaves either
// no page directory or the whole of it, and the next run leaves nothing of the killed one.
TEST(KilledRun, AFirstRunShowsAllItsPagesOrNone) {
  DemoStore s(false);
  DemoStore clean(false);
  // The kills fall within the quickest of three first runs: one slowed by a busy machine
  // would leave most of them after the run's end.
  long runUs = 0;
  for (int run = 0; run < 3; ++run) {
    fs::remove_all(clean.dir / "htdocs/store");
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(e2e::RunOutsideWeb(clean.bin, kFullRun).code(), 0);
    long us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                  .count();
    runUs = run == 0 ? us : std::min(runUs, us);
  }
  const auto whole = Contents(clean.dir / "htdocs/store");
  ASSERT_GT(whole.size(), 10u);
  std::srand(4321);
  int none = 0, all = 0;
  for (int kill = 0; kill < 12; ++kill) {
    fs::remove_all(s.dir / "htdocs");
    long delay = std::rand() % (runUs + 1);
    SCOPED_TRACE("kill at " + std::to_string(delay) + " us of " + std::to_string(runUs));
    KillFullRunAfter(s, delay);
    if (e2e::Exists(s.dir / "htdocs/store")) {
      EXPECT_EQ(Differences(whole, Contents(s.dir / "htdocs/store")), "");
      ++all;
    } else {
      ++none;
    }
    fs::remove_all(s.dir / "htdocs/store");
    ASSERT_EQ(e2e::RunOutsideWeb(s.bin, kFullRun).code(), 0);
    EXPECT_EQ(Temporaries(s.dir.path), std::vector<std::string>{});
    EXPECT_EQ(Differences(whole, Contents(s.dir / "htdocs/store")), "");
  }
  EXPECT_GT(none, 0);  // some kills fell while the run wrote its pages
}

}  // namespace

namespace {

// The same on a real file system that runs full: the store's pages on a small tmpfs
// (run as root only, which may mount one), filled up before the run.
TEST(DiskFull, RealFullFileSystemKeepsThePreviousPages) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  DemoStore s(false);
  SteadyState(s);
  std::string pages = s.dir / "htdocs";
  std::string saved = s.dir / "htdocs.saved";
  fs::rename(pages, saved);
  fs::create_directory(pages);
  ASSERT_EQ(std::system(("mount -t tmpfs -o size=4m tmpfs " + pages).c_str()), 0);
  struct Unmount {
    std::string dir;
    ~Unmount() {
      if (!dir.empty() && std::system(("umount " + dir + " 2>/dev/null").c_str()) != 0) dir.clear();
    }
  } unmount{pages};
  ASSERT_EQ(std::system(("cp -a " + saved + "/. " + pages + "/").c_str()), 0);
  fs::remove_all(saved);
  StoreState before(s);
  // Fill what is left, so that the first page that grows a block finds no room.
  std::string filler = pages + "/filler";
  ASSERT_NE(std::system(("dd if=/dev/zero of=" + filler + " bs=4k 2>/dev/null").c_str()), -1);
  e2e::RunResult r = e2e::RunOutsideWeb(s.bin, kFullRun);
  fs::remove(filler);
  StoreState after(s);
  // The pages fail with -8; the asset copy after them fails too and gives the run's result.
  EXPECT_EQ(r.code(), -12) << r.out;
  EXPECT_TRUE(e2e::Contains(r.out, "index.html\t-8\n")) << r.out;
  ExpectSameState(before, after);
}

}  // namespace
