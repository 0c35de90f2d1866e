#pragma once
// The request and reply records the handlers see. Only http_server.cpp knows
// about sockets and Boost.Beast; everything else, the router and the
// handlers included, works on these plain records.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of header `name` in `headers`, matched without regard to
// case, or "" when there is none.
std::string firstHeader(const HeaderList& headers, std::string_view name);

struct Request {
  std::string method;  // as sent: "options" is not "OPTIONS"
  std::string path;    // without the query
  HeaderList headers;
  std::string body;

  std::string header(std::string_view name) const { return firstHeader(headers, name); }
};

struct Reply {
  int status = 200;
  HeaderList headers;
  std::string body;

  // Sets header `name`, replacing every earlier value of it.
  void setHeader(const std::string& name, const std::string& value);
  std::string header(std::string_view name) const { return firstHeader(headers, name); }
};

using Handler = std::function<void(Reply&, const Request&)>;

// Exact-path routing for every method. Any other path gets 404 with the
// plain text "404 page not found" and no CORS headers.
class Router {
 public:
  // Registers `h` for `path`; each path is registered once.
  void handle(std::string path, Handler h);
  void serve(Reply& w, const Request& r) const;
  const std::vector<std::pair<std::string, Handler>>& routes() const { return routes_; }

 private:
  std::vector<std::pair<std::string, Handler>> routes_;
};
