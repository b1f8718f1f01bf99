// libFuzzer harness for the template scanner: the input is a template,
// expanded with a product and a SKU list into a discarded page. A page written
// to a file is also written through the template's plan, for two products in
// turn, and must come out as the scanner writes it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/pagerun.h"
#include "engine/scanner.h"
#include "engine/tplcache.h"
#include "engine/tplplan.h"
#include "product/skulist.h"
#include "templateset/pgtpltset.h"
#include "util/filelistnode.h"

namespace {

std::string Drain(FILE* f) {
  std::string text;
  std::rewind(f);
  for (int ch; (ch = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(ch));
  return text;
}

// The page and result of the template in tmpl (or, with path set, of the template at path
// through its plan when it has one).
std::string Page(FILE* tmpl, const char* path, const PageContext& ctx, int* rc) {
  FILE* page = std::tmpfile();
  if (!page) std::abort();
  char inName[] = "t.html";
  char outName[] = "p.html";
  PageStream in{tmpl, inName, 0, 0};
  in.path = path;
  PageStream out{page, outName, 0, 0};
  const TemplatePlan* plan = path ? ReadyTemplatePlan(path, &ctx) : nullptr;
  *rc = plan ? ExpandPlan(*plan, &in, &out, &ctx) : path ? ParseAndPlan(path, &in, &out, &ctx)
                                                         : ParseTemplate(&in, &out, &ctx);
  std::string text = Drain(page);
  std::fclose(page);
  // A page that failed part-way may leave the nesting counters where they were.
  ctx.run->scan.depth = ctx.run->scan.catLists = ctx.run->scan.prodLists = 0;
  return text;
}

// The same pages from the plan as from the scanner, for products a and b in turn.
void ComparePlanned(const uint8_t* data, size_t size, PageContext ctx, SkuListNode* a, SkuListNode* b) {
  static std::string path;
  if (path.empty()) {
    char name[] = "/tmp/lp-fuzz-plan-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return;
    close(fd);
    path = name;
    std::atexit([] { unlink(path.c_str()); });
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  TemplateCacheScope keep(*ctx.run);
  for (SkuListNode* product : {a, b, a, b}) {
    ctx.product = product;
    FILE* scanned = std::tmpfile();
    if (!scanned) return;
    std::fwrite(data, 1, size, scanned);
    std::rewind(scanned);
    int scanRc = 0;
    int planRc = 0;
    std::string expected = Page(scanned, nullptr, ctx, &scanRc);
    std::fclose(scanned);
    FILE* kept = OpenTemplate(*ctx.run, path.c_str());
    if (!kept) return;
    std::string planned = Page(kept, path.c_str(), ctx, &planRc);
    std::fclose(kept);
    if (planned != expected || planRc != scanRc) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* tmpl = std::tmpfile();
  if (!tmpl) return 0;
  std::fwrite(data, 1, size, tmpl);
  std::rewind(tmpl);
  FILE* page = std::fopen("/dev/null", "w");

  char name[] = "NAME";
  char value[] = "Widget";
  char graphic[] = "GRAPHIC";
  char na[] = "NA";
  ProdAttr record[] = {{name, value}, {graphic, na}, {nullptr, nullptr}};
  char sku[] = "A1";
  SkuListNode product{sku, nullptr, record, nullptr};
  char none[] = "images/none.gif";
  PG_TemplateSet set{};
  set.defaultProductGraphic = none;

  PageRun run;
  PageContext ctx{run};
  ctx.product = &product;
  ctx.storePath = "/store/";
  ctx.tpltSet = &set;
  ctx.skuList = &product;
  // The first input byte chooses between pages written to files and on demand.
  run.dynamic = (size > 0 && (data[0] & 1)) ? DYN_PAGE_REQUEST : 0;

  char inName[] = "t.html";
  char outName[] = "p.html";
  PageStream in{tmpl, inName, 0, 0};
  PageStream out{page, outName, 0, 0};
  ParseTemplate(&in, &out, &ctx);
  std::fclose(tmpl);
  if (page) std::fclose(page);
  run.scan.depth = run.scan.catLists = run.scan.prodLists = 0;
  if (!run.dynamic) {
    char otherName[] = "Bolt";
    ProdAttr otherRecord[] = {{name, otherName}, {nullptr, nullptr}};
    char otherSku[] = "B 2";
    SkuListNode other{otherSku, nullptr, otherRecord, nullptr};
    product.next = &other;
    ComparePlanned(data, size, ctx, &product, &other);
    product.next = nullptr;
  }
  FreeFileList(&run.errlist);
  FreeFileList(&run.dellist);
  return 0;
}
