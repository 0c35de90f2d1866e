// The only file that knows about sockets: Boost.Beast's synchronous server,
// one thread per connection.

#include "service/http_server.h"

#include <chrono>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/logger.h"
#include "platform/system_error.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Largest body we accept at all; the handlers read at most the first 1024
// bytes of most bodies, the rest only need room for a JSON object.
constexpr std::uint64_t kMaxBody = 16 * 1024 * 1024;

Request toRequest(const http::request<http::string_body>& req) {
  Request r;
  r.method = std::string(req.method_string());
  std::string target(req.target());
  r.path = target.substr(0, target.find('?'));
  for (const auto& field : req) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  r.body = req.body();
  return r;
}

void serveConnection(tcp::socket socket, const Router& router) {
  beast::error_code ec;
  beast::flat_buffer buffer;
  while (true) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(1024 * 1024);
    parser.body_limit(kMaxBody);
    http::read(socket, buffer, parser, ec);
    if (ec == http::error::body_limit) {
      http::response<http::string_body> res{http::status::payload_too_large, parser.get().version()};
      res.set(http::field::content_type, "text/plain; charset=utf-8");
      res.body() = "413 Request Entity Too Large\n";
      res.keep_alive(false);
      res.prepare_payload();
      http::write(socket, res, ec);
      break;
    }
    if (ec) break;  // the client went away or sent something that is not HTTP
    const auto& req = parser.get();

    Reply reply;
    try {
      router.serve(reply, toRequest(req));
    } catch (const std::exception& e) {
      logLine(std::string("http: handler failed: ") + e.what());
      break;
    }

    http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
    for (const auto& h : reply.headers) res.insert(h.first, h.second);
    res.keep_alive(req.keep_alive());
    if (reply.status == 204 || reply.status == 304 || (reply.status >= 100 && reply.status < 200)) {
      // no body and no length
    } else {
      res.body() = std::move(reply.body);
      res.content_length(res.body().size());
    }
    http::write(socket, res, ec);
    if (ec || !res.keep_alive()) break;
  }
  socket.shutdown(tcp::socket::shutdown_send, ec);
}

std::string text(const beast::error_code& ec) {
  return ec.category() == boost::system::system_category() ? systemErrorText(ec.value()) : ec.message();
}

bool temporary(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_reset || ec == asio::error::would_block || ec == asio::error::try_again;
}

}  // namespace

Error serveHttp(const std::string& host, uint16_t port, const Router& router) {
  asio::io_context ioc{1};
  beast::error_code ec;
  std::string where = "listen tcp " + host + ":" + std::to_string(port) + ": ";
  auto address = asio::ip::make_address(host, ec);
  if (ec) return Error::failure(where + text(ec));
  tcp::endpoint endpoint{address, port};
  tcp::acceptor acceptor{ioc};
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return Error::failure(where + "socket: " + text(ec));
#ifndef _WIN32
  // Lets a restarted helper listen again at once. On Windows this option would
  // let a second copy bind the same port, so it is left off there.
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
#endif
  acceptor.bind(endpoint, ec);
  if (ec) return Error::failure(where + "bind: " + text(ec));
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error::failure(where + "listen: " + text(ec));

  auto backoff = std::chrono::milliseconds(5);
  while (true) {
    tcp::socket socket{ioc};
    acceptor.accept(socket, ec);
    if (ec) {
      if (!temporary(ec)) return Error::failure("accept tcp " + host + ":" + std::to_string(port) + ": " + text(ec));
      std::this_thread::sleep_for(backoff);
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    backoff = std::chrono::milliseconds(5);
    std::thread(serveConnection, std::move(socket), std::cref(router)).detach();
  }
}
