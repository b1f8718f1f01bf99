// Category pages written once per run: a category list expanded again and again (a
// department list on every product page) asks for the same category pages each time.
#pragma once

#include <string>

#include "engine/scanner.h"

/// Writes the category page outputPath from templatePath through ctx->writePage, unless this
/// run already wrote it from the same template in the same context and the page files it
/// wrote have not been replaced since (looked at again after the run writes some file a second
/// time): then the failed-page and written-file entries of that write are
/// recorded again and its result returned. Same contract as GenerateHtmlPage. The memo is off
/// for pages produced on demand, with verbose messages, and when the environment variable
/// LEAFPRESS_NO_PAGE_MEMO is set and not empty when the process first writes a category page.
///
/// keys, when given, carries what the memo works out once for all the pages of one category
/// list: the pages of one list share the template (the same pointer) and the context's paths and
/// pointers, and differ in the category and the state of the run.
struct CategoryPageKeys {
  std::string shared;
  std::string key;
  const char* templatePath = nullptr;  ///< the template the shared part was made for
};
int WriteCategoryPage(const char* templatePath, const char* outputPath, const PageContext* ctx,
                      CategoryPageKeys* keys = nullptr);

/// Whether the memo is off for run (as said above); category lists kept for a run (catlistmemo.h)
/// follow it.
bool PageMemoOff(const PageRun& run);
/// Appends text (null: a mark that no text holds) and its end to a memo's key.
void AppendKeyText(std::string& key, const char* text);
/// Appends to a memo's key the paths of a page context and its run that a page's bytes depend
/// on (the same for every page of a run): the product API's parameters, the output directory,
/// the store's URL path and the shop home page's name.
void AppendContextPaths(const PageContext* ctx, std::string& key);
/// Appends to a memo's key the state that a page's bytes depend on besides its context's
/// paths, products and category: the run mode, the page's security and the nesting of lists
/// and invocations that the page is expanded in.
void AppendContextState(const PageContext* ctx, std::string& key);
