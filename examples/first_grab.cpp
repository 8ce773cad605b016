// A first application of the Quelmar acquisition interface, written against the host stand-in's
// application operators (host/host_app.h), which call the interface exactly as the host
// library does for open_framegrabber, grab_image, set_framegrabber_param and the others.
//
// It loads the interface, lists the cameras, opens one, sets the exposure and reads it back, grabs
// one image synchronously and one from the frames the camera pushes through the "transfer_end"
// callback, saves an image as a PGM file and closes the camera.
//
// Usage: qm_first_grab [DEVICE] [OUTPUT.pgm]   (default: the first camera, first_grab.pgm)
// The interface module is found next to the program or in $QM_HOST_INTERFACE_DIR; the camera SDK
// through the registry ($QM_REGISTRY_FILE on Linux; `eval "$(scripts/sim-env)"` sets it up for the
// simulated cameras).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_app.h"

namespace {

// The host's result codes: 2 (H_MSG_OK) or less is success, anything above an error number.
bool Failed(Herror code, const char* what) {
  if (code <= H_MSG_OK) return false;
  std::fprintf(stderr, "%s failed: error %u\n", what, code);
  return true;
}

// The "transfer_end" callback runs on the camera SDK's thread once for each frame the camera
// delivers; here it only tells the main thread that a frame is waiting.
struct FrameSignal {
  std::mutex mutex;
  std::condition_variable arrived;
  int frames = 0;
};

Herror OnTransferEnd(void* /*instance*/, void* /*context_data*/, void* user_context) {
  auto* signal = static_cast<FrameSignal*>(user_context);
  {
    std::lock_guard<std::mutex> lock(signal->mutex);
    ++signal->frames;
  }
  signal->arrived.notify_one();
  return H_MSG_OK;
}

// An 8-bit grey image as a binary PGM file (rows from the top, as the host image holds them).
bool SavePgm(const host::Image& image, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::fprintf(file, "P5\n%d %d\n255\n", image.img.width, image.img.height);
  const size_t bytes = static_cast<size_t>(image.img.width) * static_cast<size_t>(image.img.height);
  const bool written = std::fwrite(image.img.pixel.b, 1, bytes, file) == bytes;
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string device = argc > 1 ? argv[1] : "default";
  const std::string output = argc > 2 ? argv[2] : "first_grab.pgm";

  // 1. Load the interface "Quelmar" (module file hAcqQuelmar.so or hAcqQuelmar.dll). The host does
  //    this itself at the first open_framegrabber; an error 5 here means the camera SDK was not found.
  //    The folder searched is the one host::InterfaceDirectory() names: say it, the first thing a
  //    user checks when the module is not found there (error 9103).
  if (Failed(host::LoadInterface("Quelmar"), "loading the interface")) {
    std::fprintf(stderr, "  the interface module %s was looked for in %s (set QM_HOST_INTERFACE_DIR to its folder)\n",
                 host::InterfaceFileName("Quelmar").c_str(), host::InterfaceDirectory().c_str());
    return 1;
  }

  // 2. List the cameras: information query 12 (info_framegrabber "device") gives a text and the
  //    device names, each of which opens its camera.
  std::string text;
  std::vector<host::Value> names;
  if (Failed(host::InfoFramegrabber("Quelmar", 12, text, names), "listing the cameras")) return 1;
  std::printf("%s\n", text.c_str());
  for (const host::Value& name : names) std::printf("  %s\n", name.s.c_str());
  if (names.empty()) return 1;

  // 3. Open a camera: the fifteen open parameters; all but the device, colour space and bits per
  //    channel at their defaults. "Gray" with 8 bits gives one 8-bit image per grab.
  host::OpenParams params;
  params.name = "Quelmar";
  params.device = device;
  params.color_space = "Gray";
  params.bits_per_channel = 8;
  FGInstance* camera = nullptr;
  if (Failed(host::OpenFramegrabber(params, &camera), "opening the camera")) return 1;
  std::printf("opened %s, sensor %dx%d\n", camera->device, camera->width_max, camera->height_max);

  // 4. Set a parameter and read it back: the camera may hold another value than asked (it clamps,
  //    rounds or ignores values), so an application checks.
  int status = 0;
  if (Failed(host::SetFramegrabberParam(camera, "shutter", host::Value::Int(20000)), "setting shutter")) status = 1;
  std::vector<host::Value> shutter;
  if (!Failed(host::GetFramegrabberParam(camera, "shutter", shutter), "reading shutter") && !shutter.empty()) {
    std::printf("shutter: asked 20000 us, the camera holds %lld us\n", static_cast<long long>(shutter[0].i));
  }

  // 5. A synchronous grab: the interface triggers one frame and waits for it (grab_timeout, 1000 ms
  //    after opening). Images come as a list: one grey image here, three planes for "BGR24".
  std::vector<host::Image> images;
  if (!Failed(host::GrabImage(camera, images), "grabbing")) {
    std::printf("grabbed %zu image of %dx%d, first pixel %d\n", images.size(), images[0].img.width,
                images[0].img.height, images[0].img.pixel.b[0]);
    // 6. Save it.
    if (SavePgm(images[0], output)) {
      std::printf("saved %s\n", output.c_str());
    } else {
      std::fprintf(stderr, "cannot write %s\n", output.c_str());
      status = 1;
    }
  } else {
    status = 1;
  }

  // 7. Frames the camera pushes: with a "transfer_end" callback registered, grabs take the newest
  //    frame the camera delivered instead of triggering one. Let the camera stream (trigger mode 0;
  //    the synchronous grab left it in software trigger), wait for a frame, grab it.
  FrameSignal signal;
  host::SetFramegrabberParam(camera, "trigger_mode", host::Value::Int(0));
  if (!Failed(host::SetFramegrabberCallback(camera, "transfer_end", OnTransferEnd, &signal), "registering")) {
    std::unique_lock<std::mutex> lock(signal.mutex);
    const bool arrived = signal.arrived.wait_for(lock, std::chrono::seconds(5), [&] { return signal.frames > 0; });
    lock.unlock();
    std::vector<host::Image> pushed;
    if (arrived && !Failed(host::GrabImage(camera, pushed), "grabbing a pushed frame")) {
      std::printf("callback: a frame arrived, grabbed %dx%d\n", pushed[0].img.width, pushed[0].img.height);
    } else {
      if (!arrived) std::fprintf(stderr, "no frame arrived in 5 s\n");
      status = 1;
    }
    // Remove the callback before closing (from this thread, not from inside the callback).
    host::SetFramegrabberCallback(camera, "transfer_end", nullptr, nullptr);
  } else {
    status = 1;
  }

  // 8. Close: the camera is ended and its buffers freed. Images already grabbed stay valid.
  if (Failed(host::CloseFramegrabber(camera), "closing")) return 1;
  std::printf("closed\n");
  return status;
}
