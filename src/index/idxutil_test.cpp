/*
 * Checks the functions that build configuration lines, read and rewrite the gateway template, and
 * start the indexer. Most cases are rows of a table: the test puts the inputs into the session's
 * global buffers or into files, calls the function, then compares the returned line, the globals
 * it changed or the file it wrote. Because the globals are process-wide, the fixture resets them
 * around its tests. Tests that touch files first enter a scratch directory, whose bin/ is the
 * working directory, so "../swish/" resolves inside it. The indexer is replaced by a shell script
 * that records how it was started.
 */
#include "index/idxutil.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "index/idxapi.h"
#include "index/index_testing.h"
#include "util/vprint.h"

using index_testing::Exists;
using index_testing::Read;
using index_testing::ScratchDir;
using index_testing::Write;
using index_testing::WriteScript;

namespace {

/// The session values of a store '/shop' under the HTML root '/www/docs' with the
/// default index settings and an empty extension.
void DefaultSession() {
  // The reset comes first because it also supplies values that are not set below: the expected
  // lines rely on "cgi-bin", "../swish/", "tvstore.cfg" and "/wais/icons" being in place after it.
  ResetIndexSession();
  SetVerbose(0);
  std::strcpy(gszRootDir, "/www/docs");
  std::strcpy(gszWaisDir, "../wais/");
  szExeExtension[0] = '\0';
}

// Resets on both sides of a test, so that neither values left by an earlier test nor those set
// here leak through the globals. The plain TEST cases in between do not get this and must clean up
// what they set.
class IndexUtilTest : public ::testing::Test {
 protected:
  void SetUp() override { DefaultSession(); }
  void TearDown() override {
    ResetIndexSession();
    SetVerbose(0);
  }
};

// Runs one line builder on a 256-byte buffer and returns the line. The buffer is filled with 'x'
// beforehand, so it holds no zero byte and the terminator has to come from the builder.
std::string Build(const std::function<void(char*, size_t)>& builder) {
  char line[256];
  std::memset(line, 'x', sizeof line);
  builder(line, sizeof line);
  return line;
}

TEST_F(IndexUtilTest, LineBuilders) {
  const char* cfg = "../swish//shop.wcf";
  // The IndexDir rows show how the alias is handled: "/shop/store" with alias "/shop" loses the
  // alias and becomes "/www/docs" + "/store", while "store" does not start with the alias, is kept
  // whole and is joined with a slash.
  struct Case {
    const char* name;
    std::function<void(char*, size_t)> builder;
    const char* expected;
  } cases[] = {
      {"SelfURL", [&](char* l, size_t n) { SetSelfURL(l, n, cfg); },
       "SelfURL \"USERPROG#cgi-bin/wwwwais?configure=%2E%2E/swish//shop.wcf\""},
      {"SwishSource", [&](char* l, size_t n) { SetSwishSource(l, n, cfg); },
       "SwishSource ../swish//shop.ind \"Store Index\""},
      {"SwishBin", [](char* l, size_t n) { SetSwishBin(l, n); }, "SwishBin ../swish/swish"},
      {"LeafpressURL", [](char* l, size_t n) { SetLeafpressURL(l, n); },
       "LeafpressURL USERPROG#cgi-bin/leafpress?-c+tvstore.cfg"},
      {"SourceRules", [](char* l, size_t n) { SetSourceRules(l, n, ""); },
       "SourceRules replace \"/www/docs\" \"\""},
      {"SourceRules alias", [](char* l, size_t n) { SetSourceRules(l, n, "/shop"); },
       "SourceRules replace \"/www/docs\" \"/shop\""},
      {"IconUrl", [](char* l, size_t n) { SetIconUrl(l, n); }, "IconUrl /wais/icons"},
      {"PageTitle", [](char* l, size_t n) { SetPageTitle(l, n, "/shop.wcf", "/store", ""); },
       "PageTitle ../wais//shop.html"},
      {"IndexDir", [](char* l, size_t n) { SetIndexDir(l, n, "/store", ""); }, "IndexDir /www/docs/store"},
      {"IndexDir below alias", [](char* l, size_t n) { SetIndexDir(l, n, "/shop/store", "/shop"); },
       "IndexDir /www/docs/store"},
      {"IndexDir alias not in front", [](char* l, size_t n) { SetIndexDir(l, n, "store", "/shop"); },
       "IndexDir /www/docs/store"},
      {"IndexFile", [&](char* l, size_t n) { SetIndexFile(l, n, cfg); }, "IndexFile ../swish//shop.ind"},
  };
  for (const Case& c : cases) EXPECT_EQ(Build(c.builder), c.expected) << c.name;
  // SelfURL is the first row, so this also shows that no later builder overwrote the global. It
  // holds the URL without the key and the quotes of the line.
  EXPECT_STREQ(gszSelfURL, "USERPROG#cgi-bin/wwwwais?configure=%2E%2E/swish//shop.wcf");
}

TEST_F(IndexUtilTest, ExtensionAndOtherSettingsReachTheLines) {
  // The extension is stored without its dot; the dot is added only when the extension is not
  // empty, giving "/opt/sw/" + "swish" + ".exe". The directory has to bring its own final slash.
  std::strcpy(szExeExtension, "exe");
  std::strcpy(gszCgiBin, "/cgi bin");
  std::strcpy(lpSwishDir, "/opt/sw/");
  std::strcpy(lpStoreCFG, "/etc/store.cfg");
  EXPECT_EQ(Build([](char* l, size_t n) { SetSwishBin(l, n); }), "SwishBin /opt/sw/swish.exe");
  // Only the value of "configure" is escaped: "a b.wcf" becomes "a%20b.wcf", while the blank in
  // "/cgi bin" stays as it is, protected by the quotes around the URL.
  EXPECT_EQ(Build([](char* l, size_t n) { SetSelfURL(l, n, "a b.wcf"); }),
            "SelfURL \"USERPROG#/cgi bin/wwwwais.exe?configure=a%20b.wcf\"");
  EXPECT_STREQ(gszSelfURL, "USERPROG#/cgi bin/wwwwais.exe?configure=a%20b.wcf");
  EXPECT_EQ(Build([](char* l, size_t n) { SetLeafpressURL(l, n); }),
            "LeafpressURL USERPROG#/cgi bin/leafpress.exe?-c+/etc/store.cfg");
}

// The page name is cut at the first dot ("tv.store.wcf" gives "tv.html"), unlike the swish names,
// which change only the text after the last one. The line gets a slash after the directory unless
// that ends in '/' or '\\', so "../wais/" + "/shop.html" keeps two slashes and an empty directory
// gives "//shop.html". The search page path is joined with exactly one slash, as "/store/" and
// "/store" show.
TEST_F(IndexUtilTest, PageTitleSetsTheSearchPagePath) {
  struct Case {
    const char* waisDir;
    const char* storeWcf;
    const char* htmlPath;
    const char* alias;
    const char* line;
    const char* htmlOut;
  } cases[] = {
      {"../wais/", "/shop.wcf", "/store", "", "PageTitle ../wais//shop.html", "/store/shop.html"},
      {"../wais/", "/shop.wcf", "/shop/store", "/shop", "PageTitle ../wais//shop.html", "/store/shop.html"},
      {"../wais/", "/shop.wcf", "/store/", "", "PageTitle ../wais//shop.html", "/store/shop.html"},
      {"../wais/", "/shop.wcf", "", "", "PageTitle ../wais//shop.html", "/shop.html"},
      {"", "/shop.wcf", "/store", "", "PageTitle //shop.html", "/store/shop.html"},
      {"w\\", "tv.store.wcf", "s", "", "PageTitle w\\tv.html", "s/tv.html"},
  };
  for (const Case& c : cases) {
    // The directory affects only the line; the path in gszHtmlOut comes from the HTML path, the
    // alias and the page name.
    std::strcpy(gszWaisDir, c.waisDir);
    EXPECT_EQ(Build([&](char* l, size_t n) { SetPageTitle(l, n, c.storeWcf, c.htmlPath, c.alias); }), c.line);
    EXPECT_STREQ(gszHtmlOut, c.htmlOut) << c.htmlPath;
  }
}

TEST_F(IndexUtilTest, LongLinesAreCutAtTheBuffer) {
  std::string longDir(300, 'd');
  std::strcpy(lpIconDir, longDir.substr(0, 255).c_str());
  char line[32];
  // A 32-byte buffer leaves room for 31 characters: the 8 of "IconUrl " and 23 of the directory.
  SetIconUrl(line, sizeof line);
  EXPECT_EQ(std::string(line), ("IconUrl " + longDir).substr(0, 31));
}

// Dots are paired from the left: in "..." the first two become "%2E%2E" and the third stays, so no
// ".." remains. The byte 0xE9 must come out as "%E9" even where plain char is signed and the byte
// reads as a negative number.
TEST(EscapeRelativePathURL, Cases) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"../swish//shop.wcf", "%2E%2E/swish//shop.wcf"},
      {"a b.c", "a%20b.c"},
      {"a.", "a."},
      {".x", ".x"},
      {"...", "%2E%2E."},
      {"....", "%2E%2E%2E%2E"},
      {"", ""},
      {"A~_-*/z9", "A~_-*/z9"},
      {"%+?&\xe9", "%25%2B%3F%26%E9"},
      {". ", ".%20"},
  };
  for (const Case& c : cases) {
    char out[256];
    escape_relative_path_URL(c.path, out, sizeof out);
    EXPECT_STREQ(out, c.expected) << c.path;
  }
  // An escape that does not fit is left out whole, never cut in the middle.
  char small[5];
  // "ab" uses two of the five bytes; "%20" and the terminator would need four more. Writing ends
  // there, so the "c" is dropped too, although it would fit on its own.
  escape_relative_path_URL("ab c", small, sizeof small);
  EXPECT_STREQ(small, "ab");
}

// Without a dot there is nothing to replace, so "noext" yields the same name for the configuration
// and the index. A final dot counts as an empty extension and gets the new one appended.
TEST(SwishNames, ReplaceTheExtension) {
  struct Case {
    const char* path;
    const char* cfg;
    const char* index;
  } cases[] = {
      {"../swish//shop.wcf", "../swish//shop.scf", "../swish//shop.ind"},
      {"shop.x.wcf", "shop.x.scf", "shop.x.ind"},
      {"noext", "noext", "noext"},
      {"dot.", "dot.scf", "dot.ind"},
  };
  for (const Case& c : cases) {
    char name[256];
    EXPECT_EQ(GetSwishCFGName(name, sizeof name, c.path), name);
    EXPECT_STREQ(name, c.cfg);
    EXPECT_EQ(GetSwishIndexName(name, sizeof name, c.path), name);
    EXPECT_STREQ(name, c.index);
  }
}

// One call removes one byte: "ab\r\n" becomes "ab\r", and a second call is needed to lose the '\r'
// as well. A string of a single byte is kept, so the root path "/" does not turn into an empty
// string.
TEST(TrimEnd, RemovesOneFinalSeparatorOrLineEnd) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a/", "a"},     {"/", "/"},   {"ab\r\n", "ab\r"}, {"a\\", "a"}, {"ab\r", "ab"},
      {"ab//", "ab/"}, {"ab", "ab"}, {"", ""},           {"\n", "\n"},
  };
  for (const Case& c : cases) {
    char buf[16];
    std::strcpy(buf, c.in);
    EXPECT_EQ(TrimEnd(buf), buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

// The cut is made at the first place where the root occurs, not the last ("/a/b/a/c" gives
// "/b/a/c"), and text in front of the root goes with it. A path without the root, or an empty
// root, leaves the path unchanged.
TEST(ApplySourceRule, CutsUpToTheRoot) {
  struct Case {
    const char* root;
    const char* in;
    const char* out;
  } cases[] = {
      {"/www/docs", "x/www/docs/s/s.html", "/s/s.html"},
      {"/www/docs", "/store/shop.html", "/store/shop.html"},
      {"", "/store/shop.html", "/store/shop.html"},
      {"/a", "/a/b/a/c", "/b/a/c"},
  };
  for (const Case& c : cases) {
    std::strcpy(gszRootDir, c.root);
    char path[256];
    std::strcpy(path, c.in);
    ApplySourceRule(path);
    EXPECT_STREQ(path, c.out) << c.in;
  }
  // This test has no fixture to reset the session, so the root is cleared by hand.
  gszRootDir[0] = '\0';
}

// A key without a value is treated differently by key: "ExeExtension" alone means no extension,
// while a missing line means "exe"; "Cgi-Bin" falls back to "cgi-bin" in both cases. The Cgi-Bin
// value keeps inner blanks and its final slash, whereas DefaultURL ends at the first blank and
// then loses one final slash. A quoted source rule only switches the directories on: the root is
// the argument "/html/root", not the quoted "/x".
TEST_F(IndexUtilTest, TemplateReaders) {
  struct Case {
    const char* name;
    const char* templ;
    const char* rootDir;
    const char* waisDir;
    const char* cgiBin;
    const char* ext;
    const char* defaultUrl;
  } cases[] = {
      {"empty template", "", "", "", "cgi-bin", "exe", ""},
      {"cgi-bin with spaces", "Cgi-Bin\t/cgi bin/\n", "", "", "/cgi bin/", "exe", ""},
      {"cgi-bin split at tab only", "cgi-bin x y\n", "", "", "x y", "exe", ""},
      {"cgi-bin without value", "Cgi-Bin\nCgi-Bin \n", "", "", "cgi-bin", "exe", ""},
      {"extension alone", "ExeExtension\n", "", "", "cgi-bin", "", ""},
      {"extension followed by a blank", "ExeExtension \n", "", "", "cgi-bin", "", ""},
      {"extension value", "EXEEXTENSION\tcgi\n", "", "", "cgi-bin", "cgi", ""},
      {"source rule without quotes", "SourceRules replace\n", "", "", "cgi-bin", "exe", ""},
      {"source rule with quotes", "SourceRules replace \"/x\" \"\"\n", "/html/root", "../wais/", "cgi-bin",
       "exe", ""},
      {"default url", "DefaultURL http://shop.example/ more\n", "", "", "cgi-bin", "exe",
       "http://shop.example"},
      {"default url without value", "DefaultURL\n", "", "", "cgi-bin", "exe", ""},
      {"comments are skipped", "#Cgi-Bin\tnot\n#ExeExtension\n#SourceRules \"x\"\n#DefaultURL u\n", "", "",
       "cgi-bin", "exe", ""},
      {"later line wins", "Cgi-Bin\ta\nCgi-Bin\tb\n", "", "", "b", "exe", ""},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    Write("wwwwais.cfg", c.templ);
    // Values of an earlier run must not survive a read.
    std::strcpy(gszRootDir, "stale");
    std::strcpy(gszCgiBin, "stale");
    std::strcpy(szExeExtension, "stale");
    char defaultUrl[256] = "stale";
    EXPECT_EQ(GetRootDir("/html/root"), 1) << c.name;
    EXPECT_EQ(GetIndexWhat(defaultUrl, sizeof defaultUrl), 1) << c.name;
    EXPECT_STREQ(gszRootDir, c.rootDir) << c.name;
    // Not marked as stale above: the fixture's "../wais/" serves as the old value that the first
    // case must clear.
    EXPECT_STREQ(gszWaisDir, c.waisDir) << c.name;
    EXPECT_STREQ(gszCgiBin, c.cgiBin) << c.name;
    EXPECT_STREQ(szExeExtension, c.ext) << c.name;
    EXPECT_STREQ(defaultUrl, c.defaultUrl) << c.name;
  }
}

// On failure the readers still clear old values and set the defaults, so the session is defined
// even after a 0.
TEST_F(IndexUtilTest, ReadersWithoutTemplate) {
  ScratchDir dir;
  std::strcpy(gszRootDir, "stale");
  char defaultUrl[256] = "stale";
  EXPECT_EQ(GetRootDir("/html/root"), 0);
  EXPECT_EQ(GetIndexWhat(defaultUrl, sizeof defaultUrl), 0);
  EXPECT_STREQ(gszRootDir, "");
  EXPECT_STREQ(gszCgiBin, "cgi-bin");
  EXPECT_STREQ(szExeExtension, "exe");
  EXPECT_STREQ(defaultUrl, "");
}

// Covers each way a line is handled: comments, empty lines and the final "\t " are dropped, as are
// IndexWhat, DefaultURL, HomePage and indexpage; keys match in any case; a key with no separator
// after it, such as the bare "SelfURL", is copied unchanged.
const char kWaisTemplate[] =
    "# gateway template\n"
    "\n"
    "\r\n"
    "   \n"
    "SELFURL anything\n"
    "SelfURL\n"
    "SwishSource old \"x\"\n"
    "SwishBin /usr/bin/old\n"
    "LeafpressURL old\n"
    "SourceRules replace \"/old\" \"\"\n"
    "IconUrl old\n"
    "PageTitle old\n"
    "IndexWhat old\n"
    "DefaultURL http://old/\n"
    "HomePage old\n"
    "indexpage old\n"
    "MaxHits 40\n"
    "Cgi-Bin\tcgi-bin\n"
    "\t ";

const char kWaisExpected[] =
    "   \n"
    "SelfURL \"USERPROG#cgi-bin/wwwwais?configure=%2E%2E/swish//shop.wcf\"\n"
    "SelfURL\n"
    "SwishSource ../swish//shop.ind \"Store Index\"\n"
    "SwishBin ../swish/swish\n"
    "LeafpressURL USERPROG#cgi-bin/leafpress?-c+tvstore.cfg\n"
    "SourceRules replace \"/www/docs\" \"/shop\"\n"
    "IconUrl /wais/icons\n"
    "PageTitle ../wais//shop.html\n"
    "MaxHits 40\n"
    "Cgi-Bin\tcgi-bin\n"
    "WebURL \n"
    "StoreDir /store\n";

TEST_F(IndexUtilTest, CreateWaisCfgRewritesTheTemplate) {
  ScratchDir dir;
  Write("wwwwais.cfg", kWaisTemplate);
  // Creates the swish directory, since CreateWaisCfg does not make missing directories itself.
  index_testing::Write(dir / "swish/.keep", "");
  EXPECT_EQ(CreateWaisCfg("../swish//shop.wcf", "/shop.wcf", "/shop/store", "/shop"), 1);
  EXPECT_EQ(Read(dir / "swish/shop.wcf"), kWaisExpected);
  EXPECT_STREQ(gszHtmlOut, "/store/shop.html");
  EXPECT_STREQ(gszSelfURL, "USERPROG#cgi-bin/wwwwais?configure=%2E%2E/swish//shop.wcf");
  EXPECT_EQ(Read("wwwwais.cfg"), kWaisTemplate);
}

// Owned keys are replaced where they stand and not added when the template lacks them; only WebURL
// and StoreDir are appended.
TEST_F(IndexUtilTest, CreateWaisCfgWithoutKeysStillAppends) {
  ScratchDir dir;
  Write("wwwwais.cfg", "MaxHits 40");
  EXPECT_EQ(CreateWaisCfg("out.wcf", "/shop.wcf", "/store", ""), 1);
  // The appended lines start on a line of their own even after a last line without a line end.
  EXPECT_EQ(Read("out.wcf"), "MaxHits 40\nWebURL \nStoreDir /store\n");
}

TEST_F(IndexUtilTest, CreateWaisCfgFailures) {
  ScratchDir dir;
  EXPECT_EQ(CreateWaisCfg("out.wcf", "/shop.wcf", "/store", ""), 0);
  // A missing template is noticed before the output is created, so no empty configuration is left
  // behind.
  EXPECT_FALSE(Exists("out.wcf"));

  Write("wwwwais.cfg", kWaisTemplate);
  EXPECT_EQ(CreateWaisCfg("missing/dir/out.wcf", "/shop.wcf", "/store", ""), 0);
  // A configuration that cannot be written out completely is a failure too.
  EXPECT_EQ(CreateWaisCfg("/dev/full", "/shop.wcf", "/store", ""), 0);
}

TEST_F(IndexUtilTest, FailureMessagesPrintOnlyWhenVerbose) {
  ScratchDir dir;
  testing::internal::CaptureStdout();
  CreateWaisCfg("out.wcf", "/shop.wcf", "/store", "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  SetVerbose(1);
  std::strcpy(lpSwishCfg, "swish.cfg");
  // The swish template has to exist here, so that the second call fails on its output directory
  // and reports the derived ".scf" name.
  Write("swish.cfg", "IndexDir x\n");
  testing::internal::CaptureStdout();
  CreateWaisCfg("out.wcf", "/shop.wcf", "/store", "");
  CreateSwishCfg("missing/shop.wcf", "/store", "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string(GetMessageStr(9014)) + "Can't create Swish configuration file: missing/shop.scf.\n");
}

// Unlike CreateWaisCfg, this rewrite keeps comments and empty lines. The key is found after
// leading blanks, in any case and with a '/' behind it, so "  defaulturl/ old" becomes "DefaultURL
// " too, while the commented line stays.
TEST_F(IndexUtilTest, WriteDefaultURL) {
  const char templ[] = "# keep me\n\nDefaultURL\nCgi-Bin\tcgi-bin\n  defaulturl/ old\n#DefaultURL x\n";
  {
    ScratchDir dir;
    Write("wwwwais.cfg", templ);
    EXPECT_EQ(WriteDefaultURL("http://shop/"), 1);
    EXPECT_EQ(Read("wwwwais.cfg"), templ);
    EXPECT_FALSE(Exists("wwwwais.TMP"));
  }
  {
    ScratchDir dir;
    Write("wwwwais.cfg", templ);
    EXPECT_EQ(WriteDefaultURL(""), 1);
    EXPECT_EQ(Read("wwwwais.cfg"),
              "# keep me\n\nDefaultURL \nCgi-Bin\tcgi-bin\nDefaultURL \n#DefaultURL x\n");
    EXPECT_FALSE(Exists("wwwwais.TMP"));
  }
  {
    ScratchDir dir;
    EXPECT_EQ(WriteDefaultURL(""), 0);
    EXPECT_FALSE(Exists("wwwwais.TMP"));
    EXPECT_FALSE(Exists("wwwwais.cfg"));
  }
}

TEST_F(IndexUtilTest, WriteDefaultURLKeepsTheTemplateWhenTheCopyCannotBeMade) {
  ScratchDir dir;
  const char templ[] = "DefaultURL\n";
  Write("wwwwais.cfg", templ);
  // A directory in the temporary file's place: the copy cannot be created.
  std::filesystem::create_directory("wwwwais.TMP");
  EXPECT_EQ(WriteDefaultURL(""), 0);
  EXPECT_EQ(Read("wwwwais.cfg"), templ);
}

// The line that completes the template ("DefaultURL" and a space) counts as a value
// when the template is read again, so the next run does not rewrite it.
TEST_F(IndexUtilTest, CompletedTemplateIsNotRewrittenAgain) {
  ScratchDir dir;
  Write("wwwwais.cfg", "DefaultURL\nCgi-Bin\tcgi-bin\n");
  char defaultUrl[256];
  ASSERT_EQ(GetIndexWhat(defaultUrl, sizeof defaultUrl), 1);
  // The bare "DefaultURL" was read as an empty value, so this first call does rewrite the
  // template.
  ASSERT_EQ(WriteDefaultURL(defaultUrl), 1);
  ASSERT_EQ(Read("wwwwais.cfg"), "DefaultURL \nCgi-Bin\tcgi-bin\n");
  // A rewrite would now fail: its temporary file cannot be created.
  std::filesystem::create_directory("wwwwais.TMP");
  ASSERT_EQ(GetIndexWhat(defaultUrl, sizeof defaultUrl), 1);
  EXPECT_NE(defaultUrl[0], '\0');
  // With the temporary file blocked, 1 can only come from the early return for a value that is not
  // empty.
  EXPECT_EQ(WriteDefaultURL(defaultUrl), 1);
  EXPECT_EQ(Read("wwwwais.cfg"), "DefaultURL \nCgi-Bin\tcgi-bin\n");
}

// Comments and blank lines are copied here, and a bare "IndexDir" without a value is not replaced.
// The output name is derived from the first argument: "shop.wcf" gives "shop.scf".
TEST_F(IndexUtilTest, CreateSwishCfg) {
  ScratchDir dir;
  std::strcpy(lpSwishCfg, "../swish/swish.cfg");
  const char templ[] =
      "# swish template\n"
      "\n"
      "IndexDir /old\n"
      "indexfile old.ind\n"
      "IndexDir\n"
      "IndexOnly .html\n"
      "\t \n";
  Write(dir / "swish/swish.cfg", templ);
  EXPECT_EQ(CreateSwishCfg("../swish//shop.wcf", "/shop/store", "/shop"), 1);
  EXPECT_EQ(Read(dir / "swish/shop.scf"),
            "# swish template\n"
            "\n"
            "IndexDir /www/docs/store\n"
            "IndexFile ../swish//shop.ind\n"
            "IndexDir\n"
            "IndexOnly .html\n"
            "\t \n");

  std::strcpy(lpSwishCfg, "../swish/none.cfg");
  EXPECT_EQ(CreateSwishCfg("../swish//other.wcf", "/store", ""), 0);
  EXPECT_FALSE(Exists(dir / "swish/other.scf"));
}

// True only when the process has no child at all. A child still running makes waitpid return 0,
// and one that ended without being collected makes it return its pid; both give false.
bool NoChildLeft() {
  int status;
  return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// Only the first letter of the setting decides, so "Yes" and "y" both turn the product options on.
// They follow in the fixed order -s, -d, -L, -a, and an option whose setting is missing is left
// out with its flag.
TEST_F(IndexUtilTest, ExecSwishArguments) {
  struct Case {
    const char* name;
    const char* storeCfg;  // null: no store configuration file
    const char* ext;
    const char* program;
    const char* args;
  } cases[] = {
      {"no store configuration", nullptr, "", "swish", "-c\n../swish//shop.scf\n"},
      {"static pages", "PageGenDynamicProductPages\tno\nProductDatabase\tdb.txt\n", "", "swish",
       "-c\n../swish//shop.scf\n"},
      {"on demand, database only", "PageGenDynamicProductPages\tYes\nProductDatabase\t../data/prod.txt\n", "",
       "swish", "-c\n../swish//shop.scf\n-s\nstore.cfg\n-d\n../data/prod.txt\n"},
      {"on demand, library",
       "PageGenDynamicProductPages\ty\nProductAPILibrary\tlib/api.so\nProductAPILibConfig\tapi.cfg\n", "exe",
       "swish.exe", "-c\n../swish//shop.scf\n-s\nstore.cfg\n-L\nlib/api.so\n-a\napi.cfg\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    // The script prints 300000 bytes, more than the 65536 a Linux pipe holds by default, so a
    // parent that waited for it without reading would never return. It is installed under the name
    // that the extension set below leads to.
    index_testing::FakeIndexer(dir, c.program);
    std::strcpy(lpStoreCFG, "store.cfg");
    if (c.storeCfg) Write("store.cfg", c.storeCfg);
    std::strcpy(szExeExtension, c.ext);
    EXPECT_EQ(ExecSwish("../swish//shop.wcf"), 1) << c.name;
    // The whole output was read: the indexer ran to its end.
    EXPECT_EQ(Read(dir / "swish/finished.txt"), "done\n") << c.name;
    EXPECT_EQ(Read(dir / "swish/args.txt"), c.args) << c.name;
    // The script reads its input to the end before going on. That end arrives only because both
    // parent and child close their copies of the input pipe's write end; one left open would hang
    // the run.
    EXPECT_EQ(Read(dir / "swish/stdin.txt"), "") << c.name;
    EXPECT_TRUE(NoChildLeft()) << c.name;
  }
}

TEST_F(IndexUtilTest, ExecSwishWithoutProgram) {
  ScratchDir dir;
  testing::internal::CaptureStdout();
  // The fork succeeds and only execv fails, inside the child, which then exits with 0. The result
  // 1 therefore says that a child ran, not that the indexer did. The child's standard output is
  // the pipe, whose content the parent discards.
  EXPECT_EQ(ExecSwish("../swish//shop.wcf"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(NoChildLeft());
}

}  // namespace
