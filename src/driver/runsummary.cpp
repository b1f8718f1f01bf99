/*
 * Folds the list of failed pages into groups and turns each group into one line of text.
 * RunSummaryLines walks the list once and gathers entries in Group values, in the order in which
 * their kinds first appear; Line and Names then word them, and the products left out follow,
 * grouped by template. PrintRunSummary sends the result to standard error. All state is local to a
 * call, so nothing carries over from one summary to the next.
 */
#include "driver/runsummary.h"

#include <cstdio>
#include <map>
#include <unordered_set>
#include <utility>

#include "leafpress/results.h"

namespace {

constexpr size_t kNamesShown = 3;   // names of a group's pages on its line
constexpr size_t kLinesShown = 12;  // group lines before the rest is only counted

/// Entries of one code (and, for a warning, one field), and the distinct pages or products they name.
struct Group {
  int code = 0;
  std::string field;
  // Counts entries, repeats and nameless ones included, so it can be larger than the number of
  // names.
  size_t count = 0;
  std::vector<std::string> firstNames;
  std::unordered_set<std::string> names;
  void Name(const char* name) {
    // An empty name or one already seen changes nothing. The set holds every distinct name, while
    // firstNames keeps the first kNamesShown in order of arrival, which the set could not give
    // back.
    if (name[0] == '\0' || !names.insert(name).second) return;
    if (firstNames.size() < kNamesShown) firstNames.emplace_back(name);
  }
};

std::string Names(const Group& g) {
  std::string text;
  for (const std::string& name : g.firstNames) text += (text.empty() ? "" : ", ") + name;
  // With a, b, c and d in the set and three of them kept, the text is "a, b, c and 1 more".
  if (g.names.size() > g.firstNames.size())
    text += " and " + std::to_string(g.names.size() - g.firstNames.size()) + " more";
  return text;
}

std::string Line(const Group& g) {
  std::string line =
      std::to_string(g.count) + " \u00d7 " + std::to_string(g.code) + " " + ResultMeaning(g.code);
  // A warning tells only on how many pages or products it occurred; a failure names them, as far
  // as Names shows them.
  if (IsWarning(g.code)) {
    if (!g.field.empty()) line += " " + g.field;
    if (!g.names.empty()) {
      line += " on " + std::to_string(g.names.size()) + (g.code == LP_DEFAULT_IMAGE ? " product" : " page");
      if (g.names.size() != 1) line += "s";
    }
  } else if (!g.names.empty()) {
    line += ": " + Names(g);
  }
  return line;
}

bool IsField(const char* name) {
  // The second character is read only when the first is '%', so an empty name is not read past its
  // end.
  return name[0] == '%' && name[1] == '%';
}

}  // namespace

bool IsWarning(int code) {
  return code == LP_FIELD_WITHOUT_VALUE || code == LP_DEFAULT_IMAGE;
}

const char* ResultMeaning(int code) {
  switch (code) {
    case LP_OUT_OF_MEMORY:
      return "memory ran out";
    case LP_FILE_NOT_FOUND:
      return "a file is missing";
    case LP_NO_OUTPUT_DIRECTORY:
      return "a directory could not be created";
    case LP_TEMPLATE_SET_FAILED:
      return "the template set could not be loaded";
    case LP_PRODUCT_API_FAILED:
      return "the product database failed";
    case LP_TEMPLATE_NOT_OPENED:
      return "a template file could not be opened";
    case LP_PAGE_NOT_WRITTEN:
      return "a page file could not be written";
    case LP_NO_INDEX_SESSION:
      return "the search index session did not start";
    case LP_TEMPLATE_READ_ERROR:
      return "a template could not be read";
    case LP_DATABASE_READ_ERROR:
      return "a database yields no usable record";
    case LP_COPY_FAILED:
      return "copying the assets or secure files failed";
    case LP_UNRESOLVED_NAME:
      return "a name of the template set does not resolve";
    case LP_DATABASE_NOT_OPENED:
      return "the product database could not be opened";
    case LP_NO_TEMPLATE:
      return "a product without template file";
    case LP_NO_CATEGORY_DATABASE:
      return "a category list without a category database";
    case LP_FIELD_WITHOUT_VALUE:
      return "category field without value";
    case LP_DEFAULT_IMAGE:
      return "missing picture";
    case LP_NESTED_TOO_DEEPLY:
      return "templates nested too deeply";
    default:
      return "the run failed";
  }
}

std::vector<std::string> RunSummaryLines(const FileListNode* errlist,
                                         const std::vector<LeftOutProduct>& leftOut) {
  std::vector<Group> groups;
  // Holds positions in groups, not pointers, because the vector moves its elements when it grows.
  std::map<std::pair<int, std::string>, size_t> index;
  std::map<int, std::vector<size_t>> pending;  // a warning's fields since its last page
  auto group = [&](int code, const std::string& field) -> size_t {
    // For a new key the stored value is the position that the following emplace_back fills; for a
    // known key try_emplace leaves the old position as it is.
    auto [at, added] = index.try_emplace({code, field}, groups.size());
    if (added) {
      groups.emplace_back();
      groups.back().code = code;
      groups.back().field = field;
    }
    return at->second;
  };
  for (const FileListNode* n = errlist; n != nullptr; n = n->next) {
    // Entries without a name pointer or with code 0 take no part in the summary; an empty name is
    // still counted.
    if (n->name == nullptr || n->code == 0) continue;
    if (IsWarning(n->code) && IsField(n->name)) {
      size_t g = group(n->code, n->name);
      ++groups[g].count;
      std::vector<size_t>& fields = pending[n->code];
      // Only a direct repeat is held back here. A field that returns after another one is listed
      // twice, which does no harm, since Name drops the second mention of the page.
      if (fields.empty() || fields.back() != g) fields.push_back(g);
      continue;
    }
    // This entry is the page that the waiting fields belong to. It names each of their groups but
    // is not counted, since the fields already were: X, Y, index.html gives X and Y one entry on
    // one page each. Clearing the list keeps these fields from being put down to the next page
    // too.
    if (IsWarning(n->code) && !pending[n->code].empty()) {
      for (size_t g : pending[n->code]) groups[g].Name(n->name);
      pending[n->code].clear();
      continue;
    }
    // Failures come here, and so does a warning's page when no field is waiting; both use the
    // empty field. The reference is taken after group() may have grown the vector and lasts only
    // until the end of this pass.
    Group& g = groups[group(n->code, "")];
    ++g.count;
    g.Name(n->name);
  }
  std::vector<std::string> lines;
  for (const Group& g : groups) {
    // With 20 groups, 12 get a line and one more line counts the other 8. The lines for products
    // left out come later and are not cut.
    if (lines.size() == kLinesShown) {
      lines.push_back(std::to_string(groups.size() - kLinesShown) +
                      " more kinds of problem: the list on standard output has every one");
      break;
    }
    lines.push_back(Line(g));
  }
  // The map sorts by template name, so products that name no template come first.
  std::map<std::string, Group> byTemplate;  // the products left out, by the template they name
  for (const LeftOutProduct& p : leftOut) {
    Group& g = byTemplate[p.templateName];
    ++g.count;
    g.Name(p.sku.c_str());
  }
  for (const auto& [name, g] : byTemplate) {
    const std::string which = name.empty()
                                  ? "without \"TILLVANETEMPLATE\""
                                  : "whose \"TILLVANETEMPLATE\" " + name + " is not in the template set";
    // Uses the distinct SKUs, not the entries: a SKU left out twice for the same template is one
    // product.
    lines.push_back(std::to_string(g.names.size()) + (g.names.size() == 1 ? " product " : " products ") +
                    which + " left out, the set has no default product page: " + Names(g));
  }
  return lines;
}

void PrintRunSummary(const FileListNode* errlist, const std::vector<LeftOutProduct>& leftOut,
                     const char* program, const char* storeConfig) {
  std::vector<std::string> lines = RunSummaryLines(errlist, leftOut);
  if (lines.empty()) return;
  for (const std::string& line : lines) std::fprintf(stderr, "leafpress: %s\n", line.c_str());
  std::fprintf(stderr, "leafpress: %s --check -c %s looks at the store's templates and databases\n", program,
               storeConfig);
}
