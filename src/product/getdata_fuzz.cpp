// libFuzzer harness for the built-in tab-separated reader: the input is a
// whole database file, walked record by record with look-ups interleaved on
// the same handle, the way the category lists use it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "product/getdata.h"

namespace br = builtin_reader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<char> bytes(data, data + size);
  FILE* fp = fmemopen(bytes.data(), bytes.size(), "r");
  if (fp == nullptr) return 0;
  const char* names[] = {"SKU", "NAME", "no\tsuch", nullptr};
  int32_t cookie = 0;
  int walked = 0;
  for (ProdAttr* r =
           br::PAPI_RetrieveFirstItem(fp, "", 1, "", "", "", "", &cookie, nullptr, nullptr, nullptr);
       r != nullptr && walked < 1000;
       r = br::PAPI_RetrieveNextItem(fp, "", 1, "", "", "", "", &cookie, nullptr, nullptr, nullptr),
                 ++walked) {
    std::string key = r[0].name != nullptr ? r[0].value : "";
    for (ProdAttr* a = r; a->name != nullptr; ++a) {
      if (a->value == nullptr) __builtin_trap();
    }
    br::PAPI_ReleaseInfo(fp, "", "", r, nullptr, nullptr);
    ProdAttr* found = br::PAPI_RetrieveInfo(fp, "", key.c_str(), 1, "", "", "", "", names, nullptr, nullptr);
    // A names list always yields exactly the names asked for.
    if (found != nullptr && (found[3].name != nullptr || std::strcmp(found[2].value, "NA") != 0 ||
                             std::strcmp(found[0].name, "SKU") != 0)) {
      __builtin_trap();
    }
    br::PAPI_ReleaseInfo(fp, "", "", found, nullptr, nullptr);
  }
  br::PAPI_Cleanup(fp, "", "", "", "", "", nullptr, nullptr);
  return 0;
}
