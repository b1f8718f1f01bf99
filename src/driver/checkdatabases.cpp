#include "driver/checkdatabases.h"

#include <strings.h>

#include <cctype>
#include <map>
#include <set>

#include "engine/tagtext.h"
#include "pages/pagekinds.h"
#include "product/dbaccess.h"
#include "product/dbpaths.h"
#include "util/strfuncs.h"

namespace {

// An absent attribute and one with a null value both read as "", so a row's strings can be built
// from the result without a test.
const char* ValueOf(ProdAttr* record, const char* name) {
  ProdAttr* a = FindProdAttr(record, name);
  return a && a->value ? a->value : "";
}

// A database walked through the product API: its columns are the attribute names of its first
// record (a plug-in gives every record the same names), its rows its records in walk order.
TabDatabase WalkDatabase(ProductDb& db, const char* keyName) {
  TabDatabase t;
  int32_t cookie = 0;
  for (ProdAttr* record = db.First(&cookie); record != nullptr; record = db.Next(&cookie)) {
    // readable also marks the first record as seen: a walk without records leaves it false and the
    // columns empty.
    if (!t.readable) {
      // The attribute array ends at the entry whose name is null.
      for (ProdAttr* a = record; a->name != nullptr; ++a) t.columns.emplace_back(a->name);
      t.readable = true;
    }
    TabDatabaseRow row{0, ValueOf(record, keyName), ValueOf(record, "TILLVANETEMPLATE"),
                       ValueOf(record, "TILLVANECATEGORY"), 1};
    // Without an attribute called keyName, the record's first value serves as the key. An
    // attribute that is there but empty leaves the key empty.
    if (FindProdAttr(record, keyName) == nullptr && record->name != nullptr && record->value != nullptr)
      row.key = record->value;
    t.rows.push_back(std::move(row));
    // The row has its own copies of the strings by now, so the record can be given back before the
    // next one is fetched.
    db.Release("", record);
  }
  return t;
}

// What a product's category link and a category's page must agree on: the page file's name
// (as both name it), or for lists served on demand the category compared as the list does.
std::string CategoryPageKey(std::string name, bool onDemand) {
  // Names that give the same page file count as the same category here, even if they are spelled
  // differently.
  if (!onDemand) return tagtext::SafePageName(name.c_str(), "c-");
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  // With trailing blanks dropped and case folded, "Garden Tools " and "garden tools" both give
  // "garden tools".
  return Lower(std::move(name));
}

}  // namespace

void ReadTextDatabases(const StoreConfig& cfg, const std::string& dbPath, Databases& dbs, Diagnostics& d) {
  dbs.file = Absolute(dbPath);
  if (!IsFile(dbPath)) {
    const ConfigLine* l = cfg.Find("ProductDatabase");
    d.Error(cfg.path, l->line, l->valueColumn,
            "the product database '" + dbs.file + "' does not exist: every run ends with -2");
    // Tells the template check that missing columns mean an unread database, not one without
    // columns.
    dbs.unknown = true;
    return;
  }
  Input("product database", dbPath);
  dbs.products = CheckTabDatabase(dbPath, dbs.file, "SKU", d);
  // The category database is optional: if it is absent, categories stays unreadable and
  // CheckProducts skips the category comparison.
  std::string cdb = DatabaseBeside(dbPath, BesideDb::kCategories);
  if (IsFile(cdb)) {
    Input("category database", cdb);
    dbs.categories = CheckTabDatabase(cdb, Absolute(cdb), "TILLVANECATEGORY", d);
  }
}

void ReadPluginDatabases(const StoreConfig& cfg, const std::string& libPath, Databases& dbs, Diagnostics& d) {
  const ConfigLine* libLine = cfg.Find("ProductAPILibrary");
  const ConfigLine* apiLine = cfg.Find("ProductAPILibConfig");
  // Errors on opening or on an empty database point at the library's configuration line if there
  // is one, otherwise at the line naming the library.
  const ConfigLine* at = apiLine ? apiLine : libLine;
  dbs.file = cfg.path;
  dbs.line = at->line;
  // Set before anything can fail, so both early returns leave it true; it is cleared once the
  // product database has opened and been walked.
  dbs.unknown = true;
  if (!InitProdAPI(libPath.c_str())) {
    d.Error(cfg.path, libLine->line, libLine->valueColumn,
            "the product API library '" + libPath + "' cannot be used: every run ends with -6");
    return;
  }
  std::string db = cfg.Value("ProductDatabase");
  std::string apiConfig = FromProgramDir(cfg.Value("ProductAPILibConfig"));
  std::string cartDir = FromProgramDir(cfg.Value("ShoppingCartDirectory"));
  {
    ProductDb products(db.c_str(), cfg.path.c_str(), apiConfig.c_str(), cartDir.c_str());
    if (products.handle == nullptr) {
      d.Error(cfg.path, at->line, at->valueColumn,
              "the product API library cannot open the product database" +
                  (apiConfig.empty() ? std::string() : " '" + apiConfig + "'") + ": every run ends with -6");
      ShutdownProdAPI();
      return;
    }
    // The rows outlive the connection: products is destroyed at the end of this block, before the
    // category database is opened.
    dbs.products = WalkDatabase(products, "SKU");
  }
  dbs.unknown = false;
  if (dbs.products.rows.empty()) {
    d.Error(cfg.path, at->line, at->valueColumn,
            "the product database has no records through the product API library: a full run would "
            "delete every page");
  }
  char cdb[256];
  CategoryDbPath(db.c_str(), cdb, sizeof cdb);
  {
    ProductDb categories(cdb, cfg.path.c_str(), apiConfig.c_str(), cartDir.c_str());
    // A category database that does not open is not reported; categories just stays unreadable.
    if (categories.handle != nullptr) dbs.categories = WalkDatabase(categories, "TILLVANECATEGORY");
  }
  ShutdownProdAPI();
}

// Products whose template does not resolve are left out of the run; a product whose category
// the category database lacks has no category page to link to.
void CheckProducts(const Databases& dbs, PG_TemplateSet* set, bool onDemandLists, Diagnostics& d) {
  auto report = [&](const TabDatabaseRow& row, int column, const std::string& message) {
    if (row.line > 0) {
      d.Error(dbs.file, row.line, column, message);
    } else {
      d.Error(dbs.file, dbs.line, 1, message + " (a record of the product API library)");
    }
  };
  // A default product page stands in both for an empty or "NA" template and for a name that does
  // not resolve, so with one neither is an error.
  bool hasDefault = set->defaultProductPage != nullptr;
  for (const TabDatabaseRow& row : dbs.products.rows) {
    char file[256];
    if (row.tmpl.empty() || strcasecmp(row.tmpl.c_str(), "NA") == 0) {
      if (!hasDefault) report(row, 1, "product '" + row.key + "' has no template");
    } else if (!PG_TpltGetTemplateFile(set, row.tmpl.c_str(), file, sizeof file, PGK_PRODUCTPAGE) &&
               !hasDefault) {
      report(row, 1,
             "product '" + row.key + "' names the template '" + row.tmpl + "', which the template set lacks");
    }
  }
  // Without this return, each product with a category would be reported as lacking its page.
  if (!dbs.categories.readable) return;
  std::set<std::string> pages;
  std::map<std::string, std::string> spellings;  // folded category name -> as the database has it
  for (const TabDatabaseRow& row : dbs.categories.rows) {
    pages.insert(CategoryPageKey(row.key, onDemandLists));
    // Folded even when pages are compared by file name, so that a failed match can still show the
    // database's own spelling. With on-demand lists both keys are equal, and a miss in pages is a
    // miss here too.
    spellings.emplace(CategoryPageKey(row.key, true), row.key);
  }
  for (const TabDatabaseRow& row : dbs.products.rows) {
    // A product without a category has no category link.
    if (row.category.empty() || strcasecmp(row.category.c_str(), "NA") == 0) continue;
    if (pages.count(CategoryPageKey(row.category, onDemandLists)) != 0) continue;
    auto spelt = spellings.find(CategoryPageKey(row.category, true));
    std::string what = spelt == spellings.end()
                           ? "which the category database lacks"
                           : "which the category database spells '" + spelt->second + "'";
    report(row, row.categoryColumn,
           "product '" + row.key + "' is in the category '" + row.category + "', " + what +
               ": its category links (PG_CATEGORYFILE#) lead to a page that is never written");
  }
}
