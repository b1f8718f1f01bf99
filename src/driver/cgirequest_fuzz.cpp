// libFuzzer harness for the words of a web request: the input is a query
// string, split into words as a request's are, and every word that follows -c
// or -t is checked as the program checks those words, against a private
// directory ("$D" in the query stands for its path) that stands for the
// program's directory and holds a template set with files and links inside
// and outside it. What a check lets through must name what its contract
// allows, whatever the check itself computes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "driver/cgirequest.h"
#include "driver/runsettings.h"
#include "leafpress/results.h"
#include "util/fuzz_check.h"
#include "util/fuzz_sandbox.h"

namespace {

using fuzz_check::Check;

//   $D/store.cfg                  the store configuration beside the program
//   $D/tpl/set.cfg, $D/tpl/set/   the template set (the working directory of the -t check)
//   $D/outside/secret.html        a page outside the set, linked to from inside it
void MakeLayout() {
  const std::string& d = fuzz_sandbox::Dir();
  for (const char* dir : {"tpl/set/sub", "tpl/set/dir.html", "tpl/set/.hidden", "outside"})
    std::filesystem::create_directories(d + "/" + dir);
  for (const char* file : {"store.cfg", "tpl/set.cfg", "tpl/set/page.html", "tpl/set/sub/list.htm",
                           "tpl/set/.hidden/a.html", "outside/secret.html", "tpl/loose.html"}) {
    Check(fuzz_sandbox::WriteFile(d + "/" + file, "x", 1));
  }
  Check(symlink("../../outside/secret.html", (d + "/tpl/set/link.html").c_str()) == 0 &&
        symlink("../../outside", (d + "/tpl/set/out").c_str()) == 0 &&
        symlink("/", (d + "/up").c_str()) == 0 &&
        symlink("page.html", (d + "/tpl/set/same.HTML").c_str()) == 0);
}

bool HasSeparator(const std::string& word) {
  return word.find_first_of("/\\") != std::string::npos;
}

// -c: a bare name, or a path that names the program directory or something directly in it.
void CheckConfigWord(const std::string& word) {
  const std::string& dir = fuzz_sandbox::Dir();
  if (!CgiConfigAllowed(word, dir.c_str()) || !HasSeparator(word)) return;
  Check(word[0] == '/' && word.find('\\') == std::string::npos);
  std::string named = fuzz_sandbox::Resolve(AT_FDCWD, word.c_str(), false);
  size_t sep = named.find_last_of('/');
  Check(named == dir || (sep != std::string::npos && named.substr(0, sep) == dir));
}

// -t: a template (.htm, .html) of the set's own directory, reached by no hidden component.
void CheckTemplateWord(const std::string& word) {
  RunSettings run;
  std::snprintf(run.szTmpltSet, sizeof run.szTmpltSet, "%s", "set.cfg");
  std::snprintf(run.szTemplateFile, sizeof run.szTemplateFile, "%s", word.c_str());
  const std::string given = run.szTemplateFile;
  bool wordAllowed = CgiTemplateWordAllowed(given);
  int rc = CheckCgiTemplate(run);
  Check(rc == 0 || rc == LP_INVALID_COMMAND_LINE || rc == LP_TEMPLATE_NOT_OPENED);
  Check(wordAllowed || rc == LP_INVALID_COMMAND_LINE);
  if (wordAllowed) {
    Check(given[0] != '/' && given[0] != '\\');
    size_t ext = given.rfind('.');
    std::string suffix = given.substr(ext);
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Check(suffix == ".htm" || suffix == ".html");
    size_t start = 0;
    for (size_t i = 0; i <= given.size(); ++i) {
      if (i < given.size() && given[i] != '/' && given[i] != '\\') continue;
      Check(i == start || given[start] != '.');
      start = i + 1;
    }
  }
  if (rc == 0) {
    struct stat st;
    std::string named = fuzz_sandbox::Resolve(AT_FDCWD, given.c_str(), true);
    Check(stat(named.c_str(), &st) == 0 && S_ISREG(st.st_mode));
    Check(named.rfind(fuzz_sandbox::Dir() + "/tpl/set/", 0) == 0);
  }
  AnswerFailedPageRequest(run, rc, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool made = false;
  if (!made) {
    MakeLayout();
    made = true;
  }
  std::string query = fuzz_sandbox::Expand(std::string_view(reinterpret_cast<const char*>(data), size));
  query.resize(std::strlen(query.c_str()));  // an environment value ends at its first NUL
  std::vector<std::string> words = QueryWords(query.c_str());
  size_t plus = 0;
  for (char c : query) plus += c == '+';
  Check(query.empty() ? words.empty() : words.size() == plus + 1);
  // A decoded NUL ("%00", or any '%' pair whose digits sum to 256, such as "%fg") stays in its
  // word, which the command line then refuses (400).
  for (const std::string& w : words) {
    Check(w.size() <= query.size());
    if (w.find('\0') != std::string::npos) Check(query.find('%') != std::string::npos);
  }

  fuzz_sandbox::Guard guard("");
  if (chdir((fuzz_sandbox::Dir() + "/tpl").c_str()) != 0) std::abort();
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i + 1].find('\0') != std::string::npos) continue;  // refused before any check
    if (words[i] == "-c") CheckConfigWord(words[i + 1]);
    if (words[i] == "-t") CheckTemplateWord(words[i + 1]);
  }
  return 0;
}

// Standard output (the answers to refused requests) goes nowhere.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_sandbox::Start(argc, argv);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}
