// Where the databases that go with a product database are found.
#pragma once

#include <string>
#include <string_view>

/// The databases that lie beside a store's product database.
enum class BesideDb {
  kCategories,  ///< the category database, ".cdb"
  kAttributes,  ///< the attribute database, ".adb"
};

/// The path of the database of that kind beside the product database productDb: its path
/// with the extension of its file name replaced (added when it has none). The one rule for
/// every part of the program that opens, checks or watches them.
std::string DatabaseBeside(std::string_view productDb, BesideDb kind);
