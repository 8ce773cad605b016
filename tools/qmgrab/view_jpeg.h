// JPEG encoding of the viewer's live frames: libturbojpeg where the build has it (Linux), else the
// baseline encoder of the header-only stb writer (the Windows build).
#pragma once

#include <cstdint>
#include <vector>

namespace qmgrab {

// Encodes 8-bit samples, rows from the top: channels 1 (grey) or 3 (RGB interleaved). quality 1..100.
// Throws ToolError when the encoder fails.
std::vector<uint8_t> EncodeJpeg(const uint8_t* samples, uint32_t width, uint32_t height, int channels, int quality);

// The name of the encoder this build uses ("libturbojpeg" or "stb_image_write").
const char* JpegEncoderName();

}  // namespace qmgrab
