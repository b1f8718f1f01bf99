// Category lists written again from what an earlier expansion of the same list wrote: a
// department list on every product page writes the same bytes on every page, and looking
// each category up again and expanding its body for it costs more than the rest of the page.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/scanner.h"

struct TemplatePlan;

/// One expansion of a category list as a later expansion in the same context repeats it: the
/// categories in the order of the walk, each with its page file name and where its body's
/// bytes end in `bytes`.
struct KeptCategoryList {
  struct Entry {
    std::string name;
    std::string page;  ///< "c-" and the category's safe name
    size_t end = 0;
  };
  std::vector<Entry> entries;
  std::string bytes;
  long endAt = -1;                           ///< where the template goes on after the block
  std::shared_ptr<const TemplatePlan> plan;  ///< the body's plan, which wrote every body
};

/// The key under which the category list whose body starts at bodyPos of in, expanded into out
/// for ctx, is kept: everything besides the body's plan and the category database that the
/// bytes of its bodies depend on. Empty when the list is expanded afresh every time: the memo
/// is off (see WriteCategoryPage), links go to pages made on demand, the category database is
/// not a file kept unchanged for the run, or out is collecting a plan or a copy already.
std::string CategoryListKey(const PageStream* in, const PageStream* out, const PageContext* ctx, long bodyPos,
                            const char* comment);

/// Whether bodies written from plan may be kept: literal text, category fields and links to
/// the category's page only (nothing of the product, the store configuration or the run's
/// state besides the category).
bool KeepableBodyPlan(const TemplatePlan& plan);

/// The expansion kept for key in this run, or null.
std::shared_ptr<const KeptCategoryList> RecallCategoryList(PageRun& run, const std::string& key);
/// Keeps list for key (nothing when the run keeps many lists already or memory runs out).
void KeepCategoryList(PageRun& run, const std::string& key, std::shared_ptr<const KeptCategoryList> list);

/// How many expansions this process has kept and how many it has written from one.
struct CategoryListCounts {
  long kept = 0;
  long repeated = 0;
};
CategoryListCounts& CategoryListMemoCounts();
