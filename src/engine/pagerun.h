// What page generation reads and records during one run: the part of the
// run settings that the page kinds, the page writer, the scanner and the tag
// handlers see. The driver owns the one value of a run (its RunSettings
// extends this struct with what only start-up needs) and hands it down by
// reference; every page context points at it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "util/filelistnode.h"

struct PG_TemplateSet;
struct AttrPool;
struct PageInputs;
struct PageRecord;
struct TemplateCache;
struct CategoryPageTable;
struct CategoryListTable;

/// The run-mode bits of `dynamic`.
enum {
  DYN_PAGE_REQUEST = 1,   ///< one page on demand to standard output
  DYN_PRODUCT_PAGES = 2,  ///< product pages are served on demand
  DYN_LIST_REQUEST = 4,   ///< the on-demand page is a product-list page
  DYN_LIST_PAGES = 8,     ///< product-list pages are served on demand
};

/// Every file written while it is set, repeats included unless once is set; lost when one
/// could not be kept.
struct WrittenCapture {
  std::vector<std::string> files;
  bool lost = false;
  bool once = false;  ///< each file only at its first write (a page of the run's record)
  unsigned long serial = 0;  ///< tells the run's captures that take each file once apart, from 1
  std::unordered_set<std::string> seen;
  /// Adds path (throws std::bad_alloc).
  void Add(const std::string& path) {
    if (once && !seen.insert(path).second) return;
    files.push_back(path);
  }
};

/// The scanner's state while pages of a run are expanded (engine/scanner.cpp).
struct ScanState {
  int depth = 0;      ///< scanner invocations open, plans expanded included
  int catLists = 0;   ///< category list bodies being expanded
  int prodLists = 0;  ///< product list bodies being expanded
  /// Tests set it to have every template byte go through the byte-by-byte rules, which
  /// the scanner otherwise skips for runs of bytes that can only be copied.
  bool bytewise = false;
  /// Where the stack stood at the outermost invocation (an address only compared, never used).
  uintptr_t stackBase = 0;
  char imagePath[256] = "";   ///< the default image of the last image field without a value
  std::vector<char> escaped;  ///< the last image field's value, URL-escaped
  std::vector<char> configText;  ///< the last store configuration value looked up for a tag
};

struct PageRun {
  int dynamic = 0;                ///< DYN_ bits
  char szConfig[256] = "";        ///< store configuration path
  char szOutPath[256] = "";       ///< output directory, ending in '/'
  char szHtmlPath[256] = "";      ///< URL path of the store ("StoreDir"), ending in '/'
  char szHtmlAlias[256] = "";     ///< the HTML root's alias in URLs
  char szDbName[256] = "";        ///< product database ("ProductDatabase")
  char szAPIConfig[256] = "";     ///< "ProductAPILibConfig"
  char szCartDir[256] = "";       ///< "ShoppingCartDirectory"
  char szFirstSkuIdx[200] = "";   ///< first index of an on-demand list page (-f)
  char szTemplateFile[256] = "";  ///< template of list pages (-t, shop home, category template)
  char szShopHomeName[256] = "";  ///< output file of the shop home page
  PG_TemplateSet* pTpltSet = nullptr;
  AttrPool* ad_handle = nullptr;
  FileListNode* errlist = nullptr;  ///< failed pages and warnings
  FileListNode* dellist = nullptr;  ///< files written in this run, each once, in order of first write
  /// A failure that may have cost pages the run meant to write (a page other than a
  /// product's failed, a name of the template set did not resolve): no file of an
  /// earlier run is removed at its end.
  bool runIncomplete = false;
  /// Writes of a file that this run had written before (pages/filelist.cpp).
  unsigned long rewrites = 0;
  /// Files that this process recorded as written for the first time in this run (pages/filelist.cpp).
  unsigned long pagesRecorded = 0;
  /// While a category page is written: the files written meanwhile (engine/catpagememo.cpp).
  struct WrittenCapture* writtenCapture = nullptr;
  unsigned long captures = 0;  ///< the captures that take each file once made so far
  int nCgiHeaderSent = 0;  ///< the CGI header of an on-demand page is out
  /// The category pages written by category lists so far (engine/catpagememo.cpp).
  std::shared_ptr<CategoryPageTable> categoryPages;
  /// The category lists kept to be written again (engine/catlistmemo.cpp).
  std::shared_ptr<CategoryListTable> categoryLists;
  /// What the pages of the run read, while the run records it (engine/pageinputs.h).
  PageInputs* inputs = nullptr;
  /// The previous run's record and the one this run makes (pages/pagerecord.h).
  PageRecord* record = nullptr;
  /// The directories of page files made so far, each made once (pages/pagewriter.cpp).
  std::unordered_set<std::string> madeDirectories;
  ScanState scan;
  /// The templates kept in memory while a TemplateCacheScope of the run is alive (engine/tplcache.h).
  TemplateCache* templates = nullptr;
};
