// The module's records and module-wide state: instance slots, boards, the camera list, and the
// routines of the class record with the helpers the four parts of the module share.
//
// Threads: every routine runs on the host's calling thread, except FrameCallback, which the SDK runs
// on its own thread. The only slot fields that thread reads or writes are latestFrame (changed only
// by atomic exchange) and the transfer-end routine and context (atomics, plain stores).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Halcon.h"
#include "hlib/CIOFrameGrabber.h"
#include "interface/checked_call.h"
#include "sdk/camera_sdk.h"

#if defined(_WIN32)
#  define QM_MODULE_EXPORT __declspec(dllexport)
#else
#  define QM_MODULE_EXPORT __attribute__((visibility("default")))
#endif

constexpr int kSlotCount = FG_MAX_INST;   // slots, instance limit, size of the class's instance array
constexpr int kMaxCameras = 256;          // capacity of the camera list
constexpr int kMaxFrameBuffers = 4;       // entries of a board's frame-buffer table
constexpr size_t kDeviceNameSize = 128;   // BuildDeviceName result, terminator included
constexpr size_t kIoModeNameSize = 64;

// One open camera's board, from the host's allocator, zero-filled when new.
struct BoardRecord {
  char deviceName[FG_TEXT_LEN];                // device text the camera was opened with
  uint8_t* frameBuffers[kMaxFrameBuffers];     // SDK aligned buffers; entry 0 receives fetched frames
  int32_t openCount;                           // open slots that use the board
  int64_t frameBufferBytes;                    // capacity of each entry of frameBuffers
};

// One instance slot. Free while board is null.
struct SlotRecord {
  BoardRecord* board;
  bool grabStarted;
  int32_t slotIndex;
  int64_t grabTimeout;                          // ms; the fetch waits its low 32 bits
  int32_t bufferCount;
  std::atomic<FGCallback> transferEndCallback;  // application's "transfer_end" routine
  std::atomic<void*> transferEndContext;
  CameraCapability capability;
  CameraResolution resolution;
  CameraDeviceInfo deviceInfo;
  CameraHandle cameraHandle;                    // 0 = no camera
  int32_t gpoState[4];
  char ioModeNames[3][kIoModeNameSize];         // input 0, output 0, output 1
  int32_t pwmCycle[2];
  int32_t pwmDuty[2];
  int32_t frameCallbackSet;                     // 1 while FrameCallback is registered with the SDK
  std::atomic<uint8_t*> latestFrame;            // frame block: 64-byte head + pixels, or null
  char serialNumber[sizeof(CameraDeviceInfo::acSn) + 1];  // deviceInfo's serial, terminated
};
static_assert(std::atomic<uint8_t*>::is_always_lock_free, "latestFrame must be lock-free");

// Module-wide state (all zero at load).
extern SlotRecord g_SlotTable[kSlotCount];
extern int32_t giOpenCount;
extern FGClass* g_FGClass;
extern CameraDeviceInfo g_CameraList[kMaxCameras];
extern int32_t giCameraCounts;

// ---- interface/ ---------------------------------------------------------------------------------
extern "C" QM_MODULE_EXPORT Herror FGInit(Hproc_handle proc_id, FGClass* fgclass);
FGInstance** FGOpenRequest(Hproc_handle proc_id, FGInstance* fginst);
Herror FGOpen(Hproc_handle proc_id, FGInstance* fginst);
Herror FGClose(Hproc_handle proc_id, FGInstance* fginst);
Herror SetInstParam(FGInstance* fginst);
Herror FGSetLut(Hproc_handle proc_id, FGInstance* fginst, int32_t* red, int32_t* green, int32_t* blue,
                int32_t num);
Herror FGGetLut(Hproc_handle proc_id, FGInstance* fginst, int32_t* red, int32_t* green, int32_t* blue,
                int32_t* num);
// Device name of an enumerated camera into out (bounded; kDeviceNameSize always suffices).
void BuildDeviceName(const CameraDeviceInfo& entry, char* out, size_t outSize);
Herror ReleaseInst(Hproc_handle proc_id, SlotRecord* slot, bool boardIsNew, Herror code);
// Zero-fills a slot record (atomics included).
void ClearSlot(SlotRecord* slot);
// Bounded copy of a fixed SDK text field into a terminated buffer.
void CopySdkText(char* out, size_t outSize, const char* field, size_t fieldSize);
// Case-blind comparison of ASCII texts.
bool EqualsNoCase(const char* a, const char* b);

// ---- acquisition/ -------------------------------------------------------------------------------
Herror FGGrab(Hproc_handle proc_id, FGInstance* fginst, Himage* image, int32_t* num_image);
Herror FGGrabStart(Hproc_handle proc_id, FGInstance* fginst, double max_delay);
Herror FGGrabAsync(Hproc_handle proc_id, FGInstance* fginst, double max_delay, Himage* image,
                   int32_t* num_image);
Herror FGGrabData(Hproc_handle proc_id, FGInstance* fginst, Himage* image, int32_t* num_image, void** region,
                  int32_t* num_region, Hcpar** data, int32_t* num_data);
Herror FGGrabDataAsync(Hproc_handle proc_id, FGInstance* fginst, double max_delay, Himage* image,
                       int32_t* num_image, void** region, int32_t* num_region, Hcpar** data, int32_t* num_data);
Herror FGSetCallback(Hproc_handle proc_id, FGInstance* fginst, const char* type, FGCallback callback,
                     void* user_context);
Herror FGGetCallback(Hproc_handle proc_id, FGInstance* fginst, const char* type, FGCallback* callback,
                     void** user_context);
void FrameCallback(CameraHandle hCamera, uint8_t* pFrameBuffer, CameraFrameHead* pFrameHead, void* pContext);
void CopyFrameRows(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t bitsPerPixel);
Herror ExtractChannelsFromRGB24(FGInstance* fginst, const uint8_t* pRGBuffer, uint8_t* plane0, uint8_t* plane1,
                                uint8_t* plane2);

// ---- parameters/ --------------------------------------------------------------------------------
Herror FGSetParam(Hproc_handle proc_id, FGInstance* fginst, const char* param, Hcpar* value);
Herror FGGetParam(Hproc_handle proc_id, FGInstance* fginst, const char* param, Hcpar* values,
                  int32_t* num_values);
Herror FGInfo(Hproc_handle proc_id, int32_t query, char** info, Hcpar** values, int32_t* num_values);
bool HasSuffix(const char* name, const char* suffix);
Herror QueryRange(const char* name, Hcpar* values, int32_t* count);
Herror QueryValues(const char* name, Hcpar* values, int32_t* count);
Herror QueryDescription(const char* name, Hcpar* values);
void UpdateOutputSize(CameraResolution* record);

// Slot of an instance (its private pointer).
inline SlotRecord* SlotOf(FGInstance* fginst) { return static_cast<SlotRecord*>(fginst->gen_pointer); }
