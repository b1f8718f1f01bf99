// Fixture stores and runs of the real binary for the end-to-end tests.
#pragma once

#include <string>
#include <vector>

#include "util/testsupport.h"

namespace e2e {

/// A temporary directory that is removed with everything in it; dir / "rel" names a file in it.
using testsupport::TempDir;

/// Writes text to path, creating its directories; fails the test on error.
void WriteFile(const std::string& path, const std::string& text);
/// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
/// Creates the directory and its parents.
void MakeDirs(const std::string& path);

/// What a run printed on standard output and how it ended.
struct RunResult {
  std::string out;
  int status = -1;  ///< the exit status as the shell sees it (0..255), -1 when killed
  int code() const { return status > 127 ? status - 256 : status; }  ///< the signed result code
};

/// Runs program with args; env entries ("NAME=value") are added to the
/// environment, entries "-NAME" remove a variable. Standard input is empty.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {}, const std::string& cwd = "");

/// Runs program as from a shell, outside any web server: the CGI variables
/// are removed from the environment before env is applied.
RunResult RunOutsideWeb(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {});

/// Runs "program -c tvstore.cfg ARGS" outside any web server, on the store
/// configuration beside the program.
RunResult RunWithStoreConfig(const std::string& program, const std::vector<std::string>& args);

/// True when part occurs in text.
bool Contains(const std::string& text, const std::string& part);

/// Links the leafpress binary into dir/bin/leafpress (the program changes into
/// its own directory at start-up) and returns that path.
std::string InstallBinary(const std::string& dir);

/// Every file below dir, relative to it, sorted.
std::vector<std::string> ListFiles(const std::string& dir);

}  // namespace e2e
