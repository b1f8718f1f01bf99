// What a product page worker process hands back to the run that started it:
// for each chunk of products it took, a chunk record (the chunk's number and
// how much the worker had written to its standard output and error before
// it), then one record per page of the chunk, in walk order, holding what the
// page appended to the run's written-file and failed-page lists and how many
// of its writes were rewrites; then an end mark. The worker writes each record
// as soon as its chunk is taken or its page is done, so that the records of a
// worker that dies are still read.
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

/// A chunk of products that a worker took: its page records begin at pages[firstPage] of the
/// report, and its messages at byte outAt of the worker's standard output and errAt of its
/// standard error.
struct ReportedChunk {
  uint32_t chunk = 0;
  size_t firstPage = 0;  ///< not encoded: the page records read before the chunk's record
  size_t at = 0;         ///< not encoded: where its page records begin in the report's bytes
  uint64_t outAt = 0;
  uint64_t errAt = 0;
};

/// The records of one worker, in the order it wrote them.
struct WorkerReport {
  std::vector<ReportedChunk> chunks;  ///< in rising chunk order
  std::vector<PageReport> pages;      ///< empty unless kept (see DecodeWorkerReport)
  size_t pageCount = 0;               ///< the page records read
  bool complete = false;              ///< the end mark was read
};

/// Appends the record of one page to out.
void EncodePageReport(const PageReport& page, std::string* out);
/// Appends the record of a chunk taken to out.
void EncodeChunkStart(const ReportedChunk& chunk, std::string* out);
/// Appends the end mark to out.
void EncodeReportEnd(std::string* out);
/// Reads the records of bytes into *report, whose written names view bytes. A record cut short at the end is
/// dropped (its worker died while writing it; *report stays incomplete).
/// False, with the reason in *problem, when the bytes are no records: an
/// unknown mark, a length past the end, a name holding NUL, bytes after the end mark, chunks
/// out of order or stream offsets going back.
/// With keepPages false, the page records are checked and counted but not kept: DecodePages then
/// reads a chunk's records when they are wanted.
bool DecodeWorkerReport(const std::string& bytes, WorkerReport* report, std::string* problem,
                        bool keepPages = true);
/// The report's names would view bytes that are gone: only bytes that stay are read.
bool DecodeWorkerReport(std::string&& bytes, WorkerReport* report, std::string* problem,
                        bool keepPages = true) = delete;
/// Reads the count page records that begin at byte at of a report that DecodeWorkerReport has
/// read, into *pages (whose names view bytes). False when they are not there.
bool DecodePages(const std::string& bytes, size_t at, size_t count, std::vector<PageReport>* pages);
bool DecodePages(std::string&& bytes, size_t at, size_t count, std::vector<PageReport>* pages) = delete;
