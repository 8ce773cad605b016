// Host contract: the records, result codes and services that the acquisition module uses of its host.
//
// The module sees it as the host installation's own headers, Halcon.h and hlib/CIOFrameGrabber.h
// (host/include); a build against a host installation takes that installation's headers
// and import library instead, and nothing in the module changes. Every member the module touches is
// listed in the order the host defines it; members after them belong to the host alone.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#if defined(QM_HOST_BUILD)
#define QM_HOST_API __declspec(dllexport)
#else
#define QM_HOST_API __declspec(dllimport)
#endif
#else
#define QM_HOST_API __attribute__((visibility("default")))
#endif

extern "C" {

// ---- Basic types --------------------------------------------------------------------------------

typedef uint32_t Herror;     // host result code: <= 2 success, above 2 an error number
typedef void* Hproc_handle;  // the host's handle of the running operator
typedef void* Hkey;          // host object key (unused by the module, always null)

// Result codes the module returns (the host's error numbers).
enum : Herror {
  H_MSG_OK = 2,
  H_MSG_FAIL = 5,
  H_ERR_FGWC = 4,          // grab on an instance without an open camera
  H_ERR_FGNV = 5302,       // no camera / no camera with that name / camera cannot be initialised
  H_ERR_FGASYNC = 5304,    // asynchronous grab before acquisition was started
  H_ERR_FGWR = 5308,       // image window does not fit the sensor
  H_ERR_FGDV = 5319,       // camera already open in another instance
  H_ERR_FGPARAM = 5321,    // parameter name not handled
  H_ERR_FGTIMEOUT = 5322,  // no frame
  H_ERR_FGWPT = 5325,      // wrong value type
  H_ERR_FGWPV = 5326,      // value not accepted
  H_ERR_FGGDNS = 5327,     // grab-data requests are not supported
  H_ERR_NOMEM = 6001,      // a frame buffer cannot be allocated
};

// Hcpar value types.
enum : int32_t { LONG_PAR = 1, DOUBLE_PAR = 2, STRING_PAR = 4 };

// Tagged host value, 16 bytes: the value, then its type.
struct Hcpar {
  union {
    int64_t l;
    double f;
    char* s;
  } par;
  int32_t type;
};
static_assert(sizeof(Hcpar) == 16, "Hcpar is 16 bytes");

// Pixel types of HNewImage.
enum : int32_t { BYTE_IMAGE = 1, UINT2_IMAGE = 1024 };

// Host image. For 16-bit images the host keeps the significant bit count in the byte that follows
// the pixel pointer (pixel.u.num_bits).
struct Himage {
  int32_t kind;  // BYTE_IMAGE or UINT2_IMAGE, 0 while empty
  union {
    uint8_t* b;
    struct {
      uint16_t* p;
      int8_t num_bits;
    } u;
  } pixel;
  int32_t width;
  int32_t height;
  void* host_data;  // host-private
};

struct FGClass;
struct FGInstance;

// "transfer_end" callback of the application: (instance handle, null, user context); result ignored.
typedef Herror (*FGCallback)(void* handle, void* context_data, void* user_context);

// ---- The class record's fifteen routines ----------------------------------------------------------
// All run on the host's calling thread; the host does not call them concurrently for one class.

// 1. Ties the instance to a free slot; returns the address of the class's instance element for it,
//    or null when no slot is free. The host then stores the instance there and calls Open.
typedef FGInstance** (*FGOpenRequestProc)(Hproc_handle proc_id, FGInstance* fginst);
// 2. Opens the camera selected by the instance's open parameters. On failure the host frees the
//    instance and clears its element.
typedef Herror (*FGOpenProc)(Hproc_handle proc_id, FGInstance* fginst);
// 3. Closes an instance whose open succeeded.
typedef Herror (*FGCloseProc)(Hproc_handle proc_id, FGInstance* fginst);
// 4. Synchronous grab: creates image[0] or image[0..2] and stores their number in *num_image.
typedef Herror (*FGGrabProc)(Hproc_handle proc_id, FGInstance* fginst, Himage* image, int32_t* num_image);
// 5. Starts acquisition for asynchronous grabs.
typedef Herror (*FGGrabStartProc)(Hproc_handle proc_id, FGInstance* fginst, double max_delay);
// 6. Asynchronous grab, images as for Grab.
typedef Herror (*FGGrabAsyncProc)(Hproc_handle proc_id, FGInstance* fginst, double max_delay, Himage* image,
                                  int32_t* num_image);
// 7./8. Grab of images with regions and data.
typedef Herror (*FGGrabDataProc)(Hproc_handle proc_id, FGInstance* fginst, Himage* image, int32_t* num_image,
                                 void** region, int32_t* num_region, Hcpar** data, int32_t* num_data);
typedef Herror (*FGGrabDataAsyncProc)(Hproc_handle proc_id, FGInstance* fginst, double max_delay, Himage* image,
                                      int32_t* num_image, void** region, int32_t* num_region, Hcpar** data,
                                      int32_t* num_data);
// 9. Information query (no instance needed). *values is host-allocated and then owned by the host.
typedef Herror (*FGInfoProc)(Hproc_handle proc_id, int32_t query, char** info, Hcpar** values, int32_t* num_values);
// 10./11. Parameter set and get. get: values has room for at least 8 elements.
typedef Herror (*FGSetParamProc)(Hproc_handle proc_id, FGInstance* fginst, const char* param, Hcpar* value);
typedef Herror (*FGGetParamProc)(Hproc_handle proc_id, FGInstance* fginst, const char* param, Hcpar* values,
                                 int32_t* num_values);
// 12./13. Look-up tables.
typedef Herror (*FGSetLutProc)(Hproc_handle proc_id, FGInstance* fginst, int32_t* red, int32_t* green, int32_t* blue,
                               int32_t num);
typedef Herror (*FGGetLutProc)(Hproc_handle proc_id, FGInstance* fginst, int32_t* red, int32_t* green, int32_t* blue,
                               int32_t* num);
// 14./15. Callbacks.
typedef Herror (*FGSetCallbackProc)(Hproc_handle proc_id, FGInstance* fginst, const char* type, FGCallback callback,
                                    void* user_context);
typedef Herror (*FGGetCallbackProc)(Hproc_handle proc_id, FGInstance* fginst, const char* type, FGCallback* callback,
                                    void** user_context);

// The exported registration routine of an interface module.
typedef Herror (*FGInitProc)(Hproc_handle proc_id, FGClass* fgclass);

enum { FG_MAX_INST = 256, FG_TEXT_LEN = 1024 };

// Open parameters, in host order; shared by the class defaults and by every instance.
#define QM_FG_OPEN_PARAMETERS    \
  int32_t horizontal_resolution; \
  int32_t vertical_resolution;   \
  int32_t image_width;           \
  int32_t image_height;          \
  int32_t start_row;             \
  int32_t start_col;             \
  int32_t field;                 \
  int32_t bits_per_channel;      \
  char color_space[FG_TEXT_LEN]; \
  float gain;                    \
  bool external_trigger;         \
  char camera_type[FG_TEXT_LEN]; \
  char device[FG_TEXT_LEN];      \
  int32_t port;                  \
  int32_t line_in;

struct FGClassDefaults {
  QM_FG_OPEN_PARAMETERS
};

// Interface class record: one per loaded interface, owned by the host.
struct FGClass {
  char name[64];  // host: interface name
  void* library;  // host: the module's library handle
  int32_t interface_version;
  bool available;
  int32_t num_instances;
  int32_t max_instances;
  FGInstance* instance[FG_MAX_INST];
  FGOpenRequestProc OpenRequest;
  FGOpenProc Open;
  FGCloseProc Close;
  FGGrabProc Grab;
  FGGrabStartProc GrabStart;
  FGGrabAsyncProc GrabAsync;
  FGGrabDataProc GrabData;
  FGGrabDataAsyncProc GrabDataAsync;
  FGInfoProc Info;
  FGSetParamProc SetParam;
  FGGetParamProc GetParam;
  FGSetLutProc SetLut;
  FGGetLutProc GetLut;
  FGSetCallbackProc SetCallback;
  FGGetCallbackProc GetCallback;
  QM_FG_OPEN_PARAMETERS  // default open parameters
};

// Instance record of one open frame grabber, allocated by the host.
struct FGInstance {
  FGClass* fgclass;
  QM_FG_OPEN_PARAMETERS
  Hcpar* generic;
  int32_t num_generic;
  int64_t timestamp;  // cleared by the open
  int32_t width_max;
  int32_t height_max;
  int32_t num_channels;
  bool async_grab;     // asynchronous grab pending
  void* gen_pointer;   // the interface's private pointer (its slot)
  int32_t host_index;  // host: element of fgclass->instance
};

// ---- Host services ----------------------------------------------------------------------------------

QM_HOST_API extern bool HTraceMemory;    // true: allocate with the checked allocation pair
QM_HOST_API extern int32_t HDoLowError;  // nonzero: refused open parameters are printed

QM_HOST_API Herror HXAllocMemCheck(Hproc_handle proc_id, size_t size, const char* file, int32_t line, int32_t tag,
                                   void** pointer);
QM_HOST_API Herror HXFreeMemCheck(Hproc_handle proc_id, void* mem, const char* file, int32_t line);
QM_HOST_API Herror HXAlloc(Hproc_handle proc_id, size_t size, void** pointer);
QM_HOST_API Herror HXFree(Hproc_handle proc_id, void* mem);

QM_HOST_API void IOPrintErrorMessage(const char* message);
QM_HOST_API bool IOGetSpyProcCallSwitch(void);
QM_HOST_API Herror IOSpyProcCall(const char* text, int32_t line, const char* module);
QM_HOST_API Herror HProcessErr(const char* text, Herror err, int32_t line, const char* module);

QM_HOST_API Herror HNewImage(Hproc_handle proc_id, Himage* image, int32_t kind, int32_t width, int32_t height);
// Host system variable access; variable 64 is "initialise new images". mode 1 reads into *result,
// mode 0 sets the variable from val.
QM_HOST_API Herror HAccessGlVar(Hproc_handle proc_id, int32_t var, int32_t mode, int32_t* result, double val,
                                const char* sval, Hkey key, int32_t index);
// Cache size of the given CPU cache level in KiB.
QM_HOST_API int64_t HGVGet_CPUCache(int32_t level);
// Builds the defaults answer (info query 3) from the class record into a host-owned list.
QM_HOST_API Herror HFgGetDefaults(Hproc_handle proc_id, FGClass* fgclass, Hcpar** values, int32_t* num_values);

}  // extern "C"
