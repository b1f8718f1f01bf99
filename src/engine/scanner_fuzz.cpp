// libFuzzer harness for the template scanner: the input is a template,
// expanded with a product and a SKU list into a discarded page.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/pagerun.h"
#include "engine/scanner.h"
#include "product/skulist.h"
#include "templateset/pgtpltset.h"
#include "util/filelistnode.h"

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
  PageContext ctx{};
  ctx.run = &run;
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
  FreeFileList(&run.errlist);
  FreeFileList(&run.dellist);
  depth = CatList = ProdList = 0;
  return 0;
}
