// The viewer's HTTP server: the embedded page, a JSON interface to the camera and a live stream of
// JPEG frames. It answers only requests addressed to the address it serves (Host and Origin
// checked), serves nothing but its own files and the snapshots it wrote, and bounds every request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qmgrab {

class ViewCamera;

struct ViewServerOptions {
  std::string bind = "127.0.0.1";  // an IP address
  uint16_t port = 8080;            // 0: any free port
  std::string outDir = ".";        // where snapshots go
};

// Request bounds.
inline constexpr size_t kMaxHeaderBytes = size_t{8} * 1024;
inline constexpr size_t kMaxBodyBytes = size_t{64} * 1024;
inline constexpr int kMaxConnections = 64;

class ViewServer {
 public:
  ViewServer(ViewCamera& camera, ViewServerOptions options);
  ~ViewServer();
  ViewServer(const ViewServer&) = delete;
  ViewServer& operator=(const ViewServer&) = delete;

  // Binds and starts serving on its own threads. Throws UsageError for an address that is not an
  // IP address, ToolError when the address cannot be bound.
  void Start();
  // Stops accepting, ends every connection and waits for their threads. Idempotent.
  void Stop();
  uint16_t port() const;
  // "http://ADDRESS:PORT/"; for a server on every address (0.0.0.0, ::) the loopback address.
  std::string url() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qmgrab
