// The words of a web request and what the program answers when a request
// produced no page. A request reaches the program with CGI variables set; the
// words it may hold and the files it may name are checked here, before and
// after start-up.
#include "driver/cgirequest.h"

#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/form.h"
#include "config/paths.h"
#include "driver/runsettings.h"
#include "engine/tagtext.h"
#include "leafpress/results.h"
#include "util/strfuncs.h"
#include "util/vprint.h"

// An on-demand request always answers the web server with a complete
// response, also when no page could be produced.
void AnswerFailedPageRequest(RunSettings& run, int rc, bool cgi) {
  if (run.nCgiHeaderSent || !(cgi || (run.dynamic & DYN_PAGE_REQUEST))) return;
  PrintFailedPageAnswer(stdout, rc);
  run.nCgiHeaderSent = 1;
}

void PrintFailedPageAnswer(FILE* out, int rc) {
  const char* status = "500 Internal Server Error";
  const char* text = "The page could not be produced.";
  if (rc == 0 || rc == LP_TEMPLATE_NOT_OPENED || rc == LP_NO_TEMPLATE) {
    status = "404 Not Found";
    text = "There is no such page in this store.";
  } else if (rc == LP_INVALID_COMMAND_LINE) {
    status = "400 Bad Request";
    text = "The request is not valid.";
  }
  std::fprintf(out, "Status: %s\nContent-type: text/html\n\n", status);
  std::fprintf(out, "<!DOCTYPE html>\n<html><head><title>%s</title></head>\n", status);
  std::fprintf(out, "<body><h1>%s</h1>\n<p>%s</p></body></html>\n", status, text);
}

// The words of a CGI request whose query holds no '=': the query split at '+',
// each word URL-decoded. Web servers that pass the words on the command line
// escape shell characters in them, so the query itself is the reliable source.
// A decoded NUL stays in its word, for the word to be refused whole.
std::vector<std::string> QueryWords(const char* query) {
  std::vector<std::string> words;
  if (query == nullptr || *query == '\0') return words;
  std::string q(query);
  size_t start = 0;
  for (;;) {
    size_t plus = q.find('+', start);
    std::string word = q.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    word.resize(lp::UnescapeUrlCounted(word.data()));
    words.push_back(std::move(word));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return words;
}

// In a CGI request the store configuration must be a file directly in the
// program's own directory: a bare file name, or an absolute path to such a file.
// A backslash, which the file system takes as part of a name, is refused: the
// directory before it is not the one the file is in.
bool CgiConfigAllowed(const std::string& word, const char* programDir) {
  if (word.empty() || HasDotDotComponent(word) || word.find('\\') != std::string::npos) return false;
  const char* sep = strrchr_dirslash(word.c_str());
  if (sep == nullptr) return true;
  if (!IsPathSep(word[0])) return false;
  size_t dirLen = static_cast<size_t>(sep - word.c_str());
  std::string dir = dirLen == 0 ? std::string("/") : std::string(word, 0, dirLen);
  char real[PATH_MAX];
  if (realpath(dir.c_str(), real) == nullptr) return false;
  return std::strcmp(real, programDir) == 0;
}

// The form of a -t word that a CGI request may give: a relative path to a
// page template (".htm" or ".html", any case) none of whose components
// begins with '.' (no "..", no hidden files or directories).
bool CgiTemplateWordAllowed(std::string_view word) {
  if (word.empty() || IsPathSep(word[0])) return false;
  size_t start = 0;
  while (start <= word.size()) {
    size_t end = start;
    while (end < word.size() && !IsPathSep(word[end])) ++end;
    if (end > start && word[start] == '.') return false;
    start = end + 1;
  }
  auto endsWith = [&](const char* ext) {
    size_t n = std::strlen(ext);
    return word.size() >= n && strncasecmp(word.data() + word.size() - n, ext, n) == 0;
  };
  return endsWith(".htm") || endsWith(".html");
}

// In a CGI request -t names a page template of the loaded template set: a
// regular file inside the set's own directory (the set's configuration
// without ".cfg"), symbolic links resolved. 0; -7 (answered "404 Not Found")
// for a word naming nothing or a directory; -3 for any other word, before
// anything of it is read.
int CheckCgiTemplate(const RunSettings& run) {
  if (!CgiTemplateWordAllowed(run.szTemplateFile)) return LP_INVALID_COMMAND_LINE;
  struct stat target;
  if (::stat(run.szTemplateFile, &target) != 0) return LP_TEMPLATE_NOT_OPENED;
  std::string setDir = tagtext::WithoutCfgSuffix(run.szTmpltSet);
  char realSet[PATH_MAX];
  char realTemplate[PATH_MAX];
  if (realpath(setDir.c_str(), realSet) == nullptr || realpath(run.szTemplateFile, realTemplate) == nullptr)
    return LP_INVALID_COMMAND_LINE;
  size_t setLen = std::strlen(realSet);
  bool inside = std::strncmp(realTemplate, realSet, setLen) == 0 && realTemplate[setLen] == '/';
  if (!inside) return LP_INVALID_COMMAND_LINE;
  if (S_ISDIR(target.st_mode)) return LP_TEMPLATE_NOT_OPENED;
  return S_ISREG(target.st_mode) ? 0 : LP_INVALID_COMMAND_LINE;
}
