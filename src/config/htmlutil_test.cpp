/*
 * Checks program naming, the version query, mail template expansion and dynamic library calls,
 * mostly through tables of inputs and expected results. The version tests write small shell
 * scripts into a scratch directory and let GetTillvaneVersion start them as real child processes.
 * Bare names are started as ./name, so those scripts must lie in the working directory.
 */
#include "config/htmlutil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "config/testfiles.h"

namespace {

using cfgtest::Exists;
using cfgtest::ReadFile;
using cfgtest::TempDir;
using cfgtest::WriteFile;

TEST(TillvaneName, FormedFromNameAndExtension) {
  TempDir dir;
  struct Case {
    const char* cfg;  // null: no configuration file
    // Counts the terminator: size 6 cuts shopcart.exe to the five characters shopc.
    int size;
    const char* name;
  } cases[] = {
      {nullptr, 256, "Tillvane.exe"},
      {"StoreDir\t/store\n", 256, "Tillvane.exe"},
      {"TillvaneName\tshopcart\nTillvaneExtension\t.pl\n", 256, "shopcart.pl"},
      {"TillvaneExtension\tcgi\n", 256, "Tillvane.cgi"},
      {"tillvanename\tcart\n", 256, "cart.exe"},
      {"TillvaneName\tshopcart\n", 6, "shopc"},
  };
  for (const Case& c : cases) {
    std::string cfg = dir / "tvstore.cfg";
    // A case with a null cfg must find no file, wherever it stands in the table.
    remove(cfg.c_str());
    if (c.cfg) WriteFile(cfg, c.cfg);
    char dst[256];
    EXPECT_EQ(GetTillvaneName(cfg.c_str(), dst, c.size), dst);
    EXPECT_STREQ(dst, c.name) << (c.cfg ? c.cfg : "(no file)");
  }
}

/// Writes an executable shell script.
void WriteScript(const std::string& path, const std::string& body) {
  // The script is started by execv without a shell, so it needs the #! line; without it the start
  // fails and the version call gives -2.
  WriteFile(path, "#!/bin/sh\n" + body);
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

TEST(TillvaneVersion, ReadsWhatTheProgramPrints) {
  cfgtest::TempCwd scratch;
  const TempDir& dir = scratch.dir;
  WriteScript(dir / "cart", "printf 'Version 4.1\\n'\n");
  // Each CR and each LF becomes one space, so a, CR, LF, b, LF reads back as a, two spaces, b, one
  // space.
  WriteScript(dir / "crlf", "printf 'a\\r\\nb\\n'\n");
  // The exit status is not looked at; -3 comes from the empty output alone.
  WriteScript(dir / "silent", "exit 3\n");
  // Prints 300 times 10 bytes, 3000 in all, to pass the 2000 that are kept.
  WriteScript(dir / "chatty", "i=0; while [ $i -lt 300 ]; do printf '0123456789'; i=$((i+1)); done\n");
  WriteScript(dir / "args", "printf '%s|%s|%s' \"$0\" \"$1\" \"$#\"\n");

  struct Case {
    const char* program;
    int size;
    int rc;
    std::string text;  // "<old>" when the destination must stay untouched
  } cases[] = {
      {"cart", 256, 0, "Version 4.1 "}, {"crlf", 256, 0, "a  b "}, {"silent", 256, -3, "<old>"},
      {"args", 256, 0, "./args|-v|1"},  {"cart", 5, 0, "Vers"},    {"missing", 256, -2, "<old>"},
  };
  for (const Case& c : cases) {
    // The failing calls return before they copy anything, so the preset text must survive them.
    char dst[4096] = "<old>";
    EXPECT_EQ(GetTillvaneVersion(c.program, nullptr, dst, c.size), c.rc) << c.program;
    EXPECT_EQ(std::string(dst), c.text) << c.program;
  }

  // Only the first 2000 bytes of the output are kept.
  char big[4096];
  ASSERT_EQ(GetTillvaneVersion("chatty", nullptr, big, sizeof big), 0);
  EXPECT_EQ(strlen(big), 2000u);
  EXPECT_EQ(std::string(big, 10), "0123456789");

  // A name with a separator is used as it stands.
  char dst[256];
  std::string absolute = dir / "args";
  ASSERT_EQ(GetTillvaneVersion(absolute.c_str(), nullptr, dst, sizeof dst), 0);
  EXPECT_EQ(std::string(dst), absolute + "|-v|1");
}

TEST(TillvaneVersion, ConfiguredProgramWhenNoneGiven) {
  cfgtest::TempCwd scratch;
  const TempDir& dir = scratch.dir;
  WriteFile(dir / "tvstore.cfg", "TillvaneName\tmycart\nTillvaneExtension\tcgi\n");
  WriteScript(dir / "mycart.cgi", "echo 'cart 2.0'\n");
  char dst[256];
  // The name mycart and the extension cgi are joined with a dot, as the extension brings none.
  ASSERT_EQ(GetTillvaneVersion(nullptr, "tvstore.cfg", dst, sizeof dst), 0);
  EXPECT_STREQ(dst, "cart 2.0 ");
  ASSERT_EQ(GetTillvaneVersion("", "tvstore.cfg", dst, sizeof dst), 0);
  EXPECT_STREQ(dst, "cart 2.0 ");
}

// Spaces and shell characters in the program name are part of the file name and run nothing else.
TEST(TillvaneVersion, ProgramNameIsNotShellText) {
  cfgtest::TempCwd scratch;
  const TempDir& dir = scratch.dir;
  // Holds no slash, so it counts as a bare name. A shell would run the touch commands in the
  // working directory, where the checks below look.
  const std::string odd = "my cart;touch pwned $(touch pwned2)";
  WriteScript(dir / odd, "echo odd\n");
  char dst[256];
  ASSERT_EQ(GetTillvaneVersion(odd.c_str(), nullptr, dst, sizeof dst), 0);
  EXPECT_STREQ(dst, "odd ");
  EXPECT_EQ(GetTillvaneVersion("nothere;touch pwned3", nullptr, dst, sizeof dst), -2);
  EXPECT_FALSE(Exists(dir / "pwned"));
  EXPECT_FALSE(Exists(dir / "pwned2"));
  EXPECT_FALSE(Exists(dir / "pwned3"));
}

// Only the first letter after < selects the value, in either case, and the text up to > is
// dropped. Without a closing > the rest of the template is dropped too. The o placeholder gives
// its value only in mode f.
TEST(MailCommand, ExpandsPlaceholders) {
  struct Case {
    const char* tmpl;
    char mode;
    const char* expected;
  } cases[] = {
      {"mail -s \"<S>\" <r> <Output>", 'f', "mail -s \"Order\" ann /tmp/o.txt"},
      {"mail -s \"<S>\" <r> <Output>", 'x', "mail -s \"Order\" ann "},
      {"a< S>b<R>", 'f', "abann"},
      {"<Recipient><subject>", 'f', "annOrder"},
      {"x<Q>y<>z", 'f', "xyz"},
      {"tail <S", 'f', "tail Order"},
      {"end<", 'f', "end"},
      {"", 'f', ""},
      {"plain > text", 'f', "plain > text"},
  };
  for (const Case& c : cases) {
    // With an empty template only the terminator is written, which the preset text makes visible.
    char dst[256] = "junk";
    ParseMailCommand(c.tmpl, c.mode, dst, "Order", "ann", "/tmp/o.txt");
    EXPECT_STREQ(dst, c.expected) << c.tmpl << " mode " << c.mode;
  }
}

TEST(DynamicLib, LoadsLooksUpAndUnloads) {
  void* h = LoadDynamicLib("libm.so.6");
  ASSERT_NE(h, nullptr);
  EXPECT_NE(GetDynamicLibFunction(h, "cos"), nullptr);
  EXPECT_EQ(GetDynamicLibFunction(h, "no_such_symbol_here"), nullptr);
  EXPECT_EQ(UnloadDynamicLib(h), 0);
  EXPECT_EQ(LoadDynamicLib("/nonexistent/libnothing.so"), nullptr);
}

}  // namespace
