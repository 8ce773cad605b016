// The worker threads that share large transfers: a queue of transfers cut into bands, served by a
// few threads the module starts when a transfer first needs them.
//
// Lifetime: the pool is created by the first transfer that asks for helpers, on that transfer's
// thread (a host thread inside a grab), and never destroyed. Its threads are never started or
// joined from the library's attach or detach entry: on Windows that entry runs under the loader
// lock, where starting or joining a thread deadlocks. At process exit the threads are idle, each
// waiting on its own condition, and the system ends them with the process; the pool's memory is
// never freed, so no thread can wake into a destroyed object (the module stays loaded until the
// process ends, see the module object). Workers inherit the processor set of the thread that
// started them.
//
// Scheduling: a transfer puts its job at the end of the queue, wakes a worker and starts on its
// bands at once (more workers are woken as it goes, see Run); a woken worker joins the first queued
// job that has bands left and room for it. Bands are claimed one at a time from the job's counter, by the transfer and
// its helpers alike, so a helper that wakes late finds the bands already done and leaves; whatever the workers have not
// taken, the transfer runs itself. A transfer then waits only for the bands its helpers are running
// (at most one each): first by yielding its processor, since a sleeping thread takes long to wake on
// some systems (virtual machines), then, past a bound, asleep. Workers never wait inside a band, so
// any number of transfers from any number of host threads make progress.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "module/transfer/pixel_transfer.h"

namespace {

constexpr int kThreadsDefault = 0;  // the processor count, capped
std::atomic<int> g_TransferThreads{kThreadsDefault};

int DefaultTransferThreads() {
  static const int threads =
      TransferThreadsFor(std::getenv("QM_TRANSFER_THREADS"), std::thread::hardware_concurrency());
  return threads;
}

// One transfer's bands. Lives on the transferring thread's stack until its helpers have left it.
struct Job {
  void (*band)(void* ctx, size_t index);
  void* ctx;
  size_t bands;
  int maxHelpers;                  // workers that may join it
  std::atomic<size_t> next{0};     // next band to claim
  std::atomic<int> helpers{0};     // workers inside the job (changed under the pool's lock)
  bool queued = false;             // in the queue (under the pool's lock)
  int toWake = 0;                  // workers still to be woken for it (under the pool's lock)
  std::atomic<int> toWakeHint{1};  // 0 once no worker is left to wake for it
  Job* before = nullptr;           // queue links (under the pool's lock)
  Job* after = nullptr;
};

// Runs the job's bands until none is left to claim, calling before() ahead of each.
template <typename BeforeBand>
void RunBands(Job& job, const BeforeBand& before) {
  for (size_t i = job.next.fetch_add(1, std::memory_order_relaxed); i < job.bands;
       i = job.next.fetch_add(1, std::memory_order_relaxed)) {
    before();
    job.band(job.ctx, i);
  }
}

// A worker's own place to sleep: only the worker and whoever wakes it take its lock, so a woken
// worker never queues behind the others for a lock (which would cost it a second wake-up).
struct Sleeper {
  std::mutex mutex;
  std::condition_variable woken;
  bool wake = false;
  Sleeper* nextIdle = nullptr;  // in the pool's list of idle workers (under the pool's lock)
};

class Pool {
 public:
  // Starts workers until there are `wanted` of them (or the system refuses more).
  void EnsureWorkers(int wanted) {
    std::lock_guard<std::mutex> creation(creation_);
    while (started_.load(std::memory_order_relaxed) < wanted && !refused_) {
      try {
        std::thread(&Pool::Work, this).detach();
        started_.fetch_add(1, std::memory_order_relaxed);
      } catch (const std::exception&) {
        refused_ = true;  // no more threads: the transfers run with those there are
      }
    }
  }

  int Started() const { return started_.load(std::memory_order_relaxed); }

  void Run(Job& job) {
    // Waking a sleeping thread can take the waker longer than a band (on virtual machines, where it
    // wakes a halted processor): the transfer wakes one worker, then one more before each of its
    // bands while any is still to be woken, and each worker that joins wakes up to two more.
    Lock();
    Append(job);
    job.toWake = static_cast<int>(std::min(static_cast<size_t>(job.maxHelpers), job.bands - 1));
    mutex_.unlock();
    WakeFor(job, 1);
    RunBands(job, [&] { WakeFor(job, 1); });
    Lock();
    if (job.queued) Remove(job);  // from now on no worker joins it
    mutex_.unlock();
    if (job.helpers.load(std::memory_order_acquire) == 0) return;
    // The helpers are each finishing one band: a short wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kYieldingWaitMicroseconds);
    while (job.helpers.load(std::memory_order_acquire) != 0) {
      if (std::chrono::steady_clock::now() > until) {
        std::unique_lock<std::mutex> lock(mutex_);
        ++sleepers_;
        finished_.wait(lock, [&] { return job.helpers.load(std::memory_order_acquire) == 0; });
        --sleepers_;
        return;
      }
      std::this_thread::yield();
    }
  }

 private:
  static constexpr int kYieldingWaitMicroseconds = 500;

  // The pool's lock is held only for a few list operations at a time; a thread that finds it taken
  // yields rather than sleeps, which would cost it a wake-up.
  void Lock() {
    while (!mutex_.try_lock()) std::this_thread::yield();
  }

  // Wakes up to n idle workers for the job, as far as it still wants them.
  void WakeFor(Job& job, int n) {
    if (job.toWakeHint.load(std::memory_order_relaxed) == 0) return;
    Sleeper* woken[2];
    int count = 0;
    Lock();
    while (count < n && count < 2 && job.toWake > 0 && idle_ != nullptr && job.queued) {
      --job.toWake;
      woken[count++] = idle_;
      idle_ = idle_->nextIdle;
    }
    if (job.toWake == 0 || idle_ == nullptr || !job.queued) job.toWakeHint.store(0, std::memory_order_relaxed);
    mutex_.unlock();
    for (int i = 0; i < count; ++i) {
      {
        std::lock_guard<std::mutex> lock(woken[i]->mutex);
        woken[i]->wake = true;
      }
      woken[i]->woken.notify_one();
    }
  }

  void Work() {
    Sleeper self;
    for (;;) {
      Lock();
      Job* job = Open();
      if (job == nullptr) {
        self.nextIdle = idle_;
        idle_ = &self;
        mutex_.unlock();
        std::unique_lock<std::mutex> lock(self.mutex);
        self.woken.wait(lock, [&] { return self.wake; });
        self.wake = false;
        continue;
      }
      job->helpers.fetch_add(1, std::memory_order_relaxed);
      mutex_.unlock();
      WakeFor(*job, 2);
      RunBands(*job, [] {});
      Lock();
      if (job->queued) Remove(*job);
      // The job's owner may return as soon as this reaches 0; the job is not touched after it.
      job->helpers.fetch_sub(1, std::memory_order_release);
      const bool notify = sleepers_ > 0;
      mutex_.unlock();
      if (notify) {
        std::lock_guard<std::mutex> lock(mutex_);  // so that the sleeping transfer cannot miss it
        finished_.notify_all();
      }
    }
  }

  // The first queued job with bands left and room for one more helper.
  Job* Open() {
    for (Job* j = head_; j != nullptr; j = j->after) {
      if (j->next.load(std::memory_order_relaxed) < j->bands &&
          j->helpers.load(std::memory_order_relaxed) < j->maxHelpers)
        return j;
    }
    return nullptr;
  }

  void Append(Job& job) {
    job.before = tail_;
    job.after = nullptr;
    (tail_ != nullptr ? tail_->after : head_) = &job;
    tail_ = &job;
    job.queued = true;
  }

  void Remove(Job& job) {
    (job.before != nullptr ? job.before->after : head_) = job.after;
    (job.after != nullptr ? job.after->before : tail_) = job.before;
    job.after = job.before = nullptr;
    job.queued = false;
  }

  std::mutex mutex_;                  // the queue, the idle list, the jobs' helper counts
  std::condition_variable finished_;  // a helper left a job (for transfers asleep)
  Job* head_ = nullptr;
  Job* tail_ = nullptr;
  Sleeper* idle_ = nullptr;  // workers asleep
  int sleepers_ = 0;         // transfers asleep until their helpers leave
  std::mutex creation_;
  std::atomic<int> started_{0};
  bool refused_ = false;  // the system refused a thread; no more are asked for (under creation_)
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
  if (setting != nullptr && *setting >= '0' && *setting <= '9') {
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
  Job job;
  job.band = band, job.ctx = ctx, job.bands = bands, job.maxHelpers = threads - 1;
  pool->Run(job);
}
