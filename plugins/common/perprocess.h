// The database sessions that a plug-in keeps for the length of a process.
#pragma once

#include <unistd.h>

namespace lpdb {

/// The sessions of open (a map of owning pointers) that belong to this
/// process. In a process forked from the one that opened them (a page
/// generator's worker) they are the parent's, still in use there: closing one
/// would end the parent's session, sharing one would mix the two processes'
/// requests. Each is then let go untouched and the map starts empty, so that
/// this process opens its own.
template <class Map>
Map& SessionsOfThisProcess(Map& open, pid_t& owner) {
  if (owner != getpid()) {
    for (auto& entry : open) static_cast<void>(entry.second.release());
    open.clear();
    owner = getpid();
  }
  return open;
}

}  // namespace lpdb
