// The entry of leafpress: command line, store configuration, run mode,
// start-up in its fixed order, and the one-time shut-down.
#include "driver/leafpress.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "attributes/attrdb.h"
#include "config/conninfo.h"
#include "config/paths.h"
#include "config/staging.h"
#include "config/storecfg.h"
#include "driver/cgirequest.h"
#include "driver/longoptions.h"
#include "driver/productjobs.h"
#include "driver/removals.h"
#include "driver/runsettings.h"
#include "driver/runsummary.h"
#include "driver/sitemap.h"
#include "engine/scanner.h"
#include "engine/tagtext.h"
#include "index/idxapi.h"
#include "index/idxutil.h"
#include "leafpress/form.h"
#include "leafpress/results.h"
#include "pages/filelist.h"
#include "pages/pagekinds.h"
#include "pages/pagerecord.h"
#include "product/dbaccess.h"
#include "product/dbpaths.h"
#include "product/getdata.h"
#include "product/skulist.h"
#include "templateset/pgtpltset.h"
#include "util/strfuncs.h"
#include "util/vprint.h"

namespace {

const char kWrittenJournal[] = "Rbk4Tuw6.new";  // the files of the run under way, beside kDeletionList
const char kPageRecord[] = "Rbk4Tuw6.rec";     // what the pages of the last complete run read
const char kLogFile[] = "pgstatus.log";

int fdPID = -1;                     // the locked run-status file of this run, or -1
int fdRunLock = -1;                 // the same file, locked for the run and its workers, or -1
FILE* fpRedirect = nullptr;         // the "pgstatus.log" stream of a -b run
int fdOriginalStdout = -1;          // standard output as the run was started, while -b redirects it
int nShutdownCalls = 0;             // ShutdownPageGen does its work on the first call only
char szProgramDir[PATH_MAX];        // the program's own directory, absolute
RunSettings* currentRun = nullptr;  // the run that ShutdownPageGen releases

bool EndsWithSep(const char* s) {
  size_t n = std::strlen(s);
  return n > 0 && IsPathSep(s[n - 1]);
}

// Appends src to the text in dst (a buffer of size bytes), cutting what does not fit.
void Append(char* dst, size_t size, const char* src) {
  size_t n = std::strlen(dst);
  if (n + 1 >= size) return;
  lp::CopyBounded(dst + n, size - n, src);
}

void Copy(char* dst, size_t size, const char* src) {
  lp::CopyBounded(dst, size, src != nullptr ? src : "");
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

int nFatalLines = 0;  // the lines Fatal printed in this process

}  // namespace

// Web requests answer with a status page instead.
void Fatal(const char* format, ...) {
  if (std::getenv("GATEWAY_INTERFACE") != nullptr) return;
  ++nFatalLines;
  va_list ap;
  va_start(ap, format);
  std::fputs("leafpress: ", stderr);
  std::vfprintf(stderr, format, ap);
  std::fputc('\n', stderr);
  va_end(ap);
}

bool FatalPrinted() {
  return nFatalLines > 0;
}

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
  EndStagedDirectory();
  if (RunSettings* run = currentRun) {
    std::free(run->pszShopHome);
    run->pszShopHome = nullptr;
    FreeSkuList(run->pSkuList);
    run->pSkuList = nullptr;
    FreeFileList(&run->errlist);
    FreeFileList(&run->dellist);
    AD_ShutdownAttributePool(run->ad_handle);
    run->ad_handle = nullptr;
    PG_ShutdownTemplateSet(run->pTpltSet);
    run->pTpltSet = nullptr;
    currentRun = nullptr;
  }
  ShutdownProdAPI();
  std::fflush(stdout);
  if (fpRedirect != nullptr) {
    std::fclose(fpRedirect);
    fpRedirect = nullptr;
  }
  if (fdPID != -1) {
    if (fdRunLock != -1) close(fdRunLock);
    fdRunLock = -1;
    closelock(fdPID);
    fdPID = -1;
    std::string status = std::string(szProgramDir) + "/" + kStatusFile;
    std::remove(status.c_str());
  }
}

namespace {

// The store name for the search index: the file name of the -c word, with
// its last separator when it has one, cut at its first '.'. A '.' in a
// directory ('./tvstore.cfg', '/srv/shop.d/tvstore.cfg') does not cut it.
void StoreNameFromConfig(const char* word, char* dst, size_t size) {
  const char* sep = strrchr_dirslash(word);
  std::string_view name(sep != nullptr ? sep : word);
  lp::CopyBounded(dst, size, name.substr(0, name.find('.')));
}

bool BeginsWithNo(const char* s) {
  return s[0] == 'N' || s[0] == 'n';
}

// Reads the store configuration named by the -c word. 0, or the result code.
int ReadStoreConfig(RunSettings& run, const char* word, char* storeName, size_t storeNameSize) {
  Copy(run.szConfig, sizeof run.szConfig, word);
  Copy(lpStoreCFG, sizeof lpStoreCFG, word);
  StoreNameFromConfig(word, storeName, storeNameSize);
  ResolvePath(run.szConfig, sizeof run.szConfig);
  const char* cfg = run.szConfig;
  if (!IsRegularFileOrOther(cfg)) {
    vprint("File not found: %s\n", cfg);
    Fatal("the store configuration %s does not exist or is a directory", cfg);
    return LP_FILE_NOT_FOUND;
  }
  char scratch[2048] = "";
  if (GetConfigItem(cfg, "AllowPagegen", scratch, sizeof scratch, 1) != 1 || BeginsWithNo(scratch)) {
    vprint("The page generator is not configured to run\n");
    Fatal("%s: \"AllowPagegen\" does not allow page generation for this store", cfg);
    return LP_NOT_CONFIGURED;
  }
  scratch[0] = '\0';
  if (GetConfigItem(cfg, "PageGenDynamicProductPages", scratch, sizeof scratch, 1) == 1 &&
      !BeginsWithNo(scratch)) {
    run.dynamic |= DYN_PRODUCT_PAGES | DYN_LIST_PAGES;
  }
  scratch[0] = '\0';
  if (GetConfigItem(cfg, "PageGenDynamicListPages", scratch, sizeof scratch, 0) == 1) {
    if (BeginsWithNo(scratch)) run.dynamic &= ~DYN_LIST_PAGES;
    if (scratch[0] == 'Y' || scratch[0] == 'y') run.dynamic |= DYN_LIST_PAGES;
  }
  if (GetConfigItem(cfg, "ShoppingCartDirectory", run.szCartDir, sizeof run.szCartDir, 1) == 1) {
    ResolvePath(run.szCartDir, sizeof run.szCartDir);
  } else {
    vprint("%s not found in %s\n", "ShoppingCartDirectory", cfg);
  }
  if (GetConfigItem(cfg, "PageGenTmpltSet", run.szTmpltSet, sizeof run.szTmpltSet, 1) != 1) {
    vprint("%s not found in %s\n", "PageGenTmpltSet", cfg);
    Fatal("%s: the required key \"PageGenTmpltSet\" (the template set) is missing", cfg);
    return LP_INVALID_COMMAND_LINE;
  }
  if (GetConfigItem(cfg, "StoreDir", run.szHtmlPath, sizeof run.szHtmlPath, 1) != 1) {
    vprint("%s not found in %s\n", "StoreDir", cfg);
    Fatal("%s: the required key \"StoreDir\" (the store's path on the web server) is missing", cfg);
    return LP_INVALID_COMMAND_LINE;
  }
  GetConfigItem(cfg, "ProductDatabase", run.szDbName, sizeof run.szDbName, 0);
  GetConfigItem(cfg, "ProductAPILibrary", run.szAPILib, sizeof run.szAPILib, 0);
  GetConfigItem(cfg, "ProductAPILibConfig", run.szAPIConfig, sizeof run.szAPIConfig, 0);
  const size_t shopHomeSize = std::strlen("ShopHomePage") + 100;
  std::free(run.pszShopHome);
  run.pszShopHome = static_cast<char*>(std::calloc(shopHomeSize, 1));
  if (run.pszShopHome == nullptr) {
    vprint("Out of memory\n");
    return LP_OUT_OF_MEMORY;
  }
  GetConfigItem(cfg, "PageGenShopHomePage", run.pszShopHome, static_cast<int>(shopHomeSize), 0);
  return 0;
}

bool AppendSkuNode(RunSettings& run, const char* word) {
  SkuListNode* node = NewSkuListNode(word);
  if (node == nullptr) return false;
  SkuListNode** link = &run.pSkuList;
  while (*link != nullptr) link = &(*link)->next;
  *link = node;
  return true;
}

struct Startup {
  int deleteOld = 1;           // delete the pages recorded by earlier runs
  int returnCodeLine = 0;      // -b: print "ReturnCode=N" at every exit
  bool cgi = false;            // a CGI request
  char storeName[256] = "";    // the store name for the search index
  char program[256] = "";      // the program path as it was started
  std::string programDir;      // that path up to its last separator
  bool noCreateIndex = false;  // the index session writes no file
  bool templateGiven = false;  // -t named the template of list pages
  std::string outputRoot;      // the output directory as given (-o, or the HTML root)
  std::string byteOptions;     // the words of the command line that may change a page's bytes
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

int Finish(RunSettings& run, const Startup& st, int rc) {
  ClaimLog();
  AnswerFailedPageRequest(run, rc, st.cgi);
  if (st.returnCodeLine) std::printf("%s=%d", "ReturnCode", rc);
  ShutdownPageGen();
  return rc;
}

int InvalidCommandLine() {
  vprint("Invalid command line\n");
  Fatal("invalid command line (leafpress --help lists the options)");
  return LP_INVALID_COMMAND_LINE;
}

// -b: standard output goes to the log. The log is emptied only once this run
// holds the run lock, so that a run started while another is active does not
// wipe that run's log.
void RedirectToLog(Startup& st) {
  std::fflush(stdout);
  if (fdOriginalStdout == -1) fdOriginalStdout = dup(1);
  FILE* f = std::freopen(kLogFile, "a", stdout);
  if (f != nullptr) {
    fpRedirect = f;
    st.returnCodeLine = 1;
  }
}

// -C: the words up to the next option, joined by spaces. "-" and "-x" start
// the next option; longer words beginning with '-' are part of the category.
void ReadCategory(RunSettings& run, const std::vector<std::string>& words, size_t& i) {
  while (i + 1 < words.size()) {
    const std::string& c = words[i + 1];
    if (c.empty() || (c[0] == '-' && c.size() < 3)) break;
    if (run.szCategory[0] != '\0') Append(run.szCategory, sizeof run.szCategory, " ");
    Append(run.szCategory, sizeof run.szCategory, c.c_str());
    ++i;
  }
}

// One option word and its argument. 0, or the result code.
int ReadOption(RunSettings& run, Startup& st, const std::vector<std::string>& words, size_t& i) {
  const std::string& w = words[i];
  std::string arg;
  auto next = [&] {
    if (i + 1 >= words.size()) return false;
    arg = words[++i];
    return true;
  };
  char letter = w.size() > 1 ? w[1] : '\0';
  if (st.cgi && letter != '\0' && std::strchr("obdsa", letter) != nullptr) return InvalidCommandLine();
  if (w == "--incremental" || w == "--full") {
    if (!st.cgi) run.incremental = w == "--incremental" ? 1 : 0;
    return 0;
  }
  switch (letter) {
    case 'v':
      if (!st.cgi) run.verbose = 1;
      SetVerbose(run.verbose);
      return 0;
    case 'b':
      RedirectToLog(st);
      return 0;
    case 'd':
      run.copydirs = 1;
      st.deleteOld = 0;
      return 0;
    case 'p':
      run.dynamic |= DYN_PAGE_REQUEST;
      return 0;
    case 'f':
      if (!next()) return InvalidCommandLine();
      Copy(run.szFirstSkuIdx, sizeof run.szFirstSkuIdx, arg.c_str());
      st.deleteOld = 0;
      run.dynamic |= DYN_PAGE_REQUEST | DYN_LIST_REQUEST;
      return 0;
    case 't':
      if (!next()) return InvalidCommandLine();
      // A CGI request's -t is checked once the template set is loaded.
      st.templateGiven = true;
      Copy(run.szTemplateFile, sizeof run.szTemplateFile, arg.c_str());
      return 0;
    case 'C':
      if (i + 1 >= words.size()) return InvalidCommandLine();
      ReadCategory(run, words, i);
      return 0;
    case 's':
      if (!next()) return InvalidCommandLine();
      run.sitepages = 1;
      Copy(run.szSitePageIdx, sizeof run.szSitePageIdx, arg.c_str());
      if (std::atoi(run.szSitePageIdx) != 0) st.deleteOld = 0;
      return 0;
    case 'o':
      if (!next()) return InvalidCommandLine();
      Copy(run.szOutPath, sizeof run.szOutPath, arg.c_str());
      ResolvePath(run.szOutPath, sizeof run.szOutPath);
      return 0;
    case 'a':
      if (!next()) return InvalidCommandLine();
      Copy(run.szHtmlAlias, sizeof run.szHtmlAlias, arg.c_str());
      return 0;
    case 'c':
      if (!next() || (st.cgi && !CgiConfigAllowed(arg, szProgramDir))) return InvalidCommandLine();
      return ReadStoreConfig(run, arg.c_str(), st.storeName, sizeof st.storeName);
    default:
      return 0;
  }
}

// Reads the words of the command line. 0, or the result code.
int ReadCommandLine(RunSettings& run, Startup& st, const std::vector<std::string>& words) {
  // A NUL decoded from a web request's word would cut the word short: such a request is refused.
  for (const std::string& w : words) {
    if (w.find('\0') != std::string::npos) return InvalidCommandLine();
  }
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.empty() || w[0] != '-') {
      st.deleteOld = 0;
      if (!AppendSkuNode(run, w.c_str())) {
        vprint("Out of memory\n");
        return LP_OUT_OF_MEMORY;
      }
      continue;
    }
    int rc = ReadOption(run, st, words, i);
    if (rc != 0) return rc;
  }
  return 0;
}

// A product database served by a plug-in is opened once before anything is
// deleted: a database server that is down or refuses the connection ends the
// run as a plug-in that cannot be bound does, and the last run's pages stay.
bool ProductDatabaseOpens(const RunSettings& run) {
  if (run.szAPILib[0] == '\0') return true;  // the text file was found at start-up
  ProductDb db(run.szDbName, run.szConfig, run.szAPIConfig, run.szCartDir);
  if (db.handle == nullptr) vprint("Error opening database\n");
  return db.handle != nullptr;
}

bool SitePageOtherThanZero(const RunSettings& run) {
  return run.sitepages && std::atoi(run.szSitePageIdx) != 0;
}

// Relative paths given later are relative to the program's own directory.
void EnterProgramDir(Startup& st, int argc, char** argv) {
  Copy(st.program, sizeof st.program, argc > 0 ? argv[0] : "");
  if (const char* sep = strrchr_dirslash(st.program)) {
    st.programDir.assign(st.program, static_cast<size_t>(sep - st.program) + 1);
    if (chdir(st.programDir.c_str()) != 0) {
      // the program then works in the directory it was started in
    }
  }
  if (getcwd(szProgramDir, sizeof szProgramDir) == nullptr) szProgramDir[0] = '\0';
}

// The words of the run: the command line, or those of a CGI request's query.
std::vector<std::string> CommandWords(Startup& st, int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) words.emplace_back(argv[i]);
  const char* query = std::getenv("QUERY_STRING");
  st.cgi = std::getenv("GATEWAY_INTERFACE") != nullptr;
  if (st.cgi && query != nullptr && std::strchr(query, '=') == nullptr) {
    std::vector<std::string> q = QueryWords(query);
    words.resize(1);
    words.insert(words.end(), q.begin(), q.end());
  }
  return words;
}

// A web request may only ask for pages produced on demand. 0, or -3.
int CheckCgiRequest(const RunSettings& run, const Startup& st) {
  if (!st.cgi) return 0;
  bool productPages = (run.dynamic & DYN_PAGE_REQUEST) && run.pSkuList != nullptr;
  return productPages || (run.dynamic & DYN_LIST_REQUEST) ? 0 : LP_INVALID_COMMAND_LINE;
}

// A writing run holds the run lock for its whole length. 0, or -50.
int TakeRunLock(const RunSettings& run) {
  if (run.dynamic & (DYN_PAGE_REQUEST | DYN_LIST_REQUEST)) return 0;
  fdPID = openlock(kStatusFile, 0, 0644);
  if (fdPID != -1) fdRunLock = openrunlock(kStatusFile, 2000);
  if (fdRunLock != -1) return 0;
  if (fdPID != -1) closelock(fdPID);
  fdPID = -1;
  ClaimLog();
  std::printf("Page generator already running\n");
  return LP_ALREADY_RUNNING;
}

// "PageGenJobs" of a writing run; a value that cannot be used as it is
// is named on standard error, and the run goes on with the one it gives.
void ReadJobsSetting(RunSettings& run) {
  if (run.dynamic & DYN_PAGE_REQUEST) return;
  char value[64] = "";
  GetConfigItem(run.szConfig, "PageGenJobs", value, sizeof value, 0);
  std::string problem;
  run.jobs = ParsePageGenJobs(value, &problem);
  if (!problem.empty()) Fatal("%s: %s", run.szConfig, problem.c_str());
}

// The settings completed from the store configuration and the CGI
// environment. 0, or the result code.
int CompleteSettings(RunSettings& run) {
  if ((run.dynamic & DYN_PAGE_REQUEST) && !(run.dynamic & DYN_LIST_REQUEST) && run.pSkuList == nullptr) {
    vprint("Sku argument required for dynamic pages\n");
    Fatal("-p needs the SKU of the product page to produce");
    return LP_INVALID_COMMAND_LINE;
  }
  ReadJobsSetting(run);
  if (run.szTemplateFile[0] == '\0') {
    GetConfigItem(run.szConfig, "PageGenShopHomeListTplt", run.szTemplateFile, sizeof run.szTemplateFile, 0);
  }
  if (run.szAPILib[0] != '\0') {
    ResolvePath(run.szAPILib, sizeof run.szAPILib);
    // A connection string goes to the plug-in as written; only a path is resolved.
    if (run.szAPIConfig[0] != '\0' && !IsConnectionString(run.szAPIConfig))
      ResolvePath(run.szAPIConfig, sizeof run.szAPIConfig);
  } else if (run.szDbName[0] != '\0') {
    ResolvePath(run.szDbName, sizeof run.szDbName);
    if (!PathExists(run.szDbName)) {
      vprint("File not found: %s\n", run.szDbName);
      Fatal("the product database %s (\"ProductDatabase\") does not exist", run.szDbName);
      return LP_FILE_NOT_FOUND;
    }
  }
  if (std::getenv("PATH_INFO") != nullptr && std::getenv("PATH_TRANSLATED") != nullptr) {
    if (run.szOutPath[0] == '\0' && GetHTMLRoot(run.szOutPath, sizeof run.szOutPath) == 0)
      run.szOutPath[0] = '\0';
    if (run.szHtmlAlias[0] == '\0' && GetHTMLRootAlias(run.szHtmlAlias, sizeof run.szHtmlAlias) == 0) {
      run.szHtmlAlias[0] = '\0';
    }
  }
  if ((run.szOutPath[0] == '\0' && !(run.dynamic & DYN_PAGE_REQUEST)) ||
      (run.szDbName[0] == '\0' && run.szAPILib[0] == '\0') || run.szConfig[0] == '\0' ||
      run.szHtmlPath[0] == '\0') {
    vprint("Config file, OutPath, TargetDir and ProductDatabase required\n");
    if (run.szConfig[0] == '\0') Fatal("no store configuration: give -c tvstore.cfg");
    if (run.szOutPath[0] == '\0' && !(run.dynamic & DYN_PAGE_REQUEST)) {
      Fatal("no output directory: give -o and the web server's document root");
    }
    if (run.szConfig[0] != '\0' && run.szDbName[0] == '\0' && run.szAPILib[0] == '\0') {
      Fatal("%s: the required key \"ProductDatabase\" (or \"ProductAPILibrary\") is missing", run.szConfig);
    }
    if (run.szConfig[0] != '\0' && run.szHtmlPath[0] == '\0') {
      Fatal("%s: the key \"StoreDir\" is empty", run.szConfig);
    }
    return LP_INVALID_COMMAND_LINE;
  }
  return 0;
}

// The output directory: the HTML root and the part of the store path below
// the alias. The HTML root as it was given goes to htmlRoot.
void FormOutputDir(RunSettings& run, char* htmlRoot, size_t htmlRootSize) {
  Copy(htmlRoot, htmlRootSize, run.szOutPath);
  AppendSepIfMissing(run.szOutPath, sizeof run.szOutPath);
  AppendSepIfMissing(run.szHtmlPath, sizeof run.szHtmlPath);
  if (run.szHtmlAlias[0] != '\0') vprint("HTML root alias %s\n", run.szHtmlAlias);
  size_t aliasLen = std::strlen(run.szHtmlAlias);
  const char* below = run.szHtmlPath;
  if (std::strncmp(run.szHtmlPath, run.szHtmlAlias, aliasLen) == 0) below = run.szHtmlPath + aliasLen;
  if (IsPathSep(*below)) ++below;
  Append(run.szOutPath, sizeof run.szOutPath, below);
}

// The search index session, when the store allows an index.
void StartIndexSession(RunSettings& run, Startup& st, const char* htmlRoot) {
  GetConfigItem(run.szConfig, "AllowIndex", run.szAllowIndex, sizeof run.szAllowIndex, 0);
  run.szAllowIndex[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(run.szAllowIndex[0])));
  st.noCreateIndex = (run.dynamic & DYN_PAGE_REQUEST) || SitePageOtherThanZero(run);
  if (run.szAllowIndex[0] != 'y') return;
  GetConfigItem(run.szConfig, "IndexSwishCfg", lpSwishCfg, sizeof lpSwishCfg, 0);
  GetConfigItem(run.szConfig, "IndexSwishDir", lpSwishDir, sizeof lpSwishDir, 0);
  GetConfigItem(run.szConfig, "IndexWaisDir", lpWaisDir, sizeof lpWaisDir, 0);
  GetConfigItem(run.szConfig, "IndexIconDir", lpIconDir, sizeof lpIconDir, 0);
  AppendSepIfMissing(lpSwishDir, sizeof lpSwishDir);
  AppendSepIfMissing(lpWaisDir, sizeof lpWaisDir);
  if (st.noCreateIndex) {
    InitIndexNoCreate(st.storeName, run.szHtmlPath, run.szHtmlAlias, htmlRoot);
  } else {
    InitIndex(st.storeName, run.szHtmlPath, run.szHtmlAlias, htmlRoot);
  }
}

// The template directory: all template, template set and list files are found from here.
void EnterTemplateDir(const RunSettings& run, const Startup& st) {
  char before[PATH_MAX];
  if (getcwd(before, sizeof before) == nullptr) before[0] = '\0';
  char templateDir[256] = "";
  GetConfigItem(run.szConfig, "PageGenTemplateDir", templateDir, sizeof templateDir, 0);
  std::string target = templateDir;
  if (target.empty()) {
    // A relative program path names the directory from where the program was
    // started, which it has left: its own directory is known absolutely.
    target =
        !st.programDir.empty() && !IsPathSep(st.programDir[0]) ? std::string(szProgramDir) : st.programDir;
  }
  if (target.empty()) return;
  vprint("Changing directories from %s to %s\n", before, target.c_str());
  if (chdir(target.c_str()) != 0) {
    // a template directory that cannot be entered leaves the program's directory
  }
}

// The output directory made, the settings reported and the template set
// loaded. 0, -4 or -5.
int PrepareOutput(RunSettings& run) {
  // A store's first run builds its output directory out of sight and names it at the end.
  if (!(run.dynamic & DYN_PAGE_REQUEST) && !run.copydirs && !StagingTurnedOff())
    BeginStagedDirectory(run.szOutPath);
  if (!(run.dynamic & DYN_PAGE_REQUEST) && tv_mkdir(run.szOutPath, 0755) != 0) {
    vprint("Unable to create directory: %s\n", run.szOutPath);
    Fatal("the output directory %s cannot be created", run.szOutPath);
    return LP_NO_OUTPUT_DIRECTORY;
  }
  vprint("Output Path: %s\n", run.szOutPath);
  vprint("Database: %s\n", run.szDbName);
  vprint("Template Set: %s\n", run.szTmpltSet);
  if (run.szAPILib[0] != '\0') vprint("API Library: %s\n", run.szAPILib);
  if (run.szAPIConfig[0] != '\0')
    vprint("API Library Config: %s\n", MaskedConnectionString(run.szAPIConfig).c_str());
  if (run.szConfig[0] != '\0') vprint("Store Config: %s\n", run.szConfig);

  Append(run.szTmpltSet, sizeof run.szTmpltSet, ".cfg");
  ResolvePath(run.szTmpltSet, sizeof run.szTmpltSet);
  vprint("\nTemplate Set Config: %s\n", run.szTmpltSet);
  run.pTpltSet = PG_InitTemplateSet(run.szTmpltSet);
  if (run.pTpltSet == nullptr) {
    vprint("Error processing template set config file %s\n", run.szTmpltSet);
    Fatal("the template set %s (\"PageGenTmpltSet\") cannot be loaded", run.szTmpltSet);
    return LP_TEMPLATE_SET_FAILED;
  }
  return 0;
}

// The product API bound and the attribute pool opened. 0, or -6.
int OpenProductData(RunSettings& run) {
  if (!InitProdAPI(run.szAPILib)) {
    Fatal("the product API library %s (\"ProductAPILibrary\") cannot be used", run.szAPILib);
    return LP_PRODUCT_API_FAILED;
  }
  if (!ProductDatabaseOpens(run)) {
    Fatal("the product database %s cannot be opened through %s", run.szDbName, run.szAPILib);
    return LP_PRODUCT_API_FAILED;
  }
  if (run.szDbName[0] != '\0') {
    lp::CopyBounded(run.szAttrDb, sizeof run.szAttrDb, DatabaseBeside(run.szDbName, BesideDb::kAttributes));
    run.ad_handle = AD_InitAttributePool(run.szAttrDb);
    if (run.ad_handle == nullptr) vprint("Error initializing attribute database %s\n", run.szAttrDb);
  }
  return 0;
}

enum class Records { kNone, kNoneWith, kFound };

// Walks the records of db (none when it did not open) up to the first for which has holds:
// whether there was none at all, none such, or one.
Records FindRecordWith(ProductDb& db, bool (*has)(ProdAttr*)) {
  int32_t cookie = 0;
  ProdAttr* record = db.handle != nullptr ? db.First(&cookie) : nullptr;
  Records found = record != nullptr ? Records::kNoneWith : Records::kNone;
  for (; record != nullptr; record = db.Next(&cookie)) {
    const bool hit = has(record);
    db.Release("", record);
    if (hit) return Records::kFound;
  }
  return found;
}

bool NamesCategory(ProdAttr* record) {
  ProdAttr* category = FindProdAttr(record, "TILLVANECATEGORY");
  return category != nullptr && category->value != nullptr;
}

// The category database of a writing run, when the store has one, names categories: one
// whose records name none (a file that is not a category database) would have every
// category list of the run come out empty and every category page go. 0, or -11.
int CheckCategoryDatabase(const RunSettings& run) {
  char path[256];
  CategoryDbPath(run.szDbName, path, sizeof path);
  ProductDb db(path, run.szConfig, run.szAPIConfig, run.szCartDir);
  if (FindRecordWith(db, NamesCategory) != Records::kNoneWith) return 0;
  if (ProductApiFailed()) return LP_PRODUCT_API_FAILED;
  Fatal("%s: no record of the category database has a \"TILLVANECATEGORY\"; no page written", path);
  vprint("Error reading database %s\n", path);
  return LP_DATABASE_READ_ERROR;
}

// A writing run lists and pages the products of its database: one that yields
// no product (empty, header only, unreadable, or records without a "SKU", as a
// file that is not a product database gives) would have the run rewrite every
// list without products and delete every product page. Such a run fails before
// it writes or deletes anything; the message goes to standard error also
// without -v. Stores without product pages (the shop home flagged 'N'), single
// site pages and pages on demand are not checked. A healthy database's first
// record has a SKU: only a database without products is read further. 0, or -2.
int CheckProductDatabase(const RunSettings& run) {
  if ((run.dynamic & DYN_PAGE_REQUEST) || SitePageOtherThanZero(run)) return 0;
  if (!PG_TpltAreThereProdPages(run.pTpltSet, run.pszShopHome)) return 0;
  ProductDb db(run.szDbName, run.szConfig, run.szAPIConfig, run.szCartDir);
  const Records products = FindRecordWith(db, HasSku);
  if (products == Records::kFound) return CheckCategoryDatabase(run);
  if (ProductApiFailed()) return LP_PRODUCT_API_FAILED;
  const char* name = run.szDbName[0] != '\0' ? run.szDbName : run.szAPILib;
  std::fprintf(stderr, "Error reading database %s: %s, no page written\n", name,
               products == Records::kNoneWith ? "no record has a \"SKU\"" : "no product records");
  vprint("Error reading database %s\n", name);
  return LP_FILE_NOT_FOUND;
}

// The assets and secure files of a writing run. 0, or the copy's result.
int CopyAssets(const RunSettings& run) {
  int rc = CopyDirs(run);
  if (rc == 0) rc = CopySecureFiles(run);
  return rc;
}

// The directories whose files a deletion list may name: the output
// directory as given and the secure content directory, links resolved.
std::vector<std::string> StoreRoots(const RunSettings& run, const Startup& st) {
  std::vector<std::string> roots;
  char secureDir[256] = "";
  GetConfigItem(run.szConfig, "SecureContentPath", secureDir, sizeof secureDir, 0);
  for (const char* dir : {st.outputRoot.c_str(), static_cast<const char*>(secureDir)}) {
    char real[PATH_MAX];
    if (dir[0] != '\0' && realpath(dir, real) != nullptr) roots.emplace_back(real);
  }
  return roots;
}

int CountEntries(const FileListNode* list) {
  int n = 0;
  for (; list != nullptr; list = list->next) ++n;
  return n;
}

// The pages and SKUs of the failed-page list, without the warnings (-18, -19)
// and the field names that precede their pages.
int FailedPages(const FileListNode* errlist) {
  int n = 0;
  for (; errlist != nullptr; errlist = errlist->next) {
    n += !IsWarning(errlist->code);
  }
  return n;
}

// True when the run's result or any of its failed pages is a failure that
// can stop a run short of pages it would otherwise have written.
bool MayHaveMissedPages(int rc, const FileListNode* errlist) {
  auto hard = [](int code) {
    return code == LP_OUT_OF_MEMORY || code == LP_PAGE_NOT_WRITTEN || code == LP_TEMPLATE_READ_ERROR ||
           code == LP_DATABASE_READ_ERROR || code == LP_DATABASE_NOT_OPENED || code == LP_NESTED_TOO_DEEPLY ||
           code == LP_PRODUCT_API_FAILED || code == LP_COPY_FAILED;
  };
  if (hard(rc)) return true;
  for (const FileListNode* n = errlist; n != nullptr; n = n->next) {
    if (hard(n->code)) return true;
  }
  return false;
}

// The first failed page of the list (warnings are not failures), or null.
const FileListNode* FirstFailure(const FileListNode* errlist) {
  for (; errlist != nullptr; errlist = errlist->next) {
    if (errlist->code != 0 && !IsWarning(errlist->code)) return errlist;
  }
  return nullptr;
}

// Whether the run got through its whole work, so that the files of earlier runs that
// it did not write again may go: every page it meant to write was attempted and only
// product pages failed (each keeps its previous version), nothing that fails a run
// as a whole happened, and its result is that of a failed page.
bool RunComplete(const RunSettings& run, int rc) {
  if (run.runIncomplete || MayHaveMissedPages(rc, run.errlist)) return false;
  return rc == 0 || IsWarning(rc) || FirstFailure(run.errlist) != nullptr;
}

// The one line of a run that failed as a whole, unless a line already named its cause.
void ReportIncompleteRun(const RunSettings& run, int rc, bool removesOld) {
  const char* kept = removesOld ? "; no file of the previous run was removed" : "";
  const FileListNode* page = FirstFailure(run.errlist);
  if (run.searchPageUnnamed) {
    Fatal(
        "%s/%s: the search page is not written: the search gateway template has no \"PageTitle\" line, which "
        "names its file%s",
        szCurDir, lpWaisCfg, kept);
  }
  if (page != nullptr && page->name != nullptr && page->name[0] != '\0') {
    Fatal("%s failed (%d, %s)%s", page->name, page->code, ResultMeaning(page->code), kept);
  } else if (page != nullptr && !(run.searchPageUnnamed && page->code == LP_PAGE_NOT_WRITTEN)) {
    Fatal("%s: a page without an output file name failed (%d, %s)%s", run.szTmpltSet, page->code,
          ResultMeaning(page->code), kept);
  } else if (!FatalPrinted()) {
    Fatal("%s: the run failed (%d, %s)%s", run.szConfig, rc, ResultMeaning(rc), kept);
  }
}

// "PageGenMaxDelete": whether the run may remove the files of old that it did not write
// again; when not, the reason is printed.
bool RemovalsAllowed(const RunSettings& run, const std::vector<std::string>& old) {
  char text[64] = "";
  GetConfigItem(run.szConfig, "PageGenMaxDelete", text, sizeof text, 0);
  RemovalLimit limit;
  std::string why;
  if (!ParseRemovalLimit(text, &limit, &why)) {
    Fatal("%s: \"PageGenMaxDelete\" %s %s; no file of the previous run was removed", run.szConfig, text,
          why.c_str());
    return false;
  }
  if (!limit.set) return true;
  size_t listed = 0;
  size_t removing = CountRemovals(old, run.dellist, &listed);
  if (WithinRemovalLimit(limit, removing, listed)) return true;
  Fatal(
      "%s: the run would remove %zu of the %zu files of the previous run, more than \"PageGenMaxDelete\" %s "
      "allows; none was removed",
      run.szConfig, removing, listed, text);
  return false;
}

// What every page of a run depends on alike: the program, the options, the run's settings,
// the store configuration and the template set. (The output directory itself is the record's
// too, as the run left it: see PageRecord::outDirId.)
Hash128 RunHash(const RunSettings& run, const Startup& st) {
  std::string all;
  auto add = [&](const std::string& text) {
    all += text;
    all.push_back('\0');
  };
  auto addHash = [&](const Hash128& h) { all.append(reinterpret_cast<const char*>(&h), sizeof h); };
  addHash(HashFile("/proc/self/exe"));
  add(st.byteOptions);
  for (const char* text : {run.szOutPath, run.szHtmlPath, run.szHtmlAlias, run.szDbName, run.szAPIConfig,
                           run.szCartDir, run.szFirstSkuIdx, run.szTemplateFile, run.szTmpltSet, run.szAPILib,
                           run.szConfig, run.szAttrDb, run.szAllowIndex, run.szSitePageIdx})
    add(text);
  add(std::to_string(run.dynamic) + ' ' + std::to_string(run.sitepages));
  char cwd[PATH_MAX];
  add(getcwd(cwd, sizeof cwd) != nullptr ? cwd : "");
  addHash(HashFile(run.szConfig));
  addHash(HashFile(run.szTmpltSet));
  return HashBytes(all.data(), all.size());
}

// Whether the run records what its pages read: "PageGenIncremental" or the command line.
bool RecordsPages(const RunSettings& run, const Startup& st) {
  if (!st.deleteOld || run.copydirs || (run.dynamic & DYN_PAGE_REQUEST)) return false;
  if (run.incremental >= 0) return true;
  char value[16] = "";
  GetConfigItem(run.szConfig, "PageGenIncremental", value, sizeof value, 0);
  return value[0] == 'y' || value[0] == 'Y';
}

// Whether pages may be kept: an incremental run, not one forced full.
bool KeepsPages(const RunSettings& run) {
  if (run.incremental >= 0) return run.incremental == 1;
  return true;
}

// The record of the run, prepared before its first page: the previous one read when the run
// may keep pages. A writing run that does not record leaves no record behind, as its pages
// may no longer be those of the record.
void BeginPageRecord(RunSettings& run, const Startup& st, PageRecord& record,
                     const std::vector<std::string>& unknown) {
  if (!RecordsPages(run, st)) {
    unlink(kPageRecord);
    return;
  }
  record.runHash = RunHash(run, st);
  if (run.szAPILib[0] == '\0' && run.szDbName[0] != '\0') {
    record.productDbKnown = true;
    record.productDbHash = HashFile(run.szDbName);
  }
  record.outDir = run.szOutPath;
  char catdb[256];
  CategoryDbPath(run.szDbName, catdb, sizeof catdb);
  record.inputs.categoryDbPath = catdb;
  record.inputs.attributeDbPath = run.szAttrDb;
  record.inputs.configPath = run.szConfig;
  record.inputs.apiConfig = run.szAPIConfig;
  record.inputs.cartDir = run.szCartDir;
  LoadPageRecord(record, kPageRecord, KeepsPages(run), unknown);
  run.record = &record;
  run.inputs = &record.inputs;
}

// The record replaces the previous one when the run got through its whole work; otherwise
// none is left, as the pages the run wrote are known to no record.
void EndPageRecord(RunSettings& run, bool complete) {
  if (run.record == nullptr) return;
  if (!complete || !SavePageRecord(*run.record, kPageRecord)) unlink(kPageRecord);
}

// The generation and what follows it: copying, the indexer, the lists.
int GenerateAndFinish(RunSettings& run, const Startup& st) {
  // The pages of earlier runs stay while this run replaces them: the web
  // server serves each until its new version is complete. Those the run did
  // not write again go at its end.
  // A journal left by a killed run names files that run wrote: they count as
  // files of the previous run.
  bool writing = !(run.dynamic & DYN_PAGE_REQUEST);
  std::vector<std::string> oldFiles;
  PageRecord record;
  if (writing) {
    std::vector<std::string> workerJournals;
    std::vector<std::string> interrupted = ReadWrittenFileJournals(kWrittenJournal, &workerJournals);
    // Their temporaries go too, beside the store's own files only: a journal line names a
    // file of the output or secure directory, or nothing this run removes.
    const std::vector<std::string> roots = StoreRoots(run, st);
    auto ofTheStore = [&](const std::string& path) {
      if (path.empty() || path[0] != '/' || HasDotDotComponent(path.c_str())) return false;
      if (path.rfind(run.szOutPath, 0) == 0) return true;
      return std::any_of(roots.begin(), roots.end(),
                         [&](const std::string& root) { return path.rfind(root + "/", 0) == 0; });
    };
    for (const std::string& path : interrupted) {
      if (ofTheStore(path)) unlink(ReplacingFile::TempNameFor(path.c_str()).c_str());
    }
    // The journal names product pages ahead of writing them: those the run did not get to
    // are not there.
    struct stat file;
    interrupted.erase(std::remove_if(interrupted.begin(), interrupted.end(),
                                     [&](const std::string& path) {
                                       return lstat(path.c_str(), &file) != 0 && errno == ENOENT;
                                     }),
                      interrupted.end());
    if (st.deleteOld) {
      oldFiles = ReadOldFileList(kDeletionList);
      oldFiles.insert(oldFiles.end(), interrupted.begin(), interrupted.end());
    } else {
      KeepOldFiles(interrupted, &run.dellist);
    }
    BeginPageRecord(run, st, record, interrupted);
    // The files of the killed run are named by this run's journal from its start.
    BeginWrittenFileJournal(kWrittenJournal, interrupted);
    for (const std::string& journal : workerJournals) unlink(journal.c_str());
  }
  // The display expects as many pages as the previous run wrote, at least.
  run.progress.Begin(writing && !st.cgi && !st.returnCodeLine, run.verbose, oldFiles.size());
  int listedBefore = CountEntries(run.dellist);
  int rc = GeneratePages(run);
  bool copyFailed = false;
  // A template set without its shop home page is not one to copy from (its exclusions may be lost too).
  if (!(run.dynamic & DYN_PAGE_REQUEST) && !run.setUnusable && CopyAssets(run) != 0) {
    rc = LP_COPY_FAILED;
    copyFailed = true;
  }
  // The indexer and the removal of old files see the output directory under its name.
  if (EndStagedDirectory() != 0 && rc == 0) rc = LP_PAGE_NOT_WRITTEN;
  FreeSkuList(run.pSkuList);
  run.pSkuList = nullptr;
  if (!copyFailed && run.szAllowIndex[0] == 'y') {
    if (st.noCreateIndex) {
      ShutdownIndexNoCreate();
    } else {
      ShutdownIndex();
    }
  }
  int written = CountEntries(run.dellist) - listedBefore;
  int deleted = 0;
  vprint("Done rc=%d\n", rc);
  if (!(run.dynamic & DYN_PAGE_REQUEST)) {
    OutputFileList(&run.errlist);
    // The files of earlier runs that this run did not write again go, also after a
    // warning or a product page that failed (whose file keeps its previous version).
    // Only a run that got through its whole work removes them: a run that failed as a
    // whole (a template set without its pages, a database that failed, a page that
    // was not written) may have missed pages that are still the only version of a page
    // of the store. Its deletion list names the old files and its own, so that the
    // next good run cleans up.
    const bool complete = RunComplete(run, rc);
    if (!complete) ReportIncompleteRun(run, rc, st.deleteOld);
    if (st.deleteOld && complete && rc == 0) rc = WriteSitemap(run);
    if (st.deleteOld) {
      // Before an old file goes (a run killed while it removes them leaves files that the
      // previous record names gone) and before the journal ends (a run killed in between
      // leaves a journal naming the files it wrote).
      EndPageRecord(run, complete);
      if (complete && RemovalsAllowed(run, oldFiles)) {
        deleted = RemoveOldFiles(oldFiles, run.dellist, StoreRoots(run, st));
      } else {
        if (complete && rc == 0) rc = LP_REMOVAL_REFUSED;
        KeepOldFiles(oldFiles, &run.dellist);
      }
      // The journal of a run that lost a page worker stays: it alone names
      // every file that the worker wrote before it ended.
      if (ReplaceFileList(&run.dellist, kDeletionList) && !run.workerLost) EndWrittenFileJournal();
    } else {
      WriteFileList(&run.dellist, kDeletionList);
      if (!run.workerLost) EndWrittenFileJournal();
    }
    if (run.verbose && run.record != nullptr) {
      const PageRecord& r = *run.record;
      PrintIncrementalSummary(static_cast<long>(r.pagesWritten),
                              static_cast<long>(r.pagesKept + r.pagesUnchanged), deleted,
                              FailedPages(run.errlist), run.progress.Seconds());
    } else if (run.verbose) {
      PrintSummary(written, FailedPages(run.errlist), deleted, run.progress.Seconds());
    }
    run.record = nullptr;
    run.inputs = nullptr;
    if (!st.cgi && !st.returnCodeLine && isatty(STDERR_FILENO) == 1)
      PrintRunSummary(run.errlist, run.leftOut, st.program, lpStoreCFG);
  }
  return rc;
}

// The start-up steps in their fixed order, then the run. The result code.
int Run(RunSettings& run, Startup& st, int argc, char** argv) {
  EnterProgramDir(st, argc, argv);
  std::vector<std::string> words = CommandWords(st, argc, argv);
  if (!st.cgi && words.size() >= 2 && IsLongOption(words[1])) return RunLongOption(st.program, words);
  if (words.size() <= 1 && !st.cgi) {
    PrintBanner();
    usage(st.program);
    ShutdownPageGen();
    return 0;
  }
  int rc = ReadCommandLine(run, st, words);
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i] != "-v" && words[i] != "-b" && words[i] != "--incremental" && words[i] != "--full")
      st.byteOptions += words[i] + '\0';
  }
  if (rc == 0) rc = CheckCgiRequest(run, st);
  if (rc != 0) return Finish(run, st, rc);
  if (run.verbose) {
    PrintBanner();
    if (words.size() == 2) {
      usage(st.program);
      return Finish(run, st, 0);
    }
  }
  if (TakeRunLock(run) != 0) return LP_ALREADY_RUNNING;
  ClaimLog();
  rc = CompleteSettings(run);
  if (rc != 0) return Finish(run, st, rc);
  char htmlRoot[256];
  FormOutputDir(run, htmlRoot, sizeof htmlRoot);
  st.outputRoot = htmlRoot;
  StartIndexSession(run, st, htmlRoot);
  EnterTemplateDir(run, st);
  rc = PrepareOutput(run);
  if (rc == 0) rc = (st.cgi && st.templateGiven ? CheckCgiTemplate(run) : 0);
  if (rc != 0) return Finish(run, st, rc);
  if (run.copydirs) return Finish(run, st, CopyAssets(run));
  rc = OpenProductData(run);
  if (rc == 0) rc = CheckProductDatabase(run);
  if (rc != 0) return Finish(run, st, rc);
  return Finish(run, st, GenerateAndFinish(run, st));
}

}  // namespace

namespace {

// What one run of the process leaves behind in its subsystems, which the next run of the same
// process (a FastCGI worker's next request) must not see: each run starts as the first one of
// a process would. What is kept is checked by identity where it is looked up (the store
// configuration's content, the plug-in libraries and their sessions).
void BeginCleanRun() {
  nShutdownCalls = 0;
  BeginConfigLookUps();
  ResetIndexSession();
  szDefaultProdPageTmplt[0] = '\0';
  builtin_reader::ForgetWalkedSizes();
}

}  // namespace

int LeafpressMain(int argc, char** argv) {
  std::atexit(ShutdownPageGen);
  return LeafpressRun(argc, argv);
}

int LeafpressRun(int argc, char** argv) {
  BeginCleanRun();
  RunSettings run;
  Startup st;
  currentRun = &run;
  int rc;
  try {
    rc = Run(run, st, argc, argv);
  } catch (const std::bad_alloc&) {
    vprint("Out of memory\n");
    rc = Finish(run, st, LP_OUT_OF_MEMORY);
  }
  // The run goes with this frame: the shut-down registered for exit must not see it.
  ShutdownPageGen();
  return rc;
}
