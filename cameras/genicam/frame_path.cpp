// The GenICam frame path: pixel formats, buffer acceptance, unpacking, frame-id gaps.
#include "cameras/genicam/frame_path.h"

#include <limits>

namespace qmgenicam {

// The SDK's raw media-type codes (cameras/core's raw layouts): 10 to 16-bit samples in two bytes
// little-endian, the significant bits in the low ones; bits 16..23 of a code are its bits per sample.
const PixelFormatRow kPixelFormats[] = {
    {0x01080001, "Mono8", 0x1080001, Packing::kNone},
    {0x01100003, "Mono10", 0x10A0003, Packing::kNone},
    {0x01100005, "Mono12", 0x10C0005, Packing::kNone},
    {0x01100007, "Mono16", 0x1100007, Packing::kNone},
    {0x01080008, "BayerGR8", 0x1080008, Packing::kNone},
    {0x01080009, "BayerRG8", 0x1080009, Packing::kNone},
    {0x0108000A, "BayerGB8", 0x108000A, Packing::kNone},
    {0x0108000B, "BayerBG8", 0x108000B, Packing::kNone},
    {0x0110000C, "BayerGR10", 0x10A000C, Packing::kNone},
    {0x0110000D, "BayerRG10", 0x10A000D, Packing::kNone},
    {0x0110000E, "BayerGB10", 0x10A000E, Packing::kNone},
    {0x0110000F, "BayerBG10", 0x10A000F, Packing::kNone},
    {0x01100010, "BayerGR12", 0x10C0010, Packing::kNone},
    {0x01100011, "BayerRG12", 0x10C0011, Packing::kNone},
    {0x01100012, "BayerGB12", 0x10C0012, Packing::kNone},
    {0x01100013, "BayerBG12", 0x10C0013, Packing::kNone},
    {0x0110002E, "BayerGR16", 0x110002E, Packing::kNone},
    {0x0110002F, "BayerRG16", 0x110002F, Packing::kNone},
    {0x01100030, "BayerGB16", 0x1100030, Packing::kNone},
    {0x01100031, "BayerBG16", 0x1100031, Packing::kNone},
    // Full-colour pixels. BGR8's code is also the code of the processing's BGR24 output; the device
    // names it as its raw media type, which is what marks a frame as raw.
    {0x02180014, "RGB8", 0x2180014, Packing::kNone},
    {0x02180015, "BGR8", 0x2180015, Packing::kNone},
    {0x010A0046, "Mono10p", 0x10A0003, Packing::kBits10},
    {0x010C0047, "Mono12p", 0x10C0005, Packing::kBits12},
    {0x010C0004, "Mono10Packed", 0x10A0003, Packing::kPacked10},
    {0x010C0006, "Mono12Packed", 0x10C0005, Packing::kPacked12},
    {0x010A0056, "BayerGR10p", 0x10A000C, Packing::kBits10},
    {0x010A0058, "BayerRG10p", 0x10A000D, Packing::kBits10},
    {0x010A0054, "BayerGB10p", 0x10A000E, Packing::kBits10},
    {0x010A0052, "BayerBG10p", 0x10A000F, Packing::kBits10},
    {0x010C0057, "BayerGR12p", 0x10C0010, Packing::kBits12},
    {0x010C0059, "BayerRG12p", 0x10C0011, Packing::kBits12},
    {0x010C0055, "BayerGB12p", 0x10C0012, Packing::kBits12},
    {0x010C0053, "BayerBG12p", 0x10C0013, Packing::kBits12},
    {0x010C0026, "BayerGR10Packed", 0x10A000C, Packing::kPacked10},
    {0x010C0027, "BayerRG10Packed", 0x10A000D, Packing::kPacked10},
    {0x010C0028, "BayerGB10Packed", 0x10A000E, Packing::kPacked10},
    {0x010C0029, "BayerBG10Packed", 0x10A000F, Packing::kPacked10},
    {0x010C002A, "BayerGR12Packed", 0x10C0010, Packing::kPacked12},
    {0x010C002B, "BayerRG12Packed", 0x10C0011, Packing::kPacked12},
    {0x010C002C, "BayerGB12Packed", 0x10C0012, Packing::kPacked12},
    {0x010C002D, "BayerBG12Packed", 0x10C0013, Packing::kPacked12},
};
const size_t kPixelFormatsSize = sizeof kPixelFormats / sizeof kPixelFormats[0];

const PixelFormatRow* PixelFormatOf(uint32_t pfnc) {
  for (const PixelFormatRow& row : kPixelFormats) {
    if (row.pfnc == pfnc) return &row;
  }
  return nullptr;
}

uint32_t PfncOfSdk(uint32_t sdk) {
  for (const PixelFormatRow& row : kPixelFormats) {
    if (row.sdk == sdk && row.packing == Packing::kNone) return row.pfnc;
  }
  return 0;
}

namespace {

int BitsOf(uint32_t sdk) { return static_cast<int>((sdk >> 16) & 0xFF); }

}  // namespace

int64_t RawBytes(const PixelFormatRow& format, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const int64_t samples = static_cast<int64_t>(width) * height;
  const int bits = BitsOf(format.sdk);
  const int perPixel = bits <= 8 ? 1 : (bits <= 16 ? 2 : (bits + 7) / 8);  // 24-bit colour: 3
  return samples * perPixel;
}

int64_t WireBytes(const PixelFormatRow& format, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const int64_t samples = static_cast<int64_t>(width) * height;
  switch (format.packing) {
    case Packing::kNone:
      return RawBytes(format, width, height);
    case Packing::kBits10:
      return (samples * 10 + 7) / 8;
    case Packing::kBits12:
      return (samples * 12 + 7) / 8;
    case Packing::kPacked10:
    case Packing::kPacked12:
      return (samples + 1) / 2 * 3;
  }
  return 0;
}

Acceptance AcceptBuffer(const BufferFacts& buffer) {
  Acceptance a;
  if (buffer.status != 0) return a;  // kIncomplete
  if (buffer.payloadType != 1) {
    a.verdict = Verdict::kNotImage;
    return a;
  }
  const PixelFormatRow* format = PixelFormatOf(buffer.pixelFormat);
  if (format == nullptr) {
    a.verdict = Verdict::kUnknownFormat;
    return a;
  }
  const int64_t need = WireBytes(*format, buffer.width, buffer.height);
  if (!buffer.hasData || need <= 0 || buffer.size > static_cast<size_t>(std::numeric_limits<int64_t>::max()) ||
      static_cast<int64_t>(buffer.size) < need) {
    a.verdict = Verdict::kShort;
    return a;
  }
  a.verdict = Verdict::kFrame;
  a.format = format;
  return a;
}

void Unpack(Packing packing, const uint8_t* in, int64_t samples, uint16_t* out) {
  switch (packing) {
    case Packing::kNone:
      return;
    case Packing::kBits10:
    case Packing::kBits12: {
      // Little-endian bit stream: sample i takes `bits` bits from bit i*bits on, low bits first.
      const int bits = packing == Packing::kBits10 ? 10 : 12;
      const uint32_t mask = (1u << bits) - 1u;
      uint32_t acc = 0;
      int held = 0;
      const uint8_t* p = in;
      for (int64_t i = 0; i < samples; ++i) {
        while (held < bits) {
          acc |= static_cast<uint32_t>(*p++) << held;
          held += 8;
        }
        out[i] = static_cast<uint16_t>(acc & mask);
        acc >>= bits;
        held -= bits;
      }
      return;
    }
    case Packing::kPacked10:
    case Packing::kPacked12: {
      // Two samples in three bytes: byte 0 the high bits of the first, byte 2 of the second, byte 1
      // their low bits (the first's in its low nibble).
      const int low = packing == Packing::kPacked10 ? 2 : 4;
      const uint32_t lowMask = (1u << low) - 1u;
      for (int64_t i = 0; i < samples; i += 2) {
        const uint8_t* p = in + i / 2 * 3;
        out[i] = static_cast<uint16_t>((static_cast<uint32_t>(p[0]) << low) | (p[1] & lowMask));
        if (i + 1 < samples)
          out[i + 1] = static_cast<uint16_t>((static_cast<uint32_t>(p[2]) << low) | ((p[1] >> 4) & lowMask));
      }
      return;
    }
  }
}

uint64_t FramesMissing(uint64_t previous, uint64_t id) {
  if (id > previous) return id - previous - 1;
  constexpr uint64_t kBlockIdLast = 0xFFFF;
  // A 16-bit block id that wrapped: previous near the top, id near the bottom.
  if (id >= 1 && previous <= kBlockIdLast && previous - id > kBlockIdLast / 2)
    return (kBlockIdLast - previous) + (id - 1);
  return 0;
}

}  // namespace qmgenicam
