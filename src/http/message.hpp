#pragma once

// HTTP requests and responses as plain values, independent of any network library, so that
// routing and handlers are pure functions that tests call without sockets.
//
//   http::Request req = http::Request::Make("GET", "/readyz");
//   http::Response res = router.Serve(req);
// Thread-safety: these are values without internal locking; share one between threads only for
// reading.

#include <any>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::http {

// Header fields in arrival order; names compare without regard to letter case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // Replaces every field of that name with one field.
  void Set(std::string_view name, std::string value);
  // Appends a field, keeping any of the same name.
  void Add(std::string name, std::string value);
  void Erase(std::string_view name);
  // The first field of that name.
  std::optional<std::string_view> Get(std::string_view name) const;
  bool Contains(std::string_view name) const { return Get(name).has_value(); }

  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

// Values that middleware hands on to later middleware and handlers of the same request.
class Context {
 public:
  void Set(std::string key, std::any value) { values_[std::move(key)] = std::move(value); }
  // The stored value, or nullptr when the key is absent.
  const std::any* Find(std::string_view key) const;
  // The stored value when it has exactly type T, else nullptr.
  template <typename T>
  const T* Get(std::string_view key) const {
    const std::any* v = Find(key);
    return v ? std::any_cast<T>(v) : nullptr;
  }

 private:
  std::map<std::string, std::any, std::less<>> values_;
};

struct Request {
  std::string method;     // as sent, e.g. "GET"; unknown methods are kept verbatim
  std::string target;     // request target as sent: path and query
  std::string path;       // target without query; the router matches on this
  std::string query;      // text after '?', without it
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  Headers headers;
  std::string body;
  std::string remote_address;  // "ip:port" of the peer, empty outside a server

  // Set by the router when a route matched: its pattern (e.g. "/items/{id}") and the values of
  // its "{name}" segments.
  std::string route_pattern;
  std::map<std::string, std::string, std::less<>> params;
  Context context;

  // The value of a "{name}" segment of the matched route, empty when there is none.
  std::string_view Param(std::string_view name) const;

  // A request with path and query split from the target (origin or absolute form).
  static Request Make(std::string method, std::string target);
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  // A response with a body and its content type.
  static Response Text(int status, std::string body,
                       std::string content_type = "text/plain; charset=utf-8");
};

}  // namespace korvane::http
