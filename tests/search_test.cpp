// The store's search in whole runs with the real indexer: the gateway and
// indexer configuration written at the start of a full run, the search page,
// and the index that the run leaves, searched with swish-e itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace fs = std::filesystem;
using e2e::Contains;
using e2e::Exists;
using e2e::ReadFile;
using e2e::WriteFile;

namespace {

/// The indexing fixture store, with the shipped indexer wrapper in its swish directory.
struct IndexedStore {
  e2e::TempDir dir;
  std::string bin;
  std::string root;

  IndexedStore() {
    EXPECT_EQ(std::system((std::string(LEAFPRESS_SOURCE_DIR) + "/scripts/install-deps.sh swish-e").c_str()),
              0)
        << "swish-e is needed and could not be installed";
    fs::copy(std::string(LEAFPRESS_SOURCE_DIR) + "/tests/integration_index/store", dir.path,
             fs::copy_options::recursive);
    fs::copy(std::string(LEAFPRESS_SOURCE_DIR) + "/examples/swish", dir / "swish",
             fs::copy_options::recursive);
    bin = e2e::InstallBinary(dir.path);
    root = dir / "htdocs";
  }

  e2e::RunResult Leafpress(const std::vector<std::string>& args) {
    return e2e::RunWithStoreConfig(bin, args);
  }

  /// What swish-e finds in the store's index for a word.
  std::string Search(const std::string& word) {
    return e2e::Run("/usr/bin/swish-e", {"-f", dir / "swish/tvstore.ind", "-w", word}).out;
  }
};

TEST(Search, FullRunConfiguresAndRunsTheIndexer) {
  IndexedStore s;
  auto r = s.Leafpress({"-o", s.root});
  ASSERT_EQ(r.code(), 0) << r.out;

  std::string wcf = ReadFile(s.dir / "swish/tvstore.wcf");
  for (const std::string& line : {
           std::string("SelfURL \"USERPROG#cgi-bin/wwwwais?configure=%2E%2E/swish/tvstore.wcf\"\n"),
           std::string("SwishSource ../swish/tvstore.ind \"Store Index\"\n"),
           std::string("SwishBin ../swish/swish\n"),
           std::string("LeafpressURL USERPROG#cgi-bin/leafpress?-c+tvstore.cfg\n"),
           "SourceRules replace \"" + s.root + "\" \"\"\n",
           std::string("IconUrl /wais/icons\n"),
           std::string("PageTitle ../wais/tvstore.html\n"),
           std::string("MaxHits 40\n"),
           std::string("WebURL \nStoreDir /store\n"),
       }) {
    EXPECT_TRUE(Contains(wcf, line)) << line << "\n---\n" << wcf;
  }
  // A key alone on its line is not a key the writer owns: it is copied.
  EXPECT_TRUE(Contains(wcf, "\nDefaultURL\n"));
  EXPECT_FALSE(Contains(wcf, "# Gateway template"));

  std::string scf = ReadFile(s.dir / "swish/tvstore.scf");
  EXPECT_TRUE(Contains(scf, "IndexDir " + s.root + "/store\n")) << scf;
  EXPECT_TRUE(Contains(scf, "IndexFile ../swish/tvstore.ind\n")) << scf;
  EXPECT_TRUE(Contains(scf, "IndexOnly .html .htm\n")) << scf;

  // The gateway template had no default URL: it is completed in place.
  std::string tmpl = ReadFile(s.dir / "bin/wwwwais.cfg");
  EXPECT_TRUE(Contains(tmpl, "\nDefaultURL \n")) << tmpl;
  EXPECT_TRUE(Contains(tmpl, "# Gateway template of the fixture store"));
  EXPECT_FALSE(Exists(s.dir / "bin/wwwwais.TMP"));

  EXPECT_EQ(ReadFile(s.root + "/store/tvstore.html"),
            "<html><head><title>Search</title></head><body>\n"
            "<form action=\"USERPROG#cgi-bin/wwwwais?configure=%2E%2E/swish/tvstore.wcf\" method=\"get\">"
            "<input name=\"keywords\"><input type=\"submit\" value=\"Search\"></form>\n</body></html>\n");
  EXPECT_TRUE(Contains(ReadFile(s.root + "/store/index.html"), "<a href=\"/store/tvstore.html\">Search</a>"));

  std::string found = s.Search("zebrafish");
  EXPECT_TRUE(Contains(found, "/store/p-A1.html")) << found;
  EXPECT_FALSE(Contains(found, "p-B2.html")) << found;
  EXPECT_TRUE(Contains(s.Search("quokka"), "/store/p-B2.html"));
}

TEST(Search, OnDemandAndSingleSitePageRunsWriteNoSearchFiles) {
  IndexedStore s;
  ASSERT_EQ(s.Leafpress({"-o", s.root}).code(), 0);
  for (const char* f : {"swish/tvstore.wcf", "swish/tvstore.scf", "swish/tvstore.ind"}) {
    ASSERT_TRUE(Exists(s.dir / f)) << f;
    fs::remove(s.dir / f);
  }
  auto page = s.Leafpress({"-p", "A1"});
  EXPECT_EQ(page.code(), 0) << page.out;
  EXPECT_TRUE(Contains(page.out, "<h1>Red Mug</h1>"));
  auto site = s.Leafpress({"-o", s.root, "-s", "1"});
  EXPECT_EQ(site.code(), 0) << site.out;
  for (const char* f : {"swish/tvstore.wcf", "swish/tvstore.scf", "swish/tvstore.ind"}) {
    EXPECT_FALSE(Exists(s.dir / f)) << f;
  }
}

// Without the "PageTitle" line that names it, the search page has no file: the failed-page
// list keeps its nameless entry, and standard error names the gateway template and the line.
TEST(Search, GatewayTemplateWithoutPageTitleIsNamed) {
  IndexedStore s;
  std::string tmpl = ReadFile(s.dir / "bin/wwwwais.cfg");
  size_t title = tmpl.find("PageTitle");
  ASSERT_NE(title, std::string::npos);
  tmpl.erase(title, tmpl.find('\n', title) + 1 - title);
  WriteFile(s.dir / "bin/wwwwais.cfg", tmpl);
  auto out = s.Leafpress({"-o", s.root});
  EXPECT_EQ(out.code(), -8);
  EXPECT_EQ(out.out, "\t-8\n");
  auto err = e2e::RunOutsideWeb(
      "/bin/sh",
      {"-c", "cd '" + (s.dir / "bin") + "' && exec ./leafpress -c tvstore.cfg -o ../htdocs 2>&1 >/dev/null"});
  EXPECT_EQ(err.out,
            "leafpress: " + fs::canonical(s.dir / "bin").string() +
                "/wwwwais.cfg: the search page is not written: the search gateway template has no "
                "\"PageTitle\" line, which names its file; no file of the previous run was removed\n");
}

}  // namespace
