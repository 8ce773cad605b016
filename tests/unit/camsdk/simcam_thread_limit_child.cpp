// Run by thread_limit_test: the simulated camera SDK in a process that may start no thread. The
// same protocol as thread_limit_child.cpp (see there): gives up root, lowers RLIMIT_NPROC below
// what its user has, and reports one line per operation; here an open has to start the simulated
// sensor's thread, and the processing works on a fetched 2048 x 1024 frame.
#include <grp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "cameras/simulator/camera_api.h"
#include "tests/unit/camsdk/thread_limit_child.h"

namespace {

const char* kCameras = R"(
[camera]
name = Big
sensor = 2048x1024
mono = 1
bits = 8
fps = 200
[camera]
name = Second
sensor = 64x48
)";

}  // namespace

int main() {
  char own_runtime[] = "/tmp/qm-thread-limit-XXXXXX";
  bool made_runtime = false;
  const bool wasRoot = geteuid() == 0;
  if (!thread_limit::GiveUpRoot()) {
    std::printf("cannot give up root\n");
    return 77;
  }
  if (wasRoot) {
    // The simulator keeps its camera claims in a runtime folder of its user: the one inherited
    // belongs to root, so the new user gets a folder of its own, removed at the end.
    if (mkdtemp(own_runtime) == nullptr || setenv("QM_SIM_RUNTIME_DIR", own_runtime, 1) != 0) {
      std::printf("no runtime folder\n");
      return 2;
    }
    made_runtime = true;
  }
  char error[256] = {0};
  CameraDeviceInfo info[2];
  int count = 2;
  CameraHandle h = 0;
  if (QmSimConfigure(kCameras, error, sizeof error) != 0 || CameraSdkInit(0) != 0 ||
      CameraEnumerateDevice(info, &count) != 0 || count != 2 || CameraInit(&info[0], 0, 0, &h) != 0 ||
      CameraSetTriggerMode(h, 0) != 0 || CameraSetGamma(h, 150) != 0 || CameraPlay(h) != 0) {
    std::printf("setup failed %s\n", error);
    return 2;
  }

  rlimit limit{};
  getrlimit(RLIMIT_NPROC, &limit);
  rlimit lowered = limit;
  lowered.rlim_cur = 1;
  if (setrlimit(RLIMIT_NPROC, &lowered) != 0) {
    std::printf("setrlimit failed\n");
    return 2;
  }
  std::printf("refused %d\n", thread_limit::ThreadRefused() ? 1 : 0);

  CameraHandle second = 0;
  const int init = CameraInit(&info[1], 0, 0, &second);
  int64_t open = -1;
  QmSimGetState(1, "open", &open);
  std::printf("init %d %lld\n", init, static_cast<long long>(open));

  CameraFrameHead head{};
  uint8_t* raw = nullptr;
  const int grab = CameraGetImageBuffer(h, &head, &raw, 5000);
  std::printf("grab %d %d\n", grab, grab == 0 ? head.iWidth : 0);
  int process = -999;
  int same = 0;
  if (grab == 0) {
    const CameraFrameHead rawHead = head;
    std::vector<uint8_t> out(static_cast<size_t>(head.iWidth) * head.iHeight);
    process = CameraImageProcess(h, raw, out.data(), &head);
    std::vector<uint8_t> reference(out.size());
    int w = 0, hh = 0;
    const int64_t bytes = QmSimRenderFrame(0, rawHead.uiFrameId, CAMERA_MEDIA_TYPE_MONO8, reference.data(),
                                           static_cast<int64_t>(reference.size()), &w, &hh);
    same = bytes == static_cast<int64_t>(out.size()) && out == reference ? 1 : 0;
    CameraReleaseImageBuffer(h, raw);
  }
  std::printf("process %d %d\n", process, same);

  setrlimit(RLIMIT_NPROC, &limit);
  CameraUnInit(h);
  if (made_runtime) {
    std::error_code ignored;
    std::filesystem::remove_all(own_runtime, ignored);
  }
  std::printf("alive\n");
  return 0;
}
