/*
 * Dispatches the long option that starts a shell run: it compares the second word with each known
 * option in turn, and the first match decides the exit status. Checking and watching are handed on
 * with their arguments, while help and version print to standard output and give 0. A word that
 * matches nothing is reported on standard error, with a suggestion when one is found.
 */
#include "driver/longoptions.h"

#include <algorithm>
#include <cstdio>

#include "config/paths.h"
#include "driver/check.h"
#include "driver/leafpress.h"
#include "driver/watch.h"
#include "leafpress/results.h"
#include "util/diagnostics.h"

namespace {

// These are only the candidates for the spelling hint. Adding a word here does not make it run:
// that takes a branch in RunLongOption. "--fastcgi" has none there, since main tests for a FastCGI
// launch first.
const std::vector<std::string> kLongOptions = {"--check", "--watch", "--fastcgi", "--help", "--version"};

// A longer word is no slip of typing: it is not compared at all.
constexpr size_t kLongestCompared = 64;

// What --help adds to the usage text that a run without arguments prints.
const char kHelp[] =
    "\nUsage:\n"
    "%s --check [-c Cfg] | --help | --version\n"
    "%s --watch -c Cfg -o OutPath [options]\n"
    "%s --fastcgi SOCKET|HOST:PORT [--workers N]\n"
    "\n"
    "Writes the store's pages from its product database and template set. Relative\n"
    "paths are taken from the program's own directory.\n"
    "\n"
    "  -c Cfg       the store configuration (default name tvstore.cfg)\n"
    "  -o OutPath   the web server's document root; the store's \"StoreDir\" is added to it\n"
    "  -v           report each step on standard output, and end with a summary line on\n"
    "               standard error\n"
    "  -b           run in the background: standard output goes to pgstatus.log, which ends\n"
    "               with the line ReturnCode=N\n"
    "  -s num       site page num only, or every site page with 0 (and then every other page)\n"
    "  -a Alias     the alias under which the web server shows the document root\n"
    "  -d           only copy the template set's assets and the secure files\n"
    "  sku ...      only the pages of these products (old pages are kept)\n"
    "  -p sku       write the product page of sku to standard output, behind a CGI header\n"
    "  -f First     write the product list page that starts at product First (from 0)\n"
    "  -C Cat       that list's category (the words up to the next option)\n"
    "  -t Tmplt     that list's template, relative to the template directory\n"
    "  --incremental  rewrite only the pages whose inputs changed since the last complete\n"
    "               run (as \"PageGenIncremental\" yes); --full writes every page\n"
    "  --check      check the store configuration, the template set, its templates and the\n"
    "               databases without writing anything; problems go to standard error as\n"
    "               file:line:column: error|warning: message; exit 0 clean, 1 warnings, 2 errors\n"
    "  --watch      a full run, then another after each burst of changes to the store\n"
    "               configuration, the template directory or the databases; Ctrl-C ends it\n"
    "  --fastcgi    answer web requests as N FastCGI workers (default 4) on a Unix socket\n"
    "               or HOST:PORT, each as a CGI request is answered; SIGTERM ends them\n"
    "  --help       this text\n"
    "  --version    the version\n"
    "\n"
    "The pages that failed, and the warnings, are listed on standard output as\n"
    "name<TAB>code. On a terminal, standard error shows the progress and ends with\n"
    "the warnings grouped.\n"
    "\n"
    "Exit status: 0, or a negative result code (see docs/result-codes.md, leafpress(1)).\n";

}  // namespace

// The size test keeps a bare "--" out: it has two characters, so it is no long option, while "--x"
// is one.
bool IsLongOption(const std::string& word) {
  return word.size() > 2 && word[0] == '-' && word[1] == '-';
}

// The caller must pass at least two words, because words[1] is read and words.begin() + 2 is
// formed without a check.
int RunLongOption(const char* program, const std::vector<std::string>& words) {
  const std::string& option = words[1];
  if (option == "--check") {
    std::string cfg = "tvstore.cfg";
    // The bound i + 1 leaves a final "-c" without a value unread, so the default name stays. With
    // "-c a.cfg -c b.cfg" the last one wins, and other words are passed over without a message.
    for (size_t i = 2; i + 1 < words.size(); ++i) {
      if (words[i] == "-c") cfg = words[i + 1];
    }
    return CheckStore(cfg.c_str());
  }
  if (option == "--watch")
    return WatchStore(program, std::vector<std::string>(words.begin() + 2, words.end()));
  if (option == "--version") {
    std::printf("leafpress 1.0\n");
    return 0;
  }
  if (option == "--help") {
    usage(program);
    char name[256];
    GetExeName(program, name, sizeof name);
    // The text is itself the format: its three %s take the three names, so a new usage line with
    // %s needs another argument, and a literal percent sign must be doubled.
    std::printf(kHelp, name, name, name);
    return 0;
  }
  const std::string hint = option.size() <= kLongestCompared ? DidYouMean(option, kLongOptions) : "";
  // The precision cuts a long word: one of 70 characters shows its first 64, then "...", and gets
  // no hint.
  std::fprintf(stderr, "leafpress: unknown option %.*s%s%s; leafpress --help lists the options\n",
               static_cast<int>(std::min(option.size(), kLongestCompared)), option.c_str(),
               option.size() > kLongestCompared ? "..." : "", hint.c_str());
  return LP_INVALID_COMMAND_LINE;
}
