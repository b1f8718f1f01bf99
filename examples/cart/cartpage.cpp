// Link rewriting of the cart program: the generator leaves link-action prefixes
// such as "ADDTOCART#" in front of links for the cart to act on. A browser reads
// the '#' as the start of a fragment, so a page must not reach it unchanged.
#include "cartpage.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace cart {

namespace {

// ReplaceAllNoCase lowers only the page's text, so both placeholders must be written in lower case
// here or they would never match.
constexpr std::string_view kSessionPlaceholder = "%%tillvane.sessionid%%";
constexpr std::string_view kAffiliatePlaceholder = "%%tillvane.cart.affiliateid%%";

// Positions in the list of LinkActions(), counted from 0, of the three prefixes that do not lead
// to a cart action. Adding or moving an entry before one of them means changing its number here.
enum ActionIndex { kUserProg = 4, kNoParse = 11, kPwayUserProg = 12 };

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The -1 for a byte that is no hex digit lets QueryWords keep a malformed escape as plain text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool HasScheme(std::string_view url) {
  size_t colon = url.find(':');
  return colon != std::string_view::npos && colon > 0 && url.find_first_of("/?#") > colon;
}

std::string Basename(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The path of a cart action target: scheme, authority, query and fragment dropped,
// a relative path taken from the directory of the page.
std::string ActionTarget(std::string_view rest, const CartContext& ctx) {
  std::string_view target = rest;
  if (HasScheme(target)) {
    size_t authority = target.find("//");
    if (authority != std::string_view::npos) {
      size_t path = target.find('/', authority + 2);
      target = path == std::string_view::npos ? std::string_view() : target.substr(path);
    } else {
      target = std::string_view();
    }
  }
  target = target.substr(0, target.find_first_of("?#"));
  // Must come before front(), which needs at least one character. "CLEARCART#" ends here and gets
  // a URL with no target path.
  if (target.empty()) return std::string();
  if (target.front() == '/') return std::string(target);
  return ctx.pageDir + std::string(target);
}

std::string UserProgramLink(std::string_view rest, const CartContext& ctx) {
  if (HasScheme(rest)) return std::string(rest);
  // A relative program link is taken from the root, not from the page's directory:
  // "cgi-bin/wwwwais" becomes "/cgi-bin/wwwwais".
  std::string url = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
  std::string path = url.substr(0, url.find('?'));
  std::string dir = ctx.cgiDir + "/";
  if (path.compare(0, dir.size(), dir) == 0) {
    std::string name = path.substr(dir.size());
    // Only a single plain name directly in the CGI directory is sent through the cart:
    // "/cgi-bin/leafpress?-p" gives script + "/cgi-bin/leafpress?-p".
    // "/cgi-bin/tillvane.cgi/store/x.html" stays as it is because its rest holds a '/', and the
    // cart's own name is left out so that it is not run through itself.
    if (IsPlainWord(name) && name != Basename(ctx.script)) return ctx.script + url;
  }
  return url;
}

void ReplaceAllNoCase(std::string* text, std::string_view placeholder, const std::string& value) {
  auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
  size_t pos = 0;
  while (pos + placeholder.size() <= text->size()) {
    bool match = true;
    for (size_t i = 0; i < placeholder.size() && match; ++i)
      match = lower(static_cast<unsigned char>((*text)[pos + i])) == placeholder[i];
    if (match) {
      text->replace(pos, placeholder.size(), value);
      // Going on after the inserted value keeps a value that itself holds the placeholder from
      // being replaced without end.
      pos += value.size();
    } else {
      ++pos;
    }
  }
}

// The tag (from '<' to its '>') with the link-action prefixes of its attribute values rewritten.
std::string RewriteTag(std::string_view tag, const CartContext& ctx) {
  // Each round copies the text up to and including '=' and any opening quote, then the value,
  // rewritten or not; what follows the last value is added after the loop.
  std::string out;
  size_t i = 0;
  while (i < tag.size()) {
    size_t eq = tag.find('=', i);
    if (eq == std::string_view::npos) break;
    size_t start = eq + 1;
    while (start < tag.size() && IsSpace(tag[start])) ++start;
    char quote = 0;
    if (start < tag.size() && (tag[start] == '"' || tag[start] == '\'')) quote = tag[start++];
    out.append(tag.substr(i, start - i));
    size_t end = start;
    if (quote != 0) {
      end = tag.find(quote, start);
      // An unclosed quote runs to the tag's '>', or to the end of a tag cut short.
      if (end == std::string_view::npos) end = tag.back() == '>' ? tag.size() - 1 : tag.size();
    } else {
      while (end < tag.size() && !IsSpace(tag[end]) && tag[end] != '>') ++end;
    }
    std::string_view value = tag.substr(start, end - start);
    out.append(FindLinkAction(value) >= 0 ? RewriteLink(value, ctx) : std::string(value));
    // The closing quote is not consumed here but copied as the start of the next round. The search
    // for the next '=' begins after the value, so an '=' inside a query is not taken for another
    // attribute.
    i = end;
  }
  out.append(tag.substr(std::min(i, tag.size())));
  return out;
}

}  // namespace

// ActionIndex and the results of FindLinkAction are positions in this list, so its order matters.
// It is built once, on the first call, and the reference stays valid afterwards.
const std::vector<std::string>& LinkActions() {
  static const std::vector<std::string> actions = {
      "ADDTOCART#", "CLEARCART#",  "GEOGRAPHY#", "USERGEN#", "USERPROG#", "IMAGEMAP#",      "TAKEORDER#",
      "MAILFORM#",  "ADDPRODUCT#", "CYBERCASH#", "WALLET#",  "NOPARSE#",  "PWAY_USERPROG#", "PWAY_WALLET#"};
  return actions;
}

// Each prefix holds one '#', at its end, so none can begin another and the first match is the only
// one.
int FindLinkAction(std::string_view value) {
  const std::vector<std::string>& actions = LinkActions();
  for (size_t i = 0; i < actions.size(); ++i)
    if (value.substr(0, actions[i].size()) == actions[i]) return static_cast<int>(i);
  return -1;
}

// With page directory "/store/", "ADDTOCART#p-A1.html" splits into the name "ADDTOCART" and the
// rest "p-A1.html", and ActionTarget makes the rest "/store/p-A1.html". The result is script +
// "/ADDTOCART/store/p-A1.html?tvstore+S42" for that store and session.
std::string RewriteLink(std::string_view value, const CartContext& ctx) {
  int action = FindLinkAction(value);
  if (action < 0) return std::string(value);
  const std::string& prefix = LinkActions()[static_cast<size_t>(action)];
  std::string_view rest = value.substr(prefix.size());
  if (action == kNoParse) return std::string(rest);
  if (action == kUserProg || action == kPwayUserProg) return UserProgramLink(rest, ctx);
  std::string name = prefix.substr(0, prefix.size() - 1);
  return ctx.script + "/" + name + ActionTarget(rest, ctx) + "?" + ctx.store + "+" + ctx.session;
}

std::string RewritePage(std::string_view html, const CartContext& ctx) {
  std::string out;
  out.reserve(html.size() + html.size() / 8);
  size_t i = 0;
  while (i < html.size()) {
    size_t open = html.find('<', i);
    if (open == std::string_view::npos) {
      out.append(html.substr(i));
      break;
    }
    out.append(html.substr(i, open - i));
    size_t close;
    // Comments are copied whole and looked for first, since a '>' of markup inside one would
    // otherwise end it early and its links would be rewritten.
    if (html.substr(open, 4) == "<!--") {
      close = html.find("-->", open + 4);
      close = close == std::string_view::npos ? html.size() : close + 3;
      out.append(html.substr(open, close - open));
    } else {
      close = html.find('>', open);
      close = close == std::string_view::npos ? html.size() : close + 1;
      out.append(RewriteTag(html.substr(open, close - open), ctx));
    }
    i = close;
  }
  // Placeholders are filled last and over the whole output, so those in text, in comments and in
  // links that NOPARSE# passed on are filled too.
  ReplaceAllNoCase(&out, kSessionPlaceholder, ctx.session);
  ReplaceAllNoCase(&out, kAffiliatePlaceholder, ctx.affiliate);
  return out;
}

std::vector<std::string> QueryWords(std::string_view query) {
  std::vector<std::string> words;
  if (query.empty()) return words;
  size_t start = 0;
  for (;;) {
    // The split at '+' comes before decoding, so "a%2Bb" stays one word, "a+b".
    size_t plus = query.find('+', start);
    std::string_view raw = query.substr(start, plus == std::string_view::npos ? plus : plus - start);
    std::string word;
    for (size_t i = 0; i < raw.size(); ++i) {
      // Both digits must lie inside the word: "%4" at its end and "%zz" are kept as they stand.
      if (raw[i] == '%' && i + 2 < raw.size()) {
        int hi = HexValue(raw[i + 1]);
        int lo = HexValue(raw[i + 2]);
        if (hi >= 0 && lo >= 0) {
          word.push_back(static_cast<char>(hi * 16 + lo));
          i += 2;
          continue;
        }
      }
      word.push_back(raw[i]);
    }
    // A client may send the '+' between words as "%20".
    size_t from = 0;
    for (size_t space = word.find(' '); space != std::string::npos; space = word.find(' ', from)) {
      words.push_back(word.substr(from, space - from));
      from = space + 1;
    }
    // Empty words are kept, so "L++S1" gives "L", "" and "S1" and the later words hold their
    // positions for TakeQueryWords.
    words.push_back(word.substr(from));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return words;
}

// Each input byte is looked at once, so the '&' of a reference just written is not escaped again.
// With both quote characters covered, the result fits an attribute in either kind of quotes.
std::string HtmlEscape(std::string_view text) {
  std::string out;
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
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void TakeQueryWords(const std::vector<std::string>& words, size_t first, CartContext* ctx) {
  if (words.size() > first && IsPlainWord(words[first])) ctx->store = words[first];
  // "E" marks a store entry only when the store does not come first; in an action query (first 0)
  // words[0] is the store name itself, even if that is "E".
  bool entry = first > 0 && !words.empty() && words[0] == "E";
  if (words.size() > first + 1 && IsPlainWord(words[first + 1])) {
    if (entry)
      ctx->affiliate = words[first + 1];
    else
      ctx->session = words[first + 1];
  }
}

bool IsPlainWord(std::string_view word) {
  if (word.empty() || word.size() > 64 || word.front() == '.') return false;
  // The cast to unsigned char is needed because isalnum is undefined for negative values other
  // than EOF, which a plain char above 0x7f may give.
  return std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

bool IsCleanUrlPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  // Carriage return and line feed are among the refused bytes; the cart writes this path into a
  // Location header, where they would end the line.
  for (char c : path)
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  size_t start = 1;
  // With "<=" a path ending in '/' still has its last, empty segment looked at: for "/store/"
  // start reaches 7, the size, and the segment passes because no '/' follows it.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (segment == "." || segment == "..") return false;
    if (segment.empty() && slash != std::string_view::npos) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

bool SplitActionPath(std::string_view pathInfo, std::string* action, std::string* target) {
  if (pathInfo.empty() || pathInfo.front() != '/') return false;
  size_t slash = pathInfo.find('/', 1);
  std::string name(pathInfo.substr(1, slash == std::string_view::npos ? slash : slash - 1));
  int index = FindLinkAction(name + "#");
  // FindLinkAction only compares beginnings, so a name such as "ADDTOCART#" would match; requiring
  // the whole entry to be equal refuses it.
  if (index < 0 || LinkActions()[static_cast<size_t>(index)] != name + "#") return false;
  // RewriteLink makes no action URL for these three, so they are not accepted as actions. The
  // outputs are written only after every check has passed.
  if (index == kNoParse || index == kUserProg || index == kPwayUserProg) return false;
  *action = name;
  *target = slash == std::string_view::npos ? std::string() : std::string(pathInfo.substr(slash));
  return true;
}

}  // namespace cart
