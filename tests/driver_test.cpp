// The entry of leafpress run as a program: command line, result codes and
// their messages, the -b log, the run lock, status queries and background
// launches, and what a web request may ask.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "leafpress/runstatus.h"

using e2e::Contains;
using e2e::ReadFile;
using e2e::WriteFile;

namespace {

/// A small store: program in bin/, store configuration bin/tvstore.cfg, a
/// product database, a template set with a shop home page.
struct Store {
  e2e::TempDir dir;
  std::string bin;
  std::string out;

  explicit Store(const std::string& extraConfig = "", bool allow = true) {
    bin = e2e::InstallBinary(dir.path);
    out = dir / "htdocs";
    WriteConfig(extraConfig, allow);
    WriteFile(dir / "data/products.txt",
              "SKU\tNAME\tTILLVANETEMPLATE\nA1\tWidget\tProduct\nShirts & Ties\tTie\tProduct\n");
    WriteFile(dir / "templates/shop.cfg",
              "ShopHomePage1\tHome;shop/home.html;index.html\nProductPage1\tProduct;shop/product.html\n");
    WriteFile(dir / "templates/shop/home.html", "<html>home</html>\n");
    WriteFile(dir / "templates/shop/product.html", "<p>%%PRODUCT.SKU%%</p>\n");
  }

  void WriteConfig(const std::string& extra, bool allow = true) {
    WriteFile(dir / "bin/tvstore.cfg", std::string("AllowPagegen\t") + (allow ? "Yes" : "No") +
                                           "\nPageGenDynamicProductPages\tNo\n"
                                           "ShoppingCartDirectory\t" + dir.path + "/cart\n"
                                           "PageGenTmpltSet\tshop\nStoreDir\t/store\n"
                                           "ProductDatabase\t../data/products.txt\n"
                                           "PageGenTemplateDir\t" + dir.path + "/templates\n" + extra);
  }

  e2e::RunResult Leafpress(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return e2e::RunOutsideWeb(bin, args, env);
  }
};

TEST(Entry, NoArgumentsPrintsBannerAndUsage) {
  Store s;
  auto r = s.Leafpress({});
  EXPECT_EQ(r.code(), 0);
  EXPECT_TRUE(Contains(r.out, "leafpress"));
  EXPECT_TRUE(Contains(
      r.out, "\nUsage:\nleafpress [-v] -o OutPath -c Cfg [-s num] [-a Alias] [sku [sku [...]]]\n\n"));
  EXPECT_TRUE(Contains(r.out, "\t\tindex to the first sku in this category to display in list\n"));
  EXPECT_FALSE(Contains(r.out, "ReturnCode"));

  auto v = s.Leafpress({"-v"});
  EXPECT_EQ(v.code(), 0);
  EXPECT_TRUE(Contains(v.out, "\nUsage:\nleafpress -c Cfg -p sku\n\n"));
}

TEST(Entry, ResultCodesAndMessages) {
  struct Case {
    const char* name;
    std::string config;  // extra lines, or "none" for a store without AllowPagegen Yes
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"-c last", "", {"-v", "-c"}, -3, "Invalid command line\n"},
      {"-o last", "", {"-v", "-c", "tvstore.cfg", "-o"}, -3, "Invalid command line\n"},
      {"missing config", "", {"-v", "-c", "nosuch.cfg", "-o", "/tmp"}, -2, "File not found: "},
      {"config is a directory", "", {"-v", "-c", "..", "-o", "/tmp"}, -2, "File not found: "},
      {"not allowed",
       "none",
       {"-v", "-c", "tvstore.cfg", "-o", "/tmp"},
       -16,
       "The page generator is not configured to run\n"},
      {"sku required",
       "",
       {"-v", "-c", "tvstore.cfg", "-p"},
       -3,
       "Sku argument required for dynamic pages\n"},
      {"no output path",
       "",
       {"-v", "-c", "tvstore.cfg"},
       -3,
       "Config file, OutPath, TargetDir and ProductDatabase required\n"},
      {"no config",
       "",
       {"-v", "-o", "/tmp"},
       -3,
       "Config file, OutPath, TargetDir and ProductDatabase required\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store s;
    if (c.config == "none") s.WriteConfig("", false);
    auto r = s.Leafpress(c.args);
    EXPECT_EQ(r.code(), c.code) << r.out;
    EXPECT_TRUE(Contains(r.out, c.message)) << r.out;
  }
}

TEST(Entry, RequiredStoreKeys) {
  // A store without a cart directory is reported and still generated.
  struct Case {
    const char* key;
    int code;
  };
  for (const Case& c :
       {Case{"StoreDir", -3}, Case{"PageGenTmpltSet", -3}, Case{"ShoppingCartDirectory", 0}}) {
    SCOPED_TRACE(c.key);
    Store s;
    std::string cfg = ReadFile(s.dir / "bin/tvstore.cfg");
    size_t at = cfg.find(std::string(c.key) + "\t");
    cfg.erase(at, cfg.find('\n', at) - at + 1);
    WriteFile(s.dir / "bin/tvstore.cfg", cfg);
    auto r = s.Leafpress({"-v", "-c", "tvstore.cfg", "-o", s.out});
    EXPECT_EQ(r.code(), c.code) << r.out;
    EXPECT_TRUE(Contains(r.out, std::string(c.key) + " not found in " + s.dir.path + "/bin/tvstore.cfg\n"))
        << r.out;
    EXPECT_EQ(e2e::Exists(s.out + "/store/index.html"), c.code == 0);
  }
}

TEST(Entry, CategoryWordsOfAnOnDemandListPage) {
  // Words after -C are taken while they are not options: a word beginning
  // with '-' counts as category text from three characters on.
  Store s;
  WriteFile(s.dir / "data/products.txt",
            "SKU\tTILLVANECATEGORY\tTILLVANETEMPLATE\n"
            "S1\tSummer Sale --Clearance\tProduct\nS2\tSummer\tProduct\nS3\tSummer Sale\tProduct\n");
  WriteFile(s.dir / "templates/shop/list.html",
            "<!-- PAGEGEN_PRODUCTLIST_BEGIN -->%%PRODUCT.SKU%% <!-- PAGEGEN_PRODUCTLIST_END -->\n");
  struct Case {
    std::vector<std::string> words;
    std::string page;
  };
  const std::vector<Case> cases = {
      {{"-C", "Summer", "Sale", "--Clearance", "-f", "0"}, "S1 \n"},
      {{"-C", "Summer", "-C", "Sale", "-f", "0"}, "S3 \n"},  // a second -C extends the category
      {{"-C", "Summer", "-x", "-Z", "-f", "0"}, "S2 \n"},    // unknown letters are ignored
      {{"-C", "Summer", "-vv", "-f", "0"}, "\n"},            // the category 'Summer -vv' has no products
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-c", "tvstore.cfg", "-t", "shop/list.html"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto r = s.Leafpress(args);
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_EQ(r.out, "Content-type: text/html\n\n" + c.page);
  }
  // '-v' ends the category and makes the run verbose; '-vv' standing as an option is -v too.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"-C", "Summer", "-v", "-f", "0"},
                                                std::vector<std::string>{"-vv", "-C", "Summer", "-f", "0"}}) {
    std::vector<std::string> args = {"-c", "tvstore.cfg", "-t", "shop/list.html"};
    args.insert(args.end(), words.begin(), words.end());
    auto v = s.Leafpress(args);
    EXPECT_EQ(v.code(), 0) << v.out;
    EXPECT_TRUE(Contains(v.out, "Store Config: " + s.dir.path + "/bin/tvstore.cfg\n")) << v.out;
    ASSERT_GE(v.out.size(), 5u);
    EXPECT_EQ(v.out.substr(v.out.size() - 5), "\nS2 \n") << v.out;
  }
}

TEST(Entry, StoreNameOfTheSearchIndexIsTheConfigurationFileName) {
  // A '.' in the directory part of the -c word does not cut the store name.
  e2e::TempDir dir;
  std::filesystem::copy(std::string(LEAFPRESS_SOURCE_DIR) + "/tests/integration_index/store", dir.path,
                        std::filesystem::copy_options::recursive);
  e2e::MakeDirs(dir / "swish");
  std::filesystem::copy(std::string(LEAFPRESS_SOURCE_DIR) + "/examples/swish/swish.cfg",
                        dir / "swish/swish.cfg");
  std::string bin = e2e::InstallBinary(dir.path);
  auto r = e2e::RunOutsideWeb(bin, {"-c", "./tvstore.cfg", "-o", dir / "htdocs"});
  EXPECT_EQ(r.code(), 0) << r.out;
  EXPECT_TRUE(e2e::Exists(dir / "swish/tvstore.wcf"));
  EXPECT_TRUE(e2e::Exists(dir / "htdocs/store/tvstore.html"));
  EXPECT_FALSE(e2e::Exists(dir / "swish/.wcf"));
}

TEST(Entry, MissingProductDatabase) {
  Store s("ProductDatabase\t../data/none.txt\n");
  std::string cfg = ReadFile(s.dir / "bin/tvstore.cfg");
  cfg.erase(cfg.find("ProductDatabase\t../data/products.txt\n"),
            std::string("ProductDatabase\t../data/products.txt\n").size());
  WriteFile(s.dir / "bin/tvstore.cfg", cfg);
  auto r = s.Leafpress({"-v", "-c", "tvstore.cfg", "-o", s.out});
  EXPECT_EQ(r.code(), -2);
  EXPECT_TRUE(Contains(r.out, "File not found: " + s.dir.path + "/data/none.txt\n")) << r.out;
}

TEST(Entry, OutputDirectoryThatCannotBeCreated) {
  Store s;
  WriteFile(s.dir / "plainfile", "x");
  auto r = s.Leafpress({"-v", "-c", "tvstore.cfg", "-o", s.dir / "plainfile"});
  EXPECT_EQ(r.code(), -4);
  EXPECT_TRUE(Contains(r.out, "Unable to create directory: " + s.dir.path + "/plainfile/store/\n")) << r.out;
}

TEST(Entry, MissingTemplateSet) {
  Store s;
  unlink((s.dir / "templates/shop.cfg").c_str());
  auto r = s.Leafpress({"-v", "-c", "tvstore.cfg", "-o", s.out});
  EXPECT_EQ(r.code(), -5);
  EXPECT_TRUE(
      Contains(r.out, "Error processing template set config file " + s.dir.path + "/templates/shop.cfg\n"))
      << r.out;
}

TEST(Entry, BackgroundLogEndsWithReturnCode) {
  Store s;
  s.WriteConfig("", false);
  WriteFile(s.dir / "bin/pgstatus.log", "an earlier run's report\n");
  auto r = s.Leafpress({"-b", "-c", "tvstore.cfg", "-o", "/x"});
  EXPECT_EQ(r.code(), -16);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(s.dir / "bin/pgstatus.log"), "ReturnCode=-16");

  // A run that gets the lock empties the log and reports everything into it.
  s.WriteConfig("");
  auto full = s.Leafpress({"-v", "-b", "-c", "tvstore.cfg", "-o", s.out});
  EXPECT_EQ(full.code(), 0);
  EXPECT_EQ(full.out, "");
  std::string log = ReadFile(s.dir / "bin/pgstatus.log");
  EXPECT_EQ(log.rfind("\nleafpress - store page generator", 0), 0u) << log;
  EXPECT_TRUE(Contains(log, "Output Path: " + s.out + "/store/\n")) << log;
  EXPECT_EQ(log.substr(log.size() - 22), "Done rc=0\nReturnCode=0") << log;
}

// "ProductAPILibConfig": a connection string reaches the plug-in as written and is shown as
// written, its password masked, in the report (-v) and the log (-b); a path is made absolute
// as before. The plug-in's records carry the value it got.
TEST(Entry, LibraryConfigurationIsShownWithoutPasswords) {
  struct Case {
    std::string value;
    std::string shown;   // the report's line; "@" is the store's directory
    std::string passed;  // what the plug-in got
  } cases[] = {
      {"host=/run/postgresql dbname=shop password=S3cretPW", "host=/run/postgresql dbname=shop password=***",
       "host=/run/postgresql dbname=shop password=S3cretPW"},
      {"postgresql://web:S3cretPW@db.example/shop?sslmode=require",
       "postgresql://web:***@db.example/shop?sslmode=require",
       "postgresql://web:S3cretPW@db.example/shop?sslmode=require"},
      {"service=shop", "service=shop", "service=shop"},
      {"../data/products.sqlite", "@/data/products.sqlite", "@/data/products.sqlite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Store s("ProductAPILibrary\t" LP_PLUGIN_MEMDB "\nProductAPILibConfig\t" + c.value + "\n");
    // The plug-in's products name no template: the default one lists them.
    WriteFile(
        s.dir / "templates/shop.cfg",
        "ShopHomePage1\tHome;shop/home.html;index.html\nDefaultProductPage\tProduct;shop/product.html\n");
    WriteFile(s.dir / "templates/shop/home.html",
              "<!-- PAGEGEN_PRODUCTLIST_BEGIN -->[%%PRODUCT.LIBCONFIG%%]<!-- PAGEGEN_PRODUCTLIST_END -->\n");
    auto at = [&](std::string text) {
      for (size_t i; (i = text.find(s.dir.path)) != std::string::npos;)
        text.replace(i, s.dir.path.size(), "@");
      return text;
    };
    auto report = e2e::RunOutsideWeb("/bin/sh", {"-c", s.bin + " -v -c tvstore.cfg -o " + s.out + " 2>&1"});
    EXPECT_EQ(report.code(), 0) << report.out;
    EXPECT_TRUE(Contains(at(report.out), "\nAPI Library Config: " + c.shown + "\n")) << report.out;
    EXPECT_FALSE(Contains(report.out, "S3cretPW")) << report.out;
    std::string page = ReadFile(s.out + "/store/index.html");
    EXPECT_TRUE(Contains(at(page), "[" + c.passed + "]")) << page;

    auto background =
        e2e::RunOutsideWeb("/bin/sh", {"-c", s.bin + " -v -b -c tvstore.cfg -o " + s.out + " 2>&1"});
    EXPECT_EQ(background.code(), 0) << background.out;
    std::string log = ReadFile(s.dir / "bin/pgstatus.log");
    EXPECT_TRUE(Contains(at(log), "\nAPI Library Config: " + c.shown + "\n")) << log;
    EXPECT_FALSE(Contains(log + background.out, "S3cretPW")) << log;
  }
}

TEST(Entry, RunLockHeldByAnotherProcess) {
  Store s;
  std::string status = s.dir / "bin/pgstatus.pid";
  int fd = open(status.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lockf(fd, F_TLOCK, 1), 0);
  WriteFile(s.dir / "bin/pgstatus.log", "the active run's report\n");
  auto start = std::chrono::steady_clock::now();
  auto r = s.Leafpress({"-b", "-c", "tvstore.cfg", "-o", s.out});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.code(), -50);
  EXPECT_EQ(r.out, "Page generator already running\n");
  EXPECT_GE(seconds, 0.9);
  EXPECT_TRUE(e2e::Exists(status));
  // The log of the run that holds the lock is left alone.
  EXPECT_EQ(ReadFile(s.dir / "bin/pgstatus.log"), "the active run's report\n");
  close(fd);
}

TEST(Entry, WebRequestsMayOnlyAskForPagesOnDemand) {
  struct Case {
    const char* query;
  };
  const std::vector<Case> refused = {
      {"-c+tvstore.cfg"},                   // a full run
      {"-c+tvstore.cfg+A1"},                // a SKU run
      {"-c+tvstore.cfg+-d"},                // copy only
      {"-c+tvstore.cfg+-s+0"},              // site pages
      {"-p+-c+tvstore.cfg+-o+/tmp+A1"},     // an output path
      {"-p+-c+tvstore.cfg+-b+A1"},          // a log
      {"-p+-c+tvstore.cfg+-a+%3Cx%3E+A1"},  // an alias
      {"-p+-c+../bin/tvstore.cfg+A1"},      // a configuration outside the program's directory
      {"-p+-c+/etc/passwd+A1"},
      {"-c+tvstore.cfg+-t+../../secret.html+-f+0"},  // a template outside the template directory
      {"-c+tvstore.cfg+-t+/etc/passwd+-f+0"},
      {"-p+-c+tvstore.cfg+A1%00X"},  // a decoded NUL would cut the word short
      {"-p+-c+tvstore.cfg+A1%00"},
      {"-p+-c+tvstore.cfg+A1%@0"},  // a pair that decodes to NUL as well
      {"-p%00+-c+tvstore.cfg+A1"},
      {"-p+-c+tvstore.cfg%00.x+A1"},
      {"-c+tvstore.cfg+-t+shop/home.html%00.x+-f+0"},
      {""},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.query);
    Store s;
    auto r = s.Leafpress({}, {"GATEWAY_INTERFACE=CGI/1.1", std::string("QUERY_STRING=") + c.query});
    EXPECT_EQ(r.code(), -3) << r.out;
    EXPECT_TRUE(Contains(r.out, "Status: 400 Bad Request\n")) << r.out;
    EXPECT_FALSE(e2e::Exists(s.dir / "bin/pgstatus.pid"));
    EXPECT_FALSE(e2e::Exists(s.dir / "bin/pgstatus.log"));
    EXPECT_FALSE(e2e::Exists(s.out));
  }
}

TEST(Entry, WebRequestWordsComeFromTheQuery) {
  // '-v' is ignored in a web request: nothing may precede the response header.
  // The server's own words (here with a shell escape) are not used.
  Store s;
  auto r =
      s.Leafpress({"-v", "-p", "-c", "tvstore.cfg", "Shirts", "\\&", "Ties"},
                  {"GATEWAY_INTERFACE=CGI/1.1", "QUERY_STRING=-v+-p+-c+tvstore.cfg+Shirts%20%26%20Ties"});
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, "Content-type: text/html\n\n<p>Shirts & Ties</p>\n");

  auto unknown = s.Leafpress({}, {"GATEWAY_INTERFACE=CGI/1.1", "QUERY_STRING=-p+-c+tvstore.cfg+B9"});
  EXPECT_EQ(unknown.out.rfind("Status: 404 Not Found\nContent-type: text/html\n\n", 0), 0u) << unknown.out;
}

/// Runs the rest of a scope in another working directory.
struct InDirectory {
  char saved[4096];
  explicit InDirectory(const std::string& dir) {
    if (getcwd(saved, sizeof saved) == nullptr) saved[0] = '\0';
    EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
  }
  ~InDirectory() { EXPECT_EQ(chdir(saved), 0); }
};

/// A child process that holds the lock on the first byte of path until it is killed; -1 on failure.
pid_t HoldLock(const std::string& path) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    char ok = fd >= 0 && lockf(fd, F_TLOCK, 1) == 0 ? '1' : '0';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char ok = '0';
  if (pid > 0 && (read(ready[0], &ok, 1) != 1 || ok != '1')) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  close(ready[0]);
  return pid;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(RunStatus, StatusQueriesAndAKilledRun) {
  Store s;
  const std::string status = s.dir / "bin/pgstatus.pid";
  {
    InDirectory in(s.dir / "bin");
    EXPECT_EQ(PG_ExecutionStatus(), 2);
  }
  ASSERT_TRUE(e2e::Exists(status));  // the query leaves an empty status file
  EXPECT_EQ(ReadFile(status), "");

  pid_t run = HoldLock(status);
  ASSERT_GT(run, 0);
  auto start = std::chrono::steady_clock::now();
  {
    InDirectory in(s.dir / "bin");
    EXPECT_EQ(PG_ExecutionStatus(), 1);
  }
  EXPECT_GE(SecondsSince(start), 0.9);

  // A killed run leaves the file; its lock went with it.
  kill(run, SIGKILL);
  waitpid(run, nullptr, 0);
  ASSERT_TRUE(e2e::Exists(status));
  {
    InDirectory in(s.dir / "bin");
    EXPECT_EQ(PG_ExecutionStatus(), 2);
  }
  auto r = s.Leafpress({"-c", "tvstore.cfg", "-o", s.out});
  EXPECT_EQ(r.code(), 0) << r.out;
  EXPECT_TRUE(e2e::Exists(s.out + "/store/index.html"));
  EXPECT_FALSE(e2e::Exists(status));  // removed by the run that held the lock
}

TEST(RunStatus, LaunchAndForgetRunsTheCommandWithItsWords) {
  e2e::TempDir dir;
  const std::string program = dir / "args.sh";
  WriteFile(program, "#!/bin/sh\n{ echo \"$0\"; for a in \"$@\"; do echo \"$a\"; done; } > " + dir.path +
                         "/args.tmp\nmv " + dir.path + "/args.tmp " + dir.path + "/args\n");
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  std::string line = program + "  -b -c   tvstore.cfg";
  pid_t caller = fork();
  if (caller == 0) {
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    PG_LaunchAndForget(text.data());
    _exit(1);  // not reached
  }
  int st = -1;
  ASSERT_EQ(waitpid(caller, &st, 0), caller);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  auto start = std::chrono::steady_clock::now();
  while (!e2e::Exists(dir / "args") && SecondsSince(start) < 10) usleep(20000);
  EXPECT_EQ(ReadFile(dir / "args"), program + "\n-b\n-c\ntvstore.cfg\n");
}

}  // namespace
