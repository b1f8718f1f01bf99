// The run settings: the one value that the driver fills at start-up from the
// command line and the store configuration and owns for the length of a run.
// Page generation sees its PageRun part (handed down by reference); the rest
// is for start-up, the generation run and shut-down only. Private to the
// driver.
#pragma once

#include <vector>

#include "driver/progress.h"
#include "engine/pagerun.h"
#include "product/skulist.h"

struct SkuListNode;

struct RunSettings : PageRun {
  int verbose = 0;
  char szTmpltSet[256] = "";        ///< template set ("PageGenTmpltSet", then its .cfg path)
  char szAttrDb[256] = "";          ///< attribute database beside the product database
  char szAPILib[256] = "";          ///< "ProductAPILibrary"
  char* pszShopHome = nullptr;      ///< "PageGenShopHomePage" (malloc'ed)
  char szSitePageIdx[200] = "";     ///< -s argument
  char szCategory[2048] = "";       ///< -C words
  char szAllowIndex[2048] = "";     ///< "AllowIndex", first letter lower case
  SkuListNode* pSkuList = nullptr;  ///< SKUs named on the command line
  int sitepages = 0;                ///< -s given
  int copydirs = 0;                 ///< -d: copy assets only
  int jobs = 1;                     ///< "PageGenJobs": worker processes of the product pages
  int incremental = -1;             ///< --incremental 1, --full 0, else "PageGenIncremental"
  bool workerLost = false;          ///< a product page worker left no complete report
  bool setUnusable = false;         ///< the template set lacks the shop home page: nothing of it is copied
  bool searchPageUnnamed = false;   ///< the search page failed for want of a file name
  Progress progress;                ///< the progress display of a shell run on a terminal
  std::vector<LeftOutProduct> leftOut;  ///< products the run's list left out without a word
};
