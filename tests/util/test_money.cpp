/*
 * Checks the money helpers. r2 rounds the stored binary value to two decimals with ties to even,
 * and never gives negative zero. fmt groups thousands and shows two fixed decimals, while
 * shortest, percent and close cover round-trip text, ratios and a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "util/money.h"

TEST(Money, R2RoundsTheExactBinaryValueTiesToEven) {
  struct Case {
    double in, out;
  };
  const Case cases[] = {
      {2.675, 2.67},    // 2.67499999... in binary
      {1.005, 1.0},     // 1.00499999...
      {0.125, 0.12},    // exact tie, even digit
      {0.375, 0.38},    // exact tie, even digit up
      {-0.125, -0.12},  // ties on negatives too
      {2.665, 2.67},    // 2.66500000000000003552...
      {1234567.891, 1234567.89},
      {-1234.005, -1234.01},  // -1234.00500000000010...
      {0.1 + 0.2, 0.3},
      {1e15 + 0.3, 1e15 + 0.3},  // large values take the exact path
      {-0.001, 0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(money::r2(c.in), c.out) << c.in;
  // Values that round to zero must come back as +0, so the text can never show "-0.00".
  EXPECT_FALSE(std::signbit(money::r2(-0.0)));
  EXPECT_FALSE(std::signbit(money::r2(-0.004)));
  EXPECT_TRUE(std::isnan(money::r2(NAN)));
}

TEST(Money, TextsCarrySeparatorsAndFixedDecimals) {
  struct Case {
    double in;
    const char* out;
  };
  const Case cases[] = {
      {1234567.8, "1,234,567.80"}, {-1234, "-1,234.00"}, {0, "0.00"},       {-0.001, "0.00"},
      {999.995, "1,000.00"},       {100, "100.00"},      {2.675, "2.67"},   {-999999.999, "-1,000,000.00"},
  };
  // 999.995 gives "1,000.00", so grouping is applied after rounding and the carry adds a new
  // group.
  for (const auto& c : cases) EXPECT_EQ(money::fmt(c.in), c.out) << c.in;
  EXPECT_EQ(money::fmt_grouped(12345.4, 0), "12,345");
  EXPECT_EQ(money::fixed(0.4531 * 100, 1), "45.3");
  EXPECT_EQ(money::percent(453.1, 1000), "45.3%");
  // A zero denominator gives a dash instead of dividing.
  EXPECT_EQ(money::percent(1, 0), "—");
}

TEST(Money, ShortestRoundTripAndTolerance) {
  EXPECT_EQ(money::shortest(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(money::shortest(1234.5), "1234.5");
  EXPECT_TRUE(money::close(100.00, 100.02));
  // The tolerance lies between 0.02 and 0.03: 100.02 counts as close, 100.03 does not.
  EXPECT_FALSE(money::close(100.00, 100.03));
}
