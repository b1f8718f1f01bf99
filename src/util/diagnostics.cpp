#include "util/diagnostics.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

void Diagnostics::Report(const std::string& file, int line, int column, bool error,
                         const std::string& message) {
  std::string where = file;
  if (line > 0) where += ":" + std::to_string(line) + ":" + std::to_string(column > 0 ? column : 1);
  std::fprintf(stderr, "%s: %s: %s\n", where.c_str(), error ? "error" : "warning", message.c_str());
  ++(error ? errors : warnings);
}

int EditDistance(std::string_view a, std::string_view b, int limit) {
  if (limit < 0) limit = 0;
  const int over = limit + 1;
  const size_t n = a.size();
  const size_t m = b.size();
  const size_t band = static_cast<size_t>(limit);
  // Each edit changes the length by at most one: names further apart in length are too far.
  if ((n > m ? n - m : m - n) > band) return over;
  auto same = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  };
  // Row i holds the distances of a's first i bytes to b's prefixes, only within limit of the
  // diagonal: a cell further out is more than limit edits away, and reads as over. Three rows
  // are kept, for the swap of two neighbouring letters, which counts as one edit (the
  // commonest slip of typing).
  std::vector<int> older(m + 1, over), prev(m + 1, over), cur(m + 1, over);
  for (size_t j = 0; j <= std::min(m, band); ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= n; ++i) {
    const size_t lo = i > band ? i - band : 1;
    const size_t hi = std::min(m, i + band);
    // The cell left of the band is read as a deletion; the one right of it is read by the
    // next row and must not hold a value left from an earlier row.
    cur[lo - 1] = lo == 1 && i <= band ? static_cast<int>(i) : over;
    if (hi < m) cur[hi + 1] = over;
    int best = cur[lo - 1];
    for (size_t j = lo; j <= hi; ++j) {
      int d = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
        d = std::min(d, older[j - 2] + 1);
      cur[j] = std::min(d, over);
      best = std::min(best, cur[j]);
    }
    // Every way on from this row costs at least its smallest cell.
    if (best > limit) return over;
    std::swap(older, prev);
    std::swap(prev, cur);
  }
  return prev[m];
}

std::string NearestName(const std::string& name, const std::vector<std::string>& known) {
  // A name this long is no slip of typing a known one: it is not compared at all.
  if (name.size() > kLongestComparedName) return std::string();
  // Short names allow one edit, longer ones up to three.
  int limit = name.size() <= 4 ? 1 : name.size() <= 8 ? 2 : 3;
  std::string best;
  int bestDistance = limit + 1;
  for (const std::string& k : known) {
    int d = EditDistance(name, k, bestDistance - 1);
    if (d < bestDistance) {
      bestDistance = d;
      best = k;
    }
  }
  return best;
}

std::string DidYouMean(const std::string& name, const std::vector<std::string>& known) {
  std::string nearest = NearestName(name, known);
  return nearest.empty() ? std::string() : " (did you mean '" + nearest + "'?)";
}
