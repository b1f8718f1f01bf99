// How many files of earlier runs one run may remove: the store's guard against a
// run that would take most of the store down with it ("PageGenMaxDelete").
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "util/filelistnode.h"

/// The limit of "PageGenMaxDelete": a number of files, or a share in percent of the
/// files that the previous run left. Not set: no limit.
struct RemovalLimit {
  bool set = false;
  bool share = false;  ///< value is a percentage
  unsigned long value = 0;
};

/// Reads the limit from the text of the key ("", "250" or "20%"). False, with why, when
/// the text is none of these; the limit is then not set.
bool ParseRemovalLimit(const char* text, RemovalLimit* limit, std::string* why);
/// Whether removing `removing` of the `listed` files of the previous run stays within limit.
bool WithinRemovalLimit(const RemovalLimit& limit, size_t removing, size_t listed);
/// The files of old (each counted once) that written does not name, and in *listed the
/// number of distinct files of old.
size_t CountRemovals(const std::vector<std::string>& old, const FileListNode* written, size_t* listed);
