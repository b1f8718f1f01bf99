/*
 * Turns page results into bytes and back. Each record is a mark, then 32-bit numbers and
 * length-prefixed names, so records appended one after another form a report that is read front to
 * back without an index. Reader's short_ flag separates a report that merely stops early, whose
 * whole pages are kept, from one with wrong contents, which is refused.
 */
#include "driver/workerreport.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr char kPageMark = 'P';
// A name of the failed-page list that could not be copied.
constexpr uint32_t kAbsentName = UINT32_MAX;

// Numbers travel in the machine's own byte order, so writer and reader must share it.
void PutU32(uint32_t v, std::string* out) {
  char b[4];
  std::memcpy(b, &v, sizeof b);
  out->append(b, sizeof b);
}

void PutText(std::string_view s, std::string* out) {
  PutU32(static_cast<uint32_t>(s.size()), out);
  out->append(s);
}

/// Reads the bytes of a report front to back; a read past the end sets short_.
struct Reader {
  const std::string& bytes;
  size_t pos = 0;
  bool short_ = false;

  bool U32(uint32_t* v) {
    // pos never passes the size, so the subtraction cannot wrap, whereas pos plus a huge length
    // might.
    if (bytes.size() - pos < sizeof *v) return !(short_ = true);
    std::memcpy(v, bytes.data() + pos, sizeof *v);
    pos += sizeof *v;
    return true;
  }
  bool Text(uint32_t n, std::string* s) {
    std::string_view v;
    if (!View(n, &v)) return false;
    s->assign(v);
    return true;
  }
  bool View(uint32_t n, std::string_view* v) {
    if (bytes.size() - pos < n) return !(short_ = true);
    *v = std::string_view(bytes).substr(pos, n);
    pos += n;
    return true;
  }
};

// One page record after its mark. False when the bytes end inside it or a name holds NUL.
bool ReadPage(Reader& r, PageReport* page, std::string* problem) {
  uint32_t rc, rewrites, n;
  if (!r.U32(&rc) || !r.U32(&rewrites) || !r.U32(&n)) return false;
  // Going through int32_t restores the sign: -3 travels as 4294967293.
  page->rc = static_cast<int32_t>(rc);
  page->rewrites = rewrites;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t len;
    std::string_view name;
    if (!r.U32(&len) || !r.View(len, &name)) return false;
    if (name.find('\0') != std::string_view::npos) {
      *problem = "a written file name holds a NUL byte";
      return false;
    }
    // This is a view into the report's bytes, so they must outlive the page and stay unchanged;
    // failed names are copied instead.
    page->written.push_back(name);
  }
  if (!r.U32(&n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    ReportedFailure f;
    uint32_t code, len;
    if (!r.U32(&code) || !r.U32(&len)) return false;
    f.code = static_cast<int32_t>(code);
    // The marker stands where a length would, and no text follows it; an empty name has length 0
    // and still counts as named.
    f.named = len != kAbsentName;
    if (f.named && !r.Text(len, &f.name)) return false;
    if (f.name.find('\0') != std::string::npos) {
      *problem = "a failed page name holds a NUL byte";
      return false;
    }
    page->failed.push_back(std::move(f));
  }
  return true;
}

}  // namespace

void EncodePageReport(const PageReport& page, std::string* out) {
  out->push_back(kPageMark);
  PutU32(static_cast<uint32_t>(page.rc), out);
  PutU32(static_cast<uint32_t>(page.rewrites), out);
  PutU32(static_cast<uint32_t>(page.written.size()), out);
  for (std::string_view name : page.written) PutText(name, out);
  PutU32(static_cast<uint32_t>(page.failed.size()), out);
  for (const ReportedFailure& f : page.failed) {
    PutU32(static_cast<uint32_t>(f.code), out);
    if (f.named) {
      PutText(f.name, out);
    } else {
      PutU32(kAbsentName, out);
    }
  }
}

bool DecodeWorkerReport(const std::string& bytes, WorkerReport* report, std::string* problem) {
  report->pages.clear();
  Reader r{bytes};
  while (r.pos < bytes.size()) {
    char mark = bytes[r.pos++];
    if (mark != kPageMark) {
      *problem = "unknown record mark";
      return false;
    }
    PageReport page;
    if (!ReadPage(r, &page, problem)) {
      // Two whole records and half of a third give two pages and true, with *problem left alone.
      if (r.short_) return true;  // cut short: the worker died while writing it
      return false;
    }
    report->pages.push_back(std::move(page));
  }
  return true;
}
