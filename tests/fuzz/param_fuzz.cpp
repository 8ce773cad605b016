// Fuzz target: parameter set and get (suffix queries included) with any names and typed values,
// against an open simulated camera and against an instance without one.
//
// Input: the first byte chooses the instance (value % 5: 0 a reserved slot without a camera, 1 to 4 one
// of four cameras; bit 7 opens it as "BGR24"), then one call per line, at most 64:
//   i<name>=<integer text>   set with an integer (strtoll, base 0)
//   r<name>=<real text>      set with a real (strtod: "nan", "inf", "1e308" ...)
//   s<name>=<text>           set with a text (any bytes but the line break)
//   x<name>=<type>,<integer> set with any type tag and the integer's 8 bytes
//   g<name>                  get
//   q<integer text>          information query of that number
// Any other first byte skips the line. Names and texts sit in heap blocks of exactly their size.
//
// Expected of every call: a result the dispatch can give; a get fills 1 to 8 values of a known type,
// each text terminated; no set or get allocates; a query answers with a terminated text and values
// of a known type in a host allocation; a call on an instance without a camera, and a refused set,
// make no camera call at all. After the input: the camera closes and nothing is held.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cameras/simulator/simcam_control.h"
#include "host/host_testing.h"
#include "module/parameters/parameters.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/test_data.h"

namespace {

const char* const kDevices[] = {"Line3@ETH12", "Desk5", "Edge@ETH", "Mono16@ETH7"};
constexpr int kMaxCalls = 64;
constexpr int kGetRoom = 8;

struct CallContext {
  bool camera;
  int64_t sdkCalls;
  int64_t allocs;
};

CallContext Before(bool camera) { return {camera, QmSimCallCount("*"), host::testing::AllocCalls()}; }

std::string Describe(const char* what, const std::string& name, Herror err) {
  return std::string(what) + " \"" + name + "\" returned " + std::to_string(err);
}

void CheckSet(const CallContext& ctx, const std::string& name, Herror err) {
  QM_FUZZ_CHECK(err == H_MSG_OK || err == H_ERR_FGPARAM || err == H_ERR_FGWPT || err == H_ERR_FGWPV,
                Describe("set", name, err));
  QM_FUZZ_CHECK(host::testing::AllocCalls() == ctx.allocs, Describe("set allocated:", name, err));
  const int64_t calls = QmSimCallCount("*") - ctx.sdkCalls;
  QM_FUZZ_CHECK(ctx.camera || calls == 0, Describe("set without a camera called the SDK:", name, err));
  QM_FUZZ_CHECK(err == H_MSG_OK || calls == 0, Describe("refused set called the SDK:", name, err));
}

void CheckGet(const CallContext& ctx, const std::string& name, Herror err, const Hcpar* values, int32_t count) {
  QM_FUZZ_CHECK(err == H_MSG_OK || err == H_ERR_FGPARAM, Describe("get", name, err));
  QM_FUZZ_CHECK(host::testing::AllocCalls() == ctx.allocs, Describe("get allocated:", name, err));
  QM_FUZZ_CHECK(ctx.camera || QmSimCallCount("*") == ctx.sdkCalls,
                Describe("get without a camera called the SDK:", name, err));
  if (err != H_MSG_OK) return;
  QM_FUZZ_CHECK(count >= 1 && count <= kGetRoom, Describe("get count", name, count));
  for (int32_t i = 0; i < count; ++i) {
    const Hcpar& v = values[i];
    QM_FUZZ_CHECK(v.type == LONG_PAR || v.type == DOUBLE_PAR || v.type == STRING_PAR,
                  Describe("get value type", name, v.type));
    if (v.type == STRING_PAR) {
      QM_FUZZ_CHECK(v.par.s != nullptr, Describe("get null text:", name, err));
      QM_FUZZ_CHECK(std::strlen(v.par.s) < 4096, Describe("get unterminated text:", name, err));
    }
  }
}

void RunQuery(const std::string& line) {
  qmtest::ExactText text(line);
  const int32_t query = static_cast<int32_t>(std::strtoll(text.get(), nullptr, 0));
  char* info = nullptr;
  Hcpar* values = nullptr;
  int32_t count = 0;
  const Herror err = FGInfo(nullptr, query, &info, &values, &count);
  const std::string what = "query " + std::to_string(query);
  QM_FUZZ_CHECK(err == H_MSG_OK, what + " returned " + std::to_string(err));
  QM_FUZZ_CHECK(info != nullptr && std::strlen(info) < 4096, what + " without a terminated answer text");
  QM_FUZZ_CHECK(count >= 0 && (count == 0 || values != nullptr), what + " count " + std::to_string(count));
  for (int32_t i = 0; i < count; ++i) {
    const Hcpar& v = values[i];
    QM_FUZZ_CHECK(v.type == LONG_PAR || v.type == DOUBLE_PAR || v.type == STRING_PAR, what + " value type");
    if (v.type == STRING_PAR) {
      QM_FUZZ_CHECK(v.par.s != nullptr && std::strlen(v.par.s) < 4096, what + " value text");
    }
  }
  if (values != nullptr) {
    QM_FUZZ_CHECK(host::testing::IsHostMemory(values), what + " values are no host memory");
    HXFree(nullptr, values);
  }
}

void RunCall(FGInstance* fginst, bool camera, char op, const std::string& line) {
  if (op == 'q') {
    RunQuery(line);
    return;
  }
  if (op == 'g') {
    qmtest::ExactText name(line);
    Hcpar* values = new Hcpar[kGetRoom];  // exactly the room the host gives
    std::memset(values, 0xEE, sizeof(Hcpar) * kGetRoom);
    int32_t count = -7;
    const CallContext ctx = Before(camera);
    const Herror err = FGGetParam(nullptr, fginst, name.get(), values, &count);
    CheckGet(ctx, line, err, values, count);
    delete[] values;
    return;
  }
  const size_t eq = line.find('=');
  const std::string nameText = line.substr(0, eq);
  const std::string valueText = eq == std::string::npos ? std::string() : line.substr(eq + 1);
  qmtest::ExactText name(nameText);
  qmtest::ExactText text(valueText);
  Hcpar* value = new Hcpar[1];
  *value = Hcpar{};
  switch (op) {
    case 'i':
      value->type = LONG_PAR;
      value->par.l = std::strtoll(text.get(), nullptr, 0);
      break;
    case 'r':
      value->type = DOUBLE_PAR;
      value->par.f = std::strtod(text.get(), nullptr);
      break;
    case 's':
      value->type = STRING_PAR;
      value->par.s = text.get();
      break;
    default: {  // 'x': any type tag with the integer's bytes
      char* end = nullptr;
      value->type = static_cast<int32_t>(std::strtol(text.get(), &end, 0));
      value->par.l = (end != nullptr && *end == ',') ? std::strtoll(end + 1, nullptr, 0) : 0;
      break;
    }
  }
  const CallContext ctx = Before(camera);
  const Herror err = FGSetParam(nullptr, fginst, name.get(), value);
  CheckSet(ctx, nameText, err);
  delete[] value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qmtest::Input in(data, size);
  const uint8_t choice = in.Byte();
  const int target = choice % 5;
  static const std::string cameras = qmtest::CameraConfig("four_small_cameras.conf");
  qmtest::StartRun(cameras);
  qmtest::Instance inst;
  const bool camera = target != 0;
  if (camera) {
    const bool colour = (choice & 0x80) != 0;
    qmtest::PrepareInstance(&inst, kDevices[target - 1], colour ? "BGR24" : "Gray", 8);
    const Herror err = qmtest::Open(&inst);
    QM_FUZZ_CHECK(err == H_MSG_OK, std::string("open of ") + kDevices[target - 1] + " returned " + std::to_string(err));
  } else {
    qmtest::PrepareInstance(&inst, "default");
    qmtest::Reserve(&inst);
  }

  for (int calls = 0; calls < kMaxCalls && !in.AtEnd();) {
    const char op = static_cast<char>(in.Byte());
    const std::string line = in.Until('\n');
    if (op != 'i' && op != 'r' && op != 's' && op != 'x' && op != 'g' && op != 'q') continue;
    RunCall(&inst.rec, camera, op, line);
    ++calls;
  }

  if (camera) {
    const Herror err = qmtest::Close(&inst);
    QM_FUZZ_CHECK(err == H_MSG_OK, "close returned " + std::to_string(err));
  } else {
    qmtest::Unreserve(&inst);
  }
  qmtest::CheckNothingHeld("the parameter calls");
  return 0;
}
