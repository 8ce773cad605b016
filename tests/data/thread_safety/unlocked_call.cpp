// Planted fault for the thread-safety check: a function that requires the mutex called without it,
// and a relocked scope that touches the member while the mutex is let go.
#include "module/thread_safety.h"

class Queue {
 public:
  void Push() {
    qm::MutexLock lock(mu_);
    lock.Unlock();
    Grow();
    lock.Lock();
  }

 private:
  void Grow() QM_REQUIRES(mu_) { ++size_; }
  qm::Mutex mu_;
  int size_ QM_GUARDED_BY(mu_) = 0;
};

void Use() {
  Queue q;
  q.Push();
}
