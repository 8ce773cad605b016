// The interface part of the module: its records and module-wide state (instance slots, boards, the
// camera list), its class routines, the text and slot helpers and the messages the other parts use.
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
#include "module/interface/checked_call.h"
#include "module/sdk/camera_sdk.h"
#include "module/win32/win32.h"

constexpr int kSlotCount = FG_MAX_INST;  // slots, instance limit, size of the class's instance array
constexpr int kMaxCameras = 256;         // capacity of the camera list
constexpr int kMaxFrameBuffers = 4;      // entries of a board's frame-buffer table
constexpr size_t kDeviceNameSize = 128;  // BuildDeviceName result, terminator included
constexpr size_t kIoModeNameSize = 64;

// One open camera's board, from the host's allocator, zero-filled when new.
struct BoardRecord {
  char deviceName[FG_TEXT_LEN];             // device text the camera was opened with
  uint8_t* frameBuffers[kMaxFrameBuffers];  // SDK aligned buffers; entry 0 receives fetched frames
  int32_t openCount;                        // open slots that use the board
  int64_t frameBufferBytes;                 // capacity of each entry of frameBuffers
};

// One instance slot. Free while board is null.
struct SlotRecord {
  BoardRecord* board;
  bool grabStarted;
  int32_t slotIndex;
  int64_t grabTimeout;  // ms; the fetch waits its low 32 bits
  int32_t bufferCount;
  std::atomic<FGCallback> transferEndCallback;  // application's "transfer_end" routine
  std::atomic<void*> transferEndContext;
  CameraCapability capability;
  CameraResolution resolution;
  CameraDeviceInfo deviceInfo;
  CameraHandle cameraHandle;  // 0 = no camera
  int32_t gpoState[4];
  char ioModeNames[3][kIoModeNameSize];  // input 0, output 0, output 1
  int32_t pwmCycle[2];
  int32_t pwmDuty[2];
  int32_t frameCallbackSet;                               // 1 while FrameCallback is registered with the SDK
  std::atomic<uint8_t*> latestFrame;                      // frame block: 64-byte head + pixels, or null
  char serialNumber[sizeof(CameraDeviceInfo::acSn) + 1];  // deviceInfo's serial, terminated
};
static_assert(std::atomic<uint8_t*>::is_always_lock_free, "latestFrame must be lock-free");

// Module-wide state (all zero at load).
extern SlotRecord g_SlotTable[kSlotCount];
extern int32_t giOpenCount;
extern FGClass* g_FGClass;
extern CameraDeviceInfo g_CameraList[kMaxCameras];
extern int32_t giCameraCounts;

// ---- Class routines of this part ---------------------------------------------------------------
// FGInit fills the class record with these and with the routines of module/acquisition/acquisition.h and
// module/parameters/parameters.h.
extern "C" QM_MODULE_EXPORT Herror FGInit(Hproc_handle proc_id, FGClass* fgclass);
FGInstance** FGOpenRequest(Hproc_handle proc_id, FGInstance* fginst);
Herror FGOpen(Hproc_handle proc_id, FGInstance* fginst);
Herror FGClose(Hproc_handle proc_id, FGInstance* fginst);
Herror FGSetLut(Hproc_handle proc_id, FGInstance* fginst, int32_t* red, int32_t* green, int32_t* blue, int32_t num);
Herror FGGetLut(Hproc_handle proc_id, FGInstance* fginst, int32_t* red, int32_t* green, int32_t* blue, int32_t* num);
// Re-applies an instance's settings to a shared camera; nothing to do in this interface.
Herror SetInstParam(FGInstance* fginst);

// ---- Helpers the other parts share ----------------------------------------------------------------
// Device name of an enumerated camera into out (bounded; kDeviceNameSize always suffices).
void BuildDeviceName(const CameraDeviceInfo& entry, char* out, size_t outSize);
// Zero-fills a slot record (atomics included).
void ClearSlot(SlotRecord* slot);
// Bounded copy of a fixed SDK text field into a terminated buffer.
void CopySdkText(char* out, size_t outSize, const char* field, size_t fieldSize);
// Case-blind comparison of ASCII texts.
bool EqualsNoCase(const char* a, const char* b);

// Memory from the host's allocator as a checked call: HXAllocMemCheck (module name, line, tag) while
// the host traces memory, HXAlloc otherwise. A macro, so that the traced text and line are the
// caller's allocation.
// clang-format off
#define QM_HOST_ALLOC(proc_id, size, tag, mem)                                                \
  (HTraceMemory ? HCkCall(HXAllocMemCheck(proc_id, size, QM_MODULE_NAME, __LINE__, tag, mem)) \
                : HCkCall(HXAlloc(proc_id, size, mem)))
// clang-format on

// ---- Messages -----------------------------------------------------------------------------------
// The messages the interface shows or returns, in English, Simplified Chinese (GBK bytes) and
// Traditional Chinese (Big5 bytes); the column is the module's language index.
enum MessageId : int32_t {
  MsgNoDevice = 0,
  MsgCamerasAvailable = 1,  // contains one "%d" for the number of cameras
  MsgNoExternalTrigger = 2,
  MsgBitsPerChannel = 3,
  kMessageCount = 4,
};

constexpr int32_t kLanguageCount = 3;

extern const char* const g_MessageTable[kMessageCount][kLanguageCount];

// The text of a message in the language of giLanguage (English for an index out of range).
const char* Message(MessageId id);

// Slot of an instance (its private pointer).
inline SlotRecord* SlotOf(FGInstance* fginst) { return static_cast<SlotRecord*>(fginst->gen_pointer); }
