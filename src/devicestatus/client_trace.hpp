#pragma once

// Hands the connection-phase events that the HTTP client reports for one request on to the
// chain-monitoring trace that times it.
//
//   auto trace = chainmonitoring::WithClientTrace("ToKAVU_Korvane");
//   devicestatus::ClientTraceAdapter hooks(**trace);
//   request.trace = &hooks;   // for the one Do() of this request
// Thread-safety: as the HTTPClientTrace it forwards to; belongs to one request.

#include "chainmonitoring/http_trace.hpp"
#include "http/client.hpp"

namespace korvane::devicestatus {

class ClientTraceAdapter final : public http::ClientTrace {
 public:
  // `trace` must outlive the adapter.
  explicit ClientTraceAdapter(chainmonitoring::HTTPClientTrace& trace) noexcept : trace_(trace) {}

  void DNSStart() noexcept override { trace_.DNSStart(); }
  void DNSDone() noexcept override { trace_.DNSDone(); }
  void ConnectStart() noexcept override { trace_.ConnectStart(); }
  void ConnectDone(bool /*ok*/) noexcept override { trace_.ConnectDone(); }
  void GotConn(bool /*reused*/) noexcept override { trace_.GotConn(); }

 private:
  chainmonitoring::HTTPClientTrace& trace_;
};

}  // namespace korvane::devicestatus
