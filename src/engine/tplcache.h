// Templates kept in memory for one generation run: a run reads the same few templates for
// every page, and for every page file of a paged list.
#pragma once

#include <cstdio>
#include <memory>

struct PageRun;

/// Opens a template for reading: from the run's copy in memory while a TemplateCacheScope of the
/// run is alive and the template is small (read into memory on its first use), else from the file,
/// as fopen(path, "rb") does. Larger templates always stream from the file. Null when the file
/// cannot be opened; the caller closes the stream with fclose.
FILE* OpenTemplate(const PageRun& run, const char* path);

/// Whether the template at path is kept in memory for the run: it was a regular file when it
/// was read, and the run takes its templates as unchanged.
bool IsKeptTemplate(const PageRun& run, const char* path);

struct TemplatePlan;

/// The shapes of page that a template may have a plan for (see tplplan.h).
constexpr unsigned kTemplatePlanShapes = 128;

/// What the run knows of how a kept template expands for pages of one shape.
struct TemplatePlanSlot {
  std::shared_ptr<const TemplatePlan> plan;  ///< null until worked out
  bool unplannable = false;                  ///< every page of the shape needs the scanner
};

/// The plan slot of the template at path for pages of shape (below kTemplatePlanShapes) from
/// position from on (0: the whole template, else a list body), or null when no
/// TemplateCacheScope of the run is alive or the template is not kept in memory.
TemplatePlanSlot* KeptTemplatePlanSlot(const PageRun& run, const char* path, unsigned shape, long from = 0);

/// Keeps the run's templates in memory from its construction to its destruction (one
/// generation run, during which the templates do not change). Streams opened by OpenTemplate
/// must be closed before it ends.
struct TemplateCacheScope {
  bool owner = false;  ///< an inner scope leaves the outer one's cache alone
  explicit TemplateCacheScope(PageRun& run);
  ~TemplateCacheScope();
  TemplateCacheScope(const TemplateCacheScope&) = delete;
  TemplateCacheScope& operator=(const TemplateCacheScope&) = delete;

 private:
  PageRun& run_;
};
