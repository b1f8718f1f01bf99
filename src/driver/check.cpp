#include "driver/check.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/paths.h"
#include "config/storekeys.h"
#include "engine/templatecheck.h"
#include "index/idxutil.h"
#include "product/dbcheck.h"
#include "templateset/pgtpltset.h"
#include "util/diagnostics.h"
#include "util/strfuncs.h"

namespace {

struct ConfigLine {
  int line;
  std::string value;
};

/// The store configuration as name -> first line holding it (names compare without case).
struct StoreConfig {
  std::string path;
  std::map<std::string, ConfigLine> items;         // keyed by the lower-case name
  std::vector<std::pair<std::string, int>> names;  // as written, with their lines

  const ConfigLine* Find(const char* name) const {
    std::string key(name);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = items.find(key);
    return it == items.end() ? nullptr : &it->second;
  }
  std::string Value(const char* name) const {
    const ConfigLine* l = Find(name);
    return l ? l->value : std::string();
  }
};

bool ReadStoreConfig(const std::string& path, StoreConfig& cfg) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  cfg.path = path;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    std::string name = line.substr(0, tab);
    std::string value = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    std::string key = name;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    cfg.items.emplace(std::move(key), ConfigLine{number, std::move(value)});
    cfg.names.emplace_back(std::move(name), number);
  }
  return true;
}

std::string Absolute(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) != nullptr) return buf;
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void Input(const char* what, const std::string& path) {
  std::printf("%s: %s\n", what, Absolute(path).c_str());
}

// Keys that look like a misspelling of a key the program reads; required keys one by one.
void CheckKeys(const StoreConfig& cfg, Diagnostics& d) {
  const std::vector<std::string>& known = StoreConfigKeys();
  for (const auto& [name, line] : cfg.names) {
    bool isKnown = false;
    for (const std::string& k : known) isKnown = isKnown || strcasecmp(k.c_str(), name.c_str()) == 0;
    if (isKnown) continue;
    std::string nearest = NearestName(name, known);
    if (!nearest.empty()) {
      d.Warning(cfg.path, line, 1, "unknown key '" + name + "' (did you mean '" + nearest + "'?)");
    }
  }
  for (const char* required : {"PageGenTmpltSet", "StoreDir"}) {
    if (cfg.Value(required).empty())
      d.Error(cfg.path, 0, 0, std::string("required key '") + required + "' is missing");
  }
  if (cfg.Value("ProductDatabase").empty() && cfg.Value("ProductAPILibrary").empty()) {
    d.Error(cfg.path, 0, 0,
            "required key 'ProductDatabase' is missing (or 'ProductAPILibrary' for a plug-in)");
  }
  std::string allow = cfg.Value("AllowPagegen");
  if (allow.empty() || allow[0] == 'n' || allow[0] == 'N') {
    const ConfigLine* l = cfg.Find("AllowPagegen");
    d.Error(cfg.path, l ? l->line : 0, 1,
            "'AllowPagegen' does not allow page generation: every run ends with -16");
  }
}

// A path of the store configuration as the run resolves it: relative to the program's directory.
std::string FromProgramDir(const std::string& value) {
  if (value.empty()) return value;
  char buf[256];
  lp::CopyBounded(buf, sizeof buf, value);
  ResolvePath(buf, sizeof buf);
  return buf;
}

struct TemplateUse {
  std::string file;
  std::string entry;  // the template set entry that names it
};

// Every template file that the template set names, once, with the first entry naming it.
std::vector<TemplateUse> SetTemplates(PG_TemplateSet* set) {
  std::vector<TemplateUse> uses;
  std::set<std::string> seen;
  PG_TpltNode* lists[] = {set->productPages, set->defaultProductPage, set->shopHomePages,
                          set->sitePages,    set->searchPage,         set->tillvanePages};
  for (PG_TpltNode* node : lists) {
    for (; node != nullptr; node = node->next) {
      if (node->templateFile == nullptr || node->templateFile[0] == '\0') continue;
      if (seen.insert(node->templateFile).second) uses.push_back({node->templateFile, node->displayName});
    }
  }
  return uses;
}

// Category templates whose category lists name themselves as the template of their
// categories. Each use is looked at once.
void CheckCategoryNesting(const std::map<std::string, TemplateCheckResult>& results, Diagnostics& d) {
  for (const auto& [file, result] : results) {
    for (const CategoryTemplateUse& use : result.categoryTemplates) {
      if (use.file != file) continue;
      d.Error(file, use.line, use.column,
              "the category template '" + use.file +
                  "' lists categories with itself as their template: its pages would nest without end");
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
  Input("store configuration", cfgPath);
  CheckKeys(cfg, d);

  std::string db = cfg.Value("ProductDatabase");
  std::string lib = cfg.Value("ProductAPILibrary");
  std::string dbPath = lib.empty() ? FromProgramDir(db) : db;
  bool allowIndex = !cfg.Value("AllowIndex").empty() && std::tolower(cfg.Value("AllowIndex")[0]) == 'y';
  if (allowIndex) {
    if (!IsFile(lpWaisCfg)) {
      d.Error(lpWaisCfg, 0, 0, "the search gateway template is missing: the search page cannot be written");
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
    d.Error(cfg.path, l ? l->line : 0, 1, "the template directory '" + templateDir + "' cannot be entered");
  }
  Input("template directory", ".");

  TabDatabase products, categories;
  if (lib.empty() && !dbPath.empty()) {
    Input("product database", dbPath);
    products = CheckTabDatabase(dbPath, Absolute(dbPath), "SKU", d);
    std::string cdb = lp::WithoutExtension(dbPath) + ".cdb";
    if (IsFile(cdb)) {
      Input("category database", cdb);
      categories = CheckTabDatabase(cdb, Absolute(cdb), "TILLVANECATEGORY", d);
    }
  } else if (!lib.empty()) {
    Input("product API library", FromProgramDir(lib));
  }

  std::string setName = cfg.Value("PageGenTmpltSet");
  if (setName.empty()) return d.Status();
  std::string setPath = setName + ".cfg";
  PG_TemplateSet* set = IsFile(setPath) ? PG_InitTemplateSet(setPath.c_str()) : nullptr;
  if (set == nullptr) {
    d.Error(Absolute(setPath), 0, 0, "the template set cannot be loaded: every run ends with -5");
    return d.Status();
  }
  Input("template set", setPath);

  TemplateCheckInput input;
  if (products.readable) input.productColumns = &products.columns;
  if (categories.readable) input.categoryColumns = &categories.columns;
  std::map<std::string, TemplateCheckResult> results;
  std::vector<TemplateUse> uses = SetTemplates(set);
  std::set<std::string> listed;
  for (const TemplateUse& u : uses) listed.insert(u.file);
  for (size_t i = 0; i < uses.size(); ++i) {
    const TemplateUse use = uses[i];  // a copy: the loop may add to uses
    if (!IsFile(use.file)) {
      d.Error(Absolute(setPath), 0, 0,
              "the entry '" + use.entry + "' names the template '" + use.file + "', which does not exist");
      continue;
    }
    TemplateCheckResult r = CheckTemplate(use.file, use.file, input, d);
    for (const CategoryTemplateUse& c : r.categoryTemplates) {
      if (!IsFile(c.file)) {
        d.Error(use.file, c.line, c.column, "the category template '" + c.file + "' does not exist");
      } else if (results.count(c.file) == 0 && listed.insert(c.file).second) {
        uses.push_back({c.file, "CategoryTemplate"});
      }
    }
    results[use.file] = std::move(r);
  }
  CheckCategoryNesting(results, d);

  // Products whose template does not resolve are left out of the run.
  bool hasDefault = set->defaultProductPage != nullptr;
  for (const TabDatabaseRow& row : products.rows) {
    char file[256];
    if (row.tmpl.empty() || strcasecmp(row.tmpl.c_str(), "NA") == 0) {
      if (!hasDefault) d.Error(Absolute(dbPath), row.line, 1, "product '" + row.key + "' has no template");
    } else if (!PG_TpltGetTemplateFile(set, row.tmpl.c_str(), file, sizeof file, PGK_PRODUCTPAGE) &&
               !hasDefault) {
      d.Error(
          Absolute(dbPath), row.line, 1,
          "product '" + row.key + "' names the template '" + row.tmpl + "', which the template set lacks");
    }
  }
  for (PG_TpltNode* node = set->secureFiles; node != nullptr; node = node->next) {
    if (node->displayName == nullptr || HasDotDotComponent(node->displayName)) {
      d.Error(Absolute(setPath), 0, 0,
              std::string("the secure file '") + (node->displayName ? node->displayName : "") +
                  "' reaches outside the store");
    }
  }
  PG_ShutdownTemplateSet(set);
  return d.Status();
}
