/*
 * Does the text work of the store search, without running any program itself. ReadGatewayConfig
 * takes the index, the path rule and the hit limit from the configuration, and SearchWords reduces
 * the shopper's input to words for the search program's command line. ParseHits then turns the
 * program's answer into hits, and HitUrl maps each hit's file to a URL with the rule read at the
 * start. Configuration and hit lines are split by the same LineWords.
 */
#include "gateway.h"

#include <cctype>
#include <cstdlib>

#include "cartpage.h"

namespace cart {

namespace {

// The words of a configuration line; a word in double quotes may hold spaces and be empty.
std::vector<std::string> LineWords(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) break;
    if (line[i] == '"') {
      size_t close = line.find('"', i + 1);
      // An unclosed quote takes the rest of the line; i then lies past the end and the loop stops.
      if (close == std::string_view::npos) close = line.size();
      words.emplace_back(line.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      size_t end = i;
      while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
      words.emplace_back(line.substr(i, end - i));
      i = end;
    }
  }
  return words;
}

bool IsWordByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
}

}  // namespace

// Whatever config held before is reset first. The first "SwishSource" wins, while a later replace
// rule or valid "MaxHits" overrides an earlier one.
bool ReadGatewayConfig(std::string_view text, GatewayConfig* config) {
  *config = GatewayConfig();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::vector<std::string> words = LineWords(text.substr(start, end - start));
    start = end + 1;
    if (words.empty()) continue;
    if (words[0] == "SwishSource" && words.size() >= 2 && config->index.empty()) {
      config->index = words[1];
    } else if (words[0] == "SourceRules" && words.size() >= 3 && words[1] == "replace") {
      config->stripFrom = words[2];
      config->replaceBy = words.size() >= 4 ? words[3] : std::string();
    } else if (words[0] == "MaxHits" && words.size() >= 2) {
      // atoi gives 0 for text that is no number, so such a value, like "-3", leaves the limit as
      // it was.
      int n = std::atoi(words[1].c_str());
      if (n > 0) config->maxHits = n;
    }
  }
  return !config->index.empty();
}

std::string SearchWords(std::string_view keywords) {
  std::string out;
  int count = 0;
  size_t i = 0;
  while (i < keywords.size() && count < 10) {
    // A word begins with a letter or digit, so that none reads as an option.
    while (i < keywords.size() && !std::isalnum(static_cast<unsigned char>(keywords[i]))) ++i;
    size_t end = i;
    while (end < keywords.size() && IsWordByte(keywords[end])) ++end;
    if (end > i) {
      if (!out.empty()) out += ' ';
      // The rest of a run longer than 64 bytes is dropped, not made into another word, because i
      // moves to the end of the whole run.
      out.append(keywords.substr(i, std::min<size_t>(end - i, 64)));
      ++count;
    }
    i = end;
  }
  return out;
}

std::vector<SearchHit> ParseHits(std::string_view answer) {
  std::vector<SearchHit> hits;
  size_t start = 0;
  while (start < answer.size()) {
    size_t end = answer.find('\n', start);
    if (end == std::string_view::npos) end = answer.size();
    std::string_view line = answer.substr(start, end - start);
    start = end + 1;
    // Hit lines begin with the rank, so a first digit is enough to tell them from "#", "err:" and
    // "." lines.
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    std::vector<std::string> words = LineWords(line);
    if (words.size() < 2) continue;
    SearchHit hit;
    hit.rank = std::atoi(words[0].c_str());
    hit.path = words[1];
    if (words.size() >= 3) hit.title = words[2];
    hits.push_back(hit);
  }
  return hits;
}

std::string HitUrl(const SearchHit& hit, const GatewayConfig& config) {
  if (hit.path.compare(0, config.stripFrom.size(), config.stripFrom) != 0) return std::string();
  // With stripFrom "/srv/shop/htdocs" and replaceBy "/shop", "/srv/shop/htdocs/store/index.html"
  // becomes "/shop/store/index.html". An empty stripFrom matches every path and only puts
  // replaceBy in front.
  std::string url = config.replaceBy + hit.path.substr(config.stripFrom.size());
  size_t query = url.find('?');
  if (!IsCleanUrlPath(url.substr(0, query))) return std::string();
  return url;
}

}  // namespace cart
