#include "product/skulist.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "leafpress/results.h"
#include "product/dbaccess.h"
#include "product/getdata.h"
#include "product/listindex.h"
#include "product/prodinfo.h"
#include "product/skucategories.h"
#include "templateset/pgtpltset.h"
#include "util/vprint.h"

char szDefaultProdPageTmplt[256] = "";

namespace {

/// Releases the record of a product that is not listed; with report, the
/// product is noted in errlist as having no template.
void Skip(ProductDb& d, const char* sku, ProdAttr* record, bool report, FileListNode** errlist) {
  if (report) vprint("No template specified, skipping sku %s\n", sku);
  d.Release(sku, record);
  if (report) FileListAdd(errlist, sku, LP_NO_TEMPLATE);
}

enum class TemplateResult { kNone, kEmpty, kFound };

const char kSkuAttr[] = "SKU";
const char kTemplateAttr[] = "TILLVANETEMPLATE";

/// What a walk of the database works out once and reuses for its records, which share their
/// names: where the SKU and the template display name stand in a record, and the template
/// file of the display name resolved last (the template set does not change during a walk).
struct WalkMemo {
  AttrHint sku, templateName;
  bool known = false;
  std::string displayName;  ///< resolved last
  int found = 0;            ///< whether the set knew it
  char file[256] = "";      ///< its template file then
};

// The template set's template file of a product's display name (PG_TpltGetTemplateFile).
int TemplateFileOf(PG_TemplateSet* set, const char* displayName, char (&file)[256], WalkMemo* memo) {
  if (memo != nullptr && memo->known && memo->displayName == displayName) {
    std::memcpy(file, memo->file, sizeof file);
    return memo->found;
  }
  int found = PG_TpltGetTemplateFile(set, displayName, file, sizeof file, PGK_PRODUCTPAGE);
  if (memo != nullptr) {
    try {
      memo->displayName = displayName;
      memo->found = found;
      std::memcpy(memo->file, file, sizeof file);
      memo->known = true;
    } catch (const std::bad_alloc&) {
      memo->known = false;
    }
  }
  return found;
}

// The product's own template when the set knows its display name, else the
// default product template.
// The template of a product whose display name is displayName (null when it gives none).
TemplateResult ResolveTemplateName(PG_TemplateSet* set, const char* displayName, char (&file)[256],
                                   WalkMemo* memo) {
  file[0] = '\0';
  if (displayName != nullptr && set != nullptr && TemplateFileOf(set, displayName, file, memo) != 0) {
    return file[0] != '\0' ? TemplateResult::kFound : TemplateResult::kEmpty;
  }
  if (szDefaultProdPageTmplt[0] != '\0') {
    std::memcpy(file, szDefaultProdPageTmplt, sizeof file);
    file[sizeof file - 1] = '\0';
    return TemplateResult::kFound;
  }
  vprint("Error resolving template display name\n");
  return TemplateResult::kNone;
}

TemplateResult ResolveTemplate(PG_TemplateSet* set, ProdAttr* record, char (&file)[256],
                               WalkMemo* memo = nullptr) {
  ProdAttr* attr = FindProdAttrHinted(record, kTemplateAttr, memo != nullptr ? &memo->templateName : nullptr);
  return ResolveTemplateName(set, attr != nullptr ? attr->value : nullptr, file, memo);
}

void ResolveDefaultTemplate(PG_TemplateSet* set) {
  if (set == nullptr) return;
  char name[2048];
  if (PG_TpltGetDisplayName(set, "DefaultProductPage", name, sizeof name, PGK_DEFAULTPRODUCTPAGE) != 0) {
    PG_TpltGetTemplateFile(set, name, szDefaultProdPageTmplt, sizeof szDefaultProdPageTmplt,
                           PGK_DEFAULTPRODUCTPAGE);
  }
}

// True when a category filter is given and the record names another category.
bool OutsideCategory(ProdAttr* record, const char* category) {
  if (category == nullptr || *category == '\0') return false;
  ProdAttr* attr = FindProdAttr(record, "TILLVANECATEGORY");
  return attr != nullptr && attr->value != nullptr && builtin_reader::my_stricmp(attr->value, category) != 0;
}

int SkipCount(const char* firstIndex) {
  if (firstIndex == nullptr) return 0;
  long n = std::strtol(firstIndex, nullptr, 10);
  if (n < 0) return 0;
  return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

char* CopyString(const char* s) {
  return s != nullptr ? strdup(s) : nullptr;
}

// A malloc'd deep copy of a record; a null record gives one holding only the
// terminator. Null when memory runs out.
ProdAttr* CopyRecord(const ProdAttr* record) {
  size_t count = 0;
  while (record != nullptr && record[count].name != nullptr) ++count;
  ProdAttr* copy = static_cast<ProdAttr*>(std::calloc(count + 1, sizeof(ProdAttr)));
  if (copy == nullptr) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    copy[i].name = CopyString(record[i].name);
    copy[i].value = CopyString(record[i].value);
    if (copy[i].name == nullptr || (record[i].value != nullptr && copy[i].value == nullptr)) {
      std::free(copy[i].name);
      std::free(copy[i].value);
      copy[i].name = nullptr;
      FreeProdRecord(copy);
      return nullptr;
    }
  }
  return copy;
}

}  // namespace

SkuListNode* NewSkuListNode(const char* sku) {
  return NewSkuListNode(sku, nullptr);
}

// The texts follow the node in its allocation: a list of a million products then takes
// two allocations less for each, when it is made and when it goes.
bool HasSku(ProdAttr* record) {
  ProdAttr* sku = record != nullptr ? FindProdAttr(record, kSkuAttr) : nullptr;
  return sku != nullptr && sku->value != nullptr;
}

SkuListNode* NewSkuListNode(const char* sku, const char* templateFile) {
  const size_t skuBytes = sku != nullptr ? std::strlen(sku) + 1 : 0;
  const size_t fileBytes = templateFile != nullptr ? std::strlen(templateFile) + 1 : 0;
  SkuListNode* node = static_cast<SkuListNode*>(std::malloc(sizeof(SkuListNode) + skuBytes + fileBytes));
  if (node == nullptr) return nullptr;
  *node = SkuListNode{};
  char* text = reinterpret_cast<char*>(node + 1);
  if (sku != nullptr) {
    node->sku = static_cast<char*>(std::memcpy(text, sku, skuBytes));
    text += skuBytes;
  }
  if (templateFile != nullptr) {
    node->templateFile = static_cast<char*>(std::memcpy(text, templateFile, fileBytes));
    node->templateInNode = true;
  }
  return node;
}

namespace {

// Gives node the malloc'd template file name file in place of its own.
void ReplaceTemplateFile(SkuListNode* node, char* file) {
  if (!node->templateInNode) std::free(node->templateFile);
  node->templateFile = file;
  node->templateInNode = false;
}

enum class Taken { kListed, kPassed, kOutOfMemory };

// A product without a template of its own or a default one: the run tells of it at its end.
void NoteLeftOut(std::vector<LeftOutProduct>& leftOut, const char* sku, ProdAttr* record) {
  ProdAttr* name = FindProdAttr(record, kTemplateAttr);
  try {
    leftOut.push_back({sku, name != nullptr && name->value != nullptr ? name->value : ""});
  } catch (const std::bad_alloc&) {
    // the note is lost, the run is not
  }
}

// Lists record at *tail when it qualifies (tail moves on), releases it otherwise.
Taken TakeRecord(ProductDb& d, ProdAttr* record, PG_TemplateSet* set, const char* category,
                 FileListNode** errlist, SkuListNode**& tail, WalkMemo* memo = nullptr,
                 std::vector<LeftOutProduct>* leftOut = nullptr) {
  if (OutsideCategory(record, category)) {
    d.Release("", record);
    return Taken::kPassed;
  }
  ProdAttr* skuAttr = FindProdAttrHinted(record, kSkuAttr, memo != nullptr ? &memo->sku : nullptr);
  if (skuAttr == nullptr || skuAttr->value == nullptr) {
    d.Release("", record);
    return Taken::kPassed;
  }
  char file[256];
  TemplateResult t = ResolveTemplate(set, record, file, memo);
  SkuListNode* node = NewSkuListNode(skuAttr->value, t == TemplateResult::kFound ? file : nullptr);
  if (node == nullptr) {
    vprint("Out of memory\n");
    d.Release("", record);
    return Taken::kOutOfMemory;
  }
  if (t != TemplateResult::kFound) {
    if (t == TemplateResult::kNone && leftOut != nullptr) NoteLeftOut(*leftOut, node->sku, record);
    Skip(d, node->sku, record, t == TemplateResult::kEmpty, errlist);
    FreeSkuList(node);
    return Taken::kPassed;
  }
  node->record = record;
  *tail = node;
  tail = &node->next;
  return Taken::kListed;
}

/// The list index of a built-in reader database, through which a walk seeks to its first
/// product and, filtered by a category, from one record of the category to the next, instead
/// of reading every record on the way.
struct IndexedWalk {
  builtin_reader::ListIndex index;
  builtin_reader::ListIndex::Selection selection;
  bool jumps = false;    ///< the walk goes through the selection alone
  uint64_t ordinal = 0;  ///< of the record read last
};

// Whether every product lists as far as its template goes (ResolveTemplate finds a file)
// whatever template display name it gives, or none: only then does a product's place in a
// list follow from the index.
// Whether the products that give the template display name name (null: none) list as far as
// their template goes (ResolveTemplate finds a file); set is the template set.
int TemplateListed(const char* name, void* set) {
  const bool byDefault = szDefaultProdPageTmplt[0] != '\0';
  char file[256];
  if (name != nullptr && set != nullptr &&
      PG_TpltGetTemplateFile(static_cast<PG_TemplateSet*>(set), name, file, sizeof file, PGK_PRODUCTPAGE) != 0)
    return file[0] != '\0';
  return byDefault;
}

bool AllTemplatesFound(PG_TemplateSet* set, const builtin_reader::ListIndex& index) {
  std::vector<std::string> names;
  bool someWithout = false;
  try {
    if (!index.Templates(&names, &someWithout)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (someWithout && !TemplateListed(nullptr, set)) return false;
  for (const std::string& name : names) {
    if (!TemplateListed(name.c_str(), set)) return false;
  }
  return true;
}

// Opens walk on the built-in reader's database of d for a list filtered by category (null or
// empty: none). False when the walk reads every record instead.
bool OpenIndexedWalk(IndexedWalk& walk, ProductDb& d, PG_TemplateSet* set, const char* category) {
  if (hProdApiLib != nullptr || pdbRetrieveFirstItem != builtin_reader::PAPI_RetrieveFirstItem ||
      pdbRetrieveNextItem != builtin_reader::PAPI_RetrieveNextItem || d.db == nullptr)
    return false;
  if (!walk.index.Open(d.db, static_cast<FILE*>(d.handle)) || walk.index.records == 0 ||
      !AllTemplatesFound(set, walk.index) || !walk.index.Select(category, &walk.selection))
    return false;
  walk.jumps = !walk.selection.all;
  return true;
}

/// The records of a list that a plug-in library gives a page at a time
/// (PAPI_RetrieveListPage). The handle is open only while a page is read: a library is left
/// one handle at a time, whatever the list's pages do meanwhile.
struct PagedWalk {
  std::string category;
  PG_TemplateSet* set = nullptr;
  std::vector<ProdAttr*> records;  ///< the page read last
  size_t at = 0;                   ///< its next record
  intptr_t offset = 0;             ///< the place of the next page's first record
  bool ended = false;              ///< the page read last was the list's last
  PagedWalk() = default;
  PagedWalk(const PagedWalk&) = delete;
  PagedWalk& operator=(const PagedWalk&) = delete;
  ~PagedWalk() {
    for (; at < records.size(); ++at) FreeProdRecord(records[at]);
  }
};

/// Records a plug-in library gives at once: a page of a list and the products that decide its
/// links, in a few calls when the list's walk goes on.
constexpr intptr_t kPagedRecords = 128;

// Reads the page of walk at its offset on the open handle of d. False when the library cannot
// answer by place (the list is walked instead).
bool ReadPage(ProductDb& d, PagedWalk& walk) {
  try {
    walk.records.assign(kPagedRecords, nullptr);
  } catch (const std::bad_alloc&) {
    return false;
  }
  walk.at = 0;
  const intptr_t given = d.ListPage(walk.category.c_str(), walk.offset, kPagedRecords, TemplateListed,
                                    walk.set, walk.records.data());
  if (given < 0 || given > kPagedRecords) {
    walk.records.clear();
    return false;
  }
  walk.records.resize(static_cast<size_t>(given));
  walk.offset += given;
  walk.ended = given < kPagedRecords;
  return true;
}

// The next record of a paged walk, the next page read first when it is due; null at the end.
ProdAttr* NextPaged(ProductDb& d, PagedWalk& walk) {
  if (walk.at == walk.records.size()) {
    if (walk.ended) return nullptr;
    if (!d.Reopen() || !ReadPage(d, walk)) {
      d.Close();
      walk.ended = true;
      return nullptr;
    }
    d.Close();
    if (walk.records.empty()) return nullptr;
  }
  return walk.records[walk.at++];
}

// The record after the one read last: through the index to the next record of its selection
// when the walk jumps, else the next one of the file.
ProdAttr* NextRecord(ProductDb& d, int32_t* cookie, IndexedWalk* walk) {
  if (walk == nullptr || !walk->jumps) return d.Next(cookie);
  uint64_t next = 0;
  if (!walk->selection.After(walk->ordinal, &next) || next >= walk->index.records) return nullptr;
  walk->ordinal = next;
  *cookie = static_cast<int32_t>(static_cast<uint32_t>(walk->index.Offset(next)));
  return d.Next(cookie);
}

/// The rest of a list that is read from the database as far as its walk goes.
struct PendingList {
  std::string db, cfg, apicfg, cartdir, category;
  bool filtered = false;
  ProductDb d;
  int32_t cookie = 0;
  PG_TemplateSet* set = nullptr;
  FileListNode** errlist = nullptr;
  SkuListNode* last = nullptr;  ///< the node read last, whose successor is still unread
  /// The name line of the walk: other walks of the page (a category list) read their own into
  /// the reader's one buffer meanwhile.
  builtin_reader::LineBuffer names;
  IndexedWalk walk;
  bool indexed = false;  ///< the walk goes through walk
  PagedWalk pages;
  bool paged = false;  ///< the walk goes through pages
  /// The record after the one read last.
  ProdAttr* Next() {
    if (paged) return NextPaged(d, pages);
    return NextRecord(d, &cookie, indexed ? &walk : nullptr);
  }
  PendingList(const char* dbPath, const char* cfgPath, const char* apiConfig, const char* cartDir)
      : db(dbPath ? dbPath : ""),
        cfg(cfgPath ? cfgPath : ""),
        apicfg(apiConfig ? apiConfig : ""),
        cartdir(cartDir ? cartDir : ""),
        d(dbPath ? db.c_str() : nullptr, cfg.c_str(), apicfg.c_str(), cartdir.c_str()) {}
};

PendingList* pending = nullptr;

// Reads the first page of a plug-in library's list filtered by category from its product at
// place skip, when the library gives lists a page at a time. False when the list is walked.
bool OpenPagedWalk(PendingList& source, PG_TemplateSet* set, const char* category, int skip) {
  if (hProdApiLib == nullptr || pdbRetrieveListPage == nullptr || source.d.handle == nullptr) return false;
  PagedWalk& walk = source.pages;
  try {
    walk.category = category != nullptr ? category : "";
  } catch (const std::bad_alloc&) {
    return false;
  }
  walk.set = set;
  walk.offset = skip;
  if (!ReadPage(source.d, walk)) return false;
  source.d.Close();
  return true;
}

void DropPending() {
  delete pending;
  pending = nullptr;
}

SkuListNode* BuildSkuList(const char* db, const char* cfg, const char* apicfg, const char* cartdir,
                          PG_TemplateSet* set, const char* category, const char* firstIndex, int limit,
                          FileListNode** errlist, bool asNeeded,
                          std::vector<LeftOutProduct>* leftOut = nullptr) {
  std::unique_ptr<PendingList> source;
  try {
    source = std::make_unique<PendingList>(db, cfg, apicfg, cartdir);
  } catch (const std::bad_alloc&) {
    vprint("Out of memory\n");
    return nullptr;
  }
  ProductDb& d = source->d;
  if (d.handle == nullptr) {
    vprint("Error opening database\n");
    return nullptr;
  }
  int skip = SkipCount(firstIndex);
  ResolveDefaultTemplate(set);
  int32_t& cookie = source->cookie;
  WalkMemo memo;
  IndexedWalk& walk = source->walk;
  const bool filtered = category != nullptr && *category != '\0';
  source->indexed = (skip != 0 || filtered || asNeeded) && OpenIndexedWalk(walk, d, set, category);
  source->paged = !source->indexed && (skip != 0 || filtered || asNeeded) && OpenPagedWalk(*source, set, category, skip);
  // A plug-in's list is read as the walk goes only a page at a time.
  if (hProdApiLib != nullptr || pdbRetrieveNextItem != builtin_reader::PAPI_RetrieveNextItem)
    asNeeded = asNeeded && source->paged;
  ProdAttr* record = nullptr;
  if (source->paged) {
    record = source->Next();
    if (record == nullptr) {
      if (skip != 0) vprint("No more products for product list\n");
      return nullptr;
    }
  } else if (source->indexed) {
    // The product at the first index is the selection's record of that number: every record
    // of the selection lists as far as its template goes.
    if (!walk.selection.Nth(static_cast<uint64_t>(skip), &walk.ordinal) || walk.ordinal >= walk.index.records) {
      if (skip != 0) vprint("No more products for product list\n");
      return nullptr;
    }
    record = builtin_reader::RetrieveItemAt(d.handle, static_cast<long>(walk.index.Offset(walk.ordinal)), &cookie);
  } else {
    record = d.First(&cookie);
  }
  if (record == nullptr) {
    vprint("Error reading database\n");
    return nullptr;
  }

  // Products count towards the first index only when they would be listed.
  if (skip != 0 && !source->indexed && !source->paged) {
    int counter = 0;
    while (record != nullptr) {
      char file[256];
      TemplateResult t = ResolveTemplate(set, record, file, &memo);
      if (t == TemplateResult::kEmpty) vprint("No template specified, skipping sku %s\n", "");
      if (t == TemplateResult::kFound && !OutsideCategory(record, category)) {
        if (counter == skip) break;
        ++counter;
      }
      d.Release("", record);
      record = d.Next(&cookie);
    }
  }
  if (record == nullptr) {
    vprint("No more products for product list\n");
    return nullptr;
  }

  bool limited = limit != 0 && set != nullptr && set->prodsPerPage != 0;
  SkuListNode* head = nullptr;
  SkuListNode** tail = &head;
  int counter = 0;
  for (; record != nullptr; record = source->Next()) {
    if (limited && counter > set->prodsPerPage) {
      d.Release("", record);
      break;
    }
    Taken taken = TakeRecord(d, record, set, category, errlist, tail, &memo, leftOut);
    if (taken == Taken::kOutOfMemory) {
      FreeSkuList(head);
      return nullptr;
    }
    if (taken == Taken::kListed) ++counter;
    if (asNeeded && head != nullptr) {
      // The first product is listed: the others are read when the walk reaches them.
      source->cookie = cookie;
      source->set = set;
      source->errlist = errlist;
      source->filtered = category != nullptr;
      try {
        if (category != nullptr) source->category = category;
      } catch (const std::bad_alloc&) {
        FreeSkuList(head);
        return nullptr;
      }
      source->last = head;
      const char* names = builtin_reader::szNameLine.data ? builtin_reader::szNameLine.data : "";
      source->names.data = strdup(names);
      if (source->names.data == nullptr) {
        vprint("Out of memory\n");
        FreeSkuList(head);
        return nullptr;
      }
      source->names.capacity = std::strlen(names) + 1;
      pending = source.release();
      break;
    }
  }
  return head;
}

}  // namespace

SkuListNode* BuildAllSkuList(const char* db, const char* cfg, const char* apicfg, const char* cartdir,
                             PG_TemplateSet* set, const char* category, const char* firstIndex, int limit,
                             FileListNode** errlist, std::vector<LeftOutProduct>* leftOut) {
  return BuildSkuList(db, cfg, apicfg, cartdir, set, category, firstIndex, limit, errlist, false, leftOut);
}

SkuListNode* BuildSkuListAsNeeded(const char* db, const char* cfg, const char* apicfg, const char* cartdir,
                                  PG_TemplateSet* set, const char* category, const char* firstIndex,
                                  FileListNode** errlist) {
  // A list limited by the template set is short anyway; a plug-in is left one handle at a
  // time (its list is read as needed only a page at a time); verbose messages keep their
  // order; one list at a time is read as it is walked.
  bool asNeeded = pending == nullptr && (set == nullptr || set->prodsPerPage == 0) && !IsVerbose();
  return BuildSkuList(db, cfg, apicfg, cartdir, set, category, firstIndex, 1, errlist, asNeeded);
}

SkuListNode* NextSkuNode(SkuListNode* node) {
  if (node == nullptr) return nullptr;
  if (node->next != nullptr || pending == nullptr || pending->last != node) return node->next;
  SkuListNode** tail = &node->next;
  auto swapNames = [] {
    std::swap(builtin_reader::szNameLine.data, pending->names.data);
    std::swap(builtin_reader::szNameLine.capacity, pending->names.capacity);
  };
  while (node->next == nullptr) {
    swapNames();
    ProdAttr* record = pending->Next();
    swapNames();
    if (record == nullptr ||
        TakeRecord(pending->d, record, pending->set, pending->filtered ? pending->category.c_str() : nullptr,
                   pending->errlist, tail) == Taken::kOutOfMemory) {
      DropPending();
      return nullptr;
    }
  }
  pending->last = node->next;
  return node->next;
}

int CopySkuData(SkuListNode* named, SkuListNode* full) {
  for (SkuListNode* n = named; n != nullptr; n = n->next) {
    if (n->sku == nullptr) continue;
    SkuListNode* f = full;
    while (f != nullptr && (f->sku == nullptr || std::strcmp(f->sku, n->sku) != 0)) f = f->next;
    if (f == nullptr) continue;
    char* file = CopyString(f->templateFile);
    ProdAttr* record = CopyRecord(f->record);
    if ((f->templateFile != nullptr && file == nullptr) || record == nullptr) {
      std::free(file);
      FreeProdRecord(record);
      return 0;
    }
    ReplaceTemplateFile(n, file);
    FreeProdRecord(n->record);
    n->record = record;
  }
  return 1;
}

int FindSkuData(SkuListNode* named, const char* db, const char* cfg, const char* apicfg, const char* cartdir,
                PG_TemplateSet* set, FileListNode** errlist) {
  ProductDb d(db, cfg, apicfg, cartdir);
  if (d.handle == nullptr) {
    vprint("Error opening database\n");
    return LP_DATABASE_NOT_OPENED;
  }
  ResolveDefaultTemplate(set);
  for (SkuListNode* n = named; n != nullptr; n = n->next) {
    if (n->sku == nullptr) continue;
    FreeProdRecord(n->record);
    n->record = d.Retrieve(n->sku);
    if (n->record == nullptr) {
      Skip(d, n->sku, nullptr, true, errlist);
      continue;
    }
    char file[256];
    TemplateResult t = ResolveTemplate(set, n->record, file);
    if (t != TemplateResult::kFound) {
      Skip(d, n->sku, n->record, t == TemplateResult::kEmpty, errlist);
      n->record = nullptr;
      continue;
    }
    ReplaceTemplateFile(n, CopyString(file));
    if (n->templateFile == nullptr) vprint("Out of memory\n");
  }
  return 0;
}

bool SkuListReadAsNeeded() {
  return pending != nullptr;
}

void FreeSkuList(SkuListNode* list) {
  ForgetSkuCategories(list);
  while (list != nullptr) {
    if (pending != nullptr && pending->last == list) DropPending();
    SkuListNode* next = list->next;
    if (!list->templateInNode) std::free(list->templateFile);
    FreeProdRecord(list->record);
    std::free(list);
    list = next;
  }
}
