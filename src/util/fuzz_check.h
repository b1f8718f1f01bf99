// The assertion of fuzz harnesses: a broken promise of the code under test
// aborts, which libFuzzer reports with the failing input, and names the
// harness line that found it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz_check {

inline void Check(bool ok, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "%s:%d: check failed\n", file, line);
  std::abort();
}

}  // namespace fuzz_check
