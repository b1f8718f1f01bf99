#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "leafpress/cgipages.h"
#include "util/testsupport.h"

namespace {

using testsupport::CaptureStdout;
using testsupport::Drain;
using testsupport::StreamOf;
using testsupport::TempFile;

// The empty line ends the CGI header. The text stops before the title, the first part that differs
// between pages.
const char kErrorTop[] = "Content-type: text/html\n\n<HTML>\n<HEAD>\n";

// The title appears twice, in the head and in the heading. Nothing separates the heading from
// lines, so lines must bring its own "<br>\n" endings.
std::string ErrorPage(const std::string& title, const std::string& lines) {
  return std::string(kErrorTop) + "<TITLE>Error - " + title +
         "</TITLE>\n</HEAD>\n<BODY BGCOLOR=\"ffffff\">\n<H1>" + title + "</H1>" + lines +
         "<p>\n</BODY>\n</HTML>\n";
}

TEST(ReportError, RequestErrorPages) {
  const std::string method = "Bad Script Referencing Method; REQUEST_METHOD";
  const std::string methodLine = "This script should be referenced with a METHOD of POST.<br>\n";
  const std::string type = "Bad Content Type; CONTENT_TYPE";
  const std::string typeLine = "This program can only be used to decode form results.<br>\n";
  struct Case {
    std::string out;
    std::string expected;
  };
  // The pages are captured while the array is being built, so every call has run before the loop
  // compares. A null and an empty method give the same "missing" page. The "%n" in the last type
  // comes out unchanged because the value is inserted as an argument and never read as a format.
  const Case cases[] = {
      {CaptureStdout([] { RequestMethodError("GET"); }),
       ErrorPage(method, methodLine + "Requested method was GET<br>\n")},
      {CaptureStdout([] { RequestMethodError(nullptr); }),
       ErrorPage(method, methodLine + "Request method was missing<br>\n")},
      {CaptureStdout([] { RequestMethodError(""); }),
       ErrorPage(method, methodLine + "Request method was missing<br>\n")},
      {CaptureStdout([] { ContentTypeError("text/plain"); }),
       ErrorPage(type, typeLine + "Passed Content Type was text/plain<br>\n")},
      {CaptureStdout([] { ContentTypeError(nullptr); }),
       ErrorPage(type, typeLine + "Content type was missing<br>\n")},
      // A client-sent value is shown as text.
      {CaptureStdout([] { ContentTypeError("<script>%n"); }),
       ErrorPage(type, typeLine + "Passed Content Type was &lt;script&gt;%n<br>\n")},
      {CaptureStdout([] { ContentLengthError(); }),
       ErrorPage("Missing Content Length", "Content length environment variable was missing.<br>\n")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, c.expected);
}

TEST(ReportError, SecondLineFormatAndContact) {
  // Only the first "%s" takes the argument and "%%" shrinks to '%'; "%d" is printed as it stands.
  std::string out = CaptureStdout([] { ReportError("T", "one", "two %s and 100%% %d", "arg", nullptr); });
  EXPECT_EQ(out, ErrorPage("T", "one<br>\ntwo arg and 100% %d<br>\n"));
  // Without an argument the second line is not scanned at all, so its "%s" stays visible.
  out = CaptureStdout([] { ReportError("T", "one", "plain %s", nullptr, nullptr); });
  EXPECT_EQ(out, ErrorPage("T", "one<br>\nplain %s<br>\n"));

  // A null second line leaves the argument unused. The contact adds the mail request and the
  // reload note after the first "<p>".
  out = CaptureStdout([] { ReportError("T", "one", nullptr, "ignored", "shop@example.com"); });
  EXPECT_EQ(out, std::string(kErrorTop) +
                     "<TITLE>Error - T</TITLE>\n</HEAD>\n<BODY BGCOLOR=\"ffffff\">\n<H1>T</H1>one<br>\n<p>\n"
                     "Please send E-Mail to <A HREF=\"mailto:shop@example.com\">\n"
                     "shop@example.com</A> and note the Browser you are using and the\n"
                     "page you were on that caused the error\n<p>\n"
                     "Note that in some browsers you may have to \"reload\" the source page to\n"
                     "get your browser to post the request correctly\n</BODY>\n</HTML>\n");
}

TEST(ReadFileToBuffer, WholeFileAndUpperCaseCopy) {
  // The sizes lie on both sides of 1024 and on larger multiples of it, where a reader working in
  // blocks would show an error of one byte.
  for (size_t size : {1u, 1023u, 1024u, 1025u, 3000u, 4096u}) {
    std::string content;
    for (size_t i = 0; i < size; ++i) content.push_back("abcXyz-\n"[i % 8]);
    std::string upper;
    for (char c : content) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    TempFile f(content);
    char* buf = nullptr;
    char* caps = nullptr;
    std::string out;
    long n = 0;
    out = CaptureStdout([&] { n = ReadFileToBuffer(f.path.c_str(), &buf, &caps, "a@b"); });
    EXPECT_EQ(n, static_cast<long>(size));
    // No output means that no error page was written; a page here would end up in front of the
    // caller's own response.
    EXPECT_EQ(out, "") << size;
    ASSERT_NE(buf, nullptr);
    ASSERT_NE(caps, nullptr);
    // The extra byte checks the terminator that follows the content and is not part of the
    // returned size.
    EXPECT_EQ(std::string(buf, size + 1), content + '\0') << size;
    EXPECT_EQ(std::string(caps, size + 1), upper + '\0') << size;
    std::free(buf);
    std::free(caps);
  }

  TempFile empty("");
  char* buf = nullptr;
  char* caps = nullptr;
  // An empty file returns 0, just as a failed open does. Only the buffers tell the two apart: here
  // they are non-null, hold empty strings and must still be freed.
  EXPECT_EQ(ReadFileToBuffer(empty.path.c_str(), &buf, &caps, nullptr), 0);
  ASSERT_NE(buf, nullptr);
  ASSERT_NE(caps, nullptr);
  EXPECT_STREQ(buf, "");
  EXPECT_STREQ(caps, "");
  std::free(buf);
  std::free(caps);
}

TEST(ReadFileToBuffer, MissingFileWritesOpenErrorPage) {
  // The pointers start with a non-null value to show that the function clears them before it tries
  // the file. After a failure there is nothing to free.
  char* buf = reinterpret_cast<char*>(1);
  char* caps = reinterpret_cast<char*>(1);
  long n = -1;
  const char* path = "/nonexistent/leafpress/x.txt";
  std::string bare = CaptureStdout([&] { n = ReadFileToBuffer(path, &buf, &caps, ""); });
  EXPECT_EQ(n, 0);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(caps, nullptr);
  // The error number comes last and has no line break, so either ending can follow it directly.
  // The function saves errno before it prints, since printing may change it.
  const std::string top =
      "Content-type: text/html\n\n<HTML>\n<HEAD>\n<TITLE>Error - Tillvane ReadFile Open Error</TITLE>\n"
      "</HEAD>\n<BODY>\n<H1>Tillvane ReadFile Open Error</H1>\n"
      "Tillvane's ReadFile was unable to open the file /nonexistent/leafpress/x.txt<br>\n"
      "Error Number was " +
      std::to_string(ENOENT);
  EXPECT_EQ(bare, top + "</BODY>\n</HTML>\n");

  std::string withContact = CaptureStdout([&] { ReadFileToBuffer(path, &buf, &caps, "a@b"); });
  EXPECT_EQ(withContact, top +
                             "<p>\nPlease send E-Mail to <A HREF=\"mailto:a@b\">\n"
                             "a@b</A> and note the Browser you are using and the\n"
                             "page you were on that caused the error\n</BODY>\n</HTML>\n");
}

// The page is requested directly, with no allocation having to fail.
TEST(ReadFileMemoryError, Page) {
  EXPECT_EQ(
      CaptureStdout([] { ReadFileMemoryError(nullptr); }),
      "Content-type: text/html\n\n<HTML>\n<HEAD>\n<TITLE>Error - Tillvane ReadFile Memory Error</TITLE>\n"
      "</HEAD>\n<BODY>\n<H1>Tillvane ReadFile Memory Error</H1>\n"
      "Tillvane's ReadFile was unable to allocate memory<br>\n</BODY>\n</HTML>\n");
}

TEST(TextOutput, KeyNamesAlertsAndEnvironment) {
  // Only the angle brackets are replaced; '&' passes through. In "<<>" the plain runs between
  // brackets are empty, and each bracket must still be written once.
  EXPECT_EQ(CaptureStdout([] { PrintKeyNameToBrowser("a<b>&c"); }), "a&lt;b&gt;&c");
  EXPECT_EQ(CaptureStdout([] { PrintKeyNameToBrowser("<<>"); }), "&lt;&lt;&gt;");
  EXPECT_EQ(CaptureStdout([] { PrintKeyNameToBrowser(""); }), "");

  const std::string alertTop = "Content-type: text/html\n\n<HTML>\n<HEAD>\n<SCRIPT>\n";
  // Backslash and quote each get a backslash in front, so the message cannot end the script's
  // string early.
  EXPECT_EQ(CaptureStdout([] { JavaScriptAlert("C:\\dir \"x\""); }),
            alertTop + "alert(\"C:\\\\dir \\\"x\\\"\")\nhistory.back()\n</SCRIPT></HTML>\n");
  // The copy ends once it holds 255 bytes: 254 plain bytes, then an escaped pair.
  std::string longMsg = std::string(254, 'm') + "\"tail";
  std::string out = CaptureStdout([&] { JavaScriptAlert(longMsg.c_str()); });
  // The limit is checked before each character, and an escaped pair is added whole: at 254 bytes
  // the quote still goes in and the copy ends at 256. The backslash is never left without its
  // quote.
  EXPECT_EQ(out,
            alertTop + "alert(\"" + std::string(254, 'm') + "\\\"\")\nhistory.back()\n</SCRIPT></HTML>\n");
  std::string plain(300, 'p');
  out = CaptureStdout([&] { JavaScriptAlert(plain.c_str()); });
  // Plain text stops at exactly 255 of the 300 bytes; the closing quote right after the run proves
  // it.
  EXPECT_NE(out.find("alert(\"" + std::string(255, 'p') + "\")"), std::string::npos);

  char a[] = "A=1";
  char b[] = "B=2";
  // DumpEnv gets no count, so the null pointer has to end the list.
  char* env[] = {a, b, nullptr};
  EXPECT_EQ(CaptureStdout([&] { DumpEnv(env); }), "A=1<br>\nB=2<br>\n");
  EXPECT_EQ(std::string(GetCgiLibVersion()), "cgilib - Version 2.2.0.0");
}

// Whatever a caller or a client puts in a page shows as written: it never becomes markup
// and never leaves the script string it is put in.
TEST(TextOutput, CallerAndClientTextCannotBecomeMarkup) {
  const std::string alertTop = "Content-type: text/html\n\n<HTML>\n<HEAD>\n<SCRIPT>\n";
  const std::string alertEnd = "\")\nhistory.back()\n</SCRIPT></HTML>\n";
  char env0[] = "HTTP_USER_AGENT=<script>x</script>";
  char env1[] = "QUERY_STRING=a&b";
  char* env[] = {env0, env1, nullptr};
  struct Case {
    const char* what;
    std::string out;
    std::string expected;
  } cases[] = {
      {"method", CaptureStdout([] { RequestMethodError("<img src=x onerror=alert(1)>"); }),
       ErrorPage("Bad Script Referencing Method; REQUEST_METHOD",
                 "This script should be referenced with a METHOD of POST.<br>\n"
                 "Requested method was &lt;img src=x onerror=alert(1)&gt;<br>\n")},
      {"content type", CaptureStdout([] { ContentTypeError("a\"b&c</p>"); }),
       ErrorPage("Bad Content Type; CONTENT_TYPE",
                 "This program can only be used to decode form results.<br>\n"
                 "Passed Content Type was a&quot;b&amp;c&lt;/p&gt;<br>\n")},
      {"caller's lines and argument",
       CaptureStdout([] { ReportError("<b>T</b>", "one & <i>", "see %s now", "<u>arg</u>", nullptr); }),
       std::string(kErrorTop) +
           "<TITLE>Error - &lt;b&gt;T&lt;/b&gt;</TITLE>\n</HEAD>\n<BODY BGCOLOR=\"ffffff\">\n"
           "<H1>&lt;b&gt;T&lt;/b&gt;</H1>one &amp; &lt;i&gt;<br>\nsee &lt;u&gt;arg&lt;/u&gt; now<br>\n<p>\n"
           "</BODY>\n</HTML>\n"},
      {"contact", CaptureStdout([] { ReadFileMemoryError("x\"><script>y</script>"); }),
       "Content-type: text/html\n\n<HTML>\n<HEAD>\n<TITLE>Error - Tillvane ReadFile Memory Error</TITLE>\n"
       "</HEAD>\n<BODY>\n<H1>Tillvane ReadFile Memory Error</H1>\n"
       "Tillvane's ReadFile was unable to allocate memory<br>\n<p>\n"
       "Please send E-Mail to <A HREF=\"mailto:x&quot;&gt;&lt;script&gt;y&lt;/script&gt;\">\n"
       "x&quot;&gt;&lt;script&gt;y&lt;/script&gt;</A> and note the Browser you are using and the\n"
       "page you were on that caused the error\n</BODY>\n</HTML>\n"},
      {"path", CaptureStdout([] {
         errno = ENOENT;
         ReadFileOpenError("", "/no/<script>.txt");
       }),
       "Content-type: text/html\n\n<HTML>\n<HEAD>\n<TITLE>Error - Tillvane ReadFile Open Error</TITLE>\n"
       "</HEAD>\n<BODY>\n<H1>Tillvane ReadFile Open Error</H1>\n"
       "Tillvane's ReadFile was unable to open the file /no/&lt;script&gt;.txt<br>\nError Number was " +
           std::to_string(ENOENT) + "</BODY>\n</HTML>\n"},
      {"environment", CaptureStdout([&] { DumpEnv(env); }),
       "HTTP_USER_AGENT=&lt;script&gt;x&lt;/script&gt;<br>\nQUERY_STRING=a&amp;b<br>\n"},
      {"alert leaving its string", CaptureStdout([] { JavaScriptAlert("x\");alert(\"y"); }),
       alertTop + "alert(\"x\\\");alert(\\\"y" + alertEnd},
      {"alert leaving its line", CaptureStdout([] { JavaScriptAlert("a\nalert(1)//\r\xE2\x80\xA8"); }),
       alertTop + "alert(\"a\\nalert(1)//\\r\\u2028" + alertEnd},
      {"alert leaving its script",
       CaptureStdout([] { JavaScriptAlert("</SCRIPT><SCRIPT>alert(1)</SCRIPT>"); }),
       alertTop + "alert(\"\\u003C/SCRIPT\\u003E\\u003CSCRIPT\\u003Ealert(1)\\u003C/SCRIPT\\u003E" +
           alertEnd},
      {"alert with control bytes", CaptureStdout([] { JavaScriptAlert("a\x01\x7f&'b"); }),
       alertTop + "alert(\"a\\u0001\\u007F\\u0026\\'b" + alertEnd},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, c.expected) << c.what;
}

TEST(CgiGetline, LinesAndLimits) {
  struct Case {
    std::string stream;
    int size;
    std::string line;
    int atEnd;
    std::string rest;
  };
  // A size of 4 stores three bytes plus the terminator and leaves 'd' unread. Carriage returns are
  // skipped without using room: "a\r\rb" fills a size of 3, and the newline stays in the stream.
  // Byte 4 ends a line like a newline and is consumed; its literal is split because "cd" would
  // otherwise be read as more hex digits.
  const Case cases[] = {
      {"abcdef", 4, "abc", 0, "def"},
      {"ab\r\ncd", 10, "ab", 0, "cd"},
      {"ab\x04"
       "cd",
       10, "ab", 0, "cd"},
      {"last", 10, "last", 1, ""},
      {"", 10, "", 1, ""},
      {"a\r\rb\n", 3, "ab", 0, "\n"},
      {"xyz", 1, "", 0, "xyz"},
  };
  for (const Case& c : cases) {
    FILE* f = StreamOf(c.stream);
    ASSERT_NE(f, nullptr);
    char buf[16];
    // The filler shows that cgi_getline writes the terminator itself, even when it stores no text.
    std::memset(buf, 'Q', sizeof buf);
    EXPECT_EQ(cgi_getline(buf, c.size, f), c.atEnd) << c.stream;
    EXPECT_EQ(std::string(buf), c.line) << c.stream;
    // What is left in the stream shows how far the call read, which the line alone would not tell.
    EXPECT_EQ(Drain(f), c.rest) << c.stream;
    std::fclose(f);
  }
}

TEST(SendFd, CopiesRestOfStream) {
  // The explicit length keeps the zero byte in the middle from ending the string; 20 also takes in
  // the literal's own terminator. The last visible byte, 0xff, would pass for EOF if the copy loop
  // kept it in a signed char.
  std::string data("head\nbody\0with nul\xff", 20);
  FILE* in = StreamOf(data);
  FILE* out = std::tmpfile();
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  // With one byte taken first, the copy has to begin at the current position, hence substr(1)
  // below.
  std::fgetc(in);
  send_fd(in, out);
  // The stream was just written, so it must be repositioned before it can be read back.
  std::rewind(out);
  EXPECT_EQ(Drain(out), data.substr(1));
  std::fclose(in);
  std::fclose(out);
}

}  // namespace
