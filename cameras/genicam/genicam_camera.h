// One GenICam camera reached through Aravis: the device side of the shared SDK core. Settings with a
// GenICam feature go to the camera; processing settings stay in the core; frames come from an
// Aravis stream with a pool of buffers.
#pragma once

#include <arv.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cameras/core/camsdk.h"
#include "cameras/genicam/feature_map.h"

namespace qmgenicam {

// What discovery tells of a camera (before it is opened).
struct Discovered {
  std::string id;  // Aravis device id, unique
  std::string model;
  std::string serial;
  std::string vendor;
  std::string address;   // IP address of a GigE Vision camera
  std::string protocol;  // "GigEVision", "USB3Vision"
  std::string physical;  // MAC address or USB path
};

struct StreamPool;

class GenicamCamera : public camsdk::Device {
 public:
  explicit GenicamCamera(const Discovered& found);
  // A second handle of a camera this SDK has open already (primary, kept alive by this one): it
  // reports the camera's identity, capability and region, and refuses every change and every frame.
  GenicamCamera(const Discovered& found, std::shared_ptr<camsdk::Camera> primaryCore, GenicamCamera* primary);
  ~GenicamCamera() override;
  GenicamCamera(const GenicamCamera&) = delete;
  GenicamCamera& operator=(const GenicamCamera&) = delete;

  const Discovered& discovered() const { return found_; }
  // The identity record of the camera (the same before and after it is opened).
  static void FillInfo(const Discovered& found, const std::string& name, uint32_t instance, CameraDeviceInfo* info);
  void SetInstance(uint32_t instance) { instance_.store(instance); }

  // camsdk::Device
  void FillDeviceInfo(CameraDeviceInfo* info) override;
  void FillCapability(CameraCapability* cap) override;
  const camsdk::Limits& limits() const override { return limits_; }
  // A GenICam camera that stops answering is reconnected, not given up: fetches wait their timeout
  // meanwhile and settings calls answer CAMERA_STATUS_DEVICE_LOST themselves.
  bool Lost() override { return false; }
  int Open(camsdk::Camera* core) override;
  void Close() override;
  int Start() override;
  int Stop() override;
  int SoftTrigger() override;
  uint32_t RawMediaType() override { return rawMediaType_.load(); }
  int Write(camsdk::Setting id, int index, int64_t* value) override;
  int Read(camsdk::Setting id, int index, int64_t* value) override;
  int WriteExposure(double* us) override;
  int ReadExposure(double* us) override;
  int WriteResolution(const CameraResolution& requested, CameraResolution* applied) override;
  void Flush() override;

  bool GetState(const std::string& key, int64_t* value) override;
  bool GetStateText(const std::string& key, std::string* value) override;

  // The name the camera goes by: its DeviceUserID once it was read (opened), else Aravis's id.
  std::string Name() const;

 private:
  bool Has(Feature f) const { return !names_[static_cast<size_t>(f)].empty(); }
  const char* Name(Feature f) const { return names_[static_cast<size_t>(f)].c_str(); }
  // Feature access under arvMu_; false (and the camera marked lost on a link timeout) on failure.
  bool Check(GError* error);
  bool ReadNumber(Feature f, double* value);
  bool WriteNumber(Feature f, double value);
  bool Bounds(Feature f, double* lo, double* hi);
  bool ReadText(Feature f, std::string* value);
  bool WriteText(Feature f, const char* value);
  bool EntryAvailable(Feature f, const char* entry);
  int ReadTriggerMode(int64_t* mode);
  int WriteTriggerMode(int64_t mode);
  bool ReadRegion(CameraResolution* r);
  bool RestartStreamLocked();
  int WriteLocked(camsdk::Setting id, int64_t* value);
  int WriteExposureLocked(double* us);
  int WriteResolutionLocked(const CameraResolution& requested, CameraResolution* applied);

  // The link: connecting (features, formats, stream set up for the network), and dropping it.
  int ConnectLocked(ArvCamera* camera, bool first);
  void TuneStreamLocked();
  void StartPump();
  void StopPump();
  ArvCamera* DetachLocked();
  // The watch thread: probes an idle link, notices loss, reconnects and puts the settings back.
  void Watch();
  bool Probe();
  bool Reconnect();
  void RestoreLocked();

  void Pump();
  void MarkLost();
  void NoteError(const char* what, const GError* error);
  static void OnControlLost(ArvDevice* device, gpointer self);

  const Discovered found_;
  const std::shared_ptr<camsdk::Camera> primaryCore_;
  GenicamCamera* const primary_ = nullptr;
  bool monitor() const { return primary_ != nullptr; }
  std::atomic<uint32_t> instance_{0};
  camsdk::Limits limits_;
  std::atomic<camsdk::Camera*> core_{nullptr};
  std::atomic<uint32_t> rawMediaType_{0};

  // Stream statistics since the camera was opened (kept over reconnections).
  std::atomic<int64_t> delivered_{0};
  std::atomic<int64_t> incomplete_{0};  // buffers the stream handed back but not as a whole frame
  std::atomic<int64_t> missing_{0};     // frames whose ids never reached the stream
  std::atomic<int64_t> reconnects_{0};
  std::atomic<int64_t> probes_{0};  // questions to an idle link
  std::atomic<int64_t> lastBufferUs_{0};
  int64_t resentBase_ = 0;  // packet counts of the streams before the current one
  int64_t missingPacketsBase_ = 0;
  bool haveFrameId_ = false;  // pump thread only
  uint64_t lastFrameId_ = 0;  // pump thread only

  std::mutex arvMu_;  // the camera's feature tree and link
  ArvCamera* camera_ = nullptr;
  std::atomic<bool> disconnected_{false};  // the link was lost; the watch thread reconnects
  uint64_t written_ = 0;                   // settings this handle wrote (bits by Setting), put back on reconnection
  bool exposureWritten_ = false;
  bool regionWritten_ = false;
  mutable std::mutex textMu_;
  std::string lastError_;
  std::string userName_;  // DeviceUserID, when the camera has one
  int64_t packetSize_ = 0;
  int64_t packetDelay_ = 0;
  int64_t socketBuffer_ = 0;
  int buffers_ = 0;
  gulong lostHandler_ = 0;
  std::string names_[static_cast<size_t>(Feature::kCount)];
  std::vector<CameraMediaType> mediaTable_;
  uint32_t pixelFormat_ = 0;  // the camera's PixelFormat (PFNC) of the raw frames
  float gainStep_ = 1.0f;
  bool gainInteger_ = true;
  bool acquiring_ = false;

  std::shared_ptr<StreamPool> pool_;
  std::atomic<bool> stopPump_{false};
  std::thread pump_;

  std::mutex watchMu_;
  std::condition_variable watchCv_;
  bool stopWatch_ = false;
  std::thread watch_;
};

}  // namespace qmgenicam
