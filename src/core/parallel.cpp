#include "core/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <vector>

namespace hv::core {

unsigned available_processors() {
  // The affinity mask, not the machine's core count: under taskset or a container's CPU set
  // only the allowed processors count.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

namespace detail {

namespace {

// The kept threads and the loops on offer. A thread takes the newest loop that still has items
// and wants more helpers, so a loop started inside another loop's item is helped first. The
// pool grows to the most helpers any loop has asked for and lives as long as the process (its
// threads wait on a condition and are never joined, so exiting never waits for them).
class Pool {
public:
  void run(Loop& loop) {
    {
      std::lock_guard lock(mutex_);
      while (threads_ < loop.helpers_wanted) {
        std::thread([this] { serve(); }).detach();
        ++threads_;
      }
      offered_.push_back(&loop);
    }
    work_ready_.notify_all();
    work_on(loop);
    std::unique_lock lock(mutex_);
    offered_.erase(std::find(offered_.begin(), offered_.end(), &loop));
    // A helper touches the loop only under the lock, and leaves it before the count drops.
    loop_left_.wait(lock, [&] { return loop.helpers == 0; });
  }

private:
  Loop* wanted() const {
    for (auto it = offered_.rbegin(); it != offered_.rend(); ++it)
      if ((*it)->helpers < (*it)->helpers_wanted && (*it)->next.load() < (*it)->count) return *it;
    return nullptr;
  }

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      Loop* loop = nullptr;
      work_ready_.wait(lock, [&] { return (loop = wanted()) != nullptr; });
      ++loop->helpers;
      lock.unlock();
      work_on(*loop);
      lock.lock();
      if (--loop->helpers == 0) loop_left_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_ready_, loop_left_;
  std::vector<Loop*> offered_;
  std::size_t threads_ = 0;
};

Pool& pool() {
  static Pool* const kept = new Pool;  // never destroyed: see Pool
  return *kept;
}

}  // namespace

void work_on(Loop& loop) {
  for (std::size_t i = loop.next++; i < loop.count; i = loop.next++) {
    try {
      loop.run(loop.fn, i);
    } catch (...) {
      std::lock_guard lock(loop.error_mutex);
      if (!loop.error) loop.error = std::current_exception();
      loop.next = loop.count;
    }
  }
}

void run_loop(Loop& loop) { pool().run(loop); }

}  // namespace detail

}  // namespace hv::core
