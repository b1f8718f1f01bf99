#include "engine/catpagememo.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/staging.h"
#include "config/storecfg.h"
#include "engine/pageinputs.h"
#include "leafpress/results.h"
#include "util/strfuncs.h"
#include "util/vprint.h"

namespace {

/// What tells one state of a file from another: a rewrite changes its size or modification
/// time, a replacement its inode; a missing file has no identity.
struct FileId {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long sec = 0;
  long nsec = 0;
  bool operator==(const FileId&) const = default;
};

FileId IdOf(const char* path) {
  FileId id;
  struct stat st;
  std::string staged;
  if (path && stat(StagedPath(path, staged), &st) == 0) {
    id = {true, st.st_dev, st.st_ino, st.st_size, static_cast<long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
  }
  return id;
}

using Entries = std::vector<std::pair<std::string, int>>;

/// One write of a category page and what it recorded.
struct Write {
  std::string key;
  int rc = 0;
  Entries failed;                          ///< entries it added to the failed-page list
  std::vector<std::string> written;        ///< files it wrote, repeats included
  std::vector<FileId> files;               ///< identity of each written file right after the write
  unsigned long checkedAt = 0;             ///< the run's rewrite count when files were last found unchanged
  const FileListNode* listedIn = nullptr;  ///< the written-file list that already names its files
  std::string templateFile;                ///< the run's list template as the write left it
  std::vector<uint32_t> inputs;            ///< what the write read, while the run records it
  mutable unsigned long capturedBy = 0;    ///< the serial of the capture that took its files last
};

/// Where a list of the run ended when last looked at, so that finding its end does not walk
/// the whole list each time. The lists only grow during a run; a new head starts afresh.
struct ListEnd {
  FileListNode* head = nullptr;
  FileListNode* last = nullptr;

  FileListNode* Find(FileListNode* list) {
    if (list != head) last = nullptr;
    head = list;
    FileListNode* node = last ? last : list;
    while (node && node->next) node = node->next;
    last = node;
    return node;
  }
};

/// The last write of each output path.
/// Looks a path up by its text, without a string made of it.
struct PathHash {
  using is_transparent = void;
  size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
};

struct Memo {
  std::unordered_map<std::string, Write, PathHash, std::equal_to<>> byOutput;
  ListEnd failedEnd;
};

// The entries after `before` (from the head when null).
Entries EntriesAfter(FileListNode* head, FileListNode* before) {
  Entries added;
  for (FileListNode* node = before ? before->next : head; node; node = node->next) {
    if (node->name) added.emplace_back(node->name, node->code);
  }
  return added;
}

void Append(FileListNode** list, const Entries& entries) {
  for (const auto& [name, code] : entries) FileListAdd(list, name.c_str(), code);
}

// Adds files to the capture of an enclosing write, when there is one.
void Capture(WrittenCapture* capture, const std::vector<std::string>& files) {
  if (!capture) return;
  try {
    for (const std::string& file : files) capture->Add(file);
  } catch (const std::bad_alloc&) {
    capture->lost = true;
  }
}

// Records the files of w as written again: each once in the run's written-file list (which
// only grows during a run: one that named them still does), all of them in the capture of an
// enclosing write.
void Rewritten(PageRun& run, const Write& w) {
  if (w.listedIn == nullptr || w.listedIn != run.dellist) {
    for (const std::string& file : w.written) FileListAddOnce(&run.dellist, file.c_str());
  }
  // A capture that takes each file once has these already when it took them before.
  WrittenCapture* capture = run.writtenCapture;
  if (capture != nullptr && capture->once) {
    if (w.capturedBy == capture->serial) return;
    w.capturedBy = capture->serial;
  }
  Capture(capture, w.written);
}

// The part of the key that every page of one category list shares: the template and the
// context's paths and pointers, which stay the same while the list is expanded.
void SharedKey(const char* templatePath, const PageContext* ctx, std::string& key) {
  const void* pointers[] = {ctx->skuList, ctx->product, ctx->tpltSet, ctx->attrPool,
                            reinterpret_cast<const void*>(ctx->writePage)};
  key.clear();
  AppendKeyText(key, templatePath);
  AppendContextPaths(ctx, key);
  key.append(reinterpret_cast<const char*>(pointers), sizeof pointers);
}

// Everything that the page's bytes and records depend on besides the template and the category
// database: the context, the nesting the write starts in and the store configuration's state.
// key receives the shared part followed by what may differ from one page of the list to the next.
void Key(const std::string& shared, const PageContext* ctx, std::string& key) {
  const PageRun& run = RunOf(ctx);
  // The store configuration as the page's look-ups see it.
  struct stat cfgState;
  FileId cfg;
  if (ctx->configPath && StoreConfigIdentity(ctx->configPath, &cfgState)) {
    cfg = {true,
           cfgState.st_dev,
           cfgState.st_ino,
           cfgState.st_size,
           static_cast<long>(cfgState.st_mtim.tv_sec),
           cfgState.st_mtim.tv_nsec};
  }
  const long numbers[] = {ctx->catdb != nullptr,
                          cfg.exists,
                          static_cast<long>(cfg.dev),
                          static_cast<long>(cfg.ino),
                          static_cast<long>(cfg.size),
                          cfg.sec,
                          cfg.nsec};
  key.assign(shared);
  for (const char* text : {ctx->category, static_cast<const char*>(run.szFirstSkuIdx),
                           static_cast<const char*>(run.szHtmlAlias)})
    AppendKeyText(key, text);
  AppendContextState(ctx, key);
  key.append(reinterpret_cast<const char*>(numbers), sizeof numbers);
}

// Only a write of this run replaces a page file it wrote: the files are looked at again only
// after the run has written some file a second time.
bool FilesUnchanged(Write& w, unsigned long rewrites) {
  if (w.checkedAt == rewrites) return true;
  for (size_t i = 0; i < w.written.size(); ++i) {
    if (!(IdOf(w.written[i].c_str()) == w.files[i])) return false;
  }
  w.checkedAt = rewrites;
  return true;
}

int MemoWrite(Memo& memo, const char* templatePath, const char* outputPath, const PageContext* ctx,
              CategoryPageKeys* keys) {
  PageRun& run = RunOf(ctx);
  CategoryPageKeys own;
  if (!keys) keys = &own;
  std::string& key = keys->key;
  FileListNode* failedBefore = nullptr;
  try {
    // A shared part is never empty: each of its texts ends in a NUL.
    if (keys->shared.empty() || keys->templatePath != templatePath) {
      SharedKey(templatePath, ctx, keys->shared);
      keys->templatePath = templatePath;
    }
    Key(keys->shared, ctx, key);
    auto found = memo.byOutput.find(std::string_view(outputPath));
    if (found != memo.byOutput.end() && found->second.key == key &&
        FilesUnchanged(found->second, run.rewrites)) {
      const Write& w = found->second;
      if (PageInputs* inputs = InputsOf(ctx)) inputs->NoteAll(w.inputs);
      Append(&run.errlist, w.failed);
      Rewritten(run, w);
      lp::CopyBounded(run.szTemplateFile, sizeof run.szTemplateFile, w.templateFile);
      return w.rc;
    }
    failedBefore = memo.failedEnd.Find(run.errlist);
  } catch (const std::bad_alloc&) {
    return ctx->writePage(templatePath, outputPath, ctx);
  }
  WrittenCapture capture;
  WrittenCapture* outer = run.writtenCapture;
  run.writtenCapture = &capture;
  PageInputs* inputs = InputsOf(ctx);
  if (inputs) inputs->Open();
  int rc = ctx->writePage(templatePath, outputPath, ctx);
  std::vector<uint32_t> read;
  if (inputs) read = inputs->Close();
  run.writtenCapture = outer;
  if (outer && capture.lost) outer->lost = true;
  Capture(outer, capture.files);
  try {
    Write w;
    w.key = key;
    w.rc = rc;
    w.failed = EntriesAfter(run.errlist, failedBefore);
    w.written = std::move(capture.files);
    for (const std::string& file : w.written) w.files.push_back(IdOf(file.c_str()));
    w.checkedAt = run.rewrites;
    w.listedIn = run.dellist;
    w.templateFile = run.szTemplateFile;
    w.inputs = std::move(read);
    // Only a complete page is kept: a failed one is written again, as it would have been.
    if (!capture.lost && (rc == 0 || rc == LP_FIELD_WITHOUT_VALUE)) {
      memo.byOutput[outputPath] = std::move(w);
    } else {
      memo.byOutput.erase(outputPath);
    }
  } catch (const std::bad_alloc&) {
    memo.byOutput.clear();  // what is not recorded is written again
  }
  return rc;
}

}  // namespace

/// The category pages of a run (PageRun::categoryPages).
struct CategoryPageTable {
  Memo memo;
};

void AppendKeyText(std::string& key, const char* text) {
  key += text ? text : "\x01";
  key += '\0';
}

void AppendContextPaths(const PageContext* ctx, std::string& key) {
  for (const char* text : {ctx->dbPath, ctx->configPath, ctx->apiConfig, ctx->cartDir, ctx->outDir,
                           ctx->storePath, static_cast<const char*>(RunOf(ctx).szShopHomeName)})
    AppendKeyText(key, text);
}

void AppendContextState(const PageContext* ctx, std::string& key) {
  const PageRun& run = RunOf(ctx);
  const long numbers[] = {ctx->secure, run.dynamic, run.scan.depth, run.scan.catLists, run.scan.prodLists};
  key.append(reinterpret_cast<const char*>(numbers), sizeof numbers);
}

bool PageMemoOff(const PageRun& run) {
  // The switch is set for the whole process.
  static const bool switchedOff = [] {
    const char* off = std::getenv("LEAFPRESS_NO_PAGE_MEMO");
    return off != nullptr && *off != '\0';
  }();
  return switchedOff || IsVerbose() || (run.dynamic & DYN_PAGE_REQUEST);
}

int WriteCategoryPage(const char* templatePath, const char* outputPath, const PageContext* ctx,
                      CategoryPageKeys* keys) {
  PageRun& run = RunOf(ctx);
  if (!ctx->writePage) return 0;
  if (PageMemoOff(run)) return ctx->writePage(templatePath, outputPath, ctx);
  try {
    if (!run.categoryPages) run.categoryPages = std::make_shared<CategoryPageTable>();
  } catch (const std::bad_alloc&) {
    return ctx->writePage(templatePath, outputPath, ctx);
  }
  return MemoWrite(run.categoryPages->memo, templatePath, outputPath, ctx, keys);
}
