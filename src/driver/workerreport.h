// What a product page worker process hands back to the run that started it:
// one record per page it wrote, in walk order, holding what the page appended
// to the run's written-file and failed-page lists and how many of its writes
// were rewrites. The worker puts each record in the report (a memory file shared
// with the run) as soon as its page is done, so
// that the records of a worker that dies are still read; the run reads them a
// chunk of products at a time, where the memory it shares with the worker says.
#pragma once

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

/// The records of some of a worker's pages, in the order it wrote them.
struct WorkerReport {
  std::vector<PageReport> pages;
};

/// Appends the record of one page to out.
void EncodePageReport(const PageReport& page, std::string* out);
/// Reads the records of bytes into *report, whose written names view bytes. A record cut short at the end is
/// dropped (its worker died while writing it).
/// False, with the reason in *problem, when the bytes are no records: an
/// unknown mark, a length past the end, a name holding NUL.
bool DecodeWorkerReport(const std::string& bytes, WorkerReport* report, std::string* problem);
/// The report's names would view bytes that are gone: only bytes that stay are read.
bool DecodeWorkerReport(std::string&& bytes, WorkerReport* report, std::string* problem) = delete;
