// What only the tests and benchmarks of the pixel transfers drive directly: the choice of code path,
// the thresholds, the thread count, the single transfers and the row kernels of each path. No part
// of the module includes this header; the grab goes through pixel_transfer.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Code paths of the transfers, from the portable one up.
enum class TransferPath : int { Portable = 0, Sse2 = 1, Ssse3 = 2, Avx2 = 3 };
constexpr int kTransferPathCount = 4;
const char* TransferPathName(TransferPath path);

// The best path this processor offers, and whether a given one can run here.
TransferPath BestTransferPath();
bool TransferPathAvailable(TransferPath path);
// Path used by the transfers from now on. SetTransferPath refuses (false) a path the processor lacks;
// ResetTransferPath returns to the best one.
TransferPath CurrentTransferPath();
bool SetTransferPath(TransferPath path);
void ResetTransferPath();

// Transfers whose source and destination bytes together exceed the streaming threshold write with
// non-temporal stores (the destination would not stay in the cache anyway). Default: the size of the
// last-level cache. A negative value restores the default; 0 streams every frame.
int64_t StreamingThreshold();
void SetStreamingThreshold(int64_t bytes);
// Size in bytes of the processor's last-level cache, from the processor's own description.
int64_t LastLevelCacheBytes();

// Transfers that move more bytes (source and destination together) than the parallel threshold are
// cut into bands of whole rows, run by the calling thread and the transfer pool's workers; each band
// does for its rows exactly what the one-thread transfer does, so the results are the same. A
// negative value restores the default; 0 shares every frame of two rows or more.
int64_t ParallelThreshold();
void SetParallelThreshold(int64_t bytes);

// Threads that share one transfer, the calling one included (1: no parallel transfer). Default: the
// environment variable QM_TRANSFER_THREADS when it holds a number from 1 up (at most
// kTransferThreadsMax), else the processor count, at most kTransferThreadsCap. SetTransferThreads
// overrides it (0 or less restores it).
constexpr int kTransferThreadsCap = 8;
constexpr int kTransferThreadsMax = 64;
int TransferThreads();
void SetTransferThreads(int threads);
// The default for a value of the environment variable (null: unset) and a processor count.
int TransferThreadsFor(const char* setting, unsigned processors);
// Worker threads the pool has started so far (they are never stopped).
int TransferWorkersStarted();

// The single transfers behind TransferToHost.
// Copy of width x height pixels of bitsPerPixel bits each, reversed rows.
void CopyFrameRows(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t bitsPerPixel);
// 8-bit grey transfer in one pass: reversed rows, every 255 written as 254.
void TransferGrey8(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height);
// Split of a BGR24 frame into three planes, reversed rows: plane0 red, plane1 green, plane2 blue.
// level1KiB is the host's figure for the level-1 data cache in KiB. Above 8: one sweep writing all
// three planes. Otherwise one pass per plane over each band of source bytes, the band sized so that
// it, its output and the next band (fetched ahead during the later passes) fit a cache of that size;
// 0 or less counts as 8. The per-plane passes write with non-temporal stores whatever the frame's
// size.
void SplitBGR24(const uint8_t* src, uint8_t* plane0, uint8_t* plane1, uint8_t* plane2, int32_t width, int32_t height,
                int64_t level1KiB);
// Source bytes of one band of the per-plane passes for a level-1 cache figure in KiB: a whole number
// of 64-pixel pieces, at least one.
size_t SplitBandBytes(int64_t level1KiB);

// Row kernels of one path. n counts bytes (copy, clamp) or pixels (split, plane); stream asks for
// non-temporal stores where the kernel can use them.
struct TransferKernels {
  void (*copyRow)(uint8_t* dst, const uint8_t* src, size_t n, bool stream);
  void (*clampRow)(uint8_t* dst, const uint8_t* src, size_t n, bool stream);  // 255 -> 254
  // A nonzero srcAhead asks for the source bytes that far from the ones being worked (the next row's)
  // to be fetched into the cache meanwhile.
  void (*splitRow)(const uint8_t* src, uint8_t* plane0, uint8_t* plane1, uint8_t* plane2, size_t n, bool stream,
                   ptrdiff_t srcAhead);
  // One plane over a band: rows rows of n pixels, source rows srcStep bytes apart, destination rows
  // dstStep bytes apart (either may be negative), from the bytes at offset (0 blue, 1 green,
  // 2 red) of each pixel. A nonzero srcAhead asks for the source bytes that far from the ones being
  // worked to be fetched into the cache meanwhile.
  void (*planeRows)(const uint8_t* src, ptrdiff_t srcStep, uint8_t* plane, ptrdiff_t dstStep, size_t n, size_t rows,
                    int offset, bool stream, ptrdiff_t srcAhead);
  void (*streamFence)();  // makes non-temporal stores visible before the transfer returns
};
// The kernels of a path (the portable ones for a path without kernels of its own).
const TransferKernels& TransferKernelsOf(TransferPath path);
