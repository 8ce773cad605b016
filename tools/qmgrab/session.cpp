// The tool's hold on the acquisition interface: loading it, opening a device, and the parameter
// calls with their typing rules. Everything goes through the host's application operators.
#include "tools/qmgrab/session.h"

#include <cstring>

#include "tools/qmgrab/errors.h"

namespace qmgrab {

namespace {

bool Succeeded(Herror code) { return code <= H_MSG_OK; }

std::vector<std::string> Texts(const std::vector<host::Value>& values) {
  std::vector<std::string> out;
  for (const host::Value& v : values) {
    if (v.type == STRING_PAR) out.push_back(v.s);
  }
  return out;
}

}  // namespace

void LoadInterface(const std::string& directory) {
  if (!directory.empty()) host::SetInterfaceDirectory(directory);
  const Herror code = host::LoadInterface(kInterfaceName);
  if (Succeeded(code)) return;
  const std::string where = host::InterfaceDirectory();
  std::string what = "cannot load the interface " + host::InterfaceFileName(kInterfaceName) + " from " + where;
  if (code == H_MSG_FAIL) {
    what += " (it did not start: is the camera SDK QMCAMSDK_X64.dll where the registry's SdkPath says?";
#if !defined(_WIN32)
    what += " The registry file is QM_REGISTRY_FILE.";
#endif
    what += ")";
  }
  throw HostError(what, code);
}

const FGClass& InterfaceDefaults() {
  const FGClass* fgclass = host::InterfaceClass(kInterfaceName);
  if (fgclass == nullptr) throw ToolError("the interface is not loaded");
  return *fgclass;
}

Device::Device(const host::OpenParams& params) {
  const Herror code = host::OpenFramegrabber(params, &handle_);
  if (!Succeeded(code)) {
    handle_ = nullptr;
    throw HostError("open \"" + params.device + "\"", code);
  }
}

Device::~Device() {
  if (handle_ != nullptr) host::CloseFramegrabber(handle_);
}

std::string Device::name() const {
  return std::string(handle_->device, strnlen(handle_->device, sizeof handle_->device));
}

host::OpenParams OpenParamsFor(const std::string& device) {
  host::OpenParams params;
  params.name = kInterfaceName;
  params.device = device;
  return params;
}

GetResult GetParam(FGInstance* handle, const std::string& name) {
  GetResult result;
  result.code = host::GetFramegrabberParam(handle, name, result.values);
  if (!result.ok()) result.values.clear();
  return result;
}

ValueKind ExpectedKind(FGInstance* handle, const std::string& name) {
  for (const char* suffix : {"_values", "", "_range"}) {
    const GetResult answer = GetParam(handle, name + suffix);
    if (answer.ok() && !answer.values.empty()) return KindOf(answer.values.front());
  }
  return ValueKind::kUnknown;
}

host::Value SetParam(FGInstance* handle, const Assignment& assignment) {
  const host::Value value = ParseValue(assignment.name, assignment.value, ExpectedKind(handle, assignment.name));
  const Herror code = host::SetFramegrabberParam(handle, assignment.name, value);
  if (!Succeeded(code)) throw HostError("set " + assignment.name + "=" + assignment.value, code);
  return value;
}

InfoAnswer Info(int32_t query) {
  InfoAnswer answer;
  const Herror code = host::InfoFramegrabber(kInterfaceName, query, answer.text, answer.values);
  if (!Succeeded(code)) throw HostError("information query " + std::to_string(query), code);
  return answer;
}

ParameterNames PublishedParameters() {
  ParameterNames names;
  names.all = Texts(Info(4).values);
  names.readOnly = Texts(Info(13).values);
  names.writeOnly = Texts(Info(14).values);
  return names;
}

}  // namespace qmgrab
