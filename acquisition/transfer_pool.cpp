// The worker threads that share large transfers: a queue of transfers cut into bands, served by a
// few threads the module starts when a transfer first needs them.
//
// Lifetime: the pool is created by the first transfer that asks for helpers, on that transfer's
// thread (a host thread inside a grab), and never destroyed. Its threads are never started or
// joined from the library's attach or detach entry: on Windows that entry runs under the loader
// lock, where starting or joining a thread deadlocks. At process exit the threads are idle, waiting
// on the pool's condition, and the system ends them with the process; the pool's memory is never
// freed, so no thread can wake into a destroyed object (the module stays loaded until the process
// ends, see the module object).
//
// Scheduling: a transfer puts its job at the end of the queue and works on its own bands at once;
// idle workers take the next unclaimed band of the first job in the queue. Bands are claimed under
// the pool's lock, and a job leaves the queue when its last band is claimed, so a transfer never
// waits for a band that nobody runs: whatever the workers have not taken, the transfer runs itself.
// It then waits only for the bands of its own job that workers are still running. Workers never
// wait inside a band, so any number of transfers from any number of host threads make progress.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "acquisition/pixel_transfer.h"

namespace {

constexpr int kThreadsDefault = 0;  // the processor count, capped
std::atomic<int> g_TransferThreads{kThreadsDefault};

int DefaultTransferThreads() {
  static const int threads = TransferThreadsFor(std::getenv("QM_TRANSFER_THREADS"), std::thread::hardware_concurrency());
  return threads;
}

// One transfer's bands. Lives on the transferring thread's stack until all its bands have run.
struct Job {
  void (*band)(void* ctx, size_t index);
  void* ctx;
  size_t bands;
  size_t claimed = 0;  // bands taken so far (under the pool's lock)
  size_t running = 0;  // bands taken by workers and not finished yet (under the pool's lock)
  Job* next = nullptr;  // queue links (under the pool's lock)
  Job* prev = nullptr;
};

class Pool {
 public:
  // Starts workers until there are `wanted` of them (or the system refuses more).
  void EnsureWorkers(int wanted) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (started_ < wanted && !refused_) {
      try {
        std::thread(&Pool::Work, this).detach();
        ++started_;
      } catch (const std::exception&) {
        refused_ = true;  // no more threads: the transfers run with those there are
      }
    }
  }

  int Started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }

  void Run(Job& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    Append(job);
    work_.notify_all();
    while (job.claimed < job.bands) {
      const size_t index = Claim(job);
      lock.unlock();
      job.band(job.ctx, index);
      lock.lock();
    }
    finished_.wait(lock, [&] { return job.running == 0; });
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return head_ != nullptr; });
      Job& job = *head_;
      const size_t index = Claim(job);
      ++job.running;
      lock.unlock();
      job.band(job.ctx, index);
      lock.lock();
      // The job's owner may return as soon as this reaches 0; the job is not touched after it.
      if (--job.running == 0) finished_.notify_all();
    }
  }

  // Takes the job's next band; the last one takes the job off the queue.
  size_t Claim(Job& job) {
    const size_t index = job.claimed++;
    if (job.claimed == job.bands) Remove(job);
    return index;
  }

  void Append(Job& job) {
    job.prev = tail_;
    job.next = nullptr;
    (tail_ != nullptr ? tail_->next : head_) = &job;
    tail_ = &job;
  }

  void Remove(Job& job) {
    (job.prev != nullptr ? job.prev->next : head_) = job.next;
    (job.next != nullptr ? job.next->prev : tail_) = job.prev;
    job.next = job.prev = nullptr;
  }

  std::mutex mutex_;
  std::condition_variable work_;      // a job was queued
  std::condition_variable finished_;  // a worker finished the last running band of a job
  Job* head_ = nullptr;
  Job* tail_ = nullptr;
  int started_ = 0;
  bool refused_ = false;  // the system refused a thread; no more are asked for
};

std::atomic<Pool*> g_Pool{nullptr};
std::mutex g_PoolCreation;

// The pool, created on first use; null when it cannot be.
Pool* ThePool() {
  Pool* pool = g_Pool.load(std::memory_order_acquire);
  if (pool != nullptr) return pool;
  std::lock_guard<std::mutex> lock(g_PoolCreation);
  pool = g_Pool.load(std::memory_order_acquire);
  if (pool == nullptr) {
    pool = new (std::nothrow) Pool();  // never freed (see the top of this file)
    g_Pool.store(pool, std::memory_order_release);
  }
  return pool;
}

}  // namespace

int TransferThreadsFor(const char* setting, unsigned processors) {
  if (setting != nullptr && *setting != '\0') {
    char* end = nullptr;
    const long n = std::strtol(setting, &end, 10);
    if (*end == '\0' && n >= 1) return static_cast<int>(std::min<long>(n, kTransferThreadsMax));
  }
  const unsigned n = processors == 0 ? 1 : processors;
  return static_cast<int>(std::min<unsigned>(n, kTransferThreadsCap));
}

int TransferThreads() {
  const int n = g_TransferThreads.load(std::memory_order_relaxed);
  return n > 0 ? n : DefaultTransferThreads();
}

void SetTransferThreads(int threads) {
  g_TransferThreads.store(threads <= 0 ? kThreadsDefault : std::min(threads, kTransferThreadsMax),
                          std::memory_order_relaxed);
}

int TransferWorkersStarted() {
  Pool* pool = g_Pool.load(std::memory_order_acquire);
  return pool == nullptr ? 0 : pool->Started();
}

void RunTransferBands(size_t bands, int threads, void (*band)(void* ctx, size_t index), void* ctx) {
  Pool* pool = bands > 1 && threads > 1 ? ThePool() : nullptr;
  if (pool == nullptr) {
    for (size_t i = 0; i < bands; ++i) band(ctx, i);
    return;
  }
  pool->EnsureWorkers(threads - 1);
  Job job{band, ctx, bands};
  pool->Run(job);
}
