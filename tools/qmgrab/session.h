// The tool's hold on the acquisition interface: loading it, opening a device, and the parameter
// calls with their typing rules. Everything goes through the host's application operators.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/host_app.h"
#include "tools/qmgrab/values.h"

namespace qmgrab {

// The interface name the host loads (module file hAcqQuelmar.so / hAcqQuelmar.dll).
inline constexpr const char* kInterfaceName = "Quelmar";

// Loads and registers the interface once; an empty directory keeps the host's search directory
// (QM_HOST_INTERFACE_DIR, else the installation's interface folder beside the program's folder when
// there is one, else the program's directory). Throws HostError with a hint.
void LoadInterface(const std::string& directory);

// The interface's default open parameters (from its class record), once it is loaded.
const FGClass& InterfaceDefaults();

// One open frame grabber, closed when the object goes.
class Device {
 public:
  // Opens the device; throws HostError naming the device.
  explicit Device(const host::OpenParams& params);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  FGInstance* handle() const { return handle_; }
  // The device name the interface opened ("default" replaced by the camera's name).
  std::string name() const;

 private:
  FGInstance* handle_ = nullptr;
};

// Open parameters for a device name, everything else at its default.
host::OpenParams OpenParamsFor(const std::string& device);

// Answer of one get: the result code and the values.
struct GetResult {
  uint32_t code = 0;
  std::vector<host::Value> values;
  bool ok() const { return code <= 2; }
};
GetResult GetParam(FGInstance* handle, const std::string& name);

// What type a parameter expects: the type of its value list, else of its current value, else of
// its range; kUnknown when the interface tells none of these.
ValueKind ExpectedKind(FGInstance* handle, const std::string& name);

// Sets NAME to the value typed as the parameter expects. Throws UsageError for a value that does
// not fit that type, HostError when the interface refuses.
host::Value SetParam(FGInstance* handle, const Assignment& assignment);

// A set and what the camera then holds.
struct SetOutcome {
  host::Value sent;
  GetResult held;            // the parameter read back (not ok: it cannot be read back)
  std::string notHeld;       // "asked 3, the camera holds 2" when the camera holds something else
  std::string outsideRange;  // a remark when the camera holds a value outside the published range
};
// Sets the parameter (as SetParam, with its errors), reads it back and compares.
SetOutcome ApplySetting(FGInstance* handle, const Assignment& assignment);

// The published parameter names: all, read-only and write-only (information queries 4, 13, 14).
struct ParameterNames {
  std::vector<std::string> all;
  std::vector<std::string> readOnly;
  std::vector<std::string> writeOnly;
};
ParameterNames PublishedParameters();

// Runs one information query; throws HostError when it fails.
struct InfoAnswer {
  std::string text;
  std::vector<host::Value> values;
};
InfoAnswer Info(int32_t query);

}  // namespace qmgrab
