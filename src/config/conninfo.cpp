#include "config/conninfo.h"

#include <cctype>

namespace {

constexpr char kMask[] = "***";

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool IsKeywordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool StartsWithUri(std::string_view text) {
  return text.substr(0, 13) == "postgresql://" || text.substr(0, 11) == "postgres://";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The keyword as the database library reads it: percent-escapes decoded, small letters.
std::string FoldedKeyword(std::string_view keyword) {
  std::string out;
  for (size_t i = 0; i < keyword.size(); ++i) {
    int high = i + 2 < keyword.size() && keyword[i] == '%' ? HexDigit(keyword[i + 1]) : -1;
    int low = high >= 0 ? HexDigit(keyword[i + 2]) : -1;
    char c = keyword[i];
    if (low >= 0) {
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

/// Copies value into a new text, a password at a time.
struct Masker {
  std::string_view text;
  std::string out;
  size_t at = 0;
  bool inUri = false;  // within a URI, where '&' also ends a value

  // After "://": the user information, when the URI has any, keeps its user name only.
  void UserInformation() {
    size_t end = at;
    while (end < text.size() && !IsBlank(text[end]) && text[end] != '\'' && text[end] != '"' &&
           text[end] != '?')
      ++end;
    // The last '@' counts: a password with a raw '@' in it is hidden whole.
    size_t sign = text.rfind('@', end == 0 ? 0 : end - 1);
    if (sign == std::string_view::npos || sign < at) return;
    size_t colon = text.find(':', at);
    if (colon == std::string_view::npos || colon > sign) return;
    out.append(text.substr(at, colon + 1 - at));
    out += kMask;
    at = sign;
  }

  // The value of a password keyword from at on: quoted (to its closing quote, '\' escaping the
  // next byte) or up to a blank (or '&' in a URI).
  void HiddenValue() {
    if (at < text.size() && text[at] == '\'') {
      size_t end = at + 1;
      while (end < text.size() && text[end] != '\'') end += text[end] == '\\' ? 2 : 1;
      out += '\'';
      out += kMask;
      if (end < text.size()) out += '\'';
      at = end < text.size() ? end + 1 : text.size();
      return;
    }
    size_t end = at;
    while (end < text.size() && !IsBlank(text[end]) && !(inUri && text[end] == '&'))
      end += text[end] == '\\' ? 2 : 1;
    out += kMask;
    at = end < text.size() ? end : text.size();
  }

  // A keyword starting at at, and '=' after it: true when it was copied with its value
  // (hidden or left for the scan to copy).
  bool Keyword() {
    size_t end = at;
    while (end < text.size() && (IsKeywordChar(text[end]) || text[end] == '%')) ++end;
    if (end == at) return false;
    size_t eq = end;
    while (eq < text.size() && IsBlank(text[eq])) ++eq;
    if (eq >= text.size() || text[eq] != '=') return false;
    size_t value = eq + 1;
    while (value < text.size() && IsBlank(text[value])) ++value;
    out.append(text.substr(at, value - at));
    bool secret = FoldedKeyword(text.substr(at, end - at)).find("password") != std::string::npos;
    at = value;
    if (secret) HiddenValue();
    return true;
  }

  std::string Run() {
    bool wordStart = true;
    while (at < text.size()) {
      if (text.substr(at, 3) == "://") {
        out += "://";
        at += 3;
        inUri = true;
        UserInformation();
        wordStart = false;
        continue;
      }
      if (wordStart && Keyword()) {
        wordStart = false;
        continue;
      }
      const char c = text[at++];
      out += c;
      if (IsBlank(c)) inUri = false;
      wordStart = IsBlank(c) || c == '?' || c == '&' || c == '\'' || c == '"';
    }
    return out;
  }
};

}  // namespace

bool IsConnectionString(std::string_view value) {
  size_t at = 0;
  while (at < value.size() && IsBlank(value[at])) ++at;
  std::string_view rest = value.substr(at);
  if (StartsWithUri(rest)) return true;
  if (rest.empty() || std::isdigit(static_cast<unsigned char>(rest[0])) || !IsKeywordChar(rest[0]))
    return false;
  size_t end = 0;
  while (end < rest.size() && IsKeywordChar(rest[end])) ++end;
  while (end < rest.size() && IsBlank(rest[end])) ++end;
  return end < rest.size() && rest[end] == '=';
}

std::string MaskedConnectionString(std::string_view value) {
  Masker m{value, {}, 0, false};
  return m.Run();
}
