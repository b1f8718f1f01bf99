/*
 * Keeps expanded category lists in a table owned by the run, so that a later page in the same
 * context can reuse the bytes. CategoryListKey comes first: its empty key makes both
 * RecallCategoryList and KeepCategoryList do nothing. KeepableBodyPlan judges separately whether a
 * body depends on the category alone.
 */
#include "engine/catlistmemo.h"

#include <cstdint>
#include <new>
#include <unordered_map>
#include <utility>

#include "engine/catpagememo.h"
#include "engine/tagnames.h"
#include "engine/tplplan.h"
#include "product/dbaccess.h"

/// The category lists kept for a run (PageRun::categoryLists).
struct CategoryListTable {
  std::unordered_map<std::string, std::shared_ptr<const KeptCategoryList>> byKey;
  size_t bytes = 0;  ///< of every list kept so far, replaced ones included
};

namespace {

using Lists = CategoryListTable;

// Lists of a few contexts (a department list on the pages of a few templates), in bounded
// memory.
constexpr size_t kMostLists = 256;
// 8 MiB, or 8,388,608 bytes. With 8,388,000 counted, a list of 1,000 more is refused.
constexpr size_t kMostBytes = 8 << 20;

Lists* ListsOf(PageRun& run, bool make) {
  if (!run.categoryLists && make) run.categoryLists = std::make_shared<Lists>();
  return run.categoryLists.get();
}

}  // namespace

std::string CategoryListKey(const PageStream* in, const PageStream* out, const PageContext* ctx, long bodyPos,
                            const char* comment) {
  const PageRun& run = RunOf(ctx);
  if (!in || !in->path || !out || out->recorder || out->copy || PageMemoOff(run) ||
      (run.dynamic & (DYN_LIST_PAGES | DYN_PAGE_REQUEST)))
    return {};
  // The term goes into the key beside the handle, because a database opened in a later scope may
  // get the same address.
  const unsigned long term = SteadyDatabaseTerm(ctx->catdb);
  if (term == 0) return {};
  std::string key;
  try {
    AppendKeyText(key, in->path);
    AppendKeyText(key, comment);
    AppendContextPaths(ctx, key);
    AppendContextState(ctx, key);
    const uintptr_t numbers[] = {static_cast<uintptr_t>(bodyPos), term, reinterpret_cast<uintptr_t>(ctx->catdb),
                                 reinterpret_cast<uintptr_t>(ctx->writePage)};
    key.append(reinterpret_cast<const char*>(numbers), sizeof numbers);
  } catch (const std::bad_alloc&) {
    key.clear();
  }
  return key;
}

// Step kinds not named here are refused, so a new kind stays unkept until it is added. The plan
// must also end with the list's own end mark; an empty plan fails.
bool KeepableBodyPlan(const TemplatePlan& plan) {
  for (const PlanStep& step : plan.steps) {
    switch (step.kind) {
      case PlanStep::Literal:
      case PlanStep::CategoryField:
        break;
      case PlanStep::Link:
        if (step.which != kCategoryFile) return false;
        break;
      case PlanStep::BlockEnd:
        if (step.which != PlanStep::kCategoryList) return false;
        break;
      default:
        return false;
    }
  }
  return !plan.steps.empty() && plan.steps.back().kind == PlanStep::BlockEnd;
}

// Looks up without creating the table. The returned pointer shares ownership, so the list outlives
// its replacement in the table.
std::shared_ptr<const KeptCategoryList> RecallCategoryList(PageRun& run, const std::string& key) {
  Lists* lists = ListsOf(run, false);
  if (!lists || key.empty()) return nullptr;
  auto found = lists->byKey.find(key);
  return found == lists->byKey.end() ? nullptr : found->second;
}

void KeepCategoryList(PageRun& run, const std::string& key, std::shared_ptr<const KeptCategoryList> list) {
  if (key.empty() || !list) return;
  try {
    Lists* lists = ListsOf(run, true);
    size_t bytes = key.size() + list->bytes.size();
    for (const KeptCategoryList::Entry& e : list->entries) bytes += sizeof e + e.name.size() + e.page.size();
    // A full table still accepts a new list for a key it holds, if the bytes allow; the byte total
    // never goes down, even on replacement.
    if (lists->bytes + bytes > kMostBytes ||
        (lists->byKey.size() >= kMostLists && lists->byKey.count(key) == 0))
      return;
    lists->bytes += bytes;
    lists->byKey[key] = std::move(list);
    ++CategoryListMemoCounts().kept;
  } catch (const std::bad_alloc&) {
  }
}

CategoryListCounts& CategoryListMemoCounts() {
  static CategoryListCounts counts;
  return counts;
}
