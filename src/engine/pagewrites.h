// Which templates write nothing but their own page: a page from such a
// template may be written in any process and in any order, as it creates no
// file of another page, captures no text block and records nothing in the
// store configuration.
#pragma once

#include <string>

/// False when the template at path names a tag that may write another file or
/// the store configuration (a category list, a text block), in any case and
/// anywhere in its text; true for every other template, also for one that
/// cannot be read (its page fails without writing anything).
bool WritesOnlyItsOwnPage(const std::string& path);
