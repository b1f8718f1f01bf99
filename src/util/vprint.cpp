/*
 * Prints printf-style messages to standard output, but returns before formatting while one
 * process-wide flag, initially zero, is unset.
 */
#include "util/vprint.h"

#include <cstdarg>
#include <cstdio>

namespace {
int verboseMessages = 0;
}  // namespace

void vprint(const char* format, ...) {
  if (!verboseMessages) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(stdout, format, ap);
  va_end(ap);
}

void SetVerbose(int on) {
  verboseMessages = on;
}

int IsVerbose() {
  return verboseMessages;
}
