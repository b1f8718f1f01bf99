#include "driver/productjobs.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
      run.writtenCapture != nullptr || run.record != nullptr) {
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

/// The products taken a chunk at a time: chunk c is nodes[c * size, min((c + 1) * size, products)).
/// Chunks small enough that the workers end together, whatever each one's speed.
struct Chunks {
  size_t size = 1;
  size_t count = 0;
  size_t products = 0;
  Chunks() = default;
  Chunks(size_t productCount, size_t workers)
      : size(std::clamp<size_t>(productCount / (workers * 8), 1, 128)),
        count((productCount + size - 1) / size),
        products(productCount) {}
  size_t First(size_t c) const { return c * size; }
  size_t End(size_t c) const { return std::min(products, (c + 1) * size); }
};

/// What the workers tell the run of one chunk, in shared memory. The worker that takes it sets
/// from, then takenBy; once it has handed back the records of all its pages, to, outTo and
/// errTo, then doneBy. Workers are counted from 1: 0 is none.
struct ChunkState {
  std::atomic<uint32_t> takenBy{0};
  std::atomic<uint32_t> doneBy{0};
  uint64_t from = 0;   ///< where its records begin in its worker's report
  uint64_t to = 0;     ///< and where they end
  uint64_t outTo = 0;  ///< what its worker had written to its standard output when it was done
  uint64_t errTo = 0;  ///< and to its standard error
};

/// Memory shared with the workers: the number of the next chunk to take, the pages all workers
/// have written (for the progress display), the state of each chunk and the bytes of each
/// worker's report that hold whole records. Unmapped when the owner goes.
struct SharedState {
  struct Counters {
    std::atomic<size_t> next{0};
    std::atomic<size_t> pages{0};
  };
  Counters* counters = nullptr;
  ChunkState* chunks = nullptr;
  std::atomic<uint64_t>* reported = nullptr;  ///< of worker i + 1 at i
  size_t bytes = 0;
  SharedState(size_t chunkCount, size_t workers)
      : bytes(sizeof(Counters) + sizeof(ChunkState) * chunkCount + sizeof(std::atomic<uint64_t>) * workers) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    counters = new (p) Counters;
    chunks = reinterpret_cast<ChunkState*>(counters + 1);  // ChunkState's alignment is Counters'
    for (size_t c = 0; c < chunkCount; ++c) new (&chunks[c]) ChunkState;
    reported = reinterpret_cast<std::atomic<uint64_t>*>(chunks + chunkCount);
    for (size_t i = 0; i < workers; ++i) new (&reported[i]) std::atomic<uint64_t>(0);
  }
  SharedState(const SharedState&) = delete;
  SharedState& operator=(const SharedState&) = delete;
  ~SharedState() {
    if (counters != nullptr) munmap(counters, bytes);
  }
};

/// One worker: the memory files it hands back its report, its standard output
/// and its standard error in (one file for both when the run's two streams are one file).
struct Worker {
  pid_t pid = -1;
  Fd report;
  Fd out;
  Fd err;
};

/// The size of the memory file fd (0 when it cannot be told).
uint64_t SizeOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

/// Bytes [from, to) of the memory file fd into *text; false when they cannot be read.
bool ReadRange(int fd, uint64_t from, uint64_t to, std::string* text) {
  text->resize(static_cast<size_t>(to - from));
  size_t got = 0;
  while (got < text->size()) {
    ssize_t n = pread(fd, text->data() + got, text->size() - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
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

/// A worker's report, written through a mapping of its memory file: a page's record costs a
/// copy, not a system call. The file grows a few times in a run; the run reads as much of it
/// as the worker has said holds whole records.
class ReportMap {
 public:
  explicit ReportMap(int fd) : fd_(fd) {}
  ReportMap(const ReportMap&) = delete;
  ReportMap& operator=(const ReportMap&) = delete;
  ~ReportMap() {
    if (base_ != nullptr) munmap(base_, capacity_);
  }
  /// Appends bytes; false when the file cannot grow.
  bool Append(const std::string& bytes) {
    if (bytes.size() > capacity_ - used_ && !Grow(used_ + bytes.size())) return false;
    std::memcpy(base_ + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return true;
  }
  uint64_t Used() const { return used_; }

 private:
  bool Grow(size_t need) {
    size_t capacity = std::max<size_t>(capacity_ * 2, 1 << 20);
    while (capacity < need) capacity *= 2;
    if (ftruncate(fd_, static_cast<off_t>(capacity)) != 0) return false;
    void* p = base_ == nullptr ? mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0)
                               : mremap(base_, capacity_, capacity, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return false;
    base_ = static_cast<char*>(p);
    capacity_ = capacity;
    return true;
  }
  int fd_;
  char* base_ = nullptr;
  size_t capacity_ = 0;
  size_t used_ = 0;
};

// Bytes written so far to a stream of a worker, its buffer flushed (0 when that cannot be told).
uint64_t StreamAt(FILE* stream, int fd) {
  std::fflush(stream);
  off_t at = lseek(fd, 0, SEEK_CUR);
  return at > 0 ? static_cast<uint64_t>(at) : 0;
}

// The worker's life after the fork: it takes chunks of the products until none is left, and
// hands back each page's record as soon as the page is done. It leaves through _exit: the streams, files and
// plug-in sessions it inherited are the run's, which goes on using them, and no exit handler of the run may
// run here.
// A worker goes with the run: killed with it, it writes nothing that a later run does not
// know of (the run lock, which the workers share, is free only once they are gone too).
[[noreturn]] void RunWorker(RunSettings& run, const Worker& w, uint32_t self, pid_t parent,
                            const std::vector<SkuListNode*>& nodes, SkuListNode* fullList,
                            const Chunks& chunks, SharedState& shared) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(2);
  if (dup2(w.out.fd, STDOUT_FILENO) < 0 || dup2(w.err.fd >= 0 ? w.err.fd : w.out.fd, STDERR_FILENO) < 0) {
    _exit(2);
  }
  if (!BeginWorkerJournal(static_cast<int>(self))) {
    std::fprintf(stderr, "leafpress: product page worker %u cannot keep a journal of its files\n", self);
    std::fflush(stderr);
    _exit(5);
  }
  ReopenKeptDatabasesAfterFork();
  RestartFileWatchAfterFork();
  const bool counting = run.progress.enabled;  // the run shows the pages of all workers
  run.progress.enabled = false;
  int status = 0;
  try {
    FileListNode* written = Last(run.dellist, nullptr);
    FileListNode* failed = Last(run.errlist, nullptr);
    std::string record;
    PageBatch batch;
    ReportMap report(w.report.fd);
    std::atomic<uint64_t>& published = shared.reported[self - 1];
    auto hand = [&](const std::string& bytes) {
      if (!report.Append(bytes)) return false;
      published.store(report.Used(), std::memory_order_release);
      return true;
    };
    while (status == 0) {
      const size_t c = shared.counters->next.fetch_add(1, std::memory_order_relaxed);
      if (c >= chunks.count) break;
      ChunkState& state = shared.chunks[c];
      state.from = report.Used();
      state.takenBy.store(self, std::memory_order_release);
      const size_t first = chunks.First(c), end = chunks.End(c);
      for (size_t i = first; i < end && status == 0; ++i) {
        const std::string& file = batch.FileOf(run, nodes, first, i, end);
        unsigned long rewrites = run.rewrites;
        // After the database failed the pages left are not written, nor listed as failed one
        // by one: their results alone tell the run.
        const bool skipped = ProductApiFailed();
        const unsigned long recorded = run.pagesRecorded;
        int page = skipped ? LP_PRODUCT_API_FAILED : GenerateSkuPage(run, nodes[i], fullList, file);
        if (page != 0 && !skipped) FileListAdd(&run.errlist, nodes[i]->sku, page);
        record.clear();
        EncodePageReport(PageRecord(run, page, run.rewrites - rewrites, &written, &failed), &record);
        if (!hand(record)) status = 3;
        if (counting)
          shared.counters->pages.fetch_add(run.pagesRecorded - recorded, std::memory_order_relaxed);
      }
      if (status != 0) break;
      state.to = report.Used();
      state.outTo = StreamAt(stdout, STDOUT_FILENO);
      state.errTo = w.err.fd >= 0 ? StreamAt(stderr, STDERR_FILENO) : state.outTo;
      state.doneBy.store(self, std::memory_order_release);
    }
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
    if (ProductApiFailed()) {
      rc = LP_PRODUCT_API_FAILED;
      break;
    }
    int page = GenerateSkuPage(run, nodes[i], fullList, batch.FileOf(run, nodes, first, i, end));
    if (page != 0) {
      rc = page;
      FileListAdd(&run.errlist, nodes[i]->sku, page);
    }
    run.progress.Update(run.pagesRecorded);
  }
  AnnounceWrittenFiles({});
  return rc;
}

std::string HowItEnded(int status) {
  if (status == -1) return "could not be waited for";
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return "ended with status " + std::to_string(WEXITSTATUS(status));
  return "";
}

// The written-file list as the workers' reports are expected to leave it, worked out while
// they write: each product with a template writes its own page file, named as its chunk
// names it. The entries go on the run's list ahead of the reports; a report that says the
// same confirms them one by one, and the first that says otherwise drops the rest of them.
class ExpectedPages {
 public:
  // Lists the page files of nodes after the list's entries, up to the first that the list
  // already names (that one is a rewrite, which only its report can tell).
  void List(RunSettings& run, const std::vector<SkuListNode*>& nodes) {
    confirmed_ = Last(run.dellist, nullptr);
    try {
      for (const SkuListNode* node : nodes) {
        if (node->templateFile == nullptr) continue;
        if (!FileListAddOnce(&run.dellist, ProductPageFile(run, node).c_str())) break;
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

/// A worker as the run sees it while it merges the chunks.
struct Seen {
  bool ended = false;
  std::string problem;     ///< how it ended or what is wrong with its records; empty when nothing is
  bool told = false;       ///< its problem has been reported
  uint64_t outPassed = 0;  ///< the bytes of its standard output passed on to the run's
  uint64_t errPassed = 0;  ///< and of its standard error
};

// True when the worker has ended: it is then waited for, and how it ended is in seen.problem.
bool Ended(Worker& w, Seen& seen, bool block) {
  if (seen.ended) return true;
  int status = 0;
  pid_t r;
  while ((r = waitpid(w.pid, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r == 0) return false;
  seen.ended = true;
  seen.problem = HowItEnded(r == w.pid ? status : -1);
  w.pid = -1;
  return true;
}

// Passes bytes [*passed, to) of a worker's stream fd on to the run's stream dest, after what the
// run wrote to its own streams before; *passed moves to to.
void PassOn(int fd, uint64_t* passed, uint64_t to, int dest) {
  if (fd < 0 || to <= *passed) return;
  std::string text;
  if (!ReadRange(fd, *passed, to, &text)) return;
  std::fflush(stdout);
  std::fflush(stderr);
  WriteAll(dest, text.data(), text.size());
  *passed = to;
}

// Merges chunk c, which worker i of n took, into the run, as if its pages had been written here:
// a file that an earlier page wrote counts as a rewrite. The worker's messages of the chunk go to
// the run's streams first. done: the worker said it handed back every page's record; if not, it
// has ended, and its report holds whole records up to published. False when the records of some
// pages are missing or wrong: those pages are listed as failed.
bool MergeChunk(RunSettings& run, const std::vector<SkuListNode*>& nodes, size_t c, Worker& w, Seen& seen,
                size_t i, size_t n, const Chunks& chunks, const ChunkState& state, bool done,
                uint64_t published, int* rc, ExpectedPages& expected) {
  const size_t first = chunks.First(c), end = chunks.End(c);
  const uint64_t size = SizeOf(w.report.fd);
  const uint64_t to = done ? state.to : published;
  std::string bytes, why;
  WorkerReport report;
  if (state.from > to || to > size || !ReadRange(w.report.fd, state.from, to, &bytes)) {
    why = "records that cannot be read";
  } else if (!DecodeWorkerReport(bytes, &report, &why)) {
  } else if (report.pages.size() > end - first) {
    why = "more pages than its chunk has";
  } else if (done && report.pages.size() != end - first) {
    why = "fewer pages than its chunk has";
  }
  if (!why.empty()) {
    seen.problem = "handed back a damaged report (" + why + ")";
    report.pages.clear();
  }
  PassOn(w.out.fd, &seen.outPassed, done ? state.outTo : SizeOf(w.out.fd), STDOUT_FILENO);
  PassOn(w.err.fd, &seen.errPassed, done ? state.errTo : SizeOf(w.err.fd), STDERR_FILENO);
  std::string scratch;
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
  const size_t got = report.pages.size();
  if (got == end - first) return true;
  if (seen.problem.empty()) seen.problem = "handed back an incomplete report";
  std::fprintf(
      stderr,
      "leafpress: product page worker %zu of %zu %s; %zu of the %zu pages of products %zu to %zu are not "
      "known to be written\n",
      i + 1, n, seen.problem.c_str(), end - first - got, end - first, first + 1, end);
  seen.told = true;
  for (size_t k = first + got; k < end; ++k) FileListAdd(&run.errlist, nodes[k]->sku, LP_PAGE_NOT_WRITTEN);
  return false;
}

// True when every worker started has ended.
bool AllEnded(std::vector<Worker>& workers, std::vector<Seen>& seen) {
  bool all = true;
  for (size_t i = 0; i < seen.size(); ++i) all = Ended(workers[i], seen[i], false) && all;
  return all;
}

// The pages written so far: by the run itself (the shop home beside the workers, the chunks
// it wrote here) and by the workers, which count theirs as they go.
unsigned long PagesSoFar(const RunSettings& run, const SharedState& shared) {
  return run.pagesRecorded + shared.counters->pages.load(std::memory_order_relaxed);
}

// The run's pauses while it waits for a chunk, which show the pages of all workers on the
// progress display about every 100 ms.
class ProgressPoll {
 public:
  ProgressPoll(RunSettings& run, const SharedState& shared) : run_(run), shared_(shared) {}
  void Pause() {
    struct timespec pause = {0, kPauseNs};
    nanosleep(&pause, nullptr);
    if (!run_.progress.enabled || ++pauses_ % (100'000'000 / kPauseNs) != 0) return;
    run_.progress.Update(PagesSoFar(run_, shared_));
  }

 private:
  static constexpr long kPauseNs = 500'000;
  RunSettings& run_;
  const SharedState& shared_;
  unsigned long pauses_ = 0;
};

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
/// are made unnamed and named at commit, holding the directory's lock for less time. That
/// takes one system call more for each file (the link), which costs more than the lock saves
/// while few processes write: with fewer workers than this, files are made under their names.
constexpr size_t kUnnamedFromWorkers = 4;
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
  Chunks chunks;
  std::unique_ptr<SharedState> shared;
};

ProductJobs::ProductJobs() = default;

// Jobs not finished (a run that ends early) leave no worker behind unwaited for.
ProductJobs::~ProductJobs() {
  if (!parts) return;
  for (size_t i = 0; i < parts->started; ++i) {
    int status = 0;
    if (parts->workers[i].pid < 0) continue;  // waited for already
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
  // The product pages come on top of the pages written so far; a run that wrote more pages
  // last time expects as many again.
  run.progress.Expect(run.pagesRecorded + parts->nodes.size());
  const std::vector<SkuListNode*>& nodes = parts->nodes;
  if (count <= 1 || nodes.size() < 2) {
    jobs.parts = std::move(parts);
    return false;
  }
  const size_t n = static_cast<size_t>(count);
  parts->chunks = Chunks(nodes.size(), n);
  parts->shared = std::make_unique<SharedState>(parts->chunks.count, n);
  if (parts->shared->counters == nullptr) {  // no chunks to share out: every page is written here
    jobs.parts = std::move(parts);
    return false;
  }
  std::vector<Worker>& workers = parts->workers;
  workers = std::vector<Worker>(n);
  const bool oneStream = SameFile(STDOUT_FILENO, STDERR_FILENO);
  if (MakeFiles(workers, oneStream)) {
    // What the run has written to its streams so far is its own: a worker
    // must not inherit it unflushed and write it once more.
    std::fflush(stdout);
    std::fflush(stderr);
    if (n >= kUnnamedFromWorkers) parts->unnamed.Begin();
    ExpectWorkerJournals(static_cast<int>(n));
    const pid_t self = getpid();
    for (; parts->started < n; ++parts->started) {
      pid_t pid = fork();
      if (pid == 0) {
        RunWorker(run, workers[parts->started], static_cast<uint32_t>(parts->started + 1), self, nodes,
                  fullList, parts->chunks, *parts->shared);
      }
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
  const Chunks& chunks = parts.chunks;
  ExpectedPages expected;
  // The listing is worth it while the run would otherwise wait: once the first worker has
  // ended, the run is behind the workers and its merge names the files itself.
  siginfo_t first{};
  const bool behind =
      parts.started > 0 &&
      waitid(P_PID, static_cast<id_t>(parts.workers[0].pid), &first, WEXITED | WNOHANG | WNOWAIT) == 0 &&
      first.si_pid != 0;
  if (parts.started > 0 && !behind) expected.List(run, nodes);
  // The chunks are merged in walk order as their workers finish them.
  std::vector<Seen> seen(parts.started);
  SharedState& shared = *parts.shared;
  ProgressPoll poll(run, shared);
  bool lost = false;
  for (size_t c = 0; c < chunks.count; ++c) {
    ChunkState& state = shared.chunks[c];
    uint32_t doneBy = 0, takenBy = 0;
    for (;;) {
      doneBy = state.doneBy.load(std::memory_order_acquire);
      if (doneBy != 0) break;
      takenBy = state.takenBy.load(std::memory_order_acquire);
      // A worker that ended can have finished the chunk just before: the states are read again.
      if (takenBy != 0 && takenBy <= seen.size() &&
          Ended(parts.workers[takenBy - 1], seen[takenBy - 1], false)) {
        doneBy = state.doneBy.load(std::memory_order_acquire);
        break;
      }
      if (takenBy == 0 && AllEnded(parts.workers, seen)) {
        takenBy = state.takenBy.load(std::memory_order_acquire);
        doneBy = state.doneBy.load(std::memory_order_acquire);
        break;
      }
      poll.Pause();
    }
    const uint32_t by = doneBy != 0 ? doneBy : takenBy;
    if (by == 0 || by > seen.size()) {
      // No worker took it (they ended, or none could be started, before it): written here,
      // where walk order has it.
      expected.DropRest(run);
      rc = WritePagesHere(run, nodes, chunks.First(c), chunks.End(c), parts.fullList, rc);
      continue;
    }
    if (!MergeChunk(run, nodes, c, parts.workers[by - 1], seen[by - 1], by - 1, n, chunks, state,
                    doneBy == by, shared.reported[by - 1].load(std::memory_order_acquire), &rc, expected)) {
      lost = true;
    }
  }
  expected.DropRest(run);
  for (size_t i = 0; i < seen.size(); ++i) {
    Worker& w = parts.workers[i];
    Ended(w, seen[i], true);
    PassOn(w.out.fd, &seen[i].outPassed, SizeOf(w.out.fd), STDOUT_FILENO);  // what it wrote after its chunks
    PassOn(w.err.fd, &seen[i].errPassed, SizeOf(w.err.fd), STDERR_FILENO);
    if (seen[i].problem.empty()) continue;
    lost = true;
    if (!seen[i].told)
      std::fprintf(stderr, "leafpress: product page worker %zu of %zu %s\n", i + 1, n,
                   seen[i].problem.c_str());
  }
  run.progress.Update(PagesSoFar(run, shared));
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
