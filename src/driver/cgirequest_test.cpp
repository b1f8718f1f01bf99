/*
 * Checks CgiConfigAllowed row by row: a word passes as a bare file name or as the program
 * directory, '/' and one name, while an empty word, another directory or a ".." step is refused.
 */
#include "driver/cgirequest.h"

#include <gtest/gtest.h>

#include <string>

#include "util/testsupport.h"

namespace {

TEST(CgiRequest, ConfigWordNamesAFileDirectlyInTheProgramDirectory) {
  testsupport::TempDir program;
  const std::string& dir = program.path;
  struct Case {
    std::string word;
    bool allowed;
  };
  const Case cases[] = {
      {"store.cfg", true},
      {dir + "/store.cfg", true},
      {"", false},
      {"../store.cfg", false},
      {"sub/store.cfg", false},
      {dir + "/sub/store.cfg", false},
      {dir + "/../store.cfg", false},
      {"/store.cfg", false},
      // A backslash is no separator here: this names a file beside the program directory.
      {dir + "\\store.cfg", false},
      {"sub\\store.cfg", false},
  };
  // The word is printed with a mismatch to identify its row, and later rows still run.
  for (const Case& c : cases) EXPECT_EQ(CgiConfigAllowed(c.word, dir.c_str()), c.allowed) << c.word;
}

}  // namespace
