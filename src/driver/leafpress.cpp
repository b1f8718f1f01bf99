// The entry of leafpress: command line, store configuration, run mode,
// start-up in its fixed order, and the one-time shut-down.
#include "driver/leafpress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "attributes/attrdb.h"
#include "config/paths.h"
#include "config/storecfg.h"
#include "driver/runsettings.h"
#include "index/idxapi.h"
#include "leafpress/form.h"
#include "pages/filelist.h"
#include "product/dbaccess.h"
#include "product/skulist.h"
#include "templateset/pgtpltset.h"
#include "util/strfuncs.h"

namespace {

const char kDeletionList[] = "Rbk4Tuw6";
const char kLogFile[] = "pgstatus.log";

int fdPID = -1;               // the locked run-status file of this run, or -1
FILE* fpRedirect = nullptr;   // the "pgstatus.log" stream of a -b run
int fdOriginalStdout = -1;    // standard output as the run was started, while -b redirects it
int nShutdownCalls = 0;       // ShutdownPageGen does its work on the first call only
char szProgramDir[PATH_MAX];  // the program's own directory, absolute

bool EndsWithSep(const char* s) {
  size_t n = std::strlen(s);
  return n > 0 && IsPathSep(s[n - 1]);
}

// Appends src to the text in dst (a buffer of size bytes), cutting what does not fit.
void Append(char* dst, size_t size, const char* src) {
  size_t n = std::strlen(dst);
  if (n + 1 >= size) return;
  std::snprintf(dst + n, size - n, "%s", src);
}

void Copy(char* dst, size_t size, const char* src) {
  std::snprintf(dst, size, "%s", src != nullptr ? src : "");
}

void AppendSepIfMissing(char* dst, size_t size) {
  if (!EndsWithSep(dst)) Append(dst, size, "/");
}

bool PathExists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

bool IsRegularFileOrOther(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

void PrintBanner() {
  std::printf("\nleafpress - store page generator, version 1.0\n");
  std::printf("Copyright (c) 2024-2026 the leafpress developers\n");
}

}  // namespace

void usage(const char* programName) {
  char name[256];
  GetExeName(programName, name, sizeof name);
  std::printf("\nUsage:\n%s [-v] -o OutPath -c Cfg [-s num] [-a Alias] [sku [sku [...]]]\n\n", name);
  std::printf("\t-v\tverbose; default is quiet\n");
  std::printf("\tOutPath\tHTML root directory that receives generated HTML pages\n");
  std::printf("\t\tStoreDir from store config is appended to this path\n");
  std::printf("\tCfg\tStore config file\n");
  std::printf("\tnum\tSite page number - 0 for all site pages\n");
  std::printf("\tAlias\tNeeded if HTML root is aliased through the browser\n");
  std::printf("\tsku\tzero or more skus can be entered for specific page\n");
  std::printf("\t\tgeneration. If no sku is specified, all pages for\n");
  std::printf("\t\tall skus are generated\n");
  std::printf("\nUsage:\n%s -c Cfg -p sku\n\n", name);
  std::printf("\tCfg\tStore config file\n");
  std::printf("\tsku\tDynamically generate a product page for this sku\n");
  std::printf("\nUsage:\n%s -c Cfg [-t Tmplt] [-C Cat] -f First\n\n", name);
  std::printf("\tCfg\tStore config file\n");
  std::printf("\tTmplt\tTemplate file, relative path (vosk1/cppcats.html)\n");
  std::printf("\tCat\tCategory for product list\n");
  std::printf("\tFirst\tDynamically generate a product list page starting at this\n");
  std::printf("\t\tindex to the first sku in this category to display in list\n");
}

void ShutdownPageGen() {
  if (nShutdownCalls++ > 0) return;
  std::free(pszShopHome);
  pszShopHome = nullptr;
  FreeSkuList(pSkuList);
  pSkuList = nullptr;
  FreeFileList(&errlist);
  FreeFileList(&dellist);
  AD_ShutdownAttributePool(ad_handle);
  ad_handle = nullptr;
  PG_ShutdownTemplateSet(pTpltSet);
  pTpltSet = nullptr;
  ShutdownProdAPI();
  std::fflush(stdout);
  if (fpRedirect != nullptr) {
    std::fclose(fpRedirect);
    fpRedirect = nullptr;
  }
  if (fdPID != -1) {
    closelock(fdPID);
    fdPID = -1;
    std::string status = std::string(szProgramDir) + "/" + kStatusFile;
    std::remove(status.c_str());
  }
}

namespace {

// An on-demand request always answers the web server with a complete
// response, also when no page could be produced.
void AnswerFailedPageRequest(int rc, bool cgi) {
  if (nCgiHeaderSent || !(cgi || (dynamic & DYN_PAGE_REQUEST))) return;
  const char* status = "500 Internal Server Error";
  const char* text = "The page could not be produced.";
  if (rc == 0 || rc == -7 || rc == -15) {
    status = "404 Not Found";
    text = "There is no such page in this store.";
  } else if (rc == -3) {
    status = "400 Bad Request";
    text = "The request is not valid.";
  }
  std::printf("Status: %s\nContent-type: text/html\n\n", status);
  std::printf("<!DOCTYPE html>\n<html><head><title>%s</title></head>\n", status);
  std::printf("<body><h1>%s</h1>\n<p>%s</p></body></html>\n", status, text);
  nCgiHeaderSent = 1;
}

// The words of a CGI request whose query holds no '=': the query split at '+',
// each word URL-decoded. Web servers that pass the words on the command line
// escape shell characters in them, so the query itself is the reliable source.
std::vector<std::string> QueryWords(const char* query) {
  std::vector<std::string> words;
  if (query == nullptr || *query == '\0') return words;
  std::string q(query);
  size_t start = 0;
  for (;;) {
    size_t plus = q.find('+', start);
    std::string word = q.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    unescape_url(word.data());
    word.resize(std::strlen(word.c_str()));
    words.push_back(std::move(word));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return words;
}

// In a CGI request the store configuration must be a file directly in the
// program's own directory: a bare file name, or an absolute path to such a file.
bool CgiConfigAllowed(const std::string& word) {
  if (word.empty() || HasDotDotComponent(word)) return false;
  const char* sep = strrchr_dirslash(word.c_str());
  if (sep == nullptr) return true;
  if (!IsPathSep(word[0])) return false;
  std::string dir = word.substr(0, static_cast<size_t>(sep - word.c_str()));
  char real[PATH_MAX];
  if (dir.empty()) dir = "/";
  if (realpath(dir.c_str(), real) == nullptr) return false;
  return std::strcmp(real, szProgramDir) == 0;
}

bool CgiTemplateAllowed(const std::string& word) {
  return !word.empty() && !IsPathSep(word[0]) && !HasDotDotComponent(word);
}

// The store name for the search index: the file name of the -c word, with
// its last separator when it has one, cut at its first '.'. A '.' in a
// directory ('./tvstore.cfg', '/srv/shop.d/tvstore.cfg') does not cut it.
void StoreNameFromConfig(const char* word, char* dst, size_t size) {
  const char* sep = strrchr_dirslash(word);
  std::string name(sep != nullptr ? sep : word);
  size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  Copy(dst, size, name.c_str());
}

bool BeginsWithNo(const char* s) {
  return s[0] == 'N' || s[0] == 'n';
}

// Reads the store configuration named by the -c word. 0, or the result code.
int ReadStoreConfig(const char* word, char* storeName, size_t storeNameSize) {
  Copy(szConfig, sizeof szConfig, word);
  Copy(lpStoreCFG, sizeof lpStoreCFG, word);
  StoreNameFromConfig(word, storeName, storeNameSize);
  ResolvePath(szConfig, sizeof szConfig);
  if (!IsRegularFileOrOther(szConfig)) {
    vprint("File not found: %s\n", szConfig);
    return -2;
  }
  char scratch[2048] = "";
  if (GetConfigItem(szConfig, "AllowPagegen", scratch, sizeof scratch, 1) != 1 || BeginsWithNo(scratch)) {
    vprint("The page generator is not configured to run\n");
    return -16;
  }
  scratch[0] = '\0';
  if (GetConfigItem(szConfig, "PageGenDynamicProductPages", scratch, sizeof scratch, 1) == 1 &&
      !BeginsWithNo(scratch)) {
    dynamic |= DYN_PRODUCT_PAGES | DYN_LIST_PAGES;
  }
  scratch[0] = '\0';
  if (GetConfigItem(szConfig, "PageGenDynamicListPages", scratch, sizeof scratch, 0) == 1) {
    if (BeginsWithNo(scratch)) dynamic &= ~DYN_LIST_PAGES;
    if (scratch[0] == 'Y' || scratch[0] == 'y') dynamic |= DYN_LIST_PAGES;
  }
  if (GetConfigItem(szConfig, "ShoppingCartDirectory", szCartDir, sizeof szCartDir, 1) == 1) {
    ResolvePath(szCartDir, sizeof szCartDir);
  } else {
    vprint("%s not found in %s\n", "ShoppingCartDirectory", szConfig);
  }
  if (GetConfigItem(szConfig, "PageGenTmpltSet", szTmpltSet, sizeof szTmpltSet, 1) != 1) {
    vprint("%s not found in %s\n", "PageGenTmpltSet", szConfig);
    return -3;
  }
  if (GetConfigItem(szConfig, "StoreDir", szHtmlPath, sizeof szHtmlPath, 1) != 1) {
    vprint("%s not found in %s\n", "StoreDir", szConfig);
    return -3;
  }
  GetConfigItem(szConfig, "ProductDatabase", szDbName, sizeof szDbName, 0);
  GetConfigItem(szConfig, "ProductAPILibrary", szAPILib, sizeof szAPILib, 0);
  GetConfigItem(szConfig, "ProductAPILibConfig", szAPIConfig, sizeof szAPIConfig, 0);
  const size_t shopHomeSize = std::strlen("ShopHomePage") + 100;
  std::free(pszShopHome);
  pszShopHome = static_cast<char*>(std::calloc(shopHomeSize, 1));
  if (pszShopHome == nullptr) {
    vprint("Out of memory\n");
    return -1;
  }
  GetConfigItem(szConfig, "PageGenShopHomePage", pszShopHome, static_cast<int>(shopHomeSize), 0);
  return 0;
}

bool AppendSkuNode(const char* word) {
  auto* node = static_cast<SkuListNode*>(std::calloc(1, sizeof(SkuListNode)));
  if (node == nullptr) return false;
  node->sku = ::strdup(word);
  if (node->sku == nullptr) {
    std::free(node);
    return false;
  }
  SkuListNode** link = &pSkuList;
  while (*link != nullptr) link = &(*link)->next;
  *link = node;
  return true;
}

// The attribute database beside the product database: the name's extension
// (a '.' after its last separator) replaced by ".adb".
void AttributeDbPath(const char* db, char* dst, size_t size) {
  std::string path(db);
  size_t dot = path.rfind('.');
  const char* sep = strrchr_dirslash(db);
  size_t sepPos = sep != nullptr ? static_cast<size_t>(sep - db) : std::string::npos;
  if (dot != std::string::npos && (sepPos == std::string::npos || dot > sepPos)) path.resize(dot);
  path += ".adb";
  Copy(dst, size, path.c_str());
}

struct Startup {
  int deleteOld = 1;         // delete the pages recorded by earlier runs
  int returnCodeLine = 0;    // -b: print "ReturnCode=N" at every exit
  bool cgi = false;          // a CGI request
  char storeName[256] = "";  // the store name for the search index
};

// A -b run opens "pgstatus.log" for appending and empties it only when no
// other writing run is active: the log belongs to the run that holds the lock.
// A run that finds another one active reports to the standard output it was
// started with instead.
void ClaimLog() {
  if (fpRedirect == nullptr || fdOriginalStdout == -1) return;
  bool otherRunActive = false;
  if (fdPID == -1) {
    int fd = open(kStatusFile, O_RDWR);
    if (fd >= 0) {
      otherRunActive = lockf(fd, F_TEST, 1) != 0;
      close(fd);
    }
  }
  if (otherRunActive) {
    std::fflush(stdout);
    dup2(fdOriginalStdout, 1);
    fpRedirect = nullptr;
  } else if (ftruncate(fileno(fpRedirect), 0) != 0) {
    // a log that cannot be emptied is appended to
  }
  close(fdOriginalStdout);
  fdOriginalStdout = -1;
}

int Finish(const Startup& st, int rc) {
  ClaimLog();
  AnswerFailedPageRequest(rc, st.cgi);
  if (st.returnCodeLine) std::printf("%s=%d", "ReturnCode", rc);
  ShutdownPageGen();
  return rc;
}

int InvalidCommandLine() {
  vprint("Invalid command line\n");
  return -3;
}

// Reads the words of the command line. 0, or the result code.
int ReadCommandLine(const std::vector<std::string>& words, Startup& st) {
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    auto next = [&](std::string& out) {
      if (i + 1 >= words.size()) return false;
      out = words[++i];
      return true;
    };
    std::string arg;
    if (w.empty() || w[0] != '-') {
      st.deleteOld = 0;
      if (!AppendSkuNode(w.c_str())) {
        vprint("Out of memory\n");
        return -1;
      }
      continue;
    }
    char letter = w.size() > 1 ? w[1] : '\0';
    if (st.cgi && std::strchr("obdsa", letter) != nullptr && letter != '\0') return InvalidCommandLine();
    switch (letter) {
      case 'v':
        if (!st.cgi) verbose = 1;
        break;
      case 'b': {
        // The log is emptied only once this run holds the run lock, so that a
        // run started while another is active does not wipe that run's log.
        std::fflush(stdout);
        if (fdOriginalStdout == -1) fdOriginalStdout = dup(1);
        FILE* f = std::freopen(kLogFile, "a", stdout);
        if (f != nullptr) {
          fpRedirect = f;
          st.returnCodeLine = 1;
        }
        break;
      }
      case 'd':
        copydirs = 1;
        st.deleteOld = 0;
        break;
      case 'p':
        dynamic |= DYN_PAGE_REQUEST;
        break;
      case 'f':
        if (!next(arg)) return InvalidCommandLine();
        Copy(szFirstSkuIdx, sizeof szFirstSkuIdx, arg.c_str());
        st.deleteOld = 0;
        dynamic |= DYN_PAGE_REQUEST | DYN_LIST_REQUEST;
        break;
      case 't':
        if (!next(arg) || (st.cgi && !CgiTemplateAllowed(arg))) return InvalidCommandLine();
        Copy(szTemplateFile, sizeof szTemplateFile, arg.c_str());
        break;
      case 'C': {
        if (i + 1 >= words.size()) return InvalidCommandLine();
        while (i + 1 < words.size()) {
          const std::string& c = words[i + 1];
          // "-" and "-x" start the next option; longer words beginning with '-' are categories.
          if (c.empty() || (c[0] == '-' && c.size() < 3)) break;
          if (szCategory[0] != '\0') Append(szCategory, sizeof szCategory, " ");
          Append(szCategory, sizeof szCategory, c.c_str());
          ++i;
        }
        break;
      }
      case 's':
        if (!next(arg)) return InvalidCommandLine();
        sitepages = 1;
        Copy(szSitePageIdx, sizeof szSitePageIdx, arg.c_str());
        if (std::atoi(szSitePageIdx) != 0) st.deleteOld = 0;
        break;
      case 'o':
        if (!next(arg)) return InvalidCommandLine();
        Copy(szOutPath, sizeof szOutPath, arg.c_str());
        ResolvePath(szOutPath, sizeof szOutPath);
        break;
      case 'a':
        if (!next(arg)) return InvalidCommandLine();
        Copy(szHtmlAlias, sizeof szHtmlAlias, arg.c_str());
        break;
      case 'c': {
        if (!next(arg) || (st.cgi && !CgiConfigAllowed(arg))) return InvalidCommandLine();
        int rc = ReadStoreConfig(arg.c_str(), st.storeName, sizeof st.storeName);
        if (rc != 0) return rc;
        break;
      }
      default:
        break;
    }
  }
  return 0;
}

// A product database served by a plug-in is opened once before anything is
// deleted: a database server that is down or refuses the connection ends the
// run as a plug-in that cannot be bound does, and the last run's pages stay.
bool ProductDatabaseOpens() {
  if (szAPILib[0] == '\0') return true;  // the text file was found at start-up
  void* handle = pdbInit(LEAFPRESS_CALLER_KEY, szDbName, szConfig, szAPIConfig, szCartDir, nullptr, nullptr);
  if (handle == nullptr) {
    vprint("Error opening database\n");
    return false;
  }
  pdbCleanup(handle, LEAFPRESS_CALLER_KEY, szDbName, szConfig, szAPIConfig, szCartDir, nullptr, nullptr);
  return true;
}

bool SitePageOtherThanZero() {
  return sitepages && std::atoi(szSitePageIdx) != 0;
}

}  // namespace

int LeafpressMain(int argc, char** argv) {
  std::atexit(ShutdownPageGen);
  Startup st;

  // Relative paths given later are relative to the program's own directory.
  char program[256];
  Copy(program, sizeof program, argc > 0 ? argv[0] : "");
  std::string programDir;  // the program path up to its last separator, as it was started
  if (const char* sep = strrchr_dirslash(program)) {
    programDir.assign(program, static_cast<size_t>(sep - program) + 1);
    if (chdir(programDir.c_str()) != 0) {
      // the program then works in the directory it was started in
    }
  }
  if (getcwd(szProgramDir, sizeof szProgramDir) == nullptr) szProgramDir[0] = '\0';

  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) words.emplace_back(argv[i]);
  const char* query = std::getenv("QUERY_STRING");
  st.cgi = std::getenv("GATEWAY_INTERFACE") != nullptr;
  if (st.cgi && query != nullptr && std::strchr(query, '=') == nullptr) {
    std::vector<std::string> q = QueryWords(query);
    words.resize(1);
    words.insert(words.end(), q.begin(), q.end());
  }

  if (words.size() <= 1 && !st.cgi) {
    PrintBanner();
    usage(program);
    ShutdownPageGen();
    return 0;
  }

  const char* pathInfo = std::getenv("PATH_INFO");
  const char* pathTranslated = std::getenv("PATH_TRANSLATED");

  int rc = ReadCommandLine(words, st);
  if (rc == 0 && st.cgi) {
    // A web request may only ask for pages produced on demand.
    bool productPages = (dynamic & DYN_PAGE_REQUEST) && pSkuList != nullptr;
    if (!productPages && !(dynamic & DYN_LIST_REQUEST)) rc = -3;
  }
  if (rc != 0) return Finish(st, rc);

  if (verbose) {
    PrintBanner();
    if (words.size() == 2) {
      usage(program);
      return Finish(st, 0);
    }
  }

  if (!(dynamic & (DYN_PAGE_REQUEST | DYN_LIST_REQUEST))) {
    fdPID = openlock(kStatusFile, 0, 0644);
    if (fdPID == -1) {
      ClaimLog();
      std::printf("Page generator already running\n");
      return -50;
    }
  }
  ClaimLog();

  if ((dynamic & DYN_PAGE_REQUEST) && !(dynamic & DYN_LIST_REQUEST) && pSkuList == nullptr) {
    vprint("Sku argument required for dynamic pages\n");
    return Finish(st, -3);
  }

  // Settings completed from the store configuration and the CGI environment.
  if (szTemplateFile[0] == '\0') {
    GetConfigItem(szConfig, "PageGenShopHomeListTplt", szTemplateFile, sizeof szTemplateFile, 0);
  }
  if (szAPILib[0] != '\0') {
    ResolvePath(szAPILib, sizeof szAPILib);
    if (szAPIConfig[0] != '\0') ResolvePath(szAPIConfig, sizeof szAPIConfig);
  } else if (szDbName[0] != '\0') {
    ResolvePath(szDbName, sizeof szDbName);
    if (!PathExists(szDbName)) {
      vprint("File not found: %s\n", szDbName);
      return Finish(st, -2);
    }
  }
  if (pathInfo != nullptr && pathTranslated != nullptr) {
    if (szOutPath[0] == '\0' && GetHTMLRoot(szOutPath, sizeof szOutPath) == 0) szOutPath[0] = '\0';
    if (szHtmlAlias[0] == '\0' && GetHTMLRootAlias(szHtmlAlias, sizeof szHtmlAlias) == 0)
      szHtmlAlias[0] = '\0';
  }
  if ((szOutPath[0] == '\0' && !(dynamic & DYN_PAGE_REQUEST)) ||
      (szDbName[0] == '\0' && szAPILib[0] == '\0') || szConfig[0] == '\0' || szHtmlPath[0] == '\0') {
    vprint("Config file, OutPath, TargetDir and ProductDatabase required\n");
    return Finish(st, -3);
  }

  // The output directory: the HTML root and the part of the store path below the alias.
  char htmlRoot[256];
  Copy(htmlRoot, sizeof htmlRoot, szOutPath);
  AppendSepIfMissing(szOutPath, sizeof szOutPath);
  AppendSepIfMissing(szHtmlPath, sizeof szHtmlPath);
  if (szHtmlAlias[0] != '\0') vprint("HTML root alias %s\n", szHtmlAlias);
  size_t aliasLen = std::strlen(szHtmlAlias);
  const char* below = szHtmlPath;
  if (std::strncmp(szHtmlPath, szHtmlAlias, aliasLen) == 0) below = szHtmlPath + aliasLen;
  if (IsPathSep(*below)) ++below;
  Append(szOutPath, sizeof szOutPath, below);

  // The search index session.
  GetConfigItem(szConfig, "AllowIndex", szAllowIndex, sizeof szAllowIndex, 0);
  szAllowIndex[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(szAllowIndex[0])));
  const bool noCreateIndex = (dynamic & DYN_PAGE_REQUEST) || SitePageOtherThanZero();
  if (szAllowIndex[0] == 'y') {
    GetConfigItem(szConfig, "IndexSwishCfg", lpSwishCfg, sizeof lpSwishCfg, 0);
    GetConfigItem(szConfig, "IndexSwishDir", lpSwishDir, sizeof lpSwishDir, 0);
    GetConfigItem(szConfig, "IndexWaisDir", lpWaisDir, sizeof lpWaisDir, 0);
    GetConfigItem(szConfig, "IndexIconDir", lpIconDir, sizeof lpIconDir, 0);
    AppendSepIfMissing(lpSwishDir, sizeof lpSwishDir);
    AppendSepIfMissing(lpWaisDir, sizeof lpWaisDir);
    if (noCreateIndex) {
      InitIndexNoCreate(st.storeName, szHtmlPath, szHtmlAlias, htmlRoot);
    } else {
      InitIndex(st.storeName, szHtmlPath, szHtmlAlias, htmlRoot);
    }
  }

  // The template directory: all template, template set and list files are found from here.
  char before[PATH_MAX];
  if (getcwd(before, sizeof before) == nullptr) before[0] = '\0';
  char templateDir[256] = "";
  GetConfigItem(szConfig, "PageGenTemplateDir", templateDir, sizeof templateDir, 0);
  std::string target = templateDir;
  if (target.empty()) {
    // A relative program path names the directory from where the program was
    // started, which it has left: its own directory is known absolutely.
    target = !programDir.empty() && !IsPathSep(programDir[0]) ? std::string(szProgramDir) : programDir;
  }
  if (!target.empty()) {
    vprint("Changing directories from %s to %s\n", before, target.c_str());
    if (chdir(target.c_str()) != 0) {
      // a template directory that cannot be entered leaves the program's directory
    }
  }

  if (!(dynamic & DYN_PAGE_REQUEST) && tv_mkdir(szOutPath, 0755) != 0) {
    vprint("Unable to create directory: %s\n", szOutPath);
    return Finish(st, -4);
  }
  vprint("Output Path: %s\n", szOutPath);
  vprint("Database: %s\n", szDbName);
  vprint("Template Set: %s\n", szTmpltSet);
  if (szAPILib[0] != '\0') vprint("API Library: %s\n", szAPILib);
  if (szAPIConfig[0] != '\0') vprint("API Library Config: %s\n", szAPIConfig);
  if (szConfig[0] != '\0') vprint("Store Config: %s\n", szConfig);

  Append(szTmpltSet, sizeof szTmpltSet, ".cfg");
  ResolvePath(szTmpltSet, sizeof szTmpltSet);
  vprint("\nTemplate Set Config: %s\n", szTmpltSet);
  pTpltSet = PG_InitTemplateSet(szTmpltSet);
  if (pTpltSet == nullptr) {
    vprint("Error processing template set config file %s\n", szTmpltSet);
    return Finish(st, -5);
  }

  if (copydirs) {
    rc = CopyDirs();
    if (rc == 0) rc = CopySecureFiles();
    return Finish(st, rc);
  }

  if (!InitProdAPI(szAPILib) || !ProductDatabaseOpens()) return Finish(st, -6);
  if (szDbName[0] != '\0') {
    AttributeDbPath(szDbName, szAttrDb, sizeof szAttrDb);
    ad_handle = AD_InitAttributePool(szAttrDb);
    if (ad_handle == nullptr) vprint("Error initializing attribute database %s\n", szAttrDb);
  }

  // The pages of earlier runs go only once this run can write new ones.
  if (st.deleteOld) DeleteOldFileList(kDeletionList);

  rc = GeneratePages();

  bool copyFailed = false;
  if (!(dynamic & DYN_PAGE_REQUEST)) {
    int copy = CopyDirs();
    if (copy == 0) copy = CopySecureFiles();
    if (copy != 0) {
      rc = -12;
      copyFailed = true;
    }
  }

  FreeSkuList(pSkuList);
  pSkuList = nullptr;
  if (!copyFailed && szAllowIndex[0] == 'y') {
    if (noCreateIndex) {
      ShutdownIndexNoCreate();
    } else {
      ShutdownIndex();
    }
  }
  vprint("Done rc=%d\n", rc);
  if (!(dynamic & DYN_PAGE_REQUEST)) {
    OutputFileList(&errlist);
    WriteFileList(&dellist, kDeletionList);
  }
  return Finish(st, rc);
}
