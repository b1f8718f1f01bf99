#include "engine/tplcache.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "engine/tagtest_support.h"
#include "util/owned.h"

namespace {

// The template's content as OpenTemplate gives it, read in the scanner's way (chunks, a seek
// back to a body's start and a second read); "(none)" when it cannot be opened.
std::string ReadTemplate(const PageRun& run, const std::string& path) {
  util::FilePtr f(OpenTemplate(run, path.c_str()));
  if (!f) return "(none)";
  std::string text;
  char buf[1000];
  for (size_t got; (got = std::fread(buf, 1, sizeof buf, f.get())) > 0;) text.append(buf, got);
  if (!std::feof(f.get()) || std::ferror(f.get())) return "(read error)";
  if (!text.empty()) {
    std::fseek(f.get(), 1, SEEK_SET);
    EXPECT_EQ(std::ftell(f.get()), 1);
    EXPECT_EQ(std::fgetc(f.get()), static_cast<unsigned char>(text[1 % text.size()]));
  }
  return text;
}

TEST(TemplateCache, SmallTemplatesAreKeptForTheScopeLargeOnesStream) {
  tagtest::TempDir dir;
  PageRun run;
  std::string small = dir.path + "/small.html", empty = dir.path + "/empty.html";
  std::string large = dir.path + "/large.html";
  std::string smallText("<p>%%PRODUCT.NAME%%</p>\0after a NUL\n", 36);
  std::string largeText(300 << 10, 'x');
  tagtest::WriteFile(small, smallText);
  tagtest::WriteFile(empty, "");
  tagtest::WriteFile(large, largeText);
  {
    TemplateCacheScope scope(run);
    EXPECT_EQ(ReadTemplate(run, small), smallText);
    EXPECT_EQ(ReadTemplate(run, empty), "");
    EXPECT_EQ(ReadTemplate(run, large), largeText);
    ASSERT_EQ(unlink(small.c_str()), 0);
    ASSERT_EQ(unlink(empty.c_str()), 0);
    ASSERT_EQ(unlink(large.c_str()), 0);
    EXPECT_EQ(ReadTemplate(run, small), smallText);
    EXPECT_EQ(ReadTemplate(run, empty), "");
    EXPECT_EQ(ReadTemplate(run, large), "(none)");
  }
  // Outside a scope every open reads the file.
  EXPECT_EQ(ReadTemplate(run, small), "(none)");
  tagtest::WriteFile(small, "new");
  EXPECT_EQ(ReadTemplate(run, small), "new");
  EXPECT_EQ(ReadTemplate(run, dir.path + "/missing.html"), "(none)");
}

}  // namespace
