// leafpress-import: loads a store's tab-separated product and category
// databases into SQLite or PostgreSQL for the leafpress-sqlite and
// leafpress-pgsql product API plug-ins, and writes them back.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/schema.h"
#include "common/tabfile.h"
#include "import/stores.h"

namespace {

void Usage(FILE* out = stderr) {
  std::fprintf(out,
               "usage: leafpress-import [-q] import TARGET PRODUCTDB\n"
               "       leafpress-import [-q] export TARGET PRODUCTDB\n"
               "\n"
               "TARGET is sqlite:FILE or pgsql:CONNINFO (a libpq connection string without a\n"
               "password; the password comes from the password file or a service file).\n"
               "import  replaces the tables products and categories by PRODUCTDB and its\n"
               "        category database (PRODUCTDB with the extension .cdb); readers keep\n"
               "        the old ones until it is complete, and a failed or stopped import\n"
               "        leaves them. A missing category database drops the categories.\n"
               "export  writes the tables back to PRODUCTDB and its category database.\n"
               "-q      no progress on the terminal.\n");
}

// Returns the exit status. The two sources are treated differently: a missing product database
// stops the import before the target is touched, while a missing category database goes on with a
// null fp, which makes the store drop that table and load nothing in its place.
int Import(bool sqlite, const std::string& target, const std::string& productDb) {
  lpimport::Source products, categories;
  products.table = lpdb::kProductTable;
  products.path = productDb;
  categories.table = lpdb::kCategoryTable;
  categories.path = lpdb::CategoryPath(productDb);
  if (!lpimport::OpenSource(&products) || !lpimport::OpenSource(&categories)) return 1;
  // OpenSource also succeeds for a file that does not exist and leaves fp null, so absence needs
  // this test of its own.
  if (products.fp == nullptr) {
    std::fprintf(stderr, "leafpress-import: no product database %s\n", productDb.c_str());
    return 1;
  }
  std::vector<lpimport::Source*> sources = {&products, &categories};
  return sqlite ? lpimport::ImportSqlite(target, sources) : lpimport::ImportPgsql(target, sources);
}

// Writes the product file first, then the category file. With PostgreSQL, a table that
// leafpress_tables does not list is passed over: its file is not written and the export still
// counts as a success.
int Export(bool sqlite, const std::string& target, const std::string& productDb) {
  std::vector<std::pair<const char*, std::string>> targets = {
      {lpdb::kProductTable, productDb}, {lpdb::kCategoryTable, lpdb::CategoryPath(productDb)}};
  return sqlite ? lpimport::ExportSqlite(target, targets) : lpimport::ExportPgsql(target, targets);
}

}  // namespace

// Exits with 0 on success, 1 when the import or export fails and 2 when the command line is wrong.
int main(int argc, char** argv) {
  try {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
      Usage(stdout);
      return 0;
    }
    int arg = 1;
    bool quiet = false;
    // The option counts only as the first argument; anywhere else it is taken as one of the three
    // operands or makes their number wrong.
    if (arg < argc && std::strcmp(argv[arg], "-q") == 0) {
      quiet = true;
      ++arg;
    }
    if (argc - arg != 3) {
      Usage();
      return 2;
    }
    std::string action = argv[arg], target = argv[arg + 1], productDb = argv[arg + 2];
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    bool sqlite = target.rfind("sqlite:", 0) == 0;
    bool pgsql = target.rfind("pgsql:", 0) == 0;
    if ((action != "import" && action != "export") || (!sqlite && !pgsql)) {
      Usage();
      return 2;
    }
    // Cuts at the first colon, which the check above guarantees; later ones stay, so
    // "sqlite:/data/a:b.db" becomes "/data/a:b.db".
    target = target.substr(target.find(':') + 1);
    lpimport::showProgress = !quiet && isatty(STDERR_FILENO);
    return action == "import" ? Import(sqlite, target, productDb) : Export(sqlite, target, productDb);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "leafpress-import: out of memory\n");
    return 1;
  }
}
