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
// job that has bands left and room for it. Bands are claimed one at a time from the job's counter,
// by the transfer and its helpers alike, so a helper that wakes late finds the bands already done
// and leaves; whatever the workers have not taken, the transfer runs itself. A transfer then waits,
// asleep on the pool's condition, only for the bands its helpers are running (at most one each).
// Every wait is on a mutex and a condition variable: no thread spins or yields in a loop. Workers
// never wait inside a band, so any number of transfers from any number of host threads make
// progress.
//
// Locks: the pool's lock (g_PoolLock) guards the queue, the idle list and each job's queue links
// and helper count; a worker's own lock guards only its wake flag. The pool's lock is never held
// while a band runs, nor while a worker is woken.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "module/thread_safety.h"
#include "module/transfer/transfer_internal.h"

namespace {

constexpr int kThreadsDefault = 0;  // the processor count, capped
std::atomic<int> g_TransferThreads{kThreadsDefault};

int DefaultTransferThreads() {
  static const int threads =
      TransferThreadsFor(std::getenv("QM_TRANSFER_THREADS"), std::thread::hardware_concurrency());
  return threads;
}

// The pool's lock. A namespace-scope object of constant initialisation (no constructor runs, and
// its destructor does nothing), so it is usable from the first transfer to the end of the process.
qm::Mutex g_PoolLock;

// One transfer's bands. Lives on the transferring thread's stack until its helpers have left it.
struct Job {
  void (*band)(void* ctx, size_t index) = nullptr;
  void* ctx = nullptr;
  size_t bands = 0;
  int maxHelpers = 0;                                 // workers that may join it
  std::atomic<size_t> next{0};                        // next band to claim
  int helpers QM_GUARDED_BY(g_PoolLock) = 0;          // workers inside the job
  bool queued QM_GUARDED_BY(g_PoolLock) = false;      // in the queue
  int toWake QM_GUARDED_BY(g_PoolLock) = 0;           // workers still to be woken for it
  bool ownerWaits QM_GUARDED_BY(g_PoolLock) = false;  // its transfer sleeps until helpers is 0
  std::atomic<bool> wakeMore{true};                   // false once no worker is left to wake for it (a hint)
  Job* before QM_GUARDED_BY(g_PoolLock) = nullptr;    // queue links
  Job* after QM_GUARDED_BY(g_PoolLock) = nullptr;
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
  qm::Mutex mutex;
  std::condition_variable woken;
  bool wake QM_GUARDED_BY(mutex) = false;
  Sleeper* nextIdle QM_GUARDED_BY(g_PoolLock) = nullptr;  // in the pool's list of idle workers
};

class Pool {
 public:
  // Starts workers until there are `wanted` of them (or the system refuses more).
  void EnsureWorkers(int wanted) QM_EXCLUDES(creation_) {
    if (started_.load(std::memory_order_acquire) >= wanted) return;
    qm::MutexLock creation(creation_);
    while (started_.load(std::memory_order_relaxed) < wanted && !refused_) {
      try {
        std::thread(&Pool::Work, this).detach();
        started_.fetch_add(1, std::memory_order_release);
      } catch (const std::exception&) {
        refused_ = true;  // no more threads: the transfers run with those there are
      }
    }
  }

  int Started() const { return started_.load(std::memory_order_acquire); }

  void Run(Job& job) QM_EXCLUDES(g_PoolLock) {
    // Waking a sleeping thread can take the waker longer than a band (on virtual machines, where it
    // wakes a halted processor): the transfer wakes one worker, then one more before each of its
    // bands while any is still to be woken, and each worker that joins wakes up to two more.
    {
      qm::MutexLock lock(g_PoolLock);
      Append(job);
      job.toWake = static_cast<int>(std::min(static_cast<size_t>(job.maxHelpers), job.bands - 1));
    }
    WakeFor(job, 1);
    RunBands(job, [&] { WakeFor(job, 1); });
    qm::MutexLock lock(g_PoolLock);
    if (job.queued) Remove(job);  // from now on no worker joins it
    // The helpers are each finishing one band: a short sleep, ended by the last one to leave.
    job.ownerWaits = true;
    while (job.helpers != 0) finished_.wait(lock.unique());
  }

 private:
  // Wakes up to n (at most 2) idle workers for the job, as far as it still wants them.
  void WakeFor(Job& job, int n) QM_EXCLUDES(g_PoolLock) {
    if (!job.wakeMore.load(std::memory_order_relaxed)) return;
    Sleeper* woken[2];
    int count = 0;
    {
      qm::MutexLock lock(g_PoolLock);
      while (count < n && count < 2 && job.toWake > 0 && idle_ != nullptr && job.queued) {
        --job.toWake;
        woken[count++] = idle_;
        idle_ = idle_->nextIdle;
      }
      if (job.toWake == 0 || idle_ == nullptr || !job.queued) job.wakeMore.store(false, std::memory_order_relaxed);
    }
    for (int i = 0; i < count; ++i) {
      {
        qm::MutexLock lock(woken[i]->mutex);
        woken[i]->wake = true;
      }
      woken[i]->woken.notify_one();
    }
  }

  void Work() QM_EXCLUDES(g_PoolLock) {
    Sleeper self;
    for (;;) {
      Job* job = nullptr;
      {
        qm::MutexLock lock(g_PoolLock);
        job = Open();
        if (job == nullptr) {
          self.nextIdle = idle_;
          idle_ = &self;
        } else {
          ++job->helpers;
        }
      }
      if (job == nullptr) {
        qm::MutexLock lock(self.mutex);
        while (!self.wake) self.woken.wait(lock.unique());
        self.wake = false;
        continue;
      }
      WakeFor(*job, 2);
      RunBands(*job, [] {});
      qm::MutexLock lock(g_PoolLock);
      if (job->queued) Remove(*job);
      // The job's owner may return as soon as this reaches 0 and the lock is free; the job is not
      // touched after it.
      if (--job->helpers == 0 && job->ownerWaits) finished_.notify_all();
    }
  }

  // The first queued job with bands left and room for one more helper.
  Job* Open() QM_REQUIRES(g_PoolLock) {
    for (Job* j = head_; j != nullptr; j = j->after) {
      if (j->next.load(std::memory_order_relaxed) < j->bands && j->helpers < j->maxHelpers) return j;
    }
    return nullptr;
  }

  void Append(Job& job) QM_REQUIRES(g_PoolLock) {
    job.before = tail_;
    job.after = nullptr;
    if (tail_ != nullptr) {
      tail_->after = &job;
    } else {
      head_ = &job;
    }
    tail_ = &job;
    job.queued = true;
  }

  void Remove(Job& job) QM_REQUIRES(g_PoolLock) {
    if (job.before != nullptr) {
      job.before->after = job.after;
    } else {
      head_ = job.after;
    }
    if (job.after != nullptr) {
      job.after->before = job.before;
    } else {
      tail_ = job.before;
    }
    job.after = job.before = nullptr;
    job.queued = false;
  }

  std::condition_variable finished_;  // the last helper left a job whose transfer sleeps
  Job* head_ QM_GUARDED_BY(g_PoolLock) = nullptr;
  Job* tail_ QM_GUARDED_BY(g_PoolLock) = nullptr;
  Sleeper* idle_ QM_GUARDED_BY(g_PoolLock) = nullptr;  // workers asleep
  qm::Mutex creation_;
  std::atomic<int> started_{0};
  bool refused_ QM_GUARDED_BY(creation_) = false;  // the system refused a thread; no more are asked for
};

std::atomic<Pool*> g_Pool{nullptr};
qm::Mutex g_PoolCreation;

// The pool, created on first use; null when it cannot be.
Pool* ThePool() QM_EXCLUDES(g_PoolCreation) {
  Pool* pool = g_Pool.load(std::memory_order_acquire);
  if (pool != nullptr) return pool;
  qm::MutexLock lock(g_PoolCreation);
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
