// Application side of the host stand-in: the acquisition operators an application calls.
//
// They load an interface module by name, register it once (FGInit) and drive its instances through
// the class record exactly as the host does. Not used by the module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "halcon_host.h"

namespace host {

// A grabbed image handed to the application; the application owns it (FreeImage or ImageOwner).
struct Image {
  Himage img{};
};
void FreeImage(Image& image);

// A value the application passes or receives (integer, real or text).
struct Value {
  int32_t type = LONG_PAR;
  int64_t i = 0;
  double d = 0.0;
  std::string s;

  static Value Int(int64_t v);
  static Value Real(double v);
  static Value Text(std::string v);
};

// Open parameters as the application gives them (open_framegrabber's argument list).
struct OpenParams {
  std::string name = "Quelmar";
  int32_t horizontal_resolution = 1;
  int32_t vertical_resolution = 1;
  int32_t image_width = 0;
  int32_t image_height = 0;
  int32_t start_row = 0;
  int32_t start_column = 0;
  std::string field = "default";  // not forwarded: field is an integer member in the instance
  int32_t bits_per_channel = -1;  // -1: the class default
  std::string color_space = "default";
  double gain = -1.0;
  std::string external_trigger = "false";
  std::string camera_type = "default";
  std::string device = "default";
  int32_t port = 0;
  int32_t line_in = -1;  // -1: the class default
  std::vector<Value> generic = {Value::Int(-1)};
};

// Search directory for interface modules; default: the environment variable QM_HOST_INTERFACE_DIR,
// else the directory of the running program.
void SetInterfaceDirectory(const std::string& dir);
std::string InterfaceFileName(const std::string& name);  // "Quelmar" -> "hAcqQuelmar.so"/".dll"

// Loads the interface (once per process) and runs FGInit once. Returns 2 or the error number.
Herror LoadInterface(const std::string& name, FGClass** fgclass_out = nullptr);
// Releases the host's reference to the module library (the module may stay pinned).
void UnloadInterface(const std::string& name);

// Opens a frame grabber: OpenRequest, host-allocated instance, Open. On failure nothing is kept.
Herror OpenFramegrabber(const OpenParams& params, FGInstance** handle);
Herror CloseFramegrabber(FGInstance* handle);
void CloseAllFramegrabbers();

Herror GrabImage(FGInstance* handle, std::vector<Image>& images);
Herror GrabImageStart(FGInstance* handle, double max_delay = -1.0);
Herror GrabImageAsync(FGInstance* handle, double max_delay, std::vector<Image>& images);
Herror GrabData(FGInstance* handle, std::vector<Image>& images);
Herror GrabDataAsync(FGInstance* handle, double max_delay, std::vector<Image>& images);

Herror SetFramegrabberParam(FGInstance* handle, const std::string& name, const Value& value);
Herror GetFramegrabberParam(FGInstance* handle, const std::string& name, std::vector<Value>& values);
// info_framegrabber: query by number; works without an open instance.
Herror InfoFramegrabber(const std::string& name, int32_t query, std::string& info, std::vector<Value>& values);

Herror SetFramegrabberCallback(FGInstance* handle, const std::string& type, FGCallback callback,
                               void* user_context);
Herror GetFramegrabberCallback(FGInstance* handle, const std::string& type, FGCallback* callback,
                               void** user_context);
Herror SetFramegrabberLut(FGInstance* handle, const std::vector<int32_t>& lut);
Herror GetFramegrabberLut(FGInstance* handle, int32_t* num_entries);

// The class record of a loaded interface, or null.
FGClass* InterfaceClass(const std::string& name = "Quelmar");

}  // namespace host
