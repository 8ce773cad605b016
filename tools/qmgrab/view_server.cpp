// The viewer's HTTP server (Boost.Beast over Boost.Asio sockets, one thread per connection): the
// embedded page, a JSON interface to the camera and a live stream of JPEG frames.
//
// Endpoints (JSON bodies; POST bodies must be application/json):
//   GET  /, /viewer.js, /viewer.css, /favicon.svg   the embedded page
//   GET  /api/status                 camera and acquisition state, statistics, accepted settings
//                                    (one entry per parameter), recording
//   GET  /api/cameras                the camera list (query 12), colour spaces (10), bits (9)
//   GET  /api/params                 every published parameter: access, value, range, values, description
//   GET  /api/param?name=N           one get (query forms such as shutter_range too)
//   POST /api/param {name, value}    one set through the module, then the value read back
//   POST /api/open {device, color_space, bits_per_channel, ...}   close and open anew
//   POST /api/acquisition {mode, live, auto_trigger}
//   POST /api/trigger                the module's software trigger
//   POST /api/snapshot               the current frame as PNG in the output folder, with the text
//                                    chunks of grab files (a few at a time)
//   POST /api/record {record, every} starts or stops saving frames into the output folder
//   GET  /api/code                   operator calls that reproduce the current state
//   GET  /snapshots/NAME             a snapshot written by this server, as a download
//   GET  /api/pixel?x=X&y=Y          the camera's samples of the current frame at (x, y)
//   GET  /api/frame.jpg?max=W        the current frame as JPEG
//   GET  /stream?max=W&x=&y=&w=&h=   multipart/x-mixed-replace: per frame a JSON part (number,
//                                    time, histogram, what changed in the status) and a JPEG part
//                                    of the region x,y,w,h (all of it by default) reduced to at most
//                                    W wide; a JSON part about every second without frames
// A module refusal answers 422 with {"code", "error"}; 503 when no camera is open.
#include "tools/qmgrab/view_server.h"

#if defined(_WIN32)
#ifndef _WIN32_WINNT
// Has to be defined before the Windows and Asio headers so that they agree on the API level.
// winsock2.h then comes before Asio, because the older winsock.h that windows.h can pull in
// conflicts with it.
#define _WIN32_WINNT 0x0601
#endif
#include <winsock2.h>
#endif

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#if !defined(_WIN32)
#include <poll.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "module/thread_safety.h"
#include "tools/qmgrab/errors.h"
#include "tools/qmgrab/session.h"
#include "tools/qmgrab/settings_file.h"
#include "tools/qmgrab/values.h"
#include "tools/qmgrab/version.h"
#include "tools/qmgrab/view_camera.h"
#include "tools/qmgrab/view_files.h"
#include "tools/qmgrab/view_jpeg.h"
#include "tools/qmgrab/view_record.h"

namespace qmgrab {

namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using Json = nlohmann::json;
using boost::system::error_code;

constexpr int kIoTimeoutMs = 15000;       // a connection that neither sends nor takes data this long is closed
constexpr int kRequestDeadlineMs = 5000;  // from a request's first byte to its last
// Announced bare in the stream's Content-Type header; in front of each part it is written with two
// leading dashes, as multipart requires.
constexpr const char* kBoundary = "qmframe";

// Codes up to and including H_MSG_OK count as success. The handlers turn a higher one into a 422
// reply through ModuleReply.
bool Succeeded(Herror code) { return code <= H_MSG_OK; }

// A connected socket whose reads and writes give up after a time without progress, so that a
// silent or stalled client cannot hold its connection thread for ever. Meets Beast's synchronous
// stream requirements.
class TimedSocket {
 public:
  // In non-blocking mode the socket's calls return would_block instead of waiting, so that the
  // waiting is done in Ready, where the limits apply. The mode stays set on the socket after this
  // wrapper is gone.
  explicit TimedSocket(tcp::socket& socket, int timeoutMs = kIoTimeoutMs) : socket_(socket), timeoutMs_(timeoutMs) {
    socket_.non_blocking(true);
  }

  // An armed deadline still at its maximum means that the first byte is awaited. The first read
  // that returns data replaces it with now + 5000 ms; later reads leave it alone, so data
  // trickling in does not push it back.
  template <class Buffers>
  size_t read_some(const Buffers& buffers, error_code& ec) {
    const size_t n = Transfer(
        true, [&] { return socket_.read_some(buffers, ec); }, ec);
    if (n > 0 && deadlineArmed_ && deadline_ == Clock::time_point::max()) {
      deadline_ = Clock::now() + std::chrono::milliseconds(kRequestDeadlineMs);
    }
    return n;
  }
  // The next request must arrive in whole within the deadline of its first byte (a client sending
  // it a byte at a time is cut off however steadily it sends); the idle timeout still applies
  // before that byte and to the answer.
  void ExpectRequest() {
    deadlineArmed_ = true;
    deadline_ = Clock::time_point::max();
  }
  // The request was read (or one of its bytes was already in the buffer): the deadline runs.
  void RequestStarted() {
    if (deadlineArmed_ && deadline_ == Clock::time_point::max()) {
      deadline_ = Clock::now() + std::chrono::milliseconds(kRequestDeadlineMs);
    }
  }
  // Disarms the deadline; until the next ExpectRequest, reads are bound by the idle timeout alone.
  void RequestRead() {
    deadlineArmed_ = false;
    deadline_ = Clock::time_point::max();
  }
  // The overloads without an error code throw system_error instead; the synchronous stream
  // requirements ask for both forms.
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    error_code ec;
    const size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers, error_code& ec) {
    return Transfer(
        false, [&] { return socket_.write_some(buffers, ec); }, ec);
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers) {
    error_code ec;
    const size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  // Tries the operation first and waits only when the socket has nothing to give or take, so data
  // that is already there costs no poll. The loop is needed because a socket reported ready can
  // still answer would_block.
  template <class Op>
  size_t Transfer(bool reading, Op op, error_code& ec) {
    while (true) {
      const size_t n = op();
      if (ec != net::error::would_block && ec != net::error::try_again) return n;
      // A failed poll is reported as timed_out too, so callers have a single code for giving up on
      // the client.
      if (!Ready(reading)) {
        ec = net::error::timed_out;
        return 0;
      }
    }
  }
  // Waits until the socket can be read or written; false on timeout or poll failure. The request
  // deadline applies to reading only, so a slow answer is bound by the idle timeout per wait, not
  // by a total.
  bool Ready(bool reading) {
    int timeoutMs = timeoutMs_;
    if (reading && deadlineArmed_ && deadline_ != Clock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return false;
      // The shorter limit wins. With 1200 ms of a 5000 ms deadline used, 3800 ms are left, and
      // poll waits min(3800, 15000) = 3800 ms.
      timeoutMs = static_cast<int>(std::min<int64_t>(left, timeoutMs));
    }
#if defined(_WIN32)
    WSAPOLLFD fd{};
    fd.fd = socket_.native_handle();
    fd.events = reading ? POLLRDNORM : POLLWRNORM;
    return WSAPoll(&fd, 1, timeoutMs) > 0;
#else
    pollfd fd{};
    fd.fd = socket_.native_handle();
    fd.events = reading ? POLLIN : POLLOUT;
    int rc;
    // A signal can interrupt poll without anything being wrong; the wait then starts again with
    // the full timeout.
    while ((rc = poll(&fd, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    return rc > 0;
#endif
  }
  using Clock = std::chrono::steady_clock;
  tcp::socket& socket_;
  int timeoutMs_;
  bool deadlineArmed_ = false;
  Clock::time_point deadline_ = Clock::time_point::max();
};

// Ends a connection so that a refusal sent before the whole request was read still arrives: the
// sending side closes first, and what the client still sends is read and dropped for a moment
// (closing with unread data would reset the connection and could lose the answer).
void CloseGently(tcp::socket& socket) {
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  // When even the shutdown fails the connection is already gone, and there is nothing to drain.
  if (ec) return;
  // The 300 ms limit each single wait for data, not the whole drain; the byte cap below bounds a
  // client that keeps sending.
  TimedSocket drain(socket, 300);
  char sink[16384];
  size_t total = 0;
  while (total < 4 * kMaxBodyBytes) {
    const size_t n = drain.read_some(net::buffer(sink), ec);
    if (ec) break;
    total += n;
  }
}

// ---- Values and JSON ----------------------------------------------------------------------------

std::string Dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Only the integer and real types become JSON numbers. Everything else takes the text path,
// through DisplayText.
Json ToJson(const host::Value& value) {
  switch (value.type) {
    case LONG_PAR:
      return value.i;
    case DOUBLE_PAR:
      return value.d;
    default:
      return DisplayText(value.s);
  }
}

Json ToJson(const std::vector<host::Value>& values) {
  Json array = Json::array();
  for (const host::Value& v : values) array.push_back(ToJson(v));
  return array;
}

// One value or, for several, the list.
Json ValueJson(const std::vector<host::Value>& values) {
  if (values.size() == 1) return ToJson(values.front());
  return ToJson(values);
}

// A JSON number or text as the host value of that type; nothing for other JSON types.
bool FromJson(const Json& json, host::Value* value) {
  if (json.is_number_integer()) {
    *value = json.is_number_unsigned() && json.get<uint64_t>() > uint64_t{INT64_MAX}
                 ? host::Value::Real(json.get<double>())
                 : host::Value::Int(json.get<int64_t>());
  } else if (json.is_number_float()) {
    *value = host::Value::Real(json.get<double>());
  } else if (json.is_string()) {
    *value = host::Value::Text(json.get<std::string>());
  } else {
    return false;
  }
  return true;
}

const char* ModeName(GrabMode mode) {
  switch (mode) {
    case GrabMode::kSync:
      return "sync";
    case GrabMode::kAsync:
      return "async";
    case GrabMode::kCallback:
      return "callback";
  }
  // Reached only by a value outside the enumeration; it keeps the function returning a valid name
  // on every path.
  return "sync";
}

Json OpenParamsJson(const host::OpenParams& p) {
  return Json{{"name", p.name},
              {"horizontal_resolution", p.horizontal_resolution},
              {"vertical_resolution", p.vertical_resolution},
              {"image_width", p.image_width},
              {"image_height", p.image_height},
              {"start_row", p.start_row},
              {"start_column", p.start_column},
              {"field", p.field},
              {"bits_per_channel", p.bits_per_channel},
              {"color_space", p.color_space},
              {"gain", p.gain},
              {"external_trigger", p.external_trigger},
              {"camera_type", p.camera_type},
              {"device", DisplayText(p.device)},
              {"port", p.port},
              {"line_in", p.line_in}};
}

// Null instead of an object with code 0. When an error is cleared the member changes to null, so
// StatusChanges reports the clearing to a stream client as well.
Json ErrorJson(const StatusError& e) {
  if (e.code == 0) return nullptr;
  return Json{{"code", e.code}, {"text", DisplayText(e.text)}};
}

Json RecordJson(const RecordStats& r) {
  return Json{{"active", r.active},
              {"folder", DisplayText(r.folder)},
              {"every", r.every},
              {"written", r.written},
              {"dropped", r.dropped},
              {"failed", r.failed},
              {"rate", r.rate},
              {"last_file", r.lastFile},
              {"error", DisplayText(r.error)}};
}

// The member names are also the units of StatusChanges: a member is sent again as a whole when any
// part of it differs. One new setting therefore resends the complete settings array, and a written
// file resends the record object.
Json StatusJson(const CameraStatus& s, const RecordStats& record) {
  Json settings = Json::array();
  for (const AppliedSetting& setting : s.settings) {
    settings.push_back(
        Json{{"name", setting.name}, {"value", ToJson(setting.value)}, {"type", KindName(KindOf(setting.value))}});
  }
  return Json{{"open", s.open},
              {"device", DisplayText(s.device)},
              {"open_params", OpenParamsJson(s.openParams)},
              {"bits_per_channel", s.bitsPerChannel},
              {"color_space", s.colorSpace},
              {"mode", ModeName(s.mode)},
              {"live", s.live},
              {"auto_trigger", s.autoTrigger},
              {"frames", s.frames},
              {"dropped", s.dropped},
              {"timeouts", s.timeouts},
              {"errors", s.errors},
              {"fps", s.fps},
              {"last_error", ErrorJson(s.lastError)},
              {"open_error", ErrorJson(s.openError)},
              {"settings", settings},
              {"settings_version", s.settingsVersion},
              {"record", RecordJson(record)},
              {"jpeg_encoder", JpegEncoderName()}};
}

// The members of `now` that differ from `before` (all of them when before is not an object).
Json StatusChanges(const Json& before, const Json& now) {
  if (!before.is_object()) return now;
  Json changes = Json::object();
  for (auto it = now.begin(); it != now.end(); ++it) {
    const auto old = before.find(it.key());
    if (old == before.end() || *old != it.value()) changes[it.key()] = it.value();
  }
  return changes;
}

Json HistogramJson(const FrameHistogram& h) {
  return Json{{"bits", h.bits},
              {"bins", h.bins},
              {"min", h.min},
              {"max", h.max},
              {"mean", h.mean},
              {"clipped_low", h.clippedLow},
              {"clipped_high", h.clippedHigh}};
}

// Asks for the histogram, which is computed on first use and then shared, so several streams
// showing one frame do not each count its samples.
Json FrameJson(const ViewFrame& frame) {
  const PngImage& image = frame.image();
  return Json{{"frame", frame.number()},      {"grabbed_ms", frame.grabbedMs()},
              {"width", image.width},         {"height", image.height},
              {"channels", image.channels},   {"bits", frame.bits()},
              {"type", DescribeImage(image)}, {"histogram", HistogramJson(frame.Histogram())}};
}

// What the interface tells about each published parameter.
Json ParametersJson(FGInstance* handle) {
  const ParameterNames names = PublishedParameters();
  Json list = Json::array();
  for (const std::string& name : names.all) {
    const bool writeOnly = std::find(names.writeOnly.begin(), names.writeOnly.end(), name) != names.writeOnly.end();
    const bool readOnly = std::find(names.readOnly.begin(), names.readOnly.end(), name) != names.readOnly.end();
    Json entry{{"name", name}, {"access", writeOnly ? "write-only" : readOnly ? "read-only" : "read-write"}};
    // The type is taken from the first source that yields one: the current value, then the range's
    // minimum, then the first listed choice. A write-only parameter can thus still get a type from
    // its range or choices.
    ValueKind kind = ValueKind::kUnknown;
    entry["value"] = nullptr;
    // A write-only parameter is not read; its value stays null without an error entry.
    if (!writeOnly) {
      const GetResult value = GetParam(handle, name);
      if (value.ok()) {
        entry["value"] = ValueJson(value.values);
        if (!value.values.empty()) kind = KindOf(value.values.front());
      } else {
        entry["error"] = Json{{"code", value.code}, {"text", DescribeResult(value.code)}};
      }
    }
    const GetResult range = GetParam(handle, name + "_range");
    entry["range"] = nullptr;
    // Only an answer of exactly four values is read as minimum, maximum, step and default; for
    // other sizes the range stays null.
    if (range.ok() && range.values.size() == 4) {
      entry["range"] = Json{{"min", ToJson(range.values[0])},
                            {"max", ToJson(range.values[1])},
                            {"step", ToJson(range.values[2])},
                            {"default", ToJson(range.values[3])}};
      if (kind == ValueKind::kUnknown) kind = KindOf(range.values[0]);
    }
    const GetResult choices = GetParam(handle, name + "_values");
    entry["values"] = choices.ok() ? ToJson(choices.values) : Json(nullptr);
    if (choices.ok() && !choices.values.empty() && kind == ValueKind::kUnknown) kind = KindOf(choices.values.front());
    const GetResult description = GetParam(handle, name + "_description");
    entry["description"] =
        description.ok() && !description.values.empty() ? ToJson(description.values.front()) : Json(nullptr);
    entry["type"] = kind == ValueKind::kUnknown ? Json(nullptr) : Json(KindName(kind));
    list.push_back(std::move(entry));
  }
  return list;
}

// ---- Requests -------------------------------------------------------------------------------------

std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

struct Target {
  std::string path;
  std::map<std::string, std::string> query;
};

// Splits at the first '?'. "/api/param?name=Gain&raw" gives the path "/api/param" and the query
// {name: "Gain", raw: ""}. Names and values are decoded after splitting, so an encoded '&' or '='
// stays inside its value. The path is not decoded, and a repeated name keeps its last value.
Target ParseTarget(const std::string& target) {
  Target t;
  const size_t q = target.find('?');
  t.path = target.substr(0, q);
  if (q == std::string::npos) return t;
  std::istringstream in(target.substr(q + 1));
  for (std::string pair; std::getline(in, pair, '&');) {
    const size_t eq = pair.find('=');
    t.query[PercentDecode(pair.substr(0, eq))] = eq == std::string::npos ? "" : PercentDecode(pair.substr(eq + 1));
  }
  return t;
}

// One complete answer, built in memory by a handler and written by Send. Only the live stream
// bypasses it.
struct Reply {
  unsigned status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

Reply JsonReply(unsigned status, const Json& json) {
  Reply r;
  r.status = status;
  r.body = Dump(json);
  return r;
}

Reply ErrorReply(unsigned status, const std::string& text) { return JsonReply(status, Json{{"error", text}}); }

// The 422 answer for a refusal by the camera module. extra lets the caller add members such as the
// parameter's name or the value sent; "code" and "error" are set last and replace members of those
// names.
Reply ModuleReply(uint32_t code, const std::string& what, Json extra = Json::object()) {
  extra["code"] = code;
  extra["error"] = DisplayText(what.empty() ? DescribeResult(code) : what + ": " + DescribeResult(code));
  return JsonReply(422, extra);
}

// The statuses this server answers with. A new status needs a line here, or its reason phrase is
// sent empty.
const char* StatusText(unsigned status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 409:
      return "Conflict";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "";
  }
}

bool IsIpLiteral(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    error_code ec;
    const auto a = net::ip::make_address(host.substr(1, host.size() - 2), ec);
    return !ec && a.is_v6();
  }
  error_code ec;
  const auto a = net::ip::make_address(host, ec);
  return !ec && a.is_v4();
}

}  // namespace

// Holds the server's state. The accept thread hands each connection to a detached session thread;
// sessions reach the camera only through ViewCamera, and its host calls only through Run. Stop has
// to wait for those detached threads, since they use this object until their last step.
class ViewServer::Impl {
 public:
  Impl(ViewCamera& camera, ViewServerOptions options)
      : camera_(camera), options_(std::move(options)), acceptor_(io_), recorder_(camera) {}

  ~Impl() {
    try {
      Stop();
    } catch (const std::exception& e) {  // a destructor has no caller to tell
      std::fprintf(stderr, "qmgrab view: stopping the server: %s\n", e.what());
    }
  }

  // Resolves, binds and listens before any thread exists, so a failure can simply be thrown. Each
  // socket step runs only if the one before succeeded, and ec keeps the first error for the
  // message. Clients connecting before the accept thread starts wait in the listen queue.
  void Start() {
    error_code ec;
    bindAddress_ = net::ip::make_address(options_.bind, ec);
    // A bad address is a mistake in the command line, hence UsageError; the failures after it are
    // ToolErrors.
    if (ec) throw UsageError("--bind " + options_.bind + ": not an IP address");
    const tcp::endpoint endpoint(bindAddress_, options_.port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      throw ToolError("cannot serve on " + options_.bind + " port " + std::to_string(options_.port) + ": " +
                      ec.message() + (options_.port != 0 ? " (--port 0 takes any free port)" : ""));
    }
    // Read back from the socket because with port 0 the system chooses one. The Host check and the
    // URL depend on the real number.
    port_ = acceptor_.local_endpoint().port();
    std::error_code fsError;
    std::filesystem::create_directories(options_.outDir, fsError);
    if (fsError) throw ToolError("cannot create the folder " + options_.outDir + ": " + fsError.message());
    // Starts a recording that was asked for in the options; those from the page go through Record
    // instead.
    if (!options_.recordDir.empty()) recorder_.Start(options_.recordDir, options_.recordEvery, Texts());
    acceptThread_ = std::thread([this] { AcceptLoop(); });
  }

  // The order matters: first the accept thread ends, so no session can be added; then the recorder
  // stops; then the open connections are shut down, which wakes sessions blocked in a read or
  // write; last comes the wait for their threads. Only the first call does the work.
  void Stop() {
    if (stopping_.exchange(true)) return;
    error_code ec;
    // Wakes the blocked accept with a connection of its own.
    {
      // Fails when Start did not get as far as opening the acceptor. Then there is no accept to
      // wake, and the connect below is skipped.
      tcp::endpoint self = acceptor_.local_endpoint(ec);
      if (!ec && self.address().is_unspecified()) {
        // The unspecified address means "every address" when listening but is no proper
        // destination, so the wake-up connects to loopback of the same family.
        self.address(self.address().is_v6() ? net::ip::address(net::ip::address_v6::loopback())
                                            : net::ip::address(net::ip::address_v4::loopback()));
      }
      tcp::socket wake(io_);
      if (!ec) wake.connect(self, ec);
    }
    if (acceptThread_.joinable()) acceptThread_.join();
    acceptor_.close(ec);
    recorder_.Stop();
    // The lock is held during the shutdowns because Session removes its handle under it before
    // closing the socket. A handle found in the list is therefore still open and has not been
    // reused for another connection.
    qm::MutexLock lock(sessionsMutex_);
    for (const auto& [handle, address] : sessions_) {
#if defined(_WIN32)
      ::shutdown(handle, SD_BOTH);
#else
      ::shutdown(handle, SHUT_RDWR);
#endif
    }
    // The predicate runs with the lock held, which the static analysis cannot see through the
    // lambda. The count is tested rather than sessions_, because a session leaves that list before
    // it has closed its socket.
    sessionsEnded_.wait(lock.unique(), [&]() QM_NO_THREAD_SAFETY_ANALYSIS { return liveSessions_ == 0; });
  }

  uint16_t port() const { return port_; }

  // The address to open on this machine: the served one, or loopback when serving on every address.
  std::string LocalUrl() const {
    if (!bindAddress_.is_unspecified()) return "http://" + HostText() + "/";
    return std::string("http://") + (bindAddress_.is_v6() ? "[::1]" : "127.0.0.1") + ":" + std::to_string(port_) + "/";
  }

  std::string HostText() const {
    const std::string address = bindAddress_.is_v6() ? "[" + bindAddress_.to_string() + "]" : bindAddress_.to_string();
    return address + ":" + std::to_string(port_);
  }

 private:
  using Request = http::request<http::string_body>;

  void AcceptLoop() {
    while (!stopping_) {
      // Every connection gets its own socket object, which moves into the session's thread. On the
      // refusal paths below it goes out of scope and closes the connection.
      auto socket = std::make_unique<tcp::socket>(io_);
      error_code ec;
      acceptor_.accept(*socket, ec);
      // The connection that woke the accept may be Stop's own; it must not become a session.
      if (stopping_) break;
      if (ec) continue;
      // Fails when the client has already gone again; such a connection is dropped without being
      // counted.
      const net::ip::address address = socket->remote_endpoint(ec).address();
      if (ec) continue;
      // Held from the check until the thread exists, so the limits cannot be passed between test
      // and increment. A session that ends at once waits for this lock before it touches the
      // counts.
      qm::MutexLock lock(sessionsMutex_);
      // Closed as it goes: beyond the server's bound, or beyond one client address's share of it.
      const auto share = perAddress_.find(address);  // no entry made for a connection refused
      if (liveSessions_ >= kMaxConnections ||
          (share != perAddress_.end() && share->second >= kMaxConnectionsPerAddress))
        continue;
      const auto handle = socket->native_handle();
      // Entered before the thread starts, so that Stop finds the connection however early it
      // comes. The list, the count per address and the total go up together here and are undone
      // together when no thread can be made.
      sessions_[handle] = address;
      ++perAddress_[address];
      ++liveSessions_;
      try {
        std::thread([this, s = std::move(socket)]() mutable { Session(std::move(s)); }).detach();
      } catch (const std::system_error&) {  // no thread to serve it (the system refused one): closed as it goes
        sessions_.erase(handle);
        // An address whose count falls to 0 is removed, so the map holds only clients with an open
        // connection.
        if (--perAddress_[address] <= 0) perAddress_.erase(address);
        --liveSessions_;
      }
    }
  }

  // The body of one connection's thread. No exception may leave it, since one escaping a thread
  // would end the program.
  void Session(std::unique_ptr<tcp::socket> socket) {
    const auto handle = socket->native_handle();
    try {
      Serve(*socket);
    } catch (const std::exception&) {
      // The connection ends; the server goes on.
    }
    // While stopping, the gentle close is skipped: Stop has shut the connection down or is about
    // to, and it waits for this thread.
    if (!stopping_) CloseGently(*socket);
    {
      // Out of the list before the handle is closed: the system may hand the same number to the
      // next connection at once.
      qm::MutexLock lock(sessionsMutex_);
      const auto found = sessions_.find(handle);
      if (found != sessions_.end()) {
        if (--perAddress_[found->second] <= 0) perAddress_.erase(found->second);
        sessions_.erase(found);
      }
    }
    error_code ec;
    socket->close(ec);
    socket.reset();  // before the server may go: the socket belongs to its I/O context
    // The last use of this object by the thread. The notification is made while the lock is held,
    // so Stop cannot see the count at 0, return and let the condition variable be destroyed before
    // the notification is done.
    qm::MutexLock lock(sessionsMutex_);
    --liveSessions_;
    sessionsEnded_.notify_all();
  }

  // Answers requests on one connection in turn until the client closes, a limit is hit or an
  // answer ends it. Each round arms the request deadline, reads, checks admissibility and then
  // hands over to Stream or Handle.
  void Serve(tcp::socket& socket) {
    TimedSocket stream(socket);
    // Lives across requests: a read may fetch the start of the next request along with the current
    // one, and those bytes have to be kept for the next round.
    boost::beast::flat_buffer buffer;
    while (!stopping_) {
      // A parser serves a single message, so each request gets a new one. Its limits make the read
      // fail with header_limit or body_limit instead of collecting an oversized request in memory.
      http::request_parser<http::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
      parser.body_limit(kMaxBodyBytes);
      error_code ec;
      stream.ExpectRequest();
      if (buffer.size() > 0) stream.RequestStarted();
      http::read(stream, buffer, parser, ec);
      stream.RequestRead();
      // The client closed or fell silent; no answer is sent, because nobody is waiting for one or
      // the request never became complete.
      if (ec == http::error::end_of_stream || ec == net::error::eof || ec == net::error::timed_out) return;
      if (ec == http::error::header_limit) {
        // After a request that was not fully read, the position of the next one in the byte stream
        // is unknown. The refusal is therefore sent without keep-alive, and the connection ends.
        // The two replies below follow the same rule.
        Send(stream, ErrorReply(431, "request header larger than " + std::to_string(kMaxHeaderBytes) + " bytes"),
             false);
        return;
      }
      if (ec == http::error::body_limit) {
        Send(stream, ErrorReply(413, "request body larger than " + std::to_string(kMaxBodyBytes) + " bytes"), false);
        return;
      }
      if (ec) {
        Send(stream, ErrorReply(400, "malformed request: " + ec.message()), false);
        return;
      }
      Request request = parser.release();
      const Target target = ParseTarget(std::string(request.target()));
      const bool keepAlive = request.keep_alive();
      std::string refusal;
      unsigned refusalStatus = 0;
      // Checked before any routing, so the embedded page, the stream and the API are all covered.
      // A refused request also ends the connection.
      if (!Admissible(request, &refusalStatus, &refusal)) {
        Send(stream, ErrorReply(refusalStatus, refusal), false);
        return;
      }
      // The stream has no end that a client could detect, so it takes over the connection and no
      // further request is read from it.
      if (request.method() == http::verb::get && target.path == "/stream") {
        Stream(stream, target);
        return;
      }
      Reply reply;
      try {
        reply = Handle(request, target);
      } catch (const std::exception& e) {
        // Whatever a handler throws becomes a 500 for this request alone; the connection can go
        // on.
        reply = ErrorReply(500, e.what());
      }
      if (!Send(stream, reply, keepAlive) || !keepAlive) return;
    }
  }

  // The Host and Origin checks that keep other sites (and names rebound to this address) out, and
  // the request's form.
  bool Admissible(const Request& request, unsigned* status, std::string* why) const {
    const std::string host(request[http::field::host]);
    if (!AllowedHost(host)) {
      *status = 403;
      *why = "foreign Host '" + host + "': this viewer answers only to " + HostText();
      return false;
    }
    const auto origin = request.find(http::field::origin);
    // Browsers send Origin with cross-site requests and with POSTs; a plain navigation or a
    // command-line client may leave it out, so a missing header is accepted.
    if (origin != request.end() && !AllowedOrigin(std::string(origin->value()))) {
      *status = 403;
      *why = "cross-site request from Origin '" + std::string(origin->value()) + "' refused";
      return false;
    }
    const auto site = request.find("Sec-Fetch-Site");
    if (site != request.end() && site->value() == "cross-site") {
      *status = 403;
      *why = "cross-site request refused";
      return false;
    }
    if (request.method() != http::verb::get && request.method() != http::verb::post) {
      *status = 405;
      *why = "only GET and POST";
      return false;
    }
    if (request.method() == http::verb::post) {
      const std::string type(request[http::field::content_type]);
      // Compares the first 16 characters only, so that a parameter such as "; charset=utf-8" may
      // follow. A page of another origin cannot send this type without a preflight request, which
      // this server does not grant.
      if (type.compare(0, 16, "application/json") != 0) {
        *status = 415;
        *why = "POST bodies are application/json";
        return false;
      }
    }
    return true;
  }

  bool AllowedHost(const std::string& host) const {
    if (host == HostText()) return true;
    const std::string suffix = ":" + std::to_string(port_);
    // The size test comes first because the subtraction below would wrap around for a host shorter
    // than the suffix. It also refuses a host that is nothing but ":8080".
    if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) {
      return false;
    }
    const std::string name = host.substr(0, host.size() - suffix.size());
    if (bindAddress_.is_loopback()) return name == "localhost";
    // Bound to every address: any address literal (no name that could be rebound), or localhost.
    if (bindAddress_.is_unspecified()) return name == "localhost" || IsIpLiteral(name);
    return false;
  }

  bool AllowedOrigin(const std::string& origin) const {
    const std::string scheme = "http://";
    return origin.compare(0, scheme.size(), scheme) == 0 && AllowedHost(origin.substr(scheme.size()));
  }

  // Writes a complete answer with the common headers and returns false when the client could not
  // be reached. The caller must end the connection then, since part of the answer may already have
  // been sent.
  template <class Stream>
  bool Send(Stream& stream, const Reply& reply, bool keepAlive) {
    http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
    response.reason(StatusText(reply.status));
    response.set(http::field::server, "qmgrab-view");
    response.set(http::field::content_type, reply.contentType);
    // The answers show live state, and a snapshot or page file kept by the browser could outlive
    // the server that made it.
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    response.set("Referrer-Policy", "no-referrer");
    response.set("Content-Security-Policy",
                 "default-src 'self'; img-src 'self' blob: data:; style-src 'self'; script-src 'self'; "
                 "connect-src 'self'; frame-ancestors 'none'");
    // Set after the common headers, so a handler's header of the same name replaces the common
    // one.
    for (const auto& [name, value] : reply.headers) response.set(name, value);
    response.keep_alive(keepAlive);
    response.body() = reply.body;
    // Computes Content-Length from the body, so it has to follow the assignment of the body.
    // Without it a client on a kept connection could not tell where the answer ends.
    response.prepare_payload();
    error_code ec;
    http::write(stream, response, ec);
    return !ec;
  }

  // An empty body counts as {}, so endpoints without arguments, such as the trigger, can be posted
  // to with nothing. Parsing is told not to throw and marks bad input as discarded instead; arrays
  // and bare values are refused too.
  static bool Parse(const Request& request, Json* body, Reply* refusal) {
    *body = Json::parse(request.body().empty() ? "{}" : request.body(), nullptr, false);
    if (body->is_discarded() || !body->is_object()) {
      *refusal = ErrorReply(400, "the body is not a JSON object");
      return false;
    }
    return true;
  }

  Reply Handle(const Request& request, const Target& target) {
    const bool get = request.method() == http::verb::get;
    const std::string& path = target.path;
    // A GET path outside /api/ and /snapshots/ can only be an embedded file. It is looked up in
    // the table built into the program, and the disk is not touched.
    if (get && path.compare(0, 5, "/api/") != 0 && path.compare(0, 11, "/snapshots/") != 0) {
      const ViewFile* file = FindViewFile(path);
      if (file == nullptr) return ErrorReply(404, "no such file");
      Reply r;
      r.contentType = file->contentType;
      r.body.assign(reinterpret_cast<const char*>(file->data), file->size);
      return r;
    }
    if (get && path == "/api/status") return JsonReply(200, CurrentStatus());
    if (get && path == "/api/cameras") return Cameras();
    if (get && path == "/api/params") return Parameters();
    if (get && path == "/api/param") return GetOne(target);
    if (get && path == "/api/pixel") return PixelAt(target);
    if (get && path == "/api/frame.jpg") return FrameJpeg(target);
    if (get && path == "/api/code") return Code();
    if (get && path.compare(0, 11, "/snapshots/") == 0) return Snapshot(path.substr(11));
    if (!get) {
      Json body;
      Reply refusal;
      // Parsed before the path is compared, so a POST with a bad body gets 400 even where the
      // endpoint does not exist.
      if (!Parse(request, &body, &refusal)) return refusal;
      if (path == "/api/param") return SetOne(body);
      if (path == "/api/open") return Open(body);
      if (path == "/api/acquisition") return Acquisition(body);
      if (path == "/api/trigger") return Trigger();
      if (path == "/api/snapshot") return TakeSnapshot();
      if (path == "/api/record") return Record(body);
    }
    return ErrorReply(404, "no such endpoint");
  }

  Reply Cameras() {
    Reply reply;
    // The lambda may capture locals by reference because Run returns only after it has run. The
    // handle is ignored, since information queries are answered without an open camera too.
    // Exceptions are caught inside because the function given to Run must not throw.
    camera_.Run([&](FGInstance*) {
      try {
        const InfoAnswer cameras = Info(12);
        const InfoAnswer spaces = Info(10);
        const InfoAnswer bits = Info(9);
        reply = JsonReply(200, Json{{"text", DisplayText(cameras.text)},
                                    {"cameras", ToJson(cameras.values)},
                                    {"color_spaces", ToJson(spaces.values)},
                                    {"bits_per_channel", ToJson(bits.values)}});
      } catch (const HostError& e) {
        reply = ModuleReply(e.code(), "information query");
      }
    });
    return reply;
  }

  Reply Parameters() {
    // The answer that stands when no camera is open: the lambda then returns at once and leaves
    // it. The other handlers that need a handle use the same pattern.
    Reply reply = ErrorReply(503, "no camera is open");
    camera_.Run([&](FGInstance* handle) {
      if (handle == nullptr) return;
      try {
        reply =
            JsonReply(200, Json{{"device", DisplayText(DeviceName(handle))}, {"parameters", ParametersJson(handle)}});
      } catch (const HostError& e) {
        reply = ModuleReply(e.code(), "information query");
      }
    });
    return reply;
  }

  static std::string DeviceName(FGInstance* handle) {
    // The field is a fixed array that a name may fill without a terminating zero; strnlen keeps
    // the read inside it.
    return std::string(handle->device, strnlen(handle->device, sizeof handle->device));
  }

  Reply GetOne(const Target& target) {
    const auto name = target.query.find("name");
    if (name == target.query.end() || name->second.empty()) return ErrorReply(400, "name= is missing");
    Reply reply = ErrorReply(503, "no camera is open");
    camera_.Run([&](FGInstance* handle) {
      if (handle == nullptr) return;
      // The name goes to the module unchecked, so query forms work as well and an unknown name
      // comes back as the module's own refusal.
      const GetResult answer = GetParam(handle, name->second);
      if (!answer.ok()) {
        reply = ModuleReply(answer.code, "get " + name->second, Json{{"name", name->second}});
        return;
      }
      reply = JsonReply(200, Json{{"name", name->second}, {"value", ValueJson(answer.values)}});
    });
    return reply;
  }

  // Set, read-back and recording happen within one Run, so neither a grab nor another client's
  // request can come between them. The page thus sees the value the camera holds after exactly
  // this set.
  Reply SetOne(const Json& body) {
    if (!body.contains("name") || !body["name"].is_string() || body["name"].get<std::string>().empty()) {
      return ErrorReply(400, "\"name\" must be a parameter name");
    }
    const std::string name = body["name"].get<std::string>();
    host::Value value;
    if (!body.contains("value") || !FromJson(body["value"], &value)) {
      return ErrorReply(400, "\"value\" must be a number or a text");
    }
    Reply reply = ErrorReply(503, "no camera is open");
    camera_.Run([&](FGInstance* handle) {
      if (handle == nullptr) return;
      const Herror code = host::SetFramegrabberParam(handle, name, value);
      if (!Succeeded(code)) {
        reply = ModuleReply(code, "set " + name, Json{{"name", name}, {"sent", ToJson(value)}});
        return;
      }
      Json answer{{"name", name}, {"code", code}, {"sent", ToJson(value)}, {"value", nullptr}};
      const GetResult now = GetParam(handle, name);
      // What the camera reports wins over what was sent, as it may have rounded or clamped the
      // value. If it cannot be read back as a single value, the sent one is recorded instead.
      camera_.RecordSetting(name, now.ok() && now.values.size() == 1 ? now.values.front() : value);
      if (now.ok()) {
        answer["value"] = ValueJson(now.values);
      } else {
        // The set itself was accepted, so the answer stays a 200; the failed read is described in
        // read_back and "value" stays null.
        answer["read_back"] = Json{{"code", now.code}, {"text", DescribeResult(now.code)}};
      }
      reply = JsonReply(200, answer);
    });
    return reply;
  }

  // Starts from the parameters of the current open and replaces only those named in the body:
  // {"image_width": 640} reopens the same device with everything else unchanged. The edits go to a
  // copy, so a refused field leaves the running camera alone.
  Reply Open(const Json& body) {
    host::OpenParams params = camera_.Status().openParams;
    struct Field {
      const char* name;
      int32_t* integer;
      std::string* text;
    };
    // Each entry has exactly one pointer set, integer or text, and that one also decides which
    // JSON type is accepted. Only the fields listed here can be changed from the page.
    const Field fields[] = {{"device", nullptr, &params.device},
                            {"color_space", nullptr, &params.color_space},
                            {"external_trigger", nullptr, &params.external_trigger},
                            {"bits_per_channel", &params.bits_per_channel, nullptr},
                            {"image_width", &params.image_width, nullptr},
                            {"image_height", &params.image_height, nullptr},
                            {"start_row", &params.start_row, nullptr},
                            {"start_column", &params.start_column, nullptr}};
    for (const Field& field : fields) {
      if (!body.contains(field.name)) continue;
      const Json& v = body[field.name];
      if (field.text != nullptr && v.is_string()) {
        *field.text = v.get<std::string>();
      } else if (field.integer != nullptr && v.is_number_integer() && v.get<int64_t>() >= INT32_MIN &&
                 v.get<int64_t>() <= INT32_MAX) {
        *field.integer = static_cast<int32_t>(v.get<int64_t>());
      } else {
        return ErrorReply(400, std::string("\"") + field.name + "\" must be " +
                                   (field.text != nullptr ? "a text" : "a 32-bit integer"));
      }
    }
    const uint32_t code = camera_.Reopen(params);
    // Taken after the reopen, also when it failed. The refusal then carries the state the camera
    // is in now, which may be the previous device opened again.
    const Json status = CurrentStatus();
    if (!Succeeded(code)) return ModuleReply(code, "open \"" + params.device + "\"", Json{{"status", status}});
    return JsonReply(200, status);
  }

  Reply Acquisition(const Json& body) {
    // The present state fills in for members missing from the body, so {"live": false} pauses
    // grabbing and keeps mode and auto trigger. Nothing is applied until all members have been
    // checked.
    const CameraStatus now = camera_.Status();
    GrabMode mode = now.mode;
    bool live = now.live, autoTrigger = now.autoTrigger;
    if (body.contains("mode")) {
      const Json& m = body["mode"];
      if (m == "sync") {
        mode = GrabMode::kSync;
      } else if (m == "async") {
        mode = GrabMode::kAsync;
      } else if (m == "callback") {
        mode = GrabMode::kCallback;
      } else {
        return ErrorReply(400, "\"mode\" is sync, async or callback");
      }
    }
    for (auto [key, flag] : {std::pair<const char*, bool*>{"live", &live}, {"auto_trigger", &autoTrigger}}) {
      if (!body.contains(key)) continue;
      if (!body[key].is_boolean()) return ErrorReply(400, std::string("\"") + key + "\" is true or false");
      *flag = body[key].get<bool>();
    }
    camera_.SetAcquisition(mode, live, autoTrigger);
    return JsonReply(200, CurrentStatus());
  }

  Reply Trigger() {
    Reply reply = ErrorReply(503, "no camera is open");
    camera_.Run([&](FGInstance* handle) {
      if (handle == nullptr) return;
      const Herror code = host::SetFramegrabberParam(handle, "software_trig", host::Value::Int(1));
      // Not recorded as a setting: a trigger is an event and no state that Code would have to
      // reproduce.
      reply = Succeeded(code) ? JsonReply(200, Json{{"code", code}}) : ModuleReply(code, "software trigger");
    });
    return reply;
  }

  Reply PixelAt(const Target& target) {
    // Yields -1 for a coordinate that is missing or not a number, so the check below catches those
    // together with negative ones.
    auto coordinate = [&](const char* key) {
      const auto found = target.query.find(key);
      const std::optional<int64_t> v = found == target.query.end() ? std::nullopt : ParseInteger(found->second);
      return v.value_or(-1);
    };
    const int64_t x = coordinate("x"), y = coordinate("y");
    if (x < 0 || y < 0 || x > UINT32_MAX || y > UINT32_MAX)
      return ErrorReply(400, "x= and y= must be pixel coordinates");
    // The frame is shared and immutable, so the samples are read here without going through the
    // camera's worker and without holding up a grab.
    const auto frame = camera_.Latest();
    if (frame == nullptr) return ErrorReply(503, "no frame yet");
    const std::vector<uint32_t> values = frame->Pixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    if (values.empty()) return ErrorReply(400, "outside the image");
    return JsonReply(200,
                     Json{{"x", x}, {"y", y}, {"frame", frame->number()}, {"bits", frame->bits()}, {"values", values}});
  }

  static uint32_t MaxWidth(const Target& target) {
    const auto max = target.query.find("max");
    if (max == target.query.end()) return 0;
    const auto v = ParseInteger(max->second);
    // 0 stands for full size. A missing, unreadable or out-of-range max (allowed are 1 to 65536)
    // falls back to it and is not refused.
    return v && *v > 0 && *v <= 65536 ? static_cast<uint32_t>(*v) : 0;
  }

  Reply FrameJpeg(const Target& target) {
    const auto frame = camera_.Latest();
    if (frame == nullptr) return ErrorReply(503, "no frame yet");
    Reply r;
    r.contentType = "image/jpeg";
    const auto jpeg = frame->Jpeg(MaxWidth(target));
    r.body.assign(jpeg->begin(), jpeg->end());
    // Lets the page match the picture to the number that the status and pixel answers use.
    r.headers.emplace_back("X-Frame-Number", std::to_string(frame->number()));
    return r;
  }

  Json CurrentStatus() const { return StatusJson(camera_.Status(), recorder_.Stats()); }

  // The text chunks of grab files for a frame of the open camera: the settings as read from the
  // camera (again only when a set or an open changed them).
  FrameTexts Texts() {
    return [this](const ViewFrame& frame, uint64_t grab) {
      // The version is taken before the settings are read. If a set slips in between, the newer
      // text is stored under the older version, and the next call reads it again; the other way
      // round, a stale text could pass as current.
      const CameraStatus status = camera_.Status();
      std::string settings, openText;
      {
        qm::MutexLock lock(textsMutex_);
        if (textsVersion_ == status.settingsVersion) {
          settings = settingsText_;
          openText = openText_;
        }
      }
      // Empty means a cache miss. It also stays empty when no camera was open, so the next call
      // asks again instead of keeping the empty text. textsMutex_ is not held during Run, which
      // may wait for a grab to end.
      if (settings.empty()) {
        camera_.Run([&](FGInstance* handle) {
          if (handle == nullptr) return;
          settings = CurrentSettings(handle, "Settings in effect");
          openText = OpenParameterText(status.openParams, status.device, handle);
        });
        qm::MutexLock lock(textsMutex_);
        textsVersion_ = status.settingsVersion;
        settingsText_ = settings;
        openText_ = openText;
      }
      return std::vector<std::pair<std::string, std::string>>{
          {"Software", kQmgrabVersionText}, {"Source", DisplayText(status.device)}, {"Creation Time", frame.grabTime()},
          {"Grab", std::to_string(grab)},   {"Open parameters", openText},          {"Settings", settings}};
    };
  }

  Reply TakeSnapshot() {
    const auto frame = camera_.Latest();
    if (frame == nullptr) return ErrorReply(503, "no frame yet");
    // A few at a time: a page (or a script) asking faster than files are written is told to wait.
    if (snapshotsInFlight_.fetch_add(1) >= kMaxSnapshotsInFlight) {
      --snapshotsInFlight_;
      Reply busy = ErrorReply(429, "snapshots are being written: try again in a moment");
      busy.headers.emplace_back("Retry-After", "1");
      return busy;
    }
    // Gives the place back on each way out from here on, exceptions included.
    struct Done {
      std::atomic<int>& n;
      ~Done() { --n; }
    } done{snapshotsInFlight_};
    std::string name;
    std::filesystem::path path;
    {
      qm::MutexLock lock(snapshotsMutex_);
      // Skips numbers whose file exists, for example from an earlier run into the same folder, and
      // names already taken by a snapshot still being written. With snapshot_000001.png on disk,
      // the first one of this run becomes snapshot_000002.png.
      do {
        char text[48];
        std::snprintf(text, sizeof text, "snapshot_%06u.png", ++snapshotCount_);
        name = text;
        path = std::filesystem::path(options_.outDir) / name;
      } while (std::filesystem::exists(path) || snapshots_.count(name) != 0);
      // The empty path reserves the name, so the lock need not be held during the slow write.
      // Snapshot answers 404 for such an entry, so a half-written file is not handed out.
      snapshots_[name] = "";  // taken; the file follows
    }
    PngImage image = frame->image();
    // Frame numbers start at 1 and grab indexes at 0, so frame 1 is stored as grab 0.
    image.text = Texts()(*frame, frame->number() - 1);
    try {
      WritePng(path.string(), image);
    } catch (const ToolError& e) {
      qm::MutexLock lock(snapshotsMutex_);
      // Frees the reservation; the counter is not turned back, so the next snapshot gets a new
      // number.
      snapshots_.erase(name);
      return ErrorReply(500, e.what());
    }
    {
      qm::MutexLock lock(snapshotsMutex_);
      snapshots_[name] = path.string();
    }
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    return JsonReply(200, Json{{"file", ec ? path.string() : absolute.string()},
                               {"url", "/snapshots/" + name},
                               {"frame", frame->number()},
                               {"width", frame->image().width},
                               {"height", frame->image().height},
                               {"type", DescribeImage(frame->image())}});
  }

  // Starts ({"record": true, "every": K}) or stops ({"record": false}) the recording; a recording
  // started on the page goes into a new folder record_NNN of the output folder.
  Reply Record(const Json& body) {
    if (!body.contains("record") || !body["record"].is_boolean()) {
      return ErrorReply(400, "\"record\" is true or false");
    }
    // Stopping without a recording under way is no error: the statistics of the last one are
    // returned.
    if (!body["record"].get<bool>()) {
      recorder_.Stop();
      return JsonReply(200, RecordJson(recorder_.Stats()));
    }
    uint64_t every = 1;
    if (body.contains("every")) {
      // The JSON parser stores whole numbers without a sign as unsigned, so -1 and 2.5 fail the
      // type test before get is called. Allowed are 1 to 1000000.
      if (!body["every"].is_number_unsigned() || body["every"].get<uint64_t>() < 1 ||
          body["every"].get<uint64_t>() > 1000000) {
        return ErrorReply(400, "\"every\" is a whole number from 1");
      }
      every = body["every"].get<uint64_t>();
    }
    if (recorder_.Stats().active) return ErrorReply(409, "a recording is under way");
    std::filesystem::path folder;
    // Takes the first number without a folder. With record_001 and record_002 present, the
    // recording goes to record_003; a gap left by a deleted folder is filled.
    for (unsigned n = 1;; ++n) {
      char text[32];
      std::snprintf(text, sizeof text, "record_%03u", n);
      folder = std::filesystem::path(options_.outDir) / text;
      if (!std::filesystem::exists(folder)) break;
    }
    try {
      recorder_.Start(folder.string(), every, Texts());
    } catch (const ToolError& e) {
      return ErrorReply(500, e.what());
    }
    return JsonReply(200, RecordJson(recorder_.Stats()));
  }

  // The operator calls that bring a camera into the state of this one: the open with its
  // parameters, then a set for every read-write parameter whose value differs from what the camera
  // held when first opened, those set on the page first and in the order they were first set.
  Reply Code() {
    const CameraStatus status = camera_.Status();
    Json sets = Json::array();
    bool open = false;
    camera_.Run([&](FGInstance* handle) {
      if (handle == nullptr) return;
      open = true;
      const std::map<std::string, std::string> baseline = camera_.Baseline(status.device);
      const ParameterNames names = PublishedParameters();
      std::vector<std::string> order;
      // Settings made on the page come first because the order of sets can matter to a camera, for
      // instance when one parameter limits another's range. The full list then adds what changed
      // without being set here.
      for (const AppliedSetting& setting : status.settings) order.push_back(setting.name);
      for (const std::string& name : names.all) order.push_back(name);
      std::set<std::string> done;
      for (const std::string& name : order) {
        std::string key = name;
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Keyed in lower case, as the baseline is, so "Gain" set on the page and "gain" in the
        // published list give one entry, spelled as it was met first.
        if (!done.insert(key).second) continue;
        const bool readWrite = std::none_of(names.readOnly.begin(), names.readOnly.end(),
                                            [&](const std::string& n) { return n == key || n == name; }) &&
                               std::none_of(names.writeOnly.begin(), names.writeOnly.end(),
                                            [&](const std::string& n) { return n == key || n == name; });
        if (!readWrite) continue;
        const GetResult value = GetParam(handle, name);
        // Only single values can be written as one set, so an unreadable parameter or one with
        // several values is left out.
        if (!value.ok() || value.values.size() != 1) continue;
        const auto base = baseline.find(key);
        // Compares type and value through ValueKey, the form in which the baseline was stored. A
        // parameter without a baseline entry is kept, since nothing shows that it still has its
        // first value.
        if (base != baseline.end() && base->second == ViewCamera::ValueKey(value.values)) continue;
        sets.push_back(Json{
            {"name", name}, {"value", ToJson(value.values.front())}, {"type", KindName(KindOf(value.values.front()))}});
      }
    });
    if (!open) return ErrorReply(503, "no camera is open");
    return JsonReply(200, Json{{"open_params", OpenParamsJson(status.openParams)},
                               {"device", DisplayText(status.device)},
                               {"mode", ModeName(status.mode)},
                               {"settings", sets},
                               {"settings_version", status.settingsVersion}});
  }

  Reply Snapshot(const std::string& name) {
    std::string path;
    {
      qm::MutexLock lock(snapshotsMutex_);
      // The name only serves as a key; the path to open comes from the map. A request can thus
      // fetch only what this server wrote during its run.
      const auto found = snapshots_.find(name);
      if (found == snapshots_.end() || found->second.empty()) return ErrorReply(404, "no such snapshot");
      path = found->second;
    }
    std::ifstream in(path, std::ios::binary);
    // The entry outlives the file, which someone may have deleted or moved since.
    if (!in) return ErrorReply(404, "the snapshot file is gone");
    Reply r;
    r.contentType = "image/png";
    r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    r.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + name + "\"");
    return r;
  }

  static FrameRegion RegionOf(const Target& target) {
    // All zeros stand for the whole frame, so a missing or unusable number simply leaves its
    // default. Clipping to the frame is left to ViewFrame, as the frame size may change while a
    // stream runs.
    FrameRegion region;
    const std::pair<const char*, uint32_t*> fields[] = {
        {"x", &region.x}, {"y", &region.y}, {"w", &region.width}, {"h", &region.height}};
    for (const auto& [key, field] : fields) {
      const auto found = target.query.find(key);
      if (found == target.query.end()) continue;
      const auto v = ParseInteger(found->second);
      if (v && *v >= 0 && *v <= UINT32_MAX) *field = static_cast<uint32_t>(*v);
    }
    return region;
  }

  // The live stream: runs until the client goes or the server stops. The first JSON part carries
  // the whole status, each later one what changed since (at most one entry per member, whatever
  // happened in between), so that its size does not grow with the session.
  void Stream(TimedSocket& stream, const Target& target) {
    const uint32_t maxWidth = MaxWidth(target);
    const FrameRegion region = RegionOf(target);
    std::string head =
        std::string("HTTP/1.1 200 OK\r\nServer: qmgrab-view\r\nContent-Type: multipart/x-mixed-replace; boundary=") +
        kBoundary + "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    // Shared by all writes of this stream. A failed write of the header is noticed by the loop
    // condition.
    error_code ec;
    net::write(stream, net::buffer(head), ec);
    std::shared_ptr<const ViewFrame> shown;
    uint64_t skipped = 0;
    unsigned idleTicks = 0;
    Json sentStatus;  // the status as the client knows it
    // Writes one part: boundary, headers, data and the closing line break as a single gathered
    // write, which avoids copying the JPEG. Returns false once the client is gone. The buffers
    // only point to their data, which therefore has to live until the call returns.
    auto part = [&](const char* type, const std::string& extra, const void* data, size_t size) {
      const std::string header = std::string("--") + kBoundary + "\r\nContent-Type: " + type +
                                 "\r\nContent-Length: " + std::to_string(size) + "\r\n" + extra + "\r\n";
      const std::array<net::const_buffer, 3> buffers{net::buffer(header), net::buffer(data, size),
                                                     net::buffer("\r\n", 2)};
      net::write(stream, buffers, ec);
      return !ec;
    };
    // Has a side effect: what it returns counts as sent from then on. Call it once per JSON part
    // and send the result, or the client misses those changes.
    auto statusChanges = [&] {
      Json now = CurrentStatus();
      Json changes = StatusChanges(sentStatus, now);
      sentStatus = std::move(now);
      return changes;
    };
    while (!ec && !stopping_) {
      // The short timeout also bounds how long the stream takes to notice that the server is
      // stopping.
      const auto frame = camera_.WaitNewer(shown, std::chrono::milliseconds(250));
      if (stopping_) break;
      if (frame == nullptr) {
        // Every fourth empty wait of 250 ms sends a status, about one per second. The write also
        // reveals a client that has left while no frames arrive.
        if (++idleTicks % 4 != 0) continue;
        const std::string json = Dump(Json{{"status", statusChanges()}, {"skipped", skipped}});
        if (!part("application/json", "", json.data(), json.size())) break;
        continue;
      }
      // Counts frames published while this client was still being served: from frame 10 to 14 it
      // missed 11, 12 and 13, so 14 - 10 - 1 = 3. After a reopen the numbers start again at 1, and
      // a smaller number adds nothing.
      if (shown != nullptr && frame->number() > shown->number()) skipped += frame->number() - shown->number() - 1;
      shown = frame;
      std::shared_ptr<const JpegForm> jpeg;
      Json json = FrameJson(*frame);
      try {
        jpeg = frame->Jpeg(region, maxWidth);
        json["region"] = Json{{"x", jpeg->region.x},
                              {"y", jpeg->region.y},
                              {"w", jpeg->region.width},
                              {"h", jpeg->region.height},
                              {"factor", jpeg->factor}};
      } catch (const ToolError& e) {
        // A failed encoding costs only the picture; the frame's data and status still go out, and
        // the stream goes on.
        json["jpeg_error"] = e.what();
      }
      json["status"] = statusChanges();
      json["skipped"] = skipped;
      const std::string text = Dump(json);
      // The JSON part goes first, so the client already knows the number, region and reduction
      // factor when the picture arrives.
      if (!part("application/json", "", text.data(), text.size())) break;
      if (jpeg != nullptr && !part("image/jpeg", "X-Frame-Number: " + std::to_string(frame->number()) + "\r\n",
                                   jpeg->data.data(), jpeg->data.size())) {
        break;
      }
    }
  }

  ViewCamera& camera_;
  ViewServerOptions options_;
  // Declared before the acceptor, which is built on it and has to be destroyed first. Its run() is
  // not needed, because only synchronous operations are used.
  net::io_context io_;
  tcp::acceptor acceptor_;
  net::ip::address bindAddress_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  qm::Mutex sessionsMutex_;
  std::condition_variable sessionsEnded_;
  // Open connections and their clients' addresses, shut down by Stop.
  std::map<tcp::socket::native_handle_type, net::ip::address> sessions_ QM_GUARDED_BY(sessionsMutex_);
  // Open connections per client address, compared with kMaxConnectionsPerAddress before a new one
  // is taken.
  std::map<net::ip::address, int> perAddress_ QM_GUARDED_BY(sessionsMutex_);
  int liveSessions_ QM_GUARDED_BY(sessionsMutex_) = 0;  // session threads not yet ended
  qm::Mutex snapshotsMutex_;
  // The last number tried for a snapshot name; it only grows while the server runs.
  unsigned snapshotCount_ QM_GUARDED_BY(snapshotsMutex_) = 0;
  // File name to path of the snapshots made by this server; an empty path marks one still being
  // written.
  std::map<std::string, std::string> snapshots_ QM_GUARDED_BY(snapshotsMutex_);
  std::atomic<int> snapshotsInFlight_{0};
  ViewRecorder recorder_;
  // The text chunks' "Settings" text, read again when the settings changed.
  qm::Mutex textsMutex_;
  // The settings version the two texts belong to. The starting value stands for "none yet", so the
  // first request reads from the camera.
  uint64_t textsVersion_ QM_GUARDED_BY(textsMutex_) = UINT64_MAX;
  std::string settingsText_ QM_GUARDED_BY(textsMutex_);
  std::string openText_ QM_GUARDED_BY(textsMutex_);  // the open parameters, asked and as opened
};

ViewServer::ViewServer(ViewCamera& camera, ViewServerOptions options)
    : impl_(std::make_unique<Impl>(camera, std::move(options))) {}

// Defined here and not in the header because destroying the unique_ptr needs the complete Impl
// type.
ViewServer::~ViewServer() = default;

void ViewServer::Start() { impl_->Start(); }

void ViewServer::Stop() { impl_->Stop(); }

uint16_t ViewServer::port() const { return impl_->port(); }

std::string ViewServer::url() const { return impl_->LocalUrl(); }

}  // namespace qmgrab
