// A small HTTP/1.1 client for the viewer's tests (Boost.Beast): one request per connection, any
// headers, and a reader of the multipart frame stream.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qmtest {

struct HttpAnswer {
  int status = 0;                              // 0: no answer (connection failed or closed)
  std::string error;                           // why there was no answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";
  std::string body;
  std::string contentType = "application/json";  // sent with a body
  std::map<std::string, std::string> headers;    // extra or replacing headers ("Host" too)
  std::string source;                            // a local IPv4 address to connect from ("": any)
};

// Sends the request to 127.0.0.1:port; Host is "127.0.0.1:port" unless the request gives one.
HttpAnswer Http(uint16_t port, const HttpRequest& request);
HttpAnswer Get(uint16_t port, const std::string& target);
HttpAnswer PostJson(uint16_t port, const std::string& target, const std::string& json);

// One part of a multipart stream.
struct StreamPart {
  std::string contentType;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Reads the stream at target until `jpegParts` JPEG parts have come (with the parts before them),
// or the connection ends; the head's status is in answer.
std::vector<StreamPart> ReadStream(uint16_t port, const std::string& target, int jpegParts, HttpAnswer* answer,
                                   const std::string& source = "");

// Requests one after another on one kept-alive connection (connected again when the server closes).
class KeepAliveClient {
 public:
  explicit KeepAliveClient(uint16_t port);
  ~KeepAliveClient();
  KeepAliveClient(const KeepAliveClient&) = delete;
  KeepAliveClient& operator=(const KeepAliveClient&) = delete;
  HttpAnswer Send(const HttpRequest& request);

 private:
  struct Impl;
  uint16_t port_;
  std::unique_ptr<Impl> impl_;
};

// The port of an address "http://127.0.0.1:PORT/"; 0 when there is none.
uint16_t PortOf(const std::string& url);

}  // namespace qmtest
