#include "dhs/shared/traffic.hpp"

#include <gtest/gtest.h>

#include "chainmonitoring/chainmonitoring.hpp"
#include "dhs/shared/handlers.hpp"

namespace korvane::dhs {
namespace {

using chainmonitoring::PrefixFromRS;
using chainmonitoring::PrefixToRS;

std::int64_t rate(std::string_view title, std::string_view subtitle) {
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
      {PrefixFromRS, "rx", "", "nok", "FromRS_DHS", "received_nok", "unknown"},
      {PrefixFromRS, "rx", "md0c", "ok", "FromRS_DHS", "md0c_received_ok", "md0c"},
      {PrefixFromRS, "rx", "pd0c", "nok", "FromRS_DHS", "pd0c_received_nok", "pd0c"},
      {PrefixFromRS, "rx", "dhs_trdp", "ok", "FromRS_DHS", "dhs_trdp_received_ok", "dhs_trdp"},
      {PrefixToRS, "tx", "md030a", "ok", "ToRS_DHS", "md030a_sent_ok", "md030a"},
  };
  for (const auto& c : cases) {
    const double before = datagramTotal().Value({"DHS", c.kind, c.direction, c.result});
    recordRate(c.prefix, c.direction, c.datagram, c.result);
    EXPECT_EQ(rate(c.title, c.subtitle), 1) << c.subtitle;
    EXPECT_EQ(datagramTotal().Value({"DHS", c.kind, c.direction, c.result}), before + 1)
        << c.subtitle;
  }
}

TEST(RecordRate, RefusedNameStillCountsInPrometheus) {
  const double before = datagramTotal().Value({"DHS", "bad kind", "rx", "ok"});
  recordRate(PrefixFromRS, "rx", "bad kind", "ok");
  EXPECT_EQ(datagramTotal().Value({"DHS", "bad kind", "rx", "ok"}), before + 1);
}

TEST(ResolveBitmask, TrueWhenAnyMaskedBitIsSet) {
  EXPECT_EQ(resolveBitmask(0x01, 0x01), "true");
  EXPECT_EQ(resolveBitmask(0x82, 0x80), "true");
  EXPECT_EQ(resolveBitmask(0x7F, 0x80), "false");
  EXPECT_EQ(resolveBitmask(0xFF, 0x00), "false");
}

}  // namespace
}  // namespace korvane::dhs
