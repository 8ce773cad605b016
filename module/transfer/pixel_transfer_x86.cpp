// x86 vector kernels of the pixel transfers (SSE2, SSSE3, AVX2), compiled per function for the
// instruction set each needs, so the module itself stays baseline x86-64.
//
// Each row kernel writes exactly what the portable kernel writes. Rows too short for a vector go
// through scalar code; the last partial vector of a row is done by one more vector that ends at the
// row's end (overlapping bytes get the same values again). With stream set, the aligned middle of a
// row goes out with non-temporal stores; the caller fences once after its rows.
#include "module/transfer/transfer_internal.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

// Code of one instruction set: functions whose vector code needs more than baseline x86-64. A
// kernel's chunk lambdas carry the attribute too, so that they inline into the kernel once the row
// driver (baseline code, always inlined) has been.
#define QM_SSSE3 __attribute__((target("ssse3")))
#define QM_SSSE3_INLINE __attribute__((target("ssse3"), always_inline)) inline
#define QM_AVX2 __attribute__((target("avx2")))
#define QM_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#define QM_ALWAYS_INLINE __attribute__((always_inline)) inline

namespace {

inline size_t BytesToAlignment(const void* p, size_t alignment) {
  return (alignment - (reinterpret_cast<uintptr_t>(p) & (alignment - 1))) & (alignment - 1);
}

inline bool SamePhase(const void* a, const void* b, const void* c, size_t alignment) {
  uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b), z = reinterpret_cast<uintptr_t>(c);
  return (((x ^ y) | (x ^ z)) & (alignment - 1)) == 0;
}

inline void ScalarClamp(uint8_t* dst, const uint8_t* src, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] - (src[i] == 255));
}

inline void ScalarSplit(const uint8_t* src, uint8_t* p0, uint8_t* p1, uint8_t* p2, size_t n) {
  for (size_t i = 0; i < n; ++i, src += 3) {
    p2[i] = src[0];
    p1[i] = src[1];
    p0[i] = src[2];
  }
}

inline void ScalarPlane(const uint8_t* src, uint8_t* plane, size_t n, int offset) {
  src += offset;
  for (size_t i = 0; i < n; ++i, src += 3) plane[i] = src[0];
}

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline void Put16(uint8_t* p, __m128i v, bool nt) {
  if (nt) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
}

void Fence() { _mm_sfence(); }
// Into every cache level for reading. The instruction itself, which no compiler drops (GCC 12 has
// dropped both _mm_prefetch and __builtin_prefetch from inlined row kernels).
inline void Fetch(const uint8_t* p) { asm volatile("prefetcht0 (%0)" : : "r"(p)); }

// ---- Row driver ---------------------------------------------------------------------------------
// Drives one row of n destination bytes per plane (n >= CH) with chunk(x, nonTemporal), which writes
// the CH destination bytes from x, and small(x, len) for fewer than CH bytes.
// Ordinary stores: one unaligned chunk at the start, aligned chunks, one chunk ending at the row's end
// (overlapping bytes get the same values again).
// Streaming: only whole 64-byte lines inside the row are written non-temporally; the bytes before and
// after them get ordinary stores that stay inside their range, so no line mixes the two kinds.

template <size_t CH, typename Chunk, typename Small>
QM_ALWAYS_INLINE void DriveEdge(size_t x0, size_t len, const Chunk& chunk, const Small& small) {
  if (len >= CH) {
    for (size_t x = x0; x + CH <= x0 + len; x += CH) chunk(x, false);
    chunk(x0 + len - CH, false);
  } else if (len > 0) {
    small(x0, len);
  }
}

template <size_t CH, typename Chunk, typename Small>
QM_ALWAYS_INLINE void DriveRow(size_t n, const void* dstBase, bool streamOk, const Chunk& chunk, const Small& small) {
  if (streamOk && n >= 192) {
    const size_t head = BytesToAlignment(dstBase, 64);
    const size_t bodyEnd = head + (n - head) / 64 * 64;
    DriveEdge<CH>(0, head, chunk, small);
    for (size_t x = head; x < bodyEnd; x += CH) chunk(x, true);
    DriveEdge<CH>(bodyEnd, n - bodyEnd, chunk, small);
  } else {
    chunk(0, false);
    size_t x = BytesToAlignment(dstBase, CH);
    if (x == 0) x = CH;
    for (; x + CH <= n; x += CH) chunk(x, false);
    if (x < n) chunk(n - CH, false);
  }
}

// ---- SSE2 ---------------------------------------------------------------------------------------

// Copies with ordinary stores are memcpy's (which measured faster than vector loops with the next
// row fetched ahead); streamed rows go out 16 bytes at a time (wider stores measured no faster: the
// copy waits for memory either way).
void Sse2CopyRow(uint8_t* dst, const uint8_t* src, size_t n, bool stream) {
  if (!stream || n < 192) {
    std::memcpy(dst, src, n);
    return;
  }
  DriveRow<16>(
      n, dst, true, [&](size_t x, bool nt) { Put16(dst + x, Load16(src + x), nt); },
      [&](size_t x, size_t len) { std::memcpy(dst + x, src + x, len); });
}

void Sse2ClampRow(uint8_t* dst, const uint8_t* src, size_t n, bool stream) {
  if (n < 16) {
    ScalarClamp(dst, src, n);
    return;
  }
  const __m128i top = _mm_set1_epi8(static_cast<char>(254));
  DriveRow<16>(
      n, dst, stream, [&](size_t x, bool nt) { Put16(dst + x, _mm_min_epu8(Load16(src + x), top), nt); },
      [&](size_t x, size_t len) { ScalarClamp(dst + x, src + x, len); });
}

// 32 pixels (96 bytes) into 2 vectors per channel with five rounds of byte interleaving: after them
// v0,v1 hold blue, v2,v3 green and v4,v5 red of pixels 0..31.
struct Sse2Pixels32 {
  __m128i b0, b1, g0, g1, r0, r1;
};

inline Sse2Pixels32 Sse2Deinterleave(const uint8_t* s) {
  __m128i v0 = Load16(s), v1 = Load16(s + 16), v2 = Load16(s + 32);
  __m128i v3 = Load16(s + 48), v4 = Load16(s + 64), v5 = Load16(s + 80);
  for (int round = 0; round < 5; ++round) {
    __m128i n0 = _mm_unpacklo_epi8(v0, v3), n1 = _mm_unpackhi_epi8(v0, v3);
    __m128i n2 = _mm_unpacklo_epi8(v1, v4), n3 = _mm_unpackhi_epi8(v1, v4);
    __m128i n4 = _mm_unpacklo_epi8(v2, v5), n5 = _mm_unpackhi_epi8(v2, v5);
    v0 = n0, v1 = n1, v2 = n2, v3 = n3, v4 = n4, v5 = n5;
  }
  return {v0, v1, v2, v3, v4, v5};
}

// Fetches the lines of a chunk of cb source bytes (at most 128) that lie ahead bytes further on.
inline void FetchChunk(const uint8_t* s, ptrdiff_t ahead, size_t cb) {
  Fetch(s + ahead);
  if (cb > 64) Fetch(s + ahead + 64);
}

void Sse2SplitRow(const uint8_t* src, uint8_t* p0, uint8_t* p1, uint8_t* p2, size_t n, bool stream,
                  ptrdiff_t srcAhead) {
  if (n < 32) {
    ScalarSplit(src, p0, p1, p2, n);
    return;
  }
  DriveRow<32>(
      n, p0, stream && SamePhase(p0, p1, p2, 64),
      [&](size_t x, bool nt) {
        if (srcAhead != 0) FetchChunk(src + 3 * x, srcAhead, 96);
        const Sse2Pixels32 v = Sse2Deinterleave(src + 3 * x);
        Put16(p0 + x, v.r0, nt), Put16(p0 + x + 16, v.r1, nt);
        Put16(p1 + x, v.g0, nt), Put16(p1 + x + 16, v.g1, nt);
        Put16(p2 + x, v.b0, nt), Put16(p2 + x + 16, v.b1, nt);
      },
      [&](size_t x, size_t len) { ScalarSplit(src + 3 * x, p0 + x, p1 + x, p2 + x, len); });
}

void Sse2PlaneRows(const uint8_t* src, ptrdiff_t srcStep, uint8_t* plane, ptrdiff_t dstStep, size_t n, size_t rows,
                   int offset, bool stream, ptrdiff_t srcAhead) {
  for (size_t r = 0; r < rows; ++r, src += srcStep, plane += dstStep) {
    if (n < 32) {
      ScalarPlane(src, plane, n, offset);
      continue;
    }
    DriveRow<32>(
        n, plane, stream,
        [&](size_t x, bool nt) {
          if (srcAhead != 0) Fetch(src + 3 * x + srcAhead);
          const Sse2Pixels32 v = Sse2Deinterleave(src + 3 * x);
          const __m128i lo = offset == 0 ? v.b0 : offset == 1 ? v.g0 : v.r0;
          const __m128i hi = offset == 0 ? v.b1 : offset == 1 ? v.g1 : v.r1;
          Put16(plane + x, lo, nt), Put16(plane + x + 16, hi, nt);
        },
        [&](size_t x, size_t len) { ScalarPlane(src + 3 * x, plane + x, len, offset); });
  }
}

// ---- SSSE3 --------------------------------------------------------------------------------------
// 16 pixels (48 bytes a, b, c): byte j of a, b and c holds channel j % 3, (j + 1) % 3 and (j + 2) % 3,
// so selecting per byte position from a, b or c gathers all 16 samples of one channel into one
// vector, and one byte shuffle puts them in pixel order.

// Byte masks of the positions j with j % 3 == 0, 1, 2, and the orders that put blue, green and red
// in pixel order after the selection.
struct Mod3Masks128 {
  __m128i m0 = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1);
  __m128i m1 = _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0);
  __m128i m2 = _mm_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0);
  __m128i sB = _mm_setr_epi8(0, 3, 6, 9, 12, 15, 2, 5, 8, 11, 14, 1, 4, 7, 10, 13);
  __m128i sG = _mm_setr_epi8(1, 4, 7, 10, 13, 0, 3, 6, 9, 12, 15, 2, 5, 8, 11, 14);
  __m128i sR = _mm_setr_epi8(2, 5, 8, 11, 14, 1, 4, 7, 10, 13, 0, 3, 6, 9, 12, 15);
};

QM_SSSE3_INLINE __m128i Ssse3Gather(__m128i a, __m128i b, __m128i c, __m128i ma, __m128i mb, __m128i mc,
                                    __m128i order) {
  __m128i v = _mm_or_si128(_mm_or_si128(_mm_and_si128(a, ma), _mm_and_si128(b, mb)), _mm_and_si128(c, mc));
  return _mm_shuffle_epi8(v, order);
}

QM_SSSE3 void Ssse3SplitRow(const uint8_t* src, uint8_t* p0, uint8_t* p1, uint8_t* p2, size_t n, bool stream,
                            ptrdiff_t srcAhead) {
  if (n < 16) {
    ScalarSplit(src, p0, p1, p2, n);
    return;
  }
  const Mod3Masks128 k;
  DriveRow<16>(
      n, p0, stream && SamePhase(p0, p1, p2, 64),
      [&](size_t x, bool nt) QM_SSSE3 {
        const uint8_t* s = src + 3 * x;
        if (srcAhead != 0) Fetch(s + srcAhead);
        const __m128i a = Load16(s), b = Load16(s + 16), c = Load16(s + 32);
        Put16(p0 + x, Ssse3Gather(a, b, c, k.m2, k.m1, k.m0, k.sR), nt);
        Put16(p1 + x, Ssse3Gather(a, b, c, k.m1, k.m0, k.m2, k.sG), nt);
        Put16(p2 + x, Ssse3Gather(a, b, c, k.m0, k.m2, k.m1, k.sB), nt);
      },
      [&](size_t x, size_t len) { ScalarSplit(src + 3 * x, p0 + x, p1 + x, p2 + x, len); });
}

QM_SSSE3 void Ssse3PlaneRows(const uint8_t* src, ptrdiff_t srcStep, uint8_t* plane, ptrdiff_t dstStep, size_t n,
                             size_t rows, int offset, bool stream, ptrdiff_t srcAhead) {
  const Mod3Masks128 k;
  // Selection masks for a, b, c and the order of the channel at this offset.
  __m128i ma = k.m0, mb = k.m2, mc = k.m1, order = k.sB;
  if (offset == 1) ma = k.m1, mb = k.m0, mc = k.m2, order = k.sG;
  if (offset == 2) ma = k.m2, mb = k.m1, mc = k.m0, order = k.sR;
  for (size_t r = 0; r < rows; ++r, src += srcStep, plane += dstStep) {
    if (n < 16) {
      ScalarPlane(src, plane, n, offset);
      continue;
    }
    DriveRow<16>(
        n, plane, stream,
        [&](size_t x, bool nt) QM_SSSE3 {
          const uint8_t* s = src + 3 * x;
          if (srcAhead != 0) Fetch(s + srcAhead);
          Put16(plane + x, Ssse3Gather(Load16(s), Load16(s + 16), Load16(s + 32), ma, mb, mc, order), nt);
        },
        [&](size_t x, size_t len) { ScalarPlane(src + 3 * x, plane + x, len, offset); });
  }
}

// ---- AVX2 ---------------------------------------------------------------------------------------

QM_AVX2_INLINE __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
QM_AVX2_INLINE void Put32(uint8_t* p, __m256i v, bool nt) {
  if (nt) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
}

// A 32-pixel chunk (96 bytes) as three vectors whose low lanes hold pixels 0..15 and high lanes
// pixels 16..31, each lane worked as in the SSSE3 kernel. With the chunk's 16-byte pieces numbered
// 0..5, lane 0 needs pieces 0, 1, 2 (the SSSE3 kernel's a, b, c) and lane 1 pieces 3, 4, 5. Three
// 32-byte loads give [0|1], [2|3], [4|5]; then x = [0|5] (a | c), y = [2|3] (c | a) and z = [1|4]
// (b | b). Which of x and y holds a differs per lane, so the selection masks for y do too.
struct Avx2Chunk {
  __m256i x, y, z;
};

QM_AVX2_INLINE Avx2Chunk LoadChunk(const uint8_t* s) {
  const __m256i lo = Load32(s), mid = Load32(s + 32), hi = Load32(s + 64);
  return {_mm256_blend_epi32(lo, hi, 0xF0), mid, _mm256_permute2x128_si256(lo, hi, 0x21)};
}

// Gathers one channel of 32 pixels from a chunk: pick per byte (two blends), then order.
QM_AVX2_INLINE __m256i Avx2Gather(const Avx2Chunk& c, __m256i fromY, __m256i fromZ, __m256i order) {
  return _mm256_shuffle_epi8(_mm256_blendv_epi8(_mm256_blendv_epi8(c.x, c.y, fromY), c.z, fromZ), order);
}

// The masks and orders of Mod3Masks128 in both lanes.
struct Mod3Masks256 {
  __m256i m0, m1, m2, sB, sG, sR;
  QM_AVX2 Mod3Masks256() {
    const Mod3Masks128 k;
    m0 = _mm256_broadcastsi128_si256(k.m0), m1 = _mm256_broadcastsi128_si256(k.m1);
    m2 = _mm256_broadcastsi128_si256(k.m2), sB = _mm256_broadcastsi128_si256(k.sB);
    sG = _mm256_broadcastsi128_si256(k.sG), sR = _mm256_broadcastsi128_si256(k.sR);
  }
};

// The y-mask of a channel that lies in c at the positions of fromC: in lane 0 y is c, in lane 1 y is
// a (where neither b nor c is taken; the b positions are taken from z afterwards).
QM_AVX2_INLINE __m256i Avx2FromY(__m256i fromC) { return _mm256_xor_si256(fromC, _mm256_setr_epi64x(0, 0, -1, -1)); }

QM_AVX2 void Avx2ClampRow(uint8_t* dst, const uint8_t* src, size_t n, bool stream) {
  if (n < 32) {
    Sse2ClampRow(dst, src, n, false);
    return;
  }
  const __m256i top = _mm256_set1_epi8(static_cast<char>(254));
  DriveRow<32>(
      n, dst, stream, [&](size_t x, bool nt) QM_AVX2 { Put32(dst + x, _mm256_min_epu8(Load32(src + x), top), nt); },
      [&](size_t x, size_t len) { Sse2ClampRow(dst + x, src + x, len, false); });
}

// Blue sits in a at j%3==0, in b at j%3==2, in c at j%3==1; green at 1, 0, 2; red at 2, 1, 0.
QM_AVX2 void Avx2SplitRow(const uint8_t* src, uint8_t* p0, uint8_t* p1, uint8_t* p2, size_t n, bool stream,
                          ptrdiff_t srcAhead) {
  if (n < 32) {
    Ssse3SplitRow(src, p0, p1, p2, n, false, srcAhead);
    return;
  }
  const Mod3Masks256 k;
  const __m256i yR = Avx2FromY(k.m0), yG = Avx2FromY(k.m2), yB = Avx2FromY(k.m1);
  DriveRow<32>(
      n, p0, stream && SamePhase(p0, p1, p2, 64),
      [&](size_t x, bool nt) QM_AVX2 {
        if (srcAhead != 0) FetchChunk(src + 3 * x, srcAhead, 96);
        const Avx2Chunk c = LoadChunk(src + 3 * x);
        Put32(p0 + x, Avx2Gather(c, yR, k.m1, k.sR), nt);
        Put32(p1 + x, Avx2Gather(c, yG, k.m0, k.sG), nt);
        Put32(p2 + x, Avx2Gather(c, yB, k.m2, k.sB), nt);
      },
      [&](size_t x, size_t len) { Ssse3SplitRow(src + 3 * x, p0 + x, p1 + x, p2 + x, len, false, 0); });
}

// The body of Avx2PlaneRows with its choices fixed, so the inner loop has no branch but its own.
template <bool kStream, bool kFetchSrc>
QM_AVX2 void Avx2PlaneBand(const uint8_t* src, ptrdiff_t srcStep, uint8_t* plane, ptrdiff_t dstStep, size_t n,
                           size_t rows, int offset, ptrdiff_t srcAhead) {
  const Mod3Masks256 k;
  __m256i fromB = k.m2, fromC = k.m1, order = k.sB;
  if (offset == 1) fromB = k.m0, fromC = k.m2, order = k.sG;
  if (offset == 2) fromB = k.m1, fromC = k.m0, order = k.sR;
  const __m256i fromY = Avx2FromY(fromC);
  for (size_t r = 0; r < rows; ++r, src += srcStep, plane += dstStep) {
    DriveRow<32>(
        n, plane, kStream,
        [&](size_t x, bool nt) QM_AVX2 {
          const uint8_t* s = src + 3 * x;
          if (kFetchSrc) Fetch(s + srcAhead);
          Put32(plane + x, Avx2Gather(LoadChunk(s), fromY, fromB, order), nt);
        },
        [&](size_t x, size_t len) { ScalarPlane(src + 3 * x, plane + x, len, offset); });
  }
}

QM_AVX2 void Avx2PlaneRows(const uint8_t* src, ptrdiff_t srcStep, uint8_t* plane, ptrdiff_t dstStep, size_t n,
                           size_t rows, int offset, bool stream, ptrdiff_t srcAhead) {
  if (n < 32) {
    Ssse3PlaneRows(src, srcStep, plane, dstStep, n, rows, offset, false, srcAhead);
    return;
  }
  using Band = void (*)(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, size_t, size_t, int, ptrdiff_t);
  static constexpr Band kBands[4] = {Avx2PlaneBand<false, false>, Avx2PlaneBand<false, true>,
                                     Avx2PlaneBand<true, false>, Avx2PlaneBand<true, true>};
  const int which = (stream ? 2 : 0) + (srcAhead != 0 ? 1 : 0);
  kBands[which](src, srcStep, plane, dstStep, n, rows, offset, srcAhead);
}

const TransferKernels kSse2Kernels = {Sse2CopyRow, Sse2ClampRow, Sse2SplitRow, Sse2PlaneRows, Fence};
const TransferKernels kSsse3Kernels = {Sse2CopyRow, Sse2ClampRow, Ssse3SplitRow, Ssse3PlaneRows, Fence};
const TransferKernels kAvx2Kernels = {Sse2CopyRow, Avx2ClampRow, Avx2SplitRow, Avx2PlaneRows, Fence};

// Size of one cache described by a deterministic cache-parameters leaf (Intel 4, AMD 0x8000001D).
int64_t LargestCacheOfLeaf(unsigned leaf) {
  int64_t largest = 0;
  for (unsigned sub = 0; sub < 16; ++sub) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(leaf, sub, &a, &b, &c, &d)) break;
    unsigned type = a & 0x1F;
    if (type == 0) break;
    if (type == 2) continue;  // instruction cache
    int64_t ways = ((b >> 22) & 0x3FF) + 1, partitions = ((b >> 12) & 0x3FF) + 1, line = (b & 0xFFF) + 1;
    int64_t sets = static_cast<int64_t>(c) + 1;
    int64_t size = ways * partitions * line * sets;
    if (size > largest) largest = size;
  }
  return largest;
}

}  // namespace

const TransferKernels* X86TransferKernels(TransferPath path) {
  switch (path) {
    case TransferPath::Sse2:
      return &kSse2Kernels;
    case TransferPath::Ssse3:
      return &kSsse3Kernels;
    case TransferPath::Avx2:
      return &kAvx2Kernels;
    default:
      return nullptr;
  }
}

bool X86PathSupported(TransferPath path) {
  __builtin_cpu_init();
  switch (path) {
    case TransferPath::Sse2:
      return __builtin_cpu_supports("sse2");
    case TransferPath::Ssse3:
      return __builtin_cpu_supports("ssse3");
    case TransferPath::Avx2:
      return __builtin_cpu_supports("avx2");
    default:
      return false;
  }
}

int64_t X86LastLevelCacheBytes() {
  // The highest leaves as unsigned numbers (gcc declares the query unsigned, clang int).
  const unsigned maxLeaf = static_cast<unsigned>(__get_cpuid_max(0, nullptr));
  const unsigned maxExtended = static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr));
  int64_t bytes = maxLeaf >= 4 ? LargestCacheOfLeaf(4) : 0;
  if (bytes == 0 && maxExtended >= 0x8000001Du) bytes = LargestCacheOfLeaf(0x8000001Du);
  if (bytes == 0 && maxExtended >= 0x80000006u) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __get_cpuid(0x80000006u, &a, &b, &c, &d);
    int64_t l3 = static_cast<int64_t>(d >> 18) * 512 * 1024;
    int64_t l2 = static_cast<int64_t>(c >> 16) * 1024;
    bytes = l3 > l2 ? l3 : l2;
  }
  return bytes;
}

#else  // no x86 vector code on this processor

const TransferKernels* X86TransferKernels(TransferPath) { return nullptr; }
bool X86PathSupported(TransferPath) { return false; }
int64_t X86LastLevelCacheBytes() { return 0; }

#endif
