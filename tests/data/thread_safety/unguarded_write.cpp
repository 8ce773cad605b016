// Planted fault for the thread-safety check: a guarded member written without its mutex.
#include "module/thread_safety.h"

class Counter {
 public:
  void Add() { ++count_; }

 private:
  qm::Mutex mu_;
  int count_ QM_GUARDED_BY(mu_) = 0;
};

void Use() {
  Counter c;
  c.Add();
}
