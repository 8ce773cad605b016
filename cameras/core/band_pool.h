// The worker threads that share the processing of large frames: a few threads, started when a frame
// first asks for helpers and kept for the life of the process.
#pragma once

namespace camsdk {

// Runs band(ctx, i) for every i below bands, on the calling thread and up to `helpers` workers of
// the pool; returns when every band has run. The pool is created, and its threads started, on
// first need; a thread the system refuses means fewer helpers (with none the calling thread runs
// every band), never a failure. Any number of threads may call it at the same time.
void RunBands(int bands, int helpers, void (*band)(void* ctx, int index), void* ctx);

// Worker threads started so far (they are never stopped).
int BandWorkersStarted();

}  // namespace camsdk
