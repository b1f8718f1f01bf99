#include <cstdlib>

#include "product/dbaccess.h"

void FreeProdRecord(ProdAttr* record) {
  if (record == nullptr) return;
  for (ProdAttr* attr = record; attr->name != nullptr; ++attr) {
    std::free(attr->name);
    std::free(attr->value);
  }
  std::free(record);
}
