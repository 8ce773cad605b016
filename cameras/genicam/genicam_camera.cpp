// GenICam camera over Aravis: features by the mapping table, the stream and its buffer pool, loss.
#include "cameras/genicam/genicam_camera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qmgenicam {

using camsdk::Setting;

namespace {

constexpr int kStreamBuffers = 8;
constexpr guint64 kPumpWaitUs = 50000;  // how often the frame pump looks at its stop flag

// GenICam pixel formats (PFNC) and the SDK's media-type codes of the same layout: 10 to 16-bit
// samples in two bytes little-endian, the significant bits in the low ones.
struct PixelCode {
  uint32_t pfnc;
  uint32_t sdk;
};
constexpr PixelCode kPixelCodes[] = {
    {0x01080001, 0x1080001}, {0x01100003, 0x10A0003}, {0x01100005, 0x10C0005}, {0x01100007, 0x1100007},
    {0x01080008, 0x1080008}, {0x01080009, 0x1080009}, {0x0108000A, 0x108000A}, {0x0108000B, 0x108000B},
    {0x0110000C, 0x10A000C}, {0x0110000D, 0x10A000D}, {0x0110000E, 0x10A000E}, {0x0110000F, 0x10A000F},
    {0x01100010, 0x10C0010}, {0x01100011, 0x10C0011}, {0x01100012, 0x10C0012}, {0x01100013, 0x10C0013},
    {0x0110002E, 0x110002E}, {0x0110002F, 0x110002F}, {0x01100030, 0x1100030}, {0x01100031, 0x1100031},
    {0x02180014, 0x2180014}, {0x02180015, 0x2180015},
};

uint32_t SdkCodeOf(uint32_t pfnc) {
  for (const PixelCode& c : kPixelCodes) {
    if (c.pfnc == pfnc) return c.sdk;
  }
  return 0;
}

uint32_t PfncOf(uint32_t sdk) {
  for (const PixelCode& c : kPixelCodes) {
    if (c.sdk == sdk) return c.pfnc;
  }
  return 0;
}

bool Processable(uint32_t sdk) {
  camsdk::RawLayout layout;
  return camsdk::RawFormatOf(sdk, &layout);
}

void CopyField(char (&field)[32], const std::string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
}

// "192.168.1.21" -> "192168001021": each part in three digits, as camera port texts give them.
std::string AddressDigits(const std::string& address) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(address.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
    return std::string();
  char text[16];
  std::snprintf(text, sizeof text, "%03u%03u%03u%03u", a, b, c, d);
  return text;
}

// Signal types of the SDK (0..4) as trigger activations.
constexpr const char* kActivations[] = {"RisingEdge", "FallingEdge", "LevelHigh", "LevelLow", "AnyEdge"};

}  // namespace

// The stream and the pool of its buffers: buffers go back to the stream when their frame ends; one of
// a size the stream no longer has (the region changed) is replaced by a new one. Frames hold it, so
// the stream lives until the last lent frame is released.
struct StreamPool {
  ArvStream* stream = nullptr;
  std::atomic<size_t> payload{0};

  ~StreamPool() {
    if (stream != nullptr) g_object_unref(stream);
  }
  static ArvBuffer* NewBuffer(size_t size) {
    return arv_buffer_new_full(size, nullptr, reinterpret_cast<gpointer>(static_cast<uintptr_t>(size)), nullptr);
  }
  static size_t SizeOf(ArvBuffer* b) {
    return static_cast<size_t>(reinterpret_cast<uintptr_t>(arv_buffer_get_user_data(b)));
  }
  void Recycle(ArvBuffer* b) {
    const size_t want = payload.load();
    if (SizeOf(b) != want) {
      g_object_unref(b);
      b = NewBuffer(want);
    }
    arv_stream_push_buffer(stream, b);
  }
};

namespace {

// A complete frame of the stream: its pixels are the buffer's, given back to the stream at its end.
class GenicamFrame : public camsdk::Frame {
 public:
  GenicamFrame(std::shared_ptr<StreamPool> pool, ArvBuffer* buffer, uint8_t* data, int64_t size)
      : pool_(std::move(pool)), buffer_(buffer), data_(data), size_(size) {}
  ~GenicamFrame() override { pool_->Recycle(buffer_); }
  uint8_t* Data() override { return data_; }
  int64_t Size() const override { return size_; }

 private:
  std::shared_ptr<StreamPool> pool_;
  ArvBuffer* buffer_;
  uint8_t* data_;
  int64_t size_;
};

}  // namespace

GenicamCamera::GenicamCamera(const Discovered& found) : found_(found) {}

GenicamCamera::GenicamCamera(const Discovered& found, std::shared_ptr<camsdk::Camera> primaryCore,
                             GenicamCamera* primary)
    : found_(found), primaryCore_(std::move(primaryCore)), primary_(primary) {}

GenicamCamera::~GenicamCamera() {
  if (camera_ != nullptr) Close();
}

void GenicamCamera::FillInfo(const Discovered& found, uint32_t instance, CameraDeviceInfo* info) {
  std::memset(info, 0, sizeof *info);
  CopyField(info->acProductSeries, found.vendor);
  CopyField(info->acProductName, found.model);
  CopyField(info->acFriendlyName, found.id);
  CopyField(info->acLinkName, found.physical);
  char driver[32];
  std::snprintf(driver, sizeof driver, "Aravis %u.%u.%u", arv_get_major_version(), arv_get_minor_version(),
                arv_get_micro_version());
  CopyField(info->acDriverVersion, driver);
  CopyField(info->acSensorType, found.protocol);
  const std::string digits = AddressDigits(found.address);
  CopyField(info->acPortType, found.protocol == "GigEVision" && !digits.empty() ? "GIGE@" + digits : found.protocol);
  CopyField(info->acSn, found.serial);
  info->uInstance = instance;
}

void GenicamCamera::FillDeviceInfo(CameraDeviceInfo* info) { FillInfo(found_, instance_.load(), info); }

void GenicamCamera::FillCapability(CameraCapability* cap) {
  std::memset(cap, 0, sizeof *cap);
  cap->iTriggerDesc = limits_.triggerModes;
  cap->pMediaTypeDesc = mediaTable_.data();
  cap->iMediaTypeDesc = static_cast<int32_t>(mediaTable_.size());
  cap->fAnalogGainStep = gainStep_;
  cap->iWidthMax = limits_.sensorWidth;
  cap->iHeightMax = limits_.sensorHeight;
  cap->bMonoSensor = limits_.mono ? 1 : 0;
}

// ---- feature access ---------------------------------------------------------------------------------

bool GenicamCamera::Check(GError* error) {
  if (error == nullptr) return true;
  if (error->domain == ARV_DEVICE_ERROR &&
      (error->code == ARV_DEVICE_ERROR_TIMEOUT || error->code == ARV_DEVICE_ERROR_NOT_CONNECTED ||
       error->code == ARV_DEVICE_ERROR_TRANSFER_ERROR))
    MarkLost();
  g_error_free(error);
  return false;
}

bool GenicamCamera::ReadNumber(Feature f, double* value) {
  if (!Has(f)) return false;
  ArvDevice* dev = arv_camera_get_device(camera_);
  GError* e = nullptr;
  ArvGcNode* node = arv_device_get_feature(dev, Name(f));
  if (ARV_IS_GC_FLOAT(node)) {
    *value = arv_device_get_float_feature_value(dev, Name(f), &e);
  } else {
    *value = static_cast<double>(arv_device_get_integer_feature_value(dev, Name(f), &e));
  }
  return Check(e);
}

bool GenicamCamera::Bounds(Feature f, double* lo, double* hi) {
  if (!Has(f)) return false;
  ArvDevice* dev = arv_camera_get_device(camera_);
  GError* e = nullptr;
  ArvGcNode* node = arv_device_get_feature(dev, Name(f));
  if (ARV_IS_GC_FLOAT(node)) {
    arv_device_get_float_feature_bounds(dev, Name(f), lo, hi, &e);
  } else {
    gint64 a = 0, b = 0;
    arv_device_get_integer_feature_bounds(dev, Name(f), &a, &b, &e);
    *lo = static_cast<double>(a);
    *hi = static_cast<double>(b);
  }
  return Check(e);
}

bool GenicamCamera::WriteNumber(Feature f, double value) {
  if (!Has(f)) return false;
  ArvDevice* dev = arv_camera_get_device(camera_);
  GError* e = nullptr;
  ArvGcNode* node = arv_device_get_feature(dev, Name(f));
  if (ARV_IS_GC_FLOAT(node)) {
    arv_device_set_float_feature_value(dev, Name(f), value, &e);
  } else if (ARV_IS_GC_BOOLEAN(node)) {
    arv_device_set_boolean_feature_value(dev, Name(f), value != 0.0, &e);
  } else {
    arv_device_set_integer_feature_value(dev, Name(f), static_cast<gint64>(std::llround(value)), &e);
  }
  return Check(e);
}

bool GenicamCamera::ReadText(Feature f, std::string* value) {
  if (!Has(f)) return false;
  GError* e = nullptr;
  const char* v = arv_device_get_string_feature_value(arv_camera_get_device(camera_), Name(f), &e);
  if (!Check(e)) return false;
  *value = v == nullptr ? std::string() : std::string(v);
  return true;
}

bool GenicamCamera::WriteText(Feature f, const char* value) {
  if (!Has(f)) return false;
  GError* e = nullptr;
  arv_device_set_string_feature_value(arv_camera_get_device(camera_), Name(f), value, &e);
  return Check(e);
}

bool GenicamCamera::EntryAvailable(Feature f, const char* entry) {
  if (!Has(f)) return false;
  GError* e = nullptr;
  const gboolean ok = arv_device_is_enumeration_entry_available(arv_camera_get_device(camera_), Name(f), entry, &e);
  return Check(e) && ok;
}

void GenicamCamera::MarkLost() {
  if (lost_.exchange(true)) return;
  if (camsdk::Camera* core = core_.load()) core->Wake();
}

void GenicamCamera::OnControlLost(ArvDevice*, gpointer self) { static_cast<GenicamCamera*>(self)->MarkLost(); }

// ---- lifecycle --------------------------------------------------------------------------------------

int GenicamCamera::Open(camsdk::Camera* core) {
  if (monitor()) {
    // What the primary handle read when it opened the camera (fixed while it is open).
    limits_ = primary_->limits_;
    mediaTable_ = primary_->mediaTable_;
    gainStep_ = primary_->gainStep_;
    rawMediaType_.store(primary_->rawMediaType_.load());
    const CameraResolution r = primaryCore_->SnapshotSettings().resolution;
    core->EditSettings([&](camsdk::Settings& s) { s.resolution = r; });
    return CAMERA_STATUS_SUCCESS;
  }
  std::lock_guard<std::mutex> lk(arvMu_);
  if (camera_ != nullptr) return CAMERA_STATUS_FAILED;
  lost_.store(false);
  GError* e = nullptr;
  camera_ = arv_camera_new(found_.id.c_str(), &e);
  if (camera_ == nullptr) {
    if (e != nullptr) g_error_free(e);
    return CAMERA_STATUS_FAILED;
  }
  ArvDevice* device = arv_camera_get_device(camera_);
  const bool controller = !ARV_IS_GV_DEVICE(device) || arv_gv_device_is_controller(ARV_GV_DEVICE(device));
  if (!controller) {  // another application controls the camera
    g_object_unref(camera_);
    camera_ = nullptr;
    return CAMERA_STATUS_FAILED;
  }
  core_ = core;
  for (size_t i = 0; i < kFeatureMapSize; ++i) {
    names_[i].clear();
    for (const char* name : kFeatureMap[i].names) {
      if (name == nullptr) break;
      GError* fe = nullptr;
      const gboolean ok = arv_camera_is_feature_available(camera_, name, &fe);
      if (fe != nullptr) g_error_free(fe);
      if (ok) {
        names_[static_cast<size_t>(kFeatureMap[i].feature)] = name;
        break;
      }
    }
  }

  // Media types: what PixelFormat offers; the raw frames in the current format when the processing
  // reads it, else in the first one it reads.
  mediaTable_.clear();
  uint32_t current = 0;
  double pf = 0;
  if (ReadNumber(Feature::kPixelFormat, &pf)) current = SdkCodeOf(static_cast<uint32_t>(pf));
  guint n = 0;
  gint64* formats = arv_camera_dup_available_pixel_formats(camera_, &n, &e);
  if (!Check(e)) formats = nullptr;
  const char** names = arv_camera_dup_available_pixel_formats_as_strings(camera_, &n, nullptr);
  uint32_t chosen = Processable(current) ? current : 0;
  for (guint i = 0; formats != nullptr && i < n; ++i) {
    const uint32_t code = SdkCodeOf(static_cast<uint32_t>(formats[i]));
    if (code == 0) continue;
    CameraMediaType m{};
    std::snprintf(m.acDescription, sizeof m.acDescription, "%s",
                  names != nullptr && names[i] != nullptr ? names[i] : "");
    m.iIndex = static_cast<int32_t>(mediaTable_.size());
    m.iMediaType = code;
    mediaTable_.push_back(m);
    if (chosen == 0 && Processable(code)) chosen = code;
  }
  g_free(formats);
  g_free(names);
  if (chosen == 0) {
    g_object_unref(camera_);
    camera_ = nullptr;
    return CAMERA_STATUS_NOT_SUPPORTED;  // no pixel format the processing reads
  }
  if (chosen != current) WriteNumber(Feature::kPixelFormat, static_cast<double>(PfncOf(chosen)));
  rawMediaType_.store(chosen);
  camsdk::RawLayout layout;
  camsdk::RawFormatOf(chosen, &layout);

  double w = 0, h = 0;
  if (!ReadNumber(Feature::kSensorWidth, &w) || !ReadNumber(Feature::kSensorHeight, &h)) {
    ReadNumber(Feature::kWidth, &w);
    ReadNumber(Feature::kHeight, &h);
  }
  limits_.sensorWidth = static_cast<int>(w);
  limits_.sensorHeight = static_cast<int>(h);
  limits_.mono = layout.mono;
  limits_.triggerModes = Has(Feature::kTriggerMode) ? 3 : 1;
  limits_.ioInputs = 0;
  limits_.ioOutputs = 0;
  limits_.queueDepth = 4;
  limits_.binsInDevice = true;
  gainInteger_ = Has(Feature::kGain) &&
                 !ARV_IS_GC_FLOAT(arv_device_get_feature(arv_camera_get_device(camera_), Name(Feature::kGain)));
  gainStep_ = gainInteger_ ? 1.0f : 0.1f;
  CameraResolution r{};
  if (ReadRegion(&r)) core->EditSettings([&](camsdk::Settings& s) { s.resolution = r; });

  arv_camera_set_acquisition_mode(camera_, ARV_ACQUISITION_MODE_CONTINUOUS, &e);
  Check(e);
  e = nullptr;
  pool_ = std::make_shared<StreamPool>();
  pool_->stream = arv_camera_create_stream(camera_, nullptr, nullptr, &e);
  if (pool_->stream == nullptr) {
    Check(e);
    pool_.reset();
    g_object_unref(camera_);
    camera_ = nullptr;
    return CAMERA_STATUS_FAILED;
  }
  e = nullptr;
  pool_->payload.store(arv_camera_get_payload(camera_, &e));
  Check(e);
  for (int i = 0; i < kStreamBuffers; ++i)
    arv_stream_push_buffer(pool_->stream, StreamPool::NewBuffer(pool_->payload.load()));
  lostHandler_ =
      g_signal_connect(arv_camera_get_device(camera_), "control-lost", G_CALLBACK(&GenicamCamera::OnControlLost), this);
  acquiring_ = false;
  incomplete_.store(0);
  nextFrame_.store(0);
  openTimeNs_ = g_get_monotonic_time() * 1000;
  stopPump_.store(false);
  pump_ = std::thread([this] { Pump(); });
  return CAMERA_STATUS_SUCCESS;
}

void GenicamCamera::Close() {
  stopPump_.store(true);
  if (pump_.joinable()) pump_.join();
  std::lock_guard<std::mutex> lk(arvMu_);
  if (camera_ == nullptr) return;
  if (acquiring_ && !lost_.load()) {
    GError* e = nullptr;
    arv_camera_stop_acquisition(camera_, &e);
    Check(e);
  }
  acquiring_ = false;
  if (lostHandler_ != 0) g_signal_handler_disconnect(arv_camera_get_device(camera_), lostHandler_);
  lostHandler_ = 0;
  pool_.reset();  // the stream ends with the last frame that holds it
  g_object_unref(camera_);
  camera_ = nullptr;
  core_ = nullptr;
  lost_.store(false);  // a camera found again can be opened again
}

int GenicamCamera::Start() {
  std::lock_guard<std::mutex> lk(arvMu_);
  if (monitor()) return CAMERA_STATUS_FAILED;  // a second handle only reads
  if (lost_.load()) return CAMERA_STATUS_DEVICE_LOST;
  if (acquiring_) return CAMERA_STATUS_SUCCESS;
  GError* e = nullptr;
  arv_camera_start_acquisition(camera_, &e);
  if (!Check(e)) return lost_.load() ? CAMERA_STATUS_DEVICE_LOST : CAMERA_STATUS_FAILED;
  acquiring_ = true;
  return CAMERA_STATUS_SUCCESS;
}

int GenicamCamera::Stop() {
  std::lock_guard<std::mutex> lk(arvMu_);
  if (!acquiring_ || lost_.load()) {
    acquiring_ = false;
    return CAMERA_STATUS_SUCCESS;
  }
  acquiring_ = false;
  GError* e = nullptr;
  arv_camera_stop_acquisition(camera_, &e);
  return Check(e) ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_FAILED;
}

int GenicamCamera::SoftTrigger() {
  std::lock_guard<std::mutex> lk(arvMu_);
  if (monitor()) return CAMERA_STATUS_FAILED;  // a second handle only reads
  if (!Has(Feature::kTriggerSoftware)) return CAMERA_STATUS_NOT_SUPPORTED;
  GError* e = nullptr;
  arv_device_execute_command(arv_camera_get_device(camera_), Name(Feature::kTriggerSoftware), &e);
  return Check(e) ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_FAILED;
}

// ---- frames -----------------------------------------------------------------------------------------

void GenicamCamera::Pump() {
  std::shared_ptr<StreamPool> pool = pool_;
  while (!stopPump_.load()) {
    ArvBuffer* b = arv_stream_timeout_pop_buffer(pool->stream, kPumpWaitUs);
    if (b == nullptr) continue;
    // Incomplete, lost or foreign frames are counted and go straight back to the stream.
    if (arv_buffer_get_status(b) != ARV_BUFFER_STATUS_SUCCESS ||
        arv_buffer_get_payload_type(b) != ARV_BUFFER_PAYLOAD_TYPE_IMAGE) {
      incomplete_.fetch_add(1);
      pool->Recycle(b);
      continue;
    }
    size_t size = 0;
    const void* data = arv_buffer_get_data(b, &size);
    const uint32_t code = SdkCodeOf(static_cast<uint32_t>(arv_buffer_get_image_pixel_format(b)));
    camsdk::RawLayout layout;
    const int w = arv_buffer_get_image_width(b);
    const int h = arv_buffer_get_image_height(b);
    const int64_t bytes =
        camsdk::RawFormatOf(code, &layout) ? static_cast<int64_t>(w) * h * camsdk::RawBytesPerSample(layout.bits) : -1;
    if (bytes <= 0 || static_cast<int64_t>(size) < bytes || data == nullptr) {
      incomplete_.fetch_add(1);
      pool->Recycle(b);
      continue;
    }
    auto frame = std::make_unique<GenicamFrame>(pool, b, static_cast<uint8_t*>(const_cast<void*>(data)),
                                                static_cast<int64_t>(size));
    CameraFrameHead& head = frame->head;
    head.uiMediaType = code;
    head.uBytes = static_cast<uint32_t>(bytes);
    head.iWidth = w;
    head.iHeight = h;
    head.uiFrameId = nextFrame_.fetch_add(1);
    const int64_t now = g_get_monotonic_time() * 1000;
    head.uiTimeStamp = static_cast<uint32_t>((now - openTimeNs_) / 100000);
    head.iGamma = 100;
    head.iContrast = 100;
    head.iSaturation = 100;
    head.fRgain = head.fGgain = head.fBgain = 1.0f;
    core_.load()->Deliver(std::move(frame));
  }
}

void GenicamCamera::Flush() {
  std::shared_ptr<StreamPool> pool;
  {
    std::lock_guard<std::mutex> lk(arvMu_);
    pool = pool_;
  }
  if (!pool) return;
  while (ArvBuffer* b = arv_stream_try_pop_buffer(pool->stream)) pool->Recycle(b);
}

// ---- settings ---------------------------------------------------------------------------------------

int GenicamCamera::ReadTriggerMode(int64_t* mode) {
  if (!Has(Feature::kTriggerMode)) {
    *mode = 0;
    return CAMERA_STATUS_SUCCESS;
  }
  std::string m, source;
  if (!ReadText(Feature::kTriggerMode, &m)) return CAMERA_STATUS_FAILED;
  if (m == "Off") {
    *mode = 0;
  } else {
    ReadText(Feature::kTriggerSource, &source);
    *mode = source == "Software" ? 1 : 2;
  }
  return CAMERA_STATUS_SUCCESS;
}

int GenicamCamera::WriteTriggerMode(int64_t mode) {
  if (mode < 0 || mode >= limits_.triggerModes) return CAMERA_STATUS_PARAMETER_INVALID;
  if (!Has(Feature::kTriggerMode)) return CAMERA_STATUS_SUCCESS;  // mode 0 of a camera without triggers
  if (EntryAvailable(Feature::kTriggerSelector, "FrameStart") && !WriteText(Feature::kTriggerSelector, "FrameStart"))
    return CAMERA_STATUS_FAILED;
  if (mode == 0) return WriteText(Feature::kTriggerMode, "Off") ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_FAILED;
  const char* source = mode == 1 ? "Software" : "Line0";
  if (!EntryAvailable(Feature::kTriggerSource, source)) return CAMERA_STATUS_NOT_SUPPORTED;
  if (!WriteText(Feature::kTriggerSource, source) || !WriteText(Feature::kTriggerMode, "On"))
    return CAMERA_STATUS_FAILED;
  return CAMERA_STATUS_SUCCESS;
}

int GenicamCamera::Write(Setting id, int, int64_t* value) {
  std::lock_guard<std::mutex> lk(arvMu_);
  if (monitor()) return CAMERA_STATUS_FAILED;  // a second handle only reads
  if (lost_.load()) return CAMERA_STATUS_DEVICE_LOST;
  switch (id) {
    case Setting::kTriggerMode:
      return WriteTriggerMode(*value);
    case Setting::kAnalogGain: {
      double lo = 0, hi = 0;
      if (!Bounds(Feature::kGain, &lo, &hi))
        return Has(Feature::kGain) ? CAMERA_STATUS_FAILED : CAMERA_STATUS_NOT_SUPPORTED;
      const double real = std::min(std::max(static_cast<double>(*value) * gainStep_, lo), hi);
      if (!WriteNumber(Feature::kGain, real)) return CAMERA_STATUS_FAILED;
      *value = std::llround(real / gainStep_);
      return CAMERA_STATUS_SUCCESS;
    }
    case Setting::kFrameSpeed: {
      static constexpr double kSpeedScale[3] = {0.25, 0.5, 1.0};
      double lo = 0, hi = 0;
      if (!Bounds(Feature::kFrameRate, &lo, &hi))
        return Has(Feature::kFrameRate) ? CAMERA_STATUS_FAILED : CAMERA_STATUS_NOT_SUPPORTED;
      if (Has(Feature::kFrameRateEnable)) WriteNumber(Feature::kFrameRateEnable, 1);
      const double rate = std::max(lo, hi * kSpeedScale[std::min<int64_t>(std::max<int64_t>(*value, 0), 2)]);
      return WriteNumber(Feature::kFrameRate, rate) ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_FAILED;
    }
    case Setting::kMirrorH:
    case Setting::kMirrorV: {
      const Feature f = id == Setting::kMirrorH ? Feature::kReverseX : Feature::kReverseY;
      if (!Has(f)) return CAMERA_STATUS_SUCCESS;  // mirrored in the processing
      return WriteNumber(f, *value != 0 ? 1 : 0) ? static_cast<int>(camsdk::kAppliedInDevice)
                                                 : static_cast<int>(CAMERA_STATUS_FAILED);
    }
    case Setting::kAeState:
      if (!Has(Feature::kExposureAuto)) return CAMERA_STATUS_NOT_SUPPORTED;
      return WriteText(Feature::kExposureAuto, *value != 0 ? "Continuous" : "Off") ? CAMERA_STATUS_SUCCESS
                                                                                   : CAMERA_STATUS_FAILED;
    case Setting::kTriggerDelay:
      if (!Has(Feature::kTriggerDelay)) return CAMERA_STATUS_NOT_SUPPORTED;
      return WriteNumber(Feature::kTriggerDelay, static_cast<double>(*value)) ? CAMERA_STATUS_SUCCESS
                                                                              : CAMERA_STATUS_FAILED;
    case Setting::kTriggerCount:
      if (!Has(Feature::kBurstCount)) return CAMERA_STATUS_NOT_SUPPORTED;
      return WriteNumber(Feature::kBurstCount, static_cast<double>(*value)) ? CAMERA_STATUS_SUCCESS
                                                                            : CAMERA_STATUS_FAILED;
    case Setting::kTriggerSignalType: {
      const char* activation = kActivations[std::min<int64_t>(std::max<int64_t>(*value, 0), 4)];
      if (!EntryAvailable(Feature::kTriggerActivation, activation)) return CAMERA_STATUS_NOT_SUPPORTED;
      return WriteText(Feature::kTriggerActivation, activation) ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_FAILED;
    }
    // Settings of the processing, held by the core.
    case Setting::kGainR:
    case Setting::kGainG:
    case Setting::kGainB:
    case Setting::kGamma:
    case Setting::kContrast:
    case Setting::kSaturation:
    case Setting::kRotate:
    case Setting::kMonochrome:
    case Setting::kInverse:
    case Setting::kOutFormat:
      return CAMERA_STATUS_SUCCESS;
    default:
      return CAMERA_STATUS_NOT_SUPPORTED;
  }
}

int GenicamCamera::Read(Setting id, int, int64_t* value) {
  if (monitor()) return CAMERA_STATUS_FAILED;
  std::lock_guard<std::mutex> lk(arvMu_);
  if (lost_.load()) return CAMERA_STATUS_DEVICE_LOST;
  double v = 0;
  switch (id) {
    case Setting::kTriggerMode:
      return ReadTriggerMode(value);
    case Setting::kAnalogGain:
      if (!Has(Feature::kGain)) return CAMERA_STATUS_NOT_SUPPORTED;
      if (!ReadNumber(Feature::kGain, &v)) return CAMERA_STATUS_FAILED;
      *value = std::llround(v / gainStep_);
      return CAMERA_STATUS_SUCCESS;
    case Setting::kFrameSpeed: {
      double lo = 0, hi = 0;
      if (!Has(Feature::kFrameRate)) return CAMERA_STATUS_NOT_SUPPORTED;
      if (!ReadNumber(Feature::kFrameRate, &v) || !Bounds(Feature::kFrameRate, &lo, &hi) || hi <= 0)
        return CAMERA_STATUS_FAILED;
      const double share = v / hi;
      *value = share > 0.75 ? 2 : (share > 0.375 ? 1 : 0);
      return CAMERA_STATUS_SUCCESS;
    }
    case Setting::kMirrorH:
    case Setting::kMirrorV: {
      const Feature f = id == Setting::kMirrorH ? Feature::kReverseX : Feature::kReverseY;
      if (!Has(f)) return camsdk::kUseStored;
      if (!ReadNumber(f, &v)) return CAMERA_STATUS_FAILED;
      *value = v != 0 ? 1 : 0;
      return CAMERA_STATUS_SUCCESS;
    }
    case Setting::kAeState: {
      std::string mode;
      if (!Has(Feature::kExposureAuto)) return CAMERA_STATUS_NOT_SUPPORTED;
      if (!ReadText(Feature::kExposureAuto, &mode)) return CAMERA_STATUS_FAILED;
      *value = mode != "Off" ? 1 : 0;
      return CAMERA_STATUS_SUCCESS;
    }
    case Setting::kTriggerDelay:
    case Setting::kTriggerCount: {
      const Feature f = id == Setting::kTriggerDelay ? Feature::kTriggerDelay : Feature::kBurstCount;
      if (!Has(f)) return CAMERA_STATUS_NOT_SUPPORTED;
      if (!ReadNumber(f, &v)) return CAMERA_STATUS_FAILED;
      *value = std::llround(v);
      return CAMERA_STATUS_SUCCESS;
    }
    case Setting::kTriggerSignalType: {
      std::string activation;
      if (!Has(Feature::kTriggerActivation)) return CAMERA_STATUS_NOT_SUPPORTED;
      if (!ReadText(Feature::kTriggerActivation, &activation)) return CAMERA_STATUS_FAILED;
      for (int64_t i = 0; i < 5; ++i) {
        if (activation == kActivations[i]) *value = i;
      }
      return CAMERA_STATUS_SUCCESS;
    }
    case Setting::kGainR:
    case Setting::kGainG:
    case Setting::kGainB:
    case Setting::kGamma:
    case Setting::kContrast:
    case Setting::kSaturation:
    case Setting::kRotate:
    case Setting::kMonochrome:
    case Setting::kInverse:
    case Setting::kOutFormat:
      return camsdk::kUseStored;
    default:
      return CAMERA_STATUS_NOT_SUPPORTED;
  }
}

int GenicamCamera::WriteExposure(double* us) {
  std::lock_guard<std::mutex> lk(arvMu_);
  if (monitor()) return CAMERA_STATUS_FAILED;  // a second handle only reads
  if (lost_.load()) return CAMERA_STATUS_DEVICE_LOST;
  double lo = 0, hi = 0;
  if (!Bounds(Feature::kExposure, &lo, &hi))
    return Has(Feature::kExposure) ? CAMERA_STATUS_FAILED : CAMERA_STATUS_NOT_SUPPORTED;
  *us = std::min(std::max(*us, lo), hi);
  return WriteNumber(Feature::kExposure, *us) ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_FAILED;
}

int GenicamCamera::ReadExposure(double* us) {
  if (monitor()) return CAMERA_STATUS_FAILED;
  std::lock_guard<std::mutex> lk(arvMu_);
  if (lost_.load()) return CAMERA_STATUS_DEVICE_LOST;
  if (!Has(Feature::kExposure)) return CAMERA_STATUS_NOT_SUPPORTED;
  return ReadNumber(Feature::kExposure, us) ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_FAILED;
}

bool GenicamCamera::ReadRegion(CameraResolution* r) {
  double x = 0, y = 0, w = 0, h = 0, bx = 1, by = 1;
  if (!ReadNumber(Feature::kWidth, &w) || !ReadNumber(Feature::kHeight, &h)) return false;
  ReadNumber(Feature::kOffsetX, &x);
  ReadNumber(Feature::kOffsetY, &y);
  ReadNumber(Feature::kBinningHorizontal, &bx);
  ReadNumber(Feature::kBinningVertical, &by);
  const int fx = std::max(1, static_cast<int>(bx));
  const int fy = std::max(1, static_cast<int>(by));
  *r = CameraResolution{};
  r->iHOffsetFOV = static_cast<int32_t>(x) * fx;
  r->iVOffsetFOV = static_cast<int32_t>(y) * fy;
  r->iWidthFOV = static_cast<int32_t>(w) * fx;
  r->iHeightFOV = static_cast<int32_t>(h) * fy;
  r->iWidth = r->iWidthZoomHd = r->iWidthZoomSw = static_cast<int32_t>(w);
  r->iHeight = r->iHeightZoomHd = r->iHeightZoomSw = static_cast<int32_t>(h);
  const int f = std::max(fx, fy);
  if (f > 1) r->uBinSumMode = 1u << (f - 2);
  const bool full = r->iHOffsetFOV == 0 && r->iVOffsetFOV == 0 && r->iWidthFOV == limits_.sensorWidth &&
                    r->iHeightFOV == limits_.sensorHeight && f == 1;
  r->iIndex = full ? 0 : 255;
  std::snprintf(r->acDescription, sizeof r->acDescription, "%s", full ? "Full" : "Custom");
  return true;
}

bool GenicamCamera::RestartStreamLocked() {
  // Buffers of the old size are dropped with the stream's queues; lent ones are replaced on release.
  arv_stream_stop_thread(pool_->stream, TRUE);
  GError* e = nullptr;
  pool_->payload.store(arv_camera_get_payload(camera_, &e));
  if (!Check(e)) return false;
  for (int i = 0; i < kStreamBuffers; ++i)
    arv_stream_push_buffer(pool_->stream, StreamPool::NewBuffer(pool_->payload.load()));
  arv_stream_start_thread(pool_->stream);
  return true;
}

int GenicamCamera::WriteResolution(const CameraResolution& req, CameraResolution* applied) {
  std::lock_guard<std::mutex> lk(arvMu_);
  if (monitor()) return CAMERA_STATUS_FAILED;  // a second handle only reads
  if (lost_.load()) return CAMERA_STATUS_DEVICE_LOST;
  int x = 0, y = 0, w = limits_.sensorWidth, h = limits_.sensorHeight, f = 1;
  if (req.iIndex == 255) {
    if (req.uSkipMode != 0 || req.uResampleMask != 0 || (req.uBinSumMode != 0 && req.uBinAverageMode != 0))
      return CAMERA_STATUS_NOT_SUPPORTED;
    f = camsdk::ModeFactor(req.uBinSumMode ? req.uBinSumMode : req.uBinAverageMode);
    if (f > 1 && (!Has(Feature::kBinningHorizontal) || !Has(Feature::kBinningVertical)))
      return CAMERA_STATUS_NOT_SUPPORTED;
    const int align = f * (limits_.mono ? 1 : 2);  // colour regions keep the Bayer phase
    w = std::min(std::max(req.iWidthFOV, align), limits_.sensorWidth);
    h = std::min(std::max(req.iHeightFOV, align), limits_.sensorHeight);
    w -= w % align;
    h -= h % align;
    x = std::min(std::max(req.iHOffsetFOV, 0), limits_.sensorWidth - w);
    y = std::min(std::max(req.iVOffsetFOV, 0), limits_.sensorHeight - h);
    x -= x % align;
    y -= y % align;
  } else if (req.iIndex != 0) {
    return CAMERA_STATUS_PARAMETER_INVALID;  // the only preset is the full sensor
  }
  const bool was = acquiring_;
  GError* e = nullptr;
  if (was) {
    arv_camera_stop_acquisition(camera_, &e);
    if (!Check(e)) return CAMERA_STATUS_FAILED;
    acquiring_ = false;
  }
  bool ok = true;
  if (Has(Feature::kBinningHorizontal) && Has(Feature::kBinningVertical)) {
    e = nullptr;
    arv_camera_set_binning(camera_, f, f, &e);
    ok = Check(e);
  }
  if (ok) {
    e = nullptr;
    arv_camera_set_region(camera_, x / f, y / f, w / f, h / f, &e);
    ok = Check(e);
  }
  ok = RestartStreamLocked() && ok;
  if (was) {
    e = nullptr;
    arv_camera_start_acquisition(camera_, &e);
    acquiring_ = Check(e);
  }
  if (!ok || !ReadRegion(applied)) return CAMERA_STATUS_FAILED;
  if (req.iIndex == 255 && req.uBinAverageMode != 0 && f > 1) {
    applied->uBinAverageMode = applied->uBinSumMode;
    applied->uBinSumMode = 0;
  }
  return CAMERA_STATUS_SUCCESS;
}

}  // namespace qmgenicam
