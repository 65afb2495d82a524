#pragma once

// Sends datagrams to one UDP target in batches, one sendmmsg per batch, and tells the caller
// what became of each: sent, or failed with an errno. Every datagram sent also goes into the
// capture file when there is one, with the addresses it really had on the wire.
//
//   auto sender = DatagramSender::Open(target, report);
//   (*sender)->Add(bytes, {"PD0C #1 (69 bytes) to 127.0.0.1:17224", "life=0"});
//   (*sender)->Flush();      // also done by Add when the batch is full
// Thread-safety: a DatagramSender belongs to one thread.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "tools/dhs_sim/pcap_writer.hpp"

namespace korvane::tools {

// What the console says about one datagram; empty when nothing is printed.
struct Note {
  std::string label;    // "PD0C #3 (69 bytes) to 127.0.0.1:17224"
  std::string summary;  // its decoded values on one line
};

class DatagramSender {
 public:
  // Called once per datagram after its batch went out: `error` is 0 when it was sent.
  using Report = std::function<void(const Note& note, int error)>;

  static constexpr std::size_t kBatch = 64;

  // A socket bound to the address from which the system reaches `target`, so that the source
  // address and port are known before the first send. A multicast target is sent to through
  // the interface of index `multicast_interface` (0: the system's default).
  static Result<std::unique_ptr<DatagramSender>> Open(const sockaddr_in& target, Report report,
                                                      unsigned multicast_interface = 0);
  ~DatagramSender();
  DatagramSender(const DatagramSender&) = delete;
  DatagramSender& operator=(const DatagramSender&) = delete;

  // Sent datagrams are written to `capture` (not owned; null: none) from now on.
  void SetCapture(PcapWriter* capture) { capture_ = capture; }

  // Queues a copy of `bytes`; a full batch goes out at once.
  void Add(std::span<const std::uint8_t> bytes, Note note = {});
  // Sends what is queued.
  void Flush();

  std::uint64_t Attempts() const { return attempts_; }  // every datagram added
  std::uint64_t Sent() const { return sent_; }
  std::uint64_t Failed() const { return failed_; }
  // The first error of the capture file, if writing it failed.
  const std::optional<Error>& CaptureError() const { return capture_error_; }
  const sockaddr_in& Local() const { return local_; }
  const sockaddr_in& Target() const { return target_; }

 private:
  DatagramSender(int fd, const sockaddr_in& local, const sockaddr_in& target, Report report);
  void Done(std::size_t index, int error);

  int fd_;
  sockaddr_in local_;
  sockaddr_in target_;
  Report report_;
  PcapWriter* capture_ = nullptr;
  std::optional<Error> capture_error_;

  // The batch: buffers keep their capacity from one batch to the next.
  std::vector<std::vector<std::uint8_t>> payloads_;
  std::vector<Note> notes_;
  std::vector<iovec> iovecs_;
  std::vector<mmsghdr> headers_;
  std::size_t queued_ = 0;

  std::uint64_t attempts_ = 0;
  std::uint64_t sent_ = 0;
  std::uint64_t failed_ = 0;
};

}  // namespace korvane::tools
