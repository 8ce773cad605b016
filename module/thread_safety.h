// Clang's thread-safety annotations and a mutex the analysis understands; empty for other compilers.
//
// libstdc++'s std::mutex carries no capability attributes, so annotated code locks a qm::Mutex
// (a std::mutex underneath) through qm::MutexLock. A condition variable waits on the lock's
// underlying std::unique_lock. Checked by the clang build with -Wthread-safety -Werror.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define QM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QM_THREAD_ANNOTATION(x)
#endif

#define QM_CAPABILITY(x) QM_THREAD_ANNOTATION(capability(x))
#define QM_SCOPED_CAPABILITY QM_THREAD_ANNOTATION(scoped_lockable)
#define QM_GUARDED_BY(x) QM_THREAD_ANNOTATION(guarded_by(x))
#define QM_PT_GUARDED_BY(x) QM_THREAD_ANNOTATION(pt_guarded_by(x))
#define QM_REQUIRES(...) QM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QM_EXCLUDES(...) QM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QM_ACQUIRE(...) QM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QM_RELEASE(...) QM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QM_TRY_ACQUIRE(...) QM_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define QM_RETURN_CAPABILITY(x) QM_THREAD_ANNOTATION(lock_returned(x))
#define QM_NO_THREAD_SAFETY_ANALYSIS QM_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace qm {

// A std::mutex that the analysis knows as a capability.
class QM_CAPABILITY("mutex") Mutex {
 public:
  void lock() QM_ACQUIRE() { m_.lock(); }
  void unlock() QM_RELEASE() { m_.unlock(); }
  bool try_lock() QM_TRY_ACQUIRE(true) { return m_.try_lock(); }
  std::mutex& native() { return m_; }

 private:
  std::mutex m_;
};

// Holds a Mutex for its scope; `unique()` is what a std::condition_variable waits on.
class QM_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) QM_ACQUIRE(mu) : lock_(mu.native()) {}
  ~MutexLock() QM_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  std::unique_lock<std::mutex>& unique() { return lock_; }
  // Lets go of the mutex within the scope, and takes it again (the destructor releases it only
  // when held).
  void Unlock() QM_RELEASE() { lock_.unlock(); }
  void Lock() QM_ACQUIRE() { lock_.lock(); }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace qm
