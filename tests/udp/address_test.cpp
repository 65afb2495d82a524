/*
 * Checks the step from "host:port" text to an IPv4 socket address and back, as a table of named
 * cases run through one parameterized test. A case either resolves and must format to the expected
 * text, or fails and must give an error containing the expected words.
 */
#include "udp/address.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace korvane::udp {
namespace {

using ::testing::HasSubstr;

struct AddressCase {
  std::string name;
  std::string address;
  std::string formatted;  // empty: resolving must fail
  // The default lets the rows that resolve leave this out.
  std::string error{};
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class ResolveUDPAddrTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ResolveUDPAddrTest, ResolvesOrSaysWhatIsWrong) {
  const AddressCase& c = GetParam();
  const auto addr = ResolveUDPAddr(c.address);
  if (c.formatted.empty()) {
    ASSERT_FALSE(addr.has_value());
    EXPECT_THAT(addr.error().Text(), HasSubstr(c.error));
    return;
  }
  ASSERT_TRUE(addr.has_value()) << addr.error().Text();
  EXPECT_EQ(addr->sin_family, AF_INET);
  EXPECT_EQ(FormatAddr(*addr), c.formatted);
}

// 65536 is one past the largest 16-bit port. The names become part of the test names, so they must
// be unique and hold no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Addresses, ResolveUDPAddrTest,
    ::testing::Values(AddressCase{"Literal", "10.0.0.20:50000", "10.0.0.20:50000"},
                      AddressCase{"EmptyHostIsEveryInterface", ":17224", "0.0.0.0:17224"},
                      AddressCase{"HostName", "localhost:9", "127.0.0.1:9"},
                      AddressCase{"PortZero", "127.0.0.1:0", "127.0.0.1:0"},
                      AddressCase{"NoPort", "10.0.0.20", "", "missing port in address"},
                      AddressCase{"PortTooLarge", "10.0.0.20:65536", "", "invalid port"},
                      AddressCase{"PortNotANumber", "10.0.0.20:http", "", "invalid port"},
                      AddressCase{"NegativePort", "10.0.0.20:-1", "", "invalid port"},
                      AddressCase{"UnknownHost", "no-such-host.invalid:1", "",
                                  "lookup no-such-host.invalid"}),
    [](const ::testing::TestParamInfo<AddressCase>& param) { return param.param.name; });

}  // namespace
}  // namespace korvane::udp
