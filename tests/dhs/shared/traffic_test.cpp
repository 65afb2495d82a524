#include "dhs/shared/traffic.hpp"

#include <gtest/gtest.h>

#include "chainmonitoring/chainmonitoring.hpp"
#include "chainmonitoring/testing.hpp"
#include "dhs/shared/handlers.hpp"

namespace korvane::dhs {
namespace {

using chainmonitoring::kPrefixFromRs;
using chainmonitoring::kPrefixToRs;

std::int64_t Rate(std::string_view title, std::string_view subtitle) {
  auto r = chainmonitoring::Rate(title, subtitle);
  return r ? r->GetValue() : -1;
}

TEST(RecordRate, CountsOnceInEachBackEnd) {
  chainmonitoring::ResetForTesting();
  struct Case {
    chainmonitoring::Prefix prefix;
    const char *direction, *datagram, *result;
    const char *title, *subtitle, *kind;
  };
  const Case cases[] = {
      {kPrefixFromRs, "rx", "", "nok", "FromRS_DHS", "received_nok", "unknown"},
      {kPrefixFromRs, "rx", "md0c", "ok", "FromRS_DHS", "md0c_received_ok", "md0c"},
      {kPrefixFromRs, "rx", "pd0c", "nok", "FromRS_DHS", "pd0c_received_nok", "pd0c"},
      {kPrefixFromRs, "rx", "dhs_trdp", "ok", "FromRS_DHS", "dhs_trdp_received_ok", "dhs_trdp"},
      {kPrefixToRs, "tx", "md030a", "ok", "ToRS_DHS", "md030a_sent_ok", "md030a"},
  };
  for (const auto &c : cases) {
    const double before = DatagramTotal().Value({"DHS", c.kind, c.direction, c.result});
    RecordRate(c.prefix, c.direction, c.datagram, c.result);
    EXPECT_EQ(Rate(c.title, c.subtitle), 1) << c.subtitle;
    EXPECT_EQ(DatagramTotal().Value({"DHS", c.kind, c.direction, c.result}), before + 1)
        << c.subtitle;
  }
}

TEST(RecordRate, RefusedNameStillCountsInPrometheus) {
  const double before = DatagramTotal().Value({"DHS", "bad kind", "rx", "ok"});
  RecordRate(kPrefixFromRs, "rx", "bad kind", "ok");
  EXPECT_EQ(DatagramTotal().Value({"DHS", "bad kind", "rx", "ok"}), before + 1);
}

TEST(ResolveBitmask, TrueWhenAnyMaskedBitIsSet) {
  EXPECT_EQ(ResolveBitmask(0x01, 0x01), "true");
  EXPECT_EQ(ResolveBitmask(0x82, 0x80), "true");
  EXPECT_EQ(ResolveBitmask(0x7F, 0x80), "false");
  EXPECT_EQ(ResolveBitmask(0xFF, 0x00), "false");
}

}  // namespace
}  // namespace korvane::dhs
