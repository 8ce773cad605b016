// The tool's hold on the acquisition interface: loading it, opening a device, and the parameter
// calls with their typing rules. Everything goes through the host's application operators.
#include "tools/qmgrab/session.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tools/qmgrab/errors.h"
#include "tools/qmgrab/installation.h"

namespace qmgrab {

namespace {

// Loads the acquisition interface through the host, opens devices on it, and reads, sets and
// verifies their parameters. LoadInterface has to come first; InterfaceDefaults throws while the
// host has no class record. A setting runs from ApplySetting to SetParam, which learns the type
// from ExpectedKind, parses the text and sends it, and then back through GetParam for comparison.
// A failed load, open, set or information query becomes a HostError, whereas GetParam returns its
// code for the caller to judge.
bool Succeeded(Herror code) { return code <= H_MSG_OK; }

std::vector<std::string> Texts(const std::vector<host::Value>& values) {
  std::vector<std::string> out;
  for (const host::Value& v : values) {
    if (v.type == STRING_PAR) out.push_back(v.s);
  }
  return out;
}

#ifndef QMGRAB_INSTALLED_INTERFACE_DIR
#define QMGRAB_INSTALLED_INTERFACE_DIR ""
#endif

// The interface folder of an installation: QMGRAB_INSTALLED_INTERFACE_DIR (relative, '/' between
// its parts) from the program's folder, when no folder is named (neither --interface-dir nor
// QM_HOST_INTERFACE_DIR) and that folder exists; else empty, which keeps the host's search directory
// (the program's own folder). Built as text, so the program folder's bytes stay as the system gave them.
std::string InstalledInterfaceDirectory() {
  const char* named = std::getenv("QM_HOST_INTERFACE_DIR");
  std::string relative = QMGRAB_INSTALLED_INTERFACE_DIR;
  // A variable that is set but empty counts as not set.
  if ((named != nullptr && *named != '\0') || relative.empty()) return {};
  std::string folder = host::InterfaceDirectory();  // nothing named: the program's folder
  // Each leading "../" removes one folder from the end: "/opt/app/bin" with "../lib/x" becomes
  // "/opt/app" and "lib/x", joined below as "/opt/app/lib/x". When no separator is left to cut at,
  // the search gives up with an empty result.
  while (relative.compare(0, 3, "../") == 0) {
    const size_t cut = folder.find_last_of("/\\");
    if (cut == std::string::npos) return {};
    folder.erase(cut);
    relative.erase(0, 3);
  }
#if defined(_WIN32)
  for (char& c : relative) c = c == '/' ? '\\' : c;
  folder += '\\';
#else
  folder += '/';
#endif
  folder += relative;
  std::error_code ec;
  // The error_code form does not throw for a path that cannot be examined; such a folder counts as
  // absent.
  if (!std::filesystem::is_directory(folder, ec)) return {};
  return folder;
}

}  // namespace

void LoadInterface(const std::string& directory) {
  if (!directory.empty()) {
    host::SetInterfaceDirectory(directory);
  } else if (const std::string installed = InstalledInterfaceDirectory(); !installed.empty()) {
    host::SetInterfaceDirectory(installed);
  }
  const Herror code = host::LoadInterface(kInterfaceName);
  const Installation installation = ReadInstallation();
  if (Succeeded(code)) {
    // The interface's messages are in the language the registry chooses, compared as it compares them.
    SetMessageCodePage(installation.language && *installation.language == "TradChinese" ? MessageCodePage::kBig5
                                                                                        : MessageCodePage::kGbk);
    return;
  }
  const std::string where = host::InterfaceDirectory();
  std::string what = "cannot load the interface " + host::InterfaceFileName(kInterfaceName) + " from " + where;
  if (code == H_MSG_FAIL) {
    throw HostError(what, code, HostError::Meaning{"the interface did not start: " + StartFailureHint(installation)});
  }
  // On Windows a module that cannot start refuses to load at all.
  std::error_code ec;
  const bool moduleThere =
      std::filesystem::is_regular_file(std::filesystem::path(where) / host::InterfaceFileName(kInterfaceName), ec);
  if (code == host::kErrNoInterface && moduleThere && InstallationIncomplete(installation)) {
    throw HostError(what, code, "the module refuses to load when it cannot start: " + StartFailureHint(installation));
  }
  throw HostError(what, code);
}

// Returns a reference to the host's own record, not a copy.
const FGClass& InterfaceDefaults() {
  const FGClass* fgclass = host::InterfaceClass(kInterfaceName);
  if (fgclass == nullptr) throw ToolError("the interface is not loaded");
  return *fgclass;
}

namespace {

// Ignores case for A to Z only, independent of the locale: "gray" equals "Gray". The length check
// first keeps the loop within both texts.
bool SameText(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// What in the open parameters the interface refuses with 5326, where the tool can tell.
std::string OpenRefusalHint(const host::OpenParams& params) {
  const int32_t bits = params.bits_per_channel < 0 ? InterfaceDefaults().bits_per_channel : params.bits_per_channel;
  const std::string space = params.color_space == "default" ? InterfaceDefaults().color_space : params.color_space;
  const bool grey = SameText(space, "Gray") || SameText(space, "RAW");
  if (grey && bits != 8 && bits != 10 && bits != 12) {
    return space + " takes 8, 10 or 12 bits per channel, not " + std::to_string(bits);
  }
  if (SameText(space, "BGR24") && bits != 8) return "BGR24 takes 8 bits per channel, not " + std::to_string(bits);
  if (!grey && !SameText(space, "BGR24")) return "the colour space is Gray, RAW or BGR24, not " + space;
  if (params.port < 0 || params.port > 3) return "the port is 0 to 3";
  if (SameText(params.external_trigger, "true")) {
    return "the camera may have two trigger modes or fewer, too few for external trigger; or it offers no media "
           "type of " +
           std::to_string(bits) + " bits";
  }
  return "the camera offers no media type of " + std::to_string(bits) + " bits";
}

// What the tool can tell about a device text the interface found no camera for (5302): the names of
// the cameras there are, or that the text is a camera's name without its port; empty when the text
// names a camera (which then could not be initialised: open elsewhere, or failing).
std::string NoSuchDeviceHint(const std::string& device) {
  std::vector<std::string> names;
  try {
    for (const host::Value& entry : Info(12).values) {
      if (entry.type == STRING_PAR) names.push_back(entry.s);
    }
  } catch (const HostError&) {
    return "";
  }
  if (names.empty() || SameText(device, "default")) return "";
  std::string list;
  for (const std::string& name : names) {
    if (SameText(device, name.c_str())) return "";
    const size_t at = name.find('@');
    if (at != std::string::npos && SameText(device, name.substr(0, at).c_str())) {
      return "the device name lacks its port: the camera is " + name;
    }
    list += (list.empty() ? "" : ", ") + name;
  }
  return "no camera is named \"" + device + "\"; the cameras: " + list;
}

}  // namespace

Device::Device(const host::OpenParams& params) {
  const Herror code = host::OpenFramegrabber(params, &handle_);
  if (!Succeeded(code)) {
    handle_ = nullptr;
    std::string what = "open \"" + params.device + "\"";
    if (code == H_ERR_FGWPV) throw HostError(what, code, OpenRefusalHint(params));
    if (code == H_ERR_FGNV) {
      const std::string hint = NoSuchDeviceHint(params.device);
      if (!hint.empty()) throw HostError(what, code, hint);
    }
    throw HostError(what, code);
  }
}

Device::~Device() {
  if (handle_ != nullptr) host::CloseFramegrabber(handle_);
}

std::string Device::name() const {
  // The length is bounded by the array, so a name that fills it without a closing NUL is not read
  // past its end.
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
  // A failed get never hands on values the host may have filled in before failing.
  if (!result.ok()) result.values.clear();
  return result;
}

ValueKind ExpectedKind(FGInstance* handle, const std::string& name) {
  // For "Gain" this asks Gain_values, Gain, then Gain_range, and the first non-empty answer
  // decides by its first value alone. Failed gets are passed over, so a write-only parameter can
  // still get its type from its list or range.
  for (const char* suffix : {"_values", "", "_range"}) {
    const GetResult answer = GetParam(handle, name + suffix);
    if (answer.ok() && !answer.values.empty()) return KindOf(answer.values.front());
  }
  return ValueKind::kUnknown;
}

host::Value SetParam(FGInstance* handle, const Assignment& assignment) {
  host::Value value = ParseValue(assignment.name, assignment.value, ExpectedKind(handle, assignment.name));
  const Herror code = host::SetFramegrabberParam(handle, assignment.name, value);
  if (!Succeeded(code)) throw HostError("set " + assignment.name + "=" + assignment.value, code);
  return value;
}

SetOutcome ApplySetting(FGInstance* handle, const Assignment& assignment) {
  SetOutcome outcome;
  outcome.sent = SetParam(handle, assignment);
  outcome.held = GetParam(handle, assignment.name);
  // A parameter that cannot be read back is no error: the outcome carries the failed get, and both
  // remarks stay empty.
  if (!outcome.held.ok()) return outcome;
  // An empty or multiple answer counts as not held, even if one of its values matches.
  if (outcome.held.values.size() != 1 || !SameValue(outcome.sent, outcome.held.values.front())) {
    outcome.notHeld = "asked " + FormatValue(outcome.sent) + ", the camera holds " + FormatValues(outcome.held.values);
    return outcome;
  }
  const GetResult range = GetParam(handle, assignment.name + "_range");
  const KindOfNumber number = NumberOf(outcome.sent);
  // Only a four-value range with numeric first and second entries is judged, those two being the
  // bounds, both inclusive. With 0 and 40, a held 50 earns the remark and 40 does not. Text values
  // skip the test.
  if (number.is && range.ok() && range.values.size() == 4) {
    const KindOfNumber low = NumberOf(range.values[0]), high = NumberOf(range.values[1]);
    if (low.is && high.is && (number.value < low.value || number.value > high.value)) {
      outcome.outsideRange = FormatValue(outcome.sent) + " lies outside the published range " +
                             FormatValue(range.values[0]) + ".." + FormatValue(range.values[1]) +
                             "; the camera holds it";
    }
  }
  return outcome;
}

InfoAnswer Info(int32_t query) {
  InfoAnswer answer;
  const Herror code = host::InfoFramegrabber(kInterfaceName, query, answer.text, answer.values);
  if (!Succeeded(code)) throw HostError("information query " + std::to_string(query), code);
  return answer;
}

ParameterNames PublishedParameters() {
  ParameterNames names;
  // The three lists are independent answers; callers match them by name, as CurrentSettings does.
  names.all = Texts(Info(4).values);
  names.readOnly = Texts(Info(13).values);
  names.writeOnly = Texts(Info(14).values);
  return names;
}

}  // namespace qmgrab
