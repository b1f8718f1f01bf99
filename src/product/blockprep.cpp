// Record block memory made ready by a thread of its own.
#include "product/blockprep.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace builtin_reader {
namespace {

/// How many ready blocks may wait: enough to stay ahead of the walk, little to give back.
constexpr size_t kAhead = 8;
constexpr size_t kPageSize = 4096;

struct Preparer {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<void*> ready;
  size_t left = 0;  ///< blocks still to make
  bool stopping = false;
  std::thread thread;
};
Preparer* preparer = nullptr;

// A block allocated; null when memory runs out. It is not marked for huge pages: where the
// system's memory is fragmented (a shared machine), a fault of a page so marked waits while
// the system moves other pages to make one, which cost more than the page faults it saves
// (runs of 100,000 products took 0.91 to 0.96 times as long without the mark).
void* NewBlock() {
  return std::aligned_alloc(kPreparedBlockSize, kPreparedBlockSize);
}

// A new block touched on each page, so that the system has cleared it; null when memory runs out.
void* MakeBlock() {
  void* block = NewBlock();
  if (block == nullptr) return nullptr;
  volatile char* bytes = static_cast<char*>(block);
  for (size_t at = 0; at < kPreparedBlockSize; at += kPageSize) bytes[at] = 0;
  return block;
}

void Run(Preparer* p) {
  std::unique_lock<std::mutex> held(p->lock);
  while (!p->stopping && p->left > 0) {
    if (p->ready.size() >= kAhead) {
      p->changed.wait(held);
      continue;
    }
    held.unlock();
    void* block = MakeBlock();
    held.lock();
    if (block == nullptr) break;
    p->ready.push_back(block);
    --p->left;
  }
}

// A fork copies only the forking thread: the preparation ends before it.
void StopBeforeFork() {
  StopPreparingBlocks();
}

}  // namespace

void PrepareBlocksFor(size_t bytes) {
  if (preparer != nullptr) return;
  static const bool registered = pthread_atfork(StopBeforeFork, nullptr, nullptr) == 0;
  if (!registered) return;
  auto* p = new (std::nothrow) Preparer;
  if (p == nullptr) return;
  p->left = bytes / kPreparedBlockSize + 1;
  // The thread takes no signal: the process's handlers keep to the threads they know.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  try {
    p->thread = std::thread(Run, p);
  } catch (const std::system_error&) {
    delete p;
    p = nullptr;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  preparer = p;
}

void* TakePreparedBlock() {
  Preparer* p = preparer;
  if (p == nullptr) return nullptr;
  std::lock_guard<std::mutex> held(p->lock);
  if (p->ready.empty()) return nullptr;
  void* block = p->ready.front();
  p->ready.pop_front();
  p->changed.notify_one();
  return block;
}

void* TakeBlock() {
  void* block = TakePreparedBlock();
  return block != nullptr ? block : NewBlock();
}

void StopPreparingBlocks() {
  Preparer* p = preparer;
  if (p == nullptr) return;
  preparer = nullptr;
  {
    std::lock_guard<std::mutex> held(p->lock);
    p->stopping = true;
  }
  p->changed.notify_one();
  p->thread.join();
  for (void* block : p->ready) std::free(block);
  delete p;
}

}  // namespace builtin_reader
