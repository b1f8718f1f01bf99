/*
 * Prints and counts problems, and finds a likely name for a misspelt one. DidYouMean words the
 * suggestion that NearestName picks by EditDistance. An empty string stands for no suggestion
 * throughout.
 */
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

int EditDistance(const std::string& a, const std::string& b) {
  auto same = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  };
  // Two neighbouring letters swapped count as one edit, as the commonest slip of typing.
  std::vector<std::vector<int>> t(a.size() + 1, std::vector<int>(b.size() + 1));
  // Against an empty string, the distance is the length of the other.
  for (size_t i = 0; i <= a.size(); ++i) t[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= b.size(); ++j) t[0][j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      t[i][j] =
          std::min({t[i - 1][j] + 1, t[i][j - 1] + 1, t[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      // For "teh" and "the" the last cell becomes t[1][1] + 1 = 1, where replacing both letters
      // would cost 2.
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1])) {
        t[i][j] = std::min(t[i][j], t[i - 2][j - 2] + 1);
      }
    }
  }
  return t[a.size()][b.size()];
}

std::string NearestName(const std::string& name, const std::vector<std::string>& known) {
  // Short names allow one edit, longer ones up to three.
  int limit = name.size() <= 4 ? 1 : name.size() <= 8 ? 2 : 3;
  std::string best;
  // Starting one above the limit keeps out names that are too far away. On a tie the earlier known
  // name stays.
  int bestDistance = limit + 1;
  for (const std::string& k : known) {
    int d = EditDistance(name, k);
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
