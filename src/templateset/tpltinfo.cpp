// The template set's information page: published with its images into the
// info directory below the HTML root, so that the web server can show it to
// an administrator who is choosing a template set.
#include "leafpress/tpltinfo.h"

#include <strings.h>
#include <unistd.h>
#include <new>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "config/paths.h"
#include "config/storecfg.h"
#include "index/idxapi.h"
#include "templateset/pgtpltset.h"
#include "templateset/tpltinfo_internal.h"
#include "util/owned.h"

namespace {

constexpr int kPathSize = 256;
constexpr size_t kReadBlock = 1000;
constexpr size_t kTextSize = 1000;
constexpr size_t kTagSize = 2400;
constexpr const char* kInfoDir = "/tv_infodir";

using util::FilePtr;

struct SetReleaser {
  void operator()(PG_TemplateSet* s) const { PG_ShutdownTemplateSet(s); }
};
using SetPtr = std::unique_ptr<PG_TemplateSet, SetReleaser>;

// Returns to the directory it noted when it leaves its scope.
struct CwdKeeper {
  std::string saved;
  bool known = false;
  CwdKeeper() {
    char* c = getcwd(nullptr, 0);
    if (c != nullptr) {
      saved = c;
      known = true;
      free(c);
    }
  }
  ~CwdKeeper() {
    // A failure leaves nothing to do: the caller's directory is gone.
    if (known) {
      int rc = chdir(saved.c_str());
      (void)rc;
    }
  }
  CwdKeeper(const CwdKeeper&) = delete;
  CwdKeeper& operator=(const CwdKeeper&) = delete;
};

void printMessage3002(const std::string& arg) {
  printf(GetMessageStr(3002), arg.c_str());
}

// The template directory: "PageGenTemplateDir" (with a separator appended),
// else the fallback path, cut after its last separator.
std::string templateDirectory(const char* fallbackPath, const char* cfgPath) {
  char value[kPathSize] = "";
  std::string dir;
  if (cfgPath != nullptr && GetConfigItem(cfgPath, "PageGenTemplateDir", value, sizeof value, 0) == 1 &&
      value[0] != '\0') {
    dir = value;
    if (!IsPathSep(dir.back())) dir += '/';
  } else if (fallbackPath != nullptr) {
    dir = fallbackPath;
  }
  size_t cut = dir.find_last_of("/\\");
  if (cut == std::string::npos) return "./";
  return dir.substr(0, cut + 1);
}

// The rewriter's output side: page bytes go to out, and the IMG and BODY
// references are copied into the info directory.
struct Rewriter {
  FILE* out = nullptr;
  std::string infoDir;  // absolute, without trailing separator
  std::string alias;
  std::string sourcePrefix;  // prepended to references when the set's directory is not the cwd
  std::string text;
  std::string tag;
  bool inTag = false;
  bool inComment = false;
  bool dashPending = false;

  void write(std::string_view bytes) {
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), out);
  }
  void flushText() {
    write(text);
    text.clear();
  }
  void dropTag() {
    tag.clear();
    inTag = false;
    inComment = false;
    dashPending = false;
  }
  void completeTag() {
    flushText();
    write(RewriteInfoPageTag(tag, infoDir, alias, sourcePrefix, static_cast<long long>(time(nullptr))));
    dropTag();
  }

  void feed(char c) {
    if (!inTag) {
      if (c == '<') {
        inTag = true;
        tag.assign(1, c);
        return;
      }
      if (c == '\r') return;
      text += c;
      if (text.size() >= kTextSize) flushText();
      return;
    }
    if (c == '<' && !inComment) {
      flushText();
      dropTag();
      inTag = true;
      tag.assign(1, c);
      return;
    }
    tag += c;
    if (tag.size() >= 2 && tag[1] == '!' && c == '-') {
      // Each pair of dashes switches the comment state once: "<!--" opens
      // it, the next "--" closes it.
      if (dashPending) {
        inComment = !inComment;
        dashPending = false;
      } else {
        dashPending = true;
      }
    } else {
      dashPending = false;
    }
    // The tag buffer holds kTagSize bytes with its terminator.
    if (tag.size() >= kTagSize) {
      flushText();
      dropTag();
      return;
    }
    if (c == '>' && !inComment) completeTag();
  }

  void finish() {
    flushText();
    dropTag();
  }
};

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

size_t findNoCase(std::string_view s, std::string_view needle) {
  for (size_t i = 0; i + needle.size() <= s.size(); ++i) {
    if (strncasecmp(s.data() + i, needle.data(), needle.size()) == 0) return i;
  }
  return std::string_view::npos;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Creates the directories that are to hold path (below the info directory).
void makeParentDirs(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos || cut == 0) return;
  tv_mkdir(path.substr(0, cut).c_str(), 0755);
}

}  // namespace

bool IsInsideDirectory(std::string_view path) {
  if (path.empty() || IsPathSep(path[0])) return false;
  if (path.find('\0') != std::string_view::npos) return false;
  return !HasDotDotComponent(path);
}

bool IsContainedReference(std::string_view ref) {
  if (!IsInsideDirectory(ref)) return false;
  // A ':' before the first separator is a scheme ("http:") or a drive ("C:").
  size_t colon = ref.find(':');
  return colon == std::string_view::npos || colon > ref.find_first_of("/\\");
}

std::string RewriteInfoPageTag(const std::string& tag, const std::string& infoDir, const std::string& alias,
                               const std::string& sourcePrefix, long long now) {
  std::string_view key;
  if (startsWithNoCase(tag, "<IMG")) {
    key = "SRC";
  } else if (startsWithNoCase(tag, "<BODY")) {
    key = "BACKGROUND";
  } else {
    return tag;
  }
  size_t k = findNoCase(tag, key);
  if (k == std::string::npos) return tag;
  size_t eq = tag.find('=', k + key.size());
  if (eq == std::string::npos) return tag;

  size_t start = eq + 1;
  while (start < tag.size() && isBlank(tag[start])) ++start;
  if (start >= tag.size()) return tag;
  size_t end;
  if (tag[start] == '"' || tag[start] == '\'') {
    end = tag.find(tag[start], start + 1);
    if (end == std::string::npos) return tag;  // an unclosed quote names nothing
    ++start;
  } else {
    end = start;
    while (end < tag.size() && !isBlank(tag[end]) && tag[end] != '>') ++end;
    if (end >= tag.size()) return tag;
  }
  std::string ref = tag.substr(start, end - start);
  if (ref.empty() || !IsContainedReference(ref)) return tag;

  std::string published = infoDir + "/" + ref;
  makeParentDirs(published);
  int rc = tv_CopyFile((sourcePrefix + ref).c_str(), published.c_str());
  if (rc == -1) printMessage3002(ref);
  if (rc == -2) printMessage3002(published);

  std::string result = tag.substr(0, start);
  result += alias;
  result += kInfoDir;
  result += '/';
  result += ref;
  result += "?" + std::to_string(now);
  result += tag.substr(end);
  return result;
}

extern "C" int PG_TpltDisplayInfoPage(const char* name, const char* fallbackPath, const char* cfgPath) try {
  if (name == nullptr || name[0] == '\0') return 0;
  printf("Content-type: text/html\n\n");

  CwdKeeper cwd;
  std::string tpltDir = templateDirectory(fallbackPath, cfgPath);
  if (chdir(tpltDir.c_str()) != 0) return 1;

  // The name arrives with the request: a set is looked for only inside the
  // template directory.
  if (!IsInsideDirectory(name)) return 1;
  SetPtr set(PG_InitTemplateSet((std::string(name) + ".cfg").c_str()));
  if (!set) return 1;

  // Without the HTML root the info directory has no place; nothing is
  // written anywhere then.
  char root[kPathSize];
  if (GetHTMLRoot(root, sizeof root) == 0 || root[0] == '\0') {
    printMessage3002(kInfoDir);
    return 0;
  }
  char aliasBuf[kPathSize];
  std::string alias = GetHTMLRootAlias(aliasBuf, sizeof aliasBuf) == 1 ? aliasBuf : "";

  // A relative root is made absolute so that the info directory keeps its
  // place when the working directory moves into the set's directory; an
  // absolute one stays as the request gave it, in the files and in messages.
  std::string infoDir = std::string(root) + kInfoDir;
  if (!IsPathSep(infoDir[0])) {
    if (char* c = getcwd(nullptr, 0)) {
      infoDir = std::string(c) + "/" + infoDir;
      free(c);
    }
  }
  tv_mkdir(infoDir.c_str(), 0755);
  const char* infoPage = set->infoPage;
  if (infoPage == nullptr || infoPage[0] == '\0') return 1;

  FilePtr in(IsInsideDirectory(infoPage) ? fopen(infoPage, "rb") : nullptr);
  if (!in) {
    fputs(GetMessageStr(18009), stdout);
    return 1;
  }
  std::string pageName = infoPage;
  size_t cut = pageName.find_last_of("/\\");
  if (cut != std::string::npos) pageName.erase(0, cut + 1);
  std::string published = infoDir + "/" + pageName;
  FilePtr out(pageName.empty() ? nullptr : fopen(published.c_str(), "wb"));
  if (!out) {
    printMessage3002(published);
    return 0;
  }

  Rewriter rw;
  rw.out = out.get();
  rw.infoDir = infoDir;
  rw.alias = alias;
  // Should the set's directory not be entered, the references still name
  // files there, and their copies fail with the message.
  if (chdir(name) != 0) rw.sourcePrefix = std::string(name) + "/";
  char block[kReadBlock];
  size_t n;
  while ((n = fread(block, 1, sizeof block, in.get())) > 0) {
    for (size_t i = 0; i < n; ++i) rw.feed(block[i]);
  }
  rw.finish();
  bool failed = ferror(out.get()) != 0;
  if (fclose(out.release()) != 0) failed = true;
  in.reset();
  if (failed) {
    printMessage3002(published);
    return 0;
  }

  printf("<HTML><HEAD><SCRIPT>\n");
  printf("window.open(\"%s%s/%s?%lld\",\"info\",\"height=500,width=400,scrollbars=yes,resizable=yes\")\n",
         alias.c_str(), kInfoDir, pageName.c_str(), static_cast<long long>(time(nullptr)));
  printf("history.back()\n");
  printf("</SCRIPT>");
  printf("</HTML>\n");
  return 1;
} catch (const std::bad_alloc&) {
  // memory ran out: nothing escapes to the calling C program
  return -1;
}
