// The page writer: opens the template and the page file (or standard output
// for a page produced on demand) and lets the scanner expand one into the other,
// once per page file of a paged product list.
#include "pages/pagewriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "config/paths.h"
#include "config/storecfg.h"
#include "engine/pageinputs.h"
#include "engine/tagtext.h"
#include "engine/tplcache.h"
#include "engine/tplplan.h"
#include "leafpress/results.h"
#include "pages/filelist.h"
#include "pages/pagerecord.h"
#include "product/dbaccess.h"
#include "product/skulist.h"
#include "util/owned.h"
#include "util/strfuncs.h"
#include "util/vprint.h"

namespace {

constexpr int kPathSize = 256;

using File = util::FilePtr;

using tagtext::OwnedText;

// The text after the last '/' or '\\' of path, or the whole path.
const char* BaseName(const char* path) {
  const char* sep = strrchr_dirslash(path);
  return sep ? sep + 1 : path;
}

// The name of page file number page (tagtext::NumberedPageName) into dst.
// False when the name does not fit the buffer.
bool FormPageName(const char* outputPath, int page, char* dst, size_t size) {
  if (page == 0) {  // the first page file has the page's own name
    size_t length = std::strlen(outputPath);
    if (length >= size) return false;
    std::memcpy(dst, outputPath, length + 1);
    return true;
  }
  std::string name = tagtext::NumberedPageName(outputPath, page);
  if (name.size() >= size) return false;
  lp::CopyBounded(dst, size, name);
  return true;
}

// Creates the directory of a page file the first time a page of the run goes
// there; the pages of a run mostly share a few directories.
void MakeDirectoryOnce(PageRun& run, const char* dir) {
  if (run.madeDirectories.count(dir) != 0) return;
  if (tv_mkdir(dir, 0755) == 0) run.madeDirectories.insert(dir);
}

// The directory of the page file at path made again; true when there is one.
bool RemakeDirectoryOf(PageRun& run, const char* path) {
  const char* sep = strrchr_dirslash(path);
  if (sep == nullptr || sep == path) return false;
  std::string dir(path, static_cast<size_t>(sep - path));
  run.madeDirectories.erase(dir);
  return tv_mkdir(dir.c_str(), 0755) == 0;
}

// Ends the response of a page produced on demand. Standard output stays a
// valid stream, but its descriptor now leads nowhere, so whatever later
// pages of the run write there is discarded. False when writing failed.
bool CloseStandardOutput() {
  bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    if (null != STDOUT_FILENO) close(null);
  } else {
    close(STDOUT_FILENO);
  }
  return ok;
}

// A page of the product being written that failed before its file was opened keeps
// the file's previous version: the file counts as one of the run's, so that the old
// one is not removed as a page that the store has no more.
void KeepPreviousVersion(PageRun& run, const char* path) {
  if (path != nullptr && !(run.dynamic & DYN_PAGE_REQUEST)) RecordWrittenFile(run, path);
}

// The result rc of a page that failed. A page other than a product's (a list, category,
// site or cart page) may have been the only one to write other pages (its numbered
// continuations, the category pages of its lists): the run is then incomplete.
int Failed(const PageContext* ctx, int rc) {
  if (ctx != nullptr && ctx->product == nullptr) RunOf(ctx).runIncomplete = true;
  return rc;
}

bool PageComplete(int rc) {
  return rc == 0 || rc == LP_FIELD_WITHOUT_VALUE;
}

// A page replaces the previous version of its file only when it is complete;
// one that could not be written completely failed like one that could not be
// created, and leaves the previous version in place.
int ClosePage(PageRun& run, ReplacingFile& page, const char* path, bool again, const PageDigest* digest, int rc) {
  if (!PageComplete(rc)) {
    page.Abandon();
    return rc;
  }
  if (digest != nullptr && KeepsUnchangedPage(run, page, path, again, digest->Digest())) return rc;
  return page.Commit() ? rc : LP_PAGE_NOT_WRITTEN;
}

}  // namespace

int GenerateHtmlPage(const char* templatePath, const char* outputPath, const PageContext* ctx) {
  PageRun& run = RunOf(ctx);
  if (!templatePath) {
    if (ctx && ctx->product && ctx->product->sku) {
      FileListAdd(&run.errlist, ctx->product->sku, LP_NO_TEMPLATE);
      // A SKU named on the command line that the database does not have has no record.
      if (ctx->product->record != nullptr) KeepPreviousVersion(run, outputPath);
    }
    return 0;
  }
  bool onDemand = (run.dynamic & DYN_PAGE_REQUEST) != 0;

  PageStream in{};
  PageStream out{};
  OwnedText inName(strdup(BaseName(templatePath)));
  OwnedText outName;
  // The output path with its last separator written as '/'.
  char outPath[kPathSize] = "";
  if (outputPath) {
    const size_t length = std::strlen(outputPath);
    if (length >= sizeof outPath) {
      vprint("Unable to open file %s\n", outputPath);
      return LP_PAGE_NOT_WRITTEN;
    }
    std::memcpy(outPath, outputPath, length + 1);
    char* sep = strrchr_dirslash(outPath);
    if (sep) {
      *sep = '\0';
      // A page produced on demand goes to standard output: no directory for it.
      if (!onDemand && outPath[0]) MakeDirectoryOnce(run, outPath);
      *sep = '/';
    }
    outName.reset(strdup(sep ? sep + 1 : outPath));
  } else {
    outName.reset(strdup(""));
  }
  if (!inName || !outName) {
    vprint("Out of memory\n");
    return LP_OUT_OF_MEMORY;
  }
  in.name = inName.get();
  in.path = templatePath;
  out.name = outName.get();

  int result = 0;
  PageDigest digest;  // the bytes of each page file, while the run records
  for (;;) {
    // The store configuration is looked at once per page file.
    RecheckStoreConfig();
    int counter = in.counter;
    char pageName[kPathSize] = "";
    if (outputPath && !FormPageName(outPath, counter, pageName, sizeof pageName)) {
      vprint("Unable to open file %s\n", outputPath);
      return result != 0 ? result : LP_PAGE_NOT_WRITTEN;
    }
    NoteFileRead(ctx, templatePath);
    // A template with a plan for this page is not read again, unless a list of the plan reads it.
    const TemplatePlan* plan = ReadyTemplatePlan(templatePath, ctx);
    const bool reads = !plan || plan->readsTemplate;
    File tmpl(reads ? OpenTemplate(RunOf(ctx), templatePath) : nullptr);
    if (reads && !tmpl) {
      vprint("Unable to open file %s\n", templatePath);
      if (outputPath) KeepPreviousVersion(run, pageName);
      return Failed(ctx, LP_TEMPLATE_NOT_OPENED);
    }
    in.fp = tmpl.get();
    ReplacingFile page;
    bool again = false;  // the run wrote or kept this file before
    if (onDemand) {
      std::fputs("Content-type: text/html\n\n", stdout);
      run.nCgiHeaderSent = 1;
      out.fp = stdout;
    } else if (outputPath) {
      again = RecordWrittenFile(run, pageName);
      // A directory made earlier in the run may have gone since: made again, once.
      if (!page.Open(pageName) &&
          !(errno == ENOENT && RemakeDirectoryOf(run, outPath) && page.Open(pageName))) {
        vprint("Unable to open file %s\n", outputPath);
        return LP_PAGE_NOT_WRITTEN;
      }
      out.fp = page.fp;
      if (run.record != nullptr) {
        digest.Reset(page.fp);
        out.digest = &digest;
      }
    } else {
      out.fp = nullptr;
    }
    if (outputPath) vprint("\nGenerating Page: %s\n", pageName);
    vprint("Using template %s\n", templatePath);

    int rc = plan ? ExpandPlan(*plan, &in, &out, ctx) : ParseAndPlan(templatePath, &in, &out, ctx);
    // A page expanded after the database failed lacks what the database would have given.
    if (ProductApiFailed()) rc = LP_PRODUCT_API_FAILED;

    in.fp = nullptr;
    tmpl.reset();
    if (page.fp) {
      rc = ClosePage(run, page, pageName, again, out.digest, rc);
    } else if (onDemand && !CloseStandardOutput() && PageComplete(rc)) {
      rc = LP_PAGE_NOT_WRITTEN;
    }
    out.fp = nullptr;
    out.digest = nullptr;

    // A category field without value is a warning: the later page files of
    // the list are still written, and the warning is the call's result.
    if (rc != 0 && rc != LP_FIELD_WITHOUT_VALUE) return Failed(ctx, rc);
    if (rc == LP_FIELD_WITHOUT_VALUE) result = LP_FIELD_WITHOUT_VALUE;
    if (in.counter == counter) break;
  }
  return result;
}
