// The names that the template engine acts on: the comment tags ("PAGEGEN_")
// and the link prefixes ("PG_", ending in '#'). The scanner's dispatch and the
// store-wide tags look for these names (in any case); the store checker
// reports every other name of this form as a mistake.
#pragma once

#include <string>
#include <vector>

const std::vector<std::string>& CommentTagNames();
const std::vector<std::string>& LinkPrefixNames();
/// The cart program's link actions ("ADDTOCART#", ...), from the link action table.
std::vector<std::string> LinkActionNames();
