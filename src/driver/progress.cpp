#include "driver/progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

bool SameFile(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void Progress::Begin(bool shellRun, bool verbose, unsigned long expectedPages) {
  // A verbose run's lines on the same terminal would be cut by the display.
  enabled = shellRun && isatty(STDERR_FILENO) == 1 && !(verbose && SameFile(STDOUT_FILENO, STDERR_FILENO));
  total = expectedPages;
  start = std::chrono::steady_clock::now();
}

void Progress::Expect(unsigned long pages) {
  if (pages > total) total = pages;
}

void Progress::Update(unsigned long done) {
  if (!enabled) return;
  auto now = std::chrono::steady_clock::now();
  double elapsed = std::chrono::duration<double>(now - start).count();
  if (elapsed < 1.0 || now - lastShown < std::chrono::milliseconds(200)) return;
  lastShown = now;
  Expect(done);
  double rate = static_cast<double>(done) / elapsed;
  long left =
      total > done && rate > 0 ? static_cast<long>(static_cast<double>(total - done) / rate + 0.5) : 0;
  std::fprintf(stderr, "\r\033[Kleafpress: %lu of %lu pages, %.0f pages/s, %ld s left", done, total, rate,
               left);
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

void PrintIncrementalSummary(long written, long kept, int deleted, int failed, double seconds) {
  std::fprintf(stderr, "leafpress: %ld pages written, %ld kept, %d removed, %d failed in %.1f s\n", written, kept,
               deleted, failed, seconds);
}

void PrintSummary(int written, int failed, int deleted, double seconds) {
  std::fprintf(stderr, "leafpress: %d pages written, %d failed, %d deleted in %.1f s\n", written, failed,
               deleted, seconds);
}
