// The template scanner: expands one template into one page, substituting
// product and category fields and handing every closed tag to the handlers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/pagerun.h"

struct SkuListNode;
struct AttrPool;
struct PG_TemplateSet;
struct PageContext;
struct PlanRecorder;
struct AttrHint;
struct PageDigest;

/// How a category list has the page writer write a category page: the one
/// way back up from the scanner to the page writer. Same contract as
/// GenerateHtmlPage.
using WritePageFn = int (*)(const char* templatePath, const char* outputPath, const PageContext* ctx);

/// Where the walk of a paged product list stopped on the previous page file: the next page
/// file's walk starts there instead of skipping from the head of the list. It applies only to
/// the same list, the same category filter and the same count of products already shown.
struct ListResume {
  const SkuListNode* list = nullptr;
  const SkuListNode* node = nullptr;  ///< first product of the next page file
  int32_t shown = 0;
  bool filtered = false;
  std::string filter;
  /// The category's nodes that the walk went through (skucategories.h) and the place of node
  /// among them; null when it went through the list itself.
  const std::vector<SkuListNode*>* nodes = nullptr;
  size_t nodesAt = 0;
};

/// What a page's output received while this was attached to its stream (PageStream::copy).
struct OutputCopy {
  std::string bytes;
  bool lost = false;  ///< memory ran out: bytes are not all that was written
};

/// The template input or the page output of one page, owned by the page writer.
struct PageStream {
  FILE* fp;
  char* name;
  int32_t counter;
  int32_t shown;
  ListResume resume{};
  const char* path = nullptr;        ///< input only: the template's path, when it is known
  PlanRecorder* recorder = nullptr;  ///< output only: collects the template's plan (tplplan.h)
  OutputCopy* copy = nullptr;        ///< output only: receives what is written to fp while set
  PageDigest* digest = nullptr;      ///< output only: hashes what is written to the page file
};

/// The page context that travels unchanged from the page writer through the
/// scanner to the tag handlers (arguments 3 to 15 of the scanner). It is made from the run
/// whose page it expands: every context has one.
struct PageContext {
  explicit PageContext(PageRun& pageRun) : run(&pageRun) {}
  void* catdb = nullptr;             ///< category database handle, or null
  SkuListNode* product = nullptr;    ///< product whose fields are substituted, or null
  const char* category = nullptr;    ///< category whose fields are substituted, or null
  const char* dbPath = nullptr;      ///< category database path (first product API parameter)
  const char* configPath = nullptr;  ///< store configuration path
  const char* apiConfig = nullptr;   ///< "ProductAPILibConfig"
  const char* cartDir = nullptr;     ///< "ShoppingCartDirectory"
  const char* outDir = nullptr;      ///< output directory, ending in '/'
  const char* storePath = nullptr;   ///< URL path of the store's pages, ending in '/'
  AttrPool* attrPool = nullptr;
  SkuListNode* skuList = nullptr;  ///< list that product list blocks walk, or null
  PG_TemplateSet* tpltSet = nullptr;
  int secure = 0;
  PageRun* const run;               ///< the run's settings, lists and scanner state
  WritePageFn writePage = nullptr;  ///< writes the category pages of a category list, or null
  /// The page file name of category ("c-" and its safe name), when a category list worked it
  /// out for the expansion of its body; else null.
  const char* categoryPage = nullptr;
  /// Where a product list keeps the page file name of the product of the expansion of its body
  /// once a link worked it out (a listed product is mostly linked twice); else null.
  struct PageNameMemo* productPage = nullptr;
};

/// The page file name of one product: the SKU it was made of (that very text) and the name.
struct PageNameMemo {
  const char* of = nullptr;
  char name[256];
};

/// State of one scanner invocation that the store-wide tag handlers share.
struct ScanInvocation {
  char szSecureStoreDir[256];  ///< "SecureStoreDir" with a trailing '/', secure pages only
  FILE* savedFp;               ///< the page's own stream while a text block is open
  int blockOpen;               ///< 1 while a text block is open
};

/// The run of a page context.
inline PageRun& RunOf(const PageContext* ctx) { return *ctx->run; }
/// Expands the template from the input's current position. 0, -18 (complete page with a
/// category field without value), -50 nesting, -10 read error, -17, -1, -8, or a handler's result.
int ParseTemplate(PageStream* in, PageStream* out, const PageContext* ctx);
/// Writes count bytes to the stream when its fp is set; always 0.
int WriteOutput(PageStream* out, const char* bytes, size_t count);
/// Writes a NUL-terminated text through WriteOutput.
int WriteOutputStr(PageStream* out, const char* text);

/// Whether an invocation starting here would nest too deeply (said under -v), as
/// ParseTemplate tests first.
bool InvocationTooDeep(const PageContext* ctx);
/// The secure store directory of an invocation for a page of ctx: "SecureStoreDir" with a
/// trailing '/' on secure pages, else empty.
void StartInvocation(const PageContext* ctx, ScanInvocation* inv);

/// The text that the product field of attribute name (written fieldText in the template) puts
/// into a page of ctx: the product's value, a default image (noted on the error list), or " ".
/// Image fields come URL-escaped. The text lives until the next call.
const char* ProductFieldText(const PageContext* ctx, const ScanInvocation& inv, const char* name,
                             const char* fieldText, AttrHint* hint = nullptr);

/// The value of the category field of attribute name (written fieldText in the template) on a
/// page of ctx, looked up in the category database for the length of the object.
struct CategoryValue {
  CategoryValue(const PageContext* ctx, const char* name, const char* fieldText);
  ~CategoryValue();
  CategoryValue(const CategoryValue&) = delete;
  CategoryValue& operator=(const CategoryValue&) = delete;
  const char* value = nullptr;  ///< null when the category has no record: the field stays as written
  bool missing = false;         ///< no value: the page's result is -18, the field is on the error list
 private:
  const PageContext* ctx_;
  struct ProdAttr* record_ = nullptr;
};
