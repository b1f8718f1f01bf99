// The search index session: set up from the gateway template at the start of a
// run, the indexer started at its end.
#include "index/idxapi.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "config/paths.h"
#include "index/idxutil.h"

char lpSwishCfg[256] = "../swish/swish.cfg";
char lpSwishDir[256] = "../swish/";
char lpWaisDir[256] = "../wais/";
char lpIconDir[256] = "/wais/icons";
char lpStoreCFG[256] = "tvstore.cfg";

int Init = 0;
char szCurDir[256];
char szCFG[256];
char gszHtmlOut[256];
char gszSelfURL[256];
char gszRootDir[256];
char gszWaisDir[256];
char gszCgiBin[256] = "cgi-bin";
char szExeExtension[256] = "exe";

namespace {

/// What both session starts work out before they go their own ways.
struct SessionStart {
  char defaultUrl[256];
  std::string htmlPath;  ///< without a final separator
  std::string storeWcf;  ///< the store name with ".wcf"
};

/// Steps shared by both session starts: the working directory, the template's
/// settings and the configuration path. False when the template cannot be read.
bool StartSession(const char* storeName, const char* htmlPath, const char* htmlRoot, SessionStart& start) {
  if (!getcwd(szCurDir, sizeof szCurDir)) szCurDir[0] = '\0';
  if (!GetRootDir(htmlRoot)) return false;
  if (!GetIndexWhat(start.defaultUrl, sizeof start.defaultUrl)) return false;
  gszSelfURL[0] = '\0';
  start.storeWcf = std::string(storeName) + ".wcf";
  lp::CopyBounded(szCFG, sizeof szCFG, lpSwishDir + start.storeWcf);
  start.htmlPath = htmlPath;
  if (!start.htmlPath.empty() && IsPathSep(start.htmlPath.back())) start.htmlPath.pop_back();
  return true;
}

void FinishSession() {
  ApplySourceRule(gszHtmlOut);
  Init = 1;
}

}  // namespace

int InitIndex(const char* storeName, const char* htmlPath, const char* htmlAlias, const char* htmlRoot) {
  SessionStart start;
  if (!StartSession(storeName, htmlPath, htmlRoot, start)) return 0;
  if (!CreateWaisCfg(szCFG, start.storeWcf.c_str(), start.htmlPath.c_str(), htmlAlias)) return 0;
  if (!WriteDefaultURL(start.defaultUrl)) return 0;
  if (!CreateSwishCfg(szCFG, start.htmlPath.c_str(), htmlAlias)) return 0;
  FinishSession();
  return 1;
}

int InitIndexNoCreate(const char* storeName, const char* htmlPath, const char* htmlAlias,
                      const char* htmlRoot) {
  SessionStart start;
  if (!StartSession(storeName, htmlPath, htmlRoot, start)) return 0;
  // Only the two session values are wanted; the lines are not written anywhere.
  char line[256];
  SetSelfURL(line, sizeof line, szCFG);
  SetPageTitle(line, sizeof line, start.storeWcf.c_str(), start.htmlPath.c_str(), htmlAlias);
  FinishSession();
  return 1;
}

void ShutdownIndex() {
  if (!Init) return;
  char saved[256];
  bool restore = getcwd(saved, sizeof saved) != nullptr;
  // The indexer's program and configuration paths are relative to the session's start
  // directory; run from anywhere else they would name other files.
  if (chdir(szCurDir) != 0) return;
  char cfg[256];
  lp::CopyBounded(cfg, sizeof cfg, szCFG);
  ExecSwish(cfg);
  // A directory that cannot be entered again leaves the rest of the run where it is.
  if (restore && chdir(saved) != 0) return;
}

void ShutdownIndexNoCreate() {}

const char* GetIndexHtmlOut() {
  return Init ? gszHtmlOut : nullptr;
}

const char* GetIndexSelfURL() {
  return Init ? gszSelfURL : nullptr;
}

void ApplySourceRule(char* path) {
  if (!gszRootDir[0]) return;
  char* hit = std::strstr(path, gszRootDir);
  if (!hit) return;
  char* rest = hit + std::strlen(gszRootDir);
  std::memmove(path, rest, std::strlen(rest) + 1);
}

void ResetIndexSession() {
  Init = 0;
  szCurDir[0] = szCFG[0] = gszHtmlOut[0] = gszSelfURL[0] = gszRootDir[0] = gszWaisDir[0] = '\0';
  std::strcpy(gszCgiBin, "cgi-bin");
  std::strcpy(szExeExtension, "exe");
  std::strcpy(lpStoreCFG, "tvstore.cfg");
  std::strcpy(lpSwishCfg, "../swish/swish.cfg");
  std::strcpy(lpSwishDir, "../swish/");
  std::strcpy(lpWaisDir, "../wais/");
  std::strcpy(lpIconDir, "/wais/icons");
}
