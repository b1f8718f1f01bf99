// The store checker's reading of its inputs: name TAB value files (the store configuration
// and the template set) with the lines and columns of their names and values, and paths as
// the check prints and resolves them.
#pragma once

#include <map>
#include <string>
#include <vector>

/// text with its ASCII letters in lower case.
std::string Lower(std::string text);

struct ConfigLine {
  int line;
  std::string value;
  int valueColumn;  ///< where the value starts in the line, from 1
};

/// One line of a name/value file as written.
struct NamedLine {
  std::string name;
  int line;
  std::string value;
  int valueColumn;
  int blank = 0;  ///< a line without TAB: the column of its first blank (0: none)
};

/// A file of name TAB value lines (the store configuration, the template set) as name -> first
/// line holding it (names compare without case).
struct StoreConfig {
  std::string path;
  std::map<std::string, ConfigLine> items;  // keyed by the lower-case name
  std::vector<NamedLine> names;             // as written, with their lines

  const ConfigLine* Find(const char* name) const {
    auto it = items.find(Lower(name));
    return it == items.end() ? nullptr : &it->second;
  }
  std::string Value(const char* name) const {
    const ConfigLine* l = Find(name);
    return l ? l->value : std::string();
  }
};

/// Reads the file at path into cfg (its path kept as given). false when it cannot be opened.
bool ReadStoreConfig(const std::string& path, StoreConfig& cfg);
/// path made absolute (through its real path where it exists), as every diagnostic names files.
std::string Absolute(const std::string& path);
/// Whether path is a regular file.
bool IsFile(const std::string& path);
/// Lists an input on standard output: "what: absolute path".
void Input(const char* what, const std::string& path);
/// A path of the store configuration as the run resolves it: relative to the program's directory.
std::string FromProgramDir(const std::string& value);
