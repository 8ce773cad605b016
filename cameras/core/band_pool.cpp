// The processing's worker pool.
//
// Lifetime: created by the first frame that asks for helpers, on that frame's thread (never from a
// library's attach or detach entry, where starting or joining a thread deadlocks on Windows), and
// never destroyed: at process exit the workers are asleep on the pool's condition and end with the
// process, and no worker can wake into freed memory. A library unloaded while its workers sleep
// leaves them asleep for good: nothing signals the pool's conditions once no frame is processed.
//
// Scheduling: a frame puts its job in the pool's list, wakes as many workers as it wants helpers
// and starts on its bands at once. Bands are claimed one at a time from the job's counter, by the
// frame's thread and its helpers alike, so a helper that wakes late finds the bands done and leaves.
// The frame's thread then sleeps until the helpers still inside a band have left. Every wait is on
// the pool's mutex and a condition variable; nothing spins.
#include "cameras/core/band_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <new>
#include <thread>

#include "module/thread_safety.h"

namespace camsdk {
namespace {

// Constant-initialised: usable from the first frame to the end of the process.
qm::Mutex g_Lock;

struct Job {
  void (*band)(void* ctx, int index) = nullptr;
  void* ctx = nullptr;
  int bands = 0;
  int maxHelpers = 0;
  std::atomic<int> next{0};                   // next band to claim
  int helpers QM_GUARDED_BY(g_Lock) = 0;      // workers inside the job
  bool listed QM_GUARDED_BY(g_Lock) = false;  // in the pool's list
  Job* nextJob QM_GUARDED_BY(g_Lock) = nullptr;
};

void RunOwnBands(Job& job) {
  for (int i = job.next.fetch_add(1, std::memory_order_relaxed); i < job.bands;
       i = job.next.fetch_add(1, std::memory_order_relaxed)) {
    job.band(job.ctx, i);
  }
}

class Pool {
 public:
  // Starts workers until there are `wanted` (or the system refuses one). After a refusal no thread
  // is asked for during a second: the frames meanwhile run with the workers there are.
  void EnsureWorkers(int wanted) QM_EXCLUDES(g_Lock) {
    qm::MutexLock lock(g_Lock);
    if (started_ >= wanted) return;
    const auto now = std::chrono::steady_clock::now();
    if (refused_ && now - refusedAt_ < std::chrono::seconds(1)) return;
    refused_ = false;
    while (started_ < wanted) {
      try {
        std::thread([this] { Work(); }).detach();
        ++started_;
      } catch (const std::exception&) {
        refused_ = true;
        refusedAt_ = now;
        return;
      }
    }
  }

  int Started() QM_EXCLUDES(g_Lock) {
    qm::MutexLock lock(g_Lock);
    return started_;
  }

  void Run(Job& job) QM_EXCLUDES(g_Lock) {
    int wake = 0;
    {
      qm::MutexLock lock(g_Lock);
      job.nextJob = head_;
      head_ = &job;
      job.listed = true;
      wake = std::min(job.maxHelpers, idle_);
    }
    for (int i = 0; i < wake; ++i) work_.notify_one();
    RunOwnBands(job);
    qm::MutexLock lock(g_Lock);
    Unlist(job);
    while (job.helpers != 0) left_.wait(lock.unique());
  }

 private:
  void Work() QM_EXCLUDES(g_Lock) {
    qm::MutexLock lock(g_Lock);
    for (;;) {
      Job* job = Open();
      if (job == nullptr) {
        ++idle_;
        work_.wait(lock.unique());
        --idle_;
        continue;
      }
      ++job->helpers;
      lock.unique().unlock();
      RunOwnBands(*job);
      lock.unique().lock();
      Unlist(*job);
      // The job's thread may return once this is 0 and the lock is free: the job is not touched
      // after it.
      if (--job->helpers == 0) left_.notify_all();
    }
  }

  // The first listed job with bands left and room for one more helper.
  Job* Open() QM_REQUIRES(g_Lock) {
    for (Job* j = head_; j != nullptr; j = j->nextJob) {
      if (j->next.load(std::memory_order_relaxed) < j->bands && j->helpers < j->maxHelpers) return j;
    }
    return nullptr;
  }

  void Unlist(Job& job) QM_REQUIRES(g_Lock) {
    if (!job.listed) return;
    for (Job** at = &head_; *at != nullptr; at = &(*at)->nextJob) {
      if (*at == &job) {
        *at = job.nextJob;
        break;
      }
    }
    job.nextJob = nullptr;
    job.listed = false;
  }

  std::condition_variable work_;  // a job was listed
  std::condition_variable left_;  // the last helper left a job
  Job* head_ QM_GUARDED_BY(g_Lock) = nullptr;
  int idle_ QM_GUARDED_BY(g_Lock) = 0;          // workers asleep on work_
  int started_ QM_GUARDED_BY(g_Lock) = 0;       // workers started
  bool refused_ QM_GUARDED_BY(g_Lock) = false;  // the system refused a thread at refusedAt_
  std::chrono::steady_clock::time_point refusedAt_ QM_GUARDED_BY(g_Lock);
};

std::atomic<Pool*> g_Pool{nullptr};

Pool* ThePool() QM_EXCLUDES(g_Lock) {
  Pool* pool = g_Pool.load(std::memory_order_acquire);
  if (pool != nullptr) return pool;
  qm::MutexLock lock(g_Lock);
  pool = g_Pool.load(std::memory_order_relaxed);
  if (pool == nullptr) {
    pool = new (std::nothrow) Pool();  // never freed (see the top of this file)
    g_Pool.store(pool, std::memory_order_release);
  }
  return pool;
}

}  // namespace

void RunBands(int bands, int helpers, void (*band)(void* ctx, int index), void* ctx) {
  Pool* pool = bands > 1 && helpers > 0 ? ThePool() : nullptr;
  if (pool == nullptr) {
    for (int i = 0; i < bands; ++i) band(ctx, i);
    return;
  }
  pool->EnsureWorkers(helpers);
  Job job;
  job.band = band;
  job.ctx = ctx;
  job.bands = bands;
  job.maxHelpers = std::min(helpers, bands - 1);
  pool->Run(job);
}

int BandWorkersStarted() {
  Pool* pool = g_Pool.load(std::memory_order_acquire);
  return pool == nullptr ? 0 : pool->Started();
}

}  // namespace camsdk
