// A tiny interface module for testing the host stand-in's operators: FGInit fills the class record
// with simple routines that announce every call through the host's call tracing (module "hAcqFake").
#include <cstdint>
#include <cstring>

// Builds a small acquisition interface module whose exported FGInit hands the host a table of
// routines, or, with FAKE_WITHOUT_INIT, a library that exports no FGInit at all. FGInit also keeps
// the class record in g_class, which later calls use to find and address instance slots.
// OpenRequest ties an instance to a slot number kept in gen_pointer; Open, Grab and the parameter
// and callback routines use that number to index the per-element arrays. The value set as "level"
// becomes the pixel value of later grabs. Each routine in the table announces itself before doing
// anything else, so calls that end in an error are traced too.
#define QM_MODULE_NAME "hAcqFake"
#include "host/halcon_host.h"
#include "module/interface/checked_call.h"

#if defined(_WIN32)
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
// C linkage keeps the name FGInit unmangled, and the visibility attribute exports it even when the
// build hides symbols by default.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#if !defined(FAKE_WITHOUT_INIT)

namespace {

constexpr const char* kModule = "hAcqFake";

FGClass* g_class = nullptr;
int64_t g_param[FG_MAX_INST];  // value of the one parameter "level" per element
FGCallback g_callback[FG_MAX_INST];
void* g_context[FG_MAX_INST];

void Announce(const char* routine) { IOSpyProcCall(routine, 0, kModule); }

// Undoes the +1 from OpenRequest: slot 2 is stored as 3 and read back as 2. An instance that never
// went through OpenRequest with a null gen_pointer would give -1, outside the arrays.
int32_t ElementOf(FGInstance* fginst) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(fginst->gen_pointer)) - 1;
}

FGInstance** OpenRequest(Hproc_handle, FGInstance* fginst) {
  Announce("OpenRequest");
  // Takes the lowest free slot. max_instances bounds the index, so it must not exceed FG_MAX_INST,
  // the size of the per-element arrays.
  for (int32_t i = 0; i < g_class->max_instances; ++i) {
    if (g_class->instance[i] == nullptr) {
      fginst->gen_pointer = reinterpret_cast<void*>(static_cast<intptr_t>(i) + 1);
      // Returns the address of the slot without filling it; this routine treats a slot as free for
      // as long as it holds null.
      return &g_class->instance[i];
    }
  }
  // All slots are taken.
  return nullptr;
}

// Device "refuse" is not found; any other device opens 1 channel, or 3 for colour space "BGR24".
Herror Open(Hproc_handle, FGInstance* fginst) {
  Announce("Open");
  if (std::strcmp(fginst->device, "refuse") == 0) return H_ERR_FGNV;
  fginst->num_channels = std::strcmp(fginst->color_space, "BGR24") == 0 ? 3 : 1;
  fginst->width_max = 64;
  fginst->height_max = 48;
  // A requested size of 0 means the full 64 x 48; any other value is kept as given, without a
  // check against the maximum.
  if (fginst->image_width == 0) fginst->image_width = 64;
  if (fginst->image_height == 0) fginst->image_height = 48;
  // Slots are reused, so without this a new instance would start with the level its predecessor
  // set.
  g_param[ElementOf(fginst)] = 0;
  return H_MSG_OK;
}

Herror Close(Hproc_handle, FGInstance*) {
  Announce("Close");
  return H_MSG_OK;
}

// One image per channel, every pixel the element's "level" value. Device "grab_fails" creates the
// first image and then fails with 5322.
Herror Grab(Hproc_handle proc_id, FGInstance* fginst, Himage* image, int32_t* num_image) {
  Announce("Grab");
  *num_image = fginst->num_channels;
  for (int32_t i = 0; i < fginst->num_channels; ++i) {
    Herror r = HNewImage(proc_id, &image[i], BYTE_IMAGE, fginst->image_width, fginst->image_height);
    if (r != H_MSG_OK) return r;
    // Only the low byte of the level reaches the pixels: 300 gives 44.
    std::memset(image[i].pixel.b, static_cast<int>(g_param[ElementOf(fginst)] & 0xff),
                static_cast<size_t>(fginst->image_width) * static_cast<size_t>(fginst->image_height));
    if (std::strcmp(fginst->device, "grab_fails") == 0) return H_ERR_FGTIMEOUT;
  }
  return H_MSG_OK;
}

Herror GrabStart(Hproc_handle, FGInstance*, double) {
  Announce("GrabStart");
  return H_MSG_OK;
}

Herror GrabAsync(Hproc_handle proc_id, FGInstance* fginst, double, Himage* image, int32_t* num_image) {
  Announce("GrabAsync");
  // Delegates to Grab, so one asynchronous grab leaves two trace entries, GrabAsync and then Grab.
  return Grab(proc_id, fginst, image, num_image);
}

Herror GrabData(Hproc_handle, FGInstance*, Himage*, int32_t*, void**, int32_t*, Hcpar**, int32_t*) {
  Announce("GrabData");
  return H_ERR_FGGDNS;
}

Herror GrabDataAsync(Hproc_handle, FGInstance*, double, Himage*, int32_t*, void**, int32_t*, Hcpar**, int32_t*) {
  Announce("GrabDataAsync");
  return H_ERR_FGGDNS;
}

// These texts and names are writable arrays because Info returns them through non-const pointers;
// their static storage keeps them valid after it returns.
char g_textUnused[] = "Unused.";
char g_textDefaults[] = "Default values (as used for open_framegrabber).";
char g_textNames[] = "Additional parameters for this image acquisition interface.";
char g_nameLevel[] = "level";
char g_nameFire[] = "fire";

// Query 3: the host's defaults list; query 4: two names in a list from the host's allocator; any
// other query: a text without values.
Herror Info(Hproc_handle proc_id, int32_t query, char** info, Hcpar** values, int32_t* num_values) {
  Announce("Info");
  if (query == 3) {
    *info = g_textDefaults;
    return HCkCall(HFgGetDefaults(proc_id, g_class, values, num_values));
  }
  if (query == 4) {
    *info = g_textNames;
    void* list = nullptr;
    // Only the list itself is allocated; its entries point at the static names. If the allocation
    // fails, values and num_values are left unwritten.
    Herror r = HCkCall(HXAlloc(proc_id, 2 * sizeof(Hcpar), &list));
    if (r != H_MSG_OK) return r;
    Hcpar* v = static_cast<Hcpar*>(list);
    v[0].par.s = g_nameLevel;
    v[0].type = STRING_PAR;
    v[1].par.s = g_nameFire;
    v[1].type = STRING_PAR;
    *values = v;
    *num_values = 2;
    return H_MSG_OK;
  }
  *info = g_textUnused;
  *values = nullptr;
  *num_values = 0;
  return H_MSG_OK;
}

// "level" holds an integer; "fire" calls the element's transfer-end routine on the calling thread.
Herror SetParam(Hproc_handle, FGInstance* fginst, const char* param, Hcpar* value) {
  Announce("SetParam");
  int32_t e = ElementOf(fginst);
  if (std::strcmp(param, "level") == 0) {
    // The type is checked before par.l is read, so a value of another type leaves the old level in
    // place.
    if (value->type != LONG_PAR) return H_ERR_FGWPT;
    // Stored unmasked, so GetParam returns 300 after 300 was set, although the pixels show 44.
    g_param[e] = value->par.l;
    return H_MSG_OK;
  }
  if (std::strcmp(param, "fire") == 0) {
    // Passes the slot's address, the same pointer OpenRequest returned. Without a registered
    // routine, "fire" still succeeds.
    if (g_callback[e] != nullptr) g_callback[e](&g_class->instance[e], nullptr, g_context[e]);
    return H_MSG_OK;
  }
  return H_ERR_FGPARAM;
}

Herror GetParam(Hproc_handle, FGInstance* fginst, const char* param, Hcpar* values, int32_t* num_values) {
  Announce("GetParam");
  *num_values = 1;
  if (std::strcmp(param, "level") == 0) {
    values[0].par.l = g_param[ElementOf(fginst)];
    values[0].type = LONG_PAR;
    return H_MSG_OK;
  }
  if (std::strcmp(param, "level_range") == 0) {
    // Four doubles are written here, so the caller's array needs room for four values even though
    // "level" fills just one.
    const double row[4] = {0.0, 255.0, 1.0, 0.5};
    for (int i = 0; i < 4; ++i) {
      values[i].par.f = row[i];
      values[i].type = DOUBLE_PAR;
    }
    *num_values = 4;
    return H_MSG_OK;
  }
  return H_ERR_FGPARAM;
}

Herror SetLut(Hproc_handle, FGInstance*, int32_t*, int32_t*, int32_t*, int32_t) {
  Announce("SetLut");
  return H_MSG_OK;
}

Herror GetLut(Hproc_handle, FGInstance*, int32_t*, int32_t*, int32_t*, int32_t* num) {
  Announce("GetLut");
  *num = 0;
  return H_MSG_OK;
}

Herror SetCallback(Hproc_handle, FGInstance* fginst, const char* type, FGCallback callback, void* context) {
  Announce("SetCallback");
  if (std::strcmp(type, "transfer_end") != 0) return H_ERR_FGWPV;
  g_callback[ElementOf(fginst)] = callback;
  // Removing the routine with a null callback drops its context too, so GetCallback then reports
  // null for both.
  g_context[ElementOf(fginst)] = callback != nullptr ? context : nullptr;
  return H_MSG_OK;
}

Herror GetCallback(Hproc_handle, FGInstance* fginst, const char* type, FGCallback* callback, void** context) {
  Announce("GetCallback");
  if (std::strcmp(type, "transfer_end") != 0) return H_ERR_FGWPV;
  *callback = g_callback[ElementOf(fginst)];
  *context = g_context[ElementOf(fginst)];
  return H_MSG_OK;
}

}  // namespace

// FAKE_INIT_RESULT above 2: the interface refuses registration and writes nothing.
FAKE_EXPORT Herror FGInit(Hproc_handle, FGClass* fgclass) {
  Announce("FGInit");
#if defined(FAKE_INIT_RESULT)
  // The call is already announced here, so a refused registration still appears in the trace. A
  // configured value not above H_MSG_OK falls through to normal registration.
  if (FAKE_INIT_RESULT > H_MSG_OK) return FAKE_INIT_RESULT;
#endif
  // Must be set before OpenRequest, an Info query 3 or "fire" runs, since they dereference it.
  g_class = fgclass;
  fgclass->interface_version = 6;
  fgclass->available = true;
  fgclass->num_instances = 0;
  fgclass->max_instances = 4;
  fgclass->OpenRequest = OpenRequest;
  fgclass->Open = Open;
  fgclass->Close = Close;
  fgclass->Grab = Grab;
  fgclass->GrabStart = GrabStart;
  fgclass->GrabAsync = GrabAsync;
  fgclass->GrabData = GrabData;
  fgclass->GrabDataAsync = GrabDataAsync;
  fgclass->Info = Info;
  fgclass->SetParam = SetParam;
  fgclass->GetParam = GetParam;
  fgclass->SetLut = SetLut;
  fgclass->GetLut = GetLut;
  fgclass->SetCallback = SetCallback;
  fgclass->GetCallback = GetCallback;
  fgclass->horizontal_resolution = 1;
  fgclass->vertical_resolution = 1;
  fgclass->field = 4;
  fgclass->bits_per_channel = 8;
  std::strcpy(fgclass->color_space, "Gray");
  fgclass->gain = 1.0f;
  fgclass->external_trigger = false;
  std::strcpy(fgclass->camera_type, "auto");
  std::strcpy(fgclass->device, "0");
  return H_MSG_OK;
}
#else
// A library that is not an interface module: it exports no FGInit.
FAKE_EXPORT int NotAnInterface() { return 0; }
#endif
