#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/parallel.hpp"

using hv::core::parallel_for;

// Every item runs exactly once, also when loops run inside other loops' items and when several
// threads start loops at once: the kept threads serve them all, and a loop whose helpers are busy
// elsewhere is finished by its caller.
TEST(ParallelFor, NestedAndConcurrentLoopsRunEveryItemOnce) {
  constexpr std::size_t kOuter = 24, kInner = 300;
  std::vector<std::atomic<int>> hits(4 * kOuter * kInner);
  std::vector<std::thread> callers;
  for (std::size_t c = 0; c < 4; ++c)
    callers.emplace_back([&, c] {
      parallel_for(kOuter, 6, [&](std::size_t o) {
        parallel_for(kInner, 3, [&](std::size_t i) { ++hits[(c * kOuter + o) * kInner + i]; });
      });
    });
  for (auto& t : callers) t.join();
  for (std::size_t k = 0; k < hits.size(); ++k) ASSERT_EQ(hits[k].load(), 1) << k;
}

// A loop runs on more than one thread (also when the process may use fewer processors than it
// asks for), and never on more than it asks for: the caller and at most threads - 1 helpers.
TEST(ParallelFor, UsesSeveralThreadsButNoMoreThanAsked) {
  std::mutex m;
  std::set<std::thread::id> first, second;
  const auto loop = [&](std::set<std::thread::id>& seen) {
    std::atomic<int> inside{0};
    parallel_for(64, 4, [&](std::size_t) {
      ++inside;
      // Wait briefly for company, so the loop cannot finish on one thread before any helper woke.
      for (int spin = 0; spin < 100000 && inside.load() < 2; ++spin) std::this_thread::yield();
      std::lock_guard lock(m);
      seen.insert(std::this_thread::get_id());
    });
  };
  loop(first);
  loop(second);
  for (const auto* seen : {&first, &second}) {
    EXPECT_GT(seen->size(), 1u);
    EXPECT_LE(seen->size(), 4u);
  }
}

// The first exception reaches the caller, and the loop's other items stop being claimed.
// Until the error is caught the other threads go on claiming items, so every item after the
// throw takes 20 microseconds: running them all would take seconds, stopping takes a few.
TEST(ParallelFor, RethrowsTheFirstErrorOnTheCaller) {
  std::atomic<int> ran{0};
  std::atomic<bool> thrown{false};
  EXPECT_THROW(parallel_for(100000, 4,
                            [&](std::size_t i) {
                              ++ran;
                              if (i == 10) {
                                thrown = true;
                                throw std::runtime_error("item 10");
                              }
                              if (thrown) std::this_thread::sleep_for(std::chrono::microseconds(20));
                            }),
               std::runtime_error);
  EXPECT_LT(ran.load(), 100000);
  // The pool serves later loops normally.
  std::vector<int> out(1000, 0);
  parallel_for(out.size(), 4, [&](std::size_t i) { out[i] = static_cast<int>(i); });
  std::vector<int> want(1000);
  std::iota(want.begin(), want.end(), 0);
  EXPECT_EQ(out, want);
}
