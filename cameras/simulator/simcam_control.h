// Test and control interface of the simulated camera SDK (none of these names begins with "Camera").
//
// Cameras are addressed by their index in the configured camera list (the enumeration order).
// Every function is safe to call from any thread.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#if defined(QM_SIMCAM_BUILD)
#define QM_SIM_API __declspec(dllexport)
#else
#define QM_SIM_API __declspec(dllimport)
#endif
#else
#define QM_SIM_API __attribute__((visibility("default")))
#endif

extern "C" {

// Replaces the camera list with the cameras described by a configuration text (the format of the
// QMCAM_SIM_CONFIG file). Returns 0, or -1 with a one-line reason in error. Refused (-2) while a
// camera is open.
QM_SIM_API int QmSimConfigure(const char* text, char* error, int errorSize);
// Back to the built-in cameras (or the QMCAM_SIM_CONFIG file when set); clears failures, the call log
// and the call counters. Refused (-2) while a camera is open.
QM_SIM_API int QmSimReset(void);
// Number of configured cameras.
QM_SIM_API int QmSimCameraCount(void);

// Makes the nth call from now (1 = the next) of the named operation return status; nth 0 cancels.
// The operation "*" counts calls of every operation. CameraAlignMalloc then returns null.
QM_SIM_API void QmSimFailCall(const char* operation, int nth, int status);
// Calls of the operation so far ("*": of all operations), counted since the last reset.
QM_SIM_API int64_t QmSimCallCount(const char* operation);
// The call log: one line per call, "Name(arg, arg, ...)". Integers in decimal, reals as %.17g, texts
// in double quotes, pointers as null or ptr. Copies at most size-1 bytes plus a terminator into out
// and returns the whole log's length.
QM_SIM_API int64_t QmSimCallLog(char* out, int64_t size);
QM_SIM_API void QmSimClearCallLog(void);

// Camera state by key (documented in cameras/simulator/README.md), e.g. "trigger_mode", "exposure_us",
// "analog_gain", "gain_r", "playing", "out_format", "io_out0", "strobe_polarity". Get returns 0 or
// -1 for an unknown key/camera; set changes what the camera holds and reports.
QM_SIM_API int QmSimGetState(int camera, const char* key, int64_t* value);
QM_SIM_API int QmSimSetState(int camera, const char* key, int64_t value);
QM_SIM_API int QmSimGetStateReal(int camera, const char* key, double* value);
QM_SIM_API int QmSimSetStateReal(int camera, const char* key, double value);
// Text state by key: "name", "model", "port", "serial", "settings_title", "resolution_description";
// camera -1: "config_error". Copies at most size-1 bytes plus a terminator; returns the text's full
// length, or -1 for an unknown key/camera.
QM_SIM_API int64_t QmSimGetStateText(int camera, const char* key, char* out, int64_t size);
// The camera index of an open handle, or -1.
QM_SIM_API int QmSimCameraOfHandle(int handle);

// Hardware trigger on the camera's input line (one frame in trigger mode 2).
QM_SIM_API int QmSimFireTrigger(int camera);
// Level of a general-purpose input line.
QM_SIM_API int QmSimSetInputLevel(int camera, int line, uint32_t level);
// Disconnects (1) or reconnects (0) a camera: its calls then fail and its frames stop.
QM_SIM_API int QmSimSetDisconnected(int camera, int disconnected);

// Hostile frame geometry: each field whose bit is set in mask (1 media type, 2 byte count, 4 width,
// 8 height) is replaced by the given value in the heads of the camera's frames from now on: stage 0 in
// the head delivered with a raw frame (CameraGetImageBuffer, the frame callback), stage 1 in the head
// CameraImageProcess writes back. The pixels stay those of the true frame; CameraImageProcess refuses
// a head that claims more than the raw buffer it was given holds. mask 0 ends the stage's override.
QM_SIM_API int QmSimOverrideFrameHead(int camera, int stage, uint32_t mask, uint32_t mediaType, uint32_t bytes,
                                      int32_t width, int32_t height);
// Makes CameraGetCapability report this maximum width (mask bit 1) and height (bit 2) instead of the
// sensor's; frames keep the sensor's size. mask 0 ends it.
QM_SIM_API int QmSimOverrideSensorSize(int camera, uint32_t mask, int32_t widthMax, int32_t heightMax);

// Live CameraAlignMalloc blocks and open (initialised) cameras.
QM_SIM_API int64_t QmSimLiveAlignedBlocks(void);
QM_SIM_API int QmSimOpenCameras(void);

// The frame number of the most recent frame the camera delivered (fetched or pushed), or -1.
QM_SIM_API int64_t QmSimLastFrameId(int camera);
// Renders what CameraImageProcess delivers for frame frameId of the camera with its current settings
// in the given output format: writes at most size bytes, the frame's width and height. Returns the
// byte count of the frame, or -1.
QM_SIM_API int64_t QmSimRenderFrame(int camera, uint32_t frameId, uint32_t outFormat, uint8_t* out, int64_t size,
                                    int* width, int* height);

}  // extern "C"
