// Fuzz target: device selection from the identity texts the SDK gives (camera names, port texts,
// models and serial numbers of any bytes and lengths, 32-byte fields without a terminator included),
// through the camera-list query, the open and the serial-number parameter.
//
// Input:
//   byte 0      number of described cameras (value % 16)
//   byte 1      bits 0-1 language index (3 counts as 0); bit 2: repeat the described cameras until 250
//               to 265 are connected (more than the enumeration returns)
//   per camera  four texts (name, port, model, serial), each a length byte (value % 33) and its bytes
//   then        the selection (value % 4): 0 "default" with letters in the case of the next byte's bits;
//               1 the device name of camera (next byte) with letters in the case of the byte after it;
//               2 that name followed by the rest of the input; 3 the rest of the input as the device text
//
// Expected: the camera list names every enumerated camera (at most 256) by the device-name rule, read
// only within the SDK's fields; the open selects the first camera whose name equals the device text
// without regard to ASCII case (or the first for "default", whose name then replaces the device text)
// and refuses with 5302 when none does; with the camera unplugged, a second open of its name is
// refused with 5319 when another camera of that name remains (else 5302); a model with "UB" switches
// a continuous camera to software trigger; the serial number reads back as its field.
// Nothing is held after the close.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cameras/simulator/simcam_control.h"
#include "host/host_testing.h"
#include "module/interface/hAcqQuelmar.h"
#include "module/parameters/parameters.h"
#include "module/sdk/sdk_loader.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr size_t kField = 32;
constexpr int kEnumerated = 256;

struct Identity {
  std::string name, port, model, serial;
};

// A field's text as the SDK record holds it: the bytes up to the first NUL, at most 32.
std::string FieldText(const std::string& bytes) {
  const size_t nul = bytes.find('\0');
  return bytes.substr(0, nul == std::string::npos ? kField : nul);
}

// The device-name rule, written from the rule itself: the name, then for a port text with an "@"
// the text "@ETH" and the port text from the first digit after its last "@".
std::string DeviceName(const Identity& id) {
  std::string name = FieldText(id.name);
  const std::string port = FieldText(id.port);
  const size_t at = port.rfind('@');
  if (at == std::string::npos) return name;
  size_t i = at + 1;
  while (i < port.size() && (port[i] < '0' || port[i] > '9')) ++i;
  return name + "@ETH" + port.substr(i);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Letters switched to the case given by the bits of a byte, repeating.
std::string Recase(std::string text, uint8_t bits) {
  for (size_t i = 0; i < text.size(); ++i) {
    char& c = text[i];
    const bool upper = ((bits >> (i % 8)) & 1) != 0;
    if (c >= 'a' && c <= 'z' && upper) c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z' && !upper) c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string Config(const std::vector<Identity>& ids) {
  std::string text;
  for (const Identity& id : ids) {
    text += "[camera]\nname = " + qmtest::QuotedConfigText(id.name) + "\nport = " + qmtest::QuotedConfigText(id.port) +
            "\nmodel = " + qmtest::QuotedConfigText(id.model) + "\nserial = " + qmtest::QuotedConfigText(id.serial) +
            "\nsensor = 16x8\nmono = 1\nbits = 8\n";
  }
  return text;
}

std::string Show(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    char b[8];
    std::snprintf(b, sizeof(b), c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
    out += b;
  }
  return out;
}

void CheckCameraList(const std::vector<Identity>& connected) {
  static Hcpar untouched;
  char* info = nullptr;
  Hcpar* values = &untouched;
  int32_t count = -1;
  const Herror err = FGInfo(nullptr, 12, &info, &values, &count);
  QM_FUZZ_CHECK(err == H_MSG_OK, "camera-list query returned " + std::to_string(err));
  QM_FUZZ_CHECK(info != nullptr, "camera-list query without an answer text");
  const int expected = static_cast<int>(connected.size() < kEnumerated ? connected.size() : kEnumerated);
  if (expected == 0) {
    QM_FUZZ_CHECK(std::strcmp(info, Message(MsgNoDevice)) == 0 && values == nullptr && count == 0,
                  "no camera: the answer is not the no-device text without values");
    return;
  }
  char countText[64];
  std::snprintf(countText, sizeof(countText), Message(MsgCamerasAvailable), expected);
  QM_FUZZ_CHECK(std::strcmp(info, countText) == 0, std::string("count text ") + Show(info));
  QM_FUZZ_CHECK(count == expected && values != nullptr,
                "camera list of " + std::to_string(count) + " for " + std::to_string(expected) + " cameras");
  for (int i = 0; i < count; ++i) {
    QM_FUZZ_CHECK(values[i].type == STRING_PAR && values[i].par.s != nullptr, "camera list entry of another type");
    const std::string want = DeviceName(connected[static_cast<size_t>(i)]);
    QM_FUZZ_CHECK(want == values[i].par.s, "camera " + std::to_string(i) + " listed as " + Show(values[i].par.s) +
                                               ", its name is " + Show(want));
  }
  QM_FUZZ_CHECK(HXFree(nullptr, values) == H_MSG_OK, "the camera list is no host memory");
}

void CheckOpen(const std::vector<Identity>& connected, const std::string& device) {
  const int listed = static_cast<int>(connected.size() < kEnumerated ? connected.size() : kEnumerated);
  const std::string device1023 = device.substr(0, FG_TEXT_LEN - 1);
  const std::string given = FieldText(device1023 + std::string(1, '\0'));  // the C text the host passes
  int expected = -1;
  const bool isDefault = SameNoCase(given, "default");
  if (isDefault) {
    expected = listed > 0 ? 0 : -1;
  } else {
    for (int i = 0; i < listed && expected < 0; ++i) {
      if (SameNoCase(DeviceName(connected[static_cast<size_t>(i)]), given)) expected = i;
    }
  }

  qmtest::Instance inst;
  qmtest::PrepareInstance(&inst, device1023, "Gray", 8);
  const Herror err = qmtest::Open(&inst);
  if (expected < 0) {
    QM_FUZZ_CHECK(err == H_ERR_FGNV, "open of " + Show(given) + " with no such camera returned " + std::to_string(err));
    return;
  }
  const Identity& id = connected[static_cast<size_t>(expected)];
  QM_FUZZ_CHECK(err == H_MSG_OK, "open of " + Show(given) + " (camera " + std::to_string(expected) + ") returned " +
                                     std::to_string(err));
  const int opened = QmSimCameraOfHandle(SlotOf(&inst.rec)->cameraHandle);
  QM_FUZZ_CHECK(opened == expected, "open of " + Show(given) + " chose camera " + std::to_string(opened) +
                                        ", the first of that name is " + std::to_string(expected));
  if (isDefault) {
    QM_FUZZ_CHECK(DeviceName(id) == inst.rec.device, "\"default\" left the device text " + Show(inst.rec.device));
  }

  const bool ub = FieldText(id.model).find("UB") != std::string::npos;
  int64_t mode = -1;
  QmSimGetState(opened, "trigger_mode", &mode);
  QM_FUZZ_CHECK(mode == (ub ? 1 : 0),
                "model " + Show(FieldText(id.model)) + " left trigger mode " + std::to_string(mode));

  Hcpar values[8];
  int32_t count = 0;
  QM_FUZZ_CHECK(FGGetParam(nullptr, &inst.rec, "serial_number", values, &count) == H_MSG_OK, "serial number refused");
  char position[16];
  std::snprintf(position, sizeof(position), "SIM%04d", expected);  // the simulator's serial for none given
  const std::string serial = id.serial.empty() ? std::string(position) : FieldText(id.serial);
  QM_FUZZ_CHECK(values[0].type == STRING_PAR && serial == values[0].par.s,
                "serial number read as " + Show(values[0].par.s));

  // The busy test: with the open camera unplugged, another camera of the same name is refused because
  // the name is open in this instance; without one the name selects nothing.
  QM_FUZZ_CHECK(QmSimSetDisconnected(opened, 1) == 0, "cannot unplug the open camera");
  std::vector<Identity> remaining = connected;
  remaining.erase(remaining.begin() + opened);
  const std::string openName = inst.rec.device;
  bool twin = false;
  for (size_t i = 0; i < remaining.size() && i < static_cast<size_t>(kEnumerated) && !twin; ++i) {
    twin = SameNoCase(DeviceName(remaining[i]), openName);
  }
  qmtest::Instance second;
  qmtest::PrepareInstance(&second, openName, "Gray", 8);
  const Herror busy = qmtest::Open(&second);
  QM_FUZZ_CHECK(busy == (twin ? H_ERR_FGDV : H_ERR_FGNV),
                "second open of " + Show(openName) + " returned " + std::to_string(busy));
  qmtest::Close(&second);
  QM_FUZZ_CHECK(QmSimOpenCameras() == 1, "a refused open left a camera initialised");

  QM_FUZZ_CHECK(qmtest::Close(&inst) == H_MSG_OK, "close refused");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qmtest::Input in(data, size);
  const int described = in.Byte() % 16;
  const uint8_t flags = in.Byte();
  std::vector<Identity> ids(static_cast<size_t>(described));
  for (Identity& id : ids) {
    for (std::string* text : {&id.name, &id.port, &id.model, &id.serial}) *text = in.Take(in.Byte() % 33);
  }
  std::vector<Identity> connected = ids;
  if ((flags & 4) != 0 && !ids.empty()) {
    const size_t total = 250 + flags % 16;
    while (connected.size() < total) connected.push_back(ids[connected.size() % ids.size()]);
  }

  std::string error;
  QM_FUZZ_CHECK(qmtest::StartRun(Config(connected), &error), "camera description refused: " + error);
  giLanguage = (flags & 3) == 3 ? 0 : (flags & 3);

  std::string device;
  const int mode = in.Byte() % 4;
  if (mode == 0) {
    device = Recase("default", in.Byte());
  } else if (mode == 1 || mode == 2) {
    const size_t k = connected.empty() ? 0 : in.Byte() % connected.size();
    if (!connected.empty()) device = Recase(DeviceName(connected[k]), in.Byte());
    if (mode == 2) device += in.Rest();
  } else {
    device = in.Rest();
  }

  CheckCameraList(connected);
  CheckOpen(connected, device);
  qmtest::CheckNothingHeld("the device selection");
  return 0;
}
