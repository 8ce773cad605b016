// A small HTTP/1.1 client for the viewer's tests (Boost.Beast): one request per connection, any
// headers, and a reader of the multipart frame stream.
#include "tests/tools/http_client.h"

#if defined(_WIN32) && !defined(_WIN32_WINNT)
// Boost.Asio picks the Windows calls it uses from this macro, so it has to be defined before the
// first Boost header below.
#define _WIN32_WINNT 0x0601
#endif

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>

namespace qmtest {

namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

std::string Lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for the negative values a
  // plain char above 127 can have.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Opens a blocking IPv4 loopback connection; on failure it returns false with the reason in error.
// An empty source leaves the local address to the system.
bool Connect(net::io_context& io, tcp::socket& socket, uint16_t port, std::string* error,
             const std::string& source = "") {
  boost::system::error_code ec;
  if (!source.empty()) {
    // From another loopback address: the server sees another client.
    socket.open(tcp::v4(), ec);
    // Binding needs an open socket, hence the open above; port 0 lets the system choose a free
    // local port. Without a source, connect opens the socket itself.
    if (!ec) socket.bind(tcp::endpoint(net::ip::make_address_v4(source), 0), ec);
    if (ec) {
      *error = "bind " + source + ": " + ec.message();
      return false;
    }
  }
  socket.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), ec);
  if (ec) *error = "connect: " + ec.message();
  (void)io;
  return !ec;
}

// Parses "Name: value" lines (after the first line) into lower-case names.
std::map<std::string, std::string> Headers(const std::string& head, size_t from) {
  // "Content-Length: 12" is stored as "content-length" with value "12". Lines without a colon are
  // skipped, and a repeated name keeps its last value.
  std::map<std::string, std::string> headers;
  size_t pos = from;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    // ReadStream cuts the head before its blank line, so the last header has no line end of its
    // own.
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(pos, end - pos);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      headers[Lower(line.substr(0, colon))] = line.substr(v);
    }
    pos = end + 2;
  }
  return headers;
}

}  // namespace

namespace {

http::request<http::string_body> MakeRequest(uint16_t port, const HttpRequest& request, bool keepAlive) {
  http::request<http::string_body> req{http::string_to_verb(request.method), request.target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (!keepAlive) req.set(http::field::connection, "close");
  if (!request.body.empty() || request.method == "POST") {
    req.set(http::field::content_type, request.contentType);
    req.body() = request.body;
    // Sets Content-Length from the body, so a POST with an empty body still announces a length of
    // 0.
    req.prepare_payload();
  }
  // The caller's headers go in last and replace those set above, so a test can send its own Host
  // or Content-Length.
  for (const auto& [name, value] : request.headers) req.set(name, value);
  return req;
}

}  // namespace

struct KeepAliveClient::Impl {
  // The socket refers to the io_context, so io is declared first and destroyed last.
  net::io_context io;
  tcp::socket socket{io};
  // Kept between requests because a read may take in bytes beyond the end of one response.
  boost::beast::flat_buffer buffer;
  bool connected = false;
};

KeepAliveClient::KeepAliveClient(uint16_t port) : port_(port), impl_(std::make_unique<Impl>()) {}

KeepAliveClient::~KeepAliveClient() = default;

// Connects on the first call and reuses the connection afterwards. A failed exchange is not
// repeated: its error is returned, and the next call connects anew.
HttpAnswer KeepAliveClient::Send(const HttpRequest& request) {
  HttpAnswer answer;
  if (!impl_->connected) {
    if (!Connect(impl_->io, impl_->socket, port_, &answer.error)) return answer;
    impl_->connected = true;
  }
  boost::system::error_code ec;
  http::write(impl_->socket, MakeRequest(port_, request, true), ec);
  http::response_parser<http::string_body> parser;
  // Lifts Beast's default body limit, which would turn a large answer into an error.
  parser.body_limit(boost::none);
  if (!ec) http::read(impl_->socket, impl_->buffer, parser, ec);
  if (ec) {
    answer.error = ec.message();
    impl_->connected = false;
    impl_->socket.close(ec);
    // Bytes left from the closed connection would otherwise be parsed as the start of the next
    // response.
    impl_->buffer.clear();
    return answer;
  }
  const auto& response = parser.get();
  answer.status = static_cast<int>(response.result_int());
  for (const auto& field : response)
    answer.headers[Lower(std::string(field.name_string()))] = std::string(field.value());
  answer.body = response.body();
  // The server ends the connection after this answer, so it is dropped here and the next Send
  // opens another.
  if (!response.keep_alive()) {
    impl_->connected = false;
    impl_->socket.close(ec);
    impl_->buffer.clear();
  }
  return answer;
}

HttpAnswer Http(uint16_t port, const HttpRequest& request) {
  HttpAnswer answer;
  net::io_context io;
  tcp::socket socket(io);
  if (!Connect(io, socket, port, &answer.error, request.source)) return answer;
  http::request<http::string_body> req{http::string_to_verb(request.method), request.target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::connection, "close");
  if (!request.body.empty() || request.method == "POST") {
    req.set(http::field::content_type, request.contentType);
    req.body() = request.body;
    req.prepare_payload();
  }
  for (const auto& [name, value] : request.headers) req.set(name, value);
  boost::system::error_code ec;
  http::write(socket, req, ec);  // a refusal may come before the whole request is taken: read it anyway
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  http::read(socket, buffer, parser, ec);
  // Only an incomplete header counts as failure. If the connection breaks later, the status, the
  // headers and the body received so far are returned.
  if (ec && !parser.is_header_done()) {
    answer.error = "read: " + ec.message();
    return answer;
  }
  const auto& response = parser.get();
  answer.status = static_cast<int>(response.result_int());
  for (const auto& field : response)
    answer.headers[Lower(std::string(field.name_string()))] = std::string(field.value());
  answer.body = response.body();
  return answer;
}

HttpAnswer Get(uint16_t port, const std::string& target) {
  HttpRequest request;
  request.target = target;
  return Http(port, request);
}

HttpAnswer PostJson(uint16_t port, const std::string& target, const std::string& json) {
  HttpRequest request;
  request.method = "POST";
  request.target = target;
  request.body = json;
  return Http(port, request);
}

// Blocks until jpegParts JPEG parts have arrived; parts of other types are returned too but not
// counted. If the stream ends early, the parts completed so far are returned and answer->error
// stays as it was.
std::vector<StreamPart> ReadStream(uint16_t port, const std::string& target, int jpegParts, HttpAnswer* answer,
                                   const std::string& source) {
  std::vector<StreamPart> parts;
  net::io_context io;
  tcp::socket socket(io);
  if (!Connect(io, socket, port, &answer->error, source)) return parts;
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  boost::system::error_code ec;
  net::write(socket, net::buffer(request), ec);
  std::string data;
  char chunk[65536];
  // Appends whatever one read delivers. A read can end anywhere, even inside a separator, so the
  // loops below test the whole buffer again after each call.
  auto more = [&] {
    const size_t n = socket.read_some(net::buffer(chunk), ec);
    data.append(chunk, n);
    return !ec;
  };
  size_t head = std::string::npos;
  while ((head = data.find("\r\n\r\n")) == std::string::npos) {
    if (!more()) {
      answer->error = "stream head: " + ec.message();
      return parts;
    }
  }
  const std::string first = data.substr(0, data.find("\r\n"));
  // In "HTTP/1.1 200 OK" the status starts at offset 9; a line of 12 characters or fewer gives 0.
  answer->status = first.size() > 12 ? std::atoi(first.c_str() + 9) : 0;
  answer->headers = Headers(data.substr(0, head), first.size() + 2);
  // What remains may already hold the beginning of the first part.
  data.erase(0, head + 4);
  if (answer->status != 200) return parts;
  int jpegs = 0;
  while (jpegs < jpegParts) {
    size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!more()) return parts;
    }
    StreamPart part;
    // The part's first line is the boundary, so its headers start after the first line end.
    part.headers = Headers(data.substr(0, end), data.find("\r\n") + 2);
    part.contentType = part.headers["content-type"];
    const size_t length = std::strtoull(part.headers["content-length"].c_str(), nullptr, 10);
    // With end at 60 and a length of 1000, 1066 bytes are needed: 60 of head, 4 for the blank
    // line, the body, and 2 for the line end after it. Removing all of them leaves the next
    // boundary at the front.
    while (data.size() < end + 4 + length + 2) {
      if (!more()) return parts;
    }
    part.body = data.substr(end + 4, length);
    data.erase(0, end + 4 + length + 2);
    if (part.contentType == "image/jpeg") ++jpegs;
    parts.push_back(std::move(part));
  }
  return parts;
}

uint16_t PortOf(const std::string& url) {
  const size_t colon = url.rfind(':');
  if (colon == std::string::npos || colon < 6) return 0;
  return static_cast<uint16_t>(std::atoi(url.c_str() + colon + 1));
}

}  // namespace qmtest
