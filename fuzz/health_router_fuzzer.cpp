// Fuzz target: the bytes a client sends to the service port, through Beast's request parser with
// the server's limits (8 KiB of headers, 1 MiB of body), into the health router, and its answers
// back through Beast's serializer, request after request as on one kept-alive connection. Nothing
// a client sends may crash it, and the probes keep their answers whatever came before.
//
// Input: the first byte sets the readiness condition "service" (its lowest bit), the rest is the
// byte stream of one connection.

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "health/router.hpp"
#include "http/detail/beast_message.hpp"

namespace {

namespace bhttp = boost::beast::http;
using korvane::health::ReadinessCondition;
using korvane::health::Router;
using korvane::http::Request;
using korvane::http::Response;

struct Fixture {
  Router router{"korvane"};
  std::shared_ptr<ReadinessCondition> service;
};

Fixture& TheFixture() {
  static Fixture* const kFixture = [] {
    auto made = korvane::health::NewRouter("korvane");
    if (!made) std::abort();
    auto* fixture = new Fixture{std::move(*made), nullptr};
    fixture->service = fixture->router.NewReadinessCondition("service");
    return fixture;
  }();
  return *kFixture;
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// What the probes must answer, whatever else the request carried.
void CheckProbe(const Request& req, const Response& res, bool ready) {
  if (req.method != "GET") return;
  if (req.path == "/livez") Check(res.status == 200 && res.body.empty());
  if (req.path == "/readyz") Check(res.status == (ready ? 200 : 500) && res.body.empty());
  if (req.path == "/infoz") {
    Check(res.status == 200);
    Check(res.body ==
          (ready ? R"({"service_name":"korvane","readiness_conditions":{"service":true}})"
                 : R"({"service_name":"korvane","readiness_conditions":{"service":false}})"));
  }
}

// Renders the answer as the server would send it.
void Send(Response res, unsigned version, bool keep_alive, bool head) {
  korvane::http::detail::BeastResponse out;
  korvane::http::detail::ToBeast(std::move(res), version, keep_alive, head, out);
  std::ostringstream wire;
  wire << out;
  Check(wire.str().starts_with("HTTP/1."));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Fixture& fixture = TheFixture();
  const bool ready = (data[0] & 1) != 0;
  fixture.service->SetConditionState(ready);
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  while (!input.empty()) {
    bhttp::request_parser<bhttp::string_body> parser;  // Beast's standard limits
    parser.eager(true);
    boost::beast::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(input.data(), input.size()), ec);
    input.remove_prefix(used);
    if (ec == bhttp::error::need_more) {
      if (used != 0 && !parser.is_done()) continue;  // cannot happen: put takes all it can
      parser.put_eof(ec);                            // the client stopped sending
    }
    if (ec) {
      // The server answers what it can name, then closes.
      if (ec == bhttp::error::header_limit) {
        Send(Response::Text(431, "431 Request Header Fields Too Large\n"), 11, false, false);
      } else if (ec == bhttp::error::body_limit) {
        Send(Response::Text(413, "413 Request Entity Too Large\n"), 11, false, false);
      } else {
        Send(Response::Text(400, "400 Bad Request\n"), 11, false, false);
      }
      return 0;
    }
    if (!parser.is_done()) return 0;

    korvane::http::detail::BeastRequest msg = parser.release();
    const bool keep_alive = msg.keep_alive();
    const unsigned version = msg.version();
    const bool head = msg.method() == bhttp::verb::head;
    Request req = korvane::http::detail::FromBeast(msg, "127.0.0.1:40000");
    Response res = fixture.router.Serve(req);
    Check(res.status == 200 || res.status == 404 || res.status == 405 || res.status == 500);
    CheckProbe(req, res, ready);
    Send(std::move(res), version, keep_alive, head);
    if (!keep_alive) return 0;
  }
  return 0;
}
