// What a shell run shows while and after it runs, beside its standard output:
// a one-line progress display on standard error when that is a terminal (not
// in a -b run or a web request, nor where a verbose run's lines go to the same
// terminal), and the summary line of a verbose run.
#pragma once

#include <chrono>

struct Progress {
  bool enabled = false;     ///< the display may be drawn
  unsigned long total = 0;  ///< pages the run expects to write
  bool shown = false;       ///< the display is on the terminal
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastShown{};

  /// Starts the clock; the display appears only for runs longer than about a second.
  void Begin(bool shellRun, bool verbose, unsigned long expectedPages);
  /// The run expects at least pages pages.
  void Expect(unsigned long pages);
  /// Notes that done pages are written.
  void Update(unsigned long done);
  /// Takes the display off the terminal.
  void Clear();
  double Seconds() const;
};

/// Whether descriptors a and b are open on the same file.
bool SameFile(int a, int b);

/// Prints "leafpress: N pages written, F failed, D deleted in S s" on standard error.
void PrintSummary(int written, int failed, int deleted, double seconds);
/// The summary of a run that records its pages: the page files written, kept as they were
/// (by the record, or as a page that came out the same), removed and failed.
void PrintIncrementalSummary(long written, long kept, int deleted, int failed, double seconds);
