/*
 * Runs the index session against real files in scratch directories and checks the configurations
 * it writes, the two session values and the indexer run. The session lives in global buffers and
 * uses relative paths, so a session test needs a reset first and bin/ as the current directory.
 * The message catalogue is checked separately, without a session.
 */
#include "index/idxapi.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "index/idxutil.h"
#include "index/index_testing.h"
#include "util/vprint.h"

using index_testing::Exists;
using index_testing::Read;
using index_testing::ScratchDir;
using index_testing::Write;

namespace {

// The session and its settings are globals, so they are reset on both sides of a test; a session
// left over from one would break the null checks of another.
class IndexSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetIndexSession();
    SetVerbose(0);
  }
  void TearDown() override {
    ResetIndexSession();
    SetVerbose(0);
  }
};

/// A store directory laid out as a full run finds it: the program's directory bin/
/// with the gateway template, the swish template in ../swish/.
void LayOutStore(const ScratchDir& dir) {
  // The bare ExeExtension key clears the default "exe", so the expected URLs name wwwwais without
  // a suffix. SourceRules needs a quoted part: without it GetRootDir leaves the HTML root and the
  // wais directory empty.
  Write(dir / "bin/wwwwais.cfg",
        "# gateway\n"
        "SelfURL x\n"
        "SourceRules replace \"x\" \"\"\n"
        "PageTitle x\n"
        "ExeExtension\n"
        "MaxHits 40\n");
  Write(dir / "swish/swish.cfg", "IndexDir x\nIndexFile x\nIndexOnly .html\n");
}

TEST_F(IndexSessionTest, NoSessionGivesNoValues) {
  EXPECT_EQ(GetIndexHtmlOut(), nullptr);
  EXPECT_EQ(GetIndexSelfURL(), nullptr);
}

TEST_F(IndexSessionTest, MissingGatewayTemplateFailsAndWritesNothing) {
  ScratchDir dir;
  Write(dir / "swish/swish.cfg", "IndexDir x\n");
  // Both starts fail in GetRootDir, before an output file is opened.
  EXPECT_EQ(InitIndex("/shop", "/store/", "", "/www/docs"), 0);
  EXPECT_EQ(InitIndexNoCreate("/shop", "/store/", "", "/www/docs"), 0);
  EXPECT_EQ(GetIndexHtmlOut(), nullptr);
  EXPECT_EQ(GetIndexSelfURL(), nullptr);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "bin"), {}), 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "swish"), {}), 1);
}

TEST_F(IndexSessionTest, InitIndexWritesBothConfigurations) {
  ScratchDir dir;
  LayOutStore(dir);
  EXPECT_EQ(InitIndex("/shop", "/store/", "", "/www/docs"), 1);
  EXPECT_STREQ(szCFG, "../swish//shop.wcf");
  // The pair of dots becomes %2E%2E, while the single dot before wcf stays. The comment line is
  // dropped, WebURL and StoreDir follow the template's lines, and StoreDir has no final slash
  // because StartSession removed it.
  EXPECT_EQ(Read(dir / "swish/shop.wcf"),
            "SelfURL \"USERPROG#cgi-bin/wwwwais?configure=%2E%2E/swish//shop.wcf\"\n"
            "SourceRules replace \"/www/docs\" \"\"\n"
            "PageTitle ../wais//shop.html\n"
            "ExeExtension\n"
            "MaxHits 40\n"
            "WebURL \n"
            "StoreDir /store\n");
  // The names of this file and of the index are szCFG with wcf replaced by scf and ind.
  EXPECT_EQ(Read(dir / "swish/shop.scf"),
            "IndexDir /www/docs/store\nIndexFile ../swish//shop.ind\nIndexOnly .html\n");
  ASSERT_NE(GetIndexHtmlOut(), nullptr);
  EXPECT_STREQ(GetIndexHtmlOut(), "/store/shop.html");
  ASSERT_NE(GetIndexSelfURL(), nullptr);
  EXPECT_STREQ(GetIndexSelfURL(), "USERPROG#cgi-bin/wwwwais?configure=%2E%2E/swish//shop.wcf");
  // The template had no default URL: it went through the rewrite and came back whole.
  EXPECT_FALSE(Exists(dir / "bin/wwwwais.TMP"));
  EXPECT_EQ(Read(dir / "bin/wwwwais.cfg").substr(0, 9), "# gateway");
}

TEST_F(IndexSessionTest, InitIndexStopsAtTheFirstFailure) {
  ScratchDir dir;
  LayOutStore(dir);
  std::filesystem::remove(dir / "swish/swish.cfg");
  EXPECT_EQ(InitIndex("/shop", "/store/", "", "/www/docs"), 0);
  // The page path is already in its buffer, but Init is set only after the last writer succeeds,
  // so the getter still gives null.
  EXPECT_EQ(GetIndexHtmlOut(), nullptr);
  // The gateway configuration written before the failing step stays.
  EXPECT_TRUE(Exists(dir / "swish/shop.wcf"));
  EXPECT_FALSE(Exists(dir / "swish/shop.scf"));
}

TEST_F(IndexSessionTest, NoCreateComputesTheValuesOnly) {
  struct Case {
    const char* htmlPath;
    const char* alias;
    const char* htmlOut;
  } cases[] = {
      {"/shop/store/", "/shop", "/store/shop.html"},
      // A store path that repeats the HTML root loses everything up to it.
      {"x/www/docs/s/", "", "/s/shop.html"},
  };
  // The first path loses its alias: /shop/store becomes /store, then /store/shop.html. The second
  // becomes x/www/docs/s/shop.html and is cut after /www/docs. The session is not reset between
  // rounds; a new start overwrites the old values.
  for (const Case& c : cases) {
    ScratchDir dir;
    LayOutStore(dir);
    EXPECT_EQ(InitIndexNoCreate("/shop", c.htmlPath, c.alias, "/www/docs"), 1);
    EXPECT_STREQ(GetIndexHtmlOut(), c.htmlOut);
    EXPECT_STREQ(GetIndexSelfURL(), "USERPROG#cgi-bin/wwwwais?configure=%2E%2E/swish//shop.wcf");
    EXPECT_FALSE(Exists(dir / "swish/shop.wcf"));
    EXPECT_FALSE(Exists(dir / "swish/shop.scf"));
  }
}

TEST_F(IndexSessionTest, ShutdownRunsTheIndexerFromTheStartDirectory) {
  ScratchDir dir;
  LayOutStore(dir);
  index_testing::FakeIndexer(dir, "swish");

  ShutdownIndex();
  EXPECT_FALSE(Exists(dir / "swish/args.txt"));  // no session yet

  ASSERT_EQ(InitIndex("/shop", "/store/", "", "/www/docs"), 1);
  ShutdownIndexNoCreate();
  EXPECT_FALSE(Exists(dir / "swish/args.txt"));

  ASSERT_EQ(chdir((dir / "swish").c_str()), 0);
  ShutdownIndex();
  EXPECT_EQ(Read(dir / "swish/args.txt"), "-c\n../swish//shop.scf\n");
  // ../swish/ resolves from swish/ as well, so it is the recorded directory that proves the move
  // to bin/.
  EXPECT_EQ(Read(dir / "swish/cwd.txt"), std::filesystem::canonical(dir / "bin").string() + "\n");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), std::filesystem::canonical(dir / "swish").string());
  // The session goes on answering after the indexer run.
  EXPECT_STREQ(GetIndexHtmlOut(), "/store/shop.html");
}

TEST(MessageCatalogue, Texts) {
  EXPECT_STREQ(GetMessageStr(9019), "Can't open Swish configuration file template ( swish.cfg ).\n");
  EXPECT_STREQ(GetMessageStr(9002), "Store Index");
  EXPECT_STREQ(GetMessageStr(12345), "");
  EXPECT_STREQ(GetMessageStr(0), "");

  // Every number that the system prints has a text, with the arguments its callers pass.
  std::vector<int> numbers = {3000, 3002, 3018, 9001, 9022, 9023};
  for (int n = 18008; n <= 18035; ++n) numbers.push_back(n);
  for (int n : numbers) {
    std::string text = GetMessageStr(n);
    EXPECT_FALSE(text.empty()) << n;
    size_t conversions = 0;
    // Stepping over the character after a percent sign keeps a doubled sign from counting twice;
    // it fails the check for s instead.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
      if (text[i] == '%') {
        EXPECT_EQ(text[i + 1], 's') << n;
        ++conversions;
        ++i;
      }
    }
    // A text used as a format must not expect more arguments than its callers pass: one for 3002
    // and 3018, none for the others here.
    EXPECT_EQ(conversions, (n == 3002 || n == 3018) ? 1u : 0u) << n;
  }
}

}  // namespace
