#include "driver/productjobs.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/filewatch.h"
#include "config/paths.h"
#include "driver/runsettings.h"
#include "driver/workerreport.h"
#include "engine/pagewrites.h"
#include "engine/tagtext.h"
#include "leafpress/results.h"
#include "pages/filelist.h"
#include "pages/pagekinds.h"
#include "product/dbaccess.h"
#include "product/skulist.h"
#include "templateset/pgtpltset.h"
#include "util/fdio.h"
#include "util/nameset.h"
#include "util/radixsort.h"
#include "util/strfuncs.h"
#include "util/vprint.h"

int ParsePageGenJobs(const char* value, std::string* problem) {
  if (value == nullptr || value[0] == '\0') return 1;
  const std::string_view v(value);
  const std::string_view digits = v.substr(v[0] == '+' || v[0] == '-' ? 1 : 0);
  const bool number = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  const std::string range = " from 1 to " + std::to_string(kMaxPageGenJobs);
  if (!number || v[0] == '-' || digits.find_first_not_of('0') == std::string_view::npos) {
    *problem =
        "\"PageGenJobs\" is \"" + std::string(v) + "\", not a number of jobs" + range + "; the run uses 1";
    return 1;
  }
  long long n = 0;
  for (size_t i = 0; i < digits.size() && n <= kMaxPageGenJobs; ++i) n = n * 10 + (digits[i] - '0');
  if (n > kMaxPageGenJobs) {
    *problem = "\"PageGenJobs\" is \"" + std::string(v) + "\", more than " + std::to_string(kMaxPageGenJobs) +
               " jobs; the run uses " + std::to_string(kMaxPageGenJobs);
    return kMaxPageGenJobs;
  }
  return static_cast<int>(n);
}

namespace {

/// The nodes of the walk list that name a product, in walk order.
std::vector<SkuListNode*> Products(SkuListNode* walkList) {
  std::vector<SkuListNode*> nodes;
  for (SkuListNode* node = walkList; node != nullptr; node = node->next) {
    if (node->sku != nullptr) nodes.push_back(node);
  }
  return nodes;
}

// The page file name of a product and its length.
size_t PageNameOf(const SkuListNode* node, tagtext::PageNameBuffer& name) {
  tagtext::SafePageName(node->sku, "p-", name);
  return std::strlen(name);
}

// The hash of a product's page file name.
uint64_t PageNameHash(const SkuListNode* node) {
  tagtext::PageNameBuffer name;
  const size_t length = PageNameOf(node, name);
  return util::NameSet::HashOf(std::string_view(name, length));
}

// True when no two products share a page file (a SKU named twice, or two SKUs
// with the same safe file name): two workers would write the file at once.
// The names' hashes are sorted, so that only names whose hashes meet are made again and
// compared: no table of names to probe at random.
bool PageFilesDistinct(const std::vector<SkuListNode*>& nodes) {
  std::vector<uint64_t> hashes, scratch;
  hashes.reserve(nodes.size());
  for (const SkuListNode* node : nodes) hashes.push_back(PageNameHash(node));
  util::RadixSort(hashes, scratch);
  std::vector<uint64_t> shared;  // the hashes of more than one name: rare, unless names meet
  for (size_t i = 1; i < hashes.size(); ++i) {
    if (hashes[i] == hashes[i - 1] && (shared.empty() || shared.back() != hashes[i]))
      shared.push_back(hashes[i]);
  }
  if (shared.empty()) return true;
  // The products of each shared hash, their names compared pair by pair.
  std::vector<std::pair<uint64_t, size_t>> meeting;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const uint64_t h = PageNameHash(nodes[i]);
    if (std::binary_search(shared.begin(), shared.end(), h)) meeting.emplace_back(h, i);
  }
  std::sort(meeting.begin(), meeting.end());
  for (size_t run = 0; run < meeting.size();) {
    size_t end = run + 1;
    while (end < meeting.size() && meeting[end].first == meeting[run].first) ++end;
    for (size_t a = run; a + 1 < end; ++a) {
      tagtext::PageNameBuffer first;
      const std::string_view one(first, PageNameOf(nodes[meeting[a].second], first));
      for (size_t b = a + 1; b < end; ++b) {
        tagtext::PageNameBuffer second;
        if (one == std::string_view(second, PageNameOf(nodes[meeting[b].second], second))) return false;
      }
    }
    run = end;
  }
  return true;
}

bool TemplatesWriteOnlyTheirPages(const std::vector<SkuListNode*>& nodes) {
  std::set<std::string> seen;
  const char* last = nullptr;  // most products share their neighbour's template
  for (const SkuListNode* node : nodes) {
    if (node->templateFile == nullptr || (last && std::strcmp(last, node->templateFile) == 0)) continue;
    last = node->templateFile;
    if (!seen.insert(node->templateFile).second) continue;
    if (!WritesOnlyItsOwnPage(node->templateFile)) return false;
  }
  return true;
}

}  // namespace

int ProductPageJobs(const RunSettings& run, SkuListNode* walkList) {
  if (run.jobs <= 1 || run.verbose || IsVerbose() || (run.dynamic & DYN_PAGE_REQUEST) ||
      run.writtenCapture != nullptr) {
    return 1;
  }
  const std::vector<SkuListNode*> nodes = Products(walkList);
  if (nodes.size() < 2 * static_cast<size_t>(run.jobs)) return 1;
  return PageFilesDistinct(nodes) && TemplatesWriteOnlyTheirPages(nodes) ? run.jobs : 1;
}

namespace {

/// A descriptor closed when its owner goes.
struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

/// Counters in memory shared with the workers: the pages each has written, for
/// the progress display. Unmapped when the owner goes.
struct SharedCounts {
  std::atomic<int>* counts = nullptr;
  size_t bytes = 0;
  explicit SharedCounts(size_t n) : bytes(n * sizeof(std::atomic<int>)) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    counts = static_cast<std::atomic<int>*>(p);
    for (size_t i = 0; i < n; ++i) new (&counts[i]) std::atomic<int>(0);
  }
  SharedCounts(const SharedCounts&) = delete;
  SharedCounts& operator=(const SharedCounts&) = delete;
  ~SharedCounts() {
    if (counts != nullptr) munmap(counts, bytes);
  }
};

/// One worker: its part [first, end) of the products and the memory files it
/// hands back its report, its standard output and its standard error in (one
/// file for both when the run's two streams are one file).
struct Worker {
  size_t first = 0;
  size_t end = 0;
  pid_t pid = -1;
  Fd report;
  Fd out;
  Fd err;
};

/// The whole content of the memory file fd; false when it cannot be read.
bool ReadAll(int fd, std::string* text) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  text->resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < text->size()) {
    ssize_t n = pread(fd, text->data() + got, text->size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

/// Passes what a worker wrote to one of its streams on to the run's own stream.
void PassOn(int from, int to) {
  std::string text;
  if (from >= 0 && ReadAll(from, &text)) WriteAll(to, text.data(), text.size());
}

bool SameFile(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

/// The entries of a list after last (its end when the page began; null: the whole list).
FileListNode* After(FileListNode* head, FileListNode* last) {
  return last != nullptr ? last->next : head;
}

FileListNode* Last(FileListNode* head, FileListNode* from) {
  FileListNode* last = from;
  for (FileListNode* n = After(head, from); n != nullptr; n = n->next) last = n;
  return last;
}

// What the page just written appended to the run's lists after the ends
// *written and *failed, which then move to the lists' new ends.
PageReport PageRecord(RunSettings& run, int rc, unsigned long rewrites, FileListNode** written,
                      FileListNode** failed) {
  PageReport page;
  page.rc = rc;
  page.rewrites = rewrites;
  for (FileListNode* n = After(run.dellist, *written); n != nullptr; n = n->next) {
    if (n->name != nullptr) page.written.emplace_back(n->name);
    *written = n;
  }
  for (FileListNode* n = After(run.errlist, *failed); n != nullptr; n = n->next) {
    page.failed.push_back({n->name != nullptr, n->name != nullptr ? n->name : "", n->code});
    *failed = n;
  }
  return page;
}

// The journal learns the product pages a batch ahead, in one write for the batch instead of
// one for each page; each page is then written under the name worked out for the batch.
class PageBatch {
 public:
  /// The page file of nodes[i], i in [first, end): a new batch begins every kPages products.
  const std::string& FileOf(const RunSettings& run, const std::vector<SkuListNode*>& nodes, size_t first,
                            size_t i, size_t end) {
    if ((i - first) % kPages == 0) Begin(run, nodes, i, end);
    if (i - start_ < files_.size()) return files_[i - start_];
    fallback_ = ProductPageFile(run, nodes[i]);
    return fallback_;
  }

 private:
  static constexpr size_t kPages = 128;
  void Begin(const RunSettings& run, const std::vector<SkuListNode*>& nodes, size_t i, size_t end) {
    start_ = i;
    files_.clear();
    try {
      std::vector<std::string> written;
      for (size_t k = i; k < end && k < i + kPages; ++k) {
        files_.push_back(ProductPageFile(run, nodes[k]));
        if (nodes[k]->templateFile != nullptr) written.push_back(files_.back());  // no page without one
      }
      AnnounceWrittenFiles(std::move(written));
    } catch (const std::bad_alloc&) {
      files_.clear();
      AnnounceWrittenFiles({});  // each page is then named as it is written
    }
  }
  size_t start_ = 0;
  std::vector<std::string> files_;
  std::string fallback_;
};

// The worker's life after the fork: its part of the pages, each page's record
// handed back as soon as the page is done. It leaves through _exit: the
// streams, files and plug-in sessions it inherited are the run's, which goes
// on using them, and no exit handler of the run may run here.
[[noreturn]] void RunWorker(RunSettings& run, const Worker& w, const std::vector<SkuListNode*>& nodes,
                            SkuListNode* fullList, std::atomic<int>* done) {
  if (dup2(w.out.fd, STDOUT_FILENO) < 0 || dup2(w.err.fd >= 0 ? w.err.fd : w.out.fd, STDERR_FILENO) < 0) {
    _exit(2);
  }
  ReopenKeptDatabasesAfterFork();
  RestartFileWatchAfterFork();
  run.progress.enabled = false;
  int status = 0;
  try {
    FileListNode* written = Last(run.dellist, nullptr);
    FileListNode* failed = Last(run.errlist, nullptr);
    std::string record;
    PageBatch batch;
    for (size_t i = w.first; i < w.end && status == 0; ++i) {
      const std::string& file = batch.FileOf(run, nodes, w.first, i, w.end);
      unsigned long rewrites = run.rewrites;
      int page = GenerateSkuPage(run, nodes[i], fullList, file);
      if (page != 0) FileListAdd(&run.errlist, nodes[i]->sku, page);
      record.clear();
      EncodePageReport(PageRecord(run, page, run.rewrites - rewrites, &written, &failed), &record);
      if (!WriteAll(w.report.fd, record.data(), record.size())) status = 3;
      if (done != nullptr) done->fetch_add(1, std::memory_order_relaxed);
    }
    record.clear();
    EncodeReportEnd(&record);
    if (status == 0 && !WriteAll(w.report.fd, record.data(), record.size())) status = 3;
  } catch (const std::bad_alloc&) {
    status = 4;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

// The pages of nodes[first, end) in this process.
int WritePagesHere(RunSettings& run, const std::vector<SkuListNode*>& nodes, size_t first, size_t end,
                   SkuListNode* fullList, int rc) {
  PageBatch batch;
  for (size_t i = first; i < end; ++i) {
    int page = GenerateSkuPage(run, nodes[i], fullList, batch.FileOf(run, nodes, first, i, end));
    if (page != 0) {
      rc = page;
      FileListAdd(&run.errlist, nodes[i]->sku, page);
    }
    run.progress.Update(static_cast<int>(i + 1));
  }
  AnnounceWrittenFiles({});
  return rc;
}

// Waits for the worker, showing the pages of all workers on the progress display meanwhile.
int Wait(RunSettings& run, const Worker& w, const SharedCounts& shared, size_t workers) {
  int status = 0;
  for (;;) {
    bool poll = run.progress.enabled && shared.counts != nullptr;
    pid_t r = waitpid(w.pid, &status, poll ? WNOHANG : 0);
    if (r == w.pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    if (r == 0) {
      size_t done = 0;
      for (size_t i = 0; i < workers; ++i) done += static_cast<size_t>(shared.counts[i].load());
      run.progress.Update(static_cast<int>(done));
      usleep(100 * 1000);
    }
  }
}

std::string HowItEnded(int status) {
  if (status == -1) return "could not be waited for";
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return "ended with status " + std::to_string(WEXITSTATUS(status));
  return "";
}

// The written-file list as the workers' reports are expected to leave it, worked out while
// they write: each product with a template writes its own page file, named as its part
// names it. The entries go on the run's list ahead of the reports; a report that says the
// same confirms them one by one, and the first that says otherwise drops the rest of them.
class ExpectedPages {
 public:
  // Lists the page files of nodes[first, end) after the list's entries, up to the first
  // that the list already names (that one is a rewrite, which only its report can tell).
  void List(RunSettings& run, const std::vector<SkuListNode*>& nodes, size_t first, size_t end) {
    confirmed_ = Last(run.dellist, nullptr);
    try {
      for (size_t i = first; i < end; ++i) {
        if (nodes[i]->templateFile == nullptr) continue;
        if (!FileListAddOnce(&run.dellist, ProductPageFile(run, nodes[i]).c_str())) break;
      }
    } catch (const std::bad_alloc&) {
      FileListCut(&run.dellist, confirmed_);  // the reports alone then
    }
    next_ = After(run.dellist, confirmed_);
  }
  // True when name is the next expected entry, which it confirms.
  bool Confirm(std::string_view name) {
    if (next_ == nullptr || next_->name == nullptr || name != next_->name) return false;
    confirmed_ = next_;
    next_ = next_->next;
    return true;
  }
  // Drops the entries not confirmed.
  void DropRest(RunSettings& run) {
    if (next_ != nullptr) FileListCut(&run.dellist, confirmed_);
    next_ = nullptr;
  }

 private:
  FileListNode* confirmed_ = nullptr;  ///< the list's last entry that is known to stay
  FileListNode* next_ = nullptr;       ///< the next expected entry, null when none is left
};

// Merges one worker's records into the run, as if its pages had been written
// here: a file that an earlier part wrote counts as a rewrite. False when the
// worker did not hand back a complete report of its whole part.
bool Merge(RunSettings& run, const Worker& w, int status, const std::vector<SkuListNode*>& nodes, int* rc,
           size_t index, size_t workers, ExpectedPages& expected) {
  std::string bytes, problem = HowItEnded(status), scratch;
  WorkerReport report;
  if (!ReadAll(w.report.fd, &bytes)) {
    if (problem.empty()) problem = "left a report that cannot be read";
  } else if (!DecodeWorkerReport(bytes, &report, &problem)) {
    problem = "handed back a damaged report (" + problem + ")";
    report.pages.clear();
  } else if (problem.empty() && (!report.complete || report.pages.size() != w.end - w.first)) {
    problem = "handed back an incomplete report";
  }
  if (report.pages.size() > w.end - w.first) report.pages.resize(w.end - w.first);
  for (const PageReport& page : report.pages) {
    for (std::string_view name : page.written) {
      if (expected.Confirm(name)) continue;
      expected.DropRest(run);
      scratch.assign(name);
      if (!FileListAddOnce(&run.dellist, scratch.c_str())) ++run.rewrites;
    }
    run.rewrites += page.rewrites;
    for (const ReportedFailure& f : page.failed)
      FileListAdd(&run.errlist, f.named ? f.name.c_str() : nullptr, f.code);
    if (page.rc != 0) *rc = page.rc;
  }
  if (problem.empty()) return true;
  std::fprintf(stderr,
               "leafpress: product page worker %zu of %zu (products %zu to %zu) %s; %zu of its %zu pages are "
               "not known to be written\n",
               index + 1, workers, w.first + 1, w.end, problem.c_str(), w.end - w.first - report.pages.size(),
               w.end - w.first);
  for (size_t i = w.first + report.pages.size(); i < w.end; ++i) {
    FileListAdd(&run.errlist, nodes[i]->sku, LP_PAGE_NOT_WRITTEN);
  }
  return false;
}

// The memory files of every worker; false when one cannot be made.
bool MakeFiles(std::vector<Worker>& workers, bool oneStream) {
  for (Worker& w : workers) {
    w.report.fd = memfd_create("leafpress-worker-report", MFD_CLOEXEC);
    w.out.fd = memfd_create("leafpress-worker-stdout", MFD_CLOEXEC);
    if (!oneStream) w.err.fd = memfd_create("leafpress-worker-stderr", MFD_CLOEXEC);
    if (w.report.fd < 0 || w.out.fd < 0 || (!oneStream && w.err.fd < 0)) return false;
  }
  return true;
}

}  // namespace

/// While the workers write, so does the run: new files of a directory built out of sight
/// are made unnamed and named at commit, holding the directory's lock for less time.
struct UnnamedWhileWorkers {
  bool on = false;
  void Begin() {
    SetStagedFilesUnnamed(true);
    on = true;
  }
  ~UnnamedWhileWorkers() {
    if (on) SetStagedFilesUnnamed(false);
  }
};

struct ProductJobs::Parts {
  UnnamedWhileWorkers unnamed;
  std::vector<SkuListNode*> nodes;
  std::vector<Worker> workers;
  SkuListNode* fullList = nullptr;
  size_t started = 0;
  std::unique_ptr<SharedCounts> shared;
};

ProductJobs::ProductJobs() = default;

// Jobs not finished (a run that ends early) leave no worker behind unwaited for.
ProductJobs::~ProductJobs() {
  if (!parts) return;
  for (size_t i = 0; i < parts->started; ++i) {
    int status = 0;
    while (waitpid(parts->workers[i].pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

bool ShopHomeBesideProductJobs(const RunSettings& run) {
  if (run.dynamic & (DYN_PAGE_REQUEST | DYN_PRODUCT_PAGES | DYN_LIST_PAGES)) return false;
  char displayName[2048];
  char outName[256];
  char tmpl[256];
  if (!PG_TpltGetDisplayName(run.pTpltSet, run.pszShopHome, displayName, sizeof displayName,
                             PGK_SHOPHOMEPAGE) ||
      !PG_TpltGetOutputFile(run.pTpltSet, displayName, outName, sizeof outName, PGK_SHOPHOMEPAGE) ||
      !PG_TpltGetTemplateFile(run.pTpltSet, displayName, tmpl, sizeof tmpl, PGK_SHOPHOMEPAGE)) {
    return false;
  }
  // The home page's files ("index.html", "index1.html", ...) must not be product pages' ("p-SKU.html").
  const char* sep = strrchr_dirslash(outName);
  const char* base = sep != nullptr ? sep + 1 : outName;
  if ((base[0] == 'p' || base[0] == 'P') && base[1] == '-') return false;
  return WritesOnlyItsOwnPage(tmpl);
}

bool StartProductJobs(ProductJobs& jobs, RunSettings& run, SkuListNode* walkList, SkuListNode* fullList,
                      int count) {
  auto parts = std::make_unique<ProductJobs::Parts>();
  parts->nodes = Products(walkList);
  parts->fullList = fullList;
  run.progress.total = static_cast<int>(parts->nodes.size());
  const std::vector<SkuListNode*>& nodes = parts->nodes;
  if (count <= 1 || nodes.size() < 2) {
    jobs.parts = std::move(parts);
    return false;
  }
  // Balanced contiguous parts: the first count % jobs parts have one product more.
  const size_t n = static_cast<size_t>(count);
  std::vector<Worker>& workers = parts->workers;
  workers = std::vector<Worker>(n);
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    workers[i].first = at;
    at += nodes.size() / n + (i < nodes.size() % n ? 1 : 0);
    workers[i].end = at;
  }
  const bool oneStream = SameFile(STDOUT_FILENO, STDERR_FILENO);
  parts->shared = std::make_unique<SharedCounts>(run.progress.enabled ? n : 0);
  std::atomic<int>* counts = parts->shared->counts;
  if (MakeFiles(workers, oneStream)) {
    // What the run has written to its streams so far is its own: a worker
    // must not inherit it unflushed and write it once more.
    std::fflush(stdout);
    std::fflush(stderr);
    parts->unnamed.Begin();
    for (; parts->started < n; ++parts->started) {
      pid_t pid = fork();
      if (pid == 0)
        RunWorker(run, workers[parts->started], nodes, fullList, counts ? &counts[parts->started] : nullptr);
      if (pid < 0) break;
      workers[parts->started].pid = pid;
    }
  }
  jobs.parts = std::move(parts);
  return true;
}

int FinishProductJobs(ProductJobs& jobs, RunSettings& run, int rc) {
  if (!jobs.parts) return rc;
  ProductJobs::Parts& parts = *jobs.parts;
  const std::vector<SkuListNode*>& nodes = parts.nodes;
  if (parts.workers.empty()) {
    rc = WritePagesHere(run, nodes, 0, nodes.size(), parts.fullList, rc);
    run.progress.Clear();
    jobs.parts.reset();
    return rc;
  }
  const size_t n = parts.workers.size();
  bool lost = false;
  ExpectedPages expected;
  // The listing is worth it while the run would otherwise wait: once the first worker has
  // ended, the run is behind the workers and its merge names the files itself.
  siginfo_t first{};
  const bool behind =
      parts.started > 0 &&
      waitid(P_PID, static_cast<id_t>(parts.workers[0].pid), &first, WEXITED | WNOHANG | WNOWAIT) == 0 &&
      first.si_pid != 0;
  if (parts.started > 0 && !behind)
    expected.List(run, nodes, parts.workers[0].first, parts.workers[parts.started - 1].end);
  for (size_t i = 0; i < parts.started; ++i) {
    const Worker& w = parts.workers[i];
    int status = Wait(run, w, *parts.shared, n);
    PassOn(w.out.fd, STDOUT_FILENO);
    PassOn(w.err.fd, STDERR_FILENO);
    if (!Merge(run, w, status, nodes, &rc, i, n, expected)) lost = true;
  }
  expected.DropRest(run);
  // Parts that no worker could be started for are written here, after the parts before them.
  if (parts.started < n)
    rc = WritePagesHere(run, nodes, parts.workers[parts.started].first, nodes.size(), parts.fullList, rc);
  run.progress.Update(static_cast<int>(nodes.size()));
  run.progress.Clear();
  if (lost) {
    run.workerLost = true;
    rc = LP_PAGE_NOT_WRITTEN;
  }
  jobs.parts.reset();
  return rc;
}

int GenerateProductPages(RunSettings& run, SkuListNode* walkList, SkuListNode* fullList, int jobs, int rc) {
  ProductJobs started;
  StartProductJobs(started, run, walkList, fullList, jobs);
  return FinishProductJobs(started, run, rc);
}
