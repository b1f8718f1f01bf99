// The store checker's look at one template: names of tags, link prefixes,
// link actions and list attributes that the engine does not know, fields that
// are not columns of the databases, list and text blocks that do not close or
// nest deeper than a run takes, NUL bytes; and what the caller checks against
// the store: the category templates that its category lists name and the
// files that its tags refer to.
#pragma once

#include <string>
#include <vector>

#include "util/diagnostics.h"

struct TemplateCheckInput {
  const std::vector<std::string>* productColumns = nullptr;   ///< null: not known (a plug-in)
  const std::vector<std::string>* categoryColumns = nullptr;  ///< null: no category database
  bool databasesUnknown = false;  ///< the databases could not be opened: no field is checked
};

struct CategoryTemplateUse {
  std::string file;  ///< the CategoryTemplate value, as written
  int line;
  int column;
};

/// A src= or href= value of an HTML tag, or a product list's paging image, as written, where
/// it starts.
struct TemplateReference {
  std::string target;
  int line;
  int column;
  bool fromStore;  ///< a relative one is below the store's path (a paging image), not the page's
};

struct TemplateCheckResult {
  bool readable = false;
  bool empty = false;  ///< the file has no byte
  std::vector<CategoryTemplateUse> categoryTemplates;
  std::vector<TemplateReference> references;
};

/// Checks the template at path (reported as displayName).
TemplateCheckResult CheckTemplate(const std::string& path, const std::string& displayName,
                                  const TemplateCheckInput& input, Diagnostics& d);
