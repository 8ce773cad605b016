// JPEG encoding of the viewer's live frames: libturbojpeg where the build has it (Linux), else the
// baseline encoder of the header-only stb writer (the Windows build).
#include "tools/qmgrab/view_jpeg.h"

#include <string>

#include "tools/qmgrab/errors.h"

#if defined(QMGRAB_HAVE_TURBOJPEG)
#include <turbojpeg.h>
#else
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#endif

namespace qmgrab {

#if defined(QMGRAB_HAVE_TURBOJPEG)

// Each call creates and destroys its own encoder handle, so threads encoding at the same time
// share no encoder state. The library's buffer and handle are released before either the result or
// the error leaves the function.
std::vector<uint8_t> EncodeJpeg(const uint8_t* samples, uint32_t width, uint32_t height, int channels, int quality) {
  tjhandle encoder = tjInitCompress();
  if (encoder == nullptr) throw ToolError("cannot start the JPEG encoder");
  // With a null buffer and size 0 the library allocates the output itself, which is why it has to
  // go back through tjFree.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // The 0 is the row pitch and means tightly packed rows of width x channels bytes. Only 3
  // channels select RGB with 4:2:0 chroma; other counts are encoded as grey.
  const int rc = tjCompress2(encoder, samples, static_cast<int>(width), 0, static_cast<int>(height),
                             channels == 3 ? TJPF_RGB : TJPF_GRAY, &out, &size,
                             channels == 3 ? TJSAMP_420 : TJSAMP_GRAY, quality, TJFLAG_FASTDCT);
  std::vector<uint8_t> jpeg;
  if (rc == 0) jpeg.assign(out, out + size);
  // The error text is held by the encoder handle, so it is copied before tjDestroy.
  const std::string reason = rc == 0 ? "" : tjGetErrorStr2(encoder);
  tjFree(out);
  tjDestroy(encoder);
  if (rc != 0) throw ToolError("JPEG encoding failed: " + reason);
  return jpeg;
}

const char* JpegEncoderName() { return "libturbojpeg"; }

#else

namespace {

// stb delivers the JPEG in pieces; each call appends one to the vector passed as context.
void Append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

std::vector<uint8_t> EncodeJpeg(const uint8_t* samples, uint32_t width, uint32_t height, int channels, int quality) {
  std::vector<uint8_t> jpeg;
  // stb reports failure by returning 0 and gives no reason, so the error carries none.
  if (stbi_write_jpg_to_func(Append, &jpeg, static_cast<int>(width), static_cast<int>(height), channels, samples,
                             quality) == 0) {
    throw ToolError("JPEG encoding failed");
  }
  return jpeg;
}

const char* JpegEncoderName() { return "stb_image_write"; }

#endif

}  // namespace qmgrab
