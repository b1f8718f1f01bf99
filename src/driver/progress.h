// What a shell run shows while and after it runs, beside its standard output:
// a one-line progress display on standard error when that is a terminal (not
// in a -b run or a web request), and the summary line of a verbose run.
#pragma once

#include <chrono>

struct Progress {
  bool enabled = false;  ///< standard error is a terminal and the run is a shell run
  int total = 0;         ///< pages the run expects to write
  bool shown = false;    ///< the display is on the terminal
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastShown{};

  /// Starts the clock; the display appears only for runs longer than about a second.
  void Begin(bool shellRun, int expectedPages);
  /// Notes that done of the expected pages are written.
  void Update(int done);
  /// Takes the display off the terminal.
  void Clear();
  double Seconds() const;
};

/// Prints "leafpress: N pages written, F failed, D deleted in S s" on standard error.
void PrintSummary(int written, int failed, int deleted, double seconds);
