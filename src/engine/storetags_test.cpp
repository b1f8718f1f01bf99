/*
 * Checks the store-wide tags by writing a small store configuration into a temporary directory,
 * handling one comment at a time and comparing the page text, the block files and the recorded
 * secure files. The fixture finds a comment's tag number and passes it to the handler, and all
 * calls of one test share a context and a scan invocation, so a block begun by one call is still
 * open for the next. The block tests add a template directory and follow the page's stream as it
 * is set aside and given back. The last test goes through ParseTemplate instead, which works
 * without the fixture's invocation.
 */
#include "engine/storetags.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/storecfg.h"
#include "engine/pagerun.h"
#include "engine/tagtest_support.h"
#include "templateset/pgtpltset.h"

namespace {

using tagtest::CapturedPage;
using tagtest::ReadFile;
using tagtest::TempDir;
using tagtest::WriteConfig;
using tagtest::WriteFile;

TEST(FindStoreWideTag, FirstNameInTestOrderAnyCase) {
  struct Case {
    const char* comment;
    int which;
  };
  // The lowest number wins, not the leftmost name: CARDTYPE (13) is met first, then STOREPHONE
  // lowers the result to 4. In the doubled prefix the first PAGEGEN_ is followed by no known name,
  // so the search moves on and finds STOREFAX at the second. PAGEGEN_STORE is merely the start of
  // several names and gives 0.
  const Case cases[] = {
      {"<!-- PAGEGEN_STORENAME -->", 1},  {"<!--pagegen_bodytag-->", 2},
      {"<!-- PAGEGEN_STOREADDR2 -->", 7}, {"<!-- PAGEGEN_CURRENCYSYMBOL -->", 9},
      {"<!-- PAGEGEN_TEXT_END -->", 12},  {"<!-- PAGEGEN_CARDTYPE Name=x PAGEGEN_STOREPHONE -->", 4},
      {"<!-- PAGEGEN_CARDTYPE -->", 13},  {"<!-- note -->", 0},
      {"<!-- PAGEGEN_STORE -->", 0},      {"<!-- PAGEGEN_STOREADDR1 pagegen_storename -->", 1},
      {"<!--PAGEGEN_PAGEGEN_STOREFAX-->", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(FindStoreWideTag(c.comment), c.which) << c.comment;
}

/// A store configuration in a temporary directory and a page of that store.
class StoreWideTags : public ::testing::Test {
 protected:
  // Members are initialised in the order of declaration: cfg is built from dir and ctx from run,
  // so dir and run must stay ahead of them.
  TempDir dir;
  std::string cfg = dir / "shop.cfg";
  PageRun run;
  PageContext ctx{run};
  // Shared by all Tag calls of a test. It holds blockOpen and savedFp between a begin and its end,
  // so a block left open on one page would carry over to the next.
  ScanInvocation inv{};
  // Released in TearDown. It stays null in tests that load no template set.
  PG_TemplateSet* set = nullptr;

  void SetUp() override {
    // Borrows the buffer of cfg. Tests change the store's data by rewriting the file; assigning to
    // the string itself could leave this pointer dangling.
    ctx.configPath = cfg.c_str();
    ctx.storePath = "/store/";
  }
  void TearDown() override {
    PG_ShutdownTemplateSet(set);
    FreeFileList(&run.errlist);
  }

  /// Loads a template set "vosk1.cfg" from the given lines.
  void LoadTemplateSet(const std::vector<std::pair<std::string, std::string>>& lines) {
    WriteConfig(dir / "vosk1.cfg", lines);
    set = PG_InitTemplateSet((dir / "vosk1.cfg").c_str());
    // A failed ASSERT leaves just this function, not the calling test; ctx.tpltSet is then still
    // unset.
    ASSERT_NE(set, nullptr);
    ctx.tpltSet = set;
  }

  std::vector<std::string> SecureFiles() {
    std::vector<std::string> names;
    char name[2048];
    // The first call names the set and starts the walk; the calls with a null set continue it
    // until 0 is returned. Names recorded earlier in a test stay in the list, so later
    // expectations repeat them.
    for (int more = PG_TpltGetNextDisplayName(set, name, sizeof name, PGK_SECUREFILE); more;
         more = PG_TpltGetNextDisplayName(nullptr, name, sizeof name, PGK_SECUREFILE)) {
      names.push_back(name);
    }
    return names;
  }

  /// Handles the comment on the page as the scanner does; returns the handler's result.
  int Tag(CapturedPage& page, const char* comment) {
    // Each tag as on a page of its own: the store configuration is looked at again, also
    // after an earlier test of this process wrote pages.
    RecheckStoreConfig();
    int which = FindStoreWideTag(comment);
    // Number 0 would run into the handler's default case and return 0 with no output, so a
    // misspelt tag could pass a test that expects an empty page. This check makes it fail.
    EXPECT_NE(which, 0) << comment;
    return DoStoreWideTag(which, nullptr, &page.out, &ctx, &inv, comment);
  }
  // Each call gets a new page, whose block counter starts again, while ctx and inv carry over from
  // the call before.
  std::string Output(const char* comment) {
    CapturedPage page;
    EXPECT_EQ(Tag(page, comment), 0) << comment;
    return page.Text();
  }
};

TEST_F(StoreWideTags, ValuesAsConfigured) {
  // The welcome text holds masked control characters, which come out as line feed, tab and
  // carriage return. Its literal is split after \x8a because a hex escape takes in all hex digits
  // that follow, and the "a" of "and" is one.
  WriteConfig(cfg, {{"ShopName", "Vosk & Sons"},
                    {"StorePhone", "555-1"},
                    {"StoreFax", "555-2"},
                    {"StoreAddress1", "1 Main St"},
                    {"StoreAddress2", "Springfield"},
                    {"StoreEmail", "shop@example.com"},
                    {"Currency", "EUR"},
                    {"StoreWelcome",
                     "Hello\x8a"
                     "and \x89welcome\x8d"}});
  struct Case {
    const char* comment;
    const char* expected;
  };
  const Case cases[] = {
      {"<!-- PAGEGEN_STORENAME -->", "Vosk & Sons"},
      {"<!-- PAGEGEN_STOREPHONE -->", "555-1"},
      {"<!-- PAGEGEN_STOREFAX -->", "555-2"},
      {"<!-- PAGEGEN_STOREADDR1 -->", "1 Main St"},
      {"<!-- PAGEGEN_STOREADDR2 -->", "Springfield"},
      {"<!-- PAGEGEN_STOREEMAIL -->", "shop@example.com"},
      {"<!-- PAGEGEN_CURRENCYSYMBOL -->", "EUR"},
      {"<!-- PAGEGEN_STOREWELCOME -->", "Hello\nand \twelcome\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(Output(c.comment), c.expected) << c.comment;

  // The new file replaces the whole configuration. A missing ShopName yields empty text, whereas a
  // missing Currency falls back to the dollar sign.
  WriteConfig(cfg, {{"StoreFax", "1"}});
  EXPECT_EQ(Output("<!-- PAGEGEN_STORENAME -->"), "");
  EXPECT_EQ(Output("<!-- PAGEGEN_CURRENCYSYMBOL -->"), "$");
}

TEST_F(StoreWideTags, BodyTag) {
  WriteConfig(cfg, {{"PageGenBgColor", "white"}, {"PageGenTextColor", "black"}});
  // Attributes follow the order of the colour table in WriteBodyTag, and unset ones are left out.
  // Each ends with a blank, hence the one before the closing bracket.
  EXPECT_EQ(Output("<!-- PAGEGEN_BODYTAG -->"), "<BODY BGCOLOR=\"white\" TEXT=\"black\" >");

  WriteConfig(cfg, {{"ShopName", "x"}});
  EXPECT_EQ(Output("<!-- PAGEGEN_BODYTAG -->"), "<BODY >");

  WriteConfig(cfg, {{"PageGenBgColor", "#fff"},
                    {"PageGenLinkColor", "blue"},
                    {"PageGenVLinkColor", "purple"},
                    {"PageGenALinkColor", "red"},
                    {"PageGenTextColor", "black"},
                    {"PageGenBgImage", "/store/img/bg tile.gif"}});
  // The store path is cut from the image, the rest is escaped and the path is put in front again:
  // "/store/img/bg tile.gif" becomes "img/bg tile.gif", then "/store/img/bg%20tile.gif". The
  // colour values are not URL-escaped, so "#fff" keeps its "#".
  EXPECT_EQ(Output("<!-- PAGEGEN_BODYTAG -->"),
            "<BODY BGCOLOR=\"#fff\" LINK=\"blue\" VLINK=\"purple\" ALINK=\"red\" TEXT=\"black\" "
            "BACKGROUND=\"/store/img/bg%20tile.gif\" >");
}

TEST_F(StoreWideTags, BodyBackgroundOnSecurePage) {
  // Secure files are recorded in the template set, so one has to be loaded even though its
  // settings don't matter here.
  LoadTemplateSet({{"CreatorName", "me"}});
  WriteConfig(cfg, {{"PageGenBgImage", "/store/img/bg.gif"}});
  EXPECT_EQ(Output("<!-- PAGEGEN_BODYTAG -->"), "<BODY BACKGROUND=\"/store/img/bg.gif\" >");
  EXPECT_TRUE(SecureFiles().empty());

  ctx.secure = 1;
  std::snprintf(inv.szSecureStoreDir, sizeof inv.szSecureStoreDir, "/secure/store/");
  // "/store/" is removed before the secure directory goes in front; the same shortened name,
  // "img/bg.gif", is what gets recorded.
  EXPECT_EQ(Output("<!-- PAGEGEN_BODYTAG -->"), "<BODY BACKGROUND=\"/secure/store/img/bg.gif\" >");
  EXPECT_EQ(SecureFiles(), std::vector<std::string>{"img/bg.gif"});

  // A secure page without a secure store directory keeps the store path.
  inv.szSecureStoreDir[0] = '\0';
  WriteConfig(cfg, {{"PageGenBgImage", "bg.gif"}});
  EXPECT_EQ(Output("<!-- PAGEGEN_BODYTAG -->"), "<BODY BACKGROUND=\"/store/bg.gif\" >");
  // The file is recorded because the page is secure, whether or not a secure store directory is
  // known.
  EXPECT_EQ(SecureFiles(), (std::vector<std::string>{"img/bg.gif", "bg.gif"}));
}

TEST_F(StoreWideTags, StoreLogo) {
  LoadTemplateSet({{"DefaultProductGraphic", "images/logo.gif"}});
  WriteConfig(cfg, {{"StoreLogo", "/store/img/my logo.gif"}});
  // Without a secure directory a configured logo is written as it stands, apart from escaping.
  // Unlike the background image, it gets no store path put in front.
  EXPECT_EQ(Output("<!-- PAGEGEN_STORELOGO -->"), "<IMG SRC=\"/store/img/my%20logo.gif\">");

  ctx.secure = 1;
  std::snprintf(inv.szSecureStoreDir, sizeof inv.szSecureStoreDir, "/secure/store/");
  EXPECT_EQ(Output("<!-- PAGEGEN_STORELOGO -->"), "<IMG SRC=\"/secure/store/img/my%20logo.gif\">");
  // The recorded name is the unescaped file name, with its blank, not the URL form used in the
  // page.
  EXPECT_EQ(SecureFiles(), std::vector<std::string>{"img/my logo.gif"});

  // Without a logo the template set's default graphic stands in.
  WriteConfig(cfg, {{"ShopName", "x"}});
  EXPECT_EQ(Output("<!-- PAGEGEN_STORELOGO -->"), "<IMG SRC=\"/secure/store/images/logo.gif\">");
  EXPECT_EQ(SecureFiles(), (std::vector<std::string>{"img/my logo.gif", "images/logo.gif"}));
  ctx.secure = 0;
  EXPECT_EQ(Output("<!-- PAGEGEN_STORELOGO -->"), "<IMG SRC=\"/store/images/logo.gif\">");

  // Just the context forgets the set; the fixture's pointer still holds it for TearDown.
  ctx.tpltSet = nullptr;
  EXPECT_EQ(Output("<!-- PAGEGEN_STORELOGO -->"), "<IMG SRC=\"\">");
}

TEST_F(StoreWideTags, StoreLogoAltText) {
  WriteConfig(cfg, {{"StoreLogo", "/store/logo.svg"}, {"StoreLogoAlt", "Tom & Jo's \"Shop\""}});
  EXPECT_EQ(Output("<!-- PAGEGEN_STORELOGO -->"),
            "<IMG SRC=\"/store/logo.svg\" ALT=\"Tom &amp; Jo's &quot;Shop&quot;\">");
  // The ALT text doesn't depend on a logo being found: with neither a logo nor a template set, SRC
  // is empty and ALT is still written.
  WriteConfig(cfg, {{"StoreLogoAlt", "Mini Shop"}});
  EXPECT_EQ(Output("<!-- PAGEGEN_STORELOGO -->"), "<IMG SRC=\"\" ALT=\"Mini Shop\">");
}

TEST_F(StoreWideTags, CardTypeList) {
  // Splitting at ";" gives Visa, MasterCard, an empty piece, Amex and a last empty piece. Empty
  // pieces are skipped, which leaves three options.
  WriteConfig(cfg, {{"CreditCardTypes", "Visa;MasterCard;;Amex;"}});
  const std::string options =
      "<OPTION VALUE=\"Visa\">Visa\n<OPTION VALUE=\"MasterCard\">MasterCard\n<OPTION VALUE=\"Amex\">Amex\n"
      "</SELECT>\n";
  EXPECT_EQ(Output("<!-- PAGEGEN_CARDTYPE Name=CardType -->"),
            "<SELECT SIZE=\"1\" NAME=\"CardType\">\n" + options);
  EXPECT_EQ(Output("<!-- PAGEGEN_CARDTYPE -->"), "<SELECT SIZE=\"1\" NAME=\"CCType\">\n" + options);
  EXPECT_EQ(Output("<!-- PAGEGEN_CARDTYPE name=\"Pay With\"-->"),
            "<SELECT SIZE=\"1\" NAME=\"Pay With\">\n" + options);

  CapturedPage page;
  // The default name CCType belongs to DoStoreWideTag; a direct call with a null name leaves NAME
  // empty.
  EXPECT_EQ(OutputCardtypeDropdown(&page.out, cfg.c_str(), nullptr), 1);
  EXPECT_EQ(page.Text(), "<SELECT SIZE=\"1\" NAME=\"\">\n" + options);

  WriteConfig(cfg, {{"ShopName", "x"}});
  // The dropdown function returns 0 here, but the tag handler ignores that and still reports
  // success, as Output requires.
  EXPECT_EQ(Output("<!-- PAGEGEN_CARDTYPE -->"), "");
  CapturedPage none;
  EXPECT_EQ(OutputCardtypeDropdown(&none.out, (dir / "missing.cfg").c_str(), "x"), 0);
  EXPECT_EQ(none.Text(), "");
}

const char* kBegin = "<!-- PAGEGEN_TEXT_BEGIN -->";
const char* kEnd = "<!-- PAGEGEN_TEXT_END -->";

/// Text blocks of the page "index.html" kept in the template directory "<tmp>/edit".
class TextBlocks : public StoreWideTags {
 protected:
  std::string edit = dir / "edit";
  void SetUp() override {
    StoreWideTags::SetUp();
    WriteConfig(cfg, {{"PageGenTemplateDir", edit}, {"StoreWelcome", "Welcome!"}});
  }
  /// One page with one block whose template text is blockText, as the scanner runs it.
  std::string RunBlock(const char* blockText, const char* pageName = "index.html") {
    // A new page for each run restarts the numbering, so repeated runs with the same page name
    // reach the same block file.
    CapturedPage page(pageName);
    WriteOutputStr(&page.out, "top ");
    EXPECT_EQ(Tag(page, kBegin), 0);
    WriteOutputStr(&page.out, blockText);
    EXPECT_EQ(Tag(page, kEnd), 0);
    // The end tag must bring back the very stream the page began with, whether the block was
    // captured, replayed or refused.
    EXPECT_EQ(page.out.fp, page.page);
    WriteOutputStr(&page.out, " bottom");
    return page.Text();
  }
};

TEST_F(TextBlocks, FirstRunCapturesTheTemplateTextAndLaterRunsReplayTheFile) {
  // On a capturing run the block's text goes to the file instead of the page, so the two comments
  // stand side by side.
  EXPECT_EQ(RunBlock("template text"), std::string("top ") + kBegin + kEnd + " bottom");
  EXPECT_EQ(ReadFile(edit + "/index1.tmp"), "template text");

  WriteFile(edit + "/index1.tmp", "edited text");
  // Once the file exists it is copied into the page and the stream is set to null, so the
  // template's own text appears nowhere.
  EXPECT_EQ(RunBlock("template text"), std::string("top ") + kBegin + "edited text" + kEnd + " bottom");
  EXPECT_EQ(ReadFile(edit + "/index1.tmp"), "edited text");
}

TEST_F(TextBlocks, FirstRunWithSeedFileShowsTheSeed) {
  LoadTemplateSet({{"CreatorName", "me"}});
  // The seed directory is the set's configuration path without its suffix, so "vosk1.cfg" leads to
  // "vosk1/". The page name loses its leading slash and its extension and gains the block number:
  // "sub/index1.tmp".
  WriteFile(dir / "vosk1/sub/index1.tmp", "seed text");
  // BeginTextBlock copies the seed before it reaches its own directory creation, which belongs to
  // the capturing branch, so the target directory is made here.
  std::filesystem::create_directories(edit + "/sub");
  EXPECT_EQ(RunBlock("template text", "/sub/index.html"),
            std::string("top ") + kBegin + "seed text" + kEnd + " bottom");
  EXPECT_EQ(ReadFile(edit + "/sub/index1.tmp"), "seed text");
  EXPECT_EQ(ReadFile(dir / "vosk1/sub/index1.tmp"), "seed text");
}

TEST_F(TextBlocks, BlocksOfAPageAreNumbered) {
  // A relative template directory is resolved against the working directory, so the test moves
  // into the temporary one and goes back afterwards.
  WriteConfig(cfg, {{"PageGenTemplateDir", "edit"}});
  // With a null buffer getcwd allocates the result, which is why it is freed below.
  char* cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  {
    CapturedPage page;
    for (const char* text : {"one", "two"}) {
      EXPECT_EQ(Tag(page, kBegin), 0);
      WriteOutputStr(&page.out, text);
      EXPECT_EQ(Tag(page, kEnd), 0);
    }
    EXPECT_EQ(page.out.counter, 2);
  }
  EXPECT_EQ(chdir(cwd), 0);
  std::free(cwd);
  EXPECT_EQ(ReadFile(edit + "/index1.tmp"), "one");
  EXPECT_EQ(ReadFile(edit + "/index2.tmp"), "two");
}

TEST_F(TextBlocks, NestedBeginIsAnOrdinaryComment) {
  CapturedPage page;
  EXPECT_EQ(Tag(page, kBegin), 0);
  WriteOutputStr(&page.out, "a");
  EXPECT_EQ(Tag(page, "<!-- inner PAGEGEN_TEXT_BEGIN -->"), 0);
  WriteOutputStr(&page.out, "b");
  EXPECT_EQ(Tag(page, kEnd), 0);
  EXPECT_EQ(page.out.fp, page.page);
  // The inner begin returns before the counter is raised. It lands in the outer block's file as
  // plain text, and a single end closes the block.
  EXPECT_EQ(page.out.counter, 1);
  EXPECT_EQ(page.Text(), std::string(kBegin) + kEnd);
  EXPECT_EQ(ReadFile(edit + "/index1.tmp"), "a<!-- inner PAGEGEN_TEXT_BEGIN -->b");
}

TEST_F(TextBlocks, EndWithoutBlockIsOnlyWritten) {
  CapturedPage page;
  EXPECT_EQ(Tag(page, kEnd), 0);
  EXPECT_EQ(page.out.fp, page.page);
  EXPECT_EQ(page.out.counter, 0);
  EXPECT_EQ(page.Text(), kEnd);
}

TEST_F(TextBlocks, BlockLeftOpenGivesThePageItsStreamBack) {
  for (bool replay : {false, true}) {
    if (replay) WriteFile(edit + "/index1.tmp", "stored");
    CapturedPage page;
    EXPECT_EQ(Tag(page, kBegin), 0);
    // During capture the stream is the block's file; during replay it is null, and what is written
    // then is dropped.
    EXPECT_NE(page.out.fp, page.page);
    WriteOutputStr(&page.out, "captured");
    CloseOpenTextBlock(&page.out, &inv);
    EXPECT_EQ(page.out.fp, page.page);
    EXPECT_EQ(inv.blockOpen, 0);
    WriteOutputStr(&page.out, " after");
    EXPECT_EQ(page.Text(), std::string(kBegin) + (replay ? "stored" : "") + " after");
    EXPECT_EQ(ReadFile(edit + "/index1.tmp"), replay ? "stored" : "captured");
    // A second close must change nothing. savedFp is null by now, so without the blockOpen test
    // the page would lose its stream.
    CloseOpenTextBlock(&page.out, &inv);
    EXPECT_EQ(page.out.fp, page.page);
  }
}

TEST_F(TextBlocks, PageNameClimbingOutOfTheTemplateDirectoryIsRefused) {
  WriteFile(dir / "index1.tmp", "outside");
  // Joined to the template directory, this name would reach the file "outside" written above. The
  // begin comment is written but no block opens, so the template text stays in the page.
  EXPECT_EQ(RunBlock("template text", "../index.html"),
            std::string("top ") + kBegin + "template text" + kEnd + " bottom");
  EXPECT_EQ(ReadFile(dir / "index1.tmp"), "outside");
  // The name is refused before any directory is created.
  EXPECT_FALSE(std::filesystem::exists(edit));
}

TEST_F(TextBlocks, UncreatableBlockFileFailsWithTheStreamKept) {
  // "plain" is a regular file, so no directory can be made below it and opening the block file
  // fails for reading and for writing.
  WriteFile(dir / "plain", "x");
  WriteConfig(cfg, {{"PageGenTemplateDir", dir / "plain/sub"}});
  CapturedPage page;
  EXPECT_EQ(Tag(page, kBegin), -8);
  // The stream is swapped after the capture file has been opened, so a failure leaves page and
  // invocation as they were.
  EXPECT_EQ(page.out.fp, page.page);
  EXPECT_EQ(inv.blockOpen, 0);
}

TEST_F(TextBlocks, WelcomeTextRefreshesItsReplayedBlockFile) {
  WriteFile(edit + "/index1.tmp", "Old welcome");
  CapturedPage page;
  EXPECT_EQ(Tag(page, kBegin), 0);
  EXPECT_EQ(Tag(page, "<!-- PAGEGEN_STOREWELCOME -->"), 0);
  EXPECT_EQ(Tag(page, kEnd), 0);
  // The old text was copied into the page at the begin tag, before the welcome tag rewrote the
  // file; the new text shows from the next run on.
  EXPECT_EQ(page.Text(), std::string(kBegin) + "Old welcome" + kEnd);
  EXPECT_EQ(ReadFile(edit + "/index1.tmp"), "Welcome!");

  // While a block is captured the welcome text goes into its file.
  CapturedPage second("other.html");
  EXPECT_EQ(Tag(second, kBegin), 0);
  EXPECT_EQ(Tag(second, "<!-- PAGEGEN_STOREWELCOME -->"), 0);
  EXPECT_EQ(Tag(second, kEnd), 0);
  EXPECT_EQ(ReadFile(edit + "/other1.tmp"), "Welcome!");
}

/// Expands the template text into a page named "index.html" through the scanner.
std::string Expand(const std::string& templatePath, const PageContext& ctx) {
  tagtest::CapturedPage page;
  PageStream in{};
  in.fp = std::fopen(templatePath.c_str(), "rb");
  EXPECT_NE(in.fp, nullptr);
  // EXPECT_NE does not stop the function, and ASSERT_NE cannot be used in one that returns a
  // value, so the null stream is handled here.
  if (!in.fp) return "";
  EXPECT_EQ(ParseTemplate(&in, &page.out, &ctx), 0);
  std::fclose(in.fp);
  EXPECT_EQ(page.out.fp, page.page);
  return page.Text();
}

TEST_F(TextBlocks, ThroughTheScanner) {
  WriteConfig(cfg, {{"PageGenTemplateDir", edit}, {"ShopName", "Vosk"}});
  const std::string tmpl = dir / "page.html";
  WriteFile(tmpl,
            "top <!-- PAGEGEN_TEXT_BEGIN -->Hi <!-- PAGEGEN_STORENAME -->!<!-- PAGEGEN_TEXT_END --> end");
  // Tags inside a captured block are expanded on their way into the file, which therefore holds
  // "Hi Vosk!" and not the comment.
  EXPECT_EQ(Expand(tmpl, ctx), "top <!-- PAGEGEN_TEXT_BEGIN --><!-- PAGEGEN_TEXT_END --> end");
  EXPECT_EQ(ReadFile(edit + "/index1.tmp"), "Hi Vosk!");

  WriteFile(edit + "/index1.tmp", "Hello");
  EXPECT_EQ(Expand(tmpl, ctx), "top <!-- PAGEGEN_TEXT_BEGIN -->Hello<!-- PAGEGEN_TEXT_END --> end");

  // A block still open at the template's end: the page keeps its stream and the captured
  // text is in the block's file.
  WriteFile(tmpl, "<!-- PAGEGEN_TEXT_BEGIN -->x<!-- PAGEGEN_TEXT_BEGIN -->y");
  // With the file still there the block would be replayed and nothing captured.
  std::filesystem::remove(edit + "/index1.tmp");
  EXPECT_EQ(Expand(tmpl, ctx), "<!-- PAGEGEN_TEXT_BEGIN -->");
  EXPECT_EQ(ReadFile(edit + "/index1.tmp"), "x<!-- PAGEGEN_TEXT_BEGIN -->y");
}

}  // namespace
