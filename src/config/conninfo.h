// A "ProductAPILibConfig" value as a database connection string: told apart from a path, and
// shown without the passwords it may hold.
#pragma once

#include <string>
#include <string_view>

/// Whether value is a connection string rather than a path: after leading blanks it begins
/// with a postgresql:// or postgres:// URI, or with a keyword (a letter or '_', then letters,
/// digits and '_') followed by '=' (blanks allowed before it). A relative path of that form
/// ("a=b.sqlite") counts as a connection string too.
bool IsConnectionString(std::string_view value);

/// value with every password in it replaced by "***", for showing it: the value of each
/// keyword whose name holds "password" in any case (password, sslpassword; quoted or not;
/// percent-escapes in a URI's query decoded first), in key=value pairs and in a URI's query,
/// and the password of a URI's user information (between the ':' after the user name and the
/// '@' before the host). The rest is kept as written; a value without a password comes back
/// unchanged, a path too.
std::string MaskedConnectionString(std::string_view value);
