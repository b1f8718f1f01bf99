#include "driver/check.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/paths.h"
#include "config/storekeys.h"
#include "driver/checkdatabases.h"
#include "driver/checkinputs.h"
#include "engine/templatecheck.h"
#include "index/idxutil.h"
#include "templateset/pgtpltset.h"
#include "util/diagnostics.h"
#include "util/strfuncs.h"

namespace {

bool KnownStoreKey(const std::string& name) {
  for (const std::string& k : StoreConfigKeys()) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

// A line whose name and value are apart by blanks instead of a TAB holds no item of that
// name: its whole text is the name. Reported when the first word is a key (isKnown) or
// nearly one of names; the key it does not set, or empty when not reported.
std::string SpacedLine(const StoreConfig& file, const NamedLine& l, bool (*isKnown)(const std::string&),
                       const std::vector<std::string>& names, Diagnostics& d) {
  if (l.blank == 0) return {};
  std::string word = l.name.substr(0, static_cast<size_t>(l.blank - 1));
  std::string key = isKnown(word) ? word : NearestName(word, names);
  if (key.empty()) return {};
  d.Error(file.path, l.line, l.blank,
          "'" + word + "' and its value are separated by spaces instead of a TAB: the line sets no '" + key +
              "'");
  return key;
}

// Keys that look like a misspelling of a key the program reads; required keys one by one.
void CheckKeys(const StoreConfig& cfg, Diagnostics& d) {
  const std::vector<std::string>& known = StoreConfigKeys();
  std::set<std::string> spaced;  // keys of lines reported as without TAB, in lower case
  for (const NamedLine& l : cfg.names) {
    std::string key = SpacedLine(cfg, l, KnownStoreKey, known, d);
    if (!key.empty()) {
      spaced.insert(Lower(key));
      continue;
    }
    if (KnownStoreKey(l.name)) continue;
    std::string nearest = NearestName(l.name, known);
    if (!nearest.empty()) {
      d.Warning(cfg.path, l.line, 1, "unknown key '" + l.name + "' (did you mean '" + nearest + "'?)");
    }
  }
  auto reported = [&](const char* key) { return spaced.count(Lower(key)) != 0; };
  for (const char* required : {"PageGenTmpltSet", "StoreDir"}) {
    if (cfg.Value(required).empty() && !reported(required))
      d.Error(cfg.path, 0, 0, std::string("required key '") + required + "' is missing");
  }
  if (cfg.Value("ProductDatabase").empty() && cfg.Value("ProductAPILibrary").empty() &&
      !reported("ProductDatabase") && !reported("ProductAPILibrary")) {
    d.Error(cfg.path, 0, 0,
            "required key 'ProductDatabase' is missing (or 'ProductAPILibrary' for a plug-in)");
  }
  std::string allow = cfg.Value("AllowPagegen");
  if (allow.empty() ? !reported("AllowPagegen") : allow[0] == 'n' || allow[0] == 'N') {
    const ConfigLine* l = cfg.Find("AllowPagegen");
    d.Error(cfg.path, l ? l->line : 0, 1,
            "'AllowPagegen' does not allow page generation: every run ends with -16");
  }
}

struct TemplateUse {
  std::string file;
  std::string entry;     // the template set entry that names it
  bool product = false;  // a product page template
  std::string pageDir;   // the directory of its page below the store's, with '/' (or empty)
};

// Every template file that the template set names, once, with the first entry naming it.
std::vector<TemplateUse> SetTemplates(PG_TemplateSet* set) {
  std::vector<TemplateUse> uses;
  std::set<std::string> seen;
  PG_TpltNode* lists[] = {set->productPages, set->defaultProductPage, set->shopHomePages,
                          set->sitePages,    set->searchPage,         set->tillvanePages};
  for (PG_TpltNode* list : lists) {
    bool product = list == set->productPages || list == set->defaultProductPage;
    for (PG_TpltNode* node = list; node != nullptr; node = node->next) {
      if (node->templateFile == nullptr || node->templateFile[0] == '\0') continue;
      if (!seen.insert(node->templateFile).second) continue;
      std::string page = node->outputFile ? node->outputFile : "";
      uses.push_back({node->templateFile, node->displayName ? node->displayName : "", product,
                      page.substr(0, page.rfind('/') + 1)});
    }
  }
  return uses;
}

bool KnownSetKey(const std::string& name) {
  for (const PG_TpltSetKey& key : PG_TpltSetKeys()) {
    size_t n = std::strlen(key.name);
    if (key.prefix ? strncasecmp(name.c_str(), key.name, n) == 0 : strcasecmp(name.c_str(), key.name) == 0)
      return true;
  }
  return false;
}

bool IsEntryKey(const std::string& name) {
  for (const PG_TpltSetKey& key : PG_TpltSetKeys()) {
    size_t n = std::strlen(key.name);
    if (key.prefix
            ? strncasecmp(name.c_str(), key.name, n) == 0
            : strcasecmp(name.c_str(), key.name) == 0 && (strcasecmp(key.name, "DefaultProductPage") == 0 ||
                                                          strcasecmp(key.name, "SearchPage") == 0))
      return true;
  }
  return false;
}

// The template set passes over a line whose name it does not know: a misspelt key loses its
// entry (a page that is never written, a product template that is not there) in silence.
void CheckSetKeys(const StoreConfig& setFile, Diagnostics& d) {
  std::vector<std::string> names;
  for (const PG_TpltSetKey& key : PG_TpltSetKeys()) names.emplace_back(key.name);
  for (const NamedLine& l : setFile.names) {
    if (!SpacedLine(setFile, l, KnownSetKey, names, d).empty() || KnownSetKey(l.name)) continue;
    // A numbered entry's key is its keyword and any text after it (a number, as a rule).
    size_t digits = l.name.find_last_not_of("0123456789") + 1;
    std::string nearest = NearestName(l.name.substr(0, digits), names);
    if (nearest.empty()) continue;
    for (const PG_TpltSetKey& key : PG_TpltSetKeys()) {
      if (key.prefix && nearest == key.name) nearest += l.name.substr(digits);
    }
    d.Error(setFile.path, l.line, 1,
            "unknown key '" + l.name + "' (did you mean '" + nearest +
                "'?): the template set passes over the line");
  }
}

struct Place {
  int line = 0;
  int column = 0;
};

// Where the template set's entries name their templates: the second ';'-separated field of
// the value, found as the loader finds it (runs of ';' are one separator).
std::map<std::string, Place> TemplatePlaces(const StoreConfig& setFile) {
  std::map<std::string, Place> places;
  for (const NamedLine& l : setFile.names) {
    if (!IsEntryKey(l.name)) continue;
    const std::string& v = l.value;
    size_t start = v.find_first_not_of(';');
    if (start == std::string::npos) continue;
    start = v.find_first_not_of(';', std::min(v.find(';', start), v.size()));
    if (start == std::string::npos) continue;
    size_t end = std::min(v.find(';', start), v.size());
    places.emplace(v.substr(start, end - start), Place{l.line, l.valueColumn + static_cast<int>(start)});
  }
  return places;
}

// Category templates whose category lists name themselves: pages within pages without end.
void CheckCategoryNesting(const std::map<std::string, TemplateCheckResult>& results, Diagnostics& d) {
  for (const auto& [file, result] : results) {
    for (const CategoryTemplateUse& use : result.categoryTemplates) {
      if (use.file != file) continue;
      d.Error(Absolute(file), use.line, use.column,
              "the category template '" + use.file +
                  "' lists categories with itself as their template: its pages would nest without end");
    }
  }
}

/// What a store's pages may refer to: the files that the run copies from the template set's
/// directories, and the pages that it writes.
struct StoreFiles {
  std::string storeDir;  ///< "StoreDir" with a '/' at its end (empty: not set)
  std::string setDir;    ///< the template set's directory (from the template directory)
  std::set<std::string> pages;
  PG_TemplateSet* set;

  bool Has(const std::string& rel) const {
    if (pages.count(rel) != 0) return true;
    size_t slash = rel.rfind('/');
    std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    // Product and category pages are named after their records; a paged page has its number.
    if (name.rfind("p-", 0) == 0 || name.rfind("c-", 0) == 0) return true;
    size_t dot = rel.rfind('.');
    if (dot != std::string::npos && dot > 0 && std::isdigit(static_cast<unsigned char>(rel[dot - 1]))) {
      size_t stem = rel.find_last_not_of("0123456789", dot - 1) + 1;
      if (pages.count(rel.substr(0, stem) + rel.substr(dot)) != 0) return true;
    }
    // The run copies the set's directories (not its own files), less those it excludes.
    if (slash == std::string::npos) return false;
    for (size_t from = 0, sep; (sep = rel.find('/', from)) != std::string::npos; from = sep + 1) {
      if (PG_TpltIsDirCopyExcluded(set, rel.substr(from, sep - from).c_str())) return false;
    }
    return IsFile(setDir + "/" + rel);
  }
};

StoreFiles FilesOf(const StoreConfig& cfg, PG_TemplateSet* set, const std::string& setPath) {
  StoreFiles f{cfg.Value("StoreDir"), lp::WithoutExtension(setPath), {}, set};
  if (!f.storeDir.empty() && f.storeDir.back() != '/') f.storeDir += '/';
  for (PG_TpltNode* list : {set->shopHomePages, set->sitePages, set->tillvanePages}) {
    for (PG_TpltNode* node = list; node != nullptr; node = node->next) {
      if (node->outputFile != nullptr) f.pages.insert(node->outputFile);
    }
  }
  return f;
}

// The src= and href= values that name a file of the store which is not there. Values that the
// run fills in (fields, link prefixes, tags), other sites, and paths outside the store's
// directory are not looked at.
void CheckReferences(const std::string& file, const TemplateCheckResult& r, const std::string& pageDir,
                     const StoreFiles& f, Diagnostics& d) {
  for (const TemplateReference& ref : r.references) {
    std::string t = ref.target.substr(0, ref.target.find('?'));
    if (t.empty() || t.find_first_of("#%<:&\\ \t") != std::string::npos || t.rfind("//", 0) == 0) continue;
    std::string rel = (ref.fromStore ? "" : pageDir) + t;  // a relative one from where the page is
    if (t[0] == '/') {
      if (f.storeDir.empty() || t.rfind(f.storeDir, 0) != 0) continue;
      rel = t.substr(f.storeDir.size());
    }
    if (rel.empty() || rel.back() == '/' || HasDotDotComponent(rel) || f.Has(rel)) continue;
    std::string source = f.setDir + "/" + rel;
    if (IsFile(source)) {
      d.Warning(file, ref.line, ref.column,
                "'" + ref.target + "' is in a directory that 'CopyExcludesDirs' keeps out of the store: '" +
                    Absolute(source) + "' is not copied, and it will not be found");
    } else {
      d.Warning(file, ref.line, ref.column,
                "'" + ref.target + "' is no file of the template set ('" + Absolute(f.setDir) + "/" + rel +
                    "' does not exist) and no page of the store: it will not be found");
    }
  }
}

}  // namespace

int CheckStore(const char* cfgWord) {
  Diagnostics d;
  char cfgPath[256];
  lp::CopyBounded(cfgPath, sizeof cfgPath, cfgWord);
  ResolvePath(cfgPath, sizeof cfgPath);
  StoreConfig cfg;
  if (!ReadStoreConfig(cfgPath, cfg)) {
    d.Error(cfgPath, 0, 0, "the store configuration cannot be read");
    return d.Status();
  }
  cfg.path = Absolute(cfgPath);
  Input("store configuration", cfgPath);
  CheckKeys(cfg, d);

  std::string db = cfg.Value("ProductDatabase");
  std::string lib = cfg.Value("ProductAPILibrary");
  bool allowIndex = !cfg.Value("AllowIndex").empty() && std::tolower(cfg.Value("AllowIndex")[0]) == 'y';
  if (allowIndex) {
    if (!IsFile(lpWaisCfg)) {
      d.Error(Absolute(lpWaisCfg), 0, 0,
              "the search gateway template is missing: the search page cannot be written");
    } else {
      Input("search gateway template", lpWaisCfg);
      std::ifstream in(lpWaisCfg);
      std::string line;
      bool title = false;
      while (std::getline(in, line)) title = title || line.rfind("PageTitle", 0) == 0;
      if (!title) {
        d.Error(Absolute(lpWaisCfg), 0, 0,
                "no 'PageTitle' line: the search page gets no name and fails with -8");
      }
    }
  }

  // The template directory: everything the template set names is found from there.
  std::string templateDir = cfg.Value("PageGenTemplateDir");
  if (!templateDir.empty() && chdir(templateDir.c_str()) != 0) {
    const ConfigLine* l = cfg.Find("PageGenTemplateDir");
    d.Error(cfg.path, l ? l->line : 0, l ? l->valueColumn : 1,
            "the template directory '" + templateDir + "' cannot be entered");
  }
  Input("template directory", ".");

  // The databases, as paths from the program's directory.
  Databases dbs;
  if (!lib.empty()) {
    std::string libPath = FromProgramDir(lib);
    Input("product API library", libPath);
    ReadPluginDatabases(cfg, libPath, dbs, d);
  } else if (!db.empty()) {
    ReadTextDatabases(cfg, FromProgramDir(db), dbs, d);
  }

  std::string setName = cfg.Value("PageGenTmpltSet");
  if (setName.empty()) return d.Status();
  std::string setPath = setName + ".cfg";
  PG_TemplateSet* set = IsFile(setPath) ? PG_InitTemplateSet(setPath.c_str()) : nullptr;
  StoreConfig setFile;
  if (set == nullptr || !ReadStoreConfig(setPath, setFile)) {
    const ConfigLine* l = cfg.Find("PageGenTmpltSet");
    d.Error(cfg.path, l ? l->line : 0, l ? l->valueColumn : 1,
            "the template set '" + Absolute(setPath) + "' cannot be loaded: every run ends with -5");
    if (set != nullptr) PG_ShutdownTemplateSet(set);
    return d.Status();
  }
  setFile.path = Absolute(setPath);
  Input("template set", setPath);
  CheckSetKeys(setFile, d);
  std::map<std::string, Place> places = TemplatePlaces(setFile);
  StoreFiles files = FilesOf(cfg, set, setPath);

  TemplateCheckInput input;
  input.databasesUnknown = dbs.unknown;
  if (dbs.products.readable) input.productColumns = &dbs.products.columns;
  if (dbs.categories.readable) input.categoryColumns = &dbs.categories.columns;
  std::map<std::string, TemplateCheckResult> results;
  std::vector<TemplateUse> uses = SetTemplates(set);
  std::set<std::string> listed;
  for (const TemplateUse& u : uses) listed.insert(u.file);
  for (size_t i = 0; i < uses.size(); ++i) {
    const TemplateUse use = uses[i];  // a copy: the loop may add to uses
    if (!IsFile(use.file)) {
      Place at = places.count(use.file) ? places[use.file] : Place{};
      d.Error(setFile.path, at.line, at.column,
              "the entry '" + use.entry + "' names the template '" + use.file + "', which does not exist");
      continue;
    }
    std::string shown = Absolute(use.file);
    TemplateCheckResult r = CheckTemplate(use.file, shown, input, d);
    if (r.empty && use.product) {
      d.Error(shown, 0, 0, "the product template is empty: every product page written from it has no byte");
    }
    CheckReferences(shown, r, use.pageDir, files, d);
    for (const CategoryTemplateUse& c : r.categoryTemplates) {
      if (!IsFile(c.file)) {
        d.Error(shown, c.line, c.column, "the category template '" + c.file + "' does not exist");
      } else if (results.count(c.file) == 0 && listed.insert(c.file).second) {
        uses.push_back({c.file, "CategoryTemplate", false, ""});
      }
    }
    results[use.file] = std::move(r);
  }
  CheckCategoryNesting(results, d);
  std::string dynamicLists = cfg.Value("PageGenDynamicListPages");
  CheckProducts(dbs, set, !dynamicLists.empty() && std::tolower(dynamicLists[0]) == 'y', d);
  for (PG_TpltNode* node = set->secureFiles; node != nullptr; node = node->next) {
    if (node->displayName == nullptr || HasDotDotComponent(node->displayName)) {
      d.Error(setFile.path, 0, 0,
              std::string("the secure file '") + (node->displayName ? node->displayName : "") +
                  "' reaches outside the store");
    }
  }
  PG_ShutdownTemplateSet(set);
  return d.Status();
}
