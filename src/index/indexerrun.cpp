// The indexer run: the indexer program started on the store's swish
// configuration, its output read to the end.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "config/storecfg.h"
#include "index/idxapi.h"
#include "index/idxutil.h"
#include "util/vprint.h"

namespace {

constexpr int kValueSize = 256;

/// A store configuration value, or fallback when the item cannot be read.
std::string StoreSetting(const char* name, const char* fallback) {
  char value[kValueSize];
  if (GetConfigItem(lpStoreCFG, name, value, sizeof value, 0) != 1) return fallback;
  return value;
}

/// A descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

struct Pipe {
  Fd read, write;
  bool Open() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    read.fd = fds[0];
    write.fd = fds[1];
    return true;
  }
};

}  // namespace

int ExecSwish(const char* cfgPath) {
  std::string dynamicPages = StoreSetting("PageGenDynamicProductPages", "no");

  std::string program = SwishProgram();

  char swishCfg[kValueSize];
  GetSwishCFGName(swishCfg, sizeof swishCfg, cfgPath);
  std::vector<std::string> args = {program, "-c", swishCfg};

  if (dynamicPages[0] == 'y' || dynamicPages[0] == 'Y') {
    // Product pages of such stores exist only on demand; the indexer is told where
    // the products are so that it can index them without pages on disk.
    std::string db = StoreSetting("ProductDatabase", "");
    std::string lib = StoreSetting("ProductAPILibrary", "");
    std::string libCfg = StoreSetting("ProductAPILibConfig", "");
    args.insert(args.end(), {"-s", lpStoreCFG});
    if (!db.empty()) args.insert(args.end(), {"-d", db});
    if (!lib.empty()) args.insert(args.end(), {"-L", lib});
    if (!libCfg.empty()) args.insert(args.end(), {"-a", libCfg});
  }

  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  Pipe input, output;
  if (!input.Open() || !output.Open()) {
    vprint("%s", GetMessageStr(9022));
    return 0;
  }

  // Output still buffered here would otherwise be written twice, once by the child.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) {
    vprint("%s", GetMessageStr(9022));
    return 0;
  }
  if (pid == 0) {
    dup2(input.read.fd, STDIN_FILENO);
    dup2(output.write.fd, STDOUT_FILENO);
    input.read.Close();
    input.write.Close();
    output.read.Close();
    output.write.Close();
    execv(program.c_str(), argv.data());
    vprint("%s", GetMessageStr(9023));
    std::fflush(stdout);
    // _exit: the child must not run the generator's exit handlers (they release the run lock).
    _exit(0);
  }

  input.read.Close();
  input.write.Close();  // the indexer's input ends at once
  output.write.Close();

  char buf[255];
  for (;;) {
    ssize_t n = read(output.read.fd, buf, sizeof buf);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  output.read.Close();

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return 1;
}
