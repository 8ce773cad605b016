// Stream statistics of the GenICam SDK, looked up among the loaded libraries.
#include "tools/qmgrab/genicam_stats.h"

#include <cstdint>

#if defined(__linux__)
#include <dlfcn.h>
#include <link.h>
#endif

namespace qmgrab {

#if defined(__linux__)
namespace {

using GetState = int (*)(const char*, const char*, int64_t*);
using GetStateText = int64_t (*)(const char*, const char*, char*, int64_t);

// Both pointers stay null until Look finds a library exporting both functions, and they are set
// together, so testing state alone tells whether the pair is usable.
struct Found {
  GetState state = nullptr;
  GetStateText text = nullptr;
};

// Called by dl_iterate_phdr once per loaded object; returning 0 moves on to the next object, and 1
// ends the walk at the first library with both exports.
int Look(dl_phdr_info* info, size_t, void* data) {
  auto* found = static_cast<Found*>(data);
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
  // RTLD_NOLOAD yields a handle only if the library is already resident, so the search loads
  // nothing new. It still takes a reference, which the dlclose below gives back.
  void* library = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return 0;
  auto state = reinterpret_cast<GetState>(dlsym(library, "QmGenicamGetState"));
  auto text = reinterpret_cast<GetStateText>(dlsym(library, "QmGenicamGetStateText"));
  dlclose(library);  // the module holds it loaded
  if (state == nullptr || text == nullptr) return 0;
  found->state = state;
  found->text = text;
  return 1;
}

}  // namespace

std::string GenicamStreamSummary(const std::string& deviceName) {
  Found found;
  dl_iterate_phdr(&Look, &found);
  if (found.state == nullptr) return std::string();
  // "cam@0" becomes "cam". Without an '@', rfind returns npos and substr keeps the whole name.
  const std::string camera = deviceName.substr(0, deviceName.rfind('@'));
  auto value = [&](const char* key) {
    int64_t v = 0;
    // A statistic the SDK refuses shows as "?", so one unknown key does not cost the rest of the
    // summary.
    return found.state(camera.c_str(), key, &v) == 0 ? std::to_string(v) : std::string("?");
  };
  int64_t connected = 0;
  // This query doubles as the probe for whether the SDK knows the camera: on failure the summary
  // is empty instead of a row of question marks.
  if (found.state(camera.c_str(), "connected", &connected) != 0) return std::string();
  std::string lines = "  stream:  " + value("stream_delivered") + " delivered, " + value("stream_incomplete") +
                      " incomplete, " + value("stream_lost") + " lost (camera ids), " + value("stream_resent_packets") +
                      " packets resent, " + value("stream_missing_packets") + " missing\n";
  lines += "  link:    packet size " + value("stream_packet_size") + ", packet delay " +
           value("stream_packet_delay_ns") + " ns, socket buffer " + value("stream_socket_buffer") + " bytes, " +
           value("stream_buffers") + " buffers, " + value("reconnections") + " reconnections" +
           (connected != 0 ? "" : ", camera lost") + "\n";
  char error[512] = {};
  if (found.text(camera.c_str(), "last_error", error, sizeof error) > 0) {
    lines += "  aravis:  " + std::string(error) + "\n";
  }
  return lines;
}
#else
std::string GenicamStreamSummary(const std::string&) { return std::string(); }
#endif

}  // namespace qmgrab
