// The SDK's exported Camera... operations, the same for every device side: each reports its call to
// the backend (call log, injected failure), checks its handle, then asks the core.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "cameras/core/camsdk.h"
#include "cameras/core/exports.h"

using camsdk::Camera;
using camsdk::Sdk;
using camsdk::Setting;
using camsdk::TheBackend;

namespace {

// ---- call log formatting ----------------------------------------------------------------------------

void AppendText(std::string* s, const char* text) {
  // A null pointer is logged as the bare word null and an empty string as a pair of quotes, so the
  // two stay distinct in the call log.
  if (text == nullptr) {
    *s += "null";
    return;
  }
  *s += '"';
  // Counts source bytes, not output characters: an escaped byte may add two or four characters to
  // the log but still counts as one.
  size_t n = 0;
  for (const char* p = text; *p != '\0'; ++p, ++n) {
    // The test runs before the byte is appended, so a text of exactly 256 bytes is logged whole,
    // while one of 257 shows its first 256 bytes, then three dots inside the closing quote. It
    // also bounds how far a long caller string is read.
    if (n == 256) {
      *s += "...";
      break;
    }
    // Where plain char is signed, a byte such as 0xE9 would be negative: it would pass the test
    // for control characters below and print as FFFFFFE9. As unsigned it is 233 and is copied
    // unchanged.
    const unsigned char c = static_cast<unsigned char>(*p);
    // Escaping quotes and backslashes keeps the end of the logged string unambiguous: the text a"b
    // is logged as "a\"b".
    if (c == '"' || c == '\\') {
      *s += '\\';
      *s += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      // Room for a backslash, x, two hex digits and the terminator. A newline, for example,
      // becomes the four characters \x0A, so a logged argument cannot break the line.
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      *s += b;
    } else {
      *s += static_cast<char>(c);
    }
  }
  *s += '"';
}

// A plain overload wins over the template for an exact char*, so only that type is logged as text.
// A uint8_t* image buffer goes to the template and is never read as a string.
void AppendArg(std::string* s, char* v) { AppendText(s, v); }
void AppendArg(std::string* s, double v) {
  char b[40];
  // Seventeen significant digits are enough to read back the identical double, at the price of
  // forms like 0.10000000000000001 for 0.1. The longest result is 24 characters, which fits the
  // buffer.
  std::snprintf(b, sizeof b, "%.17g", v);
  *s += b;
}
// Handles every argument that is neither char* nor double. Pointers are logged only as null or
// ptr, because addresses differ from run to run and would make logs impossible to compare.
template <typename T>
void AppendArg(std::string* s, T v) {
  if constexpr (std::is_pointer_v<T>) {
    *s += v == nullptr ? "null" : "ptr";
  } else if constexpr (std::is_floating_point_v<T>) {
    // The cast selects the double overload above, not this template again, so a float is logged
    // with the digits of its double value: 0.1f gives 0.10000000149011612.
    AppendArg(s, static_cast<double>(v));
  } else if constexpr (std::is_signed_v<T>) {
    *s += std::to_string(static_cast<long long>(v));
  } else {
    *s += std::to_string(static_cast<unsigned long long>(v));
  }
}

// Reports one call to the backend and returns its verdict: an empty optional means carry on, a
// value means the call must end with that status. The arguments are taken by value, so only
// pointers and numbers are copied here, never what they point to.
template <typename... A>
std::optional<int> Enter(const char* name, A... args) {
  camsdk::Backend& backend = TheBackend();
  std::string s;
  // Formatting is skipped when no log is kept, but the backend is still entered below with an
  // empty argument text, so failure injection does not depend on logging. The fold runs left to
  // right, giving for instance "1, 0, ptr".
  if (backend.LogsCalls()) {
    bool first = true;
    ((s += first ? "" : ", ", first = false, AppendArg(&s, args)), ...);
  }
  // The template has the same name as the backend's method; the explicit object makes this the
  // backend's Enter, not a recursion.
  return backend.Enter(name, s);
}

// The return leaves the enclosing lambda, so this must stand directly in the function body whose
// result is the status, ahead of argument and handle checks. The test is whether a value is
// present, not whether it is nonzero: an injected 0 also ends the call, without any work done. At
// least one argument must follow the name.
#define QM_ENTER(name, ...)                                            \
  do {                                                                 \
    if (auto injected_ = Enter(#name, __VA_ARGS__)) return *injected_; \
  } while (0)

// ---- helpers ----------------------------------------------------------------------------------------

// Every exported operation runs inside this barrier, so no exception crosses the C interface: one
// that escapes (the system refused memory or a thread) becomes CAMERA_STATUS_FAILED.
template <typename F>
CameraSdkStatus Barrier(F&& f) noexcept {
  try {
    // The status is built inside the try block, so anything f throws, including from formatting
    // the call log, is caught here. With noexcept, an exception that left this function would end
    // the process.
    return f();
  } catch (...) {
    return CAMERA_STATUS_FAILED;
  }
}

// Runs f on the open camera of the handle; an unknown handle or a lost camera answers first.
template <typename F>
CameraSdkStatus OnCamera(CameraHandle h, F&& f) {
  // The shared pointer is held until f returns, so the camera object outlives the call even if
  // another thread closes the handle meanwhile.
  std::shared_ptr<Camera> cam = Sdk::Get().FindOpen(h);
  if (!cam) return CAMERA_STATUS_PARAMETER_INVALID;
  // Tested once, before f runs. Operations that must still work after a loss therefore call
  // FindOpen themselves instead of going through here.
  if (cam->device().Lost()) return CAMERA_STATUS_DEVICE_LOST;
  return f(*cam);
}

// For settings with a single value the index is always 0; settings kept per I/O line pass the line
// number there instead.
CameraSdkStatus SetOne(CameraHandle h, Setting id, int64_t value) {
  return OnCamera(h, [&](Camera& c) -> CameraSdkStatus { return c.SetSetting(id, 0, value); });
}

// Reads a single-valued setting into the caller's own type. A null output is refused before the
// handle is looked up, so it answers CAMERA_STATUS_PARAMETER_INVALID even on a lost camera.
template <typename T>
CameraSdkStatus GetOne(CameraHandle h, Setting id, T* out) {
  if (out == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
  return OnCamera(h, [&](Camera& c) -> CameraSdkStatus {
    // The core delivers int64_t, which holds both int and uint32_t values in full: 4000000000 read
    // for a uint32_t output survives the cast.
    int64_t v = 0;
    const int rc = c.GetSetting(id, 0, &v);
    // The caller's variable is written only on success, so after a failure it keeps its previous
    // content.
    if (rc == CAMERA_STATUS_SUCCESS) *out = static_cast<T>(v);
    return rc;
  });
}

// Whether line is one of the camera's input (or output) lines: 0, CAMERA_STATUS_PARAMETER_INVALID for
// a line beyond them, CAMERA_STATUS_NOT_SUPPORTED when the camera has no such lines at all.
CameraSdkStatus CheckLine(int line, int lines) {
  // This comes first so that a camera without lines gives the same answer for any index. With 4
  // lines, 0 to 3 pass while -1 and 4 are invalid; with 0 lines, even index 0 is unsupported.
  if (lines <= 0) return CAMERA_STATUS_NOT_SUPPORTED;
  return line >= 0 && line < lines ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_PARAMETER_INVALID;
}
CameraSdkStatus InputLine(Camera& c, int line) { return CheckLine(line, c.device().limits().ioInputs); }
CameraSdkStatus OutputLine(Camera& c, int line) { return CheckLine(line, c.device().limits().ioOutputs); }

}  // namespace

extern "C" {

// ---- the operations of one setting each, from the table ---------------------------------------------

#define CAMSDK_DEFINE_SET(set, type, id)                  \
  CameraSdkStatus set(CameraHandle hCamera, type value) { \
    return Barrier([&]() -> CameraSdkStatus {             \
      QM_ENTER(set, hCamera, value);                      \
      return SetOne(hCamera, Setting::id, value);         \
    });                                                   \
  }
// The macro parameter is replaced by the operation's name before QM_ENTER turns it into a string,
// so each generated function logs under its own exported name.
#define CAMSDK_DEFINE_GET(get, type, id)                    \
  CameraSdkStatus get(CameraHandle hCamera, type* pValue) { \
    return Barrier([&]() -> CameraSdkStatus {               \
      QM_ENTER(get, hCamera, pValue);                       \
      return GetOne(hCamera, Setting::id, pValue);          \
    });                                                     \
  }
#define CAMSDK_DEFINE_SET_GET(set, get, type, id) CAMSDK_DEFINE_SET(set, type, id) CAMSDK_DEFINE_GET(get, type, id)
// Each table row yields a whole exported function, so a new simple setting needs a row, not code
// here. The helper macros are undefined afterwards to keep them out of the rest of the file.
CAMSDK_SETTING_EXPORTS(CAMSDK_DEFINE_SET_GET)
CAMSDK_SET_ONLY_EXPORTS(CAMSDK_DEFINE_SET)
#undef CAMSDK_DEFINE_SET_GET
#undef CAMSDK_DEFINE_GET
#undef CAMSDK_DEFINE_SET

// ---- SDK, enumeration, open and close ---------------------------------------------------------------

CameraSdkStatus CameraSdkInit(int iLanguageSel) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraSdkInit, iLanguageSel);
    // Languages 0, 1 and 2 are accepted; another value is refused before the backend hears of the
    // initialisation.
    if (iLanguageSel < 0 || iLanguageSel > 2) return CAMERA_STATUS_PARAMETER_INVALID;
    TheBackend().SdkInit(iLanguageSel);
    return CAMERA_STATUS_SUCCESS;
  });
}

CameraSdkStatus CameraEnumerateDevice(CameraDeviceInfo* pCameraList, int* piNums) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraEnumerateDevice, pCameraList, piNums);
    // The count is read as well as written: on entry it must hold the capacity of the caller's
    // array, so it has to be set before the call and cannot be negative.
    if (pCameraList == nullptr || piNums == nullptr || *piNums < 0) return CAMERA_STATUS_PARAMETER_INVALID;
    int n = 0;
    // The capacity is handed to Enumerate, and one entry is written per camera it returns. With
    // room for 8 and 2 cameras found, entries 0 and 1 are filled and the count becomes 2.
    for (const auto& cam : TheBackend().Enumerate(*piNums)) cam->device().FillDeviceInfo(&pCameraList[n++]);
    *piNums = n;
    // Finding nothing is reported as a status of its own, but the count has already been set to 0,
    // so a caller that looks only at the count is also right.
    return n == 0 ? CAMERA_STATUS_NO_DEVICE_FOUND : CAMERA_STATUS_SUCCESS;
  });
}

CameraSdkStatus CameraGetEnumInfo(CameraHandle hCamera, CameraDeviceInfo* pCameraInfo) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraGetEnumInfo, hCamera, pCameraInfo);
    if (pCameraInfo == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
    return OnCamera(hCamera, [&](Camera& c) -> CameraSdkStatus {
      // The same fill routine as in the enumeration, so an open camera describes itself with the
      // same fields.
      c.device().FillDeviceInfo(pCameraInfo);
      return CAMERA_STATUS_SUCCESS;
    });
  });
}

CameraSdkStatus CameraInit(CameraDeviceInfo* pCameraInfo, int emParamLoadMode, int emTeam,
                           CameraHandle* pCameraHandle) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraInit, pCameraInfo, emParamLoadMode, emTeam, pCameraHandle);
    if (pCameraInfo == nullptr || pCameraHandle == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
    // The load mode and team are logged but not passed on; opening depends on the device info
    // alone.
    return Sdk::Get().Open(pCameraInfo, pCameraHandle);
  });
}

CameraSdkStatus CameraUnInit(CameraHandle hCamera) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraUnInit, hCamera);
    // Goes straight to the core without the lost-camera check, so this layer does not stop a
    // caller from closing a camera that has disappeared.
    return Sdk::Get().Close(hCamera);
  });
}

CameraSdkStatus CameraGetCapability(CameraHandle hCamera, CameraCapability* pCameraInfo) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraGetCapability, hCamera, pCameraInfo);
    if (pCameraInfo == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
    return OnCamera(hCamera, [&](Camera& c) -> CameraSdkStatus {
      c.device().FillCapability(pCameraInfo);
      return CAMERA_STATUS_SUCCESS;
    });
  });
}

// ---- acquisition ------------------------------------------------------------------------------------

CameraSdkStatus CameraPlay(CameraHandle hCamera) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraPlay, hCamera);
    return OnCamera(hCamera, [](Camera& c) { return c.Play(); });
  });
}

CameraSdkStatus CameraPause(CameraHandle hCamera) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraPause, hCamera);
    return OnCamera(hCamera, [](Camera& c) { return c.Pause(); });
  });
}

CameraSdkStatus CameraGetImageBuffer(CameraHandle hCamera, CameraFrameHead* pFrameInfo, uint8_t** pbyBuffer,
                                     uint32_t wTimes) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraGetImageBuffer, hCamera, pFrameInfo, pbyBuffer, wTimes);
    if (pFrameInfo == nullptr || pbyBuffer == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
    return OnCamera(hCamera,
                    [&](Camera& c) -> CameraSdkStatus { return c.GetImageBuffer(pFrameInfo, pbyBuffer, wTimes); });
  });
}

CameraSdkStatus CameraReleaseImageBuffer(CameraHandle hCamera, uint8_t* pbyBuffer) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraReleaseImageBuffer, hCamera, pbyBuffer);
    // OnCamera would answer CAMERA_STATUS_DEVICE_LOST before the release, and a caller still
    // holding a buffer could not hand it back.
    std::shared_ptr<Camera> cam = Sdk::Get().FindOpen(hCamera);
    if (!cam) return CAMERA_STATUS_PARAMETER_INVALID;
    return cam->ReleaseImageBuffer(pbyBuffer);  // also on a lost camera
  });
}

CameraSdkStatus CameraClearBuffer(CameraHandle hCamera) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraClearBuffer, hCamera);
    return OnCamera(hCamera, [](Camera& c) { return c.ClearBuffer(); });
  });
}

CameraSdkStatus CameraSetCallbackFunction(CameraHandle hCamera, CAMERA_SNAP_PROC pCallBack, void* pContext,
                                          CAMERA_SNAP_PROC* pCallbackOld) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraSetCallbackFunction, hCamera, pCallBack, pContext, pCallbackOld);
    std::shared_ptr<Camera> cam = Sdk::Get().FindOpen(hCamera);
    if (!cam) return CAMERA_STATUS_PARAMETER_INVALID;
    // Only installing a callback needs a live device. A null callback means removal, which skips
    // this test.
    if (pCallBack != nullptr && cam->device().Lost()) return CAMERA_STATUS_DEVICE_LOST;
    return cam->SetCallback(pCallBack, pContext, pCallbackOld);  // removal works on a lost camera too
  });
}

uint8_t* CameraAlignMalloc(int size, int align) {
  try {
    // The result is a pointer, so neither the barrier nor QM_ENTER fits: any injected status,
    // whatever its number, turns into nullptr.
    if (Enter("CameraAlignMalloc", size, align)) return nullptr;
    return Sdk::Get().AlignMalloc(size, align);
  } catch (...) {
    return nullptr;  // no memory: the same answer as a refused allocation
  }
}

void CameraAlignFree(uint8_t* membuffer) {
  // An injected failure cannot be reported by an operation without a result: the block is freed.
  try {
    // Called for the log entry only; its result is dropped on purpose. It has a try block of its
    // own so that a failure while logging cannot skip the free below.
    Enter("CameraAlignFree", membuffer);
  } catch (...) {
    // the call log could not grow; the block is freed all the same
  }
  try {
    Sdk::Get().AlignFree(membuffer);
  } catch (...) {
    // nothing to report from an operation without a result
  }
}

CameraSdkStatus CameraImageProcess(CameraHandle hCamera, uint8_t* pbyIn, uint8_t* pbyOut, CameraFrameHead* pFrInfo) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraImageProcess, hCamera, pbyIn, pbyOut, pFrInfo);
    return OnCamera(hCamera, [&](Camera& c) -> CameraSdkStatus { return c.ImageProcess(pbyIn, pbyOut, pFrInfo); });
  });
}

CameraSdkStatus CameraImageOverlay(CameraHandle hCamera, uint8_t* pRgbBuffer, CameraFrameHead* pFrInfo) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraImageOverlay, hCamera, pRgbBuffer, pFrInfo);
    if (pRgbBuffer == nullptr || pFrInfo == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
    // No overlay (cross lines, windows) is ever enabled: the pixels stay as they are.
    return OnCamera(hCamera, [](Camera&) { return CAMERA_STATUS_SUCCESS; });
  });
}

CameraSdkStatus CameraSetIspOutFormat(CameraHandle hCamera, uint32_t uFormat) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraSetIspOutFormat, hCamera, uFormat);
    return OnCamera(hCamera, [&](Camera& c) -> CameraSdkStatus { return c.SetOutFormat(uFormat); });
  });
}

CameraSdkStatus CameraGetIspOutFormat(CameraHandle hCamera, uint32_t* puFormat) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraGetIspOutFormat, hCamera, puFormat);
    return GetOne(hCamera, Setting::kOutFormat, puFormat);
  });
}

// ---- settings of more than one value ----------------------------------------------------------------

CameraSdkStatus CameraSetMirror(CameraHandle hCamera, int iDir, int bEnable) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraSetMirror, hCamera, iDir, bEnable);
    return OnCamera(hCamera, [&](Camera& c) -> CameraSdkStatus {
      // Direction 0 is horizontal and 1 vertical. The test sits inside OnCamera, so a lost camera
      // is reported ahead of a bad direction.
      if (iDir != 0 && iDir != 1) return CAMERA_STATUS_PARAMETER_INVALID;
      return c.SetSetting(iDir == 0 ? Setting::kMirrorH : Setting::kMirrorV, 0, bEnable);
    });
  });
}

CameraSdkStatus CameraGetMirror(CameraHandle hCamera, int iDir, int* pbEnable) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraGetMirror, hCamera, iDir, pbEnable);
    if (pbEnable == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
    return OnCamera(hCamera, [&](Camera& c) -> CameraSdkStatus {
      if (iDir != 0 && iDir != 1) return CAMERA_STATUS_PARAMETER_INVALID;
      int64_t v = 0;
      const int rc = c.GetSetting(iDir == 0 ? Setting::kMirrorH : Setting::kMirrorV, 0, &v);
      if (rc == CAMERA_STATUS_SUCCESS) *pbEnable = static_cast<int>(v);
      return rc;
    });
  });
}

CameraSdkStatus CameraSetDenoise3DParams(CameraHandle hCamera, int bEnable, int nCount, float* Weights) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraSetDenoise3DParams, hCamera, bEnable, nCount, Weights);
    return OnCamera(hCamera, [&](Camera& c) -> CameraSdkStatus {
      // The frame count must be 2 to 8, but only when the filter is being switched on. Testing it
      // before the first SetSetting means a count of 9 is refused with the enable flag still
      // unchanged.
      if (bEnable != 0 && (nCount < 2 || nCount > 8)) return CAMERA_STATUS_PARAMETER_INVALID;
      const int rc = c.SetSetting(Setting::kDenoise3dEnable, 0, bEnable);
      if (rc != CAMERA_STATUS_SUCCESS) return rc;
      return c.SetSetting(Setting::kDenoise3dCount, 0, nCount);
    });
  });
}

CameraSdkStatus CameraGetDenoise3DParams(CameraHandle hCamera, int* bEnable, int* nCount, int* bUseWeight,
                                         float* Weights) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraGetDenoise3DParams, hCamera, bEnable, nCount, bUseWeight, Weights);
    return OnCamera(hCamera, [&](Camera& c) -> CameraSdkStatus {
      // Both values are read into locals first, so a failure of the second read leaves all the
      // caller's outputs untouched.
      int64_t enable = 0, count = 0;
      int rc = c.GetSetting(Setting::kDenoise3dEnable, 0, &enable);
      if (rc == CAMERA_STATUS_SUCCESS) rc = c.GetSetting(Setting::kDenoise3dCount, 0, &count);
      if (rc != CAMERA_STATUS_SUCCESS) return rc;
      // Each output is optional here, unlike in the other getters: a null pointer just skips that
      // value.
      if (bEnable != nullptr) *bEnable = static_cast<int>(enable);
      if (nCount != nullptr) *nCount = static_cast<int>(count);
      if (bUseWeight != nullptr) *bUseWeight = 0;  // equal weights; the weight table is left untouched
      return CAMERA_STATUS_SUCCESS;
    });
  });
}

CameraSdkStatus CameraSetExposureTime(CameraHandle hCamera, double fExposureTime) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraSetExposureTime, hCamera, fExposureTime);
    // Exposure has its own core call because it is a double; the path through SetOne carries
    // int64_t and would cut 1250.5 to 1250.
    return OnCamera(hCamera, [&](Camera& c) -> CameraSdkStatus { return c.SetExposure(fExposureTime); });
  });
}

CameraSdkStatus CameraGetExposureTime(CameraHandle hCamera, double* pfExposureTime) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraGetExposureTime, hCamera, pfExposureTime);
    if (pfExposureTime == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
    return OnCamera(hCamera, [&](Camera& c) -> CameraSdkStatus { return c.GetExposure(pfExposureTime); });
  });
}

CameraSdkStatus CameraSetGain(CameraHandle hCamera, int iRGain, int iGGain, int iBGain) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraSetGain, hCamera, iRGain, iGGain, iBGain);
    return OnCamera(hCamera, [&](Camera& c) -> CameraSdkStatus {
      // The channels are set in the order red, green, blue, and the first refusal ends the chain
      // and is returned: if green is refused, blue is not attempted.
      int rc = c.SetSetting(Setting::kGainR, 0, iRGain);
      if (rc == CAMERA_STATUS_SUCCESS) rc = c.SetSetting(Setting::kGainG, 0, iGGain);
      if (rc == CAMERA_STATUS_SUCCESS) rc = c.SetSetting(Setting::kGainB, 0, iBGain);
      return rc;
    });
  });
}

CameraSdkStatus CameraGetGain(CameraHandle hCamera, int* piRGain, int* piGGain, int* piBGain) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraGetGain, hCamera, piRGain, piGGain, piBGain);
    if (piRGain == nullptr || piGGain == nullptr || piBGain == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
    return OnCamera(hCamera, [&](Camera& c) -> CameraSdkStatus {
      int64_t r = 0, g = 0, b = 0;
      int rc = c.GetSetting(Setting::kGainR, 0, &r);
      if (rc == CAMERA_STATUS_SUCCESS) rc = c.GetSetting(Setting::kGainG, 0, &g);
      if (rc == CAMERA_STATUS_SUCCESS) rc = c.GetSetting(Setting::kGainB, 0, &b);
      // The outputs are written only after all three reads succeed, so the caller never gets a mix
      // of new and old gains.
      if (rc != CAMERA_STATUS_SUCCESS) return rc;
      *piRGain = static_cast<int>(r);
      *piGGain = static_cast<int>(g);
      *piBGain = static_cast<int>(b);
      return CAMERA_STATUS_SUCCESS;
    });
  });
}

CameraSdkStatus CameraGetImageResolution(CameraHandle hCamera, CameraResolution* psCurVideoSize) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraGetImageResolution, hCamera, psCurVideoSize);
    if (psCurVideoSize == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
    return OnCamera(hCamera, [&](Camera& c) -> CameraSdkStatus { return c.GetResolution(psCurVideoSize); });
  });
}

CameraSdkStatus CameraSetImageResolution(CameraHandle hCamera, CameraResolution* pImageResolution) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraSetImageResolution, hCamera, pImageResolution);
    if (pImageResolution == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
    // The request is copied before the camera is looked up, so the core works from this copy and
    // not from the caller's struct.
    const CameraResolution requested = *pImageResolution;
    return OnCamera(hCamera, [&](Camera& c) -> CameraSdkStatus { return c.SetResolution(requested); });
  });
}

CameraSdkStatus CameraSoftTrigger(CameraHandle hCamera) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraSoftTrigger, hCamera);
    // The trigger goes directly to the device object, and its status is returned unchanged.
    return OnCamera(hCamera, [](Camera& c) { return c.device().SoftTrigger(); });
  });
}

// ---- digital I/O ------------------------------------------------------------------------------------

CameraSdkStatus CameraSetIOState(CameraHandle hCamera, int iOutputIOIndex, uint32_t uState) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraSetIOState, hCamera, iOutputIOIndex, uState);
    return OnCamera(hCamera, [&](Camera& c) -> CameraSdkStatus {
      // CAMERA_STATUS_SUCCESS is 0, so the condition holds only for a refused line, and that
      // status is returned. The line is checked against the outputs here, and must pass before it
      // is used as the setting's index.
      if (const CameraSdkStatus line = OutputLine(c, iOutputIOIndex)) return line;
      return c.SetSetting(Setting::kIoOut, iOutputIOIndex, uState);
    });
  });
}

CameraSdkStatus CameraGetIOState(CameraHandle hCamera, int iInputIOIndex, uint32_t* puState) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraGetIOState, hCamera, iInputIOIndex, puState);
    if (puState == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
    return OnCamera(hCamera, [&](Camera& c) -> CameraSdkStatus {
      if (const CameraSdkStatus line = InputLine(c, iInputIOIndex)) return line;
      int64_t v = 0;
      const int rc = c.GetSetting(Setting::kIoIn, iInputIOIndex, &v);
      if (rc == CAMERA_STATUS_SUCCESS) *puState = static_cast<uint32_t>(v);
      return rc;
    });
  });
}

CameraSdkStatus CameraSetInPutIOMode(CameraHandle hCamera, int iInputIOIndex, int iMode) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraSetInPutIOMode, hCamera, iInputIOIndex, iMode);
    return OnCamera(hCamera, [&](Camera& c) -> CameraSdkStatus {
      if (const CameraSdkStatus line = InputLine(c, iInputIOIndex)) return line;
      return c.SetSetting(Setting::kIoInMode, iInputIOIndex, iMode);
    });
  });
}

CameraSdkStatus CameraSetOutPutIOMode(CameraHandle hCamera, int iOutputIOIndex, int iMode) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraSetOutPutIOMode, hCamera, iOutputIOIndex, iMode);
    return OnCamera(hCamera, [&](Camera& c) -> CameraSdkStatus {
      if (const CameraSdkStatus line = OutputLine(c, iOutputIOIndex)) return line;
      return c.SetSetting(Setting::kIoOutMode, iOutputIOIndex, iMode);
    });
  });
}

CameraSdkStatus CameraSetOutPutPWM(CameraHandle hCamera, int iOutputIOIndex, uint32_t iCycle, uint32_t uDuty) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraSetOutPutPWM, hCamera, iOutputIOIndex, iCycle, uDuty);
    return OnCamera(hCamera, [&](Camera& c) -> CameraSdkStatus {
      if (const CameraSdkStatus line = OutputLine(c, iOutputIOIndex)) return line;
      // Cycle and duty are two settings under the same line index. The duty is sent only once the
      // cycle has been accepted, and the status of the last one attempted is returned.
      int rc = c.SetSetting(Setting::kPwmCycle, iOutputIOIndex, iCycle);
      if (rc == CAMERA_STATUS_SUCCESS) rc = c.SetSetting(Setting::kPwmDuty, iOutputIOIndex, uDuty);
      return rc;
    });
  });
}

// ---- settings window --------------------------------------------------------------------------------

CameraSdkStatus CameraCreateSettingPage(CameraHandle hCamera, HWND_SDK hParent, char* pWinText,
                                        CAMERA_PAGE_MSG_PROC pCallbackFunc, void* pCallbackCtx, uint32_t uReserved) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraCreateSettingPage, hCamera, hParent, pWinText, pCallbackFunc, pCallbackCtx, uReserved);
    // A null title becomes an empty string, since building a std::string from null is undefined.
    // Otherwise at most 1024 bytes are read and kept, so a longer title is cut there.
    std::string title = pWinText == nullptr ? std::string() : std::string(pWinText, strnlen(pWinText, 1024));
    return OnCamera(hCamera, [&](Camera& c) -> CameraSdkStatus { return c.SetSettingsPage(title); });
  });
}

CameraSdkStatus CameraShowSettingPage(CameraHandle hCamera, int bShow) {
  return Barrier([&]() -> CameraSdkStatus {
    QM_ENTER(CameraShowSettingPage, hCamera, bShow);
    return OnCamera(hCamera, [&](Camera& c) -> CameraSdkStatus { return c.ShowSettingsPage(bShow); });
  });
}

}  // extern "C"

// Every called operation is defined with the signature the module binds.
#define CAMSDK_CHECK_EXPORT(ret, name, params) \
  static_assert(std::is_same_v<decltype(&::name), ret(*) params>, #name " signature");
// A wrong parameter or return type in any listed operation stops the build with that operation's
// name in the message, instead of showing up as a bad call at run time.
QM_SDK_CALLED(CAMSDK_CHECK_EXPORT)
#undef CAMSDK_CHECK_EXPORT
