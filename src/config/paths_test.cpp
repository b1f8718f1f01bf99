/*
 * Pins down the exact results of the path and file helpers, mostly through tables of cases whose
 * inputs and expected values sit side by side. The helpers read process-wide state such as
 * environment variables, the working directory and the umask, so tests set that state for a
 * limited scope and put it back. File system tests build their tree in a temporary directory and
 * compare what is on disk afterwards. The last group drives ReplacingFile through its life: Open,
 * writes to fp, then either Commit or destruction, which gives the file up. Expected values are
 * literal, so a change in a helper's odd corners shows up here first.
 */
#include "config/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/testfiles.h"

namespace {

using cfgtest::CwdGuard;
using cfgtest::Exists;
using cfgtest::MakeDir;
using cfgtest::ReadFile;
using cfgtest::TempDir;
using cfgtest::WriteFile;
using testsupport::EnvVar;

// The trailing part that the two paths share is dropped from both: what is left of PATH_TRANSLATED
// is the root, what is left of PATH_INFO is the alias. "/shop/store/index.html" and
// "/usr/local/shop/html/store/index.html" share "/store/index.html", which leaves
// "/usr/local/shop/html" and "/shop". Slashes and backslashes count as equal in the comparison. An
// empty root still returns 1, while an empty alias returns 0.
TEST(HtmlRoot, RootAndAliasFromCgiPaths) {
  struct Case {
    const char* info;
    const char* translated;
    int rootRc;
    const char* root;  // checked when rootRc is 1
    int aliasRc;
    const char* alias;  // checked when aliasRc is 1
  } cases[] = {
      {"/store/index.html", "/usr/www/htdocs/store/index.html", 1, "/usr/www/htdocs", 0, nullptr},
      {"/shop/store/index.html", "/usr/local/shop/html/store/index.html", 1, "/usr/local/shop/html", 1,
       "/shop"},
      {"/shop\\store/index.html", "C:\\www\\store\\index.html", 1, "C:\\www", 1, "/shop"},
      {"/a/", "/srv/x/a/", 1, "/srv/x", 0, nullptr},
      {"/page.html", "/srv/www/other.html/", 1, "/srv/www/other.html", 0, nullptr},
      {"/x/s.html", "/x/s.html", 1, "", 0, nullptr},
      {"/x/s.html", "/y/s.html", 1, "/y", 1, "/x"},
      {"a/s.html", "b/s.html", 0, nullptr, 0, nullptr},
      {"", "/srv/www/", 1, "/srv/www", 0, nullptr},
      {nullptr, "/srv/www/", 1, "/srv/www", 0, nullptr},
      {"/store/", nullptr, 0, nullptr, 1, "/store"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.info ? c.info : "(unset)") + " | " +
                 (c.translated ? c.translated : "(unset)"));
    EnvVar info("PATH_INFO", c.info);
    EnvVar translated("PATH_TRANSLATED", c.translated);
    char root[256] = "untouched";
    EXPECT_EQ(GetHTMLRoot(root, sizeof root), c.rootRc);
    if (c.rootRc == 1) {
      EXPECT_STREQ(root, c.root);
    }
    // Without PATH_TRANSLATED the destination must not be written at all, which the preset text
    // makes visible.
    if (!c.translated) {
      EXPECT_STREQ(root, "untouched");
    }
    char alias[256] = "";
    EXPECT_EQ(GetHTMLRootAlias(alias, sizeof alias), c.aliasRc);
    if (c.aliasRc == 1) {
      EXPECT_STREQ(alias, c.alias);
    }
  }
}

TEST(HtmlRoot, RootIsCutToDestination) {
  EnvVar info("PATH_INFO", "/store/index.html");
  EnvVar translated("PATH_TRANSLATED", "/usr/www/htdocs/store/index.html");
  // Nine bytes hold the eight characters of "/usr/www" and the terminator. A cut root still
  // returns 1, so the return value does not tell the caller about the cut.
  char root[9];
  EXPECT_EQ(GetHTMLRoot(root, sizeof root), 1);
  EXPECT_STREQ(root, "/usr/www");
}

TEST(PathInfo, TurnsBackslashesIntoSlashes) {
  {
    EnvVar info("PATH_INFO", "\\shop\\store/x.html");
    char dst[256];
    GetPathInfo(dst);
    EXPECT_STREQ(dst, "/shop/store/x.html");
  }
  EnvVar unset("PATH_INFO", nullptr);
  // The preset text shows that an unset variable makes GetPathInfo write an empty string instead
  // of leaving the buffer alone.
  char dst[256] = "junk";
  GetPathInfo(dst);
  EXPECT_STREQ(dst, "");
}

// A '/' takes precedence: a backslash separates only when the path holds no '/'. So "a/b\c" gives
// "b\c", while "a\b" gives "b". A size of 5 leaves room for four characters, hence "leaf".
TEST(ExeName, PartAfterLastSeparator) {
  struct Case {
    const char* path;
    int size;
    const char* name;
  } cases[] = {
      {"/usr/bin/leafpress", 256, "leafpress"},
      {"a\\b/c", 256, "c"},
      {"a/b\\c", 256, "b\\c"},
      {"a\\b", 256, "b"},
      {"plain", 256, "plain"},
      {"dir/", 256, ""},
      {"/usr/bin/leafpress", 5, "leaf"},
  };
  for (const Case& c : cases) {
    char dst[256];
    GetExeName(c.path, dst, c.size);
    EXPECT_STREQ(dst, c.name) << c.path;
  }
}

std::string Safe(const std::string& name, int size = 256, const char* prefix = nullptr,
                 const char* suffix = nullptr) {
  // The buffer starts out full of '#', which no code contains, so the terminator that ends the
  // returned string has to come from GetSafeFileName itself.
  std::vector<char> dst(size + 4, '#');
  GetSafeFileName(name.c_str(), dst.data(), size, prefix, suffix);
  return dst.data();
}

TEST(SafeFileName, EveryByteHasItsCode) {
  // Bytes from 128 follow a scheme: 'B' for 128 to 191 and 'C' from 192, then the character at the
  // byte's offset in the sequence A-Z, a-z, 0-9, '-', '_'. Byte 154 has offset 26 and gives "Ba";
  // 180 has offset 52 and gives "B0"; 192 starts again at "CA". Control bytes 1 to 31 use 'A' the
  // same way, so 9 gives "AJ".
  std::map<int, std::string> expected = {
      {'!', "Ah"},  {'"', "Ai"}, {'#', "Aj"}, {'$', "Ak"}, {'%', "Al"}, {'&', "Am"}, {'\'', "An"},
      {'(', "Ao"},  {')', "Ap"}, {'*', "Aq"}, {'+', "Ar"}, {',', "As"}, {'.', "At"}, {':', "Av"},
      {';', "Aw"},  {'<', "Ax"}, {'=', "Ay"}, {'>', "Az"}, {'?', "A0"}, {'@', "A1"}, {'[', "A2"},
      {'\\', "A3"}, {']', "A4"}, {'^', "A5"}, {'`', "A6"}, {'{', "A7"}, {'|', "A8"}, {'}', "A9"},
      {'~', "Au"},  {127, "Ag"}, {' ', "_"},  {'/', "-"},  {'_', "_"},  {'-', "-"},  {'A', "A"},
      {'z', "z"},   {'0', "0"},  {'9', "9"},  {'\n', ""},  {'\r', ""},  {1, "AB"},   {9, "AJ"},
      {31, "Af"},   {128, "BA"}, {153, "BZ"}, {154, "Ba"}, {180, "B0"}, {191, "B_"}, {192, "CA"},
      {200, "CI"},  {254, "C-"}, {255, "C_"},
  };
  for (const auto& [byte, code] : expected) {
    EXPECT_EQ(Safe(std::string(1, static_cast<char>(byte))), code) << "byte " << byte;
  }
  // Apart from the pairs space/'_' and '/'/'-', distinct bytes give distinct codes made of
  // letters, digits, '-' and '_' only, so that no two names share a file.
  std::map<std::string, int> seen;
  for (int b = 1; b < 256; ++b) {
    // Line ends have an empty code, and space and '/' share the codes of '_' and '-', so these
    // four would fail the checks below.
    if (b == '\n' || b == '\r' || b == ' ' || b == '/') continue;
    std::string code = Safe(std::string(1, static_cast<char>(b)));
    ASSERT_FALSE(code.empty()) << b;
    EXPECT_EQ(code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << b;
    // emplace keeps the first entry when the code is already there, so the message names the byte
    // that took the code earlier.
    EXPECT_TRUE(seen.emplace(code, b).second) << "byte " << b << " shares " << code << " with " << seen[code];
  }
}

// The size includes the terminator and limits prefix, name and suffix together. With size 6, "p-"
// leaves three places for "abcdef" and none for the suffix. A two-character code is never split:
// with size 3, "a.b" stops at "a" because "At" needs two places and one is left.
TEST(SafeFileName, PrefixSuffixAndLimits) {
  struct Case {
    std::string name;
    int size;
    const char* prefix;
    const char* suffix;
    const char* expected;
  } cases[] = {
      {"Red Shirt/XL", 256, "p-", ".html", "p-Red_Shirt-XL.html"},
      {"a.b", 256, nullptr, nullptr, "aAtb"},
      {"x\ty.\xc8\r\n", 256, "c-", ".html", "c-xAJyAtCI.html"},
      {"", 256, "p-", ".html", "p-.html"},
      {"abcdef", 6, "p-", ".html", "p-abc"},
      {"a.b", 6, nullptr, ".x", "aAtb."},
      {"a.b", 3, nullptr, nullptr, "a"},
      {"abc", 4, "prefix", ".html", "pre"},
      {"ab", 6, nullptr, ".html", "ab.ht"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Safe(c.name, c.size, c.prefix, c.suffix), c.expected) << c.name << " size " << c.size;
  }
}

bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(Mkdir, CreatesMissingParents) {
  TempDir dir;
  ASSERT_TRUE(MakeDir(dir / "a"));
  // Neither a trailing separator nor a backslash between components may change which directories
  // are made.
  EXPECT_EQ(tv_mkdir((dir / "a/b/c/").c_str(), 0755), 0);
  EXPECT_TRUE(IsDir(dir / "a/b/c"));
  EXPECT_EQ(tv_mkdir((dir / "x\\y\\z").c_str(), 0755), 0);
  EXPECT_TRUE(IsDir(dir / "x/y/z"));
  EXPECT_EQ(tv_mkdir((dir / "a/b/c").c_str(), 0755), 0);
  // An empty or null path counts as nothing to do and succeeds.
  EXPECT_EQ(tv_mkdir("", 0755), 0);
  EXPECT_EQ(tv_mkdir(nullptr, 0755), 0);
  {
    CwdGuard cwd;
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    EXPECT_EQ(tv_mkdir("rel/one", 0700), 0);
    EXPECT_TRUE(IsDir(dir / "rel/one"));
    struct stat st;
    ASSERT_EQ(stat((dir / "rel/one").c_str(), &st), 0);
    // 0700 has no group or other bits, so a usual umask cannot alter it and the comparison can be
    // exact.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }

  WriteFile(dir / "file", "x");
  // A name that already exists counts as done even when it is a regular file, so 0 alone does not
  // promise a directory. Only a path that leads through the file fails.
  EXPECT_EQ(tv_mkdir((dir / "file").c_str(), 0755), 0);
  EXPECT_EQ(tv_mkdir((dir / "file/sub/deeper").c_str(), 0755), -1);
  EXPECT_FALSE(Exists(dir / "file/sub"));
}

// '*' runs to the first occurrence of the pattern character after it and never tries a later one.
// For "*.html" against "a.b.html" it stops at the first '.', and "html" then fails against
// "b.html". In the same way "a*c" misses "abcc", since a 'c' is left over. A lone '*' does not
// match an empty name, and "*.*" needs a '.' in the name.
TEST(FindFiles, PatternRule) {
  struct Case {
    const char* pattern;
    const char* name;
    int match;
  } cases[] = {
      {"*", "x", 1},
      {"*", "y.txt", 1},
      {"*", ".", 1},
      {"*", "*x", 0},
      {"*", "", 0},
      {"", "", 1},
      {"", "x", 0},
      {"*.*", "y.txt", 1},
      {"*.*", ".", 1},
      {"*.*", "..", 1},
      {"*.*", "x", 0},
      {"*.html", "a.html", 1},
      {"*.html", "a.b.html", 0},
      {"*.html", "a.htm", 0},
      {"a*", "abc", 1},
      {"a*c", "abc", 1},
      {"a*c", "abcc", 0},
      {"x", "x", 1},
      {"x*", "y", 0},
      {"*x*", "axb", 1},
      {"a**", "abc", 0},
      {"p-*.html", "p-A1.html", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tv_matchpattern(c.pattern, c.name), c.match) << "'" << c.pattern << "' vs '" << c.name << "'";
  }
}

/// Every entry an enumeration yields, name -> attrib.
std::map<std::string, uint32_t> Enumerate(const char* selector, intptr_t* first = nullptr) {
  // The map makes the comparison independent of the order in which the directory yields its
  // entries.
  std::map<std::string, uint32_t> out;
  tv_finddata rec;
  intptr_t h = tv_findfirst(selector, &rec);
  if (first) *first = h;
  if (h == -1) return out;
  // tv_findfirst has already filled rec with the first match, so it is stored before tv_findnext
  // overwrites it.
  do {
    out[rec.name] = rec.attrib;
  } while (tv_findnext(h, &rec) == 0);
  EXPECT_EQ(tv_findclose(h), 0);
  return out;
}

TEST(FindFiles, EnumeratesMatchingEntries) {
  TempDir dir;
  WriteFile(dir / "x", "1");
  WriteFile(dir / "y.txt", "2");
  ASSERT_TRUE(MakeDir(dir / "sub.d"));
  WriteFile(dir / "a.b.html", "3");
  WriteFile(dir / "a.html", "4");

  using M = std::map<std::string, uint32_t>;
  EXPECT_EQ(
      Enumerate((dir / "*").c_str()),
      (M{{".", 16}, {"..", 16}, {"a.b.html", 0}, {"a.html", 0}, {"sub.d", 16}, {"x", 0}, {"y.txt", 0}}));
  EXPECT_EQ(Enumerate((dir / "*.html").c_str()), (M{{"a.html", 0}}));
  EXPECT_EQ(Enumerate((dir / "y.txt").c_str()), (M{{"y.txt", 0}}));
  {
    CwdGuard cwd;
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    // Five entries made above, plus "." and "..".
    EXPECT_EQ(Enumerate("*").size(), 7u);
    EXPECT_EQ(Enumerate("y*"), (M{{"y.txt", 0}}));
    // An existing name without a separator is enumerated itself; a plain file holds nothing.
    EXPECT_TRUE(Enumerate("x").empty());
    // A directory named without a separator enumerates the names in it that hold a '.'.
    WriteFile(dir / "sub.d/inner.txt", "5");
    WriteFile(dir / "sub.d/plain", "6");
    EXPECT_EQ(Enumerate("sub.d"), (M{{".", 16}, {"..", 16}, {"inner.txt", 0}}));
  }

  // Starting from 0 proves that -1 comes from the call. A pattern without matches and a missing
  // directory give the same -1, so a caller cannot tell them apart by the handle.
  intptr_t h = 0;
  EXPECT_TRUE(Enumerate((dir / "*.none").c_str(), &h).empty());
  EXPECT_EQ(h, -1);
  EXPECT_TRUE(Enumerate((dir / "missing/*").c_str(), &h).empty());
  EXPECT_EQ(h, -1);
}

TEST(FindFiles, RecordCarriesChangeTime) {
  TempDir dir;
  WriteFile(dir / "f.txt", "1");
  struct stat st;
  ASSERT_EQ(stat((dir / "f.txt").c_str(), &st), 0);
  tv_finddata rec;
  intptr_t h = tv_findfirst((dir / "f.txt").c_str(), &rec);
  ASSERT_NE(h, -1);
  // Despite its name, time_create holds the inode's status change time, narrowed to the field's 32
  // bits.
  EXPECT_EQ(rec.time_create, static_cast<int32_t>(st.st_ctime));
  EXPECT_STREQ(rec.name, "f.txt");
  EXPECT_EQ(tv_findnext(h, &rec), -1);
  // Reaching the end does not release the handle; it still has to be closed.
  EXPECT_EQ(tv_findclose(h), 0);
}

std::string Resolve(const std::string& path, int size = 256) {
  // ResolvePath rewrites its argument in place and may make it longer, so the buffer has at least
  // the 256 bytes that the default size announces.
  std::vector<char> buf(std::max<size_t>(path.size() + 1, 256));
  strcpy(buf.data(), path.c_str());
  ResolvePath(buf.data(), size);
  return buf.data();
}

TEST(ResolvePath, RelativePathsFoldParentReferences) {
  TempDir dir;
  ASSERT_EQ(tv_mkdir((dir / "srv/store/bin").c_str(), 0755), 0);
  CwdGuard cwd;
  ASSERT_EQ(chdir((dir / "srv/store/bin").c_str()), 0);
  const std::string bin = dir / "srv/store/bin";
  // Each ".." takes away the component before it: from srv/store/bin, "../../a/../b" climbs to
  // srv, adds a, drops it again and ends at srv/b. A single "." stays in the result, and names
  // that merely contain two dots, such as "a..b", are ordinary.
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"../data/x.db", dir / "srv/store/data/x.db"},
      {"../../a/../b", dir / "srv/b"},
      {"x.db", bin + "/x.db"},
      {"./x/../y", bin + "/./y"},
      {"..", dir / "srv/store"},
      {"a..b/..c", bin + "/a..b/..c"},
  };
  for (const Case& c : cases) EXPECT_EQ(Resolve(c.in), c.out) << c.in;
  EXPECT_EQ(Resolve("../data/x.db", 8), (dir / "srv/store/data/x.db").substr(0, 7));
  ASSERT_EQ(chdir("/"), 0);
  // At the root there is nothing left to take away, so ".." stays there.
  EXPECT_EQ(Resolve("../etc"), "/etc");
  EXPECT_EQ(Resolve(".."), "/");
}

TEST(ResolvePath, AbsolutePathsTakeTheCanonicalDirectory) {
  TempDir dir;
  ASSERT_EQ(tv_mkdir((dir / "real/data").c_str(), 0755), 0);
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  CwdGuard cwd;
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  // Links are resolved in the directory part only if that directory exists. The last component
  // need not exist: new.db is appended to the resolved directory. With a missing directory the
  // path comes back unchanged.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {dir / "link/data", dir / "real/data"},
      {dir / "link/data/new.db", dir / "real/data/new.db"},
      {dir / "link/missing/new.db", dir / "link/missing/new.db"},
      {dir.path, dir.path},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Resolve(c.in), c.out) << c.in;
    // Given a null buffer, getcwd allocates the result, which the caller must free.
    char* now = getcwd(nullptr, 0);
    EXPECT_EQ(std::string(now), dir.path) << "working directory not restored after " << c.in;
    free(now);
  }
}

TEST(CopyFile, CopiesBytesAndReportsFailures) {
  TempDir dir;
  std::string content;
  // The content holds every byte value, zero included, so the copy has to go by length and not
  // stop at a terminator.
  for (int i = 0; i < 5000; ++i) content += static_cast<char>(i % 256);
  WriteFile(dir / "src.bin", content);
  // The old destination is longer than the source, so a copy that did not truncate it would leave
  // a tail of 'z'.
  WriteFile(dir / "dst.bin", std::string(9000, 'z'));
  EXPECT_EQ(tv_CopyFile((dir / "src.bin").c_str(), (dir / "dst.bin").c_str()), 0);
  EXPECT_EQ(ReadFile(dir / "dst.bin"), content);

  // An unreadable source must be noticed before the destination is created.
  EXPECT_EQ(tv_CopyFile((dir / "missing").c_str(), (dir / "never").c_str()), -1);
  EXPECT_FALSE(Exists(dir / "never"));
  EXPECT_EQ(tv_CopyFile((dir / "src.bin").c_str(), (dir / "no/such/dir").c_str()), -2);
  // Every write to this device fails.
  EXPECT_EQ(tv_CopyFile((dir / "src.bin").c_str(), "/dev/full"), -2);
}

}  // namespace

namespace {

TEST(ReplacingFile, ReplacesInOneRenameKeepingTheModeAndTakesOverAKilledRunsName) {
  testsupport::TempDir dir;
  std::string page = dir / "p-A1.html";
  std::string temp = ReplacingFile::TempNameFor(page.c_str());
  testsupport::WriteText(page, "old");
  ASSERT_EQ(chmod(page.c_str(), 0640), 0);
  testsupport::WriteText(temp, "left by a killed run");
  ReplacingFile out;
  ASSERT_TRUE(out.Open(page.c_str()));
  std::fputs("new", out.fp);
  EXPECT_EQ(testsupport::ReadText(page), "old") << "the old page stays whole until the new one is";
  ASSERT_TRUE(out.Commit());
  EXPECT_EQ(testsupport::ReadText(page), "new");
  // The leftover has to be gone after Commit, whether the new content was written under that name
  // or without one.
  EXPECT_NE(access(temp.c_str(), F_OK), 0);
  struct stat st;
  ASSERT_EQ(stat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Directories are held open between replacements: one removed and made again is looked up
// anew, and replacements nested across more directories than are held still land whole.
void FollowsADirectoryMadeAgainIn(const char* base) {
  testsupport::TempDir dir(base);
  std::vector<std::string> dirs;
  for (int i = 0; i < 7; ++i) {
    dirs.push_back(dir / ("d" + std::to_string(i)));
    ASSERT_EQ(mkdir(dirs.back().c_str(), 0755), 0);
  }
  // Stays open in the first directory while the loop below works through the six others twice, so
  // its Commit has to land even if its directory is no longer among those held.
  ReplacingFile outer;
  ASSERT_TRUE(outer.Open((dirs[0] + "/outer.html").c_str()));
  std::fputs("outer", outer.fp);
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 1; i < dirs.size(); ++i) {
      ReplacingFile inner;
      std::string page = dirs[i] + "/inner.html";
      ASSERT_TRUE(inner.Open(page.c_str())) << page;
      std::fputs(page.c_str(), inner.fp);
      ASSERT_TRUE(inner.Commit()) << page;
      EXPECT_EQ(testsupport::ReadText(page), page);
    }
  }
  ASSERT_TRUE(outer.Commit());
  EXPECT_EQ(testsupport::ReadText(dirs[0] + "/outer.html"), "outer");

  std::string again = dirs[1] + "/again.html";
  // This replacement makes the directory a held one. The directory made next has the same path but
  // is a different one, and a file written through the old descriptor would not appear in it.
  ReplacingFile first;
  ASSERT_TRUE(first.Open(again.c_str()));
  ASSERT_TRUE(first.Commit());
  std::filesystem::remove_all(dirs[1]);
  ASSERT_EQ(mkdir(dirs[1].c_str(), 0755), 0);
  ReplacingFile out;
  ASSERT_TRUE(out.Open(again.c_str()));
  std::fputs("in the new directory", out.fp);
  ASSERT_TRUE(out.Commit());
  EXPECT_EQ(testsupport::ReadText(again), "in the new directory");
  std::filesystem::remove_all(dirs[1]);
  ReplacingFile gone;
  EXPECT_FALSE(gone.Open(again.c_str())) << "no directory to write in";
}

// File systems differ in what a removed directory still takes: both a disk's and memory's.
TEST(ReplacingFile, FollowsADirectoryMadeAgainAndNestsAcrossManyDirectories) {
  struct stat shm;
  for (const char* base : {static_cast<const char*>(nullptr), "/dev/shm"}) {
    // The null entry stands for the default location and skips the probe. Shared memory is left
    // out where it is missing or not writable.
    if (base && (stat(base, &shm) != 0 || !S_ISDIR(shm.st_mode) || access(base, W_OK) != 0)) continue;
    SCOPED_TRACE(base ? base : "default");
    FollowsADirectoryMadeAgainIn(base);
  }
}

// Streams are kept from one file to the next: what a file given up still held never reaches
// another, and files open at the same time each have their own.
TEST(ReplacingFile, KeptStreamsCarryNothingFromOneFileToTheNext) {
  testsupport::TempDir dir;
  WriteFile(dir / "kept.html", "old");
  // From the second round on, streams released by earlier files can be reused, and outer.html and
  // inner.html already exist and are replaced.
  for (int round = 0; round < 3; ++round) {
    {
      ReplacingFile given;
      ASSERT_TRUE(given.Open((dir / "kept.html").c_str()));
      std::fputs("half a page that must go nowhere", given.fp);
    }  // given up: the destructor abandons it
    ReplacingFile outer;
    ReplacingFile inner;
    ASSERT_TRUE(outer.Open((dir / "outer.html").c_str()));
    std::fputs("outer ", outer.fp);
    ASSERT_TRUE(inner.Open((dir / "inner.html").c_str()));
    std::fputs("inner", inner.fp);
    // Written after inner was opened and filled, so a stream or buffer shared by the two would mix
    // their texts.
    std::fputs("page", outer.fp);
    EXPECT_TRUE(inner.Commit());
    EXPECT_TRUE(outer.Commit());
    EXPECT_EQ(ReadFile(dir / "kept.html"), "old");
    EXPECT_EQ(ReadFile(dir / "inner.html"), "inner");
    EXPECT_EQ(ReadFile(dir / "outer.html"), "outer page");
  }
}

// Whether a destination is taken, and by what, is found out only at Commit.
TEST(ReplacingFile, NewNamesLinksDevicesAndDirectoriesAtTheDestination) {
  testsupport::TempDir dir;
  std::string fresh = dir / "fresh.html";
  std::string link = dir / "link.html";
  std::string target = dir / "target.html";
  std::string dangling = dir / "dangling.html";
  std::string subdir = dir / "sub";
  testsupport::WriteText(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), dangling.c_str()), 0);
  ASSERT_EQ(mkdir(subdir.c_str(), 0755), 0);
  // With a fixed mask of 022, a file that replaces nothing gets 0666 less those bits, which is the
  // 0644 expected below.
  mode_t mask = umask(022);
  struct Case {
    std::string dest;
    bool committed;
    mode_t mode;  // of the file then at dest
  } cases[] = {
      {fresh, true, 0644},    {link, true, 0600},  // the link is replaced by a file with its target's mode
      {dangling, true, 0644}, {"/dev/null", true, 0}, {subdir, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest);
    ReplacingFile out;
    // The directory case may fail here or at Commit; either is accepted, but a case that should
    // commit must open.
    if (!out.Open(c.dest.c_str())) {
      EXPECT_FALSE(c.committed);
      continue;
    }
    std::fputs(std::string(100000, 'x').c_str(), out.fp);
    EXPECT_EQ(out.Commit(), c.committed);
    // Mode 0 marks the destinations that do not end up as a regular file: the device and the
    // directory.
    if (c.mode == 0) continue;
    struct stat st;
    // lstat does not follow links, so a link still standing at the destination would fail the
    // regular file check.
    ASSERT_EQ(lstat(c.dest.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_size, 100000);
  }
  umask(mask);
  EXPECT_EQ(testsupport::ReadText(target), "old");
  struct stat st;
  EXPECT_TRUE(stat(subdir.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  // Nothing but the destinations is left in the directory.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  // "nowhere" is absent as well: replacing the dangling link did not create the file it pointed
  // to.
  EXPECT_EQ(names,
            (std::vector<std::string>{"dangling.html", "fresh.html", "link.html", "sub", "target.html"}));
}

}  // namespace
