// Camera SDK contract: the records the module reads, the operations it calls and the table of the
// 353 entry points it binds by name at run time.
//
// The SDK library is never linked; every operation is reached through g_Sdk, filled by SdkLoader.
// QM_SDK_CALLED lists the operations the module calls, with their signatures; QM_SDK_BOUND lists the
// entry points that are bound by name and never called. Both lists are the single source of the
// pointer table, the export-name table and (in the simulated SDK) the exported prototypes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

typedef int CameraHandle;     // 0 = no camera
typedef int CameraSdkStatus;  // 0 = success

enum : CameraSdkStatus {
  CAMERA_STATUS_SUCCESS = 0,
  CAMERA_STATUS_FAILED = -1,
  CAMERA_STATUS_TIME_OUT = -12,
  CAMERA_STATUS_NO_DEVICE_FOUND = -16,
  CAMERA_STATUS_NOT_SUPPORTED = -4,
  CAMERA_STATUS_PARAMETER_INVALID = -6,
  CAMERA_STATUS_DEVICE_LOST = -38,
  // An entry point the loaded library does not provide (the module never calls a null pointer).
  CAMERA_STATUS_ENTRY_MISSING = -100,
};

// Media-type codes; bits 16..23 are the bits per pixel.
enum : uint32_t {
  CAMERA_MEDIA_TYPE_MONO8 = 0x1080001,
  CAMERA_MEDIA_TYPE_MONO10 = 0x10A0003,
  CAMERA_MEDIA_TYPE_MONO12 = 0x10C0005,
  CAMERA_MEDIA_TYPE_MONO16 = 0x1100007,
  CAMERA_MEDIA_TYPE_RGB8 = 0x2180014,
  CAMERA_MEDIA_TYPE_BGR8 = 0x2180015,
  CAMERA_MEDIA_TYPE_BAYGR8 = 0x1080008,
  CAMERA_MEDIA_TYPE_BAYGR12 = 0x10C0010,
};
constexpr int MediaTypeBits(uint32_t code) { return static_cast<int>((code >> 16) & 0xFF); }

// Identity of one camera, 260 bytes. Texts are 32-byte fields that may lack a terminator.
struct CameraDeviceInfo {
  char acProductSeries[32];  //   0
  char acProductName[32];    //  32 model text
  char acFriendlyName[32];   //  64 camera name
  char acLinkName[32];       //  96
  char acDriverVersion[32];  // 128
  char acSensorType[32];     // 160
  char acPortType[32];       // 192 port text
  char acSn[32];             // 224 serial number
  uint32_t uInstance;        // 256
};
static_assert(sizeof(CameraDeviceInfo) == 260, "CameraDeviceInfo layout");
static_assert(offsetof(CameraDeviceInfo, acProductName) == 32, "model text offset");
static_assert(offsetof(CameraDeviceInfo, acFriendlyName) == 64, "camera name offset");
static_assert(offsetof(CameraDeviceInfo, acPortType) == 192, "port text offset");
static_assert(offsetof(CameraDeviceInfo, acSn) == 224, "serial number offset");

// One media type the camera can deliver, 40 bytes.
struct CameraMediaType {
  char acDescription[32];  //  0
  int32_t iIndex;          // 32
  uint32_t iMediaType;     // 36 media-type code
};
static_assert(sizeof(CameraMediaType) == 40, "CameraMediaType layout");
static_assert(offsetof(CameraMediaType, iMediaType) == 36, "media-type code offset");

// What the camera can do, 344 bytes.
struct CameraCapability {
  void* pTriggerDesc;               //   0
  int32_t iTriggerDesc;             //   8 number of trigger modes
  uint8_t reserved0[36];            //  12
  CameraMediaType* pMediaTypeDesc;  //  48 media-type table
  int32_t iMediaTypeDesc;           //  56 its entry count
  uint8_t reserved1[144];           //  60
  float fAnalogGainStep;            // 204 real gain per unit of the integer analog gain
  uint8_t reserved2[8];             // 208
  int32_t iHeightMax;               // 216
  uint8_t reserved3[4];             // 220
  int32_t iWidthMax;                // 224
  uint8_t reserved4[76];            // 228
  int32_t bMonoSensor;              // 304 nonzero: monochrome sensor
  uint8_t reserved5[36];            // 308
};
static_assert(sizeof(CameraCapability) == 344, "CameraCapability layout");
static_assert(offsetof(CameraCapability, iTriggerDesc) == 8, "trigger count offset");
static_assert(offsetof(CameraCapability, pMediaTypeDesc) == 48, "media table offset");
static_assert(offsetof(CameraCapability, iMediaTypeDesc) == 56, "media count offset");
static_assert(offsetof(CameraCapability, fAnalogGainStep) == 204, "gain step offset");
static_assert(offsetof(CameraCapability, iHeightMax) == 216, "max height offset");
static_assert(offsetof(CameraCapability, iWidthMax) == 224, "max width offset");
static_assert(offsetof(CameraCapability, bMonoSensor) == 304, "mono flag offset");

// Resolution and region of the camera, 92 bytes.
struct CameraResolution {
  int32_t iIndex;            //  0 preset index, 255 = custom region
  char acDescription[32];    //  4
  uint32_t uBinSumMode;      // 36 sum-binning mask
  uint32_t uBinAverageMode;  // 40 average-binning mask
  uint32_t uSkipMode;        // 44 third mode mask
  uint32_t uResampleMask;    // 48 fourth mode mask
  int32_t iHOffsetFOV;       // 52
  int32_t iVOffsetFOV;       // 56
  int32_t iWidthFOV;         // 60 region width on the sensor
  int32_t iHeightFOV;        // 64 region height on the sensor
  int32_t iWidth;            // 68 output width
  int32_t iHeight;           // 72 output height
  int32_t iWidthZoomHd;      // 76
  int32_t iHeightZoomHd;     // 80
  int32_t iWidthZoomSw;      // 84 final width
  int32_t iHeightZoomSw;     // 88 final height
};
static_assert(sizeof(CameraResolution) == 92, "CameraResolution layout");
static_assert(offsetof(CameraResolution, uBinSumMode) == 36, "masks offset");
static_assert(offsetof(CameraResolution, iHOffsetFOV) == 52, "offsets offset");
static_assert(offsetof(CameraResolution, iWidthFOV) == 60, "FOV offset");
static_assert(offsetof(CameraResolution, iWidth) == 68, "output size offset");
static_assert(offsetof(CameraResolution, iWidthZoomSw) == 84, "final size offset");

// Head of one frame, 64 bytes. The module reads width and height and copies the rest whole. The
// processing call rewrites the head to describe what it wrote: output media type and pixel bytes.
struct CameraFrameHead {
  uint32_t uiMediaType;  //  0 media type of the pixels the head describes
  uint32_t uBytes;       //  4 byte count of those pixels
  int32_t iWidth;        //  8
  int32_t iHeight;       // 12
  uint32_t uiFrameId;    // 16 frame number since the camera was opened
  uint32_t uiTimeStamp;  // 20 in 0.1 ms
  uint32_t uiExpTime;    // 24 exposure time in microseconds
  float fAnalogGain;     // 28
  int32_t iGamma;        // 32
  int32_t iContrast;     // 36
  int32_t iSaturation;   // 40
  float fRgain;          // 44
  float fGgain;          // 48
  float fBgain;          // 52
  uint8_t reserved[8];   // 56
};
static_assert(sizeof(CameraFrameHead) == 64, "CameraFrameHead layout");
static_assert(offsetof(CameraFrameHead, iWidth) == 8, "head width offset");
static_assert(offsetof(CameraFrameHead, iHeight) == 12, "head height offset");

// Frame callback, run on the SDK's thread of the camera: (handle, raw buffer, head, context).
typedef void (*CAMERA_SNAP_PROC)(CameraHandle hCamera, uint8_t* pFrameBuffer, CameraFrameHead* pFrameHead,
                                 void* pContext);
// Settings-window notification.
typedef void (*CAMERA_PAGE_MSG_PROC)(CameraHandle hCamera, uint32_t MSG, uint32_t uParam, void* pContext);
typedef void* HWND_SDK;  // parent window handle of the settings window

// ---- What each operation may assume, and what it promises ---------------------------------------------
//
// For every operation below: who owns each buffer and until when, on which thread the SDK calls
// back, what blocks and until what, and which sizes the SDK trusts without checking. The camera
// SDKs built on the shared core keep these rules; the module relies on them.
//
// Throughout:
// - Any operation may be called from any thread, and operations on different handles (or on one
//   handle) from several threads at once; each returns only after its work is done, unless it says
//   it waits. The SDK calls back only through the frame callback, on the camera's own thread.
// - No exception leaves an operation: a failure inside the SDK (memory or a thread refused by the
//   system) is answered with CAMERA_STATUS_FAILED, a null block, or nothing for CameraAlignFree.
// - A handle that is not open answers CAMERA_STATUS_PARAMETER_INVALID; a camera that can no longer
//   be reached answers CAMERA_STATUS_DEVICE_LOST, except CameraReleaseImageBuffer, the removal of the
//   callback and CameraUnInit, which work on a lost camera too.
// - A record passed by pointer (CameraDeviceInfo, CameraCapability, CameraResolution,
//   CameraFrameHead) is the caller's; the SDK reads or writes exactly one record of the size declared
//   here, during the call only, and keeps no pointer to it. Output pointers the operation does not
//   document as optional must not be null (null answers CAMERA_STATUS_PARAMETER_INVALID).
//
// CameraSdkInit(language): once per process before the others (0, 1 or 2, else invalid); returns at
//   once.
// CameraEnumerateDevice(list, n): the SDK trusts that list has room for *n records and writes at
//   most that many, then sets *n to the number written (CAMERA_STATUS_NO_DEVICE_FOUND for none).
//   May block while the SDK looks for cameras on their links.
// CameraGetEnumInfo, CameraGetCapability: write one record of the open camera.
// CameraInit(info, mode, team, handle): reads *info during the call. Blocks until the camera is
//   connected and its callback thread runs (one thread per open camera), or fails: then the camera
//   is left closed and *handle is not written. Resets the output format (8-bit grey for monochrome
//   sensors, BGR24 for colour ones).
// CameraUnInit(handle): blocks until a callback that runs has returned and the camera's thread has
//   ended; refused (CAMERA_STATUS_FAILED) on that thread itself. Every raw buffer still lent for the
//   handle is taken back: the caller must not touch one after this returns. No callback runs for
//   the handle afterwards.
// CameraPlay: returns once the camera produces frames. CameraPause: frames stop; the frame waiting
//   for the callback is dropped, and the call blocks until a callback that started before it has
//   returned (not when called from the callback).
// CameraGetImageBuffer(handle, head, buffer, waitMs): blocks until a frame is queued, at most waitMs
//   milliseconds (CAMERA_STATUS_TIME_OUT), returning early when the camera is closed
//   (CAMERA_STATUS_FAILED) or lost. On success *head is a copy of the frame's head and *buffer points
//   to the raw pixels, which the SDK owns and lends to the caller until CameraReleaseImageBuffer of
//   that pointer or CameraUnInit. At most 16 buffers of a camera are lent at a time: beyond, the
//   fetch fails with CAMERA_STATUS_FAILED and its frame stays queued. The queue keeps the newest
//   frames up to the camera's depth; older ones are dropped.
// CameraReleaseImageBuffer(handle, buffer): buffer must be one lent for this handle and not yet
//   given back; any other pointer answers CAMERA_STATUS_PARAMETER_INVALID and is not touched.
// CameraClearBuffer: drops the queued frames (not the lent buffers, not the frame waiting for the
//   callback); returns at once.
// CameraSetCallbackFunction(handle, callback, context, old): from now on every frame goes to
//   callback(handle, raw, head, context) on the camera's thread, never the caller's, one frame at a
//   time; context is the caller's and never read. raw and head are the SDK's and valid only until the
//   callback returns. While it runs, the next frame waits for it and the camera is held back (a link
//   then loses frames itself). The callback may call the operations of its own handle (processing its
//   raw buffer, settings), but not CameraUnInit. Replacing or removing the callback (null) blocks
//   until a callback that started before the call has returned (not when called from the callback);
//   after a removal returns, no callback starts and the frame waiting for one is dropped. *old, when
//   old is not null, receives the previous function.
// CameraAlignMalloc(size, align): a block of size bytes at a power-of-two alignment (at most 1 MiB;
//   at least 16 is given), owned by the caller until CameraAlignFree; null when it cannot be had.
//   The SDK may give out again a block of the same size freed before.
// CameraAlignFree(block): block must come from CameraAlignMalloc; null and other pointers are
//   ignored.
// CameraImageProcess(handle, in, out, head): blocks the caller until out holds the processed frame;
//   large frames may be shared with the SDK's worker threads, and without them the caller's thread
//   does all the work. in is read during the call only. When in is a buffer lent for this handle (or
//   the raw buffer of the running callback), a head that claims more than that buffer holds is
//   refused with CAMERA_STATUS_PARAMETER_INVALID; for other memory the SDK trusts that in holds
//   what *head claims. *head must describe a raw frame of the camera: its raw media type, a size
//   within the sensor, uBytes at least width x height x bytes per sample (else
//   CAMERA_STATUS_PARAMETER_INVALID). The SDK does not know out's size and trusts that it holds the
//   whole output: width x height x 1 (8-bit grey), 2 (16-bit grey) or 3 (BGR24) bytes of the output
//   format, rows bottom-up. On success *head is rewritten to describe out: output media type, byte
//   count, size after binning and rotation.
// CameraImageOverlay: writes nothing (no overlay is ever enabled).
// The setting operations (Set/Get...): the SDK clamps or checks each value as its settings table
//   says and may block for one round trip on the camera's link; a getter writes one value.
//   CameraSetImageResolution reads *pImageResolution during the call only. CameraSoftTrigger returns
//   once the trigger is given; its frames come later.
// CameraCreateSettingPage: reads at most 1024 bytes of pWinText during the call; the message
//   routine is never called.

// Operations the module calls: X_CALLED(result type, name, parameter list).
#define QM_SDK_CALLED(X_CALLED)                                                                                        \
  X_CALLED(CameraSdkStatus, CameraSdkInit, (int iLanguageSel))                                                         \
  X_CALLED(CameraSdkStatus, CameraEnumerateDevice, (CameraDeviceInfo * pCameraList, int* piNums))                      \
  X_CALLED(CameraSdkStatus, CameraGetEnumInfo, (CameraHandle hCamera, CameraDeviceInfo * pCameraInfo))                 \
  X_CALLED(CameraSdkStatus, CameraInit,                                                                                \
           (CameraDeviceInfo * pCameraInfo, int emParamLoadMode, int emTeam, CameraHandle* pCameraHandle))             \
  X_CALLED(CameraSdkStatus, CameraUnInit, (CameraHandle hCamera))                                                      \
  X_CALLED(CameraSdkStatus, CameraGetCapability, (CameraHandle hCamera, CameraCapability * pCameraInfo))               \
  X_CALLED(CameraSdkStatus, CameraPlay, (CameraHandle hCamera))                                                        \
  X_CALLED(CameraSdkStatus, CameraPause, (CameraHandle hCamera))                                                       \
  X_CALLED(CameraSdkStatus, CameraGetImageBuffer,                                                                      \
           (CameraHandle hCamera, CameraFrameHead * pFrameInfo, uint8_t * *pbyBuffer, uint32_t wTimes))                \
  X_CALLED(CameraSdkStatus, CameraReleaseImageBuffer, (CameraHandle hCamera, uint8_t * pbyBuffer))                     \
  X_CALLED(CameraSdkStatus, CameraClearBuffer, (CameraHandle hCamera))                                                 \
  X_CALLED(CameraSdkStatus, CameraSetCallbackFunction,                                                                 \
           (CameraHandle hCamera, CAMERA_SNAP_PROC pCallBack, void* pContext, CAMERA_SNAP_PROC* pCallbackOld))         \
  X_CALLED(uint8_t*, CameraAlignMalloc, (int size, int align))                                                         \
  X_CALLED(void, CameraAlignFree, (uint8_t * membuffer))                                                               \
  X_CALLED(CameraSdkStatus, CameraImageProcess,                                                                        \
           (CameraHandle hCamera, uint8_t * pbyIn, uint8_t * pbyOut, CameraFrameHead * pFrInfo))                       \
  X_CALLED(CameraSdkStatus, CameraImageOverlay,                                                                        \
           (CameraHandle hCamera, uint8_t * pRgbBuffer, CameraFrameHead * pFrInfo))                                    \
  X_CALLED(CameraSdkStatus, CameraSetIspOutFormat, (CameraHandle hCamera, uint32_t uFormat))                           \
  X_CALLED(CameraSdkStatus, CameraGetIspOutFormat, (CameraHandle hCamera, uint32_t * puFormat))                        \
  X_CALLED(CameraSdkStatus, CameraSetMirror, (CameraHandle hCamera, int iDir, int bEnable))                            \
  X_CALLED(CameraSdkStatus, CameraGetMirror, (CameraHandle hCamera, int iDir, int* pbEnable))                          \
  X_CALLED(CameraSdkStatus, CameraSetRotate, (CameraHandle hCamera, int iValue))                                       \
  X_CALLED(CameraSdkStatus, CameraGetRotate, (CameraHandle hCamera, int* piValue))                                     \
  X_CALLED(CameraSdkStatus, CameraSetMonochrome, (CameraHandle hCamera, int iValue))                                   \
  X_CALLED(CameraSdkStatus, CameraGetMonochrome, (CameraHandle hCamera, int* piValue))                                 \
  X_CALLED(CameraSdkStatus, CameraSetInverse, (CameraHandle hCamera, int iValue))                                      \
  X_CALLED(CameraSdkStatus, CameraGetInverse, (CameraHandle hCamera, int* piValue))                                    \
  X_CALLED(CameraSdkStatus, CameraSetSharpness, (CameraHandle hCamera, int iValue))                                    \
  X_CALLED(CameraSdkStatus, CameraGetSharpness, (CameraHandle hCamera, int* piValue))                                  \
  X_CALLED(CameraSdkStatus, CameraSetNoiseFilter, (CameraHandle hCamera, int bEnable))                                 \
  X_CALLED(CameraSdkStatus, CameraGetNoiseFilterState, (CameraHandle hCamera, int* pEnable))                           \
  X_CALLED(CameraSdkStatus, CameraSetDenoise3DParams, (CameraHandle hCamera, int bEnable, int nCount, float* Weights)) \
  X_CALLED(CameraSdkStatus, CameraGetDenoise3DParams,                                                                  \
           (CameraHandle hCamera, int* bEnable, int* nCount, int* bUseWeight, float* Weights))                         \
  X_CALLED(CameraSdkStatus, CameraSetAeState, (CameraHandle hCamera, int iValue))                                      \
  X_CALLED(CameraSdkStatus, CameraGetAeState, (CameraHandle hCamera, int* piValue))                                    \
  X_CALLED(CameraSdkStatus, CameraSetAeTarget, (CameraHandle hCamera, int iValue))                                     \
  X_CALLED(CameraSdkStatus, CameraGetAeTarget, (CameraHandle hCamera, int* piValue))                                   \
  X_CALLED(CameraSdkStatus, CameraSetExposureTime, (CameraHandle hCamera, double fExposureTime))                       \
  X_CALLED(CameraSdkStatus, CameraGetExposureTime, (CameraHandle hCamera, double* pfExposureTime))                     \
  X_CALLED(CameraSdkStatus, CameraSetAnalogGain, (CameraHandle hCamera, int iValue))                                   \
  X_CALLED(CameraSdkStatus, CameraGetAnalogGain, (CameraHandle hCamera, int* piValue))                                 \
  X_CALLED(CameraSdkStatus, CameraSetGain, (CameraHandle hCamera, int iRGain, int iGGain, int iBGain))                 \
  X_CALLED(CameraSdkStatus, CameraGetGain, (CameraHandle hCamera, int* piRGain, int* piGGain, int* piBGain))           \
  X_CALLED(CameraSdkStatus, CameraSetGamma, (CameraHandle hCamera, int iValue))                                        \
  X_CALLED(CameraSdkStatus, CameraGetGamma, (CameraHandle hCamera, int* piValue))                                      \
  X_CALLED(CameraSdkStatus, CameraSetContrast, (CameraHandle hCamera, int iValue))                                     \
  X_CALLED(CameraSdkStatus, CameraGetContrast, (CameraHandle hCamera, int* piValue))                                   \
  X_CALLED(CameraSdkStatus, CameraSetSaturation, (CameraHandle hCamera, int iValue))                                   \
  X_CALLED(CameraSdkStatus, CameraGetSaturation, (CameraHandle hCamera, int* piValue))                                 \
  X_CALLED(CameraSdkStatus, CameraSetAntiFlick, (CameraHandle hCamera, int iValue))                                    \
  X_CALLED(CameraSdkStatus, CameraGetAntiFlick, (CameraHandle hCamera, int* piValue))                                  \
  X_CALLED(CameraSdkStatus, CameraSetLightFrequency, (CameraHandle hCamera, int iValue))                               \
  X_CALLED(CameraSdkStatus, CameraGetLightFrequency, (CameraHandle hCamera, int* piValue))                             \
  X_CALLED(CameraSdkStatus, CameraSetFrameSpeed, (CameraHandle hCamera, int iValue))                                   \
  X_CALLED(CameraSdkStatus, CameraGetFrameSpeed, (CameraHandle hCamera, int* piValue))                                 \
  X_CALLED(CameraSdkStatus, CameraSetClrTempMode, (CameraHandle hCamera, int iMode))                                   \
  X_CALLED(CameraSdkStatus, CameraSetPresetClrTemp, (CameraHandle hCamera, int iSel))                                  \
  X_CALLED(CameraSdkStatus, CameraGetPresetClrTemp, (CameraHandle hCamera, int* piSel))                                \
  X_CALLED(CameraSdkStatus, CameraGetImageResolution, (CameraHandle hCamera, CameraResolution * psCurVideoSize))       \
  X_CALLED(CameraSdkStatus, CameraSetImageResolution, (CameraHandle hCamera, CameraResolution * pImageResolution))     \
  X_CALLED(CameraSdkStatus, CameraSetTriggerMode, (CameraHandle hCamera, int iValue))                                  \
  X_CALLED(CameraSdkStatus, CameraGetTriggerMode, (CameraHandle hCamera, int* piValue))                                \
  X_CALLED(CameraSdkStatus, CameraSoftTrigger, (CameraHandle hCamera))                                                 \
  X_CALLED(CameraSdkStatus, CameraSetTriggerCount, (CameraHandle hCamera, int iValue))                                 \
  X_CALLED(CameraSdkStatus, CameraGetTriggerCount, (CameraHandle hCamera, int* piValue))                               \
  X_CALLED(CameraSdkStatus, CameraSetTriggerDelayTime, (CameraHandle hCamera, uint32_t uDelayTimeUs))                  \
  X_CALLED(CameraSdkStatus, CameraGetTriggerDelayTime, (CameraHandle hCamera, uint32_t * puDelayTimeUs))               \
  X_CALLED(CameraSdkStatus, CameraSetExtTrigSignalType, (CameraHandle hCamera, int iValue))                            \
  X_CALLED(CameraSdkStatus, CameraGetExtTrigSignalType, (CameraHandle hCamera, int* piValue))                          \
  X_CALLED(CameraSdkStatus, CameraSetExtTrigShutterType, (CameraHandle hCamera, int iValue))                           \
  X_CALLED(CameraSdkStatus, CameraGetExtTrigShutterType, (CameraHandle hCamera, int* piValue))                         \
  X_CALLED(CameraSdkStatus, CameraSetExtTrigIntervalTime, (CameraHandle hCamera, uint32_t uTimeIntervalUs))            \
  X_CALLED(CameraSdkStatus, CameraGetExtTrigIntervalTime, (CameraHandle hCamera, uint32_t * puTimeIntervalUs))         \
  X_CALLED(CameraSdkStatus, CameraSetExtTrigJitterTime, (CameraHandle hCamera, uint32_t uJitterTimeUs))                \
  X_CALLED(CameraSdkStatus, CameraGetExtTrigJitterTime, (CameraHandle hCamera, uint32_t * puJitterTimeUs))             \
  X_CALLED(CameraSdkStatus, CameraSetStrobeMode, (CameraHandle hCamera, int iValue))                                   \
  X_CALLED(CameraSdkStatus, CameraGetStrobeMode, (CameraHandle hCamera, int* piValue))                                 \
  X_CALLED(CameraSdkStatus, CameraSetStrobeDelayTime, (CameraHandle hCamera, uint32_t uDelayTimeUs))                   \
  X_CALLED(CameraSdkStatus, CameraGetStrobeDelayTime, (CameraHandle hCamera, uint32_t * puDelayTimeUs))                \
  X_CALLED(CameraSdkStatus, CameraSetStrobePulseWidth, (CameraHandle hCamera, uint32_t uTimeUs))                       \
  X_CALLED(CameraSdkStatus, CameraGetStrobePulseWidth, (CameraHandle hCamera, uint32_t * puTimeUs))                    \
  X_CALLED(CameraSdkStatus, CameraSetStrobePolarity, (CameraHandle hCamera, int iValue))                               \
  X_CALLED(CameraSdkStatus, CameraGetStrobePolarity, (CameraHandle hCamera, int* piValue))                             \
  X_CALLED(CameraSdkStatus, CameraSetIOState, (CameraHandle hCamera, int iOutputIOIndex, uint32_t uState))             \
  X_CALLED(CameraSdkStatus, CameraGetIOState, (CameraHandle hCamera, int iInputIOIndex, uint32_t* puState))            \
  X_CALLED(CameraSdkStatus, CameraSetInPutIOMode, (CameraHandle hCamera, int iInputIOIndex, int iMode))                \
  X_CALLED(CameraSdkStatus, CameraSetOutPutIOMode, (CameraHandle hCamera, int iOutputIOIndex, int iMode))              \
  X_CALLED(CameraSdkStatus, CameraSetOutPutPWM,                                                                        \
           (CameraHandle hCamera, int iOutputIOIndex, uint32_t iCycle, uint32_t uDuty))                                \
  X_CALLED(CameraSdkStatus, CameraCreateSettingPage,                                                                   \
           (CameraHandle hCamera, HWND_SDK hParent, char* pWinText, CAMERA_PAGE_MSG_PROC pCallbackFunc,                \
            void* pCallbackCtx, uint32_t uReserved))                                                                   \
  X_CALLED(CameraSdkStatus, CameraShowSettingPage, (CameraHandle hCamera, int bShow))

// Entry points bound by name and never called: X_BOUND(name).
#define QM_SDK_BOUND(X_BOUND)                             \
  X_BOUND(CameraSetSysOption)                             \
  X_BOUND(CameraGetInformation)                           \
  X_BOUND(CameraSdkGetVersionString)                      \
  X_BOUND(CameraGetInerfaceVersion)                       \
  X_BOUND(CameraGetErrorString)                           \
  X_BOUND(CameraCommonCall)                               \
  X_BOUND(CameraSpecialControl)                           \
  X_BOUND(CameraCheckFwUpdate)                            \
  X_BOUND(CameraGetFirmwareVersion)                       \
  X_BOUND(CameraGetFirmwareVision)                        \
  X_BOUND(CameraIsOpened)                                 \
  X_BOUND(CameraReConnect)                                \
  X_BOUND(CameraConnectTest)                              \
  X_BOUND(CameraSetAutoConnect)                           \
  X_BOUND(CameraGetAutoConnect)                           \
  X_BOUND(CameraGetReConnectCounts)                       \
  X_BOUND(CameraSetConnectionStatusCallback)              \
  X_BOUND(CameraGetEyeCount)                              \
  X_BOUND(CameraEnumerateDeviceEx)                        \
  X_BOUND(CameraGigeEnumerateDevice)                      \
  X_BOUND(CameraInitEx)                                   \
  X_BOUND(CameraInitEx2)                                  \
  X_BOUND(CameraGetCapabilityEx)                          \
  X_BOUND(CameraGetCapabilityEx2)                         \
  X_BOUND(CameraSetFriendlyName)                          \
  X_BOUND(CameraGetFriendlyName)                          \
  X_BOUND(CameraWriteSN)                                  \
  X_BOUND(CameraReadSN)                                   \
  X_BOUND(CameraGigeGetIp)                                \
  X_BOUND(CameraGigeSetIp)                                \
  X_BOUND(CameraGigeGetMac)                               \
  X_BOUND(CameraStop)                                     \
  X_BOUND(CameraGetImageBufferEx)                         \
  X_BOUND(CameraGetImageBufferEx2)                        \
  X_BOUND(CameraGetImageBufferEx3)                        \
  X_BOUND(CameraGetImageBufferPriority)                   \
  X_BOUND(CameraGetImageBufferPriorityEx)                 \
  X_BOUND(CameraGetImageBufferPriorityEx2)                \
  X_BOUND(CameraGetImageBufferPriorityEx3)                \
  X_BOUND(CameraSnapToBuffer)                             \
  X_BOUND(CameraSnapJpegToFile)                           \
  X_BOUND(CameraSnapChannelBuffer)                        \
  X_BOUND(CameraReleaseChannelBuffer)                     \
  X_BOUND(CameraSetSingleGrabMode)                        \
  X_BOUND(CameraGetSingleGrabMode)                        \
  X_BOUND(CameraRestartGrab)                              \
  X_BOUND(CameraSetFrameEventCallback)                    \
  X_BOUND(CameraGetFrameStatistic)                        \
  X_BOUND(CameraGetFrameID)                               \
  X_BOUND(CameraGetFrameTimeStamp)                        \
  X_BOUND(CameraRstTimeStamp)                             \
  X_BOUND(CameraEnableFastResponse)                       \
  X_BOUND(CameraSetFrameResendCount)                      \
  X_BOUND(CameraSetTransPackLen)                          \
  X_BOUND(CameraGetTransPackLen)                          \
  X_BOUND(CameraImageProcessEx)                           \
  X_BOUND(CameraGetMediaType)                             \
  X_BOUND(CameraSetMediaType)                             \
  X_BOUND(CameraGetRawMaxAvailBits)                       \
  X_BOUND(CameraSetRawStartBit)                           \
  X_BOUND(CameraGetRawStartBit)                           \
  X_BOUND(CameraSetBayerDecAlgorithm)                     \
  X_BOUND(CameraGetBayerDecAlgorithm)                     \
  X_BOUND(CameraSetBlackLevel)                            \
  X_BOUND(CameraGetBlackLevel)                            \
  X_BOUND(CameraSetWhiteLevel)                            \
  X_BOUND(CameraGetWhiteLevel)                            \
  X_BOUND(CameraSetLutMode)                               \
  X_BOUND(CameraGetLutMode)                               \
  X_BOUND(CameraSelectLutPreset)                          \
  X_BOUND(CameraGetLutPresetSel)                          \
  X_BOUND(CameraSetCustomLut)                             \
  X_BOUND(CameraGetCustomLut)                             \
  X_BOUND(CameraGetCurrentLut)                            \
  X_BOUND(CameraSetHardwareMirror)                        \
  X_BOUND(CameraGetHardwareMirror)                        \
  X_BOUND(CameraManualDenoise3D)                          \
  X_BOUND(CameraSetNoiseReductionValue)                   \
  X_BOUND(CameraGetNoiseReductionValue)                   \
  X_BOUND(CameraSetLogarithmicCurveValue)                 \
  X_BOUND(CameraGetLogarithmicCurveValue)                 \
  X_BOUND(CameraSetHDR)                                   \
  X_BOUND(CameraGetHDR)                                   \
  X_BOUND(CameraSetHDRGainMode)                           \
  X_BOUND(CameraGetHDRGainMode)                           \
  X_BOUND(CameraSetCorrectDeadPixel)                      \
  X_BOUND(CameraGetCorrectDeadPixel)                      \
  X_BOUND(CameraCustomizeDeadPixels)                      \
  X_BOUND(CameraReadDeadPixels)                           \
  X_BOUND(CameraAddDeadPixels)                            \
  X_BOUND(CameraRemoveDeadPixels)                         \
  X_BOUND(CameraRemoveAllDeadPixels)                      \
  X_BOUND(CameraSaveDeadPixels)                           \
  X_BOUND(CameraSaveDeadPixelsToFile)                     \
  X_BOUND(CameraLoadDeadPixelsFromFile)                   \
  X_BOUND(CameraFlatFieldingCorrectSetEnable)             \
  X_BOUND(CameraFlatFieldingCorrectGetEnable)             \
  X_BOUND(CameraFlatFieldingCorrectSetParameter)          \
  X_BOUND(CameraFlatFieldingCorrectSaveParameterToFile)   \
  X_BOUND(CameraFlatFieldingCorrectLoadParameterFromFile) \
  X_BOUND(CameraMultiEyeImageProcess)                     \
  X_BOUND(CameraGetRegionAverageGray)                     \
  X_BOUND(CameraConvertFrameBufferFormat)                 \
  X_BOUND(CameraFlipFrameBuffer)                          \
  X_BOUND(CameraSetAeExposureRange)                       \
  X_BOUND(CameraGetAeExposureRange)                       \
  X_BOUND(CameraSetAeAnalogGainRange)                     \
  X_BOUND(CameraGetAeAnalogGainRange)                     \
  X_BOUND(CameraSetAeThreshold)                           \
  X_BOUND(CameraGetAeThreshold)                           \
  X_BOUND(CameraSetAeWindow)                              \
  X_BOUND(CameraSetAeWinVisible)                          \
  X_BOUND(CameraIsAeWinVisible)                           \
  X_BOUND(CameraGetExposureTimeRange)                     \
  X_BOUND(CameraGetExposureLineTime)                      \
  X_BOUND(CameraSetMultiExposureTime)                     \
  X_BOUND(CameraGetMultiExposureTime)                     \
  X_BOUND(CameraSetMultiExposureCount)                    \
  X_BOUND(CameraGetMultiExposureCount)                    \
  X_BOUND(CameraGetMultiExposureMaxCount)                 \
  X_BOUND(CameraSetAnalogGainX)                           \
  X_BOUND(CameraGetAnalogGainX)                           \
  X_BOUND(CameraGetAnalogGainXRange)                      \
  X_BOUND(CameraSetFrameRate)                             \
  X_BOUND(CameraGetFrameRate)                             \
  X_BOUND(CameraSetOnceWB)                                \
  X_BOUND(CameraSetWbMode)                                \
  X_BOUND(CameraGetWbMode)                                \
  X_BOUND(CameraSetWbWindow)                              \
  X_BOUND(CameraSetWbWinVisible)                          \
  X_BOUND(CameraIsWbWinVisible)                           \
  X_BOUND(CameraGetClrTempMode)                           \
  X_BOUND(CameraSetUserClrTempGain)                       \
  X_BOUND(CameraGetUserClrTempGain)                       \
  X_BOUND(CameraSetUserClrTempMatrix)                     \
  X_BOUND(CameraGetUserClrTempMatrix)                     \
  X_BOUND(CameraGetImageResolutionEx)                     \
  X_BOUND(CameraSetImageResolutionEx)                     \
  X_BOUND(CameraCustomizeResolution)                      \
  X_BOUND(CameraCustomizeReferWin)                        \
  X_BOUND(CameraGetResolutionForSnap)                     \
  X_BOUND(CameraSetResolutionForSnap)                     \
  X_BOUND(CameraEnableTransferRoi)                        \
  X_BOUND(CameraSetTransferRoi)                           \
  X_BOUND(CameraGetTransferRoi)                           \
  X_BOUND(CameraSoftTriggerEx)                            \
  X_BOUND(CameraSetExtTrigDelayTime)                      \
  X_BOUND(CameraGetExtTrigDelayTime)                      \
  X_BOUND(CameraGetExtTrigCapability)                     \
  X_BOUND(CameraPauseLevelTrigger)                        \
  X_BOUND(CameraSetRotaryEncTrigger)                      \
  X_BOUND(CameraGetRotaryEncTrigger)                      \
  X_BOUND(CameraSetSpliceLines)                           \
  X_BOUND(CameraGetSpliceLines)                           \
  X_BOUND(CameraSetIOStateEx)                             \
  X_BOUND(CameraGetIOStateEx)                             \
  X_BOUND(CameraGetOutPutIOState)                         \
  X_BOUND(CameraGetOutPutIOStateEx)                       \
  X_BOUND(CameraGetInPutIOMode)                           \
  X_BOUND(CameraGetOutPutIOMode)                          \
  X_BOUND(CameraGetInPutIOModeCapbility)                  \
  X_BOUND(CameraGetOutPutIOModeCapbility)                 \
  X_BOUND(CameraSetInPutIOFormat)                         \
  X_BOUND(CameraGetInPutIOFormat)                         \
  X_BOUND(CameraSetOutPutIOFormat)                        \
  X_BOUND(CameraGetOutPutIOFormat)                        \
  X_BOUND(CameraGetInPutIOFormatCapbility)                \
  X_BOUND(CameraGetOutPutIOFormatCapbility)               \
  X_BOUND(CameraSetRotaryEncDir)                          \
  X_BOUND(CameraGetRotaryEncDir)                          \
  X_BOUND(CameraSetRotaryEncFreq)                         \
  X_BOUND(CameraGetRotaryEncFreq)                         \
  X_BOUND(CameraSetLedEnable)                             \
  X_BOUND(CameraGetLedEnable)                             \
  X_BOUND(CameraSetLedOnOff)                              \
  X_BOUND(CameraGetLedOnOff)                              \
  X_BOUND(CameraSetLedDuration)                           \
  X_BOUND(CameraGetLedDuration)                           \
  X_BOUND(CameraSetLedBrightness)                         \
  X_BOUND(CameraGetLedBrightness)                         \
  X_BOUND(CameraSetLightingControllerMode)                \
  X_BOUND(CameraSetLightingControllerState)               \
  X_BOUND(CameraSaveParameter)                            \
  X_BOUND(CameraLoadParameter)                            \
  X_BOUND(CameraReadParameterFromFile)                    \
  X_BOUND(CameraGetCurrentParameterGroup)                 \
  X_BOUND(CameraSetParameterMode)                         \
  X_BOUND(CameraGetParameterMode)                         \
  X_BOUND(CameraSetParameterMask)                         \
  X_BOUND(CameraLoadUserData)                             \
  X_BOUND(CameraSaveUserData)                             \
  X_BOUND(CameraSetActiveSettingSubPage)                  \
  X_BOUND(CameraSetSettingPageParent)                     \
  X_BOUND(CameraGetSettingPageHWnd)                       \
  X_BOUND(CameraUpdateSettingPage)                        \
  X_BOUND(CameraDisplayInit)                              \
  X_BOUND(CameraDisplayInitEx)                            \
  X_BOUND(CameraDisplayRGB24)                             \
  X_BOUND(CameraSetDisplayMode)                           \
  X_BOUND(CameraSetDisplaySize)                           \
  X_BOUND(CameraSetDisplayOffset)                         \
  X_BOUND(CameraDrawText)                                 \
  X_BOUND(CameraGetCrossLine)                             \
  X_BOUND(CameraSetCrossLine)                             \
  X_BOUND(CameraCreateDIBitmap)                           \
  X_BOUND(CameraDrawFrameBuffer)                          \
  X_BOUND(CameraSaveImage)                                \
  X_BOUND(CameraInitRecord)                               \
  X_BOUND(CameraStopRecord)                               \
  X_BOUND(CameraPushFrame)                                \
  X_BOUND(CameraGetMediaCapability)                       \
  X_BOUND(CameraSetMediaBitRate)                          \
  X_BOUND(CameraGetMediaBitRate)                          \
  X_BOUND(CameraGrabber_CreateFromDevicePage)             \
  X_BOUND(CameraGrabber_CreateByIndex)                    \
  X_BOUND(CameraGrabber_CreateByName)                     \
  X_BOUND(CameraGrabber_Create)                           \
  X_BOUND(CameraGrabber_Destroy)                          \
  X_BOUND(CameraGrabber_SetHWnd)                          \
  X_BOUND(CameraGrabber_SetPriority)                      \
  X_BOUND(CameraGrabber_StartLive)                        \
  X_BOUND(CameraGrabber_StopLive)                         \
  X_BOUND(CameraGrabber_SaveImage)                        \
  X_BOUND(CameraGrabber_SaveImageAsync)                   \
  X_BOUND(CameraGrabber_SaveImageAsyncEx)                 \
  X_BOUND(CameraGrabber_SetSaveImageCompleteCallback)     \
  X_BOUND(CameraGrabber_SetFrameListener)                 \
  X_BOUND(CameraGrabber_SetRawCallback)                   \
  X_BOUND(CameraGrabber_SetRGBCallback)                   \
  X_BOUND(CameraGrabber_GetCameraHandle)                  \
  X_BOUND(CameraGrabber_GetStat)                          \
  X_BOUND(CameraGrabber_GetCameraDevInfo)                 \
  X_BOUND(CameraImage_Create)                             \
  X_BOUND(CameraImage_Destroy)                            \
  X_BOUND(CameraImage_GetData)                            \
  X_BOUND(CameraImage_GetUserData)                        \
  X_BOUND(CameraImage_SetUserData)                        \
  X_BOUND(CameraImage_IsEmpty)                            \
  X_BOUND(CameraImage_Draw)                               \
  X_BOUND(CameraImage_BitBlt)                             \
  X_BOUND(CameraImage_SaveAsBmp)                          \
  X_BOUND(CameraImage_SaveAsJpeg)                         \
  X_BOUND(CameraImage_SaveAsPng)                          \
  X_BOUND(CameraImage_SaveAsRaw)                          \
  X_BOUND(CameraZoomTool_Create)                          \
  X_BOUND(CameraZoomTool_Destory)                         \
  X_BOUND(CameraZoomTool_SetViewOrg)                      \
  X_BOUND(CameraZoomTool_GetViewOrg)                      \
  X_BOUND(CameraZoomTool_SetViewCenter)                   \
  X_BOUND(CameraZoomTool_GetViewCenter)                   \
  X_BOUND(CameraZoomTool_SetViewSize)                     \
  X_BOUND(CameraZoomTool_GetViewSize)                     \
  X_BOUND(CameraZoomTool_SetViewScrollPos)                \
  X_BOUND(CameraZoomTool_GetViewScrollPos)                \
  X_BOUND(CameraZoomTool_GetViewScrollRange)              \
  X_BOUND(CameraZoomTool_SetFrameSize)                    \
  X_BOUND(CameraZoomTool_GetFrameSize)                    \
  X_BOUND(CameraZoomTool_SetScale)                        \
  X_BOUND(CameraZoomTool_GetScale)                        \
  X_BOUND(CameraZoomTool_SetScaleAnchor)                  \
  X_BOUND(CameraZoomTool_GetScaleAnchor)                  \
  X_BOUND(CameraZoomTool_GetDrawRect)                     \
  X_BOUND(CameraZoomTool_Transform)                       \
  X_BOUND(CameraZoomTool_Draw)

constexpr int kSdkEntryPointCount = 353;

// Pointer table of the SDK's entry points; a name the library lacks leaves its pointer null.
struct SdkEntryPoints {
#define QM_SDK_POINTER_CALLED(ret, name, params) ret(*name) params;
#define QM_SDK_POINTER_BOUND(name) void (*name)(void);
  QM_SDK_CALLED(QM_SDK_POINTER_CALLED)
  QM_SDK_BOUND(QM_SDK_POINTER_BOUND)
#undef QM_SDK_POINTER_CALLED
#undef QM_SDK_POINTER_BOUND
};

extern SdkEntryPoints g_Sdk;
// Export names in table order: entry i of this list names pointer i of g_Sdk.
extern const char* const g_SdkExportNames[kSdkEntryPointCount];

// Calls an SDK operation through its table pointer. A missing entry point is never called: a status
// result counts as a failure (CAMERA_STATUS_ENTRY_MISSING), a pointer result is null, and an
// operation without a result has no effect.
template <typename R, typename... P, typename... A>
inline R SdkInvoke(R (*fn)(P...), A&&... args) {
  if (fn == nullptr) {
    if constexpr (std::is_void_v<R>) {
      return;
    } else if constexpr (std::is_pointer_v<R>) {
      return nullptr;
    } else {
      return static_cast<R>(CAMERA_STATUS_ENTRY_MISSING);
    }
  } else {
    return fn(std::forward<A>(args)...);
  }
}

#define CamSdk(name, ...) SdkInvoke(g_Sdk.name, __VA_ARGS__)
