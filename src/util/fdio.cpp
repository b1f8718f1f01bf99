/*
 * Calls write until the whole buffer is out, because one call may take only part.
 */
#include "util/fdio.h"

#include <unistd.h>

#include <cerrno>

bool WriteAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}
