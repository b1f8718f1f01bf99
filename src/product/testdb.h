// Fixtures for the product tests: database files written to a temporary
// path, and records rendered as one line of text for comparison.
#pragma once

#include <string>

#include "leafpress/prodapi.h"
#include "util/testsupport.h"

/// A temporary file holding the given bytes, removed with the fixture.
using TempDb = testsupport::TempFile;

/// "NAME=value|NAME=value", or "null" for a null record.
inline std::string RecordText(const ProdAttr* record) {
  if (record == nullptr) return "null";
  std::string out;
  for (const ProdAttr* a = record; a->name != nullptr; ++a) {
    if (!out.empty()) out += '|';
    out += a->name;
    out += '=';
    out += a->value != nullptr ? a->value : "(null)";
  }
  return out;
}

/// Number of attributes before the terminating entry.
inline int AttrCount(const ProdAttr* record) {
  int n = 0;
  while (record != nullptr && record[n].name != nullptr) ++n;
  return n;
}
