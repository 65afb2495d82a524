// The status sink as a field engineer runs it: a real process taking PUTs over loopback.
#include "tools/status_sink/status_sink.hpp"

#include <csignal>
#include <future>

#include "support/http_probe.hpp"
#include "tools/tool_process.hpp"

namespace korvane::testsupport {
namespace {

constexpr const char* kSink = KORVANE_STATUS_SINK_BINARY;
// The port digits follow this text directly, because PortAfter parses from the first character
// after it. If the tool's wording differs, PortAfter waits 10 s and returns 0, and the ASSERT_GT
// after it ends the test.
constexpr const char* kListening = "status-sink listening on 127.0.0.1:";

TEST(StatusSink, PrintsEachPutCompactAndAnswersTheChosenStatus) {
  // Port 0 lets the kernel pick a free port, so runs cannot collide on a fixed one; the real
  // number is read back from the listening line.
  ToolRun sink(kSink, {"--listen", "127.0.0.1:0", "--status", "204"});
  const int port = sink.PortAfter(kListening);
  ASSERT_GT(port, 0) << sink->Output();

  const auto put = HTTPRequest(port, "PUT", "/api/v1/devicestatus",
                               "{ \"zrtHeader\" : { \"rollingStockNumber\" : \"94-85\" } }");
  EXPECT_EQ(put.status, 204);
  EXPECT_TRUE(sink->WaitForOutput("PUT /api/v1/devicestatus", 5s)) << sink->Output();
  // Equality on stdout shows that the request line awaited above does not go there: stdout carries
  // just the bodies, ready to be piped on.
  EXPECT_EQ(sink->StdoutText(), "{\"zrtHeader\":{\"rollingStockNumber\":\"94-85\"}}\n");

  for (const char* method : {"GET", "POST", "DELETE"}) {
    const auto other = HTTPRequest(port, method, "/api/v1/devicestatus");
    EXPECT_EQ(other.status, 405) << method;
    EXPECT_NE(other.headers.find("Allow: PUT"), std::string::npos) << other.headers;
  }
  // A refused request leaves no trace on stdout either.
  EXPECT_EQ(sink->StdoutText().find("GET"), std::string::npos);

  sink->Signal(SIGTERM);
  EXPECT_EQ(sink->Wait(10s), 0) << sink->Output();
}

TEST(StatusSink, PrettyQuietPrintsIndentedDocumentsOnly) {
  ToolRun sink(kSink, {"--listen=127.0.0.1:0", "--pretty", "--quiet"});
  const int port = sink.PortAfter(kListening);
  ASSERT_GT(port, 0) << sink->Output();

  // Without --status the answer is 200, and the second body shows that text which is no JSON gets
  // the same answer.
  EXPECT_EQ(HTTPRequest(port, "PUT", "/x", R"({"devices":[{"isAvailable":false}]})").status, 200);
  EXPECT_EQ(HTTPRequest(port, "PUT", "/x", "not json").status, 200);
  // Waits for the later of the two bodies, so the first is already printed when stdout is compared
  // as a whole.
  ASSERT_TRUE(sink->WaitForOutput("not json", 5s)) << sink->Output();
  EXPECT_EQ(sink->StdoutText(),
            "{\n  \"devices\": [\n    {\n      \"isAvailable\": false\n    }\n  ]\n}\nnot json\n");
  // Nothing beyond the listening line: no request lines, no log lines.
  EXPECT_EQ(sink->StderrText(), std::string(kListening) + std::to_string(port) + "\n");

  sink->Signal(SIGINT);
  EXPECT_EQ(sink->Wait(10s), 0) << sink->Output();
}

TEST(StatusSink, DelaysTheAnswerAndAStopEndsTheDelay) {
  ToolRun fast(kSink, {"--listen", "127.0.0.1:0", "--delay", "300ms", "--status", "503"});
  const int port = fast.PortAfter(kListening);
  ASSERT_GT(port, 0) << fast->Output();
  // Taken before the request is sent, so connection time can only lengthen the measured span,
  // never hide a missing delay.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HTTPRequest(port, "PUT", "/", "{}").status, 503);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  fast->Signal(SIGTERM);
  EXPECT_EQ(fast->Wait(10s), 0);

  // A signal during a long delay answers the request at once and ends the process cleanly.
  ToolRun slow(kSink, {"--listen", "127.0.0.1:0", "--delay", "1m"});
  const int slow_port = slow.PortAfter(kListening);
  ASSERT_GT(slow_port, 0) << slow->Output();
  // HTTPRequest blocks until the answer comes, so it runs on its own thread while this one sends
  // the signal.
  auto answer = std::async(std::launch::async,
                           [&] { return HTTPRequest(slow_port, "PUT", "/", "[1]", 20000); });
  // The body is printed before the delay runs out. Seeing it means the request is being held, so
  // the signal lands inside the one-minute delay and not before the request.
  ASSERT_TRUE(slow->WaitForOutput("[1]\n", 5s)) << slow->Output();
  const auto stopped_at = std::chrono::steady_clock::now();
  slow->Signal(SIGINT);
  EXPECT_EQ(slow->Wait(10s), 0) << slow->Output();
  EXPECT_EQ(answer.get().status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 5s);
}

TEST(StatusSink, BadCommandLineEndsWithStatusTwo) {
  // The first element spells out its type so that the list's type can be deduced; the other braces
  // convert to it. 99 and 600 lie just outside the HTTP status range of 100 to 599.
  for (std::vector<std::string> args : {std::vector<std::string>{"--status", "99"},
                                        {"--status", "600"},
                                        {"--delay", "soon"},
                                        {"--listen", "nohost"},
                                        {"--bogus"}}) {
    ToolRun sink(kSink, args);
    EXPECT_EQ(sink->Wait(10s), 2) << args[0] << " " << sink->Output();
  }
}

}  // namespace
}  // namespace korvane::testsupport
