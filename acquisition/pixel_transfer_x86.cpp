// x86 vector kernels of the pixel transfers (SSE2, SSSE3, AVX2), compiled per function for the
// instruction set each needs, so the module itself stays baseline x86-64.
//
// Each row kernel writes exactly what the portable kernel writes. Rows too short for a vector go
// through scalar code; the last partial vector of a row is done by one more vector that ends at the
// row's end (overlapping bytes get the same values again). With stream set, the aligned middle of a
// row goes out with non-temporal stores; the caller fences once after the frame.
#include "acquisition/pixel_transfer.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

#define QM_SSSE3 __attribute__((target("ssse3")))
#define QM_SSSE3_INLINE __attribute__((target("ssse3"), always_inline)) inline
#define QM_AVX2 __attribute__((target("avx2")))
#define QM_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace {

inline size_t BytesToAlignment(const void* p, size_t alignment) {
  return (alignment - (reinterpret_cast<uintptr_t>(p) & (alignment - 1))) & (alignment - 1);
}

inline bool SamePhase(const void* a, const void* b, const void* c, size_t alignment) {
  uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b),
            z = reinterpret_cast<uintptr_t>(c);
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
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Stream16(uint8_t* p, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }

void Fence() { _mm_sfence(); }
inline void Fetch(const uint8_t* p) { _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0); }

// ---- Row driver ---------------------------------------------------------------------------------
// Drives one row of n destination bytes per plane with a kernel that writes CH bytes per chunk
// (QM_CHUNK(x, nt)) and a fallback for fewer than CH bytes (QM_SMALL(x, len)); n >= CH.
// Ordinary stores: one unaligned chunk at the start, aligned chunks, one chunk ending at the row's end.
// Streaming: only whole 64-byte lines inside the row are written non-temporally; the bytes before and
// after them get ordinary stores that stay inside their range, so no line mixes the two kinds.
#define QM_EDGE(x0, len)                                                       \
  do {                                                                         \
    const size_t e0_ = (x0), el_ = (len);                                      \
    if (el_ >= CH) {                                                           \
      for (size_t ex_ = e0_; ex_ + CH <= e0_ + el_; ex_ += CH) QM_CHUNK(ex_, false); \
      QM_CHUNK(e0_ + el_ - CH, false);                                         \
    } else if (el_ > 0) {                                                      \
      QM_SMALL(e0_, el_);                                                      \
    }                                                                          \
  } while (0)

#define QM_DRIVE_ROW(n, dstBase, streamOk)                                     \
  do {                                                                         \
    if ((streamOk) && (n) >= 192) {                                            \
      const size_t h_ = BytesToAlignment(dstBase, 64);                         \
      const size_t bodyEnd_ = h_ + ((n) - h_) / 64 * 64;                       \
      QM_EDGE(0, h_);                                                          \
      for (size_t x_ = h_; x_ < bodyEnd_; x_ += CH) QM_CHUNK(x_, true);        \
      QM_EDGE(bodyEnd_, (n) - bodyEnd_);                                       \
    } else {                                                                   \
      QM_CHUNK(0, false);                                                      \
      size_t x_ = BytesToAlignment(dstBase, CH);                               \
      if (x_ == 0) x_ = CH;                                                    \
      for (; x_ + CH <= (n); x_ += CH) QM_CHUNK(x_, false);                    \
      if (x_ < (n)) QM_CHUNK((n) - CH, false);                                 \
    }                                                                          \
  } while (0)

// ---- SSE2 ---------------------------------------------------------------------------------------

inline void Sse2CopyChunk(uint8_t* d, const uint8_t* s, bool nt) {
  if (nt) {
    Stream16(d, Load16(s));
  } else {
    Store16(d, Load16(s));
  }
}

// Fetches the line at p + ahead once per 64-byte line of p: when p starts a line or the chunk of CH
// bytes at p crosses into the next one.
#define QM_FETCH_DST(p, ahead, CH)                                                       \
  do {                                                                                   \
    if ((ahead) != 0 && ((reinterpret_cast<uintptr_t>(p) + (CH)-1) & 63) < (CH)) Fetch((p) + (ahead)); \
  } while (0)

void Sse2CopyRow(uint8_t* dst, const uint8_t* src, size_t n, bool stream, ptrdiff_t dstAhead) {
  if (n < 192 || (!stream && dstAhead == 0)) {
    std::memcpy(dst, src, n);
    return;
  }
  constexpr size_t CH = 16;
#define QM_CHUNK(x, nt)                              \
  do {                                               \
    QM_FETCH_DST(dst + (x), dstAhead, CH);           \
    Sse2CopyChunk(dst + (x), src + (x), nt);         \
  } while (0)
#define QM_SMALL(x, len) std::memcpy(dst + (x), src + (x), len)
  QM_DRIVE_ROW(n, dst, stream);
#undef QM_CHUNK
#undef QM_SMALL
}

inline void Sse2ClampChunk(uint8_t* d, const uint8_t* s, bool nt) {
  const __m128i v = _mm_min_epu8(Load16(s), _mm_set1_epi8(static_cast<char>(254)));
  if (nt) {
    Stream16(d, v);
  } else {
    Store16(d, v);
  }
}

void Sse2ClampRow(uint8_t* dst, const uint8_t* src, size_t n, bool stream, ptrdiff_t dstAhead) {
  constexpr size_t CH = 16;
  if (n < CH) {
    ScalarClamp(dst, src, n);
    return;
  }
#define QM_CHUNK(x, nt)                              \
  do {                                               \
    QM_FETCH_DST(dst + (x), dstAhead, CH);           \
    Sse2ClampChunk(dst + (x), src + (x), nt);        \
  } while (0)
#define QM_SMALL(x, len) ScalarClamp(dst + (x), src + (x), len)
  QM_DRIVE_ROW(n, dst, stream);
#undef QM_CHUNK
#undef QM_SMALL
}

// 32 pixels (96 bytes) into 2 vectors per channel with five rounds of byte interleaving: after them
// v0,v1 hold blue, v2,v3 green and v4,v5 red of pixels 0..31.
inline void Sse2Deinterleave(const uint8_t* s, __m128i& b0, __m128i& b1, __m128i& g0, __m128i& g1, __m128i& r0,
                             __m128i& r1) {
  __m128i v0 = Load16(s), v1 = Load16(s + 16), v2 = Load16(s + 32);
  __m128i v3 = Load16(s + 48), v4 = Load16(s + 64), v5 = Load16(s + 80);
  for (int round = 0; round < 5; ++round) {
    __m128i n0 = _mm_unpacklo_epi8(v0, v3), n1 = _mm_unpackhi_epi8(v0, v3);
    __m128i n2 = _mm_unpacklo_epi8(v1, v4), n3 = _mm_unpackhi_epi8(v1, v4);
    __m128i n4 = _mm_unpacklo_epi8(v2, v5), n5 = _mm_unpackhi_epi8(v2, v5);
    v0 = n0, v1 = n1, v2 = n2, v3 = n3, v4 = n4, v5 = n5;
  }
  b0 = v0, b1 = v1, g0 = v2, g1 = v3, r0 = v4, r1 = v5;
}

inline void Put16(uint8_t* p, __m128i v, bool nt) {
  if (nt) {
    Stream16(p, v);
  } else {
    Store16(p, v);
  }
}

inline void Sse2SplitChunk(const uint8_t* s, uint8_t* p0, uint8_t* p1, uint8_t* p2, bool nt) {
  __m128i b0, b1, g0, g1, r0, r1;
  Sse2Deinterleave(s, b0, b1, g0, g1, r0, r1);
  Put16(p0, r0, nt), Put16(p0 + 16, r1, nt);
  Put16(p1, g0, nt), Put16(p1 + 16, g1, nt);
  Put16(p2, b0, nt), Put16(p2 + 16, b1, nt);
}

// Fetches the lines of a chunk of cb source bytes (at most 128) that lie ahead bytes further on.
inline void FetchChunk(const uint8_t* s, ptrdiff_t ahead, size_t cb) {
  Fetch(s + ahead);
  if (cb > 64) Fetch(s + ahead + 64);
}

void Sse2SplitRow(const uint8_t* src, uint8_t* p0, uint8_t* p1, uint8_t* p2, size_t n, bool stream,
                  ptrdiff_t srcAhead) {
  constexpr size_t CH = 32;
  if (n < CH) {
    ScalarSplit(src, p0, p1, p2, n);
    return;
  }
#define QM_CHUNK(x, nt)                                                     \
  do {                                                                      \
    if (srcAhead != 0) FetchChunk(src + 3 * (x), srcAhead, 3 * CH);         \
    Sse2SplitChunk(src + 3 * (x), p0 + (x), p1 + (x), p2 + (x), nt);        \
  } while (0)
#define QM_SMALL(x, len) ScalarSplit(src + 3 * (x), p0 + (x), p1 + (x), p2 + (x), len)
  QM_DRIVE_ROW(n, p0, stream && SamePhase(p0, p1, p2, 64));
#undef QM_CHUNK
#undef QM_SMALL
}

inline void Sse2PlaneChunk(const uint8_t* s, uint8_t* p, int offset, bool nt) {
  __m128i b0, b1, g0, g1, r0, r1;
  Sse2Deinterleave(s, b0, b1, g0, g1, r0, r1);
  if (offset == 0) {
    Put16(p, b0, nt), Put16(p + 16, b1, nt);
  } else if (offset == 1) {
    Put16(p, g0, nt), Put16(p + 16, g1, nt);
  } else {
    Put16(p, r0, nt), Put16(p + 16, r1, nt);
  }
}

void Sse2PlaneRows(const uint8_t* src, ptrdiff_t srcStep, uint8_t* plane, ptrdiff_t dstStep, size_t n, size_t rows,
                   int offset, bool stream, ptrdiff_t srcAhead) {
  constexpr size_t CH = 32;
  for (size_t r = 0; r < rows; ++r, src += srcStep, plane += dstStep) {
    if (n < CH) {
      ScalarPlane(src, plane, n, offset);
      continue;
    }
#define QM_CHUNK(x, nt)                                         \
  do {                                                          \
    if (srcAhead != 0) Fetch(src + 3 * (x) + srcAhead);         \
    Sse2PlaneChunk(src + 3 * (x), plane + (x), offset, nt);     \
  } while (0)
#define QM_SMALL(x, len) ScalarPlane(src + 3 * (x), plane + (x), len, offset)
    QM_DRIVE_ROW(n, plane, stream);
#undef QM_CHUNK
#undef QM_SMALL
  }
}

// ---- SSSE3 --------------------------------------------------------------------------------------
// 16 pixels (48 bytes a, b, c): byte j of a, b and c holds channel j % 3, (j + 1) % 3 and (j + 2) % 3,
// so selecting per byte position from a, b or c gathers all 16 samples of one channel into one
// vector, and one byte shuffle puts them in pixel order.

QM_SSSE3_INLINE __m128i Ssse3Gather(__m128i a, __m128i b, __m128i c, __m128i ma, __m128i mb, __m128i mc,
                                    __m128i order) {
  __m128i v = _mm_or_si128(_mm_or_si128(_mm_and_si128(a, ma), _mm_and_si128(b, mb)), _mm_and_si128(c, mc));
  return _mm_shuffle_epi8(v, order);
}

#define QM_MOD3_MASKS_128                                                                                   \
  const __m128i m0 = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1);                \
  const __m128i m1 = _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0);                 \
  const __m128i m2 = _mm_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0);                 \
  const __m128i sB = _mm_setr_epi8(0, 3, 6, 9, 12, 15, 2, 5, 8, 11, 14, 1, 4, 7, 10, 13);               \
  const __m128i sG = _mm_setr_epi8(1, 4, 7, 10, 13, 0, 3, 6, 9, 12, 15, 2, 5, 8, 11, 14);               \
  const __m128i sR = _mm_setr_epi8(2, 5, 8, 11, 14, 1, 4, 7, 10, 13, 0, 3, 6, 9, 12, 15);

QM_SSSE3 void Ssse3SplitRow(const uint8_t* src, uint8_t* p0, uint8_t* p1, uint8_t* p2, size_t n, bool stream,
                            ptrdiff_t srcAhead) {
  constexpr size_t CH = 16;
  if (n < CH) {
    ScalarSplit(src, p0, p1, p2, n);
    return;
  }
  QM_MOD3_MASKS_128
#define QM_CHUNK(x, nt)                                                        \
  do {                                                                         \
    const uint8_t* s_ = src + 3 * (x);                                         \
    if (srcAhead != 0) Fetch(s_ + srcAhead);                                   \
    const __m128i a_ = Load16(s_), b_ = Load16(s_ + 16), c_ = Load16(s_ + 32); \
    Put16(p0 + (x), Ssse3Gather(a_, b_, c_, m2, m1, m0, sR), nt);              \
    Put16(p1 + (x), Ssse3Gather(a_, b_, c_, m1, m0, m2, sG), nt);              \
    Put16(p2 + (x), Ssse3Gather(a_, b_, c_, m0, m2, m1, sB), nt);              \
  } while (0)
#define QM_SMALL(x, len) ScalarSplit(src + 3 * (x), p0 + (x), p1 + (x), p2 + (x), len)
  QM_DRIVE_ROW(n, p0, stream && SamePhase(p0, p1, p2, 64));
#undef QM_CHUNK
#undef QM_SMALL
}

QM_SSSE3 void Ssse3PlaneRows(const uint8_t* src, ptrdiff_t srcStep, uint8_t* plane, ptrdiff_t dstStep, size_t n,
                             size_t rows, int offset, bool stream, ptrdiff_t srcAhead) {
  constexpr size_t CH = 16;
  QM_MOD3_MASKS_128
  // Selection masks for a, b, c and the order of the channel at this offset.
  __m128i ma = m0, mb = m2, mc = m1, order = sB;
  if (offset == 1) ma = m1, mb = m0, mc = m2, order = sG;
  if (offset == 2) ma = m2, mb = m1, mc = m0, order = sR;
  for (size_t r = 0; r < rows; ++r, src += srcStep, plane += dstStep) {
    if (n < CH) {
      ScalarPlane(src, plane, n, offset);
      continue;
    }
#define QM_CHUNK(x, nt)                                                                          \
  do {                                                                                           \
    const uint8_t* s_ = src + 3 * (x);                                                           \
    if (srcAhead != 0) Fetch(s_ + srcAhead);                                                     \
    Put16(plane + (x), Ssse3Gather(Load16(s_), Load16(s_ + 16), Load16(s_ + 32), ma, mb, mc, order), nt); \
  } while (0)
#define QM_SMALL(x, len) ScalarPlane(src + 3 * (x), plane + (x), len, offset)
    QM_DRIVE_ROW(n, plane, stream);
#undef QM_CHUNK
#undef QM_SMALL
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
QM_AVX2_INLINE void LoadChunk(const uint8_t* s, __m256i& x, __m256i& y, __m256i& z) {
  const __m256i lo = Load32(s), mid = Load32(s + 32), hi = Load32(s + 64);
  x = _mm256_blend_epi32(lo, hi, 0xF0);
  y = mid;
  z = _mm256_permute2x128_si256(lo, hi, 0x21);
}

QM_AVX2 void Avx2CopyRow(uint8_t* dst, const uint8_t* src, size_t n, bool stream, ptrdiff_t dstAhead) {
  if (n < 192 || (!stream && dstAhead == 0)) {
    std::memcpy(dst, src, n);
    return;
  }
  constexpr size_t CH = 32;
#define QM_CHUNK(x, nt)                              \
  do {                                               \
    QM_FETCH_DST(dst + (x), dstAhead, CH);           \
    Put32(dst + (x), Load32(src + (x)), nt);         \
  } while (0)
#define QM_SMALL(x, len) std::memcpy(dst + (x), src + (x), len)
  QM_DRIVE_ROW(n, dst, stream);
#undef QM_CHUNK
#undef QM_SMALL
}

QM_AVX2 void Avx2ClampRow(uint8_t* dst, const uint8_t* src, size_t n, bool stream, ptrdiff_t dstAhead) {
  constexpr size_t CH = 32;
  if (n < CH) {
    Sse2ClampRow(dst, src, n, false, 0);
    return;
  }
  const __m256i top = _mm256_set1_epi8(static_cast<char>(254));
#define QM_CHUNK(x, nt)                                            \
  do {                                                             \
    QM_FETCH_DST(dst + (x), dstAhead, CH);                         \
    Put32(dst + (x), _mm256_min_epu8(Load32(src + (x)), top), nt); \
  } while (0)
#define QM_SMALL(x, len) Sse2ClampRow(dst + (x), src + (x), len, false, 0)
  QM_DRIVE_ROW(n, dst, stream);
#undef QM_CHUNK
#undef QM_SMALL
}

// Gathers one channel of 32 pixels from LoadChunk's x, y, z: pick per byte (two blends), then order.
QM_AVX2_INLINE __m256i Avx2Gather(__m256i x, __m256i y, __m256i z, __m256i fromY, __m256i fromZ, __m256i order) {
  return _mm256_shuffle_epi8(_mm256_blendv_epi8(_mm256_blendv_epi8(x, y, fromY), z, fromZ), order);
}
// The y-mask of a channel that lies in c at the positions of fromC: in lane 0 y is c, in lane 1 y is
// a (where neither b nor c is taken; the b positions are taken from z afterwards).
QM_AVX2_INLINE __m256i Avx2FromY(__m256i fromC) {
  return _mm256_xor_si256(fromC, _mm256_setr_epi64x(0, 0, -1, -1));
}

#define QM_MOD3_MASKS_256                                                                                   \
  const __m256i m0 = _mm256_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1,              \
                                      -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1);             \
  const __m256i m1 = _mm256_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0,               \
                                      0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0);              \
  const __m256i m2 = _mm256_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0,               \
                                      0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0);              \
  const __m256i sB = _mm256_setr_epi8(0, 3, 6, 9, 12, 15, 2, 5, 8, 11, 14, 1, 4, 7, 10, 13,             \
                                      0, 3, 6, 9, 12, 15, 2, 5, 8, 11, 14, 1, 4, 7, 10, 13);            \
  const __m256i sG = _mm256_setr_epi8(1, 4, 7, 10, 13, 0, 3, 6, 9, 12, 15, 2, 5, 8, 11, 14,             \
                                      1, 4, 7, 10, 13, 0, 3, 6, 9, 12, 15, 2, 5, 8, 11, 14);            \
  const __m256i sR = _mm256_setr_epi8(2, 5, 8, 11, 14, 1, 4, 7, 10, 13, 0, 3, 6, 9, 12, 15,             \
                                      2, 5, 8, 11, 14, 1, 4, 7, 10, 13, 0, 3, 6, 9, 12, 15);

// Blue sits in a at j%3==0, in b at j%3==2, in c at j%3==1; green at 1, 0, 2; red at 2, 1, 0.
QM_AVX2 void Avx2SplitRow(const uint8_t* src, uint8_t* p0, uint8_t* p1, uint8_t* p2, size_t n, bool stream,
                          ptrdiff_t srcAhead) {
  constexpr size_t CH = 32;
  if (n < CH) {
    Ssse3SplitRow(src, p0, p1, p2, n, false, srcAhead);
    return;
  }
  QM_MOD3_MASKS_256
  const __m256i yR = Avx2FromY(m0), yG = Avx2FromY(m2), yB = Avx2FromY(m1);
#define QM_CHUNK(x, nt)                                                                     \
  do {                                                                                      \
    __m256i cx_, cy_, cz_;                                                                  \
    if (srcAhead != 0) FetchChunk(src + 3 * (x), srcAhead, 3 * CH);                         \
    LoadChunk(src + 3 * (x), cx_, cy_, cz_);                                                \
    Put32(p0 + (x), Avx2Gather(cx_, cy_, cz_, yR, m1, sR), nt);                             \
    Put32(p1 + (x), Avx2Gather(cx_, cy_, cz_, yG, m0, sG), nt);                             \
    Put32(p2 + (x), Avx2Gather(cx_, cy_, cz_, yB, m2, sB), nt);                             \
  } while (0)
#define QM_SMALL(x, len) Ssse3SplitRow(src + 3 * (x), p0 + (x), p1 + (x), p2 + (x), len, false, 0)
  QM_DRIVE_ROW(n, p0, stream && SamePhase(p0, p1, p2, 64));
#undef QM_CHUNK
#undef QM_SMALL
}

// The body of Avx2PlaneRows with its choices fixed, so the inner loop has no branch but its own.
template <bool kStream, bool kFetchSrc>
QM_AVX2 void Avx2PlaneBand(const uint8_t* src, ptrdiff_t srcStep, uint8_t* plane, ptrdiff_t dstStep, size_t n,
                           size_t rows, int offset, ptrdiff_t srcAhead) {
  constexpr size_t CH = 32;
  QM_MOD3_MASKS_256
  __m256i fromB = m2, fromC = m1, order = sB;
  if (offset == 1) fromB = m0, fromC = m2, order = sG;
  if (offset == 2) fromB = m1, fromC = m0, order = sR;
  const __m256i fromY = Avx2FromY(fromC);
  for (size_t r = 0; r < rows; ++r, src += srcStep, plane += dstStep) {
#define QM_CHUNK(x, nt)                                                      \
  do {                                                                       \
    const uint8_t* s_ = src + 3 * (x);                                       \
    if (kFetchSrc) Fetch(s_ + srcAhead);                                     \
    __m256i cx_, cy_, cz_;                                                   \
    LoadChunk(s_, cx_, cy_, cz_);                                            \
    Put32(plane + (x), Avx2Gather(cx_, cy_, cz_, fromY, fromB, order), nt);  \
  } while (0)
#define QM_SMALL(x, len) ScalarPlane(src + 3 * (x), plane + (x), len, offset)
    QM_DRIVE_ROW(n, plane, kStream);
#undef QM_CHUNK
#undef QM_SMALL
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
const TransferKernels kAvx2Kernels = {Avx2CopyRow, Avx2ClampRow, Avx2SplitRow, Avx2PlaneRows, Fence};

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
    case TransferPath::Sse2: return &kSse2Kernels;
    case TransferPath::Ssse3: return &kSsse3Kernels;
    case TransferPath::Avx2: return &kAvx2Kernels;
    default: return nullptr;
  }
}

bool X86PathSupported(TransferPath path) {
  __builtin_cpu_init();
  switch (path) {
    case TransferPath::Sse2: return __builtin_cpu_supports("sse2");
    case TransferPath::Ssse3: return __builtin_cpu_supports("ssse3");
    case TransferPath::Avx2: return __builtin_cpu_supports("avx2");
    default: return false;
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
