// Host image and system services: new images, system variable 64, the CPU cache figure.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host_errors.h"
#include "host_state.h"

namespace host::detail {

namespace {
constexpr size_t kMaxPlaneBytes = size_t{1} << 31;  // 2 GiB: far above any sensor
}  // namespace

// Frees the plane of a live image; the caller holds the state lock.
static bool ReleaseImageLocked(HostState& s, Himage& image) {
  auto it = s.images.find(image.host_data);
  if (image.host_data == nullptr || it == s.images.end()) return false;
  std::free(it->second.pixels);
  s.images.erase(it);
  image = Himage{};
  return true;
}

bool ReleaseImage(Himage& image) {
  HostState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return ReleaseImageLocked(s, image);
}

bool IsLiveImage(const Himage& image) {
  HostState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return image.host_data != nullptr && s.images.count(image.host_data) != 0;
}

}  // namespace host::detail

extern "C" {

QM_HOST_API Herror HNewImage(Hproc_handle /*proc_id*/, Himage* image, int32_t kind, int32_t width, int32_t height) {
  using namespace host::detail;
  HostState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.newImageCalls;
  s.var64AtNewImage.push_back(s.var64);
  if (s.failNewImage.Strike()) return s.failNewImage.code;
  if (image == nullptr || width < 0 || height < 0) return host::kErrBadArgument;
  if (kind != BYTE_IMAGE && kind != UINT2_IMAGE) return host::kErrBadImageType;

  const size_t sample = kind == BYTE_IMAGE ? 1 : 2;
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * sample;  // < 2^63
  if (bytes > kMaxPlaneBytes) return H_ERR_NOMEM;
  void* pixels = std::malloc(bytes == 0 ? 1 : bytes);
  if (pixels == nullptr) return H_ERR_NOMEM;
  // Variable 64 set: the new plane starts as zeros. Clear: its content is unspecified; the stand-in
  // fills it with a marker so that pixels the interface never writes stand out (unless a benchmark
  // switched the marker off).
  if (s.var64 != 0) {
    std::memset(pixels, 0, bytes);
  } else if (s.markNewImages) {
    std::memset(pixels, host::testing::kUninitialisedPixel, bytes);
  }

  ReleaseImageLocked(s, *image);  // a record that still holds an image gets the new one instead
  Himage fresh{};
  fresh.kind = kind;
  if (kind == BYTE_IMAGE) {
    fresh.pixel.b = static_cast<uint8_t*>(pixels);
  } else {
    fresh.pixel.u.p = static_cast<uint16_t*>(pixels);
    fresh.pixel.u.num_bits = 0;  // the interface states the significant bits
  }
  fresh.width = width;
  fresh.height = height;
  fresh.host_data = pixels;
  s.images.emplace(pixels, ImageRecord{pixels, bytes});
  *image = fresh;
  return H_MSG_OK;
}

QM_HOST_API Herror HAccessGlVar(Hproc_handle /*proc_id*/, int32_t var, int32_t mode, int32_t* result, double val,
                                const char* /*sval*/, Hkey /*key*/, int32_t /*index*/) {
  using namespace host::detail;
  HostState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.glVarCalls;
  if (s.failGlVar.Strike()) return s.failGlVar.code;
  if (var != 64 || (mode != 0 && mode != 1)) return host::kErrUnknownVariable;
  if (mode == 1 && result == nullptr) return host::kErrBadArgument;
  if (mode == 0 && !(val >= std::numeric_limits<int32_t>::min() && val <= std::numeric_limits<int32_t>::max()))
    return host::kErrBadArgument;  // also NaN
  if (mode == 1)
    *result = s.var64;
  else
    s.var64 = static_cast<int32_t>(val);
  return H_MSG_OK;
}

QM_HOST_API int64_t HGVGet_CPUCache(int32_t level) {
  using namespace host::detail;
  switch (level) {
    case 1: {
      HostState& s = State();
      std::lock_guard<std::mutex> lock(s.mutex);
      return s.cpuCacheKiB;
    }
    case 2:
      return 1024;
    case 3:
      return 8192;
    default:
      return 0;
  }
}

}  // extern "C"
