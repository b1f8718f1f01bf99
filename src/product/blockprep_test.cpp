#include "product/blockprep.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace br = builtin_reader;

namespace {

// The next ready block, waiting up to a few seconds for the thread to make it.
void* NextBlock() {
  for (int i = 0; i < 3000; ++i) {
    if (void* block = br::TakePreparedBlock()) return block;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return nullptr;
}

TEST(PreparedBlocks, AreAlignedWritableAndEndWithTheirBudget) {
  EXPECT_EQ(br::TakePreparedBlock(), nullptr);  // none before a preparation
  br::PrepareBlocksFor(3 * br::kPreparedBlockSize);
  std::vector<void*> taken;
  for (void* block = NextBlock(); block != nullptr && taken.size() < 10; block = NextBlock())
    taken.push_back(block);
  // The budget and one more: the thread stops by itself.
  EXPECT_EQ(taken.size(), 4u);
  for (void* block : taken) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % br::kPreparedBlockSize, 0u);
    std::memset(block, 'x', br::kPreparedBlockSize);
    std::free(block);
  }
  br::StopPreparingBlocks();
  br::StopPreparingBlocks();  // once more: nothing
  EXPECT_EQ(br::TakePreparedBlock(), nullptr);
}

TEST(PreparedBlocks, StopBeforeAForkAndTheChildCanPrepareItsOwn) {
  br::PrepareBlocksFor(64 * br::kPreparedBlockSize);
  void* first = NextBlock();
  ASSERT_NE(first, nullptr);
  std::free(first);
  pid_t child = fork();
  if (child == 0) {
    // Nothing is left of the parent's preparation here; a new one works.
    bool none = br::TakePreparedBlock() == nullptr;
    br::PrepareBlocksFor(br::kPreparedBlockSize);
    void* block = NextBlock();
    br::StopPreparingBlocks();
    _exit(none && block != nullptr ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The fork ended the parent's preparation too.
  EXPECT_EQ(br::TakePreparedBlock(), nullptr);
}

}  // namespace
