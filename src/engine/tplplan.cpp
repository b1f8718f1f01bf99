#include "engine/tplplan.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "engine/links.h"
#include "engine/lists.h"
#include "engine/storetags.h"
#include "engine/tplcache.h"
#include "leafpress/results.h"
#include "util/vprint.h"

namespace {

// What the scanner's course depends on besides the template: which of these the page has, and
// whether list blocks of either kind are open around it (their end tags end an expansion).
unsigned PlanShape(const PageContext* ctx) {
  return (ctx->catdb ? 1u : 0u) | (ctx->product ? 2u : 0u) | (ctx->category ? 4u : 0u) |
         (ctx->skuList ? 8u : 0u) | (ctx->secure ? 16u : 0u) | (RunOf(ctx).scan.catLists > 0 ? 32u : 0u) |
         (RunOf(ctx).scan.prodLists > 0 ? 64u : 0u);
}

bool PlansOff() {
  static const bool off = [] {
    const char* v = std::getenv("LEAFPRESS_NO_TEMPLATE_PLAN");
    return v && *v;
  }();
  return off;
}

bool PlansFor(const PageContext* ctx) {
  // A page made on demand has its links rewritten from what each tag holds.
  return ctx && !PlansOff() && (RunOf(ctx).dynamic & DYN_PAGE_REQUEST) == 0;
}

TemplatePlanSlot* SlotFor(const char* path, const PageContext* ctx, long from) {
  return PlansFor(ctx) ? KeptTemplatePlanSlot(RunOf(ctx), path, PlanShape(ctx), from) : nullptr;
}

bool EndsBody(const TemplatePlan& plan) {
  return !plan.steps.empty() && plan.steps.back().kind == PlanStep::BlockEnd;
}

// ParseTemplate, with the plan of what it expands worked out into slot when it may have one.
int ParseAndRecord(TemplatePlanSlot* slot, bool body, PageStream* in, PageStream* out,
                   const PageContext* ctx) {
  if (!slot || slot->plan || slot->unplannable || !out || out->recorder) return ParseTemplate(in, out, ctx);
  PlanRecorder rec;
  rec.body = body;
  out->recorder = &rec;
  int rc = ParseTemplate(in, out, ctx);
  out->recorder = nullptr;
  // A page that failed part way says nothing of the rest of the template. A body that runs to
  // the template's end leaves the read position there, which no plan does.
  const bool complete = rc == 0 || rc == LP_FIELD_WITHOUT_VALUE;
  if (rec.failed || (complete && body && !EndsBody(rec.plan))) {
    slot->unplannable = true;
  } else if (complete) {
    try {
      slot->plan = std::make_shared<const TemplatePlan>(std::move(rec.plan));
      ++TemplatePlanCounts().made;
    } catch (const std::bad_alloc&) {
    }
  }
  return rc;
}

// ExpandPlan; with endAt, the end of a list body is not sought but stored there.
int ExpandPlanTo(const TemplatePlan& plan, PageStream* in, PageStream* out, const PageContext* ctx,
                 long* endAt);

}  // namespace

void PlanRecorder::Literal(const char* bytes, size_t count) {
  if (failed) return;
  try {
    std::vector<PlanStep>& steps = plan.steps;
    if (steps.empty() || steps.back().kind != PlanStep::Literal) steps.emplace_back();
    steps.back().text.append(bytes, count);
  } catch (const std::bad_alloc&) {
    failed = true;
  }
}

void PlanRecorder::Add(PlanStep step) {
  if (failed) return;
  try {
    if (step.kind == PlanStep::CategoryList) plan.readsTemplate = true;
    plan.steps.push_back(std::move(step));
  } catch (const std::bad_alloc&) {
    failed = true;
  }
}

PlanCounts& TemplatePlanCounts() {
  static PlanCounts counts;
  return counts;
}

const TemplatePlan* ReadyTemplatePlan(const char* path, const PageContext* ctx) {
  TemplatePlanSlot* slot = SlotFor(path, ctx, 0);
  return slot ? slot->plan.get() : nullptr;
}

int ParseAndPlan(const char* path, PageStream* in, PageStream* out, const PageContext* ctx) {
  return ParseAndRecord(SlotFor(path, ctx, 0), false, in, out, ctx);
}

namespace {

// The plan slot of the list's body for ctx, or null.
TemplatePlanSlot* BodySlot(ListBodies& list, const PageContext* ctx) {
  PageStream* in = list.in;
  if (!in || !in->path || !PlansFor(ctx)) return nullptr;
  // The expansions of one list mostly have one shape; a slot stays where it is for the run.
  const unsigned shape = PlanShape(ctx);
  if (list.slot == nullptr || list.slotShape != shape) {
    list.slot = KeptTemplatePlanSlot(RunOf(ctx), in->path, shape, list.bodyPos);
    list.slotShape = shape;
  }
  return list.slot;
}

}  // namespace

std::shared_ptr<const TemplatePlan> ListBodyPlan(ListBodies& list, const PageContext* ctx) {
  TemplatePlanSlot* slot = BodySlot(list, ctx);
  return slot ? slot->plan : nullptr;
}

int ExpandListBody(ListBodies& list, PageStream* out, const PageContext* ctx) {
  PageStream* in = list.in;
  TemplatePlanSlot* slot = BodySlot(list, ctx);
  list.endAt = -1;
  if (slot && slot->plan) return ExpandPlanTo(*slot->plan, in, out, ctx, &list.endAt);
  list.scanned = true;
  if (in && in->fp) std::fseek(in->fp, list.bodyPos, SEEK_SET);
  return ParseAndRecord(slot, true, in, out, ctx);
}

int EndListBodies(ListBodies& list) {
  if (list.endAt < 0) return 0;
  const long at = list.endAt;
  list.endAt = -1;
  if (!list.in || !list.in->fp || std::fseek(list.in->fp, at, SEEK_SET) != 0) {
    vprint("Error reading template file\n");
    return LP_TEMPLATE_READ_ERROR;
  }
  return 0;
}

int ExpandPlan(const TemplatePlan& plan, PageStream* in, PageStream* out, const PageContext* ctx) {
  return ExpandPlanTo(plan, in, out, ctx, nullptr);
}

namespace {

int ExpandPlanTo(const TemplatePlan& plan, PageStream* in, PageStream* out, const PageContext* ctx,
                 long* endAt) {
  if (InvocationTooDeep(ctx)) return LP_NESTED_TOO_DEEPLY;
  // A plan is one invocation deep, as the scanner's expansion is: the category pages of its
  // lists nest below it.
  struct Nesting {
    int& depth;
    explicit Nesting(int& d) : depth(d) { ++depth; }
    ~Nesting() { --depth; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
  } nesting(RunOf(ctx).scan.depth);
  ++TemplatePlanCounts().used;
  ScanInvocation inv{};
  StartInvocation(ctx, &inv);
  // The store's values cannot change within one page: each is looked up once for it.
  struct Value {
    int which = 0;
    std::string text;
  };
  Value values[4];
  size_t valuesKept = 0;
  int result = 0;
  for (const PlanStep& step : plan.steps) {
    const char* text = step.text.c_str();
    int rc = 0;
    switch (step.kind) {
      case PlanStep::Literal:
        WriteOutput(out, text, step.text.size());
        break;
      case PlanStep::ProductField:
        WriteOutputStr(out, ProductFieldText(ctx, inv, text, step.field.c_str(), &step.hint));
        break;
      case PlanStep::CategoryField: {
        CategoryValue category(ctx, text, step.field.c_str());
        if (category.missing) result = LP_FIELD_WITHOUT_VALUE;
        if (category.value) {
          WriteOutputStr(out, category.value);
        } else {
          WriteOutput(out, step.field.data(), step.field.size());
        }
        break;
      }
      case PlanStep::Link:
        // The handlers' positive results mean nothing to the page.
        rc = RunLinkHandler(step.which, out, text, text + step.prefix, ctx);
        if (rc < 0) return rc;
        break;
      case PlanStep::StoreTag: {
        const Value* kept = nullptr;
        for (size_t k = 0; k < valuesKept && !kept; ++k)
          kept = values[k].which == step.which ? &values[k] : nullptr;
        if (kept != nullptr) {
          WriteOutput(out, kept->text.data(), kept->text.size());
          break;
        }
        if (const char* value =
                valuesKept < std::size(values) ? StoreWideTagValue(step.which, ctx) : nullptr) {
          try {
            values[valuesKept].text = value;
            values[valuesKept++].which = step.which;
          } catch (const std::bad_alloc&) {
          }
          WriteOutputStr(out, value);
          break;
        }
        rc = DoStoreWideTag(step.which, nullptr, out, ctx, &inv, text);
        if (rc != 0) return rc;
        break;
      }
      case PlanStep::CategoryList:
        if (!in || !in->fp || std::fseek(in->fp, step.prefix, SEEK_SET) != 0) {
          vprint("Error reading template file\n");
          return LP_TEMPLATE_READ_ERROR;
        }
        // A list's -18 is a warning: the page goes on.
        rc = ProcessCatListBegin(in, out, ctx, text, step.prefix);
        if (rc == LP_FIELD_WITHOUT_VALUE) {
          result = rc;
        } else if (rc != 0) {
          return rc;
        }
        break;
      case PlanStep::BlockEnd:
        --(step.which == PlanStep::kProductList ? RunOf(ctx).scan.prodLists : RunOf(ctx).scan.catLists);
        if (endAt != nullptr) {
          *endAt = step.prefix;
          return result;
        }
        if (!in || !in->fp || std::fseek(in->fp, step.prefix, SEEK_SET) != 0) {
          vprint("Error reading template file\n");
          return LP_TEMPLATE_READ_ERROR;
        }
        return result;
    }
  }
  return result;
}

}  // namespace
