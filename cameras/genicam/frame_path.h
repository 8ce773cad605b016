// The GenICam frame path as pure functions: which pixel formats the SDK takes and the core's raw
// layout each becomes, whether a buffer of the stream is a frame to deliver, the unpacking of packed
// samples into the core's 16-bit samples, and the frames a gap in the camera's frame ids stands for.
// No Aravis object is touched here, so every rule is tested with tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmgenicam {

// How the camera's bytes hold the samples.
enum class Packing {
  kNone,      // 8-bit samples in a byte, or 10 to 16-bit samples in two bytes little-endian
  kBits10,    // "p" formats: 10-bit samples as one little-endian bit stream (4 samples in 5 bytes)
  kBits12,    // "p" formats: 12-bit samples as one little-endian bit stream (2 samples in 3 bytes)
  kPacked10,  // GigE Vision "Packed": 2 samples in 3 bytes, high bits in bytes 0 and 2, low bits in byte 1
  kPacked12,  // GigE Vision "Packed": 2 samples in 3 bytes, high bits in bytes 0 and 2, low bits in byte 1
};

// One GenICam pixel format (its PFNC code and name) and the media-type code of the core's raw layout
// it is delivered in (after unpacking, for the packed ones).
struct PixelFormatRow {
  uint32_t pfnc;
  const char* name;
  uint32_t sdk;
  Packing packing;
};

extern const PixelFormatRow kPixelFormats[];
extern const size_t kPixelFormatsSize;

// The row of a camera's pixel format, or null for a format the SDK does not take.
const PixelFormatRow* PixelFormatOf(uint32_t pfnc);
// The unpacked pixel format the camera is asked for to get frames of a raw layout (the inverse of
// PixelFormatOf for the unpacked rows), or 0.
uint32_t PfncOfSdk(uint32_t sdk);

// Bytes the camera sends for a frame of the format, and bytes of the unpacked frame.
int64_t WireBytes(const PixelFormatRow& format, int width, int height);
int64_t RawBytes(const PixelFormatRow& format, int width, int height);

// What the stream says of a buffer it hands back.
struct BufferFacts {
  int status = 0;       // ArvBufferStatus: 0 success
  int payloadType = 0;  // ArvBufferPayloadType: 1 image
  int width = 0;
  int height = 0;
  uint32_t pixelFormat = 0;
  size_t size = 0;  // bytes the buffer holds
  bool hasData = false;
};

enum class Verdict {
  kFrame,          // a complete image in a format the SDK takes
  kIncomplete,     // the stream did not complete it (lost packets, timeout, aborted, ...)
  kNotImage,       // a chunk or other payload
  kUnknownFormat,  // a pixel format the SDK does not take
  kShort,          // fewer bytes than its width, height and format need (or no pixels at all)
};

struct Acceptance {
  Verdict verdict = Verdict::kIncomplete;
  const PixelFormatRow* format = nullptr;  // for kFrame
};

Acceptance AcceptBuffer(const BufferFacts& buffer);

// Unpacks width*height samples of a packed format into 16-bit samples (little-endian in memory, as
// the core's raw frames hold them). in holds WireBytes(format, ...) bytes, out RawBytes(...).
void Unpack(Packing packing, const uint8_t* in, int64_t samples, uint16_t* out);

// Frames the camera sent between two frame ids that never reached the stream. GigE Vision's block id
// of 16 bits wraps from 65535 to 1 (0 is never used); an id at or before the previous one otherwise
// (the camera restarted its count) is no gap.
uint64_t FramesMissing(uint64_t previous, uint64_t id);

}  // namespace qmgenicam
