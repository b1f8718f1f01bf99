// libFuzzer harness for the configuration reader: the input is the content of a
// configuration file, read by the direct lookup and the list reader and then
// rewritten from the list it produced.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/storecfg.h"

namespace {

// A plain array, so that it outlives the exit handler that removes the directory.
char workDir[64];

void RemoveWorkDir() {
  for (const char* name : {"/store.cfg", "/store.bak"}) remove((std::string(workDir) + name).c_str());
  rmdir(workDir);
}

/// A private directory for the files of all runs of this process.
const char* WorkDir() {
  if (workDir[0] == '\0') {
    strcpy(workDir, "/tmp/lpcfgfuzz.XXXXXX");
    if (mkdtemp(workDir) == nullptr) abort();
    atexit(RemoveWorkDir);
  }
  return workDir;
}

bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string cfg = std::string(WorkDir()) + "/store.cfg";
  if (!WriteInput(cfg, data, size)) return 0;

  char small[8];
  char value[256];
  static const char* const names[] = {"StoreDir", "storedir", "", "A", "#x"};
  for (const char* name : names) {
    GetConfigItem(cfg.c_str(), name, small, sizeof small, 1);
    GetConfigItem(cfg.c_str(), name, value, sizeof value, 0);
  }

  CIL_List* list = CIL_CreateListFromFile(cfg.c_str());
  if (list == nullptr) return 0;
  char* name = nullptr;
  char* val = nullptr;
  for (int more = CIL_GetNextNVP(list, &name, &val); more; more = CIL_GetNextNVP(nullptr, &name, &val)) {
    if (name == nullptr || val == nullptr || name[0] == '\0' || val[0] == '\0') abort();
    if (CIL_GetItem(list, name, value, sizeof value, 1) != 1) abort();
  }
  CIL_SetItem(list, "StoreDir", "/fuzz");
  CIL_AddItemAtStart(list, "First", "");
  if (SetConfigItems(cfg.c_str(), list) == 0) {
    if (GetConfigItem(cfg.c_str(), "StoreDir", value, sizeof value, 1) != 1 || strcmp(value, "/fuzz") != 0)
      abort();
  }
  CIL_FreeList(list);
  return 0;
}
