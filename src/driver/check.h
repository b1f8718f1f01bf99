// leafpress --check: reads the store configuration, the template set, every
// template it names and the databases as a run would find them, writes
// nothing, and reports each mistake as "file:line:column: error|warning:
// message" on standard error. Standard output lists the inputs it used.
#pragma once

/// The check of the store configuration named by cfgWord (as -c would take it; the
/// working directory is the program's own). 0 clean, 1 warnings only, 2 errors.
int CheckStore(const char* cfgWord);
