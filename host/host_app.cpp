// Application operators of the host stand-in: interface loading and the drive of the class record.
#include "host_app.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "host_library.h"
#include "host_state.h"

namespace host {

namespace {

// The procedure handle the host passes to every routine (the interface does not look into it).
int g_procToken = 0;
Hproc_handle Proc() { return &g_procToken; }

// One open instance: the host-allocated record and the generic values it points to, or (for an
// in-process interface) a record the program owns.
struct InstanceRecord {
  FGInstance own{};
  // Points at `own` by default, or at the caller's record after OpenRecordFramegrabber. Because
  // the struct can point into itself, it is kept behind a unique_ptr and not copied or moved.
  FGInstance* inst = &own;
  // Backing storage for the text pointers in `generic`; it has to live, unchanged, as long as the
  // instance may read them.
  std::vector<std::string> genericTexts;
  std::vector<Hcpar> generic;
};

struct Interface {
  std::string name;
  void* library = nullptr;  // null for an in-process interface
  // On the heap so that its address stays fixed: every instance points back to it and
  // LoadInterface hands it out.
  std::unique_ptr<FGClass> fgclass;
  // The application's handle is the address of a record, so the records are held by pointer and
  // stay put when this vector grows or shrinks.
  std::vector<std::unique_ptr<InstanceRecord>> open;
};

// Operators hold `mutex` while they run a class routine, so routines of one class never overlap; it is
// recursive because an application's callback may run an operator inside a routine's call.
struct AppState {
  // Guards all the fields below and the interfaces they lead to. Functions ending in Locked, and
  // FindInstance, expect the caller to hold it.
  std::recursive_mutex mutex;
  bool directorySet = false;
  std::string directory;
  std::map<std::string, std::unique_ptr<Interface>> interfaces;
};

AppState& App() {
  static AppState* app = new AppState;  // never destroyed: modules may outlive static destruction
  return *app;
}

using Lock = std::lock_guard<std::recursive_mutex>;

// Texts reach the interface as C strings, where an embedded NUL would silently cut them short, so
// such texts are refused instead.
bool HasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// The name goes into the class record's 64-byte field, so 63 characters is the longest accepted.
// It also becomes part of a file name, hence no path separators or colon.
bool ValidName(const std::string& name) {
  return !name.empty() && name.size() < sizeof(FGClass::name) && !HasNul(name) &&
         name.find_first_of("/\\:") == std::string::npos;
}

// The record's text up to its terminator or its end.
std::string RecordText(const char (&text)[FG_TEXT_LEN]) {
  const void* end = std::memchr(text, '\0', FG_TEXT_LEN);
  return std::string(text,
                     end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : size_t{FG_TEXT_LEN});
}

// A text of 1023 characters just fits with its terminator; a longer one is refused, not truncated,
// and leaves dst unchanged.
bool CopyText(char (&dst)[FG_TEXT_LEN], const std::string& src) {
  if (src.size() >= FG_TEXT_LEN || HasNul(src)) return false;
  std::memcpy(dst, src.c_str(), src.size() + 1);
  return true;
}

// The operators call these pointers without a null check, so a class missing even one is turned
// down at registration.
bool RoutinesComplete(const FGClass& c) {
  return c.OpenRequest && c.Open && c.Close && c.Grab && c.GrabStart && c.GrabAsync && c.GrabData && c.GrabDataAsync &&
         c.Info && c.SetParam && c.GetParam && c.SetLut && c.GetLut && c.SetCallback && c.GetCallback;
}

// Registration: FGInit fills a fresh class record, which must offer every routine and a usable
// instance count. On failure nothing is kept (the caller releases the library).
Herror RegisterLocked(const std::string& name, void* library, FGInitProc init, Interface** out) {
  // The interface is built aside and enters the map only after every check has passed, so an early
  // return simply destroys it.
  auto itf = std::make_unique<Interface>();
  itf->name = name;
  itf->library = library;
  itf->fgclass = std::make_unique<FGClass>();  // zero-filled
  // Copies the terminator too. The length is not checked here: callers must have passed the name
  // through ValidName.
  std::memcpy(itf->fgclass->name, name.c_str(), name.size() + 1);
  itf->fgclass->library = library;
  Herror r = init(Proc(), itf->fgclass.get());
  if (r > H_MSG_OK) return r;
  const FGClass& c = *itf->fgclass;
  if (!c.available || !RoutinesComplete(c) || c.max_instances < 1 || c.max_instances > FG_MAX_INST)
    return kErrInterfaceUnusable;
  *out = itf.get();
  // Moving the unique_ptr does not move the object, so the pointer just stored in *out stays good.
  App().interfaces[name] = std::move(itf);
  return H_MSG_OK;
}

Herror LoadLocked(const std::string& name, Interface** out) {
  AppState& app = App();
  if (!ValidName(name)) return kErrBadArgument;
  auto found = app.interfaces.find(name);
  // A loaded interface is returned as it is: FGInit does not run again, and a directory changed
  // since then has no effect on it.
  if (found != app.interfaces.end()) {
    *out = found->second.get();
    return H_MSG_OK;
  }
  std::string dir = InterfaceDirectory();
  std::string path = dir;
  // Adds a separator only if the folder does not end in one. An empty folder leaves the bare file
  // name, which the system's library search then resolves.
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += detail::kPathSeparator;
  path += InterfaceFileName(name);
  void* library = detail::OpenLibrary(path);
  if (library == nullptr) return kErrNoInterface;
  auto init = reinterpret_cast<FGInitProc>(detail::FindSymbol(library, "FGInit"));
  if (init == nullptr) {
    detail::CloseLibrary(library);
    return kErrNoInitEntry;
  }
  // Registration does not close the library when it fails, so that is done here, after the
  // half-built class record has gone.
  Herror r = RegisterLocked(name, library, init, out);
  if (r > H_MSG_OK) detail::CloseLibrary(library);
  return r;
}

// The interface and position of an open instance; false for any other pointer.
bool FindInstance(FGInstance* handle, Interface** itf, size_t* pos) {
  if (handle == nullptr) return false;
  for (auto& entry : App().interfaces) {
    auto& open = entry.second->open;
    for (size_t i = 0; i < open.size(); ++i) {
      // Only addresses are compared and the handle is not dereferenced, so a stale or foreign
      // pointer can be looked up without reading through it.
      if (open[i]->inst == handle) {
        *itf = entry.second.get();
        *pos = i;
        return true;
      }
    }
  }
  return false;
}

bool ValidValue(const Value& v) {
  return v.type == LONG_PAR || v.type == DOUBLE_PAR || (v.type == STRING_PAR && !HasNul(v.s));
}

// Host values for a list of application values; the texts point into `texts`, which must outlive them.
void ToHost(const std::vector<Value>& values, std::vector<std::string>& texts, std::vector<Hcpar>& out) {
  texts.clear();
  // Without this reserve a later push_back could reallocate and move the strings. A short string
  // keeps its characters inside the object, so pointers already stored in `out` would dangle.
  texts.reserve(values.size());
  out.assign(values.size(), Hcpar{});
  for (size_t i = 0; i < values.size(); ++i) {
    const Value& v = values[i];
    out[i].type = v.type;
    if (v.type == LONG_PAR) {
      out[i].par.l = v.i;
    } else if (v.type == DOUBLE_PAR) {
      out[i].par.f = v.d;
    } else {
      texts.push_back(v.s);
      // Gives the writable char* that Hcpar wants; for an empty string it points at the
      // terminator.
      out[i].par.s = &texts.back()[0];
    }
  }
}

// Application values from the interface's answer; false when an element is not a valid value.
bool FromHost(const Hcpar* values, int32_t num, std::vector<Value>& out) {
  // The caller must already have checked that `num` elements are readable. Texts are copied, so
  // the result outlives the interface's memory. When false is returned `out` may be partly filled,
  // which is why callers pass a local list.
  out.clear();
  for (int32_t i = 0; i < num; ++i) {
    const Hcpar& p = values[i];
    if (p.type == LONG_PAR) {
      out.push_back(Value::Int(p.par.l));
    } else if (p.type == DOUBLE_PAR) {
      out.push_back(Value::Real(p.par.f));
    } else if (p.type == STRING_PAR && p.par.s != nullptr) {
      out.push_back(Value::Text(p.par.s));
    } else {
      return false;
    }
  }
  return true;
}

// Fills the instance's open parameters from the application's, "default" taking the class default.
Herror FillOpenParameters(const OpenParams& p, const FGClass& c, FGInstance& inst,
                          std::vector<std::string>& genericTexts, std::vector<Hcpar>& generic) {
  // Sizes and offsets are passed on as given. Where a class default can be asked for, the request
  // is -1 for a number and "default" for a text.
  inst.horizontal_resolution = p.horizontal_resolution;
  inst.vertical_resolution = p.vertical_resolution;
  inst.image_width = p.image_width;
  inst.image_height = p.image_height;
  inst.start_row = p.start_row;
  inst.start_col = p.start_column;
  inst.field = c.field;
  inst.bits_per_channel = p.bits_per_channel == -1 ? c.bits_per_channel : p.bits_per_channel;
  if (!CopyText(inst.color_space, p.color_space == "default" ? RecordText(c.color_space) : p.color_space))
    return kErrBadArgument;
  // For example, a gain of -1.0 takes the class's gain, while 2.5 is stored as 2.5f.
  inst.gain = p.gain == -1.0 ? c.gain : static_cast<float>(p.gain);
  if (p.external_trigger == "true")
    inst.external_trigger = true;
  else if (p.external_trigger == "false")
    inst.external_trigger = false;
  else if (p.external_trigger == "default")
    inst.external_trigger = c.external_trigger;
  else
    return kErrBadArgument;
  if (!CopyText(inst.camera_type, p.camera_type == "default" ? RecordText(c.camera_type) : p.camera_type))
    return kErrBadArgument;
  // The device, like the port, is passed through without substitution: the text "default" reaches
  // the interface as it stands.
  if (!CopyText(inst.device, p.device)) return kErrBadArgument;
  inst.port = p.port;
  inst.line_in = p.line_in == -1 ? c.line_in : p.line_in;
  // num_generic is a 32-bit field, so a list whose size would not fit is refused before the cast
  // below.
  if (HasNul(p.field) || p.generic.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return kErrBadArgument;
  for (const Value& v : p.generic)
    if (!ValidValue(v)) return kErrBadArgument;
  ToHost(p.generic, genericTexts, generic);
  // The instance now points into the vector's storage, so neither `generic` nor `genericTexts` may
  // change while the record is in use. An empty list is given as null with a count of 0.
  inst.generic = generic.empty() ? nullptr : generic.data();
  inst.num_generic = static_cast<int32_t>(generic.size());
  return H_MSG_OK;
}

// Hands the images of a finished grab to the application. On success the first `num` records must
// hold new images; everything else the interface created is freed.
Herror CollectImages(Herror r, Himage* created, int32_t num, std::vector<Image>& images) {
  // A fault is a routine that reports success but gives a count outside 0 to kMaxGrabImages, or a
  // counted record that holds no live image.
  bool fault = false;
  if (r <= H_MSG_OK) {
    fault = num < 0 || num > kMaxGrabImages;
    for (int32_t i = 0; !fault && i < num; ++i) fault = !detail::IsLiveImage(created[i]);
  }
  if (r > H_MSG_OK || fault) {
    // A failed grab may still have created some images, so every slot is released, whatever `num`
    // says. This is why callers zero the whole array before the grab.
    for (int32_t i = 0; i < kMaxGrabImages; ++i) detail::ReleaseImage(created[i]);
    return fault ? kErrInterfaceFault : r;
  }
  std::vector<Image> out;
  out.reserve(static_cast<size_t>(num));
  // Each Image takes over its record and frees it on destruction. Slots past `num` are released
  // next; with num 1, slots 1 and up go.
  for (int32_t i = 0; i < num; ++i) out.emplace_back(created[i]);
  for (int32_t i = num; i < kMaxGrabImages; ++i) detail::ReleaseImage(created[i]);
  // The application's list is replaced only here, so after a failed grab it still holds its
  // earlier images.
  images = std::move(out);
  return r;
}

// Runs `call` for an open instance under the operator lock; kErrBadHandle for any other pointer.
Herror WithInstance(FGInstance* handle, const std::function<Herror(FGClass&, FGInstance*)>& call) {
  // The one mutex covers all interfaces and is held until `call` returns, so a grab waiting for a
  // frame also holds up operators on other threads.
  Lock lock(App().mutex);
  Interface* itf = nullptr;
  size_t pos = 0;
  if (!FindInstance(handle, &itf, &pos)) return kErrBadHandle;
  return call(*itf->fgclass, handle);
}

Herror CloseLocked(Interface& itf, size_t pos) {
  FGClass& c = *itf.fgclass;
  FGInstance* inst = itf.open[pos]->inst;
  Herror r = c.Close(Proc(), inst);
  if (r > H_MSG_OK) return r;  // the interface keeps the instance open: so does the host
  int32_t index = inst->host_index;
  // The element is cleared only if it still points at this instance, so an element holding
  // something else is left alone.
  if (index >= 0 && index < FG_MAX_INST && c.instance[index] == inst) c.instance[index] = nullptr;
  if (c.num_instances > 0) --c.num_instances;
  // Destroys the holder and with it a host-allocated record, so `inst` must not be used
  // afterwards. Later positions shift down by one, which is why loops that close several go from
  // the end.
  itf.open.erase(itf.open.begin() + static_cast<std::ptrdiff_t>(pos));
  return r;
}

// The host's open of a filled record: the open request, the class element pointed at the record,
// the open. On failure the element is cleared and the host keeps nothing.
Herror OpenLocked(Interface& itf, std::unique_ptr<InstanceRecord> rec) {
  FGClass& c = *itf.fgclass;
  // Checked here as well as in OpenFramegrabber, because OpenRecordFramegrabber comes straight to
  // this function.
  if (c.num_instances >= c.max_instances) return kErrInstanceLimit;
  FGInstance* inst = rec->inst;
  inst->fgclass = &c;
  inst->host_index = -1;

  FGInstance** element = c.OpenRequest(Proc(), inst);
  if (element == nullptr) return kErrInstanceLimit;
  // The returned address is checked as an integer, since C++ does not define an ordering between
  // pointers into unrelated objects. With 8-byte pointers, an address 24 bytes past the start is
  // element 3; one 20 bytes past it is refused as misaligned.
  auto first = reinterpret_cast<uintptr_t>(&c.instance[0]);
  auto at = reinterpret_cast<uintptr_t>(element);
  // NOLINTNEXTLINE(bugprone-sizeof-expression): the table's elements are pointers
  if (at < first || at >= first + sizeof(c.instance) || (at - first) % sizeof(FGInstance*) != 0 || *element != nullptr)
    return kErrInterfaceFault;  // not a free element of this class's table
  *element = inst;
  // NOLINTNEXTLINE(bugprone-sizeof-expression): the table's elements are pointers
  inst->host_index = static_cast<int32_t>((at - first) / sizeof(FGInstance*));

  // The class table already holds the instance at this point, as the routine contract requires of
  // the host.
  Herror r = c.Open(Proc(), inst);
  if (r > H_MSG_OK) {
    *element = nullptr;  // the record goes with `rec`
    return r;
  }
  // Counted only after a successful open, matching CloseLocked, which lowers the count only after
  // a successful close.
  ++c.num_instances;
  itf.open.push_back(std::move(rec));
  return r;
}

}  // namespace

// ---- Image and Value ----------------------------------------------------------------------------

Image& Image::operator=(Image&& other) noexcept {
  // Without this test a self-assignment would free the image it is meant to keep.
  if (this != &other) {
    FreeImage(*this);
    img = other.img;
    // Emptying the source leaves one owner; otherwise both destructors would release the same
    // image.
    other.img = Himage{};
  }
  return *this;
}

Image::~Image() { FreeImage(*this); }

void FreeImage(Image& image) {
  detail::ReleaseImage(image.img);
  // Blanking the record lets an image be freed early: the destructor, or a second call, then finds
  // an empty record.
  image.img = Himage{};
}

// The type tag set by these three makers decides which member ToHost reads; the other members keep
// their initial values.
Value Value::Int(int64_t v) {
  Value x;
  x.type = LONG_PAR;
  x.i = v;
  return x;
}

Value Value::Real(double v) {
  Value x;
  x.type = DOUBLE_PAR;
  x.d = v;
  return x;
}

Value Value::Text(std::string v) {
  Value x;
  x.type = STRING_PAR;
  x.s = std::move(v);
  return x;
}

// ---- Interfaces ---------------------------------------------------------------------------------

void SetInterfaceDirectory(const std::string& dir) {
  Lock lock(App().mutex);
  // An empty text withdraws the setting, so the environment variable and then the program's folder
  // apply again.
  App().directorySet = !dir.empty();
  App().directory = dir;
}

std::string InterfaceDirectory() {
  // LoadLocked calls this with the mutex already held, which works because it is recursive.
  Lock lock(App().mutex);
  if (App().directorySet) return App().directory;
  const char* env = std::getenv("QM_HOST_INTERFACE_DIR");
  if (env != nullptr && *env != '\0') return env;
  return detail::ProgramDirectory();
}

// "Quelmar" gives hAcqQuelmar.so or hAcqQuelmar.dll, depending on the platform's suffix.
std::string InterfaceFileName(const std::string& name) { return "hAcq" + name + detail::kModuleSuffix; }

Herror LoadInterface(const std::string& name, FGClass** fgclass_out) {
  Lock lock(App().mutex);
  Interface* itf = nullptr;
  Herror r = LoadLocked(name, &itf);
  // The record remains the host's property. The pointer is good until the interface is unloaded
  // or, for an in-process one, replaced by AttachInterface.
  if (fgclass_out != nullptr) *fgclass_out = r <= H_MSG_OK ? itf->fgclass.get() : nullptr;
  return r;
}

void UnloadInterface(const std::string& name) {
  Lock lock(App().mutex);
  auto found = App().interfaces.find(name);
  if (found == App().interfaces.end()) return;
  Interface& itf = *found->second;
  // The test comes before the decrement: with 3 open instances pos runs 2, 1, 0, and with none the
  // body is skipped.
  for (size_t pos = itf.open.size(); pos-- > 0;) CloseLocked(itf, pos);
  // An instance whose Close was refused is still in the list, and the library must stay loaded for
  // its routines. The interface then remains registered and can be unloaded later.
  if (!itf.open.empty()) return;  // the module still serves an instance
  if (itf.library != nullptr) detail::CloseLibrary(itf.library);
  App().interfaces.erase(found);
}

// A pure look-up: it does not load the interface, and a name not yet loaded gives null.
FGClass* InterfaceClass(const std::string& name) {
  Lock lock(App().mutex);
  auto found = App().interfaces.find(name);
  return found != App().interfaces.end() ? found->second->fgclass.get() : nullptr;
}

// ---- Open and close -----------------------------------------------------------------------------

Herror OpenFramegrabber(const OpenParams& params, FGInstance** handle) {
  if (handle == nullptr) return kErrBadArgument;
  *handle = nullptr;
  Lock lock(App().mutex);
  Interface* itf = nullptr;
  Herror r = LoadLocked(params.name, &itf);
  if (r > H_MSG_OK) return r;
  // Tested before the parameters, so a full class answers kErrInstanceLimit even when the
  // parameters are bad too.
  if (itf->fgclass->num_instances >= itf->fgclass->max_instances) return kErrInstanceLimit;
  auto rec = std::make_unique<InstanceRecord>();
  // Filled in its final place, because the instance will point into the vectors of the same
  // InstanceRecord.
  r = FillOpenParameters(params, *itf->fgclass, rec->own, rec->genericTexts, rec->generic);
  if (r > H_MSG_OK) return r;
  // Read before the move empties `rec`. The address stays valid on success, when the class's open
  // list takes the record over.
  FGInstance* inst = rec->inst;
  r = OpenLocked(*itf, std::move(rec));
  if (r <= H_MSG_OK) *handle = inst;
  return r;
}

Herror CloseFramegrabber(FGInstance* handle) {
  Lock lock(App().mutex);
  Interface* itf = nullptr;
  size_t pos = 0;
  // A handle that was already closed is no longer in any list, so closing it twice ends here.
  if (!FindInstance(handle, &itf, &pos)) return kErrBadHandle;
  return CloseLocked(*itf, pos);
}

void CloseAllFramegrabbers() {
  Lock lock(App().mutex);
  for (auto& entry : App().interfaces) {
    Interface& itf = *entry.second;
    // Results are ignored: an instance that refuses to close stays open and the loop goes on. The
    // interfaces themselves stay loaded.
    for (size_t pos = itf.open.size(); pos-- > 0;) CloseLocked(itf, pos);
  }
}

// An empty name counts the open instances of all interfaces; an unknown name gives 0.
int32_t OpenFramegrabberCount(const std::string& name) {
  Lock lock(App().mutex);
  size_t n = 0;
  for (auto& entry : App().interfaces)
    if (name.empty() || entry.first == name) n += entry.second->open.size();
  return static_cast<int32_t>(n);
}

// ---- Grabs --------------------------------------------------------------------------------------

Herror GrabImage(FGInstance* handle, std::vector<Image>& images) {
  return WithInstance(handle, [&](FGClass& c, FGInstance* inst) {
    // Zeroed so that CollectImages can tell slots the routine filled from those it left alone.
    Himage created[kMaxGrabImages] = {};
    int32_t num = 0;
    Herror r = c.Grab(Proc(), inst, created, &num);
    return CollectImages(r, created, num, images);
  });
}

Herror GrabImageStart(FGInstance* handle, double max_delay) {
  return WithInstance(handle, [&](FGClass& c, FGInstance* inst) { return c.GrabStart(Proc(), inst, max_delay); });
}

Herror GrabImageAsync(FGInstance* handle, double max_delay, std::vector<Image>& images) {
  return WithInstance(handle, [&](FGClass& c, FGInstance* inst) {
    Himage created[kMaxGrabImages] = {};
    int32_t num = 0;
    Herror r = c.GrabAsync(Proc(), inst, max_delay, created, &num);
    return CollectImages(r, created, num, images);
  });
}

Herror GrabData(FGInstance* handle, std::vector<Image>& images) {
  return WithInstance(handle, [&](FGClass& c, FGInstance* inst) {
    Himage created[kMaxGrabImages] = {};
    // The routine's signature needs the region and data outputs; the application receives the
    // images alone.
    int32_t num = 0, numRegion = 0, numData = 0;
    void* region = nullptr;
    Hcpar* data = nullptr;
    Herror r = c.GrabData(Proc(), inst, created, &num, &region, &numRegion, &data, &numData);
    return CollectImages(r, created, num, images);
  });
}

Herror GrabDataAsync(FGInstance* handle, double max_delay, std::vector<Image>& images) {
  return WithInstance(handle, [&](FGClass& c, FGInstance* inst) {
    Himage created[kMaxGrabImages] = {};
    int32_t num = 0, numRegion = 0, numData = 0;
    void* region = nullptr;
    Hcpar* data = nullptr;
    Herror r = c.GrabDataAsync(Proc(), inst, max_delay, created, &num, &region, &numRegion, &data, &numData);
    return CollectImages(r, created, num, images);
  });
}

// ---- Parameters and information -----------------------------------------------------------------

Herror SetFramegrabberParam(FGInstance* handle, const std::string& name, const Value& value) {
  return SetFramegrabberParam(handle, name, std::vector<Value>{value});
}

Herror SetFramegrabberParam(FGInstance* handle, const std::string& name, const std::vector<Value>& values) {
  return WithInstance(handle, [&](FGClass& c, FGInstance* inst) -> Herror {
    // The routine gets the address of the first value but no count, so an empty list would leave
    // it nothing to read. A bad handle has been reported before this check.
    if (values.empty() || HasNul(name)) return kErrBadArgument;
    for (const Value& v : values)
      if (!ValidValue(v)) return kErrBadArgument;
    // These hold the converted values just for the duration of the call; an interface that wants
    // to keep a text must copy it.
    std::vector<std::string> texts;
    std::vector<Hcpar> par;
    ToHost(values, texts, par);
    return c.SetParam(Proc(), inst, name.c_str(), par.data());
  });
}

Herror GetFramegrabberParam(FGInstance* handle, const std::string& name, std::vector<Value>& values) {
  return WithInstance(handle, [&](FGClass& c, FGInstance* inst) -> Herror {
    if (HasNul(name)) return kErrBadArgument;
    // Exactly the room the host promises, on the heap, so that a write past it is caught.
    std::vector<Hcpar> room(kGetParamRoom);
    int32_t num = 0;
    Herror r = c.GetParam(Proc(), inst, name.c_str(), room.data(), &num);
    if (r > H_MSG_OK) return r;
    std::vector<Value> out;
    // The count is checked before FromHost uses it as a loop bound. `values` is assigned only
    // after the whole answer converts, so on failure the caller's list is unchanged.
    if (num < 0 || num > kGetParamRoom || !FromHost(room.data(), num, out)) return kErrInterfaceFault;
    values = std::move(out);
    return r;
  });
}

Herror InfoFramegrabber(const std::string& name, int32_t query, std::string& info, std::vector<Value>& values) {
  Lock lock(App().mutex);
  Interface* itf = nullptr;
  Herror r = LoadLocked(name, &itf);
  if (r > H_MSG_OK) return r;
  char* text = nullptr;
  Hcpar* list = nullptr;
  int32_t num = 0;
  r = itf->fgclass->Info(Proc(), query, &text, &list, &num);
  // The value list belongs to the host once the routine returns; it must be memory of this host.
  size_t bytes = 0;
  // A list that did not come from this host's allocator is neither read nor freed; after a
  // successful query it makes the result kErrInterfaceFault.
  bool ours = list == nullptr || detail::HostBlockSize(list, &bytes);
  if (r <= H_MSG_OK) {
    std::vector<Value> out;
    // The claimed count must fit the block: 3 values of 16 bytes need at least 48. Testing for a
    // negative count first keeps the cast to unsigned from turning it into a huge number.
    bool fits = num >= 0 && (num == 0 || list != nullptr) &&
                static_cast<uint64_t>(num) * sizeof(Hcpar) <= static_cast<uint64_t>(bytes);
    if (!ours || !fits || !FromHost(list, num, out)) {
      r = kErrInterfaceFault;
    } else {
      // The contract hands over just the value list, so the text is copied and its memory left to
      // the interface.
      info = text != nullptr ? text : "";
      values = std::move(out);
    }
  }
  // Freed after a failed query as well. The converted values are copies and do not point into it.
  if (list != nullptr && ours) detail::FreeHostMemory(list);
  return r;
}

// ---- Callbacks and look-up tables ---------------------------------------------------------------

Herror SetFramegrabberCallback(FGInstance* handle, const std::string& type, FGCallback callback, void* user_context) {
  return WithInstance(handle, [&](FGClass& c, FGInstance* inst) -> Herror {
    if (HasNul(type)) return kErrBadArgument;
    // A null callback is passed on like any other; that is how an application removes one.
    return c.SetCallback(Proc(), inst, type.c_str(), callback, user_context);
  });
}

Herror GetFramegrabberCallback(FGInstance* handle, const std::string& type, FGCallback* callback, void** user_context) {
  return WithInstance(handle, [&](FGClass& c, FGInstance* inst) -> Herror {
    // The routine writes through both pointers, so a null one is refused before the call.
    if (callback == nullptr || user_context == nullptr || HasNul(type)) return kErrBadArgument;
    return c.GetCallback(Proc(), inst, type.c_str(), callback, user_context);
  });
}

Herror SetFramegrabberLut(FGInstance* handle, const std::vector<int32_t>& lut) {
  return WithInstance(handle, [&](FGClass& c, FGInstance* inst) -> Herror {
    if (lut.size() > static_cast<size_t>(kLutRoom)) return kErrBadArgument;
    // One table serves all three channels. Each gets its own copy because the routine takes
    // writable pointers and could change one without affecting the others.
    std::vector<int32_t> red(lut), green(lut), blue(lut);
    return c.SetLut(Proc(), inst, red.data(), green.data(), blue.data(), static_cast<int32_t>(lut.size()));
  });
}

Herror GetFramegrabberLut(FGInstance* handle, int32_t* num_entries) {
  return WithInstance(handle, [&](FGClass& c, FGInstance* inst) -> Herror {
    if (num_entries == nullptr) return kErrBadArgument;
    // The routine is not told how much room there is, so each table gets the full kLutRoom
    // entries.
    std::vector<int32_t> red(kLutRoom), green(kLutRoom), blue(kLutRoom);
    int32_t num = 0;
    Herror r = c.GetLut(Proc(), inst, red.data(), green.data(), blue.data(), &num);
    if (r > H_MSG_OK) return r;
    // Only the number of entries is passed on; the tables themselves are dropped on return.
    if (num < 0 || num > kLutRoom) return kErrInterfaceFault;
    *num_entries = num;
    return r;
  });
}

// ---- In-process interfaces ----------------------------------------------------------------------

Herror AttachInterface(const std::string& name, FGInitProc init, FGClass** fgclass_out) {
  if (fgclass_out != nullptr) *fgclass_out = nullptr;
  if (!ValidName(name) || init == nullptr) return kErrBadArgument;
  Lock lock(App().mutex);
  // An in-process interface of the same name is removed before the new one registers, so if that
  // registration fails the name is left without an interface.
  auto found = App().interfaces.find(name);
  if (found != App().interfaces.end()) {
    if (found->second->library != nullptr) return kErrBadArgument;  // a loaded module keeps its name
    App().interfaces.erase(found);                                  // its instances are forgotten, not closed
  }
  Interface* itf = nullptr;
  // The null library marks the interface as in-process, which keeps UnloadInterface from closing a
  // library for it.
  Herror r = RegisterLocked(name, nullptr, init, &itf);
  if (r <= H_MSG_OK && fgclass_out != nullptr) *fgclass_out = itf->fgclass.get();
  return r;
}

Herror FillOpenRecord(const OpenParams& params, FGInstance* rec, std::vector<std::string>& generic_texts,
                      std::vector<Hcpar>& generic) {
  if (rec == nullptr) return kErrBadArgument;
  Lock lock(App().mutex);
  Interface* itf = nullptr;
  Herror r = LoadLocked(params.name, &itf);
  if (r > H_MSG_OK) return r;
  *rec = FGInstance{};
  // OpenRecordFramegrabber later finds the interface by this pointer. The caller owns the record
  // and both vectors and must keep them alive and unchanged while the record is in use.
  rec->fgclass = itf->fgclass.get();
  rec->host_index = -1;
  return FillOpenParameters(params, *itf->fgclass, *rec, generic_texts, generic);
}

Herror OpenRecordFramegrabber(FGInstance* rec) {
  if (rec == nullptr) return kErrBadArgument;
  Lock lock(App().mutex);
  Interface* itf = nullptr;
  size_t pos = 0;
  if (FindInstance(rec, &itf, &pos)) return kErrBadArgument;  // already open
  itf = nullptr;
  for (auto& entry : App().interfaces)
    if (entry.second->fgclass.get() == rec->fgclass) itf = entry.second.get();
  // The record's class pointer must be that of an interface still registered, so a record filled
  // before its interface was unloaded is normally refused.
  if (itf == nullptr) return kErrBadArgument;
  auto held = std::make_unique<InstanceRecord>();
  // The holder refers to the caller's record and leaves its own unused. Closing then drops just
  // the holder, and the record stays with the program, which must keep it until the close.
  held->inst = rec;
  return OpenLocked(*itf, std::move(held));
}

}  // namespace host
