// Diagnostics of the store checker: one line per problem on standard error,
// "file:line:column: error|warning: message", counted by kind, and the
// nearest known name for a misspelt one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct Diagnostics {
  int errors = 0;
  int warnings = 0;
  /// Prints one problem; line and column count from 1 (0: the file as a whole).
  void Report(const std::string& file, int line, int column, bool error, const std::string& message);
  void Error(const std::string& file, int line, int column, const std::string& message) {
    Report(file, line, column, true, message);
  }
  void Warning(const std::string& file, int line, int column, const std::string& message) {
    Report(file, line, column, false, message);
  }
  /// The check's exit status: 0 clean, 1 warnings only, 2 errors.
  int Status() const { return errors ? 2 : warnings ? 1 : 0; }
};

/// The number of single-byte edits (insert, delete, replace, two neighbours swapped) between a
/// and b, letters compared without regard to case, when it is at most limit; limit + 1 when
/// it is more. Time in proportion to the shorter length times limit, memory to b's length.
int EditDistance(std::string_view a, std::string_view b, int limit);
/// Names longer than this get no suggestion.
inline constexpr size_t kLongestComparedName = 255;
/// The known name nearest to name, when it is at most a few edits away (and not name
/// itself in another case, which the caller decides about); empty otherwise, also for a
/// name longer than kLongestComparedName.
std::string NearestName(const std::string& name, const std::vector<std::string>& known);
/// " (did you mean 'X'?)" for the nearest known name, or nothing.
std::string DidYouMean(const std::string& name, const std::vector<std::string>& known);
