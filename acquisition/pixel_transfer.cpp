// Pixel transfers into host images: the row drivers, the portable kernels and the choice of path.
#include "acquisition/pixel_transfer.h"

#include <atomic>
#include <cstring>

#include "interface/hAcqQuelmar.h"

namespace {

// ---- Portable kernels ---------------------------------------------------------------------------

void PortableCopyRow(uint8_t* dst, const uint8_t* src, size_t n, bool) { std::memcpy(dst, src, n); }

// Lowers 255 to 254 and passes every other value through, so 254 and 255 become the same grey. The
// vector kernels reach the same result with an unsigned minimum against 254.
void PortableClampRow(uint8_t* dst, const uint8_t* src, size_t n, bool) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t v = src[i];
    // The comparison yields 1 only for 255, which avoids a branch per pixel.
    dst[i] = static_cast<uint8_t>(v - (v == 255));
  }
}

// Each source pixel is three bytes in blue, green, red order, while the planes run the other way:
// plane0 takes the third byte and plane2 the first.
void PortableSplitRow(const uint8_t* src, uint8_t* plane0, uint8_t* plane1, uint8_t* plane2, size_t n,
                      bool) {
  for (size_t i = 0; i < n; ++i, src += 3) {
    plane2[i] = src[0];
    plane1[i] = src[1];
    plane0[i] = src[2];
  }
}

void PortablePlaneRow(const uint8_t* src, uint8_t* plane, size_t n, int offset, bool) {
  // Moving the start once lets the loop read byte 0 of each triple; with offset 2 it picks source
  // bytes 2, 5, 8 and so on.
  src += offset;
  for (size_t i = 0; i < n; ++i, src += 3) plane[i] = src[0];
}

// The portable kernels ignore the stream flag and use ordinary stores, so there is nothing to
// order; this entry keeps the table complete.
void NoFence() {}

const TransferKernels kPortableKernels = {PortableCopyRow, PortableClampRow, PortableSplitRow,
                                          PortablePlaneRow, NoFence};

// ---- Path choice --------------------------------------------------------------------------------

constexpr int kPathUnset = -1;
// Holds a TransferPath as an int, or kPathUnset until first use. Relaxed access is enough because
// no other data is published through it.
std::atomic<int> g_TransferPath{kPathUnset};
constexpr int64_t kThresholdDefault = -1;
// Negative means the threshold follows the last-level cache size; 0 makes any non-empty frame on a
// vector path stream.
std::atomic<int64_t> g_StreamingThreshold{kThresholdDefault};
std::atomic<int64_t> g_LastLevelCache{0};

const TransferKernels& KernelsOf(TransferPath path) {
  const TransferKernels* k = X86TransferKernels(path);
  return k != nullptr ? *k : kPortableKernels;
}

// bytesMoved counts bytes read plus bytes written. The cast to unsigned relies on
// StreamingThreshold never returning a negative value.
bool ShouldStream(TransferPath path, uint64_t bytesMoved) {
  if (path == TransferPath::Portable) return false;
  int64_t threshold = StreamingThreshold();
  return bytesMoved > static_cast<uint64_t>(threshold);
}

// Source bytes of one strip of the per-plane passes: small enough that the second and third pass
// read it from the level-1 cache.
constexpr size_t kStripSourceBytes = 24 * 1024;

}  // namespace

const char* TransferPathName(TransferPath path) {
  switch (path) {
    case TransferPath::Portable: return "portable";
    case TransferPath::Sse2: return "sse2";
    case TransferPath::Ssse3: return "ssse3";
    case TransferPath::Avx2: return "avx2";
  }
  return "unknown";
}

bool TransferPathAvailable(TransferPath path) {
  if (path == TransferPath::Portable) return true;
  // Both tests are needed: the processor must support the instructions and the build must contain
  // a kernel table for them.
  return X86PathSupported(path) && X86TransferKernels(path) != nullptr;
}

TransferPath BestTransferPath() {
  // Relies on the enum values rising from Portable at 0 to the most preferred path.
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
    // Stores only if the path is still unset, so a concurrent SetTransferPath is not overwritten;
    // the reload then returns whichever value won.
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

void CopyFrameRows(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t bitsPerPixel) {
  if (width <= 0 || height <= 0 || bitsPerPixel <= 0) return;
  // Multiplies in 64 bits before dividing, since the bit count can exceed 32 bits. Rows are packed
  // without padding: 10 pixels of 12 bits give 15 bytes.
  const size_t rowBytes = static_cast<size_t>(static_cast<uint64_t>(width) * static_cast<uint64_t>(bitsPerPixel) / 8);
  if (rowBytes == 0) return;
  const TransferPath path = CurrentTransferPath();
  const TransferKernels& k = KernelsOf(path);
  const size_t rows = static_cast<size_t>(height);
  const bool stream = ShouldStream(path, 2 * static_cast<uint64_t>(rowBytes) * rows);
  // The image is flipped vertically: with 3 rows of 4 bytes, source rows 0, 1, 2 land at offsets
  // 8, 4, 0.
  uint8_t* d = dst + (rows - 1) * rowBytes;
  for (size_t r = 0; r < rows; ++r, d -= rowBytes, src += rowBytes) k.copyRow(d, src, rowBytes, stream);
  // Non-temporal stores are weakly ordered, so the fence must come before anything later signals
  // that the frame is complete.
  if (stream) k.streamFence();
}

void TransferGrey8(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  const size_t rowBytes = static_cast<size_t>(width);
  const size_t rows = static_cast<size_t>(height);
  const TransferPath path = CurrentTransferPath();
  const TransferKernels& k = KernelsOf(path);
  // With a threshold of 8 MiB, a 2048 x 2048 image counts 8,388,608 bytes and still takes ordinary
  // stores, because the comparison is strict.
  const bool stream = ShouldStream(path, 2 * static_cast<uint64_t>(rowBytes) * rows);
  uint8_t* d = dst + (rows - 1) * rowBytes;
  for (size_t r = 0; r < rows; ++r, d -= rowBytes, src += rowBytes) k.clampRow(d, src, rowBytes, stream);
  if (stream) k.streamFence();
}

void SplitBGR24(const uint8_t* src, uint8_t* plane0, uint8_t* plane1, uint8_t* plane2, int32_t width,
                int32_t height, bool onePass) {
  if (width <= 0 || height <= 0) return;
  const size_t w = static_cast<size_t>(width);
  const size_t rows = static_cast<size_t>(height);
  const size_t srcRow = 3 * w;
  const TransferPath path = CurrentTransferPath();
  const TransferKernels& k = KernelsOf(path);
  // Three bytes read and three written per pixel.
  const bool stream = ShouldStream(path, 6 * static_cast<uint64_t>(w) * rows);
  const size_t last = (rows - 1) * w;  // offset of the last destination row
  if (onePass) {
    for (size_t r = 0; r < rows; ++r) {
      const size_t o = last - r * w;
      k.splitRow(src + r * srcRow, plane0 + o, plane1 + o, plane2 + o, w, stream);
    }
  } else {
    // One pass per plane, strip by strip, so that the second and third pass read the strip from the
    // cache: first plane 0 (red, offset 2), then plane 1 (green, offset 1), then plane 2 (blue).
    size_t stripRows = kStripSourceBytes / srcRow;
    // At width 640 a strip has 24576 / 1920 = 12 rows. Above width 8192 the division gives 0, and
    // the strip loop would never advance.
    if (stripRows == 0) stripRows = 1;
    uint8_t* const planes[3] = {plane0, plane1, plane2};
    for (size_t r0 = 0; r0 < rows; r0 += stripRows) {
      const size_t r1 = r0 + stripRows < rows ? r0 + stripRows : rows;
      for (int p = 0; p < 3; ++p) {
        for (size_t r = r0; r < r1; ++r) k.planeRow(src + r * srcRow, planes[p] + (last - r * w), w, 2 - p, stream);
      }
    }
  }
  if (stream) k.streamFence();
}

Herror ExtractChannelsFromRGB24(FGInstance* fginst, const uint8_t* pRGBuffer, uint8_t* plane0, uint8_t* plane1,
                                uint8_t* plane2) {
  const int32_t w = fginst->image_width;
  const int32_t h = fginst->image_height;
  if (w <= 0 || h <= 0) return H_MSG_OK;
  // Both modes write identical planes, so this choice affects only speed.
  const bool onePass = static_cast<int64_t>(HGVGet_CPUCache(1)) > 8;
  SplitBGR24(pRGBuffer, plane0, plane1, plane2, w, h, onePass);
  return H_MSG_OK;
}
