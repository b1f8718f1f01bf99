// What a product page worker process hands back to the run that started it:
// for each chunk of products it takes, a chunk record (the chunk's number) and
// then one record per page of the chunk, in walk order, holding what the page
// appended to the run's written-file and failed-page lists and how many of its
// writes were rewrites. The worker writes each record as soon as its chunk is
// taken or its page is done, so that the records of a worker that dies are
// still read; the run reads them a chunk at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// One entry of a failed-page list; a null name (memory ran out) is kept as absent.
struct ReportedFailure {
  bool named = true;
  std::string name;
  int code = 0;
};

/// What one page appended to the run's lists, and its result.
struct PageReport {
  int rc = 0;
  unsigned long rewrites = 0;
  /// New entries of the written-file list, in order: views of the names on the worker's list
  /// when encoded, of the report's bytes when decoded (DecodeWorkerReport's bytes must stay).
  std::vector<std::string_view> written;
  std::vector<ReportedFailure> failed;
};

/// A chunk of products that a worker took: its page records begin at pages[firstPage].
struct ReportedChunk {
  uint32_t chunk = 0;
  size_t firstPage = 0;  ///< not encoded: the page records read before the chunk's record
};

/// The records of a worker (or of some of its chunks), in the order it wrote them.
struct WorkerReport {
  std::vector<ReportedChunk> chunks;  ///< in rising chunk order
  std::vector<PageReport> pages;
};

/// Appends the record of one page to out.
void EncodePageReport(const PageReport& page, std::string* out);
/// Appends the record of a chunk taken to out.
void EncodeChunkStart(const ReportedChunk& chunk, std::string* out);
/// Reads the records of bytes into *report, whose written names view bytes. A record cut short at the end is
/// dropped (its worker died while writing it).
/// False, with the reason in *problem, when the bytes are no records: an
/// unknown mark, a length past the end, a name holding NUL, a chunk record that does not follow
/// the one before.
bool DecodeWorkerReport(const std::string& bytes, WorkerReport* report, std::string* problem);
/// The report's names would view bytes that are gone: only bytes that stay are read.
bool DecodeWorkerReport(std::string&& bytes, WorkerReport* report, std::string* problem) = delete;
