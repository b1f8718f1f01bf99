// The store checker's look at the product and category databases: read as the run reads
// them (the tab-separated files, or the records a plug-in delivers), and the products whose
// template or category page the run would not find.
#pragma once

#include <string>

#include "driver/checkinputs.h"
#include "product/dbcheck.h"
#include "templateset/pgtpltset.h"
#include "util/diagnostics.h"

/// The product and category databases as a run would read them.
struct Databases {
  TabDatabase products, categories;
  bool unknown = false;  ///< not opened: their columns and rows are not known
  std::string file;      ///< where their rows are reported: the product database,
  int line = 0;          ///< or for a plug-in the store configuration line that configures it
};

/// The databases of a store without plug-in: dbPath (from the program's directory) and its
/// ".cdb" file. A missing product database is reported at its store configuration line.
void ReadTextDatabases(const StoreConfig& cfg, const std::string& dbPath, Databases& dbs, Diagnostics& d);
/// The databases through the plug-in at libPath, loaded and unloaded here; a library or a
/// product database that does not open is reported at its store configuration line.
void ReadPluginDatabases(const StoreConfig& cfg, const std::string& libPath, Databases& dbs, Diagnostics& d);
/// The products whose template does not resolve or whose category page is never written;
/// onDemandLists: category lists are served on demand ("PageGenDynamicListPages").
void CheckProducts(const Databases& dbs, PG_TemplateSet* set, bool onDemandLists, Diagnostics& d);
