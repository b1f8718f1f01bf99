#include <cstdlib>

#include "product/dbaccess.h"
#include "product/prodinfo.h"

void FreeProdRecord(ProdAttr* record) {
  if (record == nullptr) return;
  ProdAttr* attr = record;
  while (attr->name != nullptr) ++attr;
  // A record of the built-in reader in one piece, its names shared.
  if (attr->value == builtin_reader::packedRecordMark) {
    builtin_reader::ReleasePackedRecord(record);
    return;
  }
  for (attr = record; attr->name != nullptr; ++attr) {
    std::free(attr->name);
    std::free(attr->value);
  }
  std::free(record);
}
