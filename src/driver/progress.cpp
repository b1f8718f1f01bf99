/*
 * Draws and erases a one-line page counter on standard error. Begin settles whether anything is
 * drawn at all, Update redraws the line in place, and Clear erases it only if Update has left one
 * there.
 */
#include "driver/progress.h"

#include <unistd.h>

#include <cstdio>

void Progress::Begin(bool shellRun, int expectedPages) {
  enabled = shellRun && isatty(STDERR_FILENO) == 1;
  total = expectedPages;
  start = std::chrono::steady_clock::now();
}

void Progress::Update(int done) {
  if (!enabled) return;
  auto now = std::chrono::steady_clock::now();
  double elapsed = std::chrono::duration<double>(now - start).count();
  // No estimate appears in the first second, and redraws are at least 200 ms apart.
  if (elapsed < 1.0 || now - lastShown < std::chrono::milliseconds(200)) return;
  lastShown = now;
  double rate = done / elapsed;
  // With 40 of 100 pages done in 2 s, the rate is 20 and 3 s are left.
  int left = total > done && rate > 0 ? static_cast<int>((total - done) / rate + 0.5) : 0;
  std::fprintf(stderr, "\r\033[Kleafpress: %d of %d pages, %.0f pages/s, %d s left", done, total, rate, left);
  std::fflush(stderr);
  shown = true;
}

void Progress::Clear() {
  if (!shown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown = false;
}

double Progress::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void PrintSummary(int written, int failed, int deleted, double seconds) {
  std::fprintf(stderr, "leafpress: %d pages written, %d failed, %d deleted in %.1f s\n", written, failed,
               deleted, seconds);
}
