/*
 * Decides page by page whether an earlier run's output can stand, and carries that knowledge from
 * run to run in one hashed binary file. LoadPageRecord fills the old side of a PageRecord,
 * ConsultChangeFeed may refine it, WriteRecordedPage then handles the pages one after another, and
 * SavePageRecord writes the new side. For a page, Vouched checks the old entry; Keep carries it
 * over, or the page is generated while KeepsUnchangedPage notes the hash of each file and Recorded
 * turns the result into an entry. Sets of inputs are stored once and named by number, and those
 * numbers differ between the old and the new record.
 */
#include "pages/pagerecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "config/paths.h"
#include "leafpress/results.h"
#include "pages/filelist.h"
#include "pages/pagewriter.h"
#include "product/dbaccess.h"
#include "product/skulist.h"
#include "util/vprint.h"

namespace {

// Part of the format: LoadPageRecord refuses a file that does not start with exactly these bytes,
// so a change of layout needs a change here.
constexpr char kMagic[] = "leafpress page record 4\n";

// The record is a sequence of unsigned LEB128 numbers, counted strings and hashes, followed by
// the hash of everything before it.
struct Writer {
  std::string out;
  // Seven bits go out at a time, lowest first, with the top bit set while more follow: 300 becomes
  // AC 02. Zero still takes one byte, because the test comes after the write.
  void Number(uint64_t v) {
    do {
      unsigned char b = v & 0x7f;
      v >>= 7;
      out.push_back(static_cast<char>(b | (v ? 0x80 : 0)));
    } while (v);
  }
  // Zigzag form keeps small negative numbers short: 1 is stored as 2, and -3 as 5.
  void Signed(int64_t v) { Number(static_cast<uint64_t>((v << 1) ^ (v >> 63))); }
  void Text(std::string_view t) {
    Number(t.size());
    out.append(t);
  }
  void Hash(const Hash128& h) { out.append(reinterpret_cast<const char*>(&h), sizeof h); }
};

// Failure is sticky: once ok is false, Number gives 0 and Text an empty string, so callers may
// read several values and test ok afterwards. Loops driven by a count from the file must test ok
// too, or a huge count would go on spinning after the bytes ran out.
struct Reader {
  const char* p;
  const char* end;
  bool ok = true;
  uint64_t Number() {
    uint64_t v = 0;
    for (int shift = 0; ok; shift += 7) {
      // Ten bytes, with shifts 0 to 63, are the most that a 64-bit number can take; an eleventh
      // would shift past the width of the type.
      if (p == end || shift > 63) {
        ok = false;
        break;
      }
      unsigned char b = static_cast<unsigned char>(*p++);
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) break;
    }
    return v;
  }
  int64_t Signed() {
    uint64_t v = Number();
    return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
  }
  std::string Text() {
    uint64_t n = Number();
    // The length is compared with what is left before p moves, so an oversized count cannot carry
    // p past end.
    if (!ok || n > static_cast<uint64_t>(end - p)) {
      ok = false;
      return {};
    }
    std::string t(p, n);
    p += n;
    return t;
  }
  Hash128 Hash() {
    Hash128 h;
    if (end - p < static_cast<long>(sizeof h)) {
      ok = false;
      return h;
    }
    std::memcpy(&h, p, sizeof h);
    p += sizeof h;
    return h;
  }
};

// Gives device and inode as text, such as "2049 131", so a directory that was replaced under the
// same name is told apart. An empty result means that it could not be looked up.
std::string DirectoryId(const std::string& dir) {
  struct stat st;
  if (dir.empty() || stat(dir.c_str(), &st) != 0) return {};
  return std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino);
}

// Files below the output directory are kept by the name below it.
std::string Short(const PageRecord& r, const std::string& path) {
  // The \x01 byte marks a shortened name, so that Long can tell it from a path stored whole. With
  // outDir "/out/", "/out/a.html" is stored as \x01 and "a.html".
  if (!r.outDir.empty() && path.compare(0, r.outDir.size(), r.outDir) == 0) return "\x01" + path.substr(r.outDir.size());
  return path;
}

std::string Long(const std::string& outDir, const std::string& name) {
  if (!name.empty() && name[0] == '\x01') return outDir + name.substr(1);
  return name;
}

// A page with any other result is left out of the record, so the next run finds nothing to keep
// and generates it again.
bool Storable(int rc) { return rc == 0 || rc == LP_FIELD_WITHOUT_VALUE || rc == LP_DEFAULT_IMAGE; }

std::string ProductFile(const PageRun& run, const std::string& key) {
  char name[256];
  // The first character of a key is the page kind and is skipped; the rest is the product's name.
  GetSafeFileName(key.c_str() + 1, name, sizeof name, "p-", ".html");
  return std::string(run.szOutPath) + name;
}

// Equal id lists share one number: the raw bytes of the list serve as the map key. Order counts,
// so {3,5} and {5,3} are two sets.
uint32_t InternSet(PageRecord& r, const std::vector<uint32_t>& ids) {
  std::string key(reinterpret_cast<const char*>(ids.data()), ids.size() * sizeof ids[0]);
  auto [at, added] = r.setIndex.emplace(std::move(key), static_cast<uint32_t>(r.sets.size()));
  if (added) r.sets.push_back(ids);
  return at->second;
}

// The page's files, each once, in the order of their first write.
std::vector<std::string> FilesOf(const PageRun& run, const RecordedPage& page) {
  if (page.ownFileOnly) return {ProductFile(run, page.key)};
  std::vector<std::string> files;
  if (page.more) {
    for (const auto& [name, hash] : page.more->files) files.push_back(name);
  }
  return files;
}

// files: the page's files (FilesOf), for Keep.
bool Vouched(PageRecord& r, const PageRun& run, const RecordedPage& page, const PageContext* ctx,
             std::vector<std::string>& files) {
  if (page.key[0] == 'q') return false;
  if (page.hasProduct) {
    if (ctx->product == nullptr) return false;
    // Where a product database can tell which products changed since the record was made,
    // that answer takes the place of the product's hash.
    if (r.productsUnchanged) {
    } else if (r.feedListed) {
      // A listed feed names products by SKU, so a product without one cannot be cleared by it and
      // its page is written.
      if (ctx->product->sku == nullptr || r.feedChanged.count(ctx->product->sku) != 0) return false;
    } else if (!(HashProduct(ctx->product) == page.product)) {
      return false;
    }
  }
  if (page.inputs >= r.oldSets.size()) return false;
  for (uint32_t id : r.oldSets[page.inputs]) {
    if (id >= r.oldInputs.size()) return false;
    const InputEntry& input = r.oldInputs[id];
    // Inputs of this kind are skipped only when the whole product database is unchanged; a feed
    // that names even one product leaves them to be compared.
    if (input.kind == kInputList && r.productsUnchanged) continue;
    if (!r.inputs.Current(input, ctx->skuList)) return false;
  }
  // A file that another page of the run wrote or kept already is written again, so that it
  // ends up with this page's bytes, as when every page is written.
  files = FilesOf(run, page);
  for (size_t i = 0; i < files.size(); ++i) {
    // A page with ownFileOnly set has no more to look into, so that test must come first.
    // Otherwise own runs parallel to files, since both follow the order of more->files.
    const bool own = page.ownFileOnly || page.more->own[i];
    if (r.unknown.count(files[i]) != 0 || r.shared.count(files[i]) != 0) return false;
    if (own && FileListNames(const_cast<FileListNode**>(&run.dellist), files[i].c_str())) return false;
  }
  return true;
}

// The page kept: its files and failed pages recorded as a writing would have, and its record
// carried into this run's.
int Keep(PageRecord& r, PageRun& run, uint32_t index, const std::vector<std::string>& files) {
  const RecordedPage& page = r.oldPages[index];
  for (const std::string& file : files) {
    RecordKeptFile(run, file.c_str());
    vprint("\nKeeping Page: %s\n", file.c_str());
    ++r.pagesKept;
  }
  if (page.more) {
    for (const auto& [name, code] : page.more->failed) FileListAdd(&run.errlist, name.c_str(), code);
  }
  // Many pages read the same set, so its translation from old to new numbers is done once and
  // remembered in carriedSets.
  auto found = r.carriedSets.find(page.inputs);
  if (found == r.carriedSets.end()) {
    std::vector<uint32_t> ids;
    for (uint32_t id : r.oldSets[page.inputs]) {
      const InputEntry& e = r.oldInputs[id];
      // Kind, key, a zero byte and the hash together identify an input, so the same input met
      // through several sets gets one row in the new table, while a different hash gets its own.
      std::string k(1, e.kind);
      k += e.key;
      k.push_back('\0');
      k.append(reinterpret_cast<const char*>(&e.hash), sizeof e.hash);
      auto [at, added] = r.inputs.index.emplace(std::move(k), static_cast<uint32_t>(r.inputs.table.size()));
      if (added) r.inputs.table.push_back(e);
      ids.push_back(at->second);
    }
    found = r.carriedSets.emplace(page.inputs, InternSet(r, ids)).first;
  }
  // The page itself stays in oldPages; only its place and the new set number are noted.
  // SavePageRecord must take the set from here, because page.inputs still counts in the old table.
  r.order.push_back({index, found->second, true});
  return page.rc;
}

// Goes on from the end found last time instead of walking the whole list for each page. This
// relies on nodes staying in place and new ones being linked behind them. Null means that the list
// is still empty, and Recorded then starts at its head.
FileListNode* ListEnd(PageRecord& r, FileListNode* head) {
  FileListNode* node = r.failedEnd != nullptr ? r.failedEnd : head;
  while (node != nullptr && node->next != nullptr) node = node->next;
  r.failedEnd = node;
  return node;
}

// What the page wrote, read and added, as a record; false when something of it is not known.
bool Recorded(PageRecord& r, PageRun& run, RecordedPage& page, const WrittenCapture& capture,
              FileListNode* failedBefore, const std::vector<uint32_t>& ids, const PageContext* ctx) {
  if (capture.lost || !r.recordable || !Storable(page.rc)) return false;
  std::unordered_set<std::string> seen;
  const std::unordered_set<std::string>& wrote = r.writes;
  RecordedFiles& more = page.More();
  for (const std::string& file : capture.files) {
    if (!seen.insert(file).second) continue;
    auto hash = r.written.find(file);
    // A file whose hash is not known makes the whole page unrecordable, since a later run could
    // not tell what it holds.
    if (hash == r.written.end()) return false;
    more.files.emplace_back(file, hash->second);
    more.own.push_back(wrote.count(file) != 0);
  }
  // Nodes behind failedBefore were added while this page was generated, so they are this page's
  // failures.
  for (FileListNode* n = failedBefore ? failedBefore->next : run.errlist; n != nullptr; n = n->next) {
    if (n->name == nullptr) return false;
    more.failed.emplace_back(n->name, n->code);
  }
  if (ctx->product != nullptr) {
    page.hasProduct = true;
    page.product = HashProduct(ctx->product);
    // The usual product page shrinks to a single hash: its file name can be worked out again from
    // the key by ProductFile, so it need not be stored. One more file, a failure entry or another
    // name keeps the long form.
    if (more.files.size() == 1 && more.own[0] && more.failed.empty() && page.key[0] == 'p' &&
        more.files[0].first == ProductFile(run, page.key)) {
      r.written.erase(more.files[0].first);
      page.ownFileOnly = true;
      // The hash has to be copied before the reset, because more refers into the object that is
      // freed there.
      page.ownFile = more.files[0].second;
      page.more.reset();
    }
  }
  page.inputs = InternSet(r, ids);
  return true;
}

}  // namespace

// Expects runHash, outDir and the product database's hash to be set in r already, as the old
// record is compared with them. Each early return leaves vouches false, so that no page is kept.
void LoadPageRecord(PageRecord& r, const char* path, bool keep, const std::vector<std::string>& unknown) {
  r.unknown.insert(unknown.begin(), unknown.end());
  std::string bytes;
  if (FILE* f = std::fopen(path, "rb")) {
    char chunk[1 << 16];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
    std::fclose(f);
  }
  const size_t magic = sizeof kMagic - 1;
  // The length test comes first because the closing hash is read from the end: 24 bytes of first
  // line and 16 of hash make 40 the shortest file accepted.
  if (!keep || bytes.size() < magic + 16 || bytes.compare(0, magic, kMagic) != 0) return;
  Hash128 sum;
  std::memcpy(&sum, bytes.data() + bytes.size() - sizeof sum, sizeof sum);
  if (!(HashBytes(bytes.data(), bytes.size() - sizeof sum) == sum)) return;
  Reader in{bytes.data() + magic, bytes.data() + bytes.size() - sizeof sum};
  if (!(in.Hash() == r.runHash)) return;
  const std::string dirId = in.Text();
  // An empty identity is refused even when both sides are empty, or two failed lookups would pass
  // for the same directory.
  if (dirId.empty() || dirId != DirectoryId(r.outDir)) return;
  const bool dbKnown = in.Number() != 0;
  const Hash128 db = in.Hash();
  r.productsUnchanged = dbKnown && r.productDbKnown && db == r.productDbHash;
  r.oldFeedMark = in.Text();
  for (uint64_t n = in.Number(); in.ok && n > 0; --n) {
    InputEntry e;
    e.kind = static_cast<char>(in.Number());
    e.key = in.Text();
    e.hash = in.Hash();
    r.oldInputs.push_back(std::move(e));
  }
  for (uint64_t n = in.Number(); in.ok && n > 0; --n) {
    std::vector<uint32_t> ids;
    for (uint64_t k = in.Number(); in.ok && k > 0; --k) ids.push_back(static_cast<uint32_t>(in.Number()));
    r.oldSets.push_back(std::move(ids));
  }
  const uint64_t count = in.Number();
  // Keys are looked up in place: the pages do not move once read.
  r.oldPages.reserve(std::min<uint64_t>(count, static_cast<uint64_t>(in.end - in.p) / 4));
  for (uint64_t n = count; in.ok && n > 0 && r.oldPages.size() < r.oldPages.capacity(); --n) {
    RecordedPage p;
    p.key = in.Text();
    const uint64_t flags = in.Number();
    p.rc = static_cast<int32_t>(in.Signed());
    p.inputs = static_cast<uint32_t>(in.Number());
    p.hasProduct = flags & 1;
    p.ownFileOnly = flags & 2;
    if (p.hasProduct) p.product = in.Hash();
    if (p.ownFileOnly) {
      p.ownFile = in.Hash();
    } else {
      RecordedFiles& more = p.More();
      for (uint64_t k = in.Number(); in.ok && k > 0; --k) {
        std::string name = Long(r.outDir, in.Text());
        more.own.push_back(in.Number() != 0);
        more.files.emplace_back(std::move(name), in.Hash());
      }
      for (uint64_t k = in.Number(); in.ok && k > 0; --k) {
        // Read in a statement of its own: the order in which call arguments are evaluated is not
        // fixed, and the name comes before the code in the file.
        std::string name = in.Text();
        more.failed.emplace_back(std::move(name), static_cast<int32_t>(in.Signed()));
      }
    }
    r.oldPages.push_back(std::move(p));
  }
  if (r.oldPages.size() != count) in.ok = false;
  r.oldTaken.assign(r.oldPages.size(), false);
  for (uint64_t n = in.Number(); in.ok && n > 0; --n) r.shared.insert(Long(r.outDir, in.Text()));
  // Bytes left over count as a failure just as missing ones do. Everything read so far is dropped,
  // so that no half-filled table is consulted, and vouches is set only past this point.
  if (!in.ok || in.p != in.end) {
    r.oldInputs.clear();
    r.oldSets.clear();
    r.oldPages.clear();
    r.oldByKey.clear();
    r.oldTaken.clear();
    r.productsUnchanged = false;
    r.oldFeedMark.clear();
    r.shared.clear();
    return;
  }
  r.vouches = true;
}

// Has to run after LoadPageRecord, which supplies oldFeedMark and vouches, and before the first
// page is checked.
void ConsultChangeFeed(PageRecord& r, const ProductDb& db) {
  DatabaseChangeList changes;
  const FeedAnswer answer = DatabaseChanges(db, r.oldFeedMark, &changes);
  if (answer == FeedAnswer::kFailed) return;
  // Stored even when the old record is of no use, so that the next run has a mark to ask from.
  r.feedMark = changes.mark;
  // Without a mark of its own the record knows nothing of the changes since it was made.
  if (answer != FeedAnswer::kListed || !r.vouches || r.oldFeedMark.empty()) return;
  r.feedListed = true;
  r.feedChanged.insert(changes.keys.begin(), changes.keys.end());
  if (changes.keys.empty()) r.productsUnchanged = true;
  vprint("The product database names %zu products changed since the record was made\n", changes.keys.size());
}

// Writes the fields in exactly the order in which LoadPageRecord reads them; the two have to
// change together.
bool SavePageRecord(const PageRecord& r, const char* path) {
  Writer w;
  w.out = kMagic;
  w.Hash(r.runHash);
  w.Text(r.outDirId.empty() ? DirectoryId(r.outDir) : r.outDirId);
  w.Number(r.productDbKnown ? 1 : 0);
  w.Hash(r.productDbHash);
  w.Text(r.feedMark);
  w.Number(r.inputs.table.size());
  for (const InputEntry& e : r.inputs.table) {
    w.Number(static_cast<unsigned char>(e.kind));
    w.Text(e.key);
    w.Hash(e.hash);
  }
  w.Number(r.sets.size());
  for (const auto& set : r.sets) {
    w.Number(set.size());
    for (uint32_t id : set) w.Number(id);
  }
  w.Number(r.order.size());
  for (const PageRef& ref : r.order) {
    const RecordedPage& p = ref.old ? r.oldPages[ref.index] : r.pages[ref.index];
    w.Text(p.key);
    w.Number((p.hasProduct ? 1 : 0) | (p.ownFileOnly ? 2 : 0));
    w.Signed(p.rc);
    w.Number(ref.inputs);
    if (p.hasProduct) w.Hash(p.product);
    if (p.ownFileOnly) {
      w.Hash(p.ownFile);
      continue;
    }
    static const RecordedFiles kNone;
    const RecordedFiles& more = p.more ? *p.more : kNone;
    w.Number(more.files.size());
    for (size_t i = 0; i < more.files.size(); ++i) {
      w.Text(Short(r, more.files[i].first));
      w.Number(more.own[i] ? 1 : 0);
      w.Hash(more.files[i].second);
    }
    w.Number(more.failed.size());
    for (const auto& [name, code] : more.failed) {
      w.Text(name);
      w.Signed(code);
    }
  }
  w.Number(r.sharedNow.size());
  for (const std::string& file : r.sharedNow) w.Text(Short(r, file));
  w.Hash(HashBytes(w.out.data(), w.out.size()));
  const std::string temp = std::string(path) + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(w.out.data(), 1, w.out.size(), f) == w.out.size();
  // The call stands before "&& ok" so that it runs even after an earlier failure; the file is
  // closed in every case.
  ok = std::fflush(f) == 0 && ok;
  ok = fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  // The rename comes only after the data was flushed, synced and closed, so path holds either the
  // previous record or a complete new one.
  if (!ok || std::rename(temp.c_str(), path) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

uint32_t FindOldPage(PageRecord& r, const std::string& key) {
  // A run mostly meets its pages in the order of the previous one: the page after the last one
  // found is looked at first, and the index by key is made at the first page met out of order.
  if (r.nextOld < r.oldPages.size() && r.oldPages[r.nextOld].key == key) return r.nextOld++;
  if (!r.oldIndexed) {
    r.oldByKey.reserve(r.oldPages.size());
    for (uint32_t i = 0; i < r.oldPages.size(); ++i) r.oldByKey.emplace(r.oldPages[i].key, i);
    r.oldIndexed = true;
  }
  auto found = r.oldByKey.find(key);
  if (found == r.oldByKey.end()) return kNoPage;
  r.nextOld = found->second + 1;
  return found->second;
}

int WriteRecordedPage(char kind, const char* name, const char* templatePath, const char* outputPath,
                      PageContext* ctx) {
  PageRun& run = *ctx->run;
  PageRecord* r = run.record;
  // A page met while another is being written is generated plainly, so that it does not replace
  // the capture and input scope of the outer one.
  if (r == nullptr || run.writtenCapture != nullptr || !r->inputs.scopes.empty())
    return GenerateHtmlPage(templatePath, outputPath, ctx);
  std::string key(1, kind);
  key += name != nullptr ? name : "";
  // A product page is known by its name alone. Other kinds add the template, the output path and
  // '0' or '1' for secure, with zero bytes between the texts so that different splits cannot give
  // the same key.
  if (kind != 'p') {
    for (const char* text : {templatePath, outputPath}) {
      key.push_back('\0');
      key += text != nullptr ? text : "";
    }
    key.push_back(static_cast<char>('0' + (ctx->secure != 0)));
  }
  // A page that the run writes more than once is known by its place among them.
  const RecordedPage* before = nullptr;
  uint32_t beforeIndex = 0;
  const std::string base = key;
  for (int n = 1;; ++n) {
    const uint32_t old = FindOldPage(*r, key);
    // A key is free when its old page was not met yet or, if there is none, when this run has not
    // used it. The second page with key "pA" therefore tries "pA#1", the third "pA#2", matching
    // the repeats of the previous run in order.
    if (old != kNoPage ? !r->oldTaken[old] : r->newKeys.count(key) == 0) {
      if (old != kNoPage) {
        r->oldTaken[old] = true;
        before = &r->oldPages[old];
        beforeIndex = old;
      } else {
        r->newKeys.insert(key);
      }
      break;
    }
    key = base + "#" + std::to_string(n);
  }
  std::vector<std::string> files;
  if (r->vouches && before != nullptr && Vouched(*r, run, *before, ctx, files))
    return Keep(*r, run, beforeIndex, files);

  RecordedPage page;
  page.key = key;
  WrittenCapture capture;
  capture.once = true;
  capture.serial = ++run.captures;
  run.writtenCapture = &capture;
  // Taken before the page is generated; afterwards its own failures could not be told from earlier
  // ones.
  FileListNode* failedBefore = ListEnd(*r, run.errlist);
  r->writing = before;
  r->writingFiles.clear();
  r->writes.clear();
  r->recordable = true;
  r->inputs.Open();
  page.rc = GenerateHtmlPage(templatePath, outputPath, ctx);
  std::vector<uint32_t> ids = r->inputs.Close();
  r->writing = nullptr;
  // The capture lives on this call's stack, so the run must not point to it after the return.
  run.writtenCapture = nullptr;
  const int rc = page.rc;
  if (Recorded(*r, run, page, capture, failedBefore, ids, ctx)) {
    // The index is the size of pages before the push below, so this line has to come first.
    r->order.push_back({static_cast<uint32_t>(r->pages.size()), page.inputs, false});
    r->pages.push_back(std::move(page));
  }
  return rc;
}

bool KeepsUnchangedPage(PageRun& run, ReplacingFile& page, const char* path, bool again, const Hash128& hash) {
  PageRecord* r = run.record;
  if (r == nullptr) return false;
  if (page.fp == nullptr) {
    // Without an open file there is nothing to compare or hash, so the page being written goes
    // unrecorded.
    r->recordable = false;
    return false;
  }
  // What the file holds now, when it is known: what this page wrote into it last, else what the
  // previous run left there (the record of this page's previous version; nothing for a file
  // that another page of this run wrote or kept before, or that a killed run may have changed).
  const bool ownAgain = r->writes.count(path) != 0;
  const Hash128* now = nullptr;
  if (ownAgain) {
    now = &r->written[path];
  } else if (again) {
    // No hash is looked up, so the file is written. The name is saved with the record, and the
    // next run then keeps no page that lists this file.
    r->sharedNow.insert(path);
  } else if (r->vouches && r->writing != nullptr && r->unknown.count(path) == 0 && r->shared.count(path) == 0) {
    const RecordedPage& before = *r->writing;
    if (before.ownFileOnly) {
      if (ProductFile(run, before.key) == path) now = &before.ownFile;
    } else if (before.more) {
      // A list of many page files looks each up by its name.
      if (r->writingFiles.empty()) {
        for (const auto& [name, h] : before.more->files) r->writingFiles.emplace(name, h);
      }
      auto found = r->writingFiles.find(path);
      if (found != r->writingFiles.end()) now = &found->second;
    }
  }
  // A file made under its own name (in a directory built out of sight) or one that is no
  // regular file is written as it is.
  const bool same = now != nullptr && *now == hash && !page.direct && !page.created;
  // Noted for an unchanged file too, since Recorded takes the hash and the mark of ownership from
  // here. It must follow the ownAgain test, which would otherwise take a first write for a
  // repeated one.
  r->writes.insert(path);
  r->written[path] = hash;
  if (!same) {
    ++r->pagesWritten;
    return false;
  }
  page.Abandon();
  ++r->pagesUnchanged;
  return true;
}
