// GenICam camera over Aravis: features by the mapping table, the stream set up for the network and
// its buffer pool, the watch over the link (loss, reconnection).
#include "cameras/genicam/genicam_camera.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>

#include "cameras/genicam/frame_path.h"

namespace qmgenicam {

using camsdk::Setting;

namespace {

// Used when QM_GENICAM_BUFFERS gives no positive number. Frames that wrap a buffer keep it out of
// the stream until they are released, so this is also how many such frames can be held before the
// stream has nothing left to fill.
constexpr int kDefaultBuffers = 8;
constexpr guint64 kPumpWaitUs = 50000;  // how often the frame pump looks at its stop flag
constexpr auto kWatchPeriod = std::chrono::milliseconds(200);
constexpr int64_t kIdleBeforeProbeUs = 300000;  // a link without buffers for this long is probed
// Three tries of 200 ms each put a silent camera's answer at about 600 ms. With the 300 ms of
// idleness and up to 200 ms until the watch looks again, a loss shows after about 1.1 s at the
// latest.
constexpr int kProbeTries = 3;
constexpr int kProbeWaitMs = 200;

// Whether a GigE Vision camera answers a read of its bootstrap version register (address 0) on its
// control port, asked from a socket of our own: any host may read, so this needs neither the
// controller's link nor its lock, and it waits only as long as we choose.
bool GigeAnswers(const std::string& address, int tries) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(3956);
  // A probe that cannot be made (an address that is not IPv4, no socket) counts as answered, so a
  // local problem does not make the watch drop a working link.
  if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return true;  // not ours to judge
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return true;
  bool answered = false;
  for (int attempt = 0; attempt < tries && !answered; ++attempt) {
    // Each try has its own request id, 0x5100, 0x5101, 0x5102, so that a reply can be matched to
    // the tries made so far.
    const uint16_t request = static_cast<uint16_t>(0x5100 + attempt);
    // Key 0x42, flags: acknowledge wanted; READREG_CMD (0x0080); 4 bytes of payload; request id; address 0.
    const uint8_t command[12] = {
        0x42, 0x01, 0x00, 0x80, 0x00, 0x04, static_cast<uint8_t>(request >> 8), static_cast<uint8_t>(request & 0xFF),
        0,    0,    0,    0};
    // A send that fails, for example with no route to the camera, ends the tries and counts as no
    // answer.
    if (sendto(s, command, sizeof command, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) break;
    const int64_t until = g_get_monotonic_time() + int64_t{kProbeWaitMs} * 1000;
    while (!answered) {
      // A reply already waiting counts even when this thread was kept from running past the wait.
      const int64_t left = until - g_get_monotonic_time();
      // The wait is rounded up to whole milliseconds: 1500 us left gives 2 ms. Rounded down, the
      // last part of a millisecond would become a zero timeout and the loop would spin. With no
      // time left the poll only looks at what has already arrived.
      pollfd p{s, POLLIN, 0};
      const int ready = poll(&p, 1, left > 0 ? static_cast<int>(left / 1000) + 1 : 0);
      if (ready > 0) {
        uint8_t ack[64];
        // The length is checked before the header bytes are used, so a short datagram or a failed
        // receive gives id -1 and is not taken for an answer.
        const ssize_t n = recv(s, ack, sizeof ack, 0);
        // READREG_ACK (0x0081) of one of our requests (a late answer to an earlier try counts too).
        const int id = n >= 8 ? (ack[6] << 8 | ack[7]) - 0x5100 : -1;
        // Reply bytes 0x51 0x01 give id 1, accepted from the second try on. A datagram that does
        // not match is dropped and the wait goes on within the same 200 ms.
        answered = n >= 8 && ack[2] == 0x00 && ack[3] == 0x81 && id >= 0 && id <= attempt;
        continue;
      }
      // Leaves this try, not the probe: the outer loop sends the next request while tries remain.
      if (ready < 0 || left <= 0) break;
    }
  }
  close(s);
  return answered;
}

// Asks only whether the processing can read this code; the layout it fills is thrown away. Code 0,
// which SdkCodeOf gives for an unmapped format, is passed through here as well.
bool Processable(uint32_t sdk) {
  camsdk::RawLayout layout;
  return camsdk::RawFormatOf(sdk, &layout);
}

// Maps a camera pixel format to the SDK's media type. 0 means the mapping table has no row for it,
// and callers take 0 as "leave this format out".
uint32_t SdkCodeOf(uint32_t pfnc) {
  const PixelFormatRow* row = PixelFormatOf(pfnc);
  return row == nullptr ? 0 : row->sdk;
}

// The field is cleared first, so a shorter text is followed by zeros and no old bytes remain; a
// longer text is cut at 32 bytes. The array reference fixes the size, so a field of another length
// does not compile.
void CopyField(char (&field)[32], const std::string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
}

// "192.168.1.21" -> "192168001021": each part in three digits, as camera port texts give them.
std::string AddressDigits(const std::string& address) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Anything that does not start with four numbers of at most 255 gives an empty text, which
  // FillInfo takes as the sign to show the protocol alone.
  if (std::sscanf(address.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
    return std::string();
  char text[16];
  std::snprintf(text, sizeof text, "%03u%03u%03u%03u", a, b, c, d);
  return text;
}

// A positive whole number from the environment, or 0.
int64_t EnvNumber(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  // The whole text must be the number: "8" gives 8, while "8x", "-5" and "0" give 0. Callers
  // therefore read 0 as "not set" and use their default.
  return end != nullptr && *end == '\0' && v > 0 ? static_cast<int64_t>(v) : 0;
}

bool Verbose() {
  const char* text = std::getenv("QM_GENICAM_VERBOSE");
  return text != nullptr && *text != '\0' && std::strcmp(text, "0") != 0;
}

// Signal types of the SDK (0..4) as trigger activations.
constexpr const char* kActivations[] = {"RisingEdge", "FallingEdge", "LevelHigh", "LevelLow", "AnyEdge"};

// Gives up a camera that does not answer: Aravis's goodbye waits for its timeouts, so it waits on a
// thread of its own (or here, when no thread can be had).
void LetGo(ArvCamera* camera) {
  // The thread takes over the caller's reference, so the pointer must not be used after this call.
  // Callers come here without arvMu_, so that the inline fallback does not block the other methods
  // for the length of the timeouts.
  try {
    std::thread([camera] { g_object_unref(camera); }).detach();
  } catch (const std::system_error&) {
    g_object_unref(camera);
  }
}

// One bit per setting for written_. An id of 64 or more gives 0 and is never recorded, because a
// shift by 64 or more is undefined.
uint64_t Bit(Setting id) {
  const auto i = static_cast<unsigned>(id);
  return i < 64 ? uint64_t{1} << i : 0;
}

}  // namespace

// The stream and the pool of its buffers: buffers go back to the stream when their frame ends; one of
// a size the stream no longer has (the region changed) is replaced by a new one. Frames hold it, so
// the stream lives until the last lent frame is released. Unpacked frames take their samples from a
// free list of blocks of the unpacked size, so no frame allocates.
struct StreamPool {
  // The pool owns this reference and drops it in its destructor.
  ArvStream* stream = nullptr;
  // Atomic because frames are released on whatever thread holds them: Recycle reads it there
  // without arvMu_ while a region change may be storing a new size.
  std::atomic<size_t> payload{0};
  std::mutex mu;
  std::vector<std::vector<uint8_t>> spare;  // unpacked-sample blocks, guarded by mu

  StreamPool() = default;
  // A copy would drop the same stream reference twice.
  StreamPool(const StreamPool&) = delete;
  StreamPool& operator=(const StreamPool&) = delete;
  ~StreamPool() {
    if (stream != nullptr) g_object_unref(stream);
  }
  // The size travels as the buffer's user data, stored as a number in the pointer, so SizeOf can
  // tell later what the buffer was made for. There is no destroy function because nothing was
  // allocated for it.
  static ArvBuffer* NewBuffer(size_t size) {
    return arv_buffer_new_full(size, nullptr, reinterpret_cast<gpointer>(static_cast<uintptr_t>(size)), nullptr);
  }
  static size_t SizeOf(ArvBuffer* b) {
    return static_cast<size_t>(reinterpret_cast<uintptr_t>(arv_buffer_get_user_data(b)));
  }
  // Takes ownership of the buffer: it goes to the stream or is dropped for a new one. Called from
  // the pump, from Flush and from frame destructors on other threads.
  void Recycle(ArvBuffer* b) {
    const size_t want = payload.load();
    // Tests for a different size, not just a smaller one. After a region change from 2,073,600 to
    // 518,400 bytes, a frame still out with the old size brings back a large buffer; it is dropped
    // here and a 518,400 byte one is queued in its place.
    if (SizeOf(b) != want) {
      g_object_unref(b);
      b = NewBuffer(want);
    }
    arv_stream_push_buffer(stream, b);
  }
  // Only a block of exactly the wanted size is reused, since the frame reports the block's size as
  // its own. Without a match a new block is allocated.
  std::vector<uint8_t> TakeBlock(size_t size) {
    std::lock_guard<std::mutex> lk(mu);
    for (size_t i = 0; i < spare.size(); ++i) {
      if (spare[i].size() == size) {
        std::vector<uint8_t> block = std::move(spare[i]);
        spare.erase(spare.begin() + static_cast<std::ptrdiff_t>(i));
        return block;
      }
    }
    return std::vector<uint8_t>(size);
  }
  void GiveBlock(std::vector<uint8_t> block) {
    std::lock_guard<std::mutex> lk(mu);
    // At most four blocks are kept; a further one is freed as the parameter goes out of scope.
    if (spare.size() < 4) spare.push_back(std::move(block));
  }
};

namespace {

// A complete frame of the stream: its pixels are the buffer's, given back to the stream at its end,
// or (packed formats) unpacked samples in a block of the pool, the buffer given back at once.
class GenicamFrame : public camsdk::Frame {
 public:
  // The frame that lends the stream's own buffer: data points into the buffer, so the buffer stays
  // out of the stream until the destructor gives it back.
  GenicamFrame(std::shared_ptr<StreamPool> pool, ArvBuffer* buffer, uint8_t* data, int64_t size)
      : pool_(std::move(pool)), buffer_(buffer), data_(data), size_(size) {}
  // The frame that owns unpacked samples. data_ and size_ are read from block_ after the move into
  // it, which works because block_ is declared before them: members are initialised in the order
  // of declaration, not of this list.
  GenicamFrame(std::shared_ptr<StreamPool> pool, std::vector<uint8_t> block)
      : pool_(std::move(pool)),
        block_(std::move(block)),
        data_(block_.data()),
        size_(static_cast<int64_t>(block_.size())) {}
  // Two copies would give the same buffer back twice.
  GenicamFrame(const GenicamFrame&) = delete;
  GenicamFrame& operator=(const GenicamFrame&) = delete;
  // Runs on the thread that releases the frame. The buffer returns to the stream it came from,
  // even when a reconnection has since made a new pool. pool_ is destroyed after this body, so the
  // last frame of an old link ends that stream.
  ~GenicamFrame() override {
    if (buffer_ != nullptr) pool_->Recycle(buffer_);
    if (!block_.empty()) pool_->GiveBlock(std::move(block_));
  }
  uint8_t* Data() override { return data_; }
  int64_t Size() const override { return size_; }

 private:
  std::shared_ptr<StreamPool> pool_;
  // Null for a frame with its own block; this is how the destructor tells the two kinds apart.
  ArvBuffer* buffer_ = nullptr;
  std::vector<uint8_t> block_;
  uint8_t* data_;
  int64_t size_;
};

}  // namespace

GenicamCamera::GenicamCamera(const Discovered& found) : found_(found) {}

// A second handle on a camera that is already open. It has no link, pump or watch of its own and
// takes its name, limits and region from the primary. The shared pointer keeps the primary's core
// alive; the plain pointer keeps nothing alive.
GenicamCamera::GenicamCamera(const Discovered& found, std::shared_ptr<camsdk::Camera> primaryCore,
                             GenicamCamera* primary)
    : found_(found), primaryCore_(std::move(primaryCore)), primary_(primary) {}

GenicamCamera::~GenicamCamera() {
  // camera_ alone is not enough: while the link is lost it is null, yet the watch thread still
  // runs, and destroying a joinable std::thread ends the program.
  if (camera_ != nullptr || watch_.joinable()) Close();
}

std::string GenicamCamera::Name() const {
  if (monitor()) return primary_->Name();
  // The lock covers userName_, which the first connection writes. The name is returned by value,
  // so the caller holds nothing that needs the lock.
  std::lock_guard<std::mutex> lk(textMu_);
  return userName_.empty() ? found_.id : userName_;
}

void GenicamCamera::FillInfo(const Discovered& found, const std::string& name, uint32_t instance,
                             CameraDeviceInfo* info) {
  std::memset(info, 0, sizeof *info);
  CopyField(info->acProductSeries, found.vendor);
  CopyField(info->acProductName, found.model);
  CopyField(info->acFriendlyName, name);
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

void GenicamCamera::FillDeviceInfo(CameraDeviceInfo* info) { FillInfo(found_, Name(), instance_.load(), info); }

void GenicamCamera::FillCapability(CameraCapability* cap) {
  std::memset(cap, 0, sizeof *cap);
  cap->iTriggerDesc = limits_.triggerModes;
  // The caller gets a pointer into mediaTable_, not a copy. It holds as long as the table is not
  // rebuilt, which the first connection of an Open does and a reconnection does not.
  cap->pMediaTypeDesc = mediaTable_.data();
  cap->iMediaTypeDesc = static_cast<int32_t>(mediaTable_.size());
  cap->fAnalogGainStep = gainStep_;
  cap->iWidthMax = limits_.sensorWidth;
  cap->iHeightMax = limits_.sensorHeight;
  cap->bMonoSensor = limits_.mono ? 1 : 0;
}

// ---- feature access ---------------------------------------------------------------------------------

void GenicamCamera::NoteError(const char* what, const GError* error) {
  // Builds the text before taking the lock and leaves the GError with the caller. Must not be
  // called with textMu_ held, since it takes that mutex itself.
  std::string text = std::string(what) + ": " + (error != nullptr && error->message != nullptr ? error->message : "?");
  if (Verbose()) std::fprintf(stderr, "genicam: %s: %s\n", found_.id.c_str(), text.c_str());
  std::lock_guard<std::mutex> lk(textMu_);
  lastError_ = std::move(text);
}

// Consumes the error: it is noted, freed and turned into false. The caller's pointer then points
// at freed memory, so it must be set to nullptr before it is handed to Aravis again.
bool GenicamCamera::Check(GError* error) {
  if (error == nullptr) return true;
  NoteError("Aravis", error);
  // Only errors of the link itself mark the camera as lost. A refused value or a missing feature
  // just fails the call, and the link stays up.
  if (error->domain == ARV_DEVICE_ERROR &&
      (error->code == ARV_DEVICE_ERROR_TIMEOUT || error->code == ARV_DEVICE_ERROR_NOT_CONNECTED ||
       error->code == ARV_DEVICE_ERROR_TRANSFER_ERROR))
    MarkLost();
  g_error_free(error);
  return false;
}
bool GenicamCamera::ReadNumber(Feature f, double* value) {
  // The feature's node decides between the float and the integer call, since the same feature may
  // be either, depending on the camera. *value is assigned before the error is checked, so it
  // counts only when the result is true; a feature the camera lacks leaves it untouched.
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

// Gives the camera's present limits as doubles for both node kinds, so that callers clamp in one
// way. Without the feature, lo and hi stay as the caller set them.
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
    // Three node kinds are handled because switches such as mirroring are written here as 0 or 1
    // and may be Boolean nodes. For integer nodes the value is rounded to nearest, so 2.6 is
    // written as 3.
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
  // The text belongs to Aravis, hence the copy into the caller's string. On an error the caller's
  // string is left alone.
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

// False covers a missing feature, a failed query and an entry the camera does not offer. Callers
// ask before writing an entry, so that an unsupported choice can be reported as such and not as a
// failure.
bool GenicamCamera::EntryAvailable(Feature f, const char* entry) {
  if (!Has(f)) return false;
  GError* e = nullptr;
  const gboolean ok = arv_device_is_enumeration_entry_available(arv_camera_get_device(camera_), Name(f), entry, &e);
  return Check(e) && ok;
}

void GenicamCamera::MarkLost() {
  // The exchange lets only the first report of a loss through; later ones return until a
  // reconnection clears the flag.
  if (monitor() || disconnected_.exchange(true)) return;
  if (Verbose()) std::fprintf(stderr, "genicam: %s: the camera does not answer\n", found_.id.c_str());
  // Check may come here with arvMu_ held, so the order is arvMu_ first, then watchMu_. Code
  // holding watchMu_ must not call MarkLost or take arvMu_. Nothing is repaired here; the watch
  // thread is only woken to do it.
  std::lock_guard<std::mutex> lk(watchMu_);
  watchCv_.notify_all();
}

// Aravis's heartbeat thread; nothing may escape into GLib.
void GenicamCamera::OnControlLost(ArvDevice*, gpointer self) {
  try {
    // Only the flag is set and the watch woken. The teardown of the device is left to the watch
    // thread, as this runs on a thread of that same device.
    static_cast<GenicamCamera*>(self)->MarkLost();
  } catch (...) {  // NOLINT(bugprone-empty-catch): a signal handler has nobody to report to
  }
}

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
  {
    std::lock_guard<std::mutex> lk(arvMu_);
    // A second Open on an open handle is refused before anything is reset, so the running link
    // keeps its state and counters.
    if (camera_ != nullptr) return CAMERA_STATUS_FAILED;
    GError* e = nullptr;
    ArvCamera* camera = arv_camera_new(found_.id.c_str(), &e);
    if (camera == nullptr) {
      NoteError("open", e);
      if (e != nullptr) g_error_free(e);
      return CAMERA_STATUS_FAILED;
    }
    // Set before ConnectLocked, which writes the camera's present region into the core's settings.
    core_ = core;
    disconnected_.store(false);
    // These marks tell RestoreLocked what to put back after a loss. Cleared here, they keep
    // settings written in an earlier session out of this one.
    written_ = 0;
    exposureWritten_ = regionWritten_ = false;
    acquiring_ = false;
    delivered_.store(0);
    incomplete_.store(0);
    missing_.store(0);
    reconnects_.store(0);
    probes_.store(0);
    resentBase_ = missingPacketsBase_ = 0;
    const int rc = ConnectLocked(camera, true);
    if (rc != CAMERA_STATUS_SUCCESS) {
      core_ = nullptr;
      return rc;
    }
  }
  {
    std::lock_guard<std::mutex> lk(watchMu_);
    // An earlier Close left this true; without the reset the new watch would end at once and
    // Reconnect would give up.
    stopWatch_ = false;
  }
  try {
    // Started after the block above has let go of arvMu_: the pump takes that mutex first thing,
    // and so does Close in the handler below.
    StartPump();
    watch_ = std::thread([this] { Watch(); });
  } catch (const std::system_error&) {  // no thread to be had: the open fails, nothing escapes
    // Close copes with a half-finished open: it joins whichever thread did start and gives the
    // camera back.
    Close();
    return CAMERA_STATUS_FAILED;
  }
  return CAMERA_STATUS_SUCCESS;
}

// Takes the camera into this handle: feature names, formats, limits (first connection), the stream.
// On failure the camera is given up.
int GenicamCamera::ConnectLocked(ArvCamera* camera, bool first) {
  ArvDevice* device = arv_camera_get_device(camera);
  // Only GigE Vision devices are asked who controls them; others pass as controlled by us.
  const bool controller = !ARV_IS_GV_DEVICE(device) || arv_gv_device_is_controller(ARV_GV_DEVICE(device));
  if (!controller) {  // another application controls the camera
    g_object_unref(camera);
    return CAMERA_STATUS_FAILED;
  }
  camera_ = camera;
  // For each feature the names are tried in the table's order and the first one the camera has is
  // kept. This is done again at each connection; a feature with no available name keeps an empty
  // one.
  for (size_t i = 0; i < kFeatureMapSize; ++i) {
    names_[i].clear();
    for (const char* name : kFeatureMap[i].names) {
      if (name == nullptr) break;
      GError* fe = nullptr;
      const gboolean ok = arv_camera_is_feature_available(camera_, name, &fe);
      // The error is freed without Check, because a name the camera does not know is expected here
      // and should not end up as the last error.
      if (fe != nullptr) g_error_free(fe);
      if (ok) {
        names_[static_cast<size_t>(kFeatureMap[i].feature)] = name;
        break;
      }
    }
  }
  GError* e = nullptr;
  // A reconnection skips this block: the media table, limits and gain step stay as they were,
  // since callers may hold the table's address and the core its settings. The camera's pixel
  // format is put back by RestoreLocked.
  if (first) {
    // The camera's own name, when it has one.
    if (arv_camera_is_feature_available(camera_, "DeviceUserID", nullptr)) {
      const char* user = arv_device_get_string_feature_value(device, "DeviceUserID", &e);
      if (e != nullptr) {
        g_error_free(e);
        e = nullptr;
      } else if (user != nullptr && *user != '\0') {
        std::lock_guard<std::mutex> lk(textMu_);
        userName_ = user;
      }
    }
    // Media types: what PixelFormat offers; the raw frames in the current format when the
    // processing reads it, else in the first one it reads.
    mediaTable_.clear();
    uint32_t current = 0;
    double pf = 0;
    if (ReadNumber(Feature::kPixelFormat, &pf)) current = SdkCodeOf(static_cast<uint32_t>(pf));
    guint n = 0;
    gint64* formats = arv_camera_dup_available_pixel_formats(camera_, &n, &e);
    // Without a list the loop below does not run. The open can still succeed when the current
    // format is one the processing reads; the media table is then empty.
    if (!Check(e)) formats = nullptr;
    e = nullptr;
    const char** names = arv_camera_dup_available_pixel_formats_as_strings(camera_, &n, nullptr);
    // The current format wins when it can be processed. Otherwise 0 stands for "not chosen yet",
    // and the loop takes the first listed format that can be.
    uint32_t chosen = Processable(current) ? static_cast<uint32_t>(pf) : 0;
    for (guint i = 0; formats != nullptr && i < n; ++i) {
      const uint32_t code = SdkCodeOf(static_cast<uint32_t>(formats[i]));
      if (code == 0) continue;
      CameraMediaType m{};
      std::snprintf(m.acDescription, sizeof m.acDescription, "%s",
                    names != nullptr && names[i] != nullptr ? names[i] : "");
      // The index counts table entries, not the camera's formats. If the second of three formats
      // has no SDK code, the table holds the first and third with indexes 0 and 1.
      m.iIndex = static_cast<int32_t>(mediaTable_.size());
      m.iMediaType = code;
      mediaTable_.push_back(m);
      if (chosen == 0 && Processable(code)) chosen = static_cast<uint32_t>(formats[i]);
    }
    g_free(formats);
    g_free(names);
    if (chosen == 0) {
      g_object_unref(camera_);
      camera_ = nullptr;
      return CAMERA_STATUS_NOT_SUPPORTED;  // no pixel format the processing reads
    }
    // Written only when the choice differs from what the camera already has.
    if (chosen != static_cast<uint32_t>(pf)) WriteNumber(Feature::kPixelFormat, static_cast<double>(chosen));
    pixelFormat_ = chosen;
    rawMediaType_.store(SdkCodeOf(chosen));
    camsdk::RawLayout layout;
    camsdk::RawFormatOf(rawMediaType_.load(), &layout);

    double w = 0, h = 0;
    // A camera that does not report its sensor size is taken to be as large as its current region.
    if (!ReadNumber(Feature::kSensorWidth, &w) || !ReadNumber(Feature::kSensorHeight, &h)) {
      ReadNumber(Feature::kWidth, &w);
      ReadNumber(Feature::kHeight, &h);
    }
    limits_.sensorWidth = static_cast<int>(w);
    limits_.sensorHeight = static_cast<int>(h);
    limits_.mono = layout.mono;
    // Three modes with triggers (0 off, 1 software, 2 the input line), otherwise only mode 0.
    // WriteTriggerMode checks its range against this number.
    limits_.triggerModes = Has(Feature::kTriggerMode) ? 3 : 1;
    limits_.ioInputs = 0;
    limits_.ioOutputs = 0;
    limits_.queueDepth = 4;
    limits_.binsInDevice = true;
    gainInteger_ = Has(Feature::kGain) && !ARV_IS_GC_FLOAT(arv_device_get_feature(device, Name(Feature::kGain)));
    // The gain setting counts steps: with a float gain, 25 means 2.5; with an integer gain, 25
    // means 25.
    gainStep_ = gainInteger_ ? 1.0f : 0.1f;
    CameraResolution r{};
    // The core starts from the region the camera has now. limits_ must be filled by this point, as
    // ReadRegion compares with the sensor size to recognise the full frame.
    if (ReadRegion(&r)) core_.load()->EditSettings([&](camsdk::Settings& s) { s.resolution = r; });
  }

  arv_camera_set_acquisition_mode(camera_, ARV_ACQUISITION_MODE_CONTINUOUS, &e);
  Check(e);
  e = nullptr;
  // Packet size and delay are settled before the stream is created, so that it starts with the
  // values in use.
  TuneStreamLocked();
  // Each connection gets a new pool. Frames still lent from the old link hold the old pool and
  // give their buffers to the old stream, not to this one.
  pool_ = std::make_shared<StreamPool>();
  pool_->stream = arv_camera_create_stream(camera_, nullptr, nullptr, &e);
  if (pool_->stream == nullptr) {
    Check(e);
    pool_.reset();
    g_object_unref(camera_);
    camera_ = nullptr;
    return CAMERA_STATUS_FAILED;
  }
  if (ARV_IS_GV_STREAM(pool_->stream)) {
    // The socket buffer sized for the frame, and lost packets asked for again.
    const int64_t socket = EnvNumber("QM_GENICAM_SOCKET_BUFFER");
    if (socket > 0) {
      // g_object_set takes variable arguments, so the value must be passed as exactly a gint. The
      // cap of 1 << 30 keeps a large environment value inside that type.
      g_object_set(pool_->stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_FIXED, "socket-buffer-size",
                   static_cast<gint>(std::min<int64_t>(socket, 1 << 30)), nullptr);
    } else {
      g_object_set(pool_->stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_AUTO, nullptr);
    }
    g_object_set(pool_->stream, "packet-resend", ARV_GV_STREAM_PACKET_RESEND_ALWAYS, nullptr);
  }
  // The buffer size is read after the pixel format has been set, since the payload depends on it.
  pool_->payload.store(arv_camera_get_payload(camera_, &e));
  Check(e);
  // What the stream asks the system for: the fixed size, or (automatic) one frame; the system caps
  // it at its own limit (net.core.rmem_max on Linux).
  socketBuffer_ = ARV_IS_GV_STREAM(pool_->stream)
                      ? (EnvNumber("QM_GENICAM_SOCKET_BUFFER") > 0 ? EnvNumber("QM_GENICAM_SOCKET_BUFFER")
                                                                   : static_cast<int64_t>(pool_->payload.load()))
                      : 0;
  const int64_t buffers = EnvNumber("QM_GENICAM_BUFFERS");
  // Capped at 256, so a slip in the environment does not queue a huge number of frame-sized
  // buffers.
  buffers_ = buffers > 0 ? static_cast<int>(std::min<int64_t>(buffers, 256)) : kDefaultBuffers;
  for (int i = 0; i < buffers_; ++i)
    arv_stream_push_buffer(pool_->stream, StreamPool::NewBuffer(pool_->payload.load()));
  // The handler gets a plain pointer to this object, so the id is kept and DetachLocked
  // disconnects it before the camera is let go.
  lostHandler_ = g_signal_connect(device, "control-lost", G_CALLBACK(&GenicamCamera::OnControlLost), this);
  if (Verbose()) {
    std::fprintf(stderr,
                 "genicam: %s: packet size %lld, packet delay %lld ns, socket buffer %lld bytes, %d buffers of "
                 "%zu bytes, packet resend on\n",
                 found_.id.c_str(), static_cast<long long>(packetSize_), static_cast<long long>(packetDelay_),
                 static_cast<long long>(socketBuffer_), buffers_, pool_->payload.load());
  }
  return CAMERA_STATUS_SUCCESS;
}

// GigE Vision: the packet size the path carries (the camera's own test of sizes, or the size the
// environment names) and the delay between packets.
void GenicamCamera::TuneStreamLocked() {
  if (!arv_camera_is_gv_device(camera_)) return;
  GError* e = nullptr;
  const int64_t size = EnvNumber("QM_GENICAM_PACKET_SIZE");
  if (size > 0) {
    arv_camera_gv_set_packet_size(camera_, static_cast<gint>(std::min<int64_t>(size, 65535)), &e);
    Check(e);
  } else {
    arv_camera_gv_auto_packet_size(camera_, &e);
    Check(e);
  }
  e = nullptr;
  // Read back rather than remembered, so stream_packet_size reports what the camera really uses.
  packetSize_ = arv_camera_gv_get_packet_size(camera_, &e);
  Check(e);
  const int64_t delay = EnvNumber("QM_GENICAM_PACKET_DELAY");
  e = nullptr;
  if (delay > 0) {
    arv_camera_gv_set_packet_delay(camera_, delay, &e);
    Check(e);
    e = nullptr;
  }
  packetDelay_ = arv_camera_gv_get_packet_delay(camera_, &e);
  // Not passed to Check: a missing delay feature is normal and should neither replace the last
  // error nor be judged as a loss.
  if (e != nullptr) {  // many cameras have no delay feature
    g_error_free(e);
    packetDelay_ = 0;
  }
}

void GenicamCamera::StartPump() {
  // All of this must come before the thread starts. The frame ids of a new link have nothing to do
  // with the old ones, so the first frame must not be compared with the last one before. Setting
  // the time to now gives the link a full 300 ms before the watch probes it.
  stopPump_.store(false);
  haveFrameId_ = false;
  lastBufferUs_.store(g_get_monotonic_time());
  pump_ = std::thread([this] { Pump(); });
}

// Waits for the pump to see the flag, up to 50 ms when no buffers come, longer while a frame is
// being delivered. Must not be called with arvMu_ held: a pump just starting needs that mutex, and
// the join would wait for ever.
void GenicamCamera::StopPump() {
  stopPump_.store(true);
  if (pump_.joinable()) pump_.join();
}

// Lets go of the link (the pump stopped): the stream's statistics are kept, the camera returned.
ArvCamera* GenicamCamera::DetachLocked() {
  // Returns the camera together with its reference, or null when there is no link, so a second
  // call does no harm. The caller releases it after dropping arvMu_, because that release can
  // block.
  ArvCamera* camera = camera_;
  if (camera == nullptr) return nullptr;
  if (pool_ && ARV_IS_GV_STREAM(pool_->stream)) {
    guint64 resent = 0, missing = 0;
    arv_gv_stream_get_statistics(ARV_GV_STREAM(pool_->stream), &resent, &missing);
    // A new stream counts from zero, so the old stream's numbers are added up here. 5 resent
    // packets on the old link and 2 on the new one make GetState report 7.
    resentBase_ += static_cast<int64_t>(resent);
    missingPacketsBase_ += static_cast<int64_t>(missing);
  }
  // Must happen before the camera is let go: its release may run on another thread later, and a
  // signal from it could then reach an object that no longer exists.
  if (lostHandler_ != 0) g_signal_handler_disconnect(arv_camera_get_device(camera), lostHandler_);
  lostHandler_ = 0;
  pool_.reset();  // the stream ends with the last frame that holds it
  camera_ = nullptr;
  return camera;
}

// The order matters. The watch is joined first, as its Reconnect could start a new pump; then the
// pump, as it delivers through core_; only then is the link taken down under arvMu_. The stop flag
// is set under watchMu_, so Reconnect either sees it or has finished before the join returns.
void GenicamCamera::Close() {
  {
    std::lock_guard<std::mutex> lk(watchMu_);
    stopWatch_ = true;
    watchCv_.notify_all();
  }
  if (watch_.joinable()) watch_.join();
  StopPump();
  ArvCamera* camera = nullptr;
  bool gone = false;
  {
    std::lock_guard<std::mutex> lk(arvMu_);
    gone = disconnected_.load();
    // A lost camera is not told to stop, since the command could only wait for its timeout.
    if (camera_ != nullptr && acquiring_ && !gone) {
      GError* e = nullptr;
      arv_camera_stop_acquisition(camera_, &e);
      Check(e);
    }
    acquiring_ = false;
    camera = DetachLocked();
    core_ = nullptr;
  }
  if (camera != nullptr) {
    // Read again because the stop command just above may itself have found the link dead, after
    // gone was taken.
    if (disconnected_.load() || gone) {
      // A camera that does not answer keeps Aravis's goodbye waiting for its timeouts: let it wait
      // elsewhere, so that the close returns now.
      LetGo(camera);
    } else {
      g_object_unref(camera);
    }
  }
  disconnected_.store(false);
}

int GenicamCamera::Start() {
  std::lock_guard<std::mutex> lk(arvMu_);
  if (monitor()) return CAMERA_STATUS_FAILED;  // a second handle only reads
  if (disconnected_.load()) {
    // acquiring_ records the wish to stream as well as the state, and Reconnect starts acquisition
    // when it is set.
    acquiring_ = true;  // started when the camera is back
    return CAMERA_STATUS_SUCCESS;
  }
  if (acquiring_) return CAMERA_STATUS_SUCCESS;
  GError* e = nullptr;
  arv_camera_start_acquisition(camera_, &e);
  if (!Check(e)) return disconnected_.load() ? CAMERA_STATUS_DEVICE_LOST : CAMERA_STATUS_FAILED;
  // Set only once the camera has accepted, so a failed start is not repeated by a later
  // reconnection.
  acquiring_ = true;
  return CAMERA_STATUS_SUCCESS;
}

int GenicamCamera::Stop() {
  std::lock_guard<std::mutex> lk(arvMu_);
  // With the link lost only the wish is withdrawn, so that Reconnect brings the camera back
  // without streaming.
  if (!acquiring_ || disconnected_.load()) {
    acquiring_ = false;
    return CAMERA_STATUS_SUCCESS;
  }
  // Cleared before the command, so the handle counts as stopped even when the camera refuses.
  acquiring_ = false;
  GError* e = nullptr;
  arv_camera_stop_acquisition(camera_, &e);
  return Check(e) ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_FAILED;
}

int GenicamCamera::SoftTrigger() {
  std::lock_guard<std::mutex> lk(arvMu_);
  if (monitor()) return CAMERA_STATUS_FAILED;  // a second handle only reads
  if (disconnected_.load()) return CAMERA_STATUS_DEVICE_LOST;
  if (!Has(Feature::kTriggerSoftware)) return CAMERA_STATUS_NOT_SUPPORTED;
  GError* e = nullptr;
  arv_device_execute_command(arv_camera_get_device(camera_), Name(Feature::kTriggerSoftware), &e);
  return Check(e) ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_FAILED;
}

// ---- the watch over the link ----------------------------------------------------------------------

void GenicamCamera::Watch() {
  try {
    std::unique_lock<std::mutex> lk(watchMu_);
    while (!stopWatch_) {
      // There is no predicate: a notification sent while this thread is busy below is missed, but
      // costs at most one 200 ms period, because the flags are read again after each wait.
      watchCv_.wait_for(lk, kWatchPeriod);
      if (stopWatch_) break;
      // Probe and Reconnect take arvMu_, and MarkLost takes watchMu_. Holding watchMu_ here would
      // reverse the lock order, or lock the mutex twice on this thread.
      lk.unlock();
      if (!disconnected_.load()) {
        if (!Probe()) MarkLost();
      }
      // Tested again rather than in an else, so a loss the probe has just found is handled in the
      // same pass. A failed try leaves the flag set, and the next pass tries again.
      if (disconnected_.load()) Reconnect();
      lk.lock();
    }
  } catch (const std::exception& ex) {
    std::lock_guard<std::mutex> tl(textMu_);
    lastError_ = std::string("watch: ") + ex.what();
  }
}

// A link that delivered nothing for a while is asked whether the camera is still there; true when
// it answers (or is busy streaming).
bool GenicamCamera::Probe() {
  // At 30 frames per second a buffer comes about each 33 ms, so a streaming camera is not probed.
  // One that is stopped or waiting for a trigger is idle by this measure and is probed on each
  // pass.
  if (g_get_monotonic_time() - lastBufferUs_.load() < kIdleBeforeProbeUs) return true;
  probes_.fetch_add(1);
  if (found_.protocol == "GigEVision" && !found_.address.empty()) {
    if (GigeAnswers(found_.address, kProbeTries)) return true;
    std::lock_guard<std::mutex> lk(textMu_);
    lastError_ = "the camera does not answer at " + found_.address;
    return false;
  }
  std::lock_guard<std::mutex> lk(arvMu_);
  // No link at present means nothing to judge; false would report a loss.
  if (camera_ == nullptr) return true;
  guint32 version = 0;
  GError* e = nullptr;
  // Other transports have no separate way in, so the read goes through the Aravis device and needs
  // arvMu_. Any error counts as no answer, not only the link errors Check looks for.
  arv_device_read_register(arv_camera_get_device(camera_), 0, &version, &e);
  if (e == nullptr) return true;
  NoteError("probe", e);
  g_error_free(e);
  return false;
}

// One try to get the camera back: drop the old link, open the camera again (the same serial number
// at the same place), put the settings back and restart the stream.
bool GenicamCamera::Reconnect() {
  // The pump is joined before arvMu_ is taken, and before its link is taken away. On later tries
  // there is no pump and no old camera, and both steps do nothing.
  StopPump();
  ArvCamera* old = nullptr;
  {
    std::lock_guard<std::mutex> lk(arvMu_);
    old = DetachLocked();
  }
  if (old != nullptr) LetGo(old);
  const bool gige = found_.protocol == "GigEVision" && !found_.address.empty();
  // Opening blocks for Aravis's discovery when nobody answers: ask first, briefly.
  if (gige && !GigeAnswers(found_.address, 1)) return false;
  const std::string& where = gige ? found_.address : found_.id;
  GError* e = nullptr;
  ArvCamera* camera = arv_camera_new(where.c_str(), &e);
  if (camera == nullptr) {
    if (e != nullptr) g_error_free(e);
    return false;
  }
  const char* serial = arv_camera_get_device_serial_number(camera, nullptr);
  if (serial == nullptr || found_.serial != serial) {
    g_object_unref(camera);  // another camera answers there
    return false;
  }
  {
    std::lock_guard<std::mutex> lk(arvMu_);
    {
      std::lock_guard<std::mutex> wl(watchMu_);
      // Opening the camera can take long, and Close may have been called meanwhile. Seen here, the
      // new camera is dropped and Close, waiting for this thread, can go on.
      if (stopWatch_) {
        g_object_unref(camera);
        return false;
      }
    }
    // ConnectLocked has already released the camera when it fails, and disconnected_ is still set,
    // so the watch tries again.
    if (ConnectLocked(camera, false) != CAMERA_STATUS_SUCCESS) return false;
    // Settings go back before acquisition starts, so the first frames already have the right
    // format and region.
    RestoreLocked();
    if (acquiring_) {
      arv_camera_start_acquisition(camera_, &e);
      Check(e);
    }
    // Cleared while arvMu_ is still held: a call waiting for that mutex finds either a lost camera
    // or one fully set up, not one in between.
    disconnected_.store(false);  // with its settings back
  }
  StartPump();
  reconnects_.fetch_add(1);
  if (Verbose()) std::fprintf(stderr, "genicam: %s: reconnected\n", found_.id.c_str());
  return true;
}

// The settings this handle holds, back into a camera that was away: format, region, exposure, gain,
// frame speed, trigger (those the handle wrote; the rest are the camera's own).
void GenicamCamera::RestoreLocked() {
  const camsdk::Settings s = core_.load()->SnapshotSettings();
  // The format comes first because the payload size, and so the buffers, depend on it.
  WriteNumber(Feature::kPixelFormat, static_cast<double>(pixelFormat_));
  if (regionWritten_) {
    CameraResolution applied{};
    // This path compares the payload and renews the buffers itself. The other branch reads the
    // payload again, as the format written above may have changed it.
    WriteResolutionLocked(s.resolution, &applied);
  } else {
    GError* e = nullptr;
    pool_->payload.store(arv_camera_get_payload(camera_, &e));
    Check(e);
  }
  double us = s.exposureUs;
  if (exposureWritten_) WriteExposureLocked(&us);
  // Trigger mode stands last, so delay, count and signal type are in place before the camera
  // begins to wait for triggers.
  const Setting kept[] = {Setting::kAnalogGain,   Setting::kFrameSpeed,   Setting::kAeState,
                          Setting::kTriggerDelay, Setting::kTriggerCount, Setting::kTriggerSignalType,
                          Setting::kTriggerMode};
  camsdk::Settings copy = s;
  for (Setting id : kept) {
    if ((written_ & Bit(id)) == 0) continue;
    // WriteLocked may change the value it is given, so it gets a local copy and the core's
    // settings stay as they are. Its result is not looked at: a setting the camera now refuses
    // does not stop the others.
    int64_t v = *camsdk::SettingSlot(copy, id, 0);
    WriteLocked(id, &v);
  }
}

// ---- frames -----------------------------------------------------------------------------------------

void GenicamCamera::Pump() {
  // The pool is taken once and held for the life of the thread. A region change keeps the same
  // stream and swaps only its buffers; a reconnection stops this thread and starts another.
  std::shared_ptr<StreamPool> pool;
  {
    std::lock_guard<std::mutex> lk(arvMu_);
    pool = pool_;
  }
  if (!pool) return;
  try {
    while (!stopPump_.load()) {
      ArvBuffer* b = arv_stream_timeout_pop_buffer(pool->stream, kPumpWaitUs);
      if (b == nullptr) continue;
      // Incomplete buffers count as a sign of life too, so a poor link that still delivers
      // something is not probed.
      lastBufferUs_.store(g_get_monotonic_time());
      const uint64_t id = arv_buffer_get_frame_id(b);
      if (haveFrameId_) missing_.fetch_add(static_cast<int64_t>(FramesMissing(lastFrameId_, id)));
      haveFrameId_ = true;
      lastFrameId_ = id;
      BufferFacts facts;
      facts.status = static_cast<int>(arv_buffer_get_status(b));
      facts.payloadType = static_cast<int>(arv_buffer_get_payload_type(b));
      size_t size = 0;
      const void* data = arv_buffer_get_data(b, &size);
      facts.size = size;
      facts.hasData = data != nullptr;
      // Status 0 is a buffer received in full and payload type 1 an image; only then do the image
      // getters have something to read. Otherwise the facts keep their initial values and
      // AcceptBuffer decides on the rest.
      if (facts.status == 0 && facts.payloadType == 1) {
        facts.width = arv_buffer_get_image_width(b);
        facts.height = arv_buffer_get_image_height(b);
        facts.pixelFormat = static_cast<uint32_t>(arv_buffer_get_image_pixel_format(b));
      }
      const Acceptance a = AcceptBuffer(facts);
      if (a.verdict != Verdict::kFrame) {
        // Incomplete, foreign or short buffers are counted and go straight back to the stream.
        incomplete_.fetch_add(1);
        pool->Recycle(b);
        continue;
      }
      const int64_t bytes = RawBytes(*a.format, facts.width, facts.height);
      std::unique_ptr<GenicamFrame> frame;
      // Unpacked formats are lent without copying. The frame's Size() is then the size of the
      // buffer's data, while uBytes in the head is the size computed for the image.
      if (a.format->packing == Packing::kNone) {
        frame = std::make_unique<GenicamFrame>(pool, b, static_cast<uint8_t*>(const_cast<void*>(data)),
                                               static_cast<int64_t>(size));
      } else {
        // Unpack writes one 16-bit sample per pixel, so a 1920 x 1080 image needs a block of
        // 4,147,200 bytes.
        std::vector<uint8_t> block = pool->TakeBlock(static_cast<size_t>(bytes));
        Unpack(a.format->packing, static_cast<const uint8_t*>(data), static_cast<int64_t>(facts.width) * facts.height,
               reinterpret_cast<uint16_t*>(block.data()));
        // The samples are out, so the buffer can be filled again while the frame is still in use.
        // data must not be read after this.
        pool->Recycle(b);
        frame = std::make_unique<GenicamFrame>(pool, std::move(block));
      }
      CameraFrameHead& head = frame->head;
      head.uiMediaType = a.format->sdk;
      head.uBytes = static_cast<uint32_t>(bytes);
      head.iWidth = facts.width;
      head.iHeight = facts.height;
      head.uiFrameId = static_cast<uint32_t>(id);
      // 2,500,000 ns becomes 25. In 32 bits this count wraps after about 5 days.
      head.uiTimeStamp = static_cast<uint32_t>(arv_buffer_get_timestamp(b) / 100000);  // ns to 0.1 ms
      head.iGamma = 100;
      head.iContrast = 100;
      head.iSaturation = 100;
      head.fRgain = head.fGgain = head.fBgain = 1.0f;
      delivered_.fetch_add(1);
      // Ownership passes to the core; when it drops the frame, the destructor returns the buffer
      // or block. Deliver runs on this thread, so no further buffer is taken until it returns.
      core_.load()->Deliver(std::move(frame));
    }
  } catch (const std::exception& ex) {
    // No frame can be made (memory): the pump ends and the watch finds the link idle.
    std::lock_guard<std::mutex> lk(textMu_);
    lastError_ = std::string("frames: ") + ex.what();
  }
}

// Empties the stream's queue of finished frames without waiting. These buffers go back for filling
// and count neither as delivered nor as incomplete. The pool is copied under the lock, so a
// reconnection meanwhile cannot end the stream under this loop.
void GenicamCamera::Flush() {
  std::shared_ptr<StreamPool> pool;
  {
    std::lock_guard<std::mutex> lk(arvMu_);
    pool = pool_;
  }
  if (!pool) return;
  while (ArvBuffer* b = arv_stream_try_pop_buffer(pool->stream)) pool->Recycle(b);
}

// ---- state keys -------------------------------------------------------------------------------------

bool GenicamCamera::GetState(const std::string& key, int64_t* value) {
  if (monitor()) return false;
  // The keys down to "connected" read atomics and do not wait for arvMu_, so they answer even
  // while a camera call is blocked. An unknown key returns false and leaves *value alone.
  if (key == "stream_delivered") {
    *value = delivered_.load();
  } else if (key == "stream_incomplete") {
    *value = incomplete_.load();
  } else if (key == "stream_lost") {
    *value = missing_.load();
  } else if (key == "reconnections") {
    *value = reconnects_.load();
  } else if (key == "link_probes") {
    *value = probes_.load();
  } else if (key == "connected") {
    *value = disconnected_.load() ? 0 : 1;
  } else {
    std::lock_guard<std::mutex> lk(arvMu_);
    // Without a stream these stay 0. Completed, failures and underruns start again with each new
    // link, while resent and missing packets also include the sums of earlier links.
    guint64 completed = 0, failures = 0, underruns = 0, resent = 0, missing = 0;
    if (pool_) {
      arv_stream_get_statistics(pool_->stream, &completed, &failures, &underruns);
      if (ARV_IS_GV_STREAM(pool_->stream))
        arv_gv_stream_get_statistics(ARV_GV_STREAM(pool_->stream), &resent, &missing);
    }
    if (key == "stream_completed") {
      *value = static_cast<int64_t>(completed);
    } else if (key == "stream_failures") {
      *value = static_cast<int64_t>(failures);
    } else if (key == "stream_underruns") {
      *value = static_cast<int64_t>(underruns);
    } else if (key == "stream_resent_packets") {
      *value = resentBase_ + static_cast<int64_t>(resent);
    } else if (key == "stream_missing_packets") {
      *value = missingPacketsBase_ + static_cast<int64_t>(missing);
    } else if (key == "stream_packet_size") {
      *value = packetSize_;
    } else if (key == "stream_packet_delay_ns") {
      *value = packetDelay_;
    } else if (key == "stream_socket_buffer") {
      *value = socketBuffer_;
    } else if (key == "stream_buffers") {
      *value = buffers_;
    } else {
      return false;
    }
  }
  return true;
}

bool GenicamCamera::GetStateText(const std::string& key, std::string* value) {
  if (key == "last_error") {
    std::lock_guard<std::mutex> lk(textMu_);
    *value = lastError_;
    return true;
  }
  // Name takes textMu_ itself, so it must be called outside the lock used for last_error; the
  // mutex cannot be taken twice.
  if (key == "name") {
    *value = Name();
    return true;
  }
  return false;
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
    // Any source other than "Software" reads as mode 2, for example "Line1" as well as "Line0".
    ReadText(Feature::kTriggerSource, &source);
    *mode = source == "Software" ? 1 : 2;
  }
  return CAMERA_STATUS_SUCCESS;
}

int GenicamCamera::WriteTriggerMode(int64_t mode) {
  // limits_.triggerModes is 3 or 1, so a camera without triggers accepts only mode 0, which then
  // needs no write.
  if (mode < 0 || mode >= limits_.triggerModes) return CAMERA_STATUS_PARAMETER_INVALID;
  if (!Has(Feature::kTriggerMode)) return CAMERA_STATUS_SUCCESS;  // mode 0 of a camera without triggers
  // The selector goes first, because trigger mode and source apply to whichever trigger is
  // selected. Cameras without a selector, or without this entry, skip the step.
  if (EntryAvailable(Feature::kTriggerSelector, "FrameStart") && !WriteText(Feature::kTriggerSelector, "FrameStart"))
    return CAMERA_STATUS_FAILED;
  if (mode == 0) return WriteText(Feature::kTriggerMode, "Off") ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_FAILED;
  const char* source = mode == 1 ? "Software" : "Line0";
  if (!EntryAvailable(Feature::kTriggerSource, source)) return CAMERA_STATUS_NOT_SUPPORTED;
  // The source is set before the trigger is switched on, so the camera does not wait even briefly
  // on the previous source.
  if (!WriteText(Feature::kTriggerSource, source) || !WriteText(Feature::kTriggerMode, "On"))
    return CAMERA_STATUS_FAILED;
  return CAMERA_STATUS_SUCCESS;
}

int GenicamCamera::Write(Setting id, int, int64_t* value) {
  std::lock_guard<std::mutex> lk(arvMu_);
  if (monitor()) return CAMERA_STATUS_FAILED;  // a second handle only reads
  if (disconnected_.load()) return CAMERA_STATUS_DEVICE_LOST;
  const int rc = WriteLocked(id, value);
  // Both codes mean the camera or the core took the value, so RestoreLocked may need it after a
  // loss. Failed writes are not recorded.
  if (rc == CAMERA_STATUS_SUCCESS || rc == camsdk::kAppliedInDevice) written_ |= Bit(id);
  return rc;
}

// Needs arvMu_ held and does not test for a lost link, because RestoreLocked calls it while
// disconnected_ is still set. For the gain, *value returns what was applied.
int GenicamCamera::WriteLocked(Setting id, int64_t* value) {
  switch (id) {
    case Setting::kTriggerMode:
      return WriteTriggerMode(*value);
    case Setting::kAnalogGain: {
      double lo = 0, hi = 0;
      if (!Bounds(Feature::kGain, &lo, &hi))
        return Has(Feature::kGain) ? CAMERA_STATUS_FAILED : CAMERA_STATUS_NOT_SUPPORTED;
      // With steps of 0.1 and an upper limit of 24.0, a value of 253 asks for 25.3, is clamped to
      // 24.0 and returns as 240. The rounding on the way back is needed because 0.1 has no exact
      // binary form.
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
      // Where the rate has its own switch, it is turned on so that the rate takes effect. Its
      // result is ignored; the write of the rate decides.
      if (Has(Feature::kFrameRateEnable)) WriteNumber(Feature::kFrameRateEnable, 1);
      // Speeds are shares of the highest rate: with a limit of 120, speeds 0, 1 and 2 give 30, 60
      // and 120. The value is clamped to 0..2 before it indexes the table, and the rate is not set
      // below the camera's minimum.
      const double rate = std::max(lo, hi * kSpeedScale[std::min<int64_t>(std::max<int64_t>(*value, 0), 2)]);
      return WriteNumber(Feature::kFrameRate, rate) ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_FAILED;
    }
    case Setting::kMirrorH:
    case Setting::kMirrorV: {
      const Feature f = id == Setting::kMirrorH ? Feature::kReverseX : Feature::kReverseY;
      if (!Has(f)) return CAMERA_STATUS_SUCCESS;  // mirrored in the processing
      // A different success code tells the core that the camera mirrors the image itself. The
      // casts give both branches of the conditional one type.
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
      // Clamped to the table's range: 7 gives "AnyEdge" and -1 gives "RisingEdge".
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

// Mirrors the cases of WriteLocked. Settings the camera does not hold answer kUseStored, so the
// core's own value stands.
int GenicamCamera::Read(Setting id, int, int64_t* value) {
  if (monitor()) return CAMERA_STATUS_FAILED;
  std::lock_guard<std::mutex> lk(arvMu_);
  if (disconnected_.load()) return CAMERA_STATUS_DEVICE_LOST;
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
      // The test of hi keeps the division below from dividing by zero.
      if (!ReadNumber(Feature::kFrameRate, &v) || !Bounds(Feature::kFrameRate, &lo, &hi) || hi <= 0)
        return CAMERA_STATUS_FAILED;
      // The limits 0.75 and 0.375 lie midway between the shares 1.0, 0.5 and 0.25 used for
      // writing. With a top rate of 120, a camera running at 59.9 reads as speed 1, and one at 45
      // (exactly 0.375) as 0.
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
      // Any mode but "Off" reads as automatic, including one this class does not write, such as
      // "Once".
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
      // An activation that is not in the table leaves *value as the caller set it.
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
  if (disconnected_.load()) return CAMERA_STATUS_DEVICE_LOST;
  const int rc = WriteExposureLocked(us);
  // Recorded only after success, so that a reconnection puts back an exposure the camera has
  // accepted before.
  if (rc == CAMERA_STATUS_SUCCESS) exposureWritten_ = true;
  return rc;
}

int GenicamCamera::WriteExposureLocked(double* us) {
  double lo = 0, hi = 0;
  // Clamps to the camera's present limits and hands the clamped time back through us. Needs arvMu_
  // held; like WriteLocked, it also serves RestoreLocked while the link still counts as lost.
  if (!Bounds(Feature::kExposure, &lo, &hi))
    return Has(Feature::kExposure) ? CAMERA_STATUS_FAILED : CAMERA_STATUS_NOT_SUPPORTED;
  *us = std::min(std::max(*us, lo), hi);
  return WriteNumber(Feature::kExposure, *us) ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_FAILED;
}

int GenicamCamera::ReadExposure(double* us) {
  if (monitor()) return CAMERA_STATUS_FAILED;
  std::lock_guard<std::mutex> lk(arvMu_);
  if (disconnected_.load()) return CAMERA_STATUS_DEVICE_LOST;
  if (!Has(Feature::kExposure)) return CAMERA_STATUS_NOT_SUPPORTED;
  return ReadNumber(Feature::kExposure, us) ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_FAILED;
}

bool GenicamCamera::ReadRegion(CameraResolution* r) {
  // Width and height are required; offsets and binning may be missing, and then keep 0 and 1.
  double x = 0, y = 0, w = 0, h = 0, bx = 1, by = 1;
  if (!ReadNumber(Feature::kWidth, &w) || !ReadNumber(Feature::kHeight, &h)) return false;
  ReadNumber(Feature::kOffsetX, &x);
  ReadNumber(Feature::kOffsetY, &y);
  ReadNumber(Feature::kBinningHorizontal, &bx);
  ReadNumber(Feature::kBinningVertical, &by);
  const int fx = std::max(1, static_cast<int>(bx));
  const int fy = std::max(1, static_cast<int>(by));
  *r = CameraResolution{};
  // The camera counts in binned pixels, the FOV fields in sensor pixels. A width of 960 at binning
  // 2 is reported as iWidth 960 and iWidthFOV 1920.
  r->iHOffsetFOV = static_cast<int32_t>(x) * fx;
  r->iVOffsetFOV = static_cast<int32_t>(y) * fy;
  r->iWidthFOV = static_cast<int32_t>(w) * fx;
  r->iHeightFOV = static_cast<int32_t>(h) * fy;
  r->iWidth = r->iWidthZoomHd = r->iWidthZoomSw = static_cast<int32_t>(w);
  r->iHeight = r->iHeightZoomHd = r->iHeightZoomSw = static_cast<int32_t>(h);
  const int f = std::max(fx, fy);
  // One bit per factor, starting at 2: factor 2 sets bit 0 (1), factor 3 bit 1 (2), factor 4 bit 2
  // (4). Binning is reported as summing here; WriteResolutionLocked moves it to averaging when
  // that was asked for.
  if (f > 1) r->uBinSumMode = 1u << (f - 2);
  const bool full = r->iHOffsetFOV == 0 && r->iVOffsetFOV == 0 && r->iWidthFOV == limits_.sensorWidth &&
                    r->iHeightFOV == limits_.sensorHeight && f == 1;
  // Index 0 is the full sensor without binning, anything else is the custom index 255.
  // WriteResolutionLocked takes the same two values.
  r->iIndex = full ? 0 : 255;
  std::snprintf(r->acDescription, sizeof r->acDescription, "%s", full ? "Full" : "Custom");
  return true;
}

// Fits the queued buffers to the camera's present payload. Needs arvMu_ held and acquisition
// stopped, as WriteResolutionLocked arranges.
bool GenicamCamera::RestartStreamLocked() {
  GError* e = nullptr;
  const size_t payload = arv_camera_get_payload(camera_, &e);
  if (!Check(e)) return false;
  if (payload == pool_->payload.load()) return true;  // the buffers fit as they are
  // Buffers of the old size are dropped with the stream's queues; lent ones are replaced on release.
  arv_stream_stop_thread(pool_->stream, TRUE);
  // The new size is stored before the buffers are made, so that frames released from now on also
  // bring back buffers of the new size.
  pool_->payload.store(payload);
  for (int i = 0; i < buffers_; ++i)
    arv_stream_push_buffer(pool_->stream, StreamPool::NewBuffer(pool_->payload.load()));
  arv_stream_start_thread(pool_->stream);
  return true;
}

int GenicamCamera::WriteResolution(const CameraResolution& req, CameraResolution* applied) {
  std::lock_guard<std::mutex> lk(arvMu_);
  if (monitor()) return CAMERA_STATUS_FAILED;  // a second handle only reads
  if (disconnected_.load()) return CAMERA_STATUS_DEVICE_LOST;
  const int rc = WriteResolutionLocked(req, applied);
  if (rc == CAMERA_STATUS_SUCCESS) regionWritten_ = true;
  return rc;
}

int GenicamCamera::WriteResolutionLocked(const CameraResolution& req, CameraResolution* applied) {
  // These defaults are the whole sensor without binning, which is what index 0 asks for; only
  // index 255 changes them.
  int x = 0, y = 0, w = limits_.sensorWidth, h = limits_.sensorHeight, f = 1;
  if (req.iIndex == 255) {
    if (req.uSkipMode != 0 || req.uResampleMask != 0 || (req.uBinSumMode != 0 && req.uBinAverageMode != 0))
      return CAMERA_STATUS_NOT_SUPPORTED;
    f = camsdk::ModeFactor(req.uBinSumMode ? req.uBinSumMode : req.uBinAverageMode);
    if (f > 1 && (!Has(Feature::kBinningHorizontal) || !Has(Feature::kBinningVertical)))
      return CAMERA_STATUS_NOT_SUPPORTED;
    // Sizes and offsets must divide by the binning factor and, for colour, start on a whole 2 x 2
    // pattern. At binning 2 on a colour sensor 1920 wide, align is 4: a width of 1001 becomes
    // 1000, an offset of 3 becomes 0, and the camera is given a width of 500.
    const int align = f * (limits_.mono ? 1 : 2);  // colour regions keep the Bayer phase
    w = std::min(std::max(req.iWidthFOV, align), limits_.sensorWidth);
    h = std::min(std::max(req.iHeightFOV, align), limits_.sensorHeight);
    w -= w % align;
    h -= h % align;
    // Limited with the width already rounded, so that offset and width together stay on the
    // sensor. Rounding the offset down afterwards only moves it further in.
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
    // If the link is lost here, acquiring_ is still true, so Reconnect starts the stream again.
    if (!Check(e)) return CAMERA_STATUS_FAILED;
    acquiring_ = false;
  }
  bool ok = true;
  if (Has(Feature::kBinningHorizontal) && Has(Feature::kBinningVertical)) {
    e = nullptr;
    // Binning goes before the region, which is given in binned pixels. A camera without binning
    // gets here only with factor 1.
    arv_camera_set_binning(camera_, f, f, &e);
    ok = Check(e);
  }
  if (ok) {
    e = nullptr;
    arv_camera_set_region(camera_, x / f, y / f, w / f, h / f, &e);
    ok = Check(e);
  }
  // The restart stands first in the condition so that it runs even after a refused region: binning
  // may already have changed the payload.
  ok = RestartStreamLocked() && ok;
  // Acquisition resumes after a failure too, so a refused region does not leave a running camera
  // stopped.
  if (was) {
    e = nullptr;
    arv_camera_start_acquisition(camera_, &e);
    acquiring_ = Check(e);
  }
  // The region is read back, because the camera may have settled on other values than those sent.
  if (!ok || !ReadRegion(applied)) return CAMERA_STATUS_FAILED;
  if (req.iIndex == 255 && req.uBinAverageMode != 0 && f > 1) {
    applied->uBinAverageMode = applied->uBinSumMode;
    applied->uBinSumMode = 0;
  }
  return CAMERA_STATUS_SUCCESS;
}

}  // namespace qmgenicam
