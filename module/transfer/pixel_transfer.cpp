// Pixel transfers into host images: the row drivers, the portable kernels and the choice of path.
#include "module/transfer/pixel_transfer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// ---- Portable kernels ---------------------------------------------------------------------------

void PortableCopyRow(uint8_t* dst, const uint8_t* src, size_t n, bool) { std::memcpy(dst, src, n); }

void PortableClampRow(uint8_t* dst, const uint8_t* src, size_t n, bool) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t v = src[i];
    dst[i] = static_cast<uint8_t>(v - (v == 255));
  }
}

void PortableSplitRow(const uint8_t* src, uint8_t* plane0, uint8_t* plane1, uint8_t* plane2, size_t n, bool,
                      ptrdiff_t) {
  for (size_t i = 0; i < n; ++i, src += 3) {
    plane2[i] = src[0];
    plane1[i] = src[1];
    plane0[i] = src[2];
  }
}

void PortablePlaneRows(const uint8_t* src, ptrdiff_t srcStep, uint8_t* plane, ptrdiff_t dstStep, size_t n, size_t rows,
                       int offset, bool, ptrdiff_t) {
  for (size_t r = 0; r < rows; ++r, src += srcStep, plane += dstStep) {
    const uint8_t* s = src + offset;
    for (size_t i = 0; i < n; ++i, s += 3) plane[i] = s[0];
  }
}

void NoFence() {}

const TransferKernels kPortableKernels = {PortableCopyRow, PortableClampRow, PortableSplitRow, PortablePlaneRows,
                                          NoFence};

// ---- Path choice --------------------------------------------------------------------------------

constexpr int kPathUnset = -1;
std::atomic<int> g_TransferPath{kPathUnset};
constexpr int64_t kThresholdDefault = -1;
std::atomic<int64_t> g_StreamingThreshold{kThresholdDefault};
std::atomic<int64_t> g_LastLevelCache{0};

const TransferKernels& KernelsOf(TransferPath path) {
  const TransferKernels* k = X86TransferKernels(path);
  return k != nullptr ? *k : kPortableKernels;
}

bool ShouldStream(TransferPath path, uint64_t bytesMoved) {
  if (path == TransferPath::Portable) return false;
  int64_t threshold = StreamingThreshold();
  return bytesMoved > static_cast<uint64_t>(threshold);
}

// One pass per plane over each band of the source: plane 0 (red, offset 2), then plane 1 (green,
// offset 1), then plane 2 (blue, offset 0). The first pass finds the band in the cache, fetched
// during the previous band; the second and third read it from there. Meanwhile the second and third
// pass fetch the next band's source, so that memory keeps working while they run.
// Each pass writes a run of whole lines of one plane, which non-temporal stores send out without
// first reading the lines in: measured here, that is faster whether or not the frame is in the cache
// (ordinary stores make each pass wait for its destination lines), so the vector paths always stream.
// A band is a run of whole rows, or, for rows longer than a band, a piece of one row. Bands follow
// the source's order, so the next band starts where this one ends.
struct Band {
  size_t r;             // first source row
  size_t c0, n, count;  // first column, pixels per row, rows (0: past the last band)
};

void SplitPerPlane(const TransferKernels& k, const uint8_t* src, uint8_t* const planes[3], size_t w, size_t rows,
                   bool stream, size_t bandBytes) {
  const size_t srcRow = 3 * w;
  const size_t last = (rows - 1) * w;  // offset of the destination row of source row 0
  const bool wholeRows = srcRow <= bandBytes;
  const size_t bandRows = wholeRows ? bandBytes / srcRow : 1;
  // Rows longer than a band are cut into pieces of equal length (a multiple of 64 pixels), the first
  // one lengthened to end where plane 0's row meets a 64-byte line, so streaming stores find whole
  // lines; a remainder shorter than 64 pixels joins the last piece.
  const size_t maxPiece = bandBytes / 3;  // a multiple of 64
  const size_t pieces = (w + maxPiece - 1) / maxPiece;
  const size_t pieceLen = ((w + pieces - 1) / pieces + 63) / 64 * 64;
  auto piece = [&](size_t r, size_t c0) -> Band {
    size_t c1 = c0 + pieceLen;
    if (c0 == 0) c1 += (64 - (reinterpret_cast<uintptr_t>(planes[0] + (last - r * w)) & 63)) & 63;
    if (c1 > w || w - c1 < 64) c1 = w;
    return Band{r, c0, c1 - c0, 1};
  };
  auto rowsFrom = [&](size_t r) { return Band{r, 0, w, rows - r < bandRows ? rows - r : bandRows}; };
  const Band end{rows, 0, 0, 0};
  auto next = [&](const Band& b) -> Band {
    if (wholeRows) return b.r + b.count < rows ? rowsFrom(b.r + b.count) : end;
    if (b.c0 + b.n < w) return piece(b.r, b.c0 + b.n);
    return b.r + 1 < rows ? piece(b.r + 1, 0) : end;
  };
  auto dstAt = [&](const Band& b) { return static_cast<ptrdiff_t>(last - b.r * w + b.c0); };
  const ptrdiff_t srcStep = static_cast<ptrdiff_t>(srcRow), dstStep = -static_cast<ptrdiff_t>(w);
  Band b = wholeRows ? rowsFrom(0) : piece(0, 0);
  while (b.count != 0) {
    const Band nb = next(b);
    const ptrdiff_t srcAhead =
        nb.count == 0 ? 0
                      : static_cast<ptrdiff_t>((nb.r - b.r) * srcRow + 3 * nb.c0) - static_cast<ptrdiff_t>(3 * b.c0);
    const uint8_t* s = src + b.r * srcRow + 3 * b.c0;
    for (int p = 0; p < 3; ++p) {
      // The source prefetches of the second and third pass fall 64 bytes apart, so that between them
      // they reach every line of the next band (a 32-pixel step covers one and a half lines).
      const ptrdiff_t fetch = (p == 0 || srcAhead == 0) ? 0 : srcAhead + (p == 2 ? 64 : 0);
      k.planeRows(s, srcStep, planes[p] + dstAt(b), dstStep, b.n, b.count, 2 - p, stream, fetch);
    }
    b = nb;
  }
}

}  // namespace

size_t SplitBandBytes(int64_t level1KiB) {
  const int64_t kib = level1KiB <= 0 ? 8 : level1KiB > (int64_t{1} << 20) ? (int64_t{1} << 20) : level1KiB;
  // The band, its three output pieces and the next band share the cache: a third of it each.
  const size_t piece = size_t{3} * 64;
  const size_t bytes = static_cast<size_t>(kib) * 1024 / 3 / piece * piece;
  return bytes < piece ? piece : bytes;
}

const char* TransferPathName(TransferPath path) {
  switch (path) {
    case TransferPath::Portable:
      return "portable";
    case TransferPath::Sse2:
      return "sse2";
    case TransferPath::Ssse3:
      return "ssse3";
    case TransferPath::Avx2:
      return "avx2";
  }
  return "unknown";
}

bool TransferPathAvailable(TransferPath path) {
  if (path == TransferPath::Portable) return true;
  return X86PathSupported(path) && X86TransferKernels(path) != nullptr;
}

TransferPath BestTransferPath() {
  for (int p = kTransferPathCount - 1; p > 0; --p) {
    if (TransferPathAvailable(static_cast<TransferPath>(p))) return static_cast<TransferPath>(p);
  }
  return TransferPath::Portable;
}

TransferPath CurrentTransferPath() {
  int p = g_TransferPath.load(std::memory_order_relaxed);
  if (p == kPathUnset) {
    p = static_cast<int>(BestTransferPath());
    int expected = kPathUnset;
    g_TransferPath.compare_exchange_strong(expected, p, std::memory_order_relaxed);
    p = g_TransferPath.load(std::memory_order_relaxed);
  }
  return static_cast<TransferPath>(p);
}

bool SetTransferPath(TransferPath path) {
  if (!TransferPathAvailable(path)) return false;
  g_TransferPath.store(static_cast<int>(path), std::memory_order_relaxed);
  return true;
}

void ResetTransferPath() { g_TransferPath.store(static_cast<int>(BestTransferPath()), std::memory_order_relaxed); }

int64_t LastLevelCacheBytes() {
  int64_t bytes = g_LastLevelCache.load(std::memory_order_relaxed);
  if (bytes == 0) {
    bytes = X86LastLevelCacheBytes();
    if (bytes <= 0) bytes = int64_t{8} << 20;  // a common size when the processor says nothing
    g_LastLevelCache.store(bytes, std::memory_order_relaxed);
  }
  return bytes;
}

int64_t StreamingThreshold() {
  int64_t t = g_StreamingThreshold.load(std::memory_order_relaxed);
  return t < 0 ? LastLevelCacheBytes() : t;
}

void SetStreamingThreshold(int64_t bytes) {
  g_StreamingThreshold.store(bytes < 0 ? kThresholdDefault : bytes, std::memory_order_relaxed);
}

// ---- Row drivers --------------------------------------------------------------------------------

namespace {

constexpr int64_t kParallelThresholdDefault = int64_t{8} << 20;
std::atomic<int64_t> g_ParallelThreshold{kThresholdDefault};
// Bands per thread: a thread held up (by the scheduler, or a busier memory channel) delays the
// transfer by at most one of its bands while the others take the rest.
constexpr size_t kBandsPerThread = 4;

// Runs body(firstRow, endRow) over the rows of a frame: on this thread alone, or in bands on the pool
// when the frame moves more bytes than the parallel threshold.
template <typename Body>
void InBands(size_t rows, uint64_t bytesMoved, const Body& body) {
  const int threads = bytesMoved > static_cast<uint64_t>(ParallelThreshold()) && rows > 1 ? TransferThreads() : 1;
  if (threads <= 1) {
    body(size_t{0}, rows);
    return;
  }
  struct Bands {
    const Body* body;
    size_t rows, count;
  } bands{&body, rows, std::min(rows, static_cast<size_t>(threads) * kBandsPerThread)};
  RunTransferBands(
      bands.count, threads,
      [](void* ctx, size_t i) {
        const Bands& b = *static_cast<const Bands*>(ctx);
        (*b.body)(b.rows * i / b.count, b.rows * (i + 1) / b.count);
      },
      &bands);
}

// Reversed rows of rowBytes each, for source rows r0..r1-1 of a frame of `rows`: row(d, s) writes one.
template <typename Row>
void ReversedRows(uint8_t* dst, const uint8_t* src, size_t rowBytes, size_t rows, size_t r0, size_t r1,
                  const Row& row) {
  uint8_t* d = dst + (rows - 1 - r0) * rowBytes;
  const uint8_t* s = src + r0 * rowBytes;
  for (size_t r = r0; r < r1; ++r, d -= rowBytes, s += rowBytes) row(d, s);
}

}  // namespace

int64_t ParallelThreshold() {
  const int64_t t = g_ParallelThreshold.load(std::memory_order_relaxed);
  return t < 0 ? kParallelThresholdDefault : t;
}

void SetParallelThreshold(int64_t bytes) {
  g_ParallelThreshold.store(bytes < 0 ? kThresholdDefault : bytes, std::memory_order_relaxed);
}

void CopyFrameRows(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t bitsPerPixel) {
  if (width <= 0 || height <= 0 || bitsPerPixel <= 0) return;
  const size_t rowBytes = static_cast<size_t>(static_cast<uint64_t>(width) * static_cast<uint64_t>(bitsPerPixel) / 8);
  if (rowBytes == 0) return;
  const TransferPath path = CurrentTransferPath();
  const TransferKernels& k = KernelsOf(path);
  const size_t rows = static_cast<size_t>(height);
  const uint64_t moved = 2 * static_cast<uint64_t>(rowBytes) * rows;
  const bool stream = ShouldStream(path, moved);
  InBands(rows, moved, [&](size_t r0, size_t r1) {
    ReversedRows(dst, src, rowBytes, rows, r0, r1,
                 [&](uint8_t* d, const uint8_t* s) { k.copyRow(d, s, rowBytes, stream); });
    if (stream) k.streamFence();
  });
}

void TransferGrey8(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  const size_t rowBytes = static_cast<size_t>(width);
  const size_t rows = static_cast<size_t>(height);
  const TransferPath path = CurrentTransferPath();
  const TransferKernels& k = KernelsOf(path);
  const uint64_t moved = 2 * static_cast<uint64_t>(rowBytes) * rows;
  const bool stream = ShouldStream(path, moved);
  // No row fetches the next destination row ahead: measured here, that made the transfer slower.
  InBands(rows, moved, [&](size_t r0, size_t r1) {
    ReversedRows(dst, src, rowBytes, rows, r0, r1,
                 [&](uint8_t* d, const uint8_t* s) { k.clampRow(d, s, rowBytes, stream); });
    if (stream) k.streamFence();
  });
}

void SplitBGR24(const uint8_t* src, uint8_t* plane0, uint8_t* plane1, uint8_t* plane2, int32_t width, int32_t height,
                int64_t level1KiB) {
  if (width <= 0 || height <= 0) return;
  const size_t w = static_cast<size_t>(width);
  const size_t rows = static_cast<size_t>(height);
  const size_t srcRow = 3 * w;
  const TransferPath path = CurrentTransferPath();
  const TransferKernels& k = KernelsOf(path);
  const bool perPlane = level1KiB <= 8;
  const uint64_t moved = 6 * static_cast<uint64_t>(w) * rows;
  const bool stream = perPlane ? path != TransferPath::Portable : ShouldStream(path, moved);
  const size_t bandBytes = SplitBandBytes(level1KiB);
  InBands(rows, moved, [&](size_t r0, size_t r1) {
    if (!perPlane) {
      // Streamed frames go in the source's order; the others in the destination's (source rows
      // bottom to top), which writes each plane front to back and measures faster here. Going up the
      // source, the next row is fetched during this one: the processor's own prefetch follows rising
      // addresses.
      const size_t last = (rows - 1) * w;  // offset of the last destination row
      const ptrdiff_t ahead = stream ? 0 : -static_cast<ptrdiff_t>(srcRow);
      for (size_t i = r0; i < r1; ++i) {
        const size_t r = stream ? i : r1 - 1 - (i - r0);
        const size_t o = last - r * w;
        k.splitRow(src + r * srcRow, plane0 + o, plane1 + o, plane2 + o, w, stream, r == r0 ? 0 : ahead);
      }
    } else {
      // The rows of the band as a frame of their own: source row r0 + j lands where the whole
      // frame puts it.
      const size_t o = (rows - r1) * w;
      uint8_t* const planes[3] = {plane0 + o, plane1 + o, plane2 + o};
      SplitPerPlane(k, src + r0 * srcRow, planes, w, r1 - r0, stream, bandBytes);
    }
    if (stream) k.streamFence();
  });
}
