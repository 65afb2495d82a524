// The floor against which the service's cost per document is measured: one thread, a blocking
// receive of one datagram, one libcurl PUT of a device-status document of the real size on a
// kept-alive connection, and nothing else (no decoding, no queues, no metrics, no logging).
// bench/compare.sh runs it and the service in turn against the same HTTP sink.
//
//   korvane_minimal_loop LISTEN ENDPOINT [BODY_FILE]
//   korvane_minimal_loop 127.0.0.1:27398 http://127.0.0.1:27390/api/v1/devicestatus
//
// The body is a first-generation PD0C document as the service renders it (20 properties,
// 2991 bytes), unless a file gives another. SIGINT or SIGTERM ends the loop; the counts go to
// standard error.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::atomic<bool> stop_requested{false};

void OnSignal(int /*signal*/) { stop_requested = true; }

// A PD0C document of the real shape and size: the header, one device "DHS" and its twenty
// properties, each stamped with the same timestamp.
std::string SampleDocument() {
  static constexpr std::array<std::pair<const char*, const char*>, 20> kProperties = {{
      {"ETH_EMS_Timestamp", "1797326847"},
      {"ETH_EMS_Coach_number", "1"},
      {"ETH_EMS_PD_Rx", "1"},
      {"ETH_EMS_PD_Tx", "1"},
      {"ETH_EMS_Energy_measure_quality", "1"},
      {"ETH_EMS_Traction_energy", "36"},
      {"ETH_EMS_Catenary_voltage", "147"},
      {"ETH_EMS_GPS_quality_flag", "0"},
      {"ETH_EMS_Time_quality_flag", "1"},
      {"ETH_EMS_Time_requested_CEBD", "1797326700"},
      {"ETH_EMS_Active_energy_used", "43363"},
      {"ETH_EMS_Active_energy_generated", "5420"},
      {"ETH_EMS_Internal_clock", "false"},
      {"ETH_EMS_Internal_power_supplies", "false"},
      {"ETH_EMS_Internal_supercapacitor", "false"},
      {"ETH_EMS_MSAV_Communication", "false"},
      {"ETH_EMS_Electronic_status", "false"},
      {"ETH_EMS_GPS_Ready", "false"},
      {"ETH_EMS_GPS_NorthSouth", "true"},
      {"ETH_EMS_GPS_EastWest", "true"},
  }};
  const std::string time = "2026-12-15T09:27:28.003Z";
  std::string doc = R"({"ZRT-Header":{"rollingStockNumber":"94-85-0501-001","timeOfGeneration":")" +
                    time +
                    R"("},"Device":[{"deviceIdentification":"DHS","deviceIsAvailable":true,)" +
                    R"("DeviceProperty":[)";
  for (std::size_t i = 0; i < kProperties.size(); ++i) {
    if (i > 0) doc += ',';
    doc += R"({"propertyName":")";
    doc += kProperties[i].first;
    doc += R"(","propertyIsAvailable":true,"propertyValue":")";
    doc += kProperties[i].second;
    doc += R"(","timeOfMeasurement":")" + time + R"("})";
  }
  doc += "]}]}";
  return doc;
}

std::size_t Discard(char* /*data*/, std::size_t size, std::size_t count, void* /*user*/) {
  return size * count;
}

int Usage() {
  std::fprintf(stderr, "usage: korvane_minimal_loop LISTEN_IP:PORT ENDPOINT_URL [BODY_FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return Usage();
  const std::string listen = argv[1];
  const std::string endpoint = argv[2];
  std::string body = SampleDocument();
  if (argc == 4) {
    std::ifstream in(argv[3], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "minimal-loop: cannot read %s\n", argv[3]);
      return 1;
    }
    body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  const auto colon = listen.rfind(':');
  if (colon == std::string::npos) return Usage();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::atoi(listen.c_str() + colon + 1)));
  if (::inet_pton(AF_INET, listen.substr(0, colon).c_str(), &addr.sin_addr) != 1) return Usage();
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "minimal-loop: cannot listen on %s: %s\n", listen.c_str(),
                 std::strerror(errno));
    return 1;
  }

  // Without SA_RESTART, a signal ends the blocking receive with EINTR.
  struct sigaction action{};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);

  // The PUT as the service makes it: HTTP/1.1, one kept-alive connection, a JSON content type,
  // no "Expect: 100-continue", a 1-second time-out, the answer's body thrown away.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, endpoint.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 1000L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);

  std::fprintf(stderr, "minimal-loop: listening on %s, %zu-byte body to %s\n", listen.c_str(),
               body.size(), endpoint.c_str());
  unsigned long long received = 0;
  unsigned long long accepted = 0;
  unsigned long long failed = 0;
  std::array<char, 2048> buffer{};
  while (!stop_requested) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) continue;  // EINTR: the loop condition decides
    ++received;
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK &&
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
        (status == 200 || status == 204)) {
      ++accepted;
    } else {
      ++failed;
    }
  }
  std::fprintf(stderr,
               "minimal-loop: %llu datagrams received, %llu documents accepted, %llu failed\n",
               received, accepted, failed);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  ::close(fd);
  return 0;
}
