// libFuzzer harness for the store checker (--check): the input holds, separated
// by the byte 0xFF, a store configuration, a template set configuration, a
// template, a product database, a category database, a second template and
// the search gateway template. They become store.cfg, set.cfg, page.html,
// products.txt, products.cdb, cat.html and wwwwais.cfg in a private
// directory, emptied before each input ("$D" in them stands for its path),
// and the checker runs on store.cfg there. The checker writes nothing: any
// write or removal aborts, and it opens nothing outside the directory.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "driver/check.h"
#include "util/fuzz_check.h"
#include "util/fuzz_sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_sandbox::Reset();
  static const char* const files[] = {"store.cfg",    "set.cfg",  "page.html",  "products.txt",
                                      "products.cdb", "cat.html", "wwwwais.cfg"};
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (const char* file : files) {
    size_t cut = rest.find('\xff');
    std::string part = fuzz_sandbox::Expand(rest.substr(0, cut));
    if (!fuzz_sandbox::WriteFile(file, part.data(), part.size())) return 0;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  int status;
  {
    fuzz_sandbox::Guard guard("");
    status = CheckStore("store.cfg");
  }
  fuzz_check::Check(status >= 0 && status <= 2);
  // The checker enters the template directory that the configuration names.
  if (chdir(fuzz_sandbox::Dir().c_str()) != 0) std::abort();
  return 0;
}

// Standard output (the inputs the check used) goes nowhere; its diagnostics go
// to standard error, which the runs close (-close_fd_mask=2).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_sandbox::Start(argc, argv);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}
