// The SDK's exported operations: each logs its call, honours an injected failure, then asks the core.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "simcam/camera_api.h"
#include "simcam/simulator.h"

using qmsim::Camera;
using qmsim::Settings;
using qmsim::Simulator;

namespace {

// ---- call log formatting ----------------------------------------------------------------------------

void AppendText(std::string* s, const char* text) {
  // A null pointer is logged as a bare null, which keeps it apart from the text "null", logged in
  // quotes.
  if (text == nullptr) {
    *s += "null";
    return;
  }
  *s += '"';
  // Counts characters of the source text, not of the escaped output, so the logged form can be
  // longer than 256 characters.
  size_t n = 0;
  for (const char* p = text; *p != '\0'; ++p, ++n) {
    // Tested before the character is appended: a text of exactly 256 characters is logged whole,
    // and the dots appear only when a 257th exists.
    if (n == 256) {
      *s += "...";
      break;
    }
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would fall
    // into the control-character branch below. As it is they are copied unchanged, so GBK or UTF-8
    // text keeps its bytes.
    const unsigned char c = static_cast<unsigned char>(*p);
    // Quotes and backslashes are escaped so that the closing quote of a logged argument can be
    // told from one inside the text.
    if (c == '"' || c == '\\') {
      *s += '\\';
      *s += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      // An escape takes four characters and a terminator: a line feed becomes \x0A. This also
      // keeps line breaks in an argument from splitting the log.
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      *s += b;
    } else {
      *s += static_cast<char>(c);
    }
  }
  *s += '"';
}

// A char* argument picks this overload over the template and is logged as text. A const char* or
// uint8_t* does not match it and is logged by the template as ptr or null.
void AppendArg(std::string* s, char* v) { AppendText(s, v); }
void AppendArg(std::string* s, double v) {
  char b[40];
  // 17 significant digits are enough to recover the exact double from the log, at the price of
  // forms such as 0.10000000000000001 for 0.1.
  std::snprintf(b, sizeof b, "%.17g", v);
  *s += b;
}
// Pointers are reduced to null or ptr, so the log does not change with the addresses of a run.
// Integers are widened to 64 bits with their signedness kept, so a uint32_t of 4294967295 is not
// logged as -1.
template <typename T>
void AppendArg(std::string* s, T v) {
  if constexpr (std::is_pointer_v<T>) {
    *s += v == nullptr ? "null" : "ptr";
  } else if constexpr (std::is_floating_point_v<T>) {
    // The cast makes the argument an exact match for the double overload, which wins over the
    // template. A call with the value still a float would come back to this template without end.
    AppendArg(s, static_cast<double>(v));
  } else if constexpr (std::is_signed_v<T>) {
    *s += std::to_string(static_cast<long long>(v));
  } else {
    *s += std::to_string(static_cast<unsigned long long>(v));
  }
}

// Formats the arguments, then hands name and text to the simulator. An empty result means the
// operation goes ahead; a value is the injected status it must return instead. Arguments are taken
// by value, so pointers are logged without reading what they point to, except char* text.
template <typename... A>
std::optional<int> Enter(const char* name, A... args) {
  std::string s;
  // The fold below uses the comma operator, which runs strictly left to right, so arguments are
  // logged in call order. The flag leaves out the separator before the first one: 3 and 1 give "3,
  // 1".
  bool first = true;
  ((s += first ? "" : ", ", first = false, AppendArg(&s, args)), ...);
  return Simulator::Get().Enter(name, s);
}

// Contains a return, so it leaves the surrounding operation when a failure is injected. It stands
// first in each operation that uses it, ahead of the parameter checks: calls that are then
// rejected still reach the log, and an injected status takes precedence over them. The do-while
// form makes it one statement.
#define QM_ENTER(name, ...)                                 \
  do {                                                      \
    if (auto injected_ = Enter(#name, __VA_ARGS__)) return *injected_; \
  } while (0)

// ---- helpers ----------------------------------------------------------------------------------------

template <typename F>
CameraSdkStatus OnCamera(CameraHandle h, F&& f) {
  // The shared pointer keeps the Camera object alive until f returns, even if another thread
  // closes the handle in the meantime.
  std::shared_ptr<Camera> cam = Simulator::Get().FindOpen(h);
  // The handle is judged before the connection: an unknown or closed handle gives
  // PARAMETER_INVALID, and only an open camera can give DEVICE_LOST. In both cases f does not run.
  if (!cam) return CAMERA_STATUS_PARAMETER_INVALID;
  if (cam->Disconnected()) return CAMERA_STATUS_DEVICE_LOST;
  return f(*cam);
}

// Runs f(settings, camera) under the camera's lock and wakes its thread afterwards.
template <typename F>
CameraSdkStatus WithSettings(CameraHandle h, F&& f) {
  return OnCamera(h, [&](Camera& c) {
    // The mutex is not recursive, so f must not call WithSettings, or anything else that locks
    // this camera, or the thread blocks itself.
    std::lock_guard<std::mutex> lk(c.mutex());
    const CameraSdkStatus rc = f(c.settings(), c);
    // Runs whatever f returned, so getters and refused values also signal a change. It is called
    // while the lock is still held.
    c.Changed();
    return rc;
  });
}

// The lower limit is applied first, then the upper. Working in int64_t lets both int and uint32_t
// arguments be compared without wrapping.
int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }

// A setter of one integer setting kept within [lo, hi].
CameraSdkStatus SetClamped(CameraHandle h, int64_t Settings::*member, int64_t value, int64_t lo, int64_t hi) {
  // The member pointer picks the setting, which lets one routine serve many setters. An
  // out-of-range value is not an error: the nearest limit is stored and success returned, so a
  // caller learns the real value only by reading it back.
  return WithSettings(h, [&](Settings& s, Camera&) {
    s.*member = Clamp(value, lo, hi);
    return CAMERA_STATUS_SUCCESS;
  });
}

// A setter of one setting that accepts only [lo, hi].
CameraSdkStatus SetChecked(CameraHandle h, int64_t Settings::*member, int64_t value, int64_t lo, int64_t hi) {
  // A refused value still goes through OnCamera, so a lost camera reports DEVICE_LOST rather than
  // a bad parameter. The setting keeps its old value, and neither the lock nor the wake-up is
  // involved.
  if (value < lo || value > hi) {
    return OnCamera(h, [](Camera&) { return CAMERA_STATUS_PARAMETER_INVALID; });
  }
  return WithSettings(h, [&](Settings& s, Camera&) {
    s.*member = value;
    return CAMERA_STATUS_SUCCESS;
  });
}

// Reads one setting under the lock and narrows it from int64_t to the caller's type. The null
// check comes before the handle lookup, so a null pointer gives PARAMETER_INVALID even on a lost
// camera. On a failure *out is not written.
template <typename T>
CameraSdkStatus GetInto(CameraHandle h, int64_t Settings::*member, T* out) {
  if (out == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
  return WithSettings(h, [&](Settings& s, Camera&) {
    *out = static_cast<T>(s.*member);
    return CAMERA_STATUS_SUCCESS;
  });
}

// Upper limit of the trigger and strobe times, in microseconds: 10000000 is ten seconds.
constexpr int64_t kMaxTimeUs = 10000000;

}  // namespace

extern "C" {

// ---- SDK, enumeration, open and close ---------------------------------------------------------------

CameraSdkStatus CameraSdkInit(int iLanguageSel) {
  QM_ENTER(CameraSdkInit, iLanguageSel);
  // Accepts the three indexes that LanguageFromText can produce, 0 to 2. A refused index is logged
  // as a call but not noted as an initialisation.
  if (iLanguageSel < 0 || iLanguageSel > 2) return CAMERA_STATUS_PARAMETER_INVALID;
  Simulator::Get().NoteSdkInit(iLanguageSel);
  return CAMERA_STATUS_SUCCESS;
}

CameraSdkStatus CameraEnumerateDevice(CameraDeviceInfo* pCameraList, int* piNums) {
  QM_ENTER(CameraEnumerateDevice, pCameraList, piNums);
  // *piNums works both ways: it holds the capacity of the list on entry and the number of filled
  // entries on return. The caller must therefore set it before each call.
  if (pCameraList == nullptr || piNums == nullptr || *piNums < 0) return CAMERA_STATUS_PARAMETER_INVALID;
  const int capacity = *piNums;
  int n = 0;
  for (const auto& cam : Simulator::Get().Cameras()) {
    // The capacity test comes before the write, so the list is never overrun.
    if (n >= capacity) break;
    // A lost camera takes no slot. With capacity 2 and three cameras of which the first is lost,
    // the second and third are listed and 2 is reported.
    if (cam->Disconnected()) continue;
    cam->FillDeviceInfo(&pCameraList[n++]);
  }
  *piNums = n;
  // The count alone decides, so a capacity of 0 gives NO_DEVICE_FOUND even when cameras are
  // connected.
  return n == 0 ? CAMERA_STATUS_NO_DEVICE_FOUND : CAMERA_STATUS_SUCCESS;
}

CameraSdkStatus CameraGetEnumInfo(CameraHandle hCamera, CameraDeviceInfo* pCameraInfo) {
  QM_ENTER(CameraGetEnumInfo, hCamera, pCameraInfo);
  if (pCameraInfo == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
  return OnCamera(hCamera, [&](Camera& c) {
    c.FillDeviceInfo(pCameraInfo);
    return CAMERA_STATUS_SUCCESS;
  });
}

CameraSdkStatus CameraInit(CameraDeviceInfo* pCameraInfo, int emParamLoadMode, int emTeam, CameraHandle* pCameraHandle) {
  QM_ENTER(CameraInit, pCameraInfo, emParamLoadMode, emTeam, pCameraHandle);
  if (pCameraInfo == nullptr || pCameraHandle == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
  // The load mode and team are logged but have no influence on opening. The handle that later
  // operations pass to FindOpen is delivered through pCameraHandle.
  return Simulator::Get().Open(pCameraInfo, pCameraHandle);
}

CameraSdkStatus CameraUnInit(CameraHandle hCamera) {
  QM_ENTER(CameraUnInit, hCamera);
  // Bypasses OnCamera, whose DEVICE_LOST answer would otherwise keep the handle of a lost camera
  // from being closed.
  return Simulator::Get().Close(hCamera);
}

CameraSdkStatus CameraGetCapability(CameraHandle hCamera, CameraCapability* pCameraInfo) {
  QM_ENTER(CameraGetCapability, hCamera, pCameraInfo);
  if (pCameraInfo == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
  return OnCamera(hCamera, [&](Camera& c) {
    c.FillCapability(pCameraInfo);
    return CAMERA_STATUS_SUCCESS;
  });
}

// ---- acquisition ------------------------------------------------------------------------------------

CameraSdkStatus CameraPlay(CameraHandle hCamera) {
  QM_ENTER(CameraPlay, hCamera);
  // Play, like the other operations that use OnCamera directly, is entered without the camera's
  // mutex held; only WithSettings takes it in this layer.
  return OnCamera(hCamera, [](Camera& c) { return c.Play(); });
}

CameraSdkStatus CameraPause(CameraHandle hCamera) {
  QM_ENTER(CameraPause, hCamera);
  return OnCamera(hCamera, [](Camera& c) { return c.Pause(); });
}

CameraSdkStatus CameraGetImageBuffer(CameraHandle hCamera, CameraFrameHead* pFrameInfo, uint8_t** pbyBuffer, uint32_t wTimes) {
  QM_ENTER(CameraGetImageBuffer, hCamera, pFrameInfo, pbyBuffer, wTimes);
  if (pFrameInfo == nullptr || pbyBuffer == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
  // On success the caller holds a buffer that goes back through CameraReleaseImageBuffer. The wait
  // argument wTimes is passed on as given.
  return OnCamera(hCamera, [&](Camera& c) { return c.GetImageBuffer(pFrameInfo, pbyBuffer, wTimes); });
}

CameraSdkStatus CameraReleaseImageBuffer(CameraHandle hCamera, uint8_t* pbyBuffer) {
  QM_ENTER(CameraReleaseImageBuffer, hCamera, pbyBuffer);
  // Looks the camera up directly because OnCamera would answer DEVICE_LOST, and a buffer fetched
  // before the loss could then not be returned.
  std::shared_ptr<Camera> cam = Simulator::Get().FindOpen(hCamera);
  if (!cam) return CAMERA_STATUS_PARAMETER_INVALID;
  return cam->ReleaseImageBuffer(pbyBuffer);  // also on a lost camera
}

CameraSdkStatus CameraClearBuffer(CameraHandle hCamera) {
  QM_ENTER(CameraClearBuffer, hCamera);
  return OnCamera(hCamera, [](Camera& c) { return c.ClearBuffer(); });
}

CameraSdkStatus CameraSetCallbackFunction(CameraHandle hCamera, CAMERA_SNAP_PROC pCallBack, void* pContext,
                                          CAMERA_SNAP_PROC* pCallbackOld) {
  QM_ENTER(CameraSetCallbackFunction, hCamera, pCallBack, pContext, pCallbackOld);
  std::shared_ptr<Camera> cam = Simulator::Get().FindOpen(hCamera);
  if (!cam) return CAMERA_STATUS_PARAMETER_INVALID;
  // Only installing a callback needs a connected camera. A null pCallBack means removal and gets
  // past this test.
  if (pCallBack != nullptr && cam->Disconnected()) return CAMERA_STATUS_DEVICE_LOST;
  return cam->SetCallback(pCallBack, pContext, pCallbackOld);  // removal works on a lost camera too
}

uint8_t* CameraAlignMalloc(int size, int align) {
  // Tests whether a failure was injected, not its value: even an injected status of 0 gives null.
  // The status itself is lost, since the result can only be a pointer.
  if (Enter("CameraAlignMalloc", size, align)) return nullptr;
  return Simulator::Get().AlignMalloc(size, align);
}

void CameraAlignFree(uint8_t* membuffer) {
  // An injected failure cannot be reported by an operation without a result: the block is freed.
  Enter("CameraAlignFree", membuffer);
  Simulator::Get().AlignFree(membuffer);
}

CameraSdkStatus CameraImageProcess(CameraHandle hCamera, uint8_t* pbyIn, uint8_t* pbyOut, CameraFrameHead* pFrInfo) {
  QM_ENTER(CameraImageProcess, hCamera, pbyIn, pbyOut, pFrInfo);
  // The pointers are not checked in this layer; ImageProcess receives them as they came, nulls
  // included.
  return OnCamera(hCamera, [&](Camera& c) { return c.ImageProcess(pbyIn, pbyOut, pFrInfo); });
}

CameraSdkStatus CameraImageOverlay(CameraHandle hCamera, uint8_t* pRgbBuffer, CameraFrameHead* pFrInfo) {
  QM_ENTER(CameraImageOverlay, hCamera, pRgbBuffer, pFrInfo);
  // The arguments are checked although the pixels are not used, so a wrong call is reported. The
  // handle check that follows likewise catches a closed or lost camera.
  if (pRgbBuffer == nullptr || pFrInfo == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
  // No overlay (cross lines, windows) is enabled on the simulated camera: the pixels stay as they are.
  return OnCamera(hCamera, [](Camera&) { return CAMERA_STATUS_SUCCESS; });
}

CameraSdkStatus CameraSetIspOutFormat(CameraHandle hCamera, uint32_t uFormat) {
  QM_ENTER(CameraSetIspOutFormat, hCamera, uFormat);
  return WithSettings(hCamera, [&](Settings& s, Camera&) {
    // The check sits inside the lambda, so a bad handle or lost camera is reported ahead of an
    // unsupported format. On refusal the previous format stays in force.
    if (!qmsim::IsOutputFormat(uFormat)) return CAMERA_STATUS_NOT_SUPPORTED;
    s.outFormat = uFormat;
    return CAMERA_STATUS_SUCCESS;
  });
}

CameraSdkStatus CameraGetIspOutFormat(CameraHandle hCamera, uint32_t* puFormat) {
  QM_ENTER(CameraGetIspOutFormat, hCamera, puFormat);
  return GetInto(hCamera, &Settings::outFormat, puFormat);
}

// ---- image processing settings ----------------------------------------------------------------------

CameraSdkStatus CameraSetMirror(CameraHandle hCamera, int iDir, int bEnable) {
  QM_ENTER(CameraSetMirror, hCamera, iDir, bEnable);
  return WithSettings(hCamera, [&](Settings& s, Camera&) {
    // Direction 0 selects mirrorH and 1 selects mirrorV; the two are independent flags. An enable
    // value other than 0 is stored as 1, so CameraGetMirror returns 0 or 1 and not the number
    // passed in.
    if (iDir != 0 && iDir != 1) return CAMERA_STATUS_PARAMETER_INVALID;
    (iDir == 0 ? s.mirrorH : s.mirrorV) = bEnable != 0 ? 1 : 0;
    return CAMERA_STATUS_SUCCESS;
  });
}

CameraSdkStatus CameraGetMirror(CameraHandle hCamera, int iDir, int* pbEnable) {
  QM_ENTER(CameraGetMirror, hCamera, iDir, pbEnable);
  if (pbEnable == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
  return WithSettings(hCamera, [&](Settings& s, Camera&) {
    // Returning here leaves *pbEnable as the caller had it.
    if (iDir != 0 && iDir != 1) return CAMERA_STATUS_PARAMETER_INVALID;
    *pbEnable = static_cast<int>(iDir == 0 ? s.mirrorH : s.mirrorV);
    return CAMERA_STATUS_SUCCESS;
  });
}

CameraSdkStatus CameraSetRotate(CameraHandle hCamera, int iValue) {
  QM_ENTER(CameraSetRotate, hCamera, iValue);
  // The four positions 0 to 3 are choices, not amounts, so 4 is refused and not turned into 3.
  return SetChecked(hCamera, &Settings::rotate, iValue, 0, 3);
}

CameraSdkStatus CameraGetRotate(CameraHandle hCamera, int* piValue) {
  QM_ENTER(CameraGetRotate, hCamera, piValue);
  return GetInto(hCamera, &Settings::rotate, piValue);
}

CameraSdkStatus CameraSetMonochrome(CameraHandle hCamera, int iValue) {
  QM_ENTER(CameraSetMonochrome, hCamera, iValue);
  // The comparison already gives 0 or 1, so the limits change nothing: -5 is stored as 1. The
  // other on/off setters built on SetClamped work the same way.
  return SetClamped(hCamera, &Settings::monochrome, iValue != 0, 0, 1);
}

CameraSdkStatus CameraGetMonochrome(CameraHandle hCamera, int* piValue) {
  QM_ENTER(CameraGetMonochrome, hCamera, piValue);
  return GetInto(hCamera, &Settings::monochrome, piValue);
}

CameraSdkStatus CameraSetInverse(CameraHandle hCamera, int iValue) {
  QM_ENTER(CameraSetInverse, hCamera, iValue);
  return SetClamped(hCamera, &Settings::inverse, iValue != 0, 0, 1);
}

CameraSdkStatus CameraGetInverse(CameraHandle hCamera, int* piValue) {
  QM_ENTER(CameraGetInverse, hCamera, piValue);
  return GetInto(hCamera, &Settings::inverse, piValue);
}

CameraSdkStatus CameraSetSharpness(CameraHandle hCamera, int iValue) {
  QM_ENTER(CameraSetSharpness, hCamera, iValue);
  // Out-of-range amounts are pulled in and reported as success: 150 is stored as 100 and -3 as 0.
  return SetClamped(hCamera, &Settings::sharpness, iValue, 0, 100);
}

CameraSdkStatus CameraGetSharpness(CameraHandle hCamera, int* piValue) {
  QM_ENTER(CameraGetSharpness, hCamera, piValue);
  return GetInto(hCamera, &Settings::sharpness, piValue);
}

CameraSdkStatus CameraSetNoiseFilter(CameraHandle hCamera, int bEnable) {
  QM_ENTER(CameraSetNoiseFilter, hCamera, bEnable);
  return SetClamped(hCamera, &Settings::noiseFilter, bEnable != 0, 0, 1);
}

CameraSdkStatus CameraGetNoiseFilterState(CameraHandle hCamera, int* pEnable) {
  QM_ENTER(CameraGetNoiseFilterState, hCamera, pEnable);
  return GetInto(hCamera, &Settings::noiseFilter, pEnable);
}

CameraSdkStatus CameraSetDenoise3DParams(CameraHandle hCamera, int bEnable, int nCount, float* Weights) {
  QM_ENTER(CameraSetDenoise3DParams, hCamera, bEnable, nCount, Weights);
  return WithSettings(hCamera, [&](Settings& s, Camera&) {
    // The frame count matters only when the filter is being switched on, where it must be 2 to 8.
    // The test precedes both assignments, so a refused call leaves the pair unchanged.
    if (bEnable != 0 && (nCount < 2 || nCount > 8)) return CAMERA_STATUS_PARAMETER_INVALID;
    s.denoise3dEnable = bEnable != 0 ? 1 : 0;
    // When switching off, a count outside the range is tolerated and limited: 12 is stored as 8,
    // and 0 stays 0. The Weights table is logged as a pointer only and its contents are not read.
    s.denoise3dCount = bEnable != 0 ? nCount : Clamp(nCount, 0, 8);
    return CAMERA_STATUS_SUCCESS;
  });
}

CameraSdkStatus CameraGetDenoise3DParams(CameraHandle hCamera, int* bEnable, int* nCount, int* bUseWeight, float* Weights) {
  QM_ENTER(CameraGetDenoise3DParams, hCamera, bEnable, nCount, bUseWeight, Weights);
  return WithSettings(hCamera, [&](Settings& s, Camera&) {
    // Each result is optional here: a null pointer is skipped, where the getters built on GetInto
    // treat it as an error.
    if (bEnable != nullptr) *bEnable = static_cast<int>(s.denoise3dEnable);
    if (nCount != nullptr) *nCount = static_cast<int>(s.denoise3dCount);
    if (bUseWeight != nullptr) *bUseWeight = 0;  // equal weights; the weight table is left untouched
    return CAMERA_STATUS_SUCCESS;
  });
}

CameraSdkStatus CameraSetAeState(CameraHandle hCamera, int iValue) {
  QM_ENTER(CameraSetAeState, hCamera, iValue);
  return SetClamped(hCamera, &Settings::aeState, iValue != 0, 0, 1);
}

CameraSdkStatus CameraGetAeState(CameraHandle hCamera, int* piValue) {
  QM_ENTER(CameraGetAeState, hCamera, piValue);
  return GetInto(hCamera, &Settings::aeState, piValue);
}

CameraSdkStatus CameraSetAeTarget(CameraHandle hCamera, int iValue) {
  QM_ENTER(CameraSetAeTarget, hCamera, iValue);
  // The target is kept within 10 to 250, so 0 becomes 10 and 255 becomes 250.
  return SetClamped(hCamera, &Settings::aeTarget, iValue, 10, 250);
}

CameraSdkStatus CameraGetAeTarget(CameraHandle hCamera, int* piValue) {
  QM_ENTER(CameraGetAeTarget, hCamera, piValue);
  return GetInto(hCamera, &Settings::aeTarget, piValue);
}

CameraSdkStatus CameraSetExposureTime(CameraHandle hCamera, double fExposureTime) {
  QM_ENTER(CameraSetExposureTime, hCamera, fExposureTime);
  return WithSettings(hCamera, [&](Settings& s, Camera& c) {
    // A NaN compares false with both limits, so the clamping below would let it through into the
    // settings. Infinities are refused as well instead of being taken as a request for a limit.
    if (!std::isfinite(fExposureTime)) return CAMERA_STATUS_PARAMETER_INVALID;
    // The limits come from the camera's own spec, so the same request may be stored differently on
    // two models. The result is success even when the time was changed.
    s.exposureUs = std::min(std::max(fExposureTime, c.spec().exposureMin), c.spec().exposureMax);
    return CAMERA_STATUS_SUCCESS;
  });
}

CameraSdkStatus CameraGetExposureTime(CameraHandle hCamera, double* pfExposureTime) {
  QM_ENTER(CameraGetExposureTime, hCamera, pfExposureTime);
  if (pfExposureTime == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
  // The exposure is stored as a double, so GetInto, which works on int64_t members, cannot serve
  // here.
  return WithSettings(hCamera, [&](Settings& s, Camera&) {
    *pfExposureTime = s.exposureUs;
    return CAMERA_STATUS_SUCCESS;
  });
}

CameraSdkStatus CameraSetAnalogGain(CameraHandle hCamera, int iValue) {
  QM_ENTER(CameraSetAnalogGain, hCamera, iValue);
  return WithSettings(hCamera, [&](Settings& s, Camera& c) {
    // Uses WithSettings directly because the limits belong to the camera and are known only once
    // the handle has been resolved; SetClamped takes its limits from the caller.
    s.analogGain = Clamp(iValue, c.spec().gainMin, c.spec().gainMax);
    return CAMERA_STATUS_SUCCESS;
  });
}

CameraSdkStatus CameraGetAnalogGain(CameraHandle hCamera, int* piValue) {
  QM_ENTER(CameraGetAnalogGain, hCamera, piValue);
  return GetInto(hCamera, &Settings::analogGain, piValue);
}

CameraSdkStatus CameraSetGain(CameraHandle hCamera, int iRGain, int iGGain, int iBGain) {
  QM_ENTER(CameraSetGain, hCamera, iRGain, iGGain, iBGain);
  return WithSettings(hCamera, [&](Settings& s, Camera&) {
    // Each channel is limited by itself, so the ratio between them can change: 800, 400, 200 is
    // stored as 400, 400, 200.
    s.gainR = Clamp(iRGain, 0, 400);
    s.gainG = Clamp(iGGain, 0, 400);
    s.gainB = Clamp(iBGain, 0, 400);
    return CAMERA_STATUS_SUCCESS;
  });
}

CameraSdkStatus CameraGetGain(CameraHandle hCamera, int* piRGain, int* piGGain, int* piBGain) {
  QM_ENTER(CameraGetGain, hCamera, piRGain, piGGain, piBGain);
  // All three pointers are required; with one missing, none of the others is written. The three
  // values are read under one lock and so belong to the same setting.
  if (piRGain == nullptr || piGGain == nullptr || piBGain == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
  return WithSettings(hCamera, [&](Settings& s, Camera&) {
    *piRGain = static_cast<int>(s.gainR);
    *piGGain = static_cast<int>(s.gainG);
    *piBGain = static_cast<int>(s.gainB);
    return CAMERA_STATUS_SUCCESS;
  });
}

CameraSdkStatus CameraSetGamma(CameraHandle hCamera, int iValue) {
  QM_ENTER(CameraSetGamma, hCamera, iValue);
  // The lower limit is 1, so a request of 0 is stored as 1 and gamma set through here is never
  // zero.
  return SetClamped(hCamera, &Settings::gamma, iValue, 1, 1000);
}

CameraSdkStatus CameraGetGamma(CameraHandle hCamera, int* piValue) {
  QM_ENTER(CameraGetGamma, hCamera, piValue);
  return GetInto(hCamera, &Settings::gamma, piValue);
}

CameraSdkStatus CameraSetContrast(CameraHandle hCamera, int iValue) {
  QM_ENTER(CameraSetContrast, hCamera, iValue);
  // As with gamma the range starts at 1, whereas saturation below may be 0.
  return SetClamped(hCamera, &Settings::contrast, iValue, 1, 200);
}

CameraSdkStatus CameraGetContrast(CameraHandle hCamera, int* piValue) {
  QM_ENTER(CameraGetContrast, hCamera, piValue);
  return GetInto(hCamera, &Settings::contrast, piValue);
}

CameraSdkStatus CameraSetSaturation(CameraHandle hCamera, int iValue) {
  QM_ENTER(CameraSetSaturation, hCamera, iValue);
  return SetClamped(hCamera, &Settings::saturation, iValue, 0, 200);
}

CameraSdkStatus CameraGetSaturation(CameraHandle hCamera, int* piValue) {
  QM_ENTER(CameraGetSaturation, hCamera, piValue);
  return GetInto(hCamera, &Settings::saturation, piValue);
}

CameraSdkStatus CameraSetAntiFlick(CameraHandle hCamera, int iValue) {
  QM_ENTER(CameraSetAntiFlick, hCamera, iValue);
  return SetClamped(hCamera, &Settings::antiFlick, iValue != 0, 0, 1);
}

CameraSdkStatus CameraGetAntiFlick(CameraHandle hCamera, int* piValue) {
  QM_ENTER(CameraGetAntiFlick, hCamera, piValue);
  return GetInto(hCamera, &Settings::antiFlick, piValue);
}

CameraSdkStatus CameraSetLightFrequency(CameraHandle hCamera, int iValue) {
  QM_ENTER(CameraSetLightFrequency, hCamera, iValue);
  // Only 0 and 1 are accepted; unlike the on/off setters, a value such as 50 is refused and not
  // turned into 1.
  return SetChecked(hCamera, &Settings::lightFrequency, iValue, 0, 1);
}

CameraSdkStatus CameraGetLightFrequency(CameraHandle hCamera, int* piValue) {
  QM_ENTER(CameraGetLightFrequency, hCamera, piValue);
  return GetInto(hCamera, &Settings::lightFrequency, piValue);
}

CameraSdkStatus CameraSetFrameSpeed(CameraHandle hCamera, int iValue) {
  QM_ENTER(CameraSetFrameSpeed, hCamera, iValue);
  // Clamped, unlike the neighbouring selections: 7 is stored as 2 with success, while
  // CameraSetClrTempMode refuses 7.
  return SetClamped(hCamera, &Settings::frameSpeed, iValue, 0, 2);
}

CameraSdkStatus CameraGetFrameSpeed(CameraHandle hCamera, int* piValue) {
  QM_ENTER(CameraGetFrameSpeed, hCamera, piValue);
  return GetInto(hCamera, &Settings::frameSpeed, piValue);
}

CameraSdkStatus CameraSetClrTempMode(CameraHandle hCamera, int iMode) {
  QM_ENTER(CameraSetClrTempMode, hCamera, iMode);
  return SetChecked(hCamera, &Settings::clrTempMode, iMode, 0, 2);
}

CameraSdkStatus CameraSetPresetClrTemp(CameraHandle hCamera, int iSel) {
  QM_ENTER(CameraSetPresetClrTemp, hCamera, iSel);
  // Stores the preset without touching clrTempMode, so choosing a preset does not by itself change
  // the mode.
  return SetChecked(hCamera, &Settings::clrTempPreset, iSel, 0, 3);
}

CameraSdkStatus CameraGetPresetClrTemp(CameraHandle hCamera, int* piSel) {
  QM_ENTER(CameraGetPresetClrTemp, hCamera, piSel);
  return GetInto(hCamera, &Settings::clrTempPreset, piSel);
}

CameraSdkStatus CameraGetImageResolution(CameraHandle hCamera, CameraResolution* psCurVideoSize) {
  QM_ENTER(CameraGetImageResolution, hCamera, psCurVideoSize);
  if (psCurVideoSize == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
  // Copies the whole structure under the lock, so its fields cannot be a mix of two resolutions
  // set from different threads.
  return WithSettings(hCamera, [&](Settings& s, Camera&) {
    *psCurVideoSize = s.resolution;
    return CAMERA_STATUS_SUCCESS;
  });
}

CameraSdkStatus CameraSetImageResolution(CameraHandle hCamera, CameraResolution* pImageResolution) {
  QM_ENTER(CameraSetImageResolution, hCamera, pImageResolution);
  if (pImageResolution == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
  // The caller's structure is copied before the lock is taken, so the value that is applied is a
  // single snapshot of it.
  const CameraResolution requested = *pImageResolution;
  // SetResolution runs with the camera's mutex already held and must not lock it again. It decides
  // whether the resolution is acceptable, and its status is returned.
  return WithSettings(hCamera, [&](Settings&, Camera& c) { return c.SetResolution(requested); });
}

// ---- trigger and strobe -----------------------------------------------------------------------------

CameraSdkStatus CameraSetTriggerMode(CameraHandle hCamera, int iValue) {
  QM_ENTER(CameraSetTriggerMode, hCamera, iValue);
  // The mode is handed to the camera and not written to the settings here, and this layer holds no
  // lock during the call. CameraGetTriggerMode reads the triggerMode setting under the lock.
  return OnCamera(hCamera, [&](Camera& c) { return c.SetTriggerMode(iValue); });
}

CameraSdkStatus CameraGetTriggerMode(CameraHandle hCamera, int* piValue) {
  QM_ENTER(CameraGetTriggerMode, hCamera, piValue);
  return GetInto(hCamera, &Settings::triggerMode, piValue);
}

CameraSdkStatus CameraSoftTrigger(CameraHandle hCamera) {
  QM_ENTER(CameraSoftTrigger, hCamera);
  // Whether a trigger is accepted, for instance in the current trigger mode, is left to
  // SoftTrigger; this layer checks only the handle and the connection.
  return OnCamera(hCamera, [](Camera& c) { return c.SoftTrigger(); });
}

CameraSdkStatus CameraSetTriggerCount(CameraHandle hCamera, int iValue) {
  QM_ENTER(CameraSetTriggerCount, hCamera, iValue);
  // At least one frame per trigger: 0 and negative counts are stored as 1, and 5000 as 1000.
  return SetClamped(hCamera, &Settings::triggerCount, iValue, 1, 1000);
}

CameraSdkStatus CameraGetTriggerCount(CameraHandle hCamera, int* piValue) {
  QM_ENTER(CameraGetTriggerCount, hCamera, piValue);
  return GetInto(hCamera, &Settings::triggerCount, piValue);
}

CameraSdkStatus CameraSetTriggerDelayTime(CameraHandle hCamera, uint32_t uDelayTimeUs) {
  QM_ENTER(CameraSetTriggerDelayTime, hCamera, uDelayTimeUs);
  // The unsigned time is widened to int64_t before the comparison, so 4294967295 is stored as
  // 10000000 and cannot turn negative. The other microsecond setters share this behaviour and this
  // limit.
  return SetClamped(hCamera, &Settings::triggerDelayUs, uDelayTimeUs, 0, kMaxTimeUs);
}

CameraSdkStatus CameraGetTriggerDelayTime(CameraHandle hCamera, uint32_t* puDelayTimeUs) {
  QM_ENTER(CameraGetTriggerDelayTime, hCamera, puDelayTimeUs);
  return GetInto(hCamera, &Settings::triggerDelayUs, puDelayTimeUs);
}

CameraSdkStatus CameraSetExtTrigSignalType(CameraHandle hCamera, int iValue) {
  QM_ENTER(CameraSetExtTrigSignalType, hCamera, iValue);
  // Signal types 0 to 4 are accepted. A refused type leaves the previous one active, so a caller
  // that ignores the status continues with the old signal.
  return SetChecked(hCamera, &Settings::triggerSignalType, iValue, 0, 4);
}

CameraSdkStatus CameraGetExtTrigSignalType(CameraHandle hCamera, int* piValue) {
  QM_ENTER(CameraGetExtTrigSignalType, hCamera, piValue);
  return GetInto(hCamera, &Settings::triggerSignalType, piValue);
}

CameraSdkStatus CameraSetExtTrigShutterType(CameraHandle hCamera, int iValue) {
  QM_ENTER(CameraSetExtTrigShutterType, hCamera, iValue);
  return SetChecked(hCamera, &Settings::triggerShutterType, iValue, 0, 1);
}

CameraSdkStatus CameraGetExtTrigShutterType(CameraHandle hCamera, int* piValue) {
  QM_ENTER(CameraGetExtTrigShutterType, hCamera, piValue);
  return GetInto(hCamera, &Settings::triggerShutterType, piValue);
}

CameraSdkStatus CameraSetExtTrigIntervalTime(CameraHandle hCamera, uint32_t uTimeIntervalUs) {
  QM_ENTER(CameraSetExtTrigIntervalTime, hCamera, uTimeIntervalUs);
  // The interval is stored without comparing it with the trigger delay, the exposure or the frame
  // count; each time is limited on its own.
  return SetClamped(hCamera, &Settings::triggerIntervalUs, uTimeIntervalUs, 0, kMaxTimeUs);
}

CameraSdkStatus CameraGetExtTrigIntervalTime(CameraHandle hCamera, uint32_t* puTimeIntervalUs) {
  QM_ENTER(CameraGetExtTrigIntervalTime, hCamera, puTimeIntervalUs);
  return GetInto(hCamera, &Settings::triggerIntervalUs, puTimeIntervalUs);
}

CameraSdkStatus CameraSetExtTrigJitterTime(CameraHandle hCamera, uint32_t uJitterTimeUs) {
  QM_ENTER(CameraSetExtTrigJitterTime, hCamera, uJitterTimeUs);
  return SetClamped(hCamera, &Settings::triggerJitterUs, uJitterTimeUs, 0, kMaxTimeUs);
}

CameraSdkStatus CameraGetExtTrigJitterTime(CameraHandle hCamera, uint32_t* puJitterTimeUs) {
  QM_ENTER(CameraGetExtTrigJitterTime, hCamera, puJitterTimeUs);
  return GetInto(hCamera, &Settings::triggerJitterUs, puJitterTimeUs);
}

CameraSdkStatus CameraSetStrobeMode(CameraHandle hCamera, int iValue) {
  QM_ENTER(CameraSetStrobeMode, hCamera, iValue);
  return SetChecked(hCamera, &Settings::strobeMode, iValue, 0, 1);
}

CameraSdkStatus CameraGetStrobeMode(CameraHandle hCamera, int* piValue) {
  QM_ENTER(CameraGetStrobeMode, hCamera, piValue);
  return GetInto(hCamera, &Settings::strobeMode, piValue);
}

CameraSdkStatus CameraSetStrobeDelayTime(CameraHandle hCamera, uint32_t uDelayTimeUs) {
  QM_ENTER(CameraSetStrobeDelayTime, hCamera, uDelayTimeUs);
  return SetClamped(hCamera, &Settings::strobeDelayUs, uDelayTimeUs, 0, kMaxTimeUs);
}

CameraSdkStatus CameraGetStrobeDelayTime(CameraHandle hCamera, uint32_t* puDelayTimeUs) {
  QM_ENTER(CameraGetStrobeDelayTime, hCamera, puDelayTimeUs);
  return GetInto(hCamera, &Settings::strobeDelayUs, puDelayTimeUs);
}

CameraSdkStatus CameraSetStrobePulseWidth(CameraHandle hCamera, uint32_t uTimeUs) {
  QM_ENTER(CameraSetStrobePulseWidth, hCamera, uTimeUs);
  // Delay and pulse width are limited separately, so together they can reach twice kMaxTimeUs,
  // twenty seconds.
  return SetClamped(hCamera, &Settings::strobePulseUs, uTimeUs, 0, kMaxTimeUs);
}

CameraSdkStatus CameraGetStrobePulseWidth(CameraHandle hCamera, uint32_t* puTimeUs) {
  QM_ENTER(CameraGetStrobePulseWidth, hCamera, puTimeUs);
  return GetInto(hCamera, &Settings::strobePulseUs, puTimeUs);
}

CameraSdkStatus CameraSetStrobePolarity(CameraHandle hCamera, int iValue) {
  QM_ENTER(CameraSetStrobePolarity, hCamera, iValue);
  return SetChecked(hCamera, &Settings::strobePolarity, iValue, 0, 1);
}

CameraSdkStatus CameraGetStrobePolarity(CameraHandle hCamera, int* piValue) {
  QM_ENTER(CameraGetStrobePolarity, hCamera, piValue);
  return GetInto(hCamera, &Settings::strobePolarity, piValue);
}

// ---- digital I/O ------------------------------------------------------------------------------------

CameraSdkStatus CameraSetIOState(CameraHandle hCamera, int iOutputIOIndex, uint32_t uState) {
  QM_ENTER(CameraSetIOState, hCamera, iOutputIOIndex, uState);
  return WithSettings(hCamera, [&](Settings& s, Camera& c) {
    // The index is checked against the number of outputs this camera has, which is why the check
    // needs the camera and runs inside the lambda. The index is zero-based: with two outputs, 0
    // and 1 are valid.
    if (iOutputIOIndex < 0 || iOutputIOIndex >= c.spec().ioOutputs) return CAMERA_STATUS_PARAMETER_INVALID;
    // The state is stored exactly as given and is not reduced to 0 or 1.
    s.ioOut[iOutputIOIndex] = uState;
    return CAMERA_STATUS_SUCCESS;
  });
}

CameraSdkStatus CameraGetIOState(CameraHandle hCamera, int iInputIOIndex, uint32_t* puState) {
  QM_ENTER(CameraGetIOState, hCamera, iInputIOIndex, puState);
  if (puState == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
  return WithSettings(hCamera, [&](Settings& s, Camera& c) {
    // Inputs and outputs are separate arrays with separate counts. The level read here is the one
    // QmSimSetInputLevel stores, and a state written with CameraSetIOState does not appear in it.
    if (iInputIOIndex < 0 || iInputIOIndex >= c.spec().ioInputs) return CAMERA_STATUS_PARAMETER_INVALID;
    *puState = static_cast<uint32_t>(s.ioIn[iInputIOIndex]);
    return CAMERA_STATUS_SUCCESS;
  });
}

CameraSdkStatus CameraSetInPutIOMode(CameraHandle hCamera, int iInputIOIndex, int iMode) {
  QM_ENTER(CameraSetInPutIOMode, hCamera, iInputIOIndex, iMode);
  return WithSettings(hCamera, [&](Settings& s, Camera& c) {
    // Line and mode are checked together before anything is stored; input lines accept modes 0 to
    // 3.
    if (iInputIOIndex < 0 || iInputIOIndex >= c.spec().ioInputs || iMode < 0 || iMode > 3)
      return CAMERA_STATUS_PARAMETER_INVALID;
    s.ioInMode[iInputIOIndex] = iMode;
    return CAMERA_STATUS_SUCCESS;
  });
}

CameraSdkStatus CameraSetOutPutIOMode(CameraHandle hCamera, int iOutputIOIndex, int iMode) {
  QM_ENTER(CameraSetOutPutIOMode, hCamera, iOutputIOIndex, iMode);
  return WithSettings(hCamera, [&](Settings& s, Camera& c) {
    // Output lines accept one mode more than input lines, 0 to 4.
    if (iOutputIOIndex < 0 || iOutputIOIndex >= c.spec().ioOutputs || iMode < 0 || iMode > 4)
      return CAMERA_STATUS_PARAMETER_INVALID;
    s.ioOutMode[iOutputIOIndex] = iMode;
    return CAMERA_STATUS_SUCCESS;
  });
}

CameraSdkStatus CameraSetOutPutPWM(CameraHandle hCamera, int iOutputIOIndex, uint32_t iCycle, uint32_t uDuty) {
  QM_ENTER(CameraSetOutPutPWM, hCamera, iOutputIOIndex, iCycle, uDuty);
  return WithSettings(hCamera, [&](Settings& s, Camera& c) {
    if (iOutputIOIndex < 0 || iOutputIOIndex >= c.spec().ioOutputs) return CAMERA_STATUS_PARAMETER_INVALID;
    // The cycle is stored unchecked, zero included.
    s.pwmCycle[iOutputIOIndex] = iCycle;
    // The duty is cut at 100, so 150 is stored as 100. It is unsigned and needs no lower limit; a
    // negative number passed by a caller arrives as a huge one and also ends at 100.
    s.pwmDuty[iOutputIOIndex] = std::min<uint32_t>(uDuty, 100);
    return CAMERA_STATUS_SUCCESS;
  });
}

// ---- settings window --------------------------------------------------------------------------------

CameraSdkStatus CameraCreateSettingPage(CameraHandle hCamera, HWND_SDK hParent, char* pWinText,
                                        CAMERA_PAGE_MSG_PROC pCallbackFunc, void* pCallbackCtx, uint32_t uReserved) {
  QM_ENTER(CameraCreateSettingPage, hCamera, hParent, pWinText, pCallbackFunc, pCallbackCtx, uReserved);
  // No window exists here: the camera records that it was created, with its title.
  std::string title = pWinText == nullptr ? std::string() : std::string(pWinText, strnlen(pWinText, 1024));
  // The title has been copied by now, at most 1024 bytes of it, so the caller's text is not read
  // under the lock. A null title becomes an empty one. The parent window and the callback are
  // logged but not kept.
  return WithSettings(hCamera, [&](Settings& s, Camera&) {
    // A counter and not a flag: creating the page again succeeds, raises the count and replaces
    // the title.
    ++s.settingsPageCreated;
    // A newly created page starts hidden, even if an earlier one was shown, until
    // CameraShowSettingPage is called.
    s.settingsPageShown = 0;
    s.settingsTitle = title;
    return CAMERA_STATUS_SUCCESS;
  });
}

CameraSdkStatus CameraShowSettingPage(CameraHandle hCamera, int bShow) {
  QM_ENTER(CameraShowSettingPage, hCamera, bShow);
  return WithSettings(hCamera, [&](Settings& s, Camera&) {
    // The page must have been created first. Hiding a page that was never created fails in the
    // same way as showing it.
    if (s.settingsPageCreated == 0) return CAMERA_STATUS_FAILED;
    s.settingsPageShown = bShow != 0 ? 1 : 0;
    return CAMERA_STATUS_SUCCESS;
  });
}

}  // extern "C"

// Every called operation is defined with the signature the module binds.
#define QM_SIM_CHECK_EXPORT(ret, name, params) \
  static_assert(std::is_same_v<decltype(&::name), ret(*) params>, #name " signature");
// Expands to one compile-time comparison per called operation. If a return or parameter type in
// the list differs from the declaration, the build stops and the message names the operation,
// where a pointer bound by name at run time would give no such warning.
QM_SDK_CALLED(QM_SIM_CHECK_EXPORT)
#undef QM_SIM_CHECK_EXPORT
