// libFuzzer harness for the template set reader: the input is a template set
// configuration, loaded from a file in a private directory while a walk over
// another configuration is under way, then read through every look-up the
// generator makes on a set.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/storecfg.h"
#include "templateset/pgtpltset.h"
#include "util/fuzz_check.h"
#include "util/fuzz_sandbox.h"

namespace {

using fuzz_check::Check;

constexpr int kName = 2048;

// Every look-up of one list, held against what its walk gives.
void ReadList(PG_TemplateSet* set, int kind) {
  std::vector<std::string> names;
  char name[kName];
  for (int more = PG_TpltGetNextDisplayName(set, name, sizeof name, kind); more && names.size() < 200;
       more = PG_TpltGetNextDisplayName(nullptr, name, sizeof name, kind)) {
    names.emplace_back(name);
  }
  char file[kName];
  char small[4];
  for (size_t i = 0; i < names.size(); ++i) {
    char picked[kName];
    Check(PG_TpltGetDisplayName(set, std::to_string(i + 1).c_str(), picked, sizeof picked, kind) == 1);
    Check(names[i] == picked);
    if (std::strlen(picked) >= sizeof picked - 1) continue;  // cut: it names no entry
    // An entry is found by its name: the first of that name answers.
    Check(PG_TpltGetTemplateFile(set, picked, file, sizeof file, kind) == 1);
    Check(PG_TpltGetOutputFile(set, picked, file, sizeof file, kind) == 1);
    Check(PG_TpltGetTemplateFile(set, picked, small, sizeof small, kind) == 1 &&
          std::strlen(small) < sizeof small);
    PG_TpltIsSecureFile(set, picked, kind);
  }
  if (names.size() < 200) {
    Check(PG_TpltGetDisplayName(set, std::to_string(names.size() + 1).c_str(), name, sizeof name, kind) ==
              0 ||
          names.empty());
  }
  PG_TpltGetDisplayName(set, "", name, sizeof name, kind);
  PG_TpltGetDisplayName(set, "SitePage2", name, sizeof name, kind);
  PG_TpltGetDisplayName(set, "-1", name, 1, kind);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_sandbox::Reset();
  static const char outer[] = "First\t1\nSecond\t2\n";
  if (!fuzz_sandbox::WriteFile("outer.cfg", outer, sizeof outer - 1) ||
      !fuzz_sandbox::WriteFile("set.cfg", data, size))
    return 0;
  fuzz_sandbox::Guard guard("");
  CIL_List* walk = CIL_CreateListFromFile("outer.cfg");
  Check(walk != nullptr);
  char* name = nullptr;
  char* value = nullptr;
  Check(CIL_GetNextNVP(walk, &name, &value) == 1 && std::strcmp(name, "First") == 0);

  PG_TemplateSet* set = PG_InitTemplateSet("set.cfg");
  // Loading the set leaves the walk where it was.
  Check(CIL_GetNextNVP(nullptr, &name, &value) == 1 && std::strcmp(name, "Second") == 0);
  CIL_FreeList(walk);
  if (set == nullptr) return 0;
  Check(set->prodsPerPage >= 0);

  for (int kind = 0; kind <= PGK_SECUREFILE + 1; ++kind) ReadList(set, kind);
  PG_TpltAreThereProdPages(set, "1");
  PG_TpltAreThereProdPages(set, "ShopHomePage2");
  if (set->copyExcludes != nullptr) {
    std::string excludes = set->copyExcludes;
    size_t start = 0;
    for (size_t end; (end = excludes.find(';', start)) != std::string::npos || start < excludes.size();
         start = end + 1) {
      if (end == std::string::npos) end = excludes.size();
      std::string dir = excludes.substr(start, end - start);
      if (!dir.empty()) Check(PG_TpltIsDirCopyExcluded(set, dir.c_str()) == 1);
      if (end == excludes.size()) break;
    }
    Check(PG_TpltIsDirCopyExcluded(set, "") == 0);
  }
  // A secure file added once is there by its name, and a second addition changes nothing.
  char first[kName] = "";
  PG_TpltGetDisplayName(set, "1", first, sizeof first, PGK_PRODUCTPAGE);
  for (const char* added : {"css/added.css", static_cast<const char*>(first)}) {
    if (std::strchr(added, ';') != nullptr || added[0] == '\0') continue;
    Check(PG_TpltAddSecureFile(set, added) == 1 && PG_TpltAddSecureFile(set, added) == 1);
    char file[kName];
    Check(PG_TpltGetTemplateFile(set, added, file, sizeof file, PGK_SECUREFILE) == 1);
  }
  PrintTemplateSet(set);
  PG_ShutdownTemplateSet(set);
  return 0;
}

// Standard output (the set's printout) goes nowhere.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_sandbox::Start(argc, argv);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}
