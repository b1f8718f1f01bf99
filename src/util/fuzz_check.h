// The assertion of fuzz harnesses: a broken promise of the code under test
// aborts, which libFuzzer reports with the failing input, and names the
// harness line that found it.
#pragma once

#include <cstdio>
#include <cstdlib>

// Prints to the sanitizers' report stream, which stays open also when the
// run closes the harness's standard error (-close_fd_mask=2).
extern "C" void __sanitizer_report_error_summary(const char* summary);

namespace fuzz_check {

/// Reports why, then aborts.
[[noreturn]] inline void Fail(const char* why) {
  __sanitizer_report_error_summary(why);
  std::abort();
}

inline void Check(bool ok, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (ok) return;
  char why[512];
  std::snprintf(why, sizeof why, "%s:%d: check failed", file, line);
  Fail(why);
}

}  // namespace fuzz_check
