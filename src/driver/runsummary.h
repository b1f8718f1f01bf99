// The end of a shell run on a terminal: its failed-page list grouped by code
// and field, the products that no list took, and where to look further. It goes
// to standard error after everything else the run printed; runs from other
// programs (a pipe, a file, a web request, -b) print none of it.
#pragma once

#include <string>
#include <vector>

#include "product/skulist.h"
#include "util/filelistnode.h"

/// Whether code is a warning (-18, -19): the page was written.
bool IsWarning(int code);
/// What a result code means, in a few words.
const char* ResultMeaning(int code);
/// The summary's lines, without "leafpress: " and line end; none when the run had nothing
/// to tell. A warning's entries are its fields ("%%...%%"), each followed by the product or
/// page that had it; the rest are pages with their codes.
std::vector<std::string> RunSummaryLines(const FileListNode* errlist,
                                         const std::vector<LeftOutProduct>& leftOut);
/// Prints the lines on standard error, then the --check command (program and configuration as
/// typed) that looks at the store itself; nothing when there are no lines.
void PrintRunSummary(const FileListNode* errlist, const std::vector<LeftOutProduct>& leftOut,
                     const char* program, const char* storeConfig);
