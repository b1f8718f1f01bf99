// Templates kept in memory for one generation run: a run reads the same few templates for
// every page, and for every page file of a paged list.
#pragma once

#include <cstdio>

/// Opens a template for reading: from the run's copy in memory while a TemplateCacheScope is
/// alive and the template is small (read into memory on its first use), else from the file,
/// as fopen(path, "rb") does. Larger templates always stream from the file. Null when the file
/// cannot be opened; the caller closes the stream with fclose.
FILE* OpenTemplate(const char* path);

/// Keeps templates in memory from its construction to its destruction (one generation run,
/// during which the templates do not change). Streams opened by OpenTemplate must be closed
/// before it ends.
struct TemplateCacheScope {
  bool owner = false;  ///< an inner scope leaves the outer one's cache alone
  TemplateCacheScope();
  ~TemplateCacheScope();
  TemplateCacheScope(const TemplateCacheScope&) = delete;
  TemplateCacheScope& operator=(const TemplateCacheScope&) = delete;
};
