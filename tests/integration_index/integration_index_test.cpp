// The index session and the indexer run against Debian's swish-e, through the
// shipped indexer wrapper, on a fixture store laid out as a full run finds it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "index/idxapi.h"
#include "index/idxutil.h"
#include "index/index_testing.h"
#include "util/vprint.h"

namespace fs = std::filesystem;
using index_testing::Read;
using index_testing::ScratchDir;
using index_testing::Write;

namespace {

bool HaveSwish() {
  return std::system("command -v swish-e >/dev/null 2>&1") == 0;
}

/// What swish-e answers for word in the index: its whole answer, which holds one
/// line per hit ("rank path "title" size") or "err: no results".
std::string Search(const std::string& index, const std::string& word) {
  std::string cmd = "swish-e -H1 -f '" + index + "' -w '" + word + "' 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

/// True when the index was searched and the word is in no document.
bool NotFound(const std::string& answer) {
  return answer.find("\nerr: no results\n") != std::string::npos;
}

class SwishIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int installStatus = 0;
    if (!HaveSwish()) {
      // Test processes may run side by side; one installation at a time.
      std::string install = "flock /tmp/leafpress-install-deps.lock " + std::string(LEAFPRESS_SOURCE_DIR) +
                            "/scripts/install-deps.sh swish-e";
      installStatus = std::system(install.c_str());
    }
    ASSERT_TRUE(HaveSwish()) << "swish-e is not installed and scripts/install-deps.sh could not install it"
                             << " (status " << installStatus << ")";
    ResetIndexSession();
    SetVerbose(0);
    std::strcpy(lpStoreCFG, "tvstore.cfg");
  }
  void TearDown() override {
    ResetIndexSession();
    SetVerbose(0);
  }

  /// The fixture store in dir: bin/ (the working directory) with the store and
  /// gateway configuration and the product database, swish/ with the shipped
  /// indexer files, docs/ as the HTML root. extraStoreLines are appended to the
  /// store configuration (a later line of the same name wins).
  void LayOut(const ScratchDir& dir, const std::string& extraStoreLines) {
    for (const char* f : {"tvstore.cfg", "wwwwais.cfg", "prod.txt"}) {
      fs::copy_file(std::string(FIXTURE_STORE_DIR) + "/bin/" + f, dir / ("bin/" + std::string(f)));
    }
    fs::create_directories(dir / "swish");
    for (const char* f : {"swish", "swish-products", "swish.cfg"}) {
      fs::copy_file(std::string(LEAFPRESS_SOURCE_DIR) + "/examples/swish/" + f,
                    dir / ("swish/" + std::string(f)));
    }
    // GetConfigItem takes the first matching line, so overrides go in front.
    std::string cfg = Read(dir / "bin/tvstore.cfg");
    Write(dir / "bin/tvstore.cfg", extraStoreLines + cfg);
  }

  std::string Page(const std::string& title, const std::string& text) {
    return "<html><head><title>" + title + "</title></head><body>\n<h1>" + title + "</h1>\n<p>" + text +
           "</p>\n</body></html>\n";
  }

  /// Starts the session for the store '/shop' at '/store/' and runs the indexer.
  void IndexStore(const ScratchDir& dir) {
    ASSERT_EQ(InitIndex("/shop", "/store/", "", (dir / "docs").c_str()), 1);
    EXPECT_NE(Read(dir / "swish/shop.scf").find("\nIndexDir " + dir / "docs/store\n"), std::string::npos);
    ShutdownIndex();
  }
};

TEST_F(SwishIndexTest, StorePagesAreFoundByTheirWords) {
  ScratchDir dir;
  LayOut(dir, "");
  Write(dir / "docs/store/index.html", Page("Fixture store", "Welcome to the fixture store"));
  Write(dir / "docs/store/p-A1.html", Page("Red Mug", "A sturdy zebrafish mug for tea"));
  Write(dir / "docs/store/p-B2.html", Page("Blue Plate", "A porcelain plate with a quokka pattern"));
  Write(dir / "docs/store/logo.gif", "GIF89a zebrafish");
  IndexStore(dir);

  std::string index = dir / "swish/shop.ind";
  std::string hits = Search(index, "zebrafish");
  EXPECT_NE(hits.find(dir / "docs/store/p-A1.html \"Red Mug\""), std::string::npos) << hits;
  EXPECT_EQ(hits.find("p-B2.html"), std::string::npos) << hits;
  EXPECT_EQ(hits.find("logo.gif"), std::string::npos) << hits;
  hits = Search(index, "quokka");
  EXPECT_NE(hits.find(dir / "docs/store/p-B2.html \"Blue Plate\""), std::string::npos) << hits;
  EXPECT_TRUE(NotFound(Search(index, "nosuchword")));
}

TEST_F(SwishIndexTest, OnDemandProductsAreIndexedFromTheDatabase) {
  ScratchDir dir;
  LayOut(dir, "PageGenDynamicProductPages\tyes\n");
  // Product pages of such a store are not on disk; the shop home page is.
  Write(dir / "docs/store/index.html", Page("Fixture store", "Welcome to the fixture store"));
  IndexStore(dir);

  std::string index = dir / "swish/shop.ind";
  std::string hits = Search(index, "zebrafish");
  EXPECT_NE(hits.find(" /cgi-bin/leafpress?-p+-c+tvstore.cfg+A1 \"Red Mug\""), std::string::npos) << hits;
  EXPECT_EQ(hits.find("+B2"), std::string::npos) << hits;
  hits = Search(index, "quokka");
  EXPECT_NE(hits.find(" /cgi-bin/leafpress?-p+-c+tvstore.cfg+B2 \"Blue Plate\""), std::string::npos) << hits;
  hits = Search(index, "welcome");
  EXPECT_NE(hits.find(dir / "docs/store/index.html"), std::string::npos) << hits;
  // The product template is not part of a product's text.
  EXPECT_TRUE(NotFound(Search(index, "vosk1")));
  // Only the merged index is left beside the configuration.
  EXPECT_FALSE(fs::exists(dir / "swish/shop.ind.pages"));
  EXPECT_FALSE(fs::exists(dir / "swish/shop.ind.products"));
}

TEST_F(SwishIndexTest, LibraryStoresIndexTheirPages) {
  ScratchDir dir;
  // The products of a product API library cannot be read by the indexer; its
  // arguments must still not stop the pages from being indexed.
  LayOut(
      dir,
      "PageGenDynamicProductPages\tyes\nProductAPILibrary\tlib/products.so\nProductAPILibConfig\tapi.cfg\n");
  Write(dir / "docs/store/index.html", Page("Fixture store", "Welcome to the fixture store"));
  IndexStore(dir);

  std::string index = dir / "swish/shop.ind";
  EXPECT_NE(Search(index, "welcome").find(dir / "docs/store/index.html"), std::string::npos);
  EXPECT_TRUE(NotFound(Search(index, "zebrafish")));
}

}  // namespace
