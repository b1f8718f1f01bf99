// The entry of leafpress run as a program: command line, result codes and
// their messages, the -b log, the run lock, and what a web request may ask.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e_support.h"

using e2e::ReadFile;
using e2e::Run;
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
    std::vector<std::string> clean = {"-GATEWAY_INTERFACE", "-QUERY_STRING", "-PATH_INFO", "-PATH_TRANSLATED"};
    clean.insert(clean.end(), env.begin(), env.end());
    return Run(bin, args, clean);
  }
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Entry, NoArgumentsPrintsBannerAndUsage) {
  Store s;
  auto r = s.Leafpress({});
  EXPECT_EQ(r.code(), 0);
  EXPECT_TRUE(Contains(r.out, "leafpress"));
  EXPECT_TRUE(Contains(r.out, "\nUsage:\nleafpress [-v] -o OutPath -c Cfg [-s num] [-a Alias] [sku [sku [...]]]\n\n"));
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
      {"not allowed", "none", {"-v", "-c", "tvstore.cfg", "-o", "/tmp"}, -16,
       "The page generator is not configured to run\n"},
      {"sku required", "", {"-v", "-c", "tvstore.cfg", "-p"}, -3, "Sku argument required for dynamic pages\n"},
      {"no output path", "", {"-v", "-c", "tvstore.cfg"}, -3,
       "Config file, OutPath, TargetDir and ProductDatabase required\n"},
      {"no config", "", {"-v", "-o", "/tmp"}, -3,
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
  for (const char* key : {"StoreDir", "PageGenTmpltSet"}) {
    SCOPED_TRACE(key);
    Store s;
    std::string cfg = ReadFile(s.dir / "bin/tvstore.cfg");
    size_t at = cfg.find(std::string(key) + "\t");
    cfg.erase(at, cfg.find('\n', at) - at + 1);
    WriteFile(s.dir / "bin/tvstore.cfg", cfg);
    auto r = s.Leafpress({"-v", "-c", "tvstore.cfg", "-o", s.out});
    EXPECT_EQ(r.code(), -3);
    EXPECT_TRUE(Contains(r.out, std::string(key) + " not found in " + s.dir.path + "/bin/tvstore.cfg\n")) << r.out;
  }
}

TEST(Entry, MissingProductDatabase) {
  Store s("ProductDatabase\t../data/none.txt\n");
  std::string cfg = ReadFile(s.dir / "bin/tvstore.cfg");
  cfg.erase(cfg.find("ProductDatabase\t../data/products.txt\n"), std::string("ProductDatabase\t../data/products.txt\n").size());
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
  EXPECT_TRUE(Contains(r.out, "Error processing template set config file " + s.dir.path + "/templates/shop.cfg\n"))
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
      {"-c+tvstore.cfg"},                        // a full run
      {"-c+tvstore.cfg+A1"},                     // a SKU run
      {"-c+tvstore.cfg+-d"},                     // copy only
      {"-c+tvstore.cfg+-s+0"},                   // site pages
      {"-p+-c+tvstore.cfg+-o+/tmp+A1"},          // an output path
      {"-p+-c+tvstore.cfg+-b+A1"},               // a log
      {"-p+-c+tvstore.cfg+-a+%3Cx%3E+A1"},       // an alias
      {"-p+-c+../bin/tvstore.cfg+A1"},           // a configuration outside the program's directory
      {"-p+-c+/etc/passwd+A1"},
      {"-c+tvstore.cfg+-t+../../secret.html+-f+0"},  // a template outside the template directory
      {"-c+tvstore.cfg+-t+/etc/passwd+-f+0"},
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
  auto r = s.Leafpress({"-v", "-p", "-c", "tvstore.cfg", "Shirts", "\\&", "Ties"},
                       {"GATEWAY_INTERFACE=CGI/1.1", "QUERY_STRING=-v+-p+-c+tvstore.cfg+Shirts%20%26%20Ties"});
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, "Content-type: text/html\n\n<p>Shirts & Ties</p>\n");

  auto unknown = s.Leafpress({}, {"GATEWAY_INTERFACE=CGI/1.1", "QUERY_STRING=-p+-c+tvstore.cfg+B9"});
  EXPECT_EQ(unknown.out.rfind("Status: 404 Not Found\nContent-type: text/html\n\n", 0), 0u) << unknown.out;
}

}  // namespace
