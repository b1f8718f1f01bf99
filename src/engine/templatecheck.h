// The store checker's look at one template: names of tags, link prefixes and
// link actions that the engine does not know, fields that are not columns of
// the databases, list and text blocks that do not close, and the category
// templates that its category lists name.
#pragma once

#include <string>
#include <vector>

#include "util/diagnostics.h"

struct TemplateCheckInput {
  const std::vector<std::string>* productColumns = nullptr;   ///< null: not known (a plug-in)
  const std::vector<std::string>* categoryColumns = nullptr;  ///< null: no category database
};

struct CategoryTemplateUse {
  std::string file;  ///< the CategoryTemplate value, as written
  int line;
  int column;
};

struct TemplateCheckResult {
  bool readable = false;
  std::vector<CategoryTemplateUse> categoryTemplates;
};

/// Checks the template at path (reported as displayName).
TemplateCheckResult CheckTemplate(const std::string& path, const std::string& displayName,
                                  const TemplateCheckInput& input, Diagnostics& d);
