#pragma once
// A minimal parallel loop over independent work items. Each item writes only its own output
// slot, so results never depend on how many threads ran them.
//
// The threads are kept between loops: a run makes many short loops, and starting threads for
// each (and handing their stacks back) cost more than the work of a small loop on many cores.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <type_traits>

namespace hv::core {

// The processors this process may run on (its CPU affinity), at least 1.
unsigned available_processors();

// 0 means "all available processors"; never less than 1.
inline unsigned resolve_threads(unsigned threads) {
  return threads == 0 ? available_processors() : threads;
}

namespace detail {

// A loop handed to the kept threads. Items are claimed one at a time from `next`; the thread
// that called the loop works on it too, and no item waits for another, so a loop always ends
// even when no kept thread is free (a loop inside a loop's item included).
struct Loop {
  void (*run)(void* fn, std::size_t i) = nullptr;
  void* fn = nullptr;
  std::size_t count = 0;
  std::size_t helpers_wanted = 0;  // threads besides the caller
  std::atomic<std::size_t> next{0};
  std::size_t helpers = 0;  // kept threads working on it; guarded by the pool's lock
  std::exception_ptr error;
  std::mutex error_mutex;
};

// Runs the loop's items until none is left to claim; the first exception stops the claiming.
void work_on(Loop& loop);
// Offers the loop to the kept threads, works on it, and returns once every item has run.
void run_loop(Loop& loop);

}  // namespace detail

// Calls fn(i) for every i in [0, count) on up to `threads` threads (0 = all processors).
// The first exception thrown by any item is rethrown on the calling thread.
template <class Fn>
void parallel_for(std::size_t count, unsigned threads, Fn&& fn) {
  const std::size_t workers = std::min<std::size_t>(resolve_threads(threads), count);
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) fn(i);
    return;
  }
  using F = std::remove_reference_t<Fn>;
  detail::Loop loop;
  loop.run = [](void* f, std::size_t i) { (*static_cast<F*>(f))(i); };
  loop.fn = const_cast<void*>(static_cast<const void*>(&fn));
  loop.count = count;
  loop.helpers_wanted = workers - 1;
  detail::run_loop(loop);
  if (loop.error) std::rethrow_exception(loop.error);
}

}  // namespace hv::core
