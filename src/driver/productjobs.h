// The product pages of a writing run, in this process or in worker processes.
// Workers are processes, not threads: the product API is called from one
// thread per process, and each worker opens its own product API handles. The
// workers take the walk list a chunk of products at a time, each the next
// chunk no other has taken, so that they end together however fast each one
// is; the run merges their results chunk by chunk, in walk order, so that the
// pages, the written-file and failed-page lists, the rewrite count, the result
// and the program's output are those of one process writing every page.
// Private to the driver.
#pragma once

#include <memory>
#include <string>

struct RunSettings;
struct SkuListNode;

/// The most worker processes a run starts.
constexpr int kMaxPageGenJobs = 64;

/// The worker processes that a "PageGenJobs" value asks for: 1 for a missing
/// or empty value. A value that is no whole number from 1 to kMaxPageGenJobs
/// gives 1 (a value below 1 or not a number) or kMaxPageGenJobs (a larger
/// one), with the reason in *problem; *problem is left alone otherwise.
int ParsePageGenJobs(const char* value, std::string* problem);

/// The worker processes the product pages of walkList are written in: run.jobs,
/// or 1 whenever pages written apart could leave anything else than one process
/// does: a verbose run (its messages interleave), a page on demand, fewer than
/// two products a worker, two products with one page file, a product template
/// that writes other files or the store configuration (see WritesOnlyItsOwnPage).
int ProductPageJobs(const RunSettings& run, SkuListNode* walkList);

/// Writes the page of every product of walkList (nodes without a SKU are passed
/// over) in `jobs` processes; a failed page is added to the failed-page list
/// under its SKU, and its result replaces rc. A worker that dies or hands back
/// no complete report is reported on standard error, its unwritten products are
/// listed as failed with LP_PAGE_NOT_WRITTEN, which is then the result, and
/// run.workerLost is set. The result.
int GenerateProductPages(RunSettings& run, SkuListNode* walkList, SkuListNode* fullList, int jobs, int rc);

/// Product pages being written by worker processes while this process writes other pages.
struct ProductJobs {
  struct Parts;
  std::unique_ptr<Parts> parts;
  ProductJobs();
  ~ProductJobs();
  ProductJobs(const ProductJobs&) = delete;
  ProductJobs& operator=(const ProductJobs&) = delete;
};

/// The first half of GenerateProductPages: starts `count` workers. False (and nothing
/// started: FinishProductJobs then writes every page here) for 1 job.
bool StartProductJobs(ProductJobs& jobs, RunSettings& run, SkuListNode* walkList, SkuListNode* fullList, int count);
/// The second half: waits for the workers and merges their results into the run, as
/// GenerateProductPages does. What the run recorded between the two halves comes first.
int FinishProductJobs(ProductJobs& jobs, RunSettings& run, int rc);
/// True when the shop home page may be written here while workers write the product pages:
/// a run with every page written as a file, whose home page template writes nothing but its
/// own pages (see WritesOnlyItsOwnPage) and whose page files cannot be product pages'.
bool ShopHomeBesideProductJobs(const RunSettings& run);
