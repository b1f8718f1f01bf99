/*
 * Maps "shop/items.tab" to "shop/items.cdb" for categories, otherwise to "shop/items.adb".
 */
#include "product/dbpaths.h"

#include "util/strfuncs.h"

std::string DatabaseBeside(std::string_view productDb, BesideDb kind) {
  return lp::WithoutExtension(productDb) + (kind == BesideDb::kCategories ? ".cdb" : ".adb");
}
