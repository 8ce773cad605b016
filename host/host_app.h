// Application side of the host stand-in: the acquisition operators an application calls.
//
// They load an interface module by name, register it once (FGInit) and drive its instances through
// the class record exactly as the host does. Not used by the module. Operators serialise their calls
// into an interface, so the class routines never run concurrently. An application's callback may call
// the operators, also from the camera SDK's thread; it must not do so while another thread closes that
// instance or removes its callback: those wait for the camera's callback to end while holding the
// operators' lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "halcon_host.h"
#include "host_errors.h"

namespace host {

// A grabbed image handed to the application; the application owns it. The plane is given back when
// the Image ends or with FreeImage. Move-only.
struct QM_HOST_API Image {
  Himage img{};

  Image() = default;
  explicit Image(const Himage& created) : img(created) {}
  Image(Image&& other) noexcept : img(other.img) { other.img = Himage{}; }
  Image& operator=(Image&& other) noexcept;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image();

  bool empty() const { return img.kind == 0; }
};
QM_HOST_API void FreeImage(Image& image);

// A value the application passes or receives (integer, real or text).
struct QM_HOST_API Value {
  int32_t type = LONG_PAR;
  int64_t i = 0;
  double d = 0.0;
  std::string s;

  static Value Int(int64_t v);
  static Value Real(double v);
  static Value Text(std::string v);
};

// Open parameters as the application gives them (open_framegrabber's argument list). "default" (and
// -1 where noted) stands for the class record's default; the device text is passed on as given.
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

// Room the host gives the interface: images per grab, values per parameter read, LUT entries.
enum : int32_t { kMaxGrabImages = 16, kGetParamRoom = 8, kLutRoom = 4096 };

// Search directory for interface modules; default: the environment variable QM_HOST_INTERFACE_DIR,
// else the directory of the running program. An empty text restores the default.
QM_HOST_API void SetInterfaceDirectory(const std::string& dir);
QM_HOST_API std::string InterfaceDirectory();
QM_HOST_API std::string InterfaceFileName(const std::string& name);  // "Quelmar" -> "hAcqQuelmar.so"/".dll"

// Loads the interface (once per process) and runs FGInit once. Returns 2 or the error number.
QM_HOST_API Herror LoadInterface(const std::string& name, FGClass** fgclass_out = nullptr);
// Closes the interface's instances and releases the host's reference to the module library (the
// module may stay pinned). An instance that refuses to close keeps the interface loaded.
QM_HOST_API void UnloadInterface(const std::string& name);

// Opens a frame grabber: OpenRequest, host-allocated instance, Open. On failure nothing is kept.
QM_HOST_API Herror OpenFramegrabber(const OpenParams& params, FGInstance** handle);
// Closes an open instance. When the interface refuses, the instance stays open and valid.
QM_HOST_API Herror CloseFramegrabber(FGInstance* handle);
QM_HOST_API void CloseAllFramegrabbers();
// Open instances of an interface (or of all interfaces for an empty name).
QM_HOST_API int32_t OpenFramegrabberCount(const std::string& name = "");

// Grabs replace `images` on success and leave it untouched on failure; images the interface created
// before a failure are freed by the host.
QM_HOST_API Herror GrabImage(FGInstance* handle, std::vector<Image>& images);
QM_HOST_API Herror GrabImageStart(FGInstance* handle, double max_delay = -1.0);
QM_HOST_API Herror GrabImageAsync(FGInstance* handle, double max_delay, std::vector<Image>& images);
// Grab-data requests: images as for GrabImage; the stand-in has no region or data objects.
QM_HOST_API Herror GrabData(FGInstance* handle, std::vector<Image>& images);
QM_HOST_API Herror GrabDataAsync(FGInstance* handle, double max_delay, std::vector<Image>& images);

QM_HOST_API Herror SetFramegrabberParam(FGInstance* handle, const std::string& name, const Value& value);
// A list of values: the interface receives them all and reads as many as it handles.
QM_HOST_API Herror SetFramegrabberParam(FGInstance* handle, const std::string& name, const std::vector<Value>& values);
// Replaces `values` on success; leaves it untouched on failure.
QM_HOST_API Herror GetFramegrabberParam(FGInstance* handle, const std::string& name, std::vector<Value>& values);
// info_framegrabber: query by number; works without an open instance. Outputs replaced on success.
QM_HOST_API Herror InfoFramegrabber(const std::string& name, int32_t query, std::string& info,
                                    std::vector<Value>& values);

QM_HOST_API Herror SetFramegrabberCallback(FGInstance* handle, const std::string& type, FGCallback callback,
                                           void* user_context);
QM_HOST_API Herror GetFramegrabberCallback(FGInstance* handle, const std::string& type, FGCallback* callback,
                                           void** user_context);
QM_HOST_API Herror SetFramegrabberLut(FGInstance* handle, const std::vector<int32_t>& lut);
QM_HOST_API Herror GetFramegrabberLut(FGInstance* handle, int32_t* num_entries);

// The class record of a loaded interface, or null.
QM_HOST_API FGClass* InterfaceClass(const std::string& name = "Quelmar");

// ---- In-process interfaces ----
// For programs that link an interface's code instead of loading its file (the module's unit tests,
// fault sweeps and fuzz targets): the same operators, entered with the record in the program's hands.

// Registers `init` as the interface `name` as LoadInterface registers a loaded module (FGInit once,
// the same checks). An in-process interface of that name registered before is replaced; its
// instances are forgotten, not closed (the program starts its interface afresh).
QM_HOST_API Herror AttachInterface(const std::string& name, FGInitProc init, FGClass** fgclass_out = nullptr);
// Fills `rec` with the open parameters as OpenFramegrabber fills the record it allocates ("default"
// taking the class default); the generic values point into `generic_texts` and `generic`.
QM_HOST_API Herror FillOpenRecord(const OpenParams& params, FGInstance* rec, std::vector<std::string>& generic_texts,
                                  std::vector<Hcpar>& generic);
// Opens a record filled by FillOpenRecord (and perhaps changed since) as OpenFramegrabber opens its own:
// open request, class element, open. The program owns the record; it must stay valid until
// CloseFramegrabber closes it (or the interface is attached again). On failure nothing is kept.
QM_HOST_API Herror OpenRecordFramegrabber(FGInstance* rec);

}  // namespace host
