// Shared parts of the fuzz targets: input reading, the host's open and close, the held-resource check.
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/host_testing.h"
#include "sdk/sdk_loader.h"
#include "simcam/simcam_control.h"
#include "tests/support/sim_binding.h"

namespace qmfuzz {

void Fail(const char* file, int line, const char* what, const std::string& detail) {
  std::fprintf(stderr, "\n==== fuzz check failed at %s:%d: %s\n     %s\n", file, line, what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

Input::Input(const uint8_t* data, size_t size) : bytes_(new uint8_t[size]), size_(size) {
  if (size != 0) std::memcpy(bytes_.get(), data, size);
}

uint8_t Input::Byte() { return pos_ < size_ ? bytes_[pos_++] : 0; }

uint16_t Input::U16() {
  const uint16_t lo = Byte();
  return static_cast<uint16_t>(lo | (static_cast<uint16_t>(Byte()) << 8));
}

uint32_t Input::U32() {
  const uint32_t lo = U16();
  return lo | (static_cast<uint32_t>(U16()) << 16);
}

int64_t Input::I64() {
  const uint64_t lo = U32();
  return static_cast<int64_t>(lo | (static_cast<uint64_t>(U32()) << 32));
}

std::string Input::Until(char stop, size_t max) {
  std::string out;
  while (pos_ < size_ && out.size() < max) {
    const char c = static_cast<char>(bytes_[pos_++]);
    if (c == stop) break;
    out.push_back(c);
  }
  return out;
}

std::string Input::Take(size_t n) {
  const size_t k = n < Left() ? n : Left();
  std::string out(reinterpret_cast<const char*>(bytes_.get() + pos_), k);
  pos_ += k;
  return out;
}

std::string_view Input::RestInPlace() {
  const std::string_view out(reinterpret_cast<const char*>(bytes_.get() + pos_), Left());
  pos_ = size_;
  return out;
}

ExactText::ExactText(const std::string& text) : text_(new char[text.size() + 1]) {
  std::memcpy(text_.get(), text.data(), text.size());
  text_[text.size()] = '\0';
}

std::string QuotedConfigText(const std::string& bytes) {
  std::string out = "\"";
  char esc[8];
  for (unsigned char c : bytes) {
    std::snprintf(esc, sizeof(esc), "\\x%02X", c);
    out += esc;
  }
  out += "\"";
  return out;
}

namespace {

FGClass g_class;
bool g_started = false;

void StartOnce() {
  if (g_started) return;
  g_started = true;
  QuietMessageBoxes();
  qmtest::BindSdkToSimulator();
}

}  // namespace

void QuietMessageBoxes() {
#if defined(_WIN32)
  _putenv_s("QM_MSGBOX_CAPTURE", "NUL");
#else
  setenv("QM_MSGBOX_CAPTURE", "/dev/null", 1);
#endif
}

bool StartRun(const std::string& cameraConfig, std::string* error) {
  StartOnce();
  host::testing::Reset();
  QM_FUZZ_CHECK(QmSimReset() == 0, "the simulator still has an open camera from the previous input");
  giSdkLoaded = 1;
  giLanguage = 0;
  CamSdk(CameraSdkInit, 0);
  std::memset(&g_class, 0, sizeof(g_class));
  QM_FUZZ_CHECK(FGInit(nullptr, &g_class) == H_MSG_OK, "registration failed");
  char why[256] = {0};
  if (QmSimConfigure(cameraConfig.c_str(), why, sizeof(why)) != 0) {
    if (error != nullptr) *error = why;
    return false;
  }
  return true;
}

FGClass* Class() { return &g_class; }

void PrepareInstance(Instance* inst, const std::string& device, const char* colorSpace, int32_t bitsPerChannel) {
  FGInstance& r = inst->rec;
  const FGClass& c = g_class;
  r = FGInstance{};
  r.fgclass = &g_class;
  r.horizontal_resolution = c.horizontal_resolution;
  r.vertical_resolution = c.vertical_resolution;
  r.image_width = c.image_width;
  r.image_height = c.image_height;
  r.start_row = c.start_row;
  r.start_col = c.start_col;
  r.field = c.field;
  r.bits_per_channel = bitsPerChannel < 0 ? c.bits_per_channel : bitsPerChannel;
  if (std::strcmp(colorSpace, "default") == 0) {
    std::memcpy(r.color_space, c.color_space, sizeof(r.color_space));
  } else {
    std::snprintf(r.color_space, sizeof(r.color_space), "%s", colorSpace);
  }
  r.gain = c.gain;
  r.external_trigger = c.external_trigger;
  std::memcpy(r.camera_type, c.camera_type, sizeof(r.camera_type));
  const size_t n = device.size() < sizeof(r.device) - 1 ? device.size() : sizeof(r.device) - 1;
  std::memcpy(r.device, device.data(), n);
  r.device[n] = '\0';
  r.port = c.port;
  r.line_in = c.line_in;
  inst->generic[0] = Hcpar{};
  inst->generic[0].par.l = -1;
  inst->generic[0].type = LONG_PAR;
  r.generic = inst->generic;
  r.num_generic = 1;
  inst->element = nullptr;
  inst->open = false;
}

Herror Open(Instance* inst) {
  inst->rec.gen_pointer = nullptr;
  inst->element = FGOpenRequest(nullptr, &inst->rec);
  if (inst->element == nullptr) return H_MSG_FAIL;
  *inst->element = &inst->rec;
  const Herror err = FGOpen(nullptr, &inst->rec);
  if (err == H_MSG_OK) {
    inst->open = true;
  } else {
    *inst->element = nullptr;
  }
  return err;
}

Herror Close(Instance* inst) {
  if (!inst->open) return H_MSG_OK;
  const Herror err = FGClose(nullptr, &inst->rec);
  inst->open = false;
  if (inst->element != nullptr) *inst->element = nullptr;
  return err;
}

void Reserve(Instance* inst) {
  inst->rec.gen_pointer = nullptr;
  inst->element = FGOpenRequest(nullptr, &inst->rec);
  QM_FUZZ_CHECK(inst->element != nullptr, "no free slot for a new instance");
  *inst->element = &inst->rec;
}

void Unreserve(Instance* inst) {
  if (inst->element != nullptr) *inst->element = nullptr;
  inst->element = nullptr;
}

void CheckNothingHeld(const char* where) {
  const std::string at = std::string(" after ") + where;
  QM_FUZZ_CHECK(QmSimOpenCameras() == 0, "a camera is still initialised" + at);
  QM_FUZZ_CHECK(QmSimLiveAlignedBlocks() == 0,
                std::to_string(QmSimLiveAlignedBlocks()) + " aligned blocks are still live" + at);
  QM_FUZZ_CHECK(host::testing::LiveAllocations() == 0,
                std::to_string(host::testing::LiveAllocations()) + " host allocations are still live" + at);
  QM_FUZZ_CHECK(host::testing::LiveImages() == 0, "a host image is still live" + at);
}

}  // namespace qmfuzz
