// Gateway and indexer configuration writers and the gateway template readers.
#include "index/idxutil.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "config/cfgutil.h"
#include "config/paths.h"
#include "index/idxapi.h"
#include "util/vprint.h"

const char lpWaisCfg[] = "wwwwais.cfg";
const char lpTS[] = "\t ";

namespace {

using cfgutil::FilePtr;

// Template lines are read in pieces of this size, the terminator included.
constexpr int kLineSize = 256;

bool EndsInSeparator(const std::string& s) {
  return !s.empty() && IsPathSep(s.back());
}

// The byte that TrimEnd removes from the end of a value.
bool IsTrimmedEnd(char c) {
  return IsPathSep(c) || c == '\n' || c == '\r';
}

/// One token of a line, found the way the C tokeniser finds it: leading delimiters
/// are skipped, the token runs to the next delimiter, and the scan resumes after it.
struct Token {
  bool found = false;
  std::string text;
  size_t next = 0;
};

Token NextToken(const std::string& line, size_t pos, const char* delims) {
  Token t;
  while (pos < line.size() && std::strchr(delims, line[pos])) ++pos;
  if (pos >= line.size()) {
    t.next = line.size();
    return t;
  }
  size_t end = pos;
  while (end < line.size() && !std::strchr(delims, line[end])) ++end;
  t.found = true;
  t.text = line.substr(pos, end - pos);
  t.next = end < line.size() ? end + 1 : end;
  return t;
}

std::string TrimEnd(std::string s) {
  if (s.size() >= 2 && IsTrimmedEnd(s.back())) s.pop_back();
  return s;
}

bool KeyIs(const Token& key, const char* name) {
  return strcasecmp(key.text.c_str(), name) == 0;
}

/// The value after a key. A value made only of line-end bytes (a key followed by a
/// blank) counts as no value, so it cannot become a program name or URL.
bool ReadValue(const std::string& line, size_t pos, const char* delims, std::string& value) {
  Token t = NextToken(line, pos, delims);
  if (!t.found) return false;
  std::string v = TrimEnd(t.text);
  if (v.find_first_not_of("\r\n") == std::string::npos) return false;
  value = v;
  return true;
}

/// A template key: the first token with TrimEnd applied, as the readers compare it.
Token ReaderKey(const std::string& line) {
  Token key = NextToken(line, 0, lpTS);
  key.text = TrimEnd(key.text);
  return key;
}

/// The setting lines of the gateway template: comments are skipped, and so are
/// lines without a key.
struct SettingLines {
  FilePtr in;
  std::string line;
  Token key;
  /// Opens the template; prints the message and gives false when it cannot.
  bool Open(int failMessage) {
    in.reset(std::fopen(lpWaisCfg, "r"));
    if (!in) vprint("%s", GetMessageStr(failMessage));
    return in != nullptr;
  }
  /// The next setting line into line and key; false at the end of the template.
  bool Next() {
    char buf[kLineSize];
    while (std::fgets(buf, sizeof buf, in.get())) {
      if (buf[0] == '#') continue;
      line = buf;
      key = ReaderKey(line);
      if (key.found) return true;
    }
    return false;
  }
};

std::string ExtSuffix() {
  return szExeExtension[0] ? std::string(".") + szExeExtension : std::string();
}

/// The HTML path below the alias: without the alias in front when it starts with it.
std::string RelativeHtmlPath(const char* htmlPath, const char* htmlAlias) {
  size_t n = std::strlen(htmlAlias);
  if (n > 0 && std::strncmp(htmlPath, htmlAlias, n) == 0) return htmlPath + n;
  return htmlPath;
}

std::string WithoutLeadingSeparator(const std::string& s) {
  return !s.empty() && IsPathSep(s[0]) ? s.substr(1) : s;
}

/// The search page's file name: the store name cut at its first '.', plus ".html".
std::string PageName(const char* storeWcf) {
  std::string s = storeWcf;
  size_t dot = s.find('.');
  if (dot != std::string::npos) s.erase(dot);
  return s + ".html";
}

std::string ReplaceExtension(const char* path, const char* ext) {
  std::string stem = lp::WithoutExtension(path);
  if (stem.size() == std::strlen(path)) return path;
  return stem + "." + ext;
}

/// Copies template lines and writes built lines to a configuration file. A built
/// line always starts a line of its own, also after a copied last line without a
/// line end, so that it is never glued to the line before.
struct ConfigWriter {
  FILE* out;
  bool atLineStart = true;
  void Copy(const char* line) {
    std::fputs(line, out);
    size_t n = std::strlen(line);
    if (n > 0) atLineStart = line[n - 1] == '\n';
  }
  void Built(const char* line) {
    if (!atLineStart) std::fputc('\n', out);
    std::fprintf(out, "%s\n", line);
    atLineStart = true;
  }
};

/// Closes a written file; false when anything written to it was lost.
bool CloseWritten(FilePtr& out) {
  bool ok = std::ferror(out.get()) == 0;
  if (std::fclose(out.release()) != 0) ok = false;
  return ok;
}

}  // namespace

char* TrimEnd(char* s) {
  size_t n = std::strlen(s);
  if (n >= 2 && IsTrimmedEnd(s[n - 1])) s[n - 1] = '\0';
  return s;
}

char* GetSwishCFGName(char* name, size_t size, const char* path) {
  lp::CopyBounded(name, size, ReplaceExtension(path, "scf"));
  return name;
}

char* GetSwishIndexName(char* name, size_t size, const char* path) {
  lp::CopyBounded(name, size, ReplaceExtension(path, "ind"));
  return name;
}

void escape_relative_path_URL(const char* path, char* out, size_t size) {
  if (size == 0) return;
  std::string result;
  auto append = [&](const std::string& piece) {
    if (result.size() + piece.size() > size - 1) return false;
    result += piece;
    return true;
  };
  bool heldDot = false;
  bool room = true;
  for (const char* p = path; *p && room; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '.') {
      if (heldDot) {
        room = append("%2E%2E");
        heldDot = false;
      } else {
        heldDot = true;
      }
      continue;
    }
    if (heldDot) {
      room = append(".");
      heldDot = false;
      if (!room) break;
    }
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::strchr("/~_-*", c)) {
      room = append(std::string(1, static_cast<char>(c)));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%2.2X", c);
      room = append(hex);
    }
  }
  if (heldDot && room) append(".");
  lp::CopyBounded(out, size, result);
}

void SetSelfURL(char* line, size_t size, const char* cfgPath) {
  char escaped[kLineSize];
  escape_relative_path_URL(cfgPath, escaped, sizeof escaped);
  std::string url = std::string("USERPROG#") + gszCgiBin + "/wwwwais" + ExtSuffix() + "?configure=" + escaped;
  lp::CopyBounded(gszSelfURL, sizeof gszSelfURL, url);
  lp::CopyBounded(line, size, "SelfURL \"" + url + "\"");
}

void SetSwishSource(char* line, size_t size, const char* cfgPath) {
  char index[kLineSize];
  GetSwishIndexName(index, sizeof index, cfgPath);
  lp::CopyBounded(line, size, std::string("SwishSource ") + index + " \"" + GetMessageStr(9002) + "\"");
}

std::string SwishProgram() {
  return std::string(lpSwishDir) + "swish" + ExtSuffix();
}

void SetSwishBin(char* line, size_t size) {
  lp::CopyBounded(line, size, "SwishBin " + SwishProgram());
}

void SetLeafpressURL(char* line, size_t size) {
  lp::CopyBounded(
      line, size,
      std::string("LeafpressURL USERPROG#") + gszCgiBin + "/leafpress" + ExtSuffix() + "?-c+" + lpStoreCFG);
}

void SetSourceRules(char* line, size_t size, const char* htmlAlias) {
  lp::CopyBounded(
      line, size,
      std::string("SourceRules ") + GetMessageStr(9003) + " \"" + gszRootDir + "\" \"" + htmlAlias + "\"");
}

void SetIconUrl(char* line, size_t size) {
  lp::CopyBounded(line, size, std::string("IconUrl ") + lpIconDir);
}

void SetPageTitle(char* line, size_t size, const char* storeWcf, const char* htmlPath,
                  const char* htmlAlias) {
  std::string page = PageName(storeWcf);
  std::string waisDir = gszWaisDir;
  lp::CopyBounded(line, size, "PageTitle " + waisDir + (EndsInSeparator(waisDir) ? "" : "/") + page);

  std::string rel = RelativeHtmlPath(htmlPath, htmlAlias);
  lp::CopyBounded(gszHtmlOut, sizeof gszHtmlOut,
                  rel + (EndsInSeparator(rel) ? "" : "/") + WithoutLeadingSeparator(page));
}

void SetIndexDir(char* line, size_t size, const char* htmlPath, const char* htmlAlias) {
  lp::CopyBounded(line, size,
                  std::string("IndexDir ") + gszRootDir + "/" +
                      WithoutLeadingSeparator(RelativeHtmlPath(htmlPath, htmlAlias)));
}

void SetIndexFile(char* line, size_t size, const char* cfgPath) {
  char index[kLineSize];
  GetSwishIndexName(index, sizeof index, cfgPath);
  lp::CopyBounded(line, size, std::string("IndexFile ") + index);
}

int CreateWaisCfg(const char* outPath, const char* storeWcf, const char* htmlPath, const char* htmlAlias) {
  FilePtr in(std::fopen(lpWaisCfg, "r"));
  if (!in) {
    vprint("%s", GetMessageStr(9014));
    return 0;
  }
  FilePtr out(std::fopen(outPath, "w"));
  if (!out) {
    vprint("%s", GetMessageStr(9015));
    return 0;
  }

  ConfigWriter writer{out.get()};
  char buf[kLineSize];
  char built[kLineSize];
  while (std::fgets(buf, sizeof buf, in.get())) {
    if (buf[0] == '#' || buf[0] == '\n' || buf[0] == '\r') continue;
    std::string line = buf;
    Token key = NextToken(line, 0, lpTS);
    if (!key.found) continue;

    bool replaced = true;
    if (KeyIs(key, "SelfURL")) {
      SetSelfURL(built, sizeof built, outPath);
    } else if (KeyIs(key, "SwishSource")) {
      SetSwishSource(built, sizeof built, outPath);
    } else if (KeyIs(key, "SwishBin")) {
      SetSwishBin(built, sizeof built);
    } else if (KeyIs(key, "LeafpressURL")) {
      SetLeafpressURL(built, sizeof built);
    } else if (KeyIs(key, "SourceRules")) {
      SetSourceRules(built, sizeof built, htmlAlias);
    } else if (KeyIs(key, "IconUrl")) {
      SetIconUrl(built, sizeof built);
    } else if (KeyIs(key, "PageTitle")) {
      SetPageTitle(built, sizeof built, storeWcf, htmlPath, htmlAlias);
    } else {
      replaced = false;
    }
    if (replaced) {
      writer.Built(built);
      continue;
    }
    // The store's own index page and default URL come from the session, not the template.
    if (KeyIs(key, "IndexWhat") || KeyIs(key, "DefaultURL") || KeyIs(key, "HomePage") ||
        KeyIs(key, "IndexPage")) {
      continue;
    }
    writer.Copy(buf);
  }

  writer.Built("WebURL ");
  std::string storeDir = std::string("StoreDir ") + RelativeHtmlPath(htmlPath, htmlAlias);
  lp::CopyBounded(built, sizeof built, storeDir);
  writer.Built(built);

  if (!CloseWritten(out)) {
    vprint("%s", GetMessageStr(9015));
    return 0;
  }
  return 1;
}

int WriteDefaultURL(const char* defaultUrl) {
  if (defaultUrl[0]) return 1;

  std::string tmpName = lpWaisCfg;
  tmpName.erase(tmpName.find('.'));
  tmpName += ".TMP";

  FilePtr in(std::fopen(lpWaisCfg, "r"));
  if (!in) {
    vprint("%s", GetMessageStr(9016));
    return 0;
  }
  FilePtr out(std::fopen(tmpName.c_str(), "w"));
  if (!out) {
    vprint("%s", GetMessageStr(9017));
    return 0;
  }

  ConfigWriter writer{out.get()};
  char buf[kLineSize];
  while (std::fgets(buf, sizeof buf, in.get())) {
    Token key = ReaderKey(buf);
    if (key.found && KeyIs(key, "DefaultURL")) {
      writer.Built("DefaultURL ");
    } else {
      writer.Copy(buf);
    }
  }
  bool readOk = std::ferror(in.get()) == 0;
  in.reset();

  // The template is replaced only by a complete copy, and in one step, so that a
  // failure at any point leaves the original in place.
  if (!CloseWritten(out) || !readOk || std::rename(tmpName.c_str(), lpWaisCfg) != 0) {
    std::remove(tmpName.c_str());
    vprint("%s", GetMessageStr(9018));
    return 0;
  }
  return 1;
}

int CreateSwishCfg(const char* outBase, const char* htmlPath, const char* htmlAlias) {
  FilePtr in(std::fopen(lpSwishCfg, "r"));
  if (!in) {
    vprint("%s", GetMessageStr(9019));
    return 0;
  }
  char name[kLineSize];
  GetSwishCFGName(name, sizeof name, outBase);
  FilePtr out(std::fopen(name, "w"));
  if (!out) {
    vprint(GetMessageStr(9020), name);
    return 0;
  }

  ConfigWriter writer{out.get()};
  char buf[kLineSize];
  char built[kLineSize];
  while (std::fgets(buf, sizeof buf, in.get())) {
    Token key = NextToken(buf, 0, lpTS);
    if (!key.found) continue;
    if (KeyIs(key, "IndexDir")) {
      SetIndexDir(built, sizeof built, htmlPath, htmlAlias);
      writer.Built(built);
    } else if (KeyIs(key, "IndexFile")) {
      SetIndexFile(built, sizeof built, outBase);
      writer.Built(built);
    } else {
      writer.Copy(buf);
    }
  }

  if (!CloseWritten(out)) {
    vprint(GetMessageStr(9020), name);
    return 0;
  }
  return 1;
}

int GetRootDir(const char* htmlRoot) {
  gszRootDir[0] = '\0';
  gszWaisDir[0] = '\0';
  lp::CopyBounded(gszCgiBin, sizeof gszCgiBin, "cgi-bin");

  SettingLines lines;
  if (!lines.Open(9014)) return 0;
  while (lines.Next()) {
    if (KeyIs(lines.key, "SourceRules")) {
      // Only whether the rule holds a quoted part matters, not the quoted text.
      Token first = NextToken(lines.line, lines.key.next, "\"");
      if (first.found && NextToken(lines.line, first.next, "\"").found) {
        lp::CopyBounded(gszRootDir, sizeof gszRootDir, htmlRoot);
        lp::CopyBounded(gszWaisDir, sizeof gszWaisDir, lpWaisDir);
      }
    } else if (KeyIs(lines.key, "Cgi-Bin")) {
      std::string value;
      if (ReadValue(lines.line, lines.key.next, "\t", value))
        lp::CopyBounded(gszCgiBin, sizeof gszCgiBin, value);
    }
  }
  return 1;
}

int GetIndexWhat(char* defaultUrl, size_t size) {
  if (size > 0) defaultUrl[0] = '\0';
  lp::CopyBounded(szExeExtension, sizeof szExeExtension, "exe");

  SettingLines lines;
  if (!lines.Open(9016)) return 0;
  while (lines.Next()) {
    std::string value;
    if (KeyIs(lines.key, "DefaultURL")) {
      // Only whether there is a value matters here, and the line that WriteDefaultURL
      // writes ("DefaultURL" and a space) has one: its line end. So a completed template
      // is not rewritten again on every run.
      Token t = NextToken(lines.line, lines.key.next, lpTS);
      if (t.found) lp::CopyBounded(defaultUrl, size, TrimEnd(t.text));
    } else if (KeyIs(lines.key, "ExeExtension")) {
      if (!ReadValue(lines.line, lines.key.next, lpTS, value)) value.clear();
      lp::CopyBounded(szExeExtension, sizeof szExeExtension, value);
    }
  }
  return 1;
}
