// leafpress --watch: a full run, then another after each burst of changes to
// the store configuration, the template directory (the template set, its
// templates and assets) or the databases, each preceded by the store check;
// on a plug-in that can wait for commits (PAPI_WaitForChange), also after
// each commit to the database, without the check.
#pragma once

#include <string>
#include <vector>

/// words are the command line after "--watch" (the run's own words: -c, -o, ...). Runs
/// until interrupted (SIGINT or SIGTERM); 0 then, or -3 when the words name no
/// store configuration.
int WatchStore(const char* program, const std::vector<std::string>& words);
