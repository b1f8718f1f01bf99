// Category and product list blocks: the body between a begin and an end
// comment is expanded once per category record or per product, by running
// the scanner again on the same open template from the body's start. Long
// product lists are split over page files (or on-demand pages) joined by
// previous and next links.
#include "engine/lists.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "config/storecfg.h"
#include "engine/catlistmemo.h"
#include "engine/catpagememo.h"
#include "engine/links.h"
#include "engine/pageinputs.h"
#include "engine/tagnames.h"
#include "engine/tagtext.h"
#include "engine/tplcache.h"
#include "engine/tplplan.h"
#include "leafpress/results.h"
#include "product/dbaccess.h"
#include "product/skucategories.h"
#include "product/skulist.h"
#include "templateset/pgtpltset.h"
#include "util/strfuncs.h"
#include "util/vprint.h"

namespace {

using tagtext::OwnedText;

// The value of the begin comment's attribute name, read from the first place
// where the name occurs (any case); null when absent or without '='.
OwnedText BlockAttr(const char* comment, const char* name) {
  if (!comment) return nullptr;
  const char* at = lp::strcasestr(comment, name);
  return OwnedText(at ? GetTagAttrValue(at) : nullptr);
}

// Decimal number at the start of text, clamped to [lo, hi]; empty or no number gives 0.
int ClampedNumber(const char* text, long long lo, long long hi) {
  long long n = text ? std::strtoll(text, nullptr, 10) : 0;
  if (n < lo) n = lo;
  if (n > hi) n = hi;
  return static_cast<int>(n);
}

// The first index of an on-demand list page (the -f argument); negative gives 0. The upper
// bound keeps the product numbering and the neighbouring pages' indexes inside int.
int FirstIndex(const PageRun& run) {
  return ClampedNumber(run.szFirstSkuIdx, 0, INT_MAX / 4);
}

// A list inside kListNestingLimit lists being expanded ends the page: the same bound
// whatever the stack, so that the store checker can tell a run's -50 beforehand.
bool ListNestedTooDeeply(const PageContext* ctx) {
  const ScanState& scan = RunOf(ctx).scan;
  if (scan.catLists + scan.prodLists < kListNestingLimit) return false;
  vprint("Tags nested too deeply\n");
  return true;
}

bool IsRegularFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The results of the body expansions of one list. A missing category field
// (-18) leaves a complete expansion behind, so the list goes on and reports it
// at the end; any other failure ends the list.
struct ListResult {
  int last = 0;
  bool fieldMissing = false;
  /// Records r; true when the list may go on.
  bool Keep(int r) {
    if (r == LP_FIELD_WITHOUT_VALUE) {
      fieldMissing = true;
      r = 0;
    }
    last = r;
    return r == 0;
  }
  int Final() const { return last != 0 ? last : fieldMissing ? LP_FIELD_WITHOUT_VALUE : 0; }
};

// Runs the body once more with the page output discarded, so that the scanner
// reaches the block's end comment and the outer scanner resumes after it.
int SkipBody(PageStream* in, PageStream* out, const PageContext& ctx, long bodyPos, int* openBlocks) {
  FILE* page = out->fp;
  out->fp = nullptr;
  std::fseek(in->fp, bodyPos, SEEK_SET);
  ++*openBlocks;
  int r = ParseTemplate(in, out, &ctx);
  out->fp = page;
  return r;
}

// The generator URL that serves the list page of category (or null) from firstIndex.
std::string ListPageUrl(const char* cfgPath, const char* category, int firstIndex) {
  std::string url = tagtext::GeneratorURL(cfgPath);
  url += "?-c+";
  url += tagtext::BaseName(cfgPath ? cfgPath : "");
  if (category) {
    url += "+-C+";
    url += tagtext::EscapeURL(category);
  }
  url += "+-f+";
  url += std::to_string(firstIndex < 0 ? 0 : firstIndex);
  return url;
}

// Writes one paging link: the target, the image (rewritten into the store's
// paths, with its ALT text when alt is set) or the text arrow,
// and the closing tag.
void WriteLink(PageStream* out, const std::string& target, const char* image, const char* storePath,
               const char* htmlAlias, const char* arrow, const std::string& alt) {
  std::string text = "<A HREF=\"" + target + "\">";
  if (image) {
    std::string img = std::string("<IMG SRC=\"") + image + "\" BORDER=0" + tagtext::AltAttribute(alt) + ">";
    // The rewriting works in place; the buffer holds at least the scanner's tag size.
    std::vector<char> buf(std::max<size_t>(2400, img.size() + 1), '\0');
    std::memcpy(buf.data(), img.c_str(), img.size() + 1);
    HTMLTagTableTest(buf.data(), static_cast<int>(buf.size()), storePath, htmlAlias);
    text += buf.data();
  } else {
    text += arrow;
  }
  text += "</A>";
  tagtext::Emit(out, text);
}

// The target of a paging link to page file number `page` (the page output's name with that
// number inserted; page 0 is the name itself), or the on-demand URL from firstIndex.
std::string LinkTarget(const PageRun& run, PageStream* out, int page, const char* storePath,
                       const char* cfgPath, const char* category, long long firstIndex) {
  if (run.dynamic & DYN_LIST_PAGES) {
    if (firstIndex > INT_MAX) firstIndex = INT_MAX;
    return ListPageUrl(cfgPath, category, static_cast<int>(firstIndex < 0 ? 0 : firstIndex));
  }
  std::string name = out && out->name ? out->name : "";
  if (page != 0) name = tagtext::NumberedPageName(name, page);
  return (tagtext::StartsWithSep(storePath) ? std::string(storePath) : std::string()) + name;
}

// Whether the walk of list under filter (or null) may start at the node where the walk that
// had shown products stopped.
bool ResumesWalk(const ListResume& at, int shown, const SkuListNode* list, const char* filter) {
  return shown != 0 && at.node && at.list == list && at.shown == shown &&
         at.filtered == (filter != nullptr) && (!filter || at.filter == filter);
}

void RecordStop(ListResume* at, int shown, const SkuListNode* list, const SkuListNode* node,
                const char* filter, const std::vector<SkuListNode*>* nodes, size_t nodesAt) {
  at->node = nullptr;
  at->nodes = nodes;
  at->nodesAt = nodesAt;
  try {
    at->filter = filter ? filter : "";
  } catch (const std::bad_alloc&) {
    return;  // the next walk starts from the head
  }
  at->list = list;
  at->node = node;
  at->shown = shown;
  at->filtered = filter != nullptr;
}

// Writes the page of a listed category (named pageName) from catTemplate into the output
// directory; page is the path's buffer.
int WriteListedCategoryPage(const char* catTemplate, const char* name, const char* pageName,
                            const PageContext* ctx, std::string* page, CategoryPageKeys* pageKeys) {
  try {
    page->assign(ctx->outDir ? ctx->outDir : "");
    *page += pageName;
  } catch (const std::bad_alloc&) {
    vprint("Out of memory\n");
    return LP_OUT_OF_MEMORY;
  }
  PageContext pageCtx = *ctx;
  pageCtx.product = nullptr;
  pageCtx.category = name;
  pageCtx.categoryPage = nullptr;
  return WriteCategoryPage(catTemplate, page->c_str(), &pageCtx, pageKeys);
}

// Writes the category list as kept: each category's page (from catTemplate, when given) and
// its body's bytes, in the order of the walk. False, with nothing done, when the body would
// now be written from another plan than the kept one; else true with the list's result in *rc.
bool RepeatCategoryList(const KeptCategoryList& kept, ListBodies& bodies, PageStream* out,
                        const PageContext* ctx, const char* catTemplate, CategoryPageKeys* pageKeys,
                        int* rc) {
  if (kept.entries.empty()) return false;
  PageContext bodyCtx = *ctx;
  bodyCtx.category = kept.entries.front().name.c_str();
  bodyCtx.categoryPage = kept.entries.front().page.c_str();
  ++RunOf(ctx).scan.catLists;  // as while a body is expanded
  const bool samePlan = ListBodyPlan(bodies, &bodyCtx) == kept.plan;
  --RunOf(ctx).scan.catLists;
  if (!samePlan) return false;
  ++CategoryListMemoCounts().repeated;
  ListResult result;
  std::string page;
  size_t from = 0;
  for (const KeptCategoryList::Entry& entry : kept.entries) {
    if (catTemplate && !result.Keep(WriteListedCategoryPage(catTemplate, entry.name.c_str(),
                                                            entry.page.c_str(), ctx, &page, pageKeys))) {
      *rc = result.Final();
      return true;
    }
    WriteOutput(out, kept.bytes.data() + from, entry.end - from);
    from = entry.end;
  }
  bodies.endAt = kept.endAt;
  result.Keep(EndListBodies(bodies));
  *rc = result.Final();
  return true;
}

}  // namespace

void DynamicProdListHref(char* out, int size, const char* cfgPath, const char* category, int firstIndex) {
  if (!out || size <= 0) return;
  lp::CopyBounded(out, size, ListPageUrl(cfgPath, category, firstIndex));
}

void CreatePrevious(const PageRun& run, PageStream* out, int page, const char* image, const char* storePath,
                    const char* cfgPath, const char* category, int perPage) {
  if (!(run.dynamic & DYN_LIST_PAGES) && page < 1) return;
  try {
    std::string target = LinkTarget(run, out, page - 1, storePath, cfgPath, category,
                                    static_cast<long long>(FirstIndex(run)) - perPage);
    std::string alt = image ? tagtext::ConfigValue(cfgPath, "PageGenPrevImageAlt", 256) : std::string();
    WriteLink(out, target, image, storePath, run.szHtmlAlias, "&lt;&lt;", alt);
  } catch (const std::bad_alloc&) {
    vprint("Out of memory\n");
  }
}

void CreateNext(const PageRun& run, PageStream* out, int page, const char* image, const char* storePath,
                const char* cfgPath, const char* category, int perPage) {
  try {
    std::string target = LinkTarget(run, out, page + 1, storePath, cfgPath, category,
                                    static_cast<long long>(FirstIndex(run)) + perPage);
    std::string alt = image ? tagtext::ConfigValue(cfgPath, "PageGenNextImageAlt", 256) : std::string();
    WriteLink(out, target, image, storePath, run.szHtmlAlias, "&gt;&gt;", alt);
  } catch (const std::bad_alloc&) {
    vprint("Out of memory\n");
  }
}

int ProcessCatListBegin(PageStream* in, PageStream* out, const PageContext* ctx, const char* comment,
                        long bodyPos) {
  NoteCategoryRead(ctx);
  if (!ctx || !ctx->catdb || !in || !in->fp) return 0;
  if (ListNestedTooDeeply(ctx)) return LP_NESTED_TOO_DEEPLY;
  PageRun& run = RunOf(ctx);

  OwnedText catTemplate = BlockAttr(comment, kCategoryTemplateAttr);
  // A template kept for the run is known to be a file without asking again on every page.
  if (catTemplate && !IsKeptTemplate(RunOf(ctx), catTemplate.get()) && !IsRegularFile(catTemplate.get())) {
    catTemplate.reset();
  }
  if (catTemplate) {
    lp::CopyBounded(run.szTemplateFile, sizeof run.szTemplateFile, catTemplate.get());
    if ((run.dynamic & (DYN_PRODUCT_PAGES | DYN_LIST_PAGES)) && !(run.dynamic & DYN_PAGE_REQUEST)) {
      // Pages served on demand find the list template through the store configuration,
      // which a page produced on demand leaves as it is.
      CIL_List* items = CIL_CreateList();
      if (items) {
        CIL_AddItem(items, "PageGenShopHomeListTplt", catTemplate.get());
        SetConfigItems(ctx->configPath, items);
        CIL_FreeList(items);
      }
    }
  }
  const bool writesPages = !(run.dynamic & DYN_LIST_PAGES) && catTemplate && ctx->writePage;

  ListBodies bodies{in, bodyPos};
  CategoryPageKeys pageKeys;
  std::string page;
  const std::string listKey = CategoryListKey(in, out, ctx, bodyPos, comment);
  if (std::shared_ptr<const KeptCategoryList> kept = RecallCategoryList(run, listKey)) {
    int rc = 0;
    if (RepeatCategoryList(*kept, bodies, out, ctx, writesPages ? catTemplate.get() : nullptr, &pageKeys,
                           &rc))
      return rc;
  }

  int32_t cookie = 0;
  ProdAttr* rec =
      pdbRetrieveFirstItem
          ? pdbRetrieveFirstItem(ctx->catdb, LEAFPRESS_CALLER_KEY, 1, ctx->dbPath, ctx->configPath,
                                 ctx->apiConfig, ctx->cartDir, &cookie, nullptr, nullptr, nullptr)
          : nullptr;
  if (!rec) return LP_DATABASE_READ_ERROR;

  // An expansion whose every body is written from a plan that depends on the category alone is
  // kept for the next expansion in the same context: the bodies' bytes are copied as they go out.
  std::shared_ptr<KeptCategoryList> keeping;
  OutputCopy copy;
  if (!listKey.empty()) {
    try {
      keeping = std::make_shared<KeptCategoryList>();
    } catch (const std::bad_alloc&) {
    }
  }
  // The copy goes with the list, however it ends (a key is made only for an output without one).
  struct CopyDetach {
    PageStream* out;
    ~CopyDetach() {
      if (out) out->copy = nullptr;
    }
  } detach{keeping ? out : nullptr};
  auto stopKeeping = [&] {
    keeping.reset();
    out->copy = nullptr;
  };

  ListResult result;
  bool expanded = false;
  while (rec) {
    ProdAttr* attr = FindProdAttr(rec, "TILLVANECATEGORY");
    // A record without a category names no category: it gets neither a page nor an expansion.
    OwnedText name(attr && attr->value ? strdup(attr->value) : nullptr);
    bool noCategory = !attr || !attr->value;
    pdbRelease(ctx->catdb, LEAFPRESS_CALLER_KEY, "", rec, nullptr, nullptr);
    rec = nullptr;
    if (!noCategory && !name) {
      vprint("Out of memory\n");
      return LP_OUT_OF_MEMORY;
    }
    if (name) {
      // The category's page file name, for its page and the links of the body.
      tagtext::PageNameBuffer pageName;
      tagtext::SafePageName(name.get(), "c-", pageName);
      if (writesPages && !result.Keep(WriteListedCategoryPage(catTemplate.get(), name.get(), pageName, ctx,
                                                              &page, &pageKeys))) {
        return result.Final();
      }
      PageContext bodyCtx = *ctx;
      bodyCtx.category = name.get();
      bodyCtx.categoryPage = pageName;
      ++RunOf(ctx).scan.catLists;
      expanded = true;
      if (keeping) {
        std::shared_ptr<const TemplatePlan> plan = ListBodyPlan(bodies, &bodyCtx);
        if (!plan || (keeping->plan && keeping->plan != plan) ||
            (!keeping->plan && !KeepableBodyPlan(*plan))) {
          stopKeeping();
        } else if (!keeping->plan) {
          keeping->plan = std::move(plan);
          out->copy = &copy;
        }
      }
      const int rc = ExpandListBody(bodies, out, &bodyCtx);
      if (keeping && (rc != 0 || bodies.scanned || copy.lost)) stopKeeping();
      if (keeping) {
        try {
          keeping->entries.push_back({name.get(), pageName, copy.bytes.size()});
        } catch (const std::bad_alloc&) {
          stopKeeping();
        }
      }
      if (!result.Keep(rc)) return result.Final();
    }
    rec = pdbRetrieveNextItem(ctx->catdb, LEAFPRESS_CALLER_KEY, 1, ctx->dbPath, ctx->configPath,
                              ctx->apiConfig, ctx->cartDir, &cookie, nullptr, nullptr, nullptr);
  }
  const long endAt = bodies.endAt;
  if (!result.Keep(EndListBodies(bodies))) return result.Final();
  if (!expanded) {
    PageContext skipCtx = *ctx;
    skipCtx.category = nullptr;
    skipCtx.categoryPage = nullptr;
    result.Keep(SkipBody(in, out, skipCtx, bodyPos, &RunOf(ctx).scan.catLists));
  } else if (keeping && endAt >= 0) {
    keeping->bytes = std::move(copy.bytes);
    keeping->endAt = endAt;
    KeepCategoryList(run, listKey, std::move(keeping));
  }
  return result.Final();
}

int ProcessProdListBegin(PageStream* in, PageStream* out, const PageContext* ctx, const char* comment,
                         long bodyPos) {
  NoteListWalk(ctx);
  if (!ctx || !in || !in->fp) return 0;
  if (ListNestedTooDeeply(ctx)) return LP_NESTED_TOO_DEEPLY;
  const PageRun& run = RunOf(ctx);

  OwnedText filter;
  if (ctx->category && ctx->category[0]) {
    filter.reset(strdup(ctx->category));
    if (!filter) {
      vprint("Out of memory\n");
      return LP_OUT_OF_MEMORY;
    }
    TrimRight(filter.get());
  }

  int perPage = 10;
  if (ctx->tpltSet && ctx->tpltSet->prodsPerPage != 0) {
    perPage = ctx->tpltSet->prodsPerPage;
  } else if (OwnedText max = BlockAttr(comment, kMaxPerPageAttr)) {
    perPage = ClampedNumber(max.get(), 0, INT_MAX / 4);
  }
  OwnedText nextImage = BlockAttr(comment, kNextAttr);
  OwnedText prevImage = BlockAttr(comment, kPreviousAttr);

  // n numbers the matching products from 1, or from the first index + 1 on an on-demand page
  // whose SKU list already starts there.
  int n = 1;
  bool earlier = false;
  if (run.szFirstSkuIdx[0]) {
    n = FirstIndex(run) + 1;
    earlier = n >= 2;
  }
  auto previousLink = [&] {
    CreatePrevious(run, out, in->counter, prevImage.get(), ctx->storePath, ctx->configPath, filter.get(),
                   perPage);
  };

  ListResult result;
  ListBodies bodies{in, bodyPos};
  PageNameMemo productPage;
  bool full = false;
  bool expanded = false;
  static constexpr char kCategoryAttr[] = "TILLVANECATEGORY";
  // A category's walk goes through the nodes that it stops at (its products and those without
  // a category) instead of past every other category's products.
  const std::vector<SkuListNode*>* nodes = nullptr;
  size_t nodesAt = 0;
  if (filter && !(run.dynamic & DYN_PAGE_REQUEST))
    nodes = SkuNodesOfCategory(ctx->skuList, kCategoryAttr, filter.get());
  SkuListNode* node = ctx->skuList;
  if (ResumesWalk(in->resume, in->shown, ctx->skuList, filter.get())) {
    // The products up to in->shown all matched on the walk that stopped here.
    earlier = earlier || in->shown >= n;
    n = in->shown + 1;
    node = const_cast<SkuListNode*>(in->resume.node);
    const ListResume& at = in->resume;
    if (nodes && at.nodes == nodes && at.nodesAt < nodes->size() && (*nodes)[at.nodesAt] == node) {
      nodesAt = at.nodesAt;
    } else {
      nodes = nullptr;
    }
  }
  if (nodes) node = nodesAt < nodes->size() ? (*nodes)[nodesAt] : nullptr;
  auto nextNode = [&] {
    if (!nodes) return NextSkuNode(node);
    ++nodesAt;
    return nodesAt < nodes->size() ? (*nodes)[nodesAt] : nullptr;
  };
  // The records of a walk name their category in the same place, and most name another one
  // than the filter's, which their first letter tells.
  AttrHint categoryAt;
  const char filterFirst = filter ? FoldAscii(filter.get()[0]) : '\0';
  for (; node && node->sku; node = nextNode()) {
    if (filter) {
      ProdAttr* cat = node->record ? FindProdAttrHinted(node->record, kCategoryAttr, &categoryAt) : nullptr;
      if (!cat) {
        vprint("Error reading database\n");
        return LP_DATABASE_READ_ERROR;
      }
      if (!cat->value || FoldAscii(cat->value[0]) != filterFirst || strcasecmp(cat->value, filter.get()) != 0)
        continue;
    }
    if (in->shown != 0 && n <= in->shown) {
      // Placed on an earlier page file of this list.
      earlier = true;
      ++n;
      continue;
    }
    if (full) {
      if (n - 1 != perPage) {
        previousLink();
        earlier = false;
      }
      CreateNext(run, out, in->counter, nextImage.get(), ctx->storePath, ctx->configPath, filter.get(),
                 perPage);
      // An on-demand page is the one page asked for: no later page file follows it.
      if (!(run.dynamic & (DYN_LIST_PAGES | DYN_PAGE_REQUEST))) ++in->counter;
      in->shown = n - 1;
      RecordStop(&in->resume, in->shown, ctx->skuList, node, filter.get(), nodes, nodesAt);
      full = false;
      break;
    }
    if (perPage != 0 && n % perPage == 0) full = true;
    ++RunOf(ctx).scan.prodLists;
    PageContext bodyCtx = *ctx;
    bodyCtx.product = node;
    bodyCtx.productPage = &productPage;
    expanded = true;
    bool goOn = result.Keep(ExpandListBody(bodies, out, &bodyCtx));
    ++n;
    if (!goOn) return result.Final();
  }
  if (!result.Keep(EndListBodies(bodies))) return result.Final();
  if ((full || earlier) && n - 1 != perPage) previousLink();

  // Without any expansion the read position is still at the body's start: run over the body
  // once without output so that the page continues after the block.
  if (!expanded) {
    PageContext skipCtx = *ctx;
    skipCtx.product = nullptr;
    result.Keep(SkipBody(in, out, skipCtx, bodyPos, &RunOf(ctx).scan.prodLists));
  }
  return result.Final();
}
