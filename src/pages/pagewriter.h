// The page writer: one template into one or more numbered page files, or
// onto standard output for a page produced on demand.
#pragma once

#include "engine/scanner.h"

/// 0 every page file written; -1 memory; -7 template not readable; -8 page file not writable;
/// otherwise the first non-zero result of the scanner.
int GenerateHtmlPage(const char* templatePath, const char* outputPath, const PageContext* ctx);
