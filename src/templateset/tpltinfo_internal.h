// Pieces of the information page publisher, reachable by its tests.
#pragma once

#include <string>
#include <string_view>

/// True when path names a file inside the directory it is resolved from: not
/// empty, not absolute, no ".." component and no NUL byte.
bool IsInsideDirectory(std::string_view path);

/// True when ref is inside its directory (IsInsideDirectory) and carries no
/// scheme or drive (a ':' before the first separator).
bool IsContainedReference(std::string_view ref);

/// One complete tag of the info page as it is to be published. An IMG tag's
/// SRC and a BODY tag's BACKGROUND reference, when it is contained, is copied
/// from sourcePrefix + ref to infoDir + "/" + ref (message 3002 when that
/// fails) and rewritten to alias + "/tv_infodir/" + ref + "?" + now; every
/// other tag comes back unchanged.
std::string RewriteInfoPageTag(const std::string& tag, const std::string& infoDir, const std::string& alias,
                               const std::string& sourcePrefix, long long now);
