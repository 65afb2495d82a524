#pragma once

// One connection of the server: reads requests one after another, answers each through the
// server's handler, and closes when the peer goes, a time-out passes, shutdown asks, or the
// connection is evicted to make room.
// Thread-safety: runs on its own strand; ShutdownClose() and Evict() may be called from any
// thread, and `shared` only under the lock of the server's Admission.

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/detail/asio.hpp"
#include "http/detail/beast_message.hpp"
#include "http/detail/server_core.hpp"
#include "logging/log.hpp"

namespace korvane::http::detail {

// One connection: reads requests one after another and answers each through the handler.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(TCP::socket&& socket, ServerCore& core) : stream_(std::move(socket)), core_(core) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = FormatEndpoint(ep);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { core_.Connections().Unregister(*this); }

  void Run() {
    if (!core_.Connections().Register(*this)) return CloseNow();
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      self->core_.Connections().Waiting(*self);
      self->DoReadHeader();
    });
  }

  // At shutdown: closes at once unless a request is being answered; then after its answer.
  void ShutdownClose() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      self->closing_ = true;
      if (!self->busy_) self->CloseNow();
    });
  }

  // Makes room for a new connection; chosen while no handler runs for it, and BeginAnswer()
  // refuses it from now on. An answer being written is cut off.
  void Evict() {
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->CloseNow(); });
  }

  enum class Phase {
    kWaiting,   // idle, or reading a request: waits on the peer
    kHandling,  // the handler runs: the server's own work, never cut off
    kWriting,   // the answer goes out: waits on the peer once the socket takes no more
  };
  // Guarded by the lock of the server's Admission.
  struct Shared {
    bool open = false;     // counted against the limit
    bool evicted = false;  // closed to make room; must not begin an answer
    Phase phase = Phase::kWaiting;
    // When the peer last moved things on: the start of the wait for a request, or the last
    // bytes of an answer it took. The connection stalled longest makes room first.
    std::chrono::steady_clock::time_point waiting_since = std::chrono::steady_clock::now();
    // Answers begun on this connection. One that has had an answer makes room before one still
    // waiting for its first.
    std::uint64_t answers = 0;
  };
  Shared shared;

 private:
  // How long a closing connection keeps reading what the peer still sends, so that our last
  // answer is not lost to a reset caused by unread input.
  static constexpr std::chrono::milliseconds kLingerTime{500};

  static std::string FormatEndpoint(const TCP::endpoint& ep) {
    auto addr = ep.address();
    if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
      addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
    }
    if (addr.is_v6()) return fmt::format("[{}]:{}", addr.to_string(), ep.port());
    return fmt::format("{}:{}", addr.to_string(), ep.port());
  }

  static bool IsParseError(const beast::error_code& ec) {
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category();
  }

  void DoReadHeader() {
    parser_.emplace();  // Beast's standard limits: 8 KiB of headers, 1 MiB of body
    stream_.expires_after(core_.Options().read_header_timeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             beast::bind_front_handler(&Session::OnReadHeader, shared_from_this()));
  }

  // Between requests there is no time-out: wait for the first byte, then time the headers.
  void DoWaitIdle() {
    stream_.expires_never();
    stream_.socket().async_wait(TCP::socket::wait_read,
                                [self = shared_from_this()](beast::error_code ec) {
                                  if (ec || self->closing_) return self->CloseNow();
                                  self->core_.Connections().Waiting(*self);
                                  self->DoReadHeader();
                                });
  }

  void OnReadHeader(beast::error_code ec, std::size_t) {
    if (ec) return OnReadError(ec);
    stream_.expires_never();
    if (parser_->is_done()) return HandleRequest();
    auto expect = parser_->get()[bhttp::field::expect];
    if (beast::iequals(expect, "100-continue")) {
      continue_ =
          bhttp::response<bhttp::empty_body>(bhttp::status::continue_, parser_->get().version());
      stream_.expires_after(core_.Options().write_stall_timeout);  // a few bytes: all or nothing
      bhttp::async_write(stream_, continue_,
                         [self = shared_from_this()](beast::error_code wec, std::size_t) {
                           if (wec || self->closing_) return self->CloseNow();
                           self->stream_.expires_never();
                           self->DoReadBody();
                         });
      return;
    }
    DoReadBody();
  }

  void DoReadBody() {
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->OnReadError(ec);
                        self->HandleRequest();
                      });
  }

  void OnReadError(const beast::error_code& ec) {
    if (ec == net::error::operation_aborted) return CloseNow();  // closed by shutdown or evicted
    if (ec == bhttp::error::header_limit) {
      return AnswerAndClose(Response::Text(431, "431 Request Header Fields Too Large\n"));
    }
    if (ec == bhttp::error::body_limit) {
      return AnswerAndClose(Response::Text(413, "413 Request Entity Too Large\n"));
    }
    if (IsParseError(ec) && ec != bhttp::error::end_of_stream &&
        ec != bhttp::error::partial_message) {
      return AnswerAndClose(Response::Text(400, "400 Bad Request\n"));
    }
    CloseNow();  // peer gone, time-out, or a socket failure
  }

  void HandleRequest() {
    if (!BeginAnswer()) return;
    BeastRequest msg = parser_->release();
    Request req = FromBeast(msg, remote_);
    Response res = core_.Serve(req);
    bool keep_alive = msg.keep_alive() && !core_.Connections().ShuttingDown();
    Send(std::move(res), msg.version(), keep_alive, msg.method() == bhttp::verb::head);
  }

  void AnswerAndClose(Response res) {
    if (!BeginAnswer()) return;
    Send(std::move(res), 11, false, false);
  }

  bool BeginAnswer() {
    if (!core_.Connections().BeginAnswer(*this)) {
      CloseNow();
      return false;
    }
    busy_ = true;
    return true;
  }

  void EndAnswer() {
    busy_ = false;
    core_.Connections().EndAnswer(*this);
  }

  void Send(Response res, unsigned version, bool keep_alive, bool head) {
    try {
      ToBeast(std::move(res), version, keep_alive, head, res_);
    } catch (const std::exception& e) {
      logging::With("error", e.what()).Error("http response could not be built");
      EndAnswer();
      return CloseNow();
    }
    core_.Connections().WriteProgress(*this);
    serializer_.emplace(res_);
    DoWrite(keep_alive);
  }

  // Writes the answer piece by piece, each piece with the stall time-out: a peer that reads
  // slowly is served, one that stops reading loses the connection.
  void DoWrite(bool keep_alive) {
    stream_.expires_after(core_.Options().write_stall_timeout);
    bhttp::async_write_some(
        stream_, *serializer_,
        beast::bind_front_handler(&Session::OnWriteSome, shared_from_this(), keep_alive));
  }

  void OnWriteSome(bool keep_alive, beast::error_code ec, std::size_t written) {
    if (!ec && !serializer_->is_done()) {
      if (written > 0) core_.Connections().WriteProgress(*this);
      return DoWrite(keep_alive);
    }
    serializer_.reset();
    OnWrite(keep_alive, ec);
  }

  void OnWrite(bool keep_alive, beast::error_code ec) {
    EndAnswer();
    if (ec) return CloseNow();
    if (!keep_alive || closing_) return CloseLingering();
    if (buffer_.size() > 0) return DoReadHeader();  // pipelined request already buffered
    DoWaitIdle();
  }

  // Half-closes, then drains the peer's input for a moment before the socket closes.
  void CloseLingering() {
    beast::error_code ec;
    stream_.socket().shutdown(TCP::socket::shutdown_send, ec);
    if (ec) return CloseNow();
    buffer_.consume(buffer_.size());
    stream_.expires_after(kLingerTime);
    DoDrain();
  }

  void DoDrain() {
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->buffer_.consume(self->buffer_.size());
                              if (ec || self->closing_) return self->CloseNow();
                              self->DoDrain();
                            });
  }

  void CloseNow() {
    stream_.close();  // the socket and its time-out timer
    core_.Connections().ConnectionClosed(*this);
  }

  beast::tcp_stream stream_;
  ServerCore& core_;  // outlives every session: they live in its io_context
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  BeastResponse res_;
  std::optional<bhttp::response_serializer<bhttp::string_body>> serializer_;  // of res_
  bhttp::response<bhttp::empty_body> continue_;
  std::string remote_;
  bool busy_ = false;     // between a complete request and its written answer
  bool closing_ = false;  // shutdown asked for the connection to end
};

}  // namespace korvane::http::detail
