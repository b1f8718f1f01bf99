// Template plans. A run writes thousands of pages from the same template, and the scanner
// decides the same things on every one of them: where the tags and fields are, which bytes
// are copied, which handler a tag goes to. A plan keeps those decisions, worked out while the
// scanner expands one page: the text that every page of the template gets, in order with the
// steps whose output depends on the page (a product or category field, a link, a store-wide
// tag). Later pages of the same shape are written from the plan without scanning. The body of
// a list block has plans of its own, for its expansions.
//
// A template has a plan only when nothing in it can change the course of the scanner from
// page to page: a product list block, an attributes tag, a text block or a field inside a
// comment make the template's pages go through the scanner every time (a list's body may
// still have a plan), as do pages made on demand and templates that stream from their file. A
// category list is a step of its page's plan (a department list on every product page): the
// step runs the list from the template each time, and the scanner goes on after the list's end
// tag, which is the same place on every page. A body's plan has no list in it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/scanner.h"
#include "product/dbaccess.h"

/// One step of a plan.
struct PlanStep {
  enum Kind { Literal, ProductField, CategoryField, Link, StoreTag, BlockEnd, CategoryList };
  enum List { kCategoryList, kProductList };
  Kind kind = Literal;
  int which = 0;  ///< Link: the handler name; StoreTag: the store-wide tag's number; BlockEnd: the List
  std::string
      text;  ///< Literal: the bytes; a field: the attribute name; Link, StoreTag, CategoryList: the tag
  std::string field;  ///< a field as the template writes it
  /// Link: where the handler's name starts in the tag; BlockEnd: the position after it;
  /// CategoryList: where the list's body starts
  long prefix = 0;
  mutable AttrHint hint;  ///< ProductField: where the last product had the attribute
};

/// What a template makes of every page of one shape.
struct TemplatePlan {
  std::vector<PlanStep> steps;
  bool readsTemplate = false;  ///< a step reads the template: a category list
};

/// Collects a plan while the scanner expands a page; attached to the page's output stream.
/// The page's output reaches it as literal text except while a step writes.
struct PlanRecorder {
  TemplatePlan plan;
  bool failed = false;  ///< the template needs the scanner for every page
  bool body = false;    ///< the plan of a list body, which ends at the block's end tag
  void Literal(const char* bytes, size_t count);
  void Add(PlanStep step);
};

/// The plan ready for pages of ctx from the template at path, or null: while a
/// TemplateCacheScope keeps the template, once a page of the same shape was expanded.
/// LEAFPRESS_NO_TEMPLATE_PLAN set and not empty when the process first asks turns plans off.
const TemplatePlan* ReadyTemplatePlan(const char* path, const PageContext* ctx);

/// ParseTemplate, which also works out the plan of the template at path (read from in) for
/// pages of ctx's shape when it has none yet and may have one.
int ParseAndPlan(const char* path, PageStream* in, PageStream* out, const PageContext* ctx);

/// Writes into out the page that ParseTemplate would write from the plan's template, with
/// ParseTemplate's result; in (the template, for a list body's plan and a plan that reads the
/// template) is left where ParseTemplate leaves it.
int ExpandPlan(const TemplatePlan& plan, PageStream* in, PageStream* out, const PageContext* ctx);

/// How many plans this process has worked out and how many pages and list bodies it has
/// written from one.
struct PlanCounts {
  long made = 0;
  long used = 0;
};
PlanCounts& TemplatePlanCounts();

/// The expansions of one list block, whose body starts at bodyPos of the template in. A body
/// written from its plan does not read the template, so the template is moved past the block
/// once, after the last expansion, instead of once for each.
struct ListBodies {
  PageStream* in = nullptr;
  long bodyPos = 0;
  long endAt = -1;  ///< where the template continues after the block, when not moved there yet
  struct TemplatePlanSlot* slot = nullptr;  ///< the body's plan slot for pages of slotShape
  unsigned slotShape = ~0u;
  bool scanned = false;  ///< an expansion went through the scanner
};

/// The plan that ExpandListBody would write the body from for ctx; null when it would go
/// through the scanner.
std::shared_ptr<const TemplatePlan> ListBodyPlan(ListBodies& list, const PageContext* ctx);

/// One expansion of the body: ParseTemplate from the body's start, or the body's plan for ctx,
/// worked out on its first use.
int ExpandListBody(ListBodies& list, PageStream* out, const PageContext* ctx);

/// Leaves the template after the block when the last expansion came from the plan: 0, or
/// LP_TEMPLATE_READ_ERROR.
int EndListBodies(ListBodies& list);
