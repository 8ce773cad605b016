// Private to the pixel-transfer part: the x86 kernels and the worker pool that shares large
// transfers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module/transfer/transfer_testing.h"

// The x86 vector kernels, or null for a path without them (defined in pixel_transfer_x86.cpp).
const TransferKernels* X86TransferKernels(TransferPath path);
// Processor checks of the x86 paths; false elsewhere.
bool X86PathSupported(TransferPath path);
int64_t X86LastLevelCacheBytes();

// Runs band(ctx, i) for every i below bands, on the calling thread and up to threads - 1 workers of
// the pool, which is created with its threads on first need; returns when every band has run. A
// thread the system refuses means fewer workers, never a failure: with none, the calling thread runs
// every band.
void RunTransferBands(size_t bands, int threads, void (*band)(void* ctx, size_t index), void* ctx);
