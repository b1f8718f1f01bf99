// The product pages of a writing run, in this process or in worker processes.
// Workers are processes, not threads: the product API is called from one
// thread per process, and each worker opens its own product API handles. Each
// worker writes one contiguous part of the walk list; the run merges their
// results part by part, in walk order, so that the pages, the written-file and
// failed-page lists, the rewrite count, the result and the program's output
// are those of one process writing every page. Private to the driver.
#pragma once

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
