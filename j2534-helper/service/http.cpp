/*
 * Implements header lookup, reply header replacement, and exact-path routing over the plain
 * request and reply records.
 */
#include "service/http.h"

#include <algorithm>

namespace {

bool sameName(std::string_view a, std::string_view b) {
  // Cast to unsigned char before tolower, because passing it a negative char value is undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string firstHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& h : headers) {
    // Returns the first match only, so a later duplicate header is never seen.
    if (sameName(h.first, name)) return h.second;
  }
  return "";
}

void Reply::setHeader(const std::string& name, const std::string& value) {
  // Every earlier value is removed under any case of the name, then the new one is appended at the
  // end.
  headers.erase(std::remove_if(headers.begin(), headers.end(), [&](const auto& h) { return sameName(h.first, name); }),
                headers.end());
  headers.emplace_back(name, value);
}

void Router::handle(std::string path, Handler h) { routes_.emplace_back(std::move(path), std::move(h)); }

void Router::serve(Reply& w, const Request& r) const {
  for (const auto& route : routes_) {
    // Compares case-sensitively and without normalising the path; the first registered route for a
    // path wins.
    if (route.first == r.path) {
      route.second(w, r);
      return;
    }
  }
  // This reply never passes through cors(), which is why a 404 carries no CORS headers.
  w.status = 404;
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.body = "404 page not found\n";
}
