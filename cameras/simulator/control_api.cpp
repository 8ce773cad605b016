// The simulator's test and control interface (names not beginning with "Camera").
#include <cstring>
#include <string>

#include "cameras/simulator/simcam_control.h"
#include "cameras/simulator/simulator.h"

using qmsim::SimEntry;
using qmsim::Simulator;

namespace {

// Returns the text's full length, not the number of bytes copied, so a caller can pass a null out
// to learn the size first and can detect a cut. With a text of 10 bytes and size 4, 3 bytes and
// the terminator are written and 10 is returned.
int64_t CopyOut(const std::string& text, char* out, int64_t size) {
  if (out != nullptr && size > 0) {
    // The guard keeps size - 1 from going negative before the cast to size_t. With size 1, n is 0
    // and only the terminator is written.
    const size_t n = std::min<size_t>(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  return static_cast<int64_t>(text.size());
}

// Callers test the entry's core before they touch its sensor; an empty core is how an index
// without a camera shows up.
SimEntry At(int camera) { return Simulator::Get().CameraAt(camera); }

// No exception crosses the C interface: one that escapes a control (the system refused memory or a
// thread) makes it answer `failed`, or nothing for a control without a result.
template <typename R, typename F>
R Guarded(R failed, F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return failed;
  }
}
// Chosen when the callable is the only argument; a call that also passes a failure value takes the
// overload above.
template <typename F>
void Guarded(F&& f) noexcept {
  try {
    f();
  } catch (...) {
    // a control without a result has nothing to report
  }
}

}  // namespace

extern "C" {

// Returns Configure's own result, or -1 for null text, which never reaches the simulator.
int QmSimConfigure(const char* text, char* error, int errorSize) {
  return Guarded(-1, [&]() -> int {
    std::string why;
    const int rc = text == nullptr ? -1 : Simulator::Get().Configure(text, &why);
    if (text == nullptr) why = "no configuration text";
    // On success the buffer receives an empty string, so a message from an earlier call doesn't
    // linger. A message longer than errorSize - 1 is cut, and the return value doesn't tell.
    if (error != nullptr && errorSize > 0) CopyOut(rc == 0 ? std::string() : why, error, errorSize);
    return rc;
  });
}

int QmSimReset(void) {
  return Guarded(-1, [&]() -> int { return Simulator::Get().Reset(); });
}

int QmSimCameraCount(void) {
  return Guarded(-1, [&]() -> int { return Simulator::Get().CameraCount(); });
}

// A null operation is ignored, and the caller gets no sign of it.
void QmSimFailCall(const char* operation, int nth, int status) {
  Guarded([&] {
    if (operation != nullptr) Simulator::Get().FailCall(operation, nth, status);
  });
}

int64_t QmSimCallCount(const char* operation) {
  // The result type is spelled out because -1 alone would deduce int and narrow the 64-bit count.
  // A null operation counts as 0; -1 is left for an exception.
  return Guarded<int64_t>(
      -1, [&]() -> int64_t { return operation == nullptr ? 0 : Simulator::Get().CallCount(operation); });
}

int64_t QmSimCallLog(char* out, int64_t size) {
  return Guarded<int64_t>(-1, [&]() -> int64_t { return CopyOut(Simulator::Get().CallLog(), out, size); });
}

void QmSimClearCallLog(void) {
  Guarded([&] { Simulator::Get().ClearCallLog(); });
}

// Camera -1 selects the simulator-wide state instead of a camera.
int QmSimGetState(int camera, const char* key, int64_t* value) {
  return Guarded(-1, [&]() -> int {
    if (key == nullptr || value == nullptr) return -1;
    if (camera == -1) return Simulator::Get().GetGlobalState(key, value) ? 0 : -1;
    SimEntry cam = At(camera);
    if (!cam.core) return -1;
    // The core is asked first and the sensor only if the core doesn't know the key, so the core
    // wins for a key both have.
    return cam.core->GetState(key, value) || cam.sensor->GetState(key, value) ? 0 : -1;
  });
}

// Writes go to the core alone, so a key that only the sensor answers in QmSimGetState can't be set
// here.
int QmSimSetState(int camera, const char* key, int64_t value) {
  return Guarded(-1, [&]() -> int {
    if (key == nullptr) return -1;
    SimEntry cam = At(camera);
    return cam.core && cam.core->SetState(key, value) ? 0 : -1;
  });
}

int QmSimGetStateReal(int camera, const char* key, double* value) {
  return Guarded(-1, [&]() -> int {
    if (key == nullptr || value == nullptr) return -1;
    SimEntry cam = At(camera);
    if (!cam.core) return -1;
    // Here the sensor comes before the core, the reverse of the integer and text lookups.
    return cam.sensor->GetStateReal(key, value) || cam.core->GetStateReal(key, value) ? 0 : -1;
  });
}

int QmSimSetStateReal(int camera, const char* key, double value) {
  return Guarded(-1, [&]() -> int {
    if (key == nullptr) return -1;
    SimEntry cam = At(camera);
    return cam.core && cam.core->SetStateReal(key, value) ? 0 : -1;
  });
}

// A result of 0 means the key exists with an empty text; -1 means no such camera or key, and out
// is then left untouched.
int64_t QmSimGetStateText(int camera, const char* key, char* out, int64_t size) {
  return Guarded<int64_t>(-1, [&]() -> int64_t {
    if (key == nullptr) return -1;
    std::string text;
    if (camera == -1) {
      if (!Simulator::Get().GetGlobalText(key, &text)) return -1;
    } else {
      SimEntry cam = At(camera);
      if (!cam.core || (!cam.core->GetStateText(key, &text) && !cam.sensor->GetStateText(key, &text))) return -1;
    }
    return CopyOut(text, out, size);
  });
}

int QmSimCameraOfHandle(int handle) {
  return Guarded(-1, [&]() -> int { return Simulator::Get().IndexOfHandle(handle); });
}

// For an existing camera the result is whatever the sensor's FireTrigger answers.
int QmSimFireTrigger(int camera) {
  return Guarded(-1, [&]() -> int {
    SimEntry cam = At(camera);
    return cam.core ? cam.sensor->FireTrigger() : -1;
  });
}

int QmSimSetInputLevel(int camera, int line, uint32_t level) {
  return Guarded(-1, [&]() -> int {
    SimEntry cam = At(camera);
    // The range check must come before the edit, since line indexes ioIn directly: valid lines run
    // from 0 to kMaxIoLines - 1.
    if (!cam.core || line < 0 || line >= camsdk::kMaxIoLines) return -1;
    cam.core->EditSettings([&](camsdk::Settings& s) { s.ioIn[line] = level; });
    return 0;
  });
}

int QmSimSetDisconnected(int camera, int disconnected) {
  return Guarded(-1, [&]() -> int {
    SimEntry cam = At(camera);
    if (!cam.core) return -1;
    // Any nonzero value counts as disconnected; 0 clears the state again.
    cam.sensor->SetDisconnected(disconnected != 0);
    return 0;
  });
}

int QmSimOverrideFrameHead(int camera, int stage, uint32_t mask, uint32_t mediaType, uint32_t bytes, int32_t width,
                           int32_t height) {
  return Guarded(-1, [&]() -> int {
    SimEntry cam = At(camera);
    // Only stages 0 and 1 exist. The mask and the four values are handed on as given.
    if (!cam.core || stage < 0 || stage > 1) return -1;
    qmsim::SimCamera::HeadOverride o;
    o.mask = mask;
    o.mediaType = mediaType;
    o.bytes = bytes;
    o.width = width;
    o.height = height;
    cam.sensor->SetHeadOverride(stage, o);
    return 0;
  });
}

int QmSimOverrideSensorSize(int camera, uint32_t mask, int32_t widthMax, int32_t heightMax) {
  return Guarded(-1, [&]() -> int {
    SimEntry cam = At(camera);
    if (!cam.core) return -1;
    cam.sensor->SetReportedSensorSize(mask, widthMax, heightMax);
    return 0;
  });
}

// Counted by the shared SDK core for the whole process, not per camera.
int64_t QmSimLiveAlignedBlocks(void) {
  return Guarded<int64_t>(-1, [&]() -> int64_t { return camsdk::Sdk::Get().LiveBlocks(); });
}

int QmSimOpenCameras(void) {
  return Guarded(-1, [&]() -> int { return camsdk::Sdk::Get().OpenCount(); });
}

int64_t QmSimLastFrameId(int camera) {
  return Guarded<int64_t>(-1, [&]() -> int64_t {
    SimEntry cam = At(camera);
    return cam.core ? cam.core->LastFrameId() : -1;
  });
}

int64_t QmSimRenderFrame(int camera, uint32_t frameId, uint32_t outFormat, uint8_t* out, int64_t size, int* width,
                         int* height) {
  return Guarded<int64_t>(-1, [&]() -> int64_t {
    SimEntry cam = At(camera);
    // A format that isn't an output format is refused before the sensor is asked to render.
    if (!cam.core || !camsdk::IsOutputFormat(outFormat)) return -1;
    return cam.sensor->RenderFrame(frameId, outFormat, out, size, width, height);
  });
}

}  // extern "C"
