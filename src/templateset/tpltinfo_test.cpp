/*
 * Tests the publishing of a template set's information page, from the whole CGI answer down to the
 * rewriting of one tag. The InfoPage fixture lays out a directory tree and the request variables,
 * the tests write the page they need, and Run performs the operation with standard output
 * captured. Published references and the answer carry the current time, so they are compared
 * through MatchesWithTimes. The RewriteInfoPageTag tests pass 42 as the time instead and compare
 * exact strings.
 */
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "config/testfiles.h"
#include "index/idxapi.h"
#include "leafpress/tpltinfo.h"
#include "templateset/tpltinfo_internal.h"
#include "util/testsupport.h"

namespace {

using cfgtest::Exists;
using cfgtest::ReadFile;
using cfgtest::WriteFile;
using testsupport::CaptureStdout;

// True when text is pattern with each "@T@" standing for a run of digits (the
// time in seconds that the references carry).
bool MatchesWithTimes(const std::string& text, const std::string& pattern) {
  // t walks through text and p through pattern. With pattern "a?@T@>" and text "a?17>", the piece
  // "a?" moves t to 2, the digits move it to 4, and the last piece ">" ends at 5, the size of
  // text.
  size_t t = 0;
  size_t p = 0;
  for (;;) {
    size_t mark = pattern.find("@T@", p);
    std::string piece = pattern.substr(p, mark == std::string::npos ? std::string::npos : mark - p);
    // t never passes the end of text, so compare cannot throw; a text that stops too early simply
    // compares unequal.
    if (text.compare(t, piece.size(), piece) != 0) return false;
    t += piece.size();
    // Without a further mark this was the last piece, and bytes left over in text mean no match.
    if (mark == std::string::npos) return t == text.size();
    size_t digits = t;
    while (digits < text.size() && isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    // A mark needs at least one digit, so a reference ending in a bare "?" does not match.
    if (digits == t) return false;
    t = digits;
    p = mark + 3;
  }
}

// Takes the format from the same message table as the code under test, so the tests do not depend
// on the wording. The buffer cuts results beyond 1023 bytes.
std::string Msg3002(const std::string& arg) {
  char buf[1024];
  snprintf(buf, sizeof buf, GetMessageStr(3002), arg.c_str());
  return buf;
}

const std::string kHeader = "Content-type: text/html\n\n";

// Goes through MatchesWithTimes, not a plain comparison, because the time after url is left as a
// mark.
std::string Answer(const std::string& url) {
  return "<HTML><HEAD><SCRIPT>\nwindow.open(\"" + url +
         "?@T@\",\"info\",\"height=500,width=400,scrollbars=yes,resizable=yes\")\n"
         "history.back()\n</SCRIPT></HTML>\n";
}

// getcwd allocates the buffer itself when given a null pointer, so it is freed here; on failure
// the result is empty and free does nothing.
std::string Cwd() {
  char* c = getcwd(nullptr, 0);
  std::string s = c != nullptr ? c : "";
  free(c);
  return s;
}

// A template directory with the set vosk1 (info page, two images), a store
// configuration naming it, and the CGI variables of a request whose HTML root
// is html/ with the alias /shop.
class InfoPage : public ::testing::Test {
 protected:
  // Stays the first member: the paths below are built from it during initialisation, which follows
  // the order of declaration.
  cfgtest::TempDir dir;
  cfgtest::CwdGuard cwdGuard;
  std::string html = dir / "html";
  std::string tplt = dir / "tplt";
  std::string cfg = dir / "tvstore.cfg";
  // SetUp does not create this directory. The operation has to do so, and some tests put something
  // else in its place first.
  std::string infoDir = html + "/tv_infodir";

  void SetUp() override {
    ASSERT_TRUE(cfgtest::MakeDir(html));
    ASSERT_TRUE(cfgtest::MakeDir(tplt));
    ASSERT_TRUE(cfgtest::MakeDir(tplt + "/vosk1"));
    ASSERT_TRUE(cfgtest::MakeDir(tplt + "/vosk1/pics"));
    // The InfoPage path is resolved from the template directory, not from the set's own, hence the
    // leading "vosk1/".
    WriteFile(tplt + "/vosk1.cfg", "CreatorName\tme\nInfoPage\tvosk1/info.html\n");
    WriteFile(tplt + "/vosk1/pics/a.gif", "GIF-A");
    WriteFile(tplt + "/vosk1/bg.gif", "GIF-BG");
    WriteFile(cfg, "StoreDir\t/store\nPageGenTemplateDir\t" + tplt + "\n");
    // Both paths end in /store/index.html; what precedes it is the alias in the first and the HTML
    // root in the second.
    SetRequest("/shop/store/index.html", html + "/store/index.html");
  }
  // The environment belongs to the whole process, so these variables would otherwise reach the
  // tests that run later.
  void TearDown() override {
    unsetenv("PATH_INFO");
    unsetenv("PATH_TRANSLATED");
  }
  static void SetRequest(const std::string& info, const std::string& translated) {
    setenv("PATH_INFO", info.c_str(), 1);
    setenv("PATH_TRANSLATED", translated.c_str(), 1);
  }
  // Runs the operation with standard output captured; checks that the
  // working directory comes back.
  std::string Run(const char* name, int expectedResult, const char* fallback = "", bool withCfg = true) {
    std::string before = Cwd();
    // No caller expects -1, so a call that never sets rc is noticed.
    int rc = -1;
    std::string text =
        CaptureStdout([&] { rc = PG_TpltDisplayInfoPage(name, fallback, withCfg ? cfg.c_str() : nullptr); });
    EXPECT_EQ(rc, expectedResult) << (name != nullptr ? name : "(null)");
    EXPECT_EQ(Cwd(), before);
    return text;
  }
};

TEST_F(InfoPage, PublishesThePageWithItsImages) {
  // The tag buffer's limit is 2400 bytes. This tag has 2 + 2396 + 1 = 2399 and is kept; the next
  // has 2400 and is dropped at its closing '>', because the size is checked before the tag is
  // completed.
  const std::string longKept = "<p" + std::string(2396, 'a') + ">";
  const std::string longDropped = "<q" + std::string(2397, 'b') + ">";
  // Covers the states of the tag scanner: carriage returns between tags, '>' and an image inside a
  // comment, an empty comment, a comment opened with three dashes, a tag broken off by another
  // '<', and a tag still open at the end.
  WriteFile(tplt + "/vosk1/info.html",
            "<html>\r\n<BODY BACKGROUND=bg.gif>\r\n<img src=\"pics/a.gif\" width=10>\n"
            "<IMG ALT=\"x\"><A HREF=\"b.html\">\n<!-- a > b <img src=\"bg.gif\"> -->\n"
            "<!----><img src=bg.gif>\n<!--- x --><img src=bg.gif>\n"
            "text a <b <i>x</i>\n" +
                longKept + longDropped + "\nend text <unfinished");

  EXPECT_TRUE(MatchesWithTimes(Run("vosk1", 1), kHeader + Answer("/shop/tv_infodir/info.html")));
  std::string published = ReadFile(infoDir + "/info.html");
  // The carriage returns, the broken "<b " and the unfinished tag are gone, and the image inside
  // the comment keeps its reference. The images after "<!---->" and "<!--- x -->" are rewritten,
  // which shows that both comments were closed.
  EXPECT_TRUE(MatchesWithTimes(published,
                               "<html>\n<BODY BACKGROUND=/shop/tv_infodir/bg.gif?@T@>\n"
                               "<img src=\"/shop/tv_infodir/pics/a.gif?@T@\" width=10>\n"
                               "<IMG ALT=\"x\"><A HREF=\"b.html\">\n<!-- a > b <img src=\"bg.gif\"> -->\n"
                               "<!----><img src=/shop/tv_infodir/bg.gif?@T@>\n"
                               "<!--- x --><img src=/shop/tv_infodir/bg.gif?@T@>\n"
                               "text a <i>x</i>\n" +
                                   longKept + "\nend text "))
      << published.substr(0, 400);
  EXPECT_EQ(ReadFile(infoDir + "/pics/a.gif"), "GIF-A");
  EXPECT_EQ(ReadFile(infoDir + "/bg.gif"), "GIF-BG");
}

TEST_F(InfoPage, FallbackDirectoryAndNoAlias) {
  SetRequest("/store/index.html", html + "/store/index.html");
  WriteFile(tplt + "/vosk1/info.html", "<BODY BACKGROUND=bg.gif>hello");
  // Nothing named leafpress needs to exist: the path is cut after its last separator, which leaves
  // the template directory.
  std::string fallback = tplt + "/leafpress";
  EXPECT_TRUE(
      MatchesWithTimes(Run("vosk1", 1, fallback.c_str(), false), kHeader + Answer("/tv_infodir/info.html")));
  EXPECT_TRUE(
      MatchesWithTimes(ReadFile(infoDir + "/info.html"), "<BODY BACKGROUND=/tv_infodir/bg.gif?@T@>hello"));
  EXPECT_EQ(ReadFile(infoDir + "/bg.gif"), "GIF-BG");
}

TEST_F(InfoPage, ReferencesLeavingTheSetAreNotFollowed) {
  // The file exists, so following "../outside.gif" would succeed and leave a copy for the listings
  // below to show.
  WriteFile(tplt + "/outside.gif", "SECRET");
  const std::string page =
      "<img src=\"/etc/hostname\"><img src=\"../outside.gif\"><img src='http://h/x.gif'>"
      "<IMG SRC=pics/../../outside.gif><body background=\"..\\outside.gif\">";
  WriteFile(tplt + "/vosk1/info.html", page);
  EXPECT_TRUE(MatchesWithTimes(Run("vosk1", 1), kHeader + Answer("/shop/tv_infodir/info.html")));
  EXPECT_EQ(ReadFile(infoDir + "/info.html"), page);
  // The listings would also reveal a copy under an unforeseen name or one directory too high.
  EXPECT_EQ(cfgtest::ListDir(infoDir), (std::set<std::string>{"info.html"}));
  EXPECT_EQ(cfgtest::ListDir(html), (std::set<std::string>{"tv_infodir"}));
}

TEST_F(InfoPage, ImageThatCannotBeCopiedIsStillRewritten) {
  WriteFile(tplt + "/vosk1/info.html", "<img src=\"pics/none.gif\">");
  // The message comes before the answer because tags are rewritten while the page is read. A
  // failed copy does not change the result of 1.
  EXPECT_TRUE(MatchesWithTimes(Run("vosk1", 1),
                               kHeader + Msg3002("pics/none.gif") + Answer("/shop/tv_infodir/info.html")));
  EXPECT_TRUE(
      MatchesWithTimes(ReadFile(infoDir + "/info.html"), "<img src=\"/shop/tv_infodir/pics/none.gif?@T@\">"));
}

TEST_F(InfoPage, AnswersWithoutPublishing) {
  // This is a real file, so "abs" and "up" fail because of their paths and not because the page is
  // absent.
  WriteFile(dir / "secret.html", "SECRET");
  WriteFile(tplt + "/bare.cfg", "CreatorName\tme\n");
  WriteFile(tplt + "/gone.cfg", "InfoPage\tvosk1/gone.html\n");
  WriteFile(tplt + "/abs.cfg", "InfoPage\t" + dir / "secret.html" + "\n");
  WriteFile(tplt + "/up.cfg", "InfoPage\t../secret.html\n");
  // Sets named from outside the template directory are not looked at.
  WriteFile(dir / "outer.cfg", "InfoPage\tvosk1/info.html\n");
  const std::string outer = dir / "outer";
  WriteFile(tplt + "/vosk1/info.html", "x");
  struct Case {
    const char* name;
    int result;
    std::string output;
  };
  // An empty or null name returns before the header is printed. A set that is not found or names
  // no page gives the header alone, while a page that is refused or cannot be opened adds message
  // 18009.
  const Case cases[] = {
      {"", 0, ""},
      {nullptr, 0, ""},
      {"nosuch", 1, kHeader},
      {"bare", 1, kHeader},
      {"gone", 1, kHeader + GetMessageStr(18009)},
      {"abs", 1, kHeader + GetMessageStr(18009)},
      {"up", 1, kHeader + GetMessageStr(18009)},
      {"../outer", 1, kHeader},
      {outer.c_str(), 1, kHeader},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.name, c.result), c.output) << (c.name != nullptr ? c.name : "(null)");
  }
  EXPECT_FALSE(Exists(infoDir + "/secret.html"));
}

TEST_F(InfoPage, NoHtmlRootWritesNothing) {
  // Without this variable no HTML root is found, so the operation stops before it creates the info
  // directory.
  unsetenv("PATH_TRANSLATED");
  WriteFile(tplt + "/vosk1/info.html", "<img src=\"pics/a.gif\">");
  EXPECT_EQ(Run("vosk1", 0), kHeader + Msg3002("/tv_infodir"));
  EXPECT_FALSE(Exists(infoDir));
}

TEST_F(InfoPage, PublishedPageThatCannotBeCreated) {
  WriteFile(tplt + "/vosk1/info.html", "x");
  // With a plain file in the directory's place, the source page still opens but its published copy
  // cannot be created.
  WriteFile(infoDir, "a file where the info directory belongs");
  EXPECT_EQ(Run("vosk1", 0), kHeader + Msg3002(infoDir + "/info.html"));
}

TEST_F(InfoPage, MessagesNameTheInfoDirectoryAsTheRequestGivesIt) {
  // An HTML root reached through a link keeps its name in the messages.
  const std::string link = dir / "site";
  ASSERT_EQ(symlink(html.c_str(), link.c_str()), 0);
  SetRequest("/shop/store/index.html", link + "/store/index.html");
  ASSERT_TRUE(cfgtest::MakeDir(infoDir));
  // A directory under the page's name makes the opening for writing fail, which brings out the
  // message with the path.
  ASSERT_TRUE(cfgtest::MakeDir(infoDir + "/info.html"));
  WriteFile(tplt + "/vosk1/info.html", "x");
  EXPECT_EQ(Run("vosk1", 0), kHeader + Msg3002(link + "/tv_infodir/info.html"));
}

TEST_F(InfoPage, ColonInSetAndPageNamesStaysInside) {
  // A colon is refused only in image references, where it may mark a scheme or drive; set and page
  // names may contain one.
  ASSERT_TRUE(cfgtest::MakeDir(tplt + "/v:1"));
  WriteFile(tplt + "/v:1.cfg", "InfoPage\tv:1/about.html\n");
  WriteFile(tplt + "/v:1/about.html", "<BODY BACKGROUND=bg.gif>");
  WriteFile(tplt + "/v:1/bg.gif", "GIF");
  EXPECT_TRUE(MatchesWithTimes(Run("v:1", 1), kHeader + Answer("/shop/tv_infodir/about.html")));
  EXPECT_TRUE(
      MatchesWithTimes(ReadFile(infoDir + "/about.html"), "<BODY BACKGROUND=/shop/tv_infodir/bg.gif?@T@>"));
  EXPECT_EQ(ReadFile(infoDir + "/bg.gif"), "GIF");
}

TEST(RewriteInfoPageTag, CopiesAndRewritesContainedReferences) {
  cfgtest::TempDir dir;
  // The trailing slash is needed, since the prefix and the reference are joined as they stand.
  std::string src = dir / "set/";
  std::string info = dir / "info";
  ASSERT_TRUE(cfgtest::MakeDir(dir / "set"));
  ASSERT_TRUE(cfgtest::MakeDir(dir / "set/pics"));
  ASSERT_TRUE(cfgtest::MakeDir(dir / "set/blocked"));
  ASSERT_TRUE(cfgtest::MakeDir(info));
  WriteFile(src + "pics/a.gif", "A");
  WriteFile(src + "bg.gif", "BG");
  WriteFile(src + "blocked/c.gif", "C");
  WriteFile(info + "/blocked", "a file where a directory belongs");

  // Image paths have no fixed length: three directories of 100 bytes.
  std::string deep;
  // The result is 302 bytes long, more than the 256 of the publisher's fixed path buffers. Each
  // pass creates one level below the previous one.
  for (char c : {'d', 'e', 'f'}) {
    deep += (deep.empty() ? "" : "/") + std::string(100, c);
    ASSERT_TRUE(cfgtest::MakeDir(src + deep));
  }
  WriteFile(src + deep + "/long.gif", "LONG");

  struct Case {
    std::string tag;
    const char* alias;
    std::string expected;
    std::string copied;  // below the info directory, or empty
    std::string output;
  };
  // The last two cases tell the copy failures apart: an unreadable source is reported by its
  // reference, a target that cannot be written by its full path. Both tags are rewritten all the
  // same.
  const Case cases[] = {
      {"<img src=\"pics/a.gif\" width=10>", "/shop", "<img src=\"/shop/tv_infodir/pics/a.gif?42\" width=10>",
       "pics/a.gif", ""},
      {"<BODY BACKGROUND=bg.gif>", "", "<BODY BACKGROUND=/tv_infodir/bg.gif?42>", "bg.gif", ""},
      {"<IMG SRC='pics/a.gif'>", "", "<IMG SRC='/tv_infodir/pics/a.gif?42'>", "pics/a.gif", ""},
      {"<img src = \"bg.gif\" alt=x>", "", "<img src = \"/tv_infodir/bg.gif?42\" alt=x>", "bg.gif", ""},
      {"<img\nsrc=bg.gif\nwidth=3>", "", "<img\nsrc=/tv_infodir/bg.gif?42\nwidth=3>", "bg.gif", ""},
      {"<body bgcolor=red background=\"bg.gif\">", "/a",
       "<body bgcolor=red background=\"/a/tv_infodir/bg.gif?42\">", "bg.gif", ""},
      {"<img src=\"" + deep + "/long.gif\">", "/shop",
       "<img src=\"/shop/tv_infodir/" + deep + "/long.gif?42\">", deep + "/long.gif", ""},
      {"<img src=\"pics/none.gif\">", "", "<img src=\"/tv_infodir/pics/none.gif?42\">", "",
       Msg3002("pics/none.gif")},
      {"<img src=\"blocked/c.gif\">", "", "<img src=\"/tv_infodir/blocked/c.gif?42\">", "",
       Msg3002(info + "/blocked/c.gif")},
  };
  for (const Case& c : cases) {
    std::string got;
    EXPECT_EQ(CaptureStdout([&] { got = RewriteInfoPageTag(c.tag, info, c.alias, src, 42); }), c.output)
        << c.tag;
    EXPECT_EQ(got, c.expected);
    if (!c.copied.empty()) {
      EXPECT_EQ(ReadFile(info + "/" + c.copied), ReadFile(src + c.copied)) << c.tag;
    }
  }
}

TEST(RewriteInfoPageTag, OtherTagsAndRefusedReferencesStayUnchanged) {
  cfgtest::TempDir dir;
  ASSERT_TRUE(cfgtest::MakeDir(dir / "set"));
  ASSERT_TRUE(cfgtest::MakeDir(dir / "info"));
  WriteFile(dir / "x.gif", "OUTSIDE");
  // The first tags lack a usable value: no SRC, an empty one, an unclosed quote, or no '='. The
  // rest name something outside the set, with either kind of separator.
  const char* tags[] = {
      "<IMG ALT=\"x\">",
      "<A HREF=\"b.html\">",
      "<img src=\"\">",
      "<img src=>",
      "<img src=\"x.gif>",
      "<imgsrc>",
      "<img src=\"/etc/hostname\">",
      "<img src=\"http://h/x.gif\">",
      "<img src=../x.gif>",
      "<img src=\"pics/../../x.gif\">",
      "<img src=\"C:\\x.gif\">",
      "<img src=\"pics\\..\\..\\x.gif\">",
      "<img src=\"//h/x.gif\">",
      "<img src='..'>",
      "<body background=\"\\x.gif\">",
  };
  for (const char* tag : tags) {
    std::string got;
    EXPECT_EQ(CaptureStdout([&] { got = RewriteInfoPageTag(tag, dir / "info", "/shop", dir / "set/", 42); }),
              "")
        << tag;
    EXPECT_EQ(got, tag);
  }
  EXPECT_TRUE(cfgtest::ListDir(dir / "info").empty());
  // Nothing may appear beside the info directory either.
  EXPECT_EQ(cfgtest::ListDir(dir.path), (std::set<std::string>{"set", "info", "x.gif"}));
}

}  // namespace
