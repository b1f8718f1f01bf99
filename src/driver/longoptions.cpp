/*
 * Recognises the long options and runs the one given, apart from the option handling of a page
 * run. IsLongOption tests one word; RunLongOption then reads words[1], hands the check or the
 * watch to its own function, or prints the version or help text itself. It keeps no state, and
 * whatever the chosen branch returns is the result.
 */
#include "driver/longoptions.h"

#include <cstdio>

#include "driver/check.h"
#include "driver/watch.h"
#include "leafpress/results.h"

namespace {

const char kHelp[] =
    "Usage: leafpress [-v] [-b] -c CONFIG -o HTMLROOT [-s N] [-a ALIAS] [-d] [SKU ...]\n"
    "       leafpress -c CONFIG -p SKU                       (one product page on demand)\n"
    "       leafpress -c CONFIG [-t TEMPLATE] [-C CATEGORY] -f FIRST   (one list page on demand)\n"
    "       leafpress --check [-c CONFIG] | --help | --version\n"
    "       leafpress --watch -c CONFIG -o HTMLROOT [options]   (run again after each change)\n"
    "\n"
    "Writes the store's pages from its product database and template set. Relative\n"
    "paths are taken from the program's own directory.\n"
    "\n"
    "  -c CONFIG    the store configuration (default name tvstore.cfg)\n"
    "  -o HTMLROOT  the web server's document root; the store's \"StoreDir\" is added to it\n"
    "  -v           report progress and errors on standard output\n"
    "  -b           run in the background: standard output goes to pgstatus.log, which ends\n"
    "               with the line ReturnCode=N\n"
    "  -s N         site page N only, or every site page with 0 (and then every other page)\n"
    "  -a ALIAS     the alias under which the web server shows the document root\n"
    "  -d           only copy the template set's assets and the secure files\n"
    "  SKU ...      only the pages of these products (old pages are kept)\n"
    "  -p SKU       write the product page of SKU to standard output, behind a CGI header\n"
    "  -f FIRST     write the product list page that starts at product FIRST (from 0)\n"
    "  -C CATEGORY  that list's category (the words up to the next option)\n"
    "  -t TEMPLATE  that list's template, relative to the template directory\n"
    "  --check      check the store configuration, the template set, its templates and the\n"
    "               databases without writing anything; problems go to standard error as\n"
    "               file:line:column: error|warning: message; exit 0 clean, 1 warnings, 2 errors\n"
    "  --watch      a full run, then another after each burst of changes to the store\n"
    "               configuration, the template directory or the databases; Ctrl-C ends it\n"
    "  --help       this text\n"
    "  --version    the version\n"
    "\n"
    "Exit status: 0, or a negative result code (see docs/result-codes.md, leafpress(1)).\n";

}  // namespace

// Matches whole words only, so "--check=x" is not one. A word added here also needs a branch in
// RunLongOption, or it ends there as unknown.
bool IsLongOption(const std::string& word) {
  return word == "--check" || word == "--watch" || word == "--help" || word == "--version";
}

// The vector must hold at least two words, since words[1] is read without a size test.
int RunLongOption(const char* program, const std::vector<std::string>& words) {
  const std::string& option = words[1];
  if (option == "--check") {
    std::string cfg = "tvstore.cfg";
    // Stops one word early so that a value follows each "-c": a trailing "-c" is ignored and the
    // default stays. The last one wins: "--check -c a -c b" checks b.
    for (size_t i = 2; i + 1 < words.size(); ++i) {
      if (words[i] == "-c") cfg = words[i + 1];
    }
    return CheckStore(cfg.c_str());
  }
  // Drops the program and "--watch" itself; "--watch -c a -o b" passes on four words.
  if (option == "--watch")
    return WatchStore(program, std::vector<std::string>(words.begin() + 2, words.end()));
  if (option == "--version") {
    std::printf("leafpress 1.0\n");
    return 0;
  }
  if (option == "--help") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  // Reached only by a word that no branch above took.
  std::fprintf(stderr, "%s: unknown option %s (--help lists the options)\n", program, option.c_str());
  return LP_INVALID_COMMAND_LINE;
}
