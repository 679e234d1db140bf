/*
 * Tests the high-tech enterprise assessment. assess takes a year's R&D total and an Extra profile,
 * and returns three indicators plus a list of warnings. The indicators come in a fixed order:
 * R&D-to-revenue ratio, technical-staff share, high-tech income share. The profile helper builds
 * that Extra from plain numbers. The tail constants hold the shared endings of the ratio warning
 * texts. rd_ratio_threshold and Indicator::text are checked alone, and the later cases trace how
 * each indicator's value, verdict, note and warning come out of one call.
 */
#include "review/rd_hitech.h"

#include <gtest/gtest.h>

#include "deduction/rd_extra.h"

using rd_hitech::assess;
using rd_hitech::Indicator;

using level::Level;
namespace {

// Builds the profile that assess reads. A default of zero stands for a field left unfilled. The
// default flag value is one that adds no high-tech note.
rd_extra::Extra profile(double revenue, double staff = 0, double tech = 0, double hi_income = 0,
                        const std::string& is_hitech = "否") {
  rd_extra::Extra e;
  e.revenue = revenue;
  e.staff_total = staff;
  e.staff_tech = tech;
  e.hi_income = hi_income;
  // The flag goes in through set, not a field. The last test shows that only a yes-value adds the
  // Info warning, so "否", "" and "YES" must not add it.
  e.set("is_hitech", is_hitech);
  return e;
}

// Ending of the warning for a ratio at or above the threshold but below 1.2 times it. The tests
// append it after the margin in percentage points.
const std::string THIN_TAIL = " 个百分点，安全垫较薄。销售收入若在年末冲高，占比会被摊薄，建议提前测算。";
// Ending of the warning for a ratio under the threshold. It follows the shortfall amount in yuan.
const std::string LOW_TAIL =
    " 元。注意高企认定口径比加计扣除口径宽（含未加计的部分），实际可能已达标——请按高企口径复核，"
    "别直接拿这个数下结论。";

}  // namespace

// Each case pins a band edge. Revenue at or below zero has no threshold. Anything above zero but
// under 50 million needs 5%. From 50 million through 200 million inclusive needs 4%, and above 200
// million needs 3%.
TEST(Hitech, ThresholdBandsIncludeTheirUpperEdge) {
  struct Case {
    double revenue;
    std::optional<double> threshold;
  };
  const Case cases[] = {
      {-1.0, std::nullopt},   {0.0, std::nullopt},  {0.01, 5.0},          {49'999'999.99, 5.0},
      {50'000'000.0, 4.0},    {120'000'000.0, 4.0}, {200'000'000.0, 4.0}, {200'000'000.01, 3.0},
      {1'000'000'000.0, 3.0},
  };
  // Streaming the revenue names the failing case in the output.
  for (const auto& c : cases) EXPECT_EQ(rd_hitech::rd_ratio_threshold(c.revenue), c.threshold) << c.revenue;
}

TEST(Hitech, IndicatorText) {
  // A default Indicator has no value, so text() falls back to the no-data wording. basis already
  // holds the guideline citation checked at the end.
  Indicator i;
  EXPECT_EQ(i.text(), "数据不足");
  i.value = 4.5;
  EXPECT_EQ(i.text(), "4.50%");
  // Separators and two decimals apply to the number before the unit, so 1234.5 prints as
  // "1,234.50%".
  i.value = 1234.5;
  EXPECT_EQ(i.text(), "1,234.50%");
  // unit replaces the default "%" suffix, and its leading space is kept, so 3 prints as "3.00 人".
  i.unit = " 人";
  i.value = 3;
  EXPECT_EQ(i.text(), "3.00 人");
  EXPECT_EQ(i.basis, "《高新技术企业认定管理工作指引》（国科发火〔2016〕195号）");
}

// The ratio is rd_total / revenue × 100, stored rounded to two decimals: 123,456.78 over 10
// million is 1.2345678%, compared as 1.23. Below the threshold the indicator fails with a Yellow
// shortfall of threshold × revenue − rd_total (5% × 10,000,000 − 123,456.78 = 376,543.22). From
// the threshold up to, but not including, 1.2 times it, the indicator passes with a Yellow margin
// warning. At 1.2 times or above it is Green.
TEST(Hitech, RdRatioVerdictsAndTexts) {
  struct Case {
    double rd_total, revenue;
    double value, threshold;
    bool ok;
    std::string note;
    Level level;
    std::string text;
  };
  const Case cases[] = {
      // exactly on the threshold: reached, but a thin margin
      {4'000'000, 100'000'000, 4.0, 4.0, true,
       "5,000 万元 ~ 2 亿元，门槛 4%。分子用的是加计扣除口径 4,000,000.00 元，高企认定口径通常更大，本测算偏保守。",
       Level::Yellow, "高企预警：研发费用占销售收入 4.00%，仅高于 4% 门槛 0.00" + THIN_TAIL},
      // exactly 1.2 times the threshold: safe
      {4'800'000, 100'000'000, 4.8, 4.0, true,
       "5,000 万元 ~ 2 亿元，门槛 4%。分子用的是加计扣除口径 4,800,000.00 元，高企认定口径通常更大，本测算偏保守。",
       Level::Green, "研发费用占销售收入 4.80%，高于 4% 门槛，复审安全线以上。"},
      {4'400'000, 100'000'000, 4.4, 4.0, true,
       "5,000 万元 ~ 2 亿元，门槛 4%。分子用的是加计扣除口径 4,400,000.00 元，高企认定口径通常更大，本测算偏保守。",
       Level::Yellow, "高企预警：研发费用占销售收入 4.40%，仅高于 4% 门槛 0.40" + THIN_TAIL},
      {3'000'000, 100'000'000, 3.0, 4.0, false,
       "5,000 万元 ~ 2 亿元，门槛 4%。分子用的是加计扣除口径 3,000,000.00 元，高企认定口径通常更大，本测算偏保守。",
       Level::Yellow, "高企预警：研发费用占销售收入 3.00%，低于 4% 门槛，按加计扣除口径还差约 1,000,000.00" + LOW_TAIL},
      // the lower band edge belongs to the middle band
      {2'000'000, 50'000'000, 4.0, 4.0, true,
       "5,000 万元 ~ 2 亿元，门槛 4%。分子用的是加计扣除口径 2,000,000.00 元，高企认定口径通常更大，本测算偏保守。",
       Level::Yellow, "高企预警：研发费用占销售收入 4.00%，仅高于 4% 门槛 0.00" + THIN_TAIL},
      {123'456.78, 10'000'000, 1.23, 5.0, false,
       "销售收入 < 5,000 万元，门槛 5%。分子用的是加计扣除口径 123,456.78 元，高企认定口径通常更大，本测算偏保守。",
       Level::Yellow, "高企预警：研发费用占销售收入 1.23%，低于 5% 门槛，按加计扣除口径还差约 376,543.22" + LOW_TAIL},
      {9'000'000, 300'000'000, 3.0, 3.0, true,
       "销售收入 > 2 亿元，门槛 3%。分子用的是加计扣除口径 9,000,000.00 元，高企认定口径通常更大，本测算偏保守。",
       Level::Yellow, "高企预警：研发费用占销售收入 3.00%，仅高于 3% 门槛 0.00" + THIN_TAIL},
      // 1.2 times the threshold in the outer bands is safe as well
      {600'000, 10'000'000, 6.0, 5.0, true,
       "销售收入 < 5,000 万元，门槛 5%。分子用的是加计扣除口径 600,000.00 元，高企认定口径通常更大，本测算偏保守。",
       Level::Green, "研发费用占销售收入 6.00%，高于 5% 门槛，复审安全线以上。"},
      {10'800'000, 300'000'000, 3.6, 3.0, true,
       "销售收入 > 2 亿元，门槛 3%。分子用的是加计扣除口径 10,800,000.00 元，高企认定口径通常更大，本测算偏保守。",
       Level::Green, "研发费用占销售收入 3.60%，高于 3% 门槛，复审安全线以上。"},
      // the upper band edge still belongs to the middle band
      {8'000'000, 200'000'000, 4.0, 4.0, true,
       "5,000 万元 ~ 2 亿元，门槛 4%。分子用的是加计扣除口径 8,000,000.00 元，高企认定口径通常更大，本测算偏保守。",
       Level::Yellow, "高企预警：研发费用占销售收入 4.00%，仅高于 4% 门槛 0.00" + THIN_TAIL},
  };
  // profile(revenue) leaves staff and high-tech income at zero, so those indicators stay silent
  // and exactly one warning, the ratio's, is expected.
  for (const auto& c : cases) {
    auto a = assess(c.rd_total, profile(c.revenue));
    ASSERT_EQ(a.indicators.size(), 3u);
    const Indicator& ind = a.indicators[0];
    EXPECT_EQ(ind.name, "研发费用占销售收入比例");
    EXPECT_EQ(ind.value, c.value) << c.rd_total;
    EXPECT_EQ(ind.threshold, c.threshold);
    EXPECT_EQ(ind.ok, c.ok);
    EXPECT_EQ(ind.note, c.note);
    ASSERT_EQ(a.warnings.size(), 1u) << c.rd_total;
    EXPECT_EQ(a.warnings[0].level, c.level);
    EXPECT_EQ(a.warnings[0].text, c.text);
  }
}

TEST(Hitech, UnfilledRevenueGivesNoRatioAndNoWarning) {
  // Revenue is zero while R&D and high-tech income are not. The call must still give no ratio, no
  // threshold and no warning at all.
  auto a = assess(5'000'000, profile(0, 0, 0, 3'000'000));
  ASSERT_EQ(a.indicators.size(), 3u);
  EXPECT_TRUE(a.warnings.empty());
  const Indicator& rd = a.indicators[0];
  EXPECT_FALSE(rd.value);
  EXPECT_FALSE(rd.threshold);
  EXPECT_FALSE(rd.ok);
  EXPECT_EQ(rd.note, "未填「本年销售收入」，无法测算。请在《其他信息表》里补。");
  EXPECT_EQ(rd.text(), "数据不足");
  // high-tech income is filled in, but without revenue it cannot be a share
  const Indicator& hi = a.indicators[2];
  EXPECT_EQ(hi.name, "高新技术产品（服务）收入占比");
  EXPECT_FALSE(hi.value);
  // The 60% threshold is kept even though the value is absent.
  EXPECT_EQ(hi.threshold, 60.0);
  EXPECT_FALSE(hi.ok);
  EXPECT_EQ(hi.note, "未填高新技术产品（服务）收入");
  // When both staff counts are zero, the note asks for them and the 10% threshold is still set.
  const Indicator& staff = a.indicators[1];
  EXPECT_EQ(staff.name, "科技人员占职工总数比例");
  EXPECT_FALSE(staff.value);
  EXPECT_EQ(staff.threshold, 10.0);
  EXPECT_EQ(staff.note, "未填职工总数与科技人员数");
}

// The share is tech / staff × 100, rounded to two decimals. The gap in people is 10% of staff
// minus tech, printed to one decimal: 35 × 0.1 − 3 = 0.5. Exactly 10% passes, and tech above staff
// gives 150% with no cap.
TEST(Hitech, StaffShare) {
  struct Case {
    double staff, tech;
    double value;
    bool ok;
    std::string warning;  // "" for none
  };
  const Case cases[] = {
      {100, 0, 0.0, false, "高企预警：科技人员 0 人 / 职工 100 人 = 0.00%，低于 10% 门槛，约差 10.0 人。"},
      {35, 3, 8.57, false, "高企预警：科技人员 3 人 / 职工 35 人 = 8.57%，低于 10% 门槛，约差 0.5 人。"},
      {100, 10, 10.0, true, ""},
      {10, 15, 150.0, true, ""},
  };
  for (const auto& c : cases) {
    // R&D and revenue are zero, so the ratio and income indicators add nothing and any warning
    // belongs to the staff share.
    auto a = assess(0, profile(0, c.staff, c.tech));
    const Indicator& ind = a.indicators[1];
    EXPECT_EQ(ind.value, c.value) << c.staff << "/" << c.tech;
    EXPECT_EQ(ind.threshold, 10.0);
    EXPECT_EQ(ind.ok, c.ok);
    // Once staff is filled, the note is the same text whether the check passes or fails.
    EXPECT_EQ(ind.note, "高企要求不低于 10%");
    if (c.warning.empty()) {
      EXPECT_TRUE(a.warnings.empty());
    } else {
      ASSERT_EQ(a.warnings.size(), 1u);
      EXPECT_EQ(a.warnings[0], (rd_hitech::Warning{Level::Yellow, c.warning}));
    }
  }
}

// The share is hi_income / revenue × 100. 9,999,999 of 10 million rounds to 100.00, and exactly
// 60% passes. 50% adds a second, Yellow warning after the ratio warning.
TEST(Hitech, HighTechIncomeShare) {
  struct Case {
    double hi_income;
    double value;
    bool ok;
    size_t warnings;
  };
  const Case cases[] = {{5'000'000, 50.0, false, 2}, {6'000'000, 60.0, true, 1}, {9'999'999, 100.0, true, 1}};
  for (const auto& c : cases) {
    // revenue 10 million with R&D far above 5%: the ratio warning is the green one
    auto a = assess(1'000'000, profile(10'000'000, 0, 0, c.hi_income));
    const Indicator& ind = a.indicators[2];
    EXPECT_EQ(ind.value, c.value);
    EXPECT_EQ(ind.ok, c.ok);
    // The note states that sales revenue stands in for total income as the denominator.
    EXPECT_EQ(ind.note, "高企要求不低于 60%。分母应为同期总收入，此处用销售收入近似，实际以专项审计报告为准");
    ASSERT_EQ(a.warnings.size(), c.warnings);
    // An R&D total of 1 million on 10 million revenue is 10%, twice the 5% threshold, so the first
    // warning is always the Green ratio one.
    EXPECT_EQ(a.warnings[0].level, Level::Green);
    if (c.warnings == 2) {
      EXPECT_EQ(a.warnings[1], (rd_hitech::Warning{Level::Yellow, "高企预警：高新技术产品（服务）收入占比 50.00%，低于 60% 门槛。"}));
    }
  }
}

TEST(Hitech, WarningsKeepTheirOrderAndHighTechNoteComesLast) {
  // The warnings come in indicator order, and the note for a yes-flag comes last. The ratio is 1
  // million of 100 million, 1% under 4%. Staff is 5 of 100, under 10%. High-tech income is 10
  // million of 100 million, 10%.
  auto a = assess(1'000'000, profile(100'000'000, 100, 5, 10'000'000, "是"));
  ASSERT_EQ(a.warnings.size(), 4u);
  // rfind(prefix, 0) == 0 is a starts-with test, so the variable tails of these texts stay
  // unchecked.
  EXPECT_EQ(a.warnings[0].text.rfind("高企预警：研发费用占销售收入 1.00%，低于 4% 门槛", 0), 0u);
  EXPECT_EQ(a.warnings[1].text.rfind("高企预警：科技人员 5 人", 0), 0u);
  EXPECT_EQ(a.warnings[2].text.rfind("高企预警：高新技术产品（服务）收入占比 10.00%", 0), 0u);
  EXPECT_EQ(a.warnings[3],
            (rd_hitech::Warning{Level::Info,
                                "已标记为高新技术企业：本测算仅用当年、且用加计扣除口径的研发费用，认定与复审看的是"
                                "**近三年合计**、按**高企认定口径**归集。结论只能当预警，不能当达标证明。"}));
  // a value that is no yes-value leaves the note out
  for (const char* v : {"否", "", "YES"}) {
    // Revenue and staff are zero, so only the flag's note could produce a warning.
    auto b = assess(1'000'000, profile(0, 0, 0, 0, v));
    EXPECT_TRUE(b.warnings.empty()) << v;
  }
}
