// A product API library for tests that puts a fault into a run at a chosen
// point: it passes every call on to the plug-in named by LP_INJECT_PLUGIN and,
// when the records it has passed back in this process reach LP_INJECT_AFTER,
// runs the shell command LP_INJECT_COMMAND (stopping the database server, say)
// and waits for it. The command runs once a run: the process that first
// creates the file LP_INJECT_ONCE runs it. A process forked by leafpress (a
// page worker) goes on counting from what it inherited.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "leafpress/prodapi.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Target {
  void* lib = nullptr;
  PAPI_Initialization_fn init = nullptr;
  PAPI_RetrieveInfo_fn retrieve = nullptr;
  PAPI_ReleaseInfo_fn release = nullptr;
  PAPI_RetrieveItem_fn first = nullptr;
  PAPI_RetrieveItem_fn next = nullptr;
  PAPI_Cleanup_fn cleanup = nullptr;
  PAPI_LastCallFailed_fn failed = nullptr;
  PAPI_RunScope_fn begin = nullptr;
  PAPI_RunScope_fn end = nullptr;
};

const Target& Real() {
  static Target t = [] {
    Target t;
    const char* path = std::getenv("LP_INJECT_PLUGIN");
    t.lib = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (t.lib == nullptr) {
      std::fprintf(stderr, "failinject: LP_INJECT_PLUGIN does not load: %s\n", dlerror());
      std::abort();
    }
    t.init = reinterpret_cast<PAPI_Initialization_fn>(dlsym(t.lib, "PAPI_Initialization"));
    t.retrieve = reinterpret_cast<PAPI_RetrieveInfo_fn>(dlsym(t.lib, "PAPI_RetrieveInfo"));
    t.release = reinterpret_cast<PAPI_ReleaseInfo_fn>(dlsym(t.lib, "PAPI_ReleaseInfo"));
    t.first = reinterpret_cast<PAPI_RetrieveItem_fn>(dlsym(t.lib, "PAPI_RetrieveFirstItem"));
    t.next = reinterpret_cast<PAPI_RetrieveItem_fn>(dlsym(t.lib, "PAPI_RetrieveNextItem"));
    t.cleanup = reinterpret_cast<PAPI_Cleanup_fn>(dlsym(t.lib, "PAPI_Cleanup"));
    t.failed = reinterpret_cast<PAPI_LastCallFailed_fn>(dlsym(t.lib, "PAPI_LastCallFailed"));
    t.begin = reinterpret_cast<PAPI_RunScope_fn>(dlsym(t.lib, "PAPI_BeginRun"));
    t.end = reinterpret_cast<PAPI_RunScope_fn>(dlsym(t.lib, "PAPI_EndRun"));
    return t;
  }();
  return t;
}

long passed = 0;

ProdAttr* Count(ProdAttr* record) {
  if (record == nullptr) return record;
  const char* after = std::getenv("LP_INJECT_AFTER");
  const char* once = std::getenv("LP_INJECT_ONCE");
  if (after == nullptr || once == nullptr || ++passed != std::atol(after)) return record;
  int fd = open(once, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return record;
  close(fd);
  if (std::system(std::getenv("LP_INJECT_COMMAND")) != 0)
    std::fprintf(stderr, "failinject: the command failed\n");
  return record;
}

}  // namespace

EXPORT void* PAPI_Initialization(const char* key, const char* db, const char* cfg, const char* apicfg,
                                 const char* cartdir, void* r1, void* r2) {
  return Real().init(key, db, cfg, apicfg, cartdir, r1, r2);
}

EXPORT ProdAttr* PAPI_RetrieveInfo(void* h, const char* key, const char* id, intptr_t flag, const char* db,
                                   const char* cfg, const char* apicfg, const char* cartdir,
                                   const char** names, void* r1, void* r2) {
  return Count(Real().retrieve(h, key, id, flag, db, cfg, apicfg, cartdir, names, r1, r2));
}

EXPORT intptr_t PAPI_ReleaseInfo(void* h, const char* key, const char* id, ProdAttr* record, void* r1,
                                 void* r2) {
  return Real().release(h, key, id, record, r1, r2);
}

EXPORT ProdAttr* PAPI_RetrieveFirstItem(void* h, const char* key, intptr_t flag, const char* db,
                                        const char* cfg, const char* apicfg, const char* cartdir,
                                        int32_t* cookie, const char** names, void* r1, void* r2) {
  return Count(Real().first(h, key, flag, db, cfg, apicfg, cartdir, cookie, names, r1, r2));
}

EXPORT ProdAttr* PAPI_RetrieveNextItem(void* h, const char* key, intptr_t flag, const char* db,
                                       const char* cfg, const char* apicfg, const char* cartdir,
                                       int32_t* cookie, const char** names, void* r1, void* r2) {
  return Count(Real().next(h, key, flag, db, cfg, apicfg, cartdir, cookie, names, r1, r2));
}

EXPORT intptr_t PAPI_Cleanup(void* h, const char* key, const char* db, const char* cfg, const char* apicfg,
                             const char* cartdir, void* r1, void* r2) {
  return Real().cleanup(h, key, db, cfg, apicfg, cartdir, r1, r2);
}

// The optional ones as the plug-in has them: LP_INJECT_PLAIN=1 hides them, as from a library
// written for the six alone.
EXPORT intptr_t PAPI_LastCallFailed(void* h, const char* key, void* r1, void* r2) {
  if (Real().failed == nullptr || std::getenv("LP_INJECT_PLAIN") != nullptr) return 0;
  return Real().failed(h, key, r1, r2);
}

EXPORT intptr_t PAPI_BeginRun(const char* key, const char* db, const char* cfg, const char* apicfg,
                              const char* cartdir, void* r1, void* r2) {
  if (Real().begin == nullptr || std::getenv("LP_INJECT_PLAIN") != nullptr) return 1;
  return Real().begin(key, db, cfg, apicfg, cartdir, r1, r2);
}

EXPORT intptr_t PAPI_EndRun(const char* key, const char* db, const char* cfg, const char* apicfg,
                            const char* cartdir, void* r1, void* r2) {
  if (Real().end == nullptr || std::getenv("LP_INJECT_PLAIN") != nullptr) return 1;
  return Real().end(key, db, cfg, apicfg, cartdir, r1, r2);
}
