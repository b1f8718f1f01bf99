#include "util/escape.h"

namespace lp {

std::string HtmlEscaped(std::string_view text, bool apostrophe) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += apostrophe ? "&apos;" : "'";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// The escape of the byte at text[at], and in *used the bytes it stands for (3 for U+2028 and
// U+2029); empty when the byte stands for itself.
std::string_view ScriptEscapeAt(std::string_view text, size_t at, size_t* used) {
  // \u00XX for each control byte and DEL, by value.
  static const struct Table {
    char text[128][7];
    Table() : text{} {
      static const char kHex[] = "0123456789ABCDEF";
      for (int c = 0; c < 128; ++c) {
        char* t = text[c];
        t[0] = '\\';
        t[1] = 'u';
        t[2] = '0';
        t[3] = '0';
        t[4] = kHex[c >> 4];
        t[5] = kHex[c & 15];
      }
    }
  } kUnicode;
  *used = 1;
  const unsigned char c = static_cast<unsigned char>(text[at]);
  switch (c) {
    case '\\':
      return "\\\\";
    case '"':
      return "\\\"";
    case '\'':
      return "\\'";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '<':
    case '>':
    case '&':
      return {kUnicode.text[c], 6};
    case 0xE2:
      // U+2028 and U+2029 in UTF-8.
      if (at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80) {
        const unsigned char last = static_cast<unsigned char>(text[at + 2]);
        if (last == 0xA8 || last == 0xA9) {
          *used = 3;
          return last == 0xA8 ? "\\u2028" : "\\u2029";
        }
      }
      return {};
    default:
      if (c < 0x20 || c == 0x7F) return {kUnicode.text[c], 6};
      return {};
  }
}

}  // namespace

std::string ScriptStringEscaped(std::string_view text, size_t limit) {
  std::string out;
  for (size_t at = 0; at < text.size() && out.size() < limit;) {
    size_t used = 1;
    std::string_view escape = ScriptEscapeAt(text, at, &used);
    if (escape.empty()) {
      out += text[at];
    } else {
      out += escape;
    }
    at += used;
  }
  return out;
}

}  // namespace lp
