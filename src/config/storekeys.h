// The store configuration keys that leafpress reads or writes. The store
// configuration is shared with the cart program, so a key missing from this
// list is not an error by itself; the store checker only reports keys that
// look like a misspelling of one of these.
#pragma once

#include <string>
#include <vector>

/// Every key, in the spelling the code looks it up with (keys compare without regard to case).
const std::vector<std::string>& StoreConfigKeys();
