/*
 * Copies a parsed request into plain values for the handler, and builds the message to be
 * serialized from the handler's answer.
 */
#include "http/detail/beast_message.hpp"

#include <utility>

namespace korvane::http::detail {
namespace {

bool BodyForbidden(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

}  // namespace

Request FromBeast(BeastRequest& msg, std::string remote_address) {
  Request req = Request::Make(std::string(msg.method_string()), std::string(msg.target()));
  req.version = msg.version();
  for (const auto& field : msg) {
    req.headers.Add(std::string(field.name_string()), std::string(field.value()));
  }
  req.body = std::move(msg.body());
  req.remote_address = std::move(remote_address);
  return req;
}

void ToBeast(Response res, unsigned version, bool keep_alive, bool head, BeastResponse& out) {
  if (res.status < 100 || res.status > 999) {
    res = Response::Text(500, "500 Internal Server Error\n");
  }
  // Session passes the same message for each answer, so the previous one's fields must go first.
  out = {};
  out.version(version);
  out.result(static_cast<unsigned>(res.status));
  for (const auto& [name, value] : res.headers) {
    // insert keeps repeated names as separate fields, such as two Set-Cookie headers.
    if (!name.empty()) out.insert(name, value);
  }
  if (BodyForbidden(res.status)) res.body.clear();
  out.body() = std::move(res.body);
  out.keep_alive(keep_alive);
  // Takes the length from the body, so it must run after a forbidden body is dropped and before
  // HEAD empties it.
  out.prepare_payload();
  if (head) out.body().clear();  // the length stays announced, the bytes are not sent
}

}  // namespace korvane::http::detail
