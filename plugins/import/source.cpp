/*
 * Reads database files record by record for an import and writes export files through a temporary
 * file. OpenSource must succeed first, as it fills the names and columns; NextRecord is then
 * called until it returns false, and FinishSource reports the totals. The counters in Source carry
 * the state between these calls. An OutFile goes through Open, Write and Commit, and one destroyed
 * before Commit leaves the target untouched.
 */
#include "import/source.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/schema.h"

namespace lpimport {

bool showProgress = false;

Source::~Source() {
  if (fp != nullptr) std::fclose(fp);
}

bool OpenSource(Source* source) {
  source->fp = std::fopen(source->path.c_str(), "rb");
  if (source->fp == nullptr) {
    // Only a missing file counts as success; a permission error, for example, fails.
    if (errno == ENOENT) return true;
    std::fprintf(stderr, "leafpress-import: cannot read %s: %s\n", source->path.c_str(),
                 std::strerror(errno));
    return false;
  }
  struct stat st;
  // If fstat fails, size stays 0 and ShowProgress prints nothing.
  if (fstat(fileno(source->fp), &st) == 0) source->size = st.st_size;
  if (!source->reader.Open(source->fp)) {
    std::fprintf(stderr, "leafpress-import: %s: %s\n", source->path.c_str(), source->reader.error.c_str());
    return false;
  }
  source->columns = lpdb::ColumnsFor(source->reader.names);
  return true;
}

namespace {

void ShowProgress(Source* source) {
  if (!showProgress || source->size <= 0) return;
  // Multiplying first keeps the fraction: 512 of 2048 bytes gives 51200 / 2048 = 25, where
  // dividing first would give 0.
  int percent = static_cast<int>(source->reader.bytesRead * 100 / source->size);
  if (percent == source->shownPercent) return;
  source->shownPercent = percent;
  std::fprintf(stderr, "\r%s: %3d%% (%ld records)", source->path.c_str(), percent, source->records);
  std::fflush(stderr);
}

}  // namespace

bool NextRecord(Source* source, lpdb::TabRecord* record) {
  if (!source->reader.Next(record)) {
    if (!source->reader.error.empty()) {
      if (source->shownPercent >= 0) std::fputc('\n', stderr);
      std::fprintf(stderr, "leafpress-import: %s: %s\n", source->path.c_str(), source->reader.error.c_str());
    }
    return false;
  }
  ++source->records;
  if (!record->canonical) ++source->rewritten;
  // True at records 1024, 2048 and so on, so a shorter file never shows a percentage.
  if ((source->records & 1023) == 0) ShowProgress(source);
  return true;
}

void FinishSource(const Source& source) {
  if (source.shownPercent >= 0) std::fputc('\n', stderr);
  if (source.fp == nullptr) return;
  if (source.rewritten > 0) {
    std::fprintf(stderr,
                 "leafpress-import: %s: %ld lines separate fields with carriage returns; an export "
                 "writes them with tabs\n",
                 source.path.c_str(), source.rewritten);
  }
  if (showProgress) {
    std::fprintf(stderr, "%s: %ld records into %s\n", source.path.c_str(), source.records, source.table);
  }
}

// The pointer refers to record.key and is valid only until the record changes.
const char* StoredKey(const lpdb::TabRecord& record) {
  if (!record.fields.empty() && record.fields[0] == record.key) return nullptr;
  return record.key.c_str();
}

bool OutFile::Open(const std::string& target) {
  path = target;
  temp = target + ".lp-export";
  fp = std::fopen(temp.c_str(), "wb");
  if (fp == nullptr) {
    std::fprintf(stderr, "leafpress-import: cannot write %s: %s\n", temp.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

bool OutFile::Write(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), fp) == text.size();
}

bool OutFile::Commit() {
  bool ok = std::ferror(fp) == 0;
  // fclose comes before "&& ok" so that it runs even after an earlier write error; it also
  // flushes, and may fail itself.
  ok = std::fclose(fp) == 0 && ok;
  // Keeps the destructor from closing the file again.
  fp = nullptr;
  if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
  std::fprintf(stderr, "leafpress-import: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
  std::remove(temp.c_str());
  return false;
}

OutFile::~OutFile() {
  if (fp == nullptr) return;
  std::fclose(fp);
  std::remove(temp.c_str());
}

}  // namespace lpimport
