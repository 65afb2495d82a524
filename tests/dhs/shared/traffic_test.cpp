#include "dhs/shared/traffic.hpp"

#include <gtest/gtest.h>

#include "chainmonitoring/chainmonitoring.hpp"
#include "chainmonitoring/testing.hpp"
#include "dhs/shared/handlers.hpp"
#include "metrics/counter.hpp"

namespace korvane::dhs {
namespace {

using chainmonitoring::kPrefixFromRS;
using chainmonitoring::kPrefixToRS;

std::int64_t Rate(std::string_view title, std::string_view subtitle) {
  auto r = chainmonitoring::Rate(title, subtitle);
  return r ? static_cast<std::int64_t>(r->GetValue()) : -1;
}

// Runs first in its own process (each test does, under ctest): nothing has been counted yet.
TEST(DatagramTotal, IsRegisteredWhenTheProcessStarts) {
  auto again = metrics::CounterVec::New("datagram_total", "The total number of UDP datagrams.",
                                        {"device", "datagram", "direction", "result"});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(),
            "duplicate metrics collector registration attempted: datagram_total");
}

TEST(RecordRate, CountsOnceInEachBackEnd) {
  chainmonitoring::ResetForTesting();
  struct Case {
    chainmonitoring::Prefix prefix;
    const char *direction, *datagram, *result;
    const char *title, *subtitle, *kind;
  };
  const Case cases[] = {
      {kPrefixFromRS, "rx", "", "nok", "FromRS_DHS", "received_nok", "unknown"},
      {kPrefixFromRS, "rx", "md0c", "ok", "FromRS_DHS", "md0c_received_ok", "md0c"},
      {kPrefixFromRS, "rx", "pd0c", "nok", "FromRS_DHS", "pd0c_received_nok", "pd0c"},
      {kPrefixFromRS, "rx", "dhs_trdp", "ok", "FromRS_DHS", "dhs_trdp_received_ok", "dhs_trdp"},
      {kPrefixToRS, "tx", "md030a", "ok", "ToRS_DHS", "md030a_sent_ok", "md030a"},
  };
  for (const auto &c : cases) {
    const double before = DatagramTotal().Value({"DHS", c.kind, c.direction, c.result});
    RecordRate(c.prefix, c.direction, c.datagram, c.result);
    EXPECT_EQ(Rate(c.title, c.subtitle), 1) << c.subtitle;
    EXPECT_EQ(DatagramTotal().Value({"DHS", c.kind, c.direction, c.result}), before + 1)
        << c.subtitle;
  }
}

TEST(DatagramCounter, CountsAsRecordRateWithoutLookups) {
  chainmonitoring::ResetForTesting();
  const DatagramCounter unknown(kPrefixFromRS, "rx", "", "nok");
  const DatagramCounter decoded(kPrefixFromRS, "rx", "pd0c", "ok");
  const DatagramCounter requested(kPrefixToRS, "tx", "md030a", "ok");
  const double before = DatagramTotal().Value({"DHS", "pd0c", "rx", "ok"});
  const double unknown_before = DatagramTotal().Value({"DHS", "unknown", "rx", "nok"});
  for (int i = 0; i < 3; ++i) decoded.Increment();
  unknown.Increment();
  requested.Increment();
  RecordRate(kPrefixFromRS, "rx", "pd0c", "ok");  // the general form adds to the same counts
  EXPECT_EQ(Rate("FromRS_DHS", "pd0c_received_ok"), 4);
  EXPECT_EQ(Rate("FromRS_DHS", "received_nok"), 1);
  EXPECT_EQ(Rate("ToRS_DHS", "md030a_sent_ok"), 1);
  EXPECT_EQ(DatagramTotal().Value({"DHS", "pd0c", "rx", "ok"}), before + 4);
  EXPECT_EQ(DatagramTotal().Value({"DHS", "unknown", "rx", "nok"}), unknown_before + 1);

  // A refused name is still counted in datagram_total.
  const double refused_before = DatagramTotal().Value({"DHS", "bad kind", "rx", "ok"});
  const DatagramCounter refused(kPrefixFromRS, "rx", "bad kind", "ok");
  refused.Increment();
  EXPECT_EQ(DatagramTotal().Value({"DHS", "bad kind", "rx", "ok"}), refused_before + 1);
}

TEST(RecordRate, RefusedNameStillCountsInPrometheus) {
  const double before = DatagramTotal().Value({"DHS", "bad kind", "rx", "ok"});
  RecordRate(kPrefixFromRS, "rx", "bad kind", "ok");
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
