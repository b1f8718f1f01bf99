// libFuzzer harness for the reader of a run's page record: the input is a record's body,
// which the harness frames as a run writes it (its first line, the run's hash, and the hash of
// all before the end), so that the reader's parsing and not only its check of the end is met.
// What the reader keeps must hold together: each page's files with their marks, each key
// found again, and nothing kept of a record it does not vouch for.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "pages/pagerecord.h"
#include "util/fuzz_check.h"
#include "util/fuzz_sandbox.h"

namespace {

using fuzz_check::Check;

constexpr char kFirstLine[] = "leafpress page record 3\n";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_sandbox::Start(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_sandbox::Reset();
  const Hash128 run = HashBytes("run", 3);
  std::string bytes = kFirstLine;
  bytes.append(reinterpret_cast<const char*>(&run), sizeof run);
  // The output directory's identity, as a counted text: the sandbox is the output directory.
  struct stat dir;
  Check(stat(fuzz_sandbox::Dir().c_str(), &dir) == 0);
  const std::string id = std::to_string(dir.st_dev) + ' ' + std::to_string(dir.st_ino);
  Check(id.size() < 128);
  bytes.push_back(static_cast<char>(id.size()));
  bytes += id;
  bytes.append(reinterpret_cast<const char*>(data), size);
  const Hash128 sum = HashBytes(bytes.data(), bytes.size());
  bytes.append(reinterpret_cast<const char*>(&sum), sizeof sum);
  const std::string path = fuzz_sandbox::Dir() + "/record";
  Check(fuzz_sandbox::WriteFile(path, bytes.data(), bytes.size()));

  PageRecord r;
  r.runHash = run;
  r.outDir = fuzz_sandbox::Dir() + "/";
  {
    fuzz_sandbox::Guard guard(fuzz_sandbox::Dir());
    LoadPageRecord(r, path.c_str(), true, {});
  }
  if (!r.vouches) {
    Check(r.oldPages.empty() && r.oldInputs.empty() && r.oldSets.empty() && r.shared.empty());
    return 0;
  }
  Check(r.oldTaken.size() == r.oldPages.size());
  for (const RecordedPage& p : r.oldPages) {
    const uint32_t found = FindOldPage(r, p.key);
    Check(found < r.oldPages.size() && r.oldPages[found].key == p.key);
    Check(!(p.ownFileOnly && p.more));
    if (p.more) Check(p.more->own.size() == p.more->files.size());
  }
  return 0;
}
