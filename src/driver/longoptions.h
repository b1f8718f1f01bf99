// The options that only the first word of a shell run can give: --check,
// --watch, --help and --version. They stand beside the run's own options, which a CGI
// request and the rest of the command line keep exactly.
#pragma once

#include <string>
#include <vector>

/// True for a word that begins with "--" and has more: as the first word of a shell run, a
/// long option, known or not.
bool IsLongOption(const std::string& word);
/// Runs the long option words[1] (words[0] is the program). Its exit status.
int RunLongOption(const char* program, const std::vector<std::string>& words);
