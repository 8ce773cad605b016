// Run by thread_limit_test: the SDK core's operations in a process that may start no thread.
//
// Drops root first (root's thread count is not limited): to the unprivileged user 65534. Then
// lowers its own limit of processes (RLIMIT_NPROC) below the count its user already has, so the
// system refuses every new thread, and reports one line per operation on standard output:
//   refused <0|1>        whether a probe thread was refused (1: the limit holds)
//   init <status> <open> CameraInit of a second camera, and whether that camera is left open
//   grab <status> <id>   a fetch of a frame on the camera opened before the limit
//   process <status> <same>  CameraImageProcess of a 2048 x 1024 frame that asks for helpers, and
//                        whether it wrote what a single thread writes
//   alive
// Exit 0 after the last line; 77 when the process cannot give up root.
#include <grp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "cameras/core/exports.h"
#include "tests/unit/camsdk/thread_limit_child.h"
#include "tests/unit/camsdk/tiny_device.h"

camsdk::Backend& camsdk::TheBackend() {
  static tiny::TinyBackend backend;
  return backend;
}

namespace {

constexpr int kBigWidth = 2048;
constexpr int kBigHeight = 1024;

}  // namespace

int main() {
  if (!thread_limit::GiveUpRoot()) {
    std::printf("cannot give up root\n");
    return 77;
  }
  tiny::TinyBackend& backend = tiny::Backend();
  backend.device(0).mutableLimits().sensorWidth = kBigWidth;
  backend.device(0).mutableLimits().sensorHeight = kBigHeight;

  CameraDeviceInfo info[tiny::kCameras];
  int count = tiny::kCameras;
  CameraHandle h = 0;
  if (CameraEnumerateDevice(info, &count) != CAMERA_STATUS_SUCCESS || CameraInit(&info[0], 0, 0, &h) != 0 ||
      CameraPlay(h) != 0 || CameraSetGamma(h, 150) != 0) {
    std::printf("setup failed\n");
    return 2;
  }

  rlimit limit{};
  getrlimit(RLIMIT_NPROC, &limit);
  rlimit lowered = limit;
  lowered.rlim_cur = 1;  // this process alone reaches it
  if (setrlimit(RLIMIT_NPROC, &lowered) != 0) {
    std::printf("setrlimit failed\n");
    return 2;
  }
  std::printf("refused %d\n", thread_limit::ThreadRefused() ? 1 : 0);

  CameraHandle second = 0;
  const int init = CameraInit(&info[1], 0, 0, &second);
  int64_t open = -1;
  backend.camera(1).GetState("open", &open);
  std::printf("init %d %lld\n", init, static_cast<long long>(open));

  backend.device(0).Push(7);
  CameraFrameHead head{};
  uint8_t* raw = nullptr;
  const int grab = CameraGetImageBuffer(h, &head, &raw, 1000);
  std::printf("grab %d %u\n", grab, grab == 0 ? head.uiFrameId : 0u);
  if (grab == 0) CameraReleaseImageBuffer(h, raw);

  std::vector<uint8_t> big(static_cast<size_t>(kBigWidth) * kBigHeight);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + i / 2048);
  std::vector<uint8_t> out(big.size(), 0), reference(big.size(), 1);
  CameraFrameHead bigHead{};
  bigHead.uiMediaType = tiny::kMono8;
  bigHead.uBytes = static_cast<uint32_t>(big.size());
  bigHead.iWidth = kBigWidth;
  bigHead.iHeight = kBigHeight;
  const int process = CameraImageProcess(h, big.data(), out.data(), &bigHead);
  camsdk::RawFrame frame;
  frame.data = big.data();
  frame.width = kBigWidth;
  frame.height = kBigHeight;
  camsdk::IspSettings one = backend.camera(0).Isp();
  one.workers = 1;
  camsdk::IspOutput o;
  const bool single = camsdk::ProcessFrame(frame, one, reference.data(), static_cast<int64_t>(reference.size()), &o);
  std::printf("process %d %d\n", process, single && out == reference ? 1 : 0);

  setrlimit(RLIMIT_NPROC, &limit);
  CameraUnInit(h);
  std::printf("alive\n");
  return 0;
}
