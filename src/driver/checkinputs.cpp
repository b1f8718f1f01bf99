/*
 * Provides the checker's configuration reader and path helpers. ReadStoreConfig files each line
 * twice: in items under its lower-case name for lookup, and in names, in file order, for checks of
 * every line. Relative paths given to Absolute, IsFile and Input depend on the working directory
 * at the time of the call.
 */
#include "driver/checkinputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "config/paths.h"
#include "util/strfuncs.h"

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ReadStoreConfig(const std::string& path, StoreConfig& cfg) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  cfg.path = path;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    std::string name = line.substr(0, tab);
    std::string value = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    // Columns count from 1: in "StoreDir", TAB, "/x" the TAB has index 8 and the value starts at
    // column 10.
    int valueColumn = tab == std::string::npos ? 1 : static_cast<int>(tab) + 2;
    cfg.items.emplace(Lower(name), ConfigLine{number, value, valueColumn});
    size_t blank = tab == std::string::npos ? line.find_first_of(" \v\f") : std::string::npos;
    // The line's own copies go into the list of names: a runaway line is held twice, not three times.
    cfg.names.push_back({std::move(name), number, std::move(value), valueColumn,
                         blank == std::string::npos ? 0 : int(blank) + 1});
  }
  return true;
}

std::string Absolute(const std::string& path) {
  char buf[PATH_MAX];
  // realpath fails for a file that does not exist; the path is then joined to the working
  // directory as written, so messages can still name it.
  if (realpath(path.c_str(), buf) != nullptr) return buf;
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void Input(const char* what, const std::string& path) {
  std::printf("%s: %s\n", what, Absolute(path).c_str());
}

std::string FromProgramDir(const std::string& value) {
  // An unset key stays empty, which callers test for.
  if (value.empty()) return value;
  char buf[256];
  lp::CopyBounded(buf, sizeof buf, value);
  ResolvePath(buf, sizeof buf);
  return buf;
}
