// How many files of earlier runs one run may remove.
#include "driver/removals.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

bool ParseRemovalLimit(const char* text, RemovalLimit* limit, std::string* why) {
  *limit = RemovalLimit{};
  std::string_view s = text != nullptr ? text : "";
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (s.empty()) return true;
  bool share = s.back() == '%';
  if (share) s.remove_suffix(1);
  bool digits = !s.empty() && s.size() <= 18;
  for (char c : s) digits = digits && c >= '0' && c <= '9';
  if (!digits) {
    *why = "is neither a number of files nor a share such as 20%";
    return false;
  }
  unsigned long value = std::strtoul(std::string(s).c_str(), nullptr, 10);
  if (share && value > 100) {
    *why = "is a share over 100%";
    return false;
  }
  limit->set = true;
  limit->share = share;
  limit->value = value;
  return true;
}

bool WithinRemovalLimit(const RemovalLimit& limit, size_t removing, size_t listed) {
  if (!limit.set) return true;
  if (!limit.share) return removing <= limit.value;
  // removing / listed <= value / 100, without rounding
  return static_cast<unsigned long long>(removing) * 100 <=
         static_cast<unsigned long long>(listed) * limit.value;
}

size_t CountRemovals(const std::vector<std::string>& old, const FileListNode* written, size_t* listed) {
  std::unordered_set<std::string_view> kept;
  for (const FileListNode* n = written; n != nullptr; n = n->next) {
    if (n->name != nullptr) kept.insert(n->name);
  }
  std::unordered_set<std::string_view> seen;
  size_t removing = 0;
  for (const std::string& path : old) {
    if (path.empty() || !seen.insert(path).second) continue;
    if (kept.count(path) == 0) ++removing;
  }
  *listed = seen.size();
  return removing;
}
