/*
 * Turns one year's revenue, staff and high-tech income figures, plus the deductible R&D total,
 * into three indicators and a list of warnings. assess builds each indicator through _indicator
 * and sets its value and ok only when the inputs needed are present. The revenue band chosen by
 * _band supplies the R&D threshold both to assess and to rd_ratio_threshold. Every pass test goes
 * through _at_least, so a ratio that lands exactly on a threshold passes.
 */
#include "review/rd_hitech.h"

#include <algorithm>

#include "util/money.h"
#include "deduction/rd_extra.h"

using level::Level;

namespace rd_hitech {

namespace {

// Revenue bands of the R&D-to-revenue test: below 50 million, 50 to 200 million inclusive, above.
struct Band {
  // Minimum R&D share in percent for this band.
  double threshold;
  const char* text;
};
// Indexed by _band, in ascending revenue order, so the thresholds fall from 5 to 3 percent.
constexpr Band BANDS[] = {
    {5.0, "销售收入 < 5,000 万元"},
    {4.0, "5,000 万元 ~ 2 亿元"},
    {3.0, "销售收入 > 2 亿元"},
};

// The negated test returns nullptr for zero, negative and NaN revenue alike. Example: 50,000,000
// is not below 50 million, so it takes the middle band; 200,000,000 still takes it, and
// 200,000,001 takes the last.
const Band* _band(double revenue) {
  if (!(revenue > 0)) return nullptr;
  if (revenue < 50'000'000.0) return &BANDS[0];
  if (revenue <= 200'000'000.0) return &BANDS[1];
  return &BANDS[2];
}

// Ratios come from a division; a ratio that is mathematically on the threshold must count as
// on it even when the last binary digit falls short.
bool _at_least(double ratio, double threshold) { return ratio >= threshold - 1e-9; }

std::string _pct2(double x) { return money::fixed(x, 2); }
std::string _whole(double x) { return money::fixed(x, 0); }

// Leaves value and ok unset, so an indicator made here reads as missing data until the caller
// fills both.
Indicator _indicator(std::string name, std::optional<double> threshold, std::string note) {
  Indicator ind;
  ind.name = std::move(name);
  ind.threshold = threshold;
  ind.note = std::move(note);
  return ind;
}

}  // namespace

std::string Indicator::text() const {
  if (!value) return "数据不足";
  return money::fmt(*value) + unit;
}

// Goes through the same _band as assess, so both see the same bands and the same empty answer for
// revenue that is not positive.
std::optional<double> rd_ratio_threshold(double revenue) {
  const Band* b = _band(revenue);
  if (!b) return std::nullopt;
  return b->threshold;
}

Assessment assess(double rd_total, const rd_extra::Extra& extra) {
  Assessment out;
  const double revenue = extra.revenue;
  const double staff = extra.staff_total;
  const double tech = extra.staff_tech;
  const double hi_income = extra.hi_income;
  const bool hitech = extra.is_hitech;

  // R&D expense as a share of sales revenue.
  if (const Band* band = _band(revenue)) {
    const double th = band->threshold;
    // Example: 2,000,000 of R&D on 50,000,000 revenue is 4%, exactly the middle band's threshold,
    // so ok holds; being under 4.8 (1.2 × 4) it still draws the thin-cushion warning.
    const double ratio = rd_total / revenue * 100;
    Indicator ind = _indicator("研发费用占销售收入比例", th,
                               std::string(band->text) + "，门槛 " + _whole(th) +
                                   "%。分子用的是加计扣除口径 " + money::fmt(rd_total) +
                                   " 元，高企认定口径通常更大，本测算偏保守。");
    // The shown value is rounded to cents, but ok and the warnings below use the unrounded ratio.
    ind.value = money::r2(ratio);
    ind.ok = _at_least(ratio, th);
    out.indicators.push_back(ind);
    if (!*ind.ok) {
      // Revenue times the missing percentage points. Example: revenue 40,000,000 (threshold 5)
      // with R&D 1,600,000 gives 4%, so the gap is (5 − 4) / 100 × 40,000,000 = 400,000.
      const double gap = (th - ratio) / 100 * revenue;
      out.warnings.push_back(
          {Level::Yellow, "高企预警：研发费用占销售收入 " + _pct2(ratio) + "%，低于 " + _whole(th) +
                         "% 门槛，按加计扣除口径还差约 " + money::fmt(gap) +
                         " 元。注意高企认定口径比加计扣除口径宽（含未加计的部分），实际可能已达标——"
                         "请按高企口径复核，别直接拿这个数下结论。"});
    } else if (!_at_least(ratio, th * 1.2)) {
      out.warnings.push_back({Level::Yellow, "高企预警：研发费用占销售收入 " + _pct2(ratio) + "%，仅高于 " +
                                            _whole(th) + "% 门槛 " + _pct2(ratio - th) +
                                            " 个百分点，安全垫较薄。销售收入若在年末冲高，占比会被摊薄，"
                                            "建议提前测算。"});
    } else {
      out.warnings.push_back(
          {Level::Green, "研发费用占销售收入 " + _pct2(ratio) + "%，高于 " + _whole(th) + "% 门槛，复审安全线以上。"});
    }
  } else {
    // Without revenue this indicator also has no threshold, while the other two fallbacks keep 10
    // and 60.
    out.indicators.push_back(_indicator("研发费用占销售收入比例", std::nullopt,
                                        "未填「本年销售收入」，无法测算。请在《其他信息表》里补。"));
  }

  // Technical staff as a share of all staff.
  if (staff > 0) {
    // Example: 8 technical staff out of 100 give 8%, below 10, and the shortfall is 100 × 0.1 − 8
    // = 2.0 people.
    const double ratio = tech / staff * 100;
    Indicator ind = _indicator("科技人员占职工总数比例", 10.0, "高企要求不低于 10%");
    ind.value = money::r2(ratio);
    ind.ok = _at_least(ratio, 10.0);
    out.indicators.push_back(ind);
    if (!*ind.ok) {
      const double missing = std::max(staff * 0.1 - tech, 0.0);
      out.warnings.push_back({Level::Yellow, "高企预警：科技人员 " + _whole(tech) + " 人 / 职工 " + _whole(staff) +
                                            " 人 = " + _pct2(ratio) + "%，低于 10% 门槛，约差 " +
                                            money::fixed(missing, 1) + " 人。"});
    }
  } else {
    out.indicators.push_back(_indicator("科技人员占职工总数比例", 10.0, "未填职工总数与科技人员数"));
  }

  // High-tech product (service) income as a share of revenue.
  if (revenue > 0 && hi_income > 0) {
    const double ratio = hi_income / revenue * 100;
    Indicator ind = _indicator("高新技术产品（服务）收入占比", 60.0,
                               "高企要求不低于 60%。分母应为同期总收入，此处用销售收入近似，实际以专项审计报告为准");
    ind.value = money::r2(ratio);
    ind.ok = _at_least(ratio, 60.0);
    out.indicators.push_back(ind);
    if (!*ind.ok)
      out.warnings.push_back({Level::Yellow, "高企预警：高新技术产品（服务）收入占比 " + _pct2(ratio) + "%，低于 60% 门槛。"});
  } else {
    out.indicators.push_back(_indicator("高新技术产品（服务）收入占比", 60.0, "未填高新技术产品（服务）收入"));
  }

  // Added last, after the indicator warnings, and only when the profile marks the enterprise as
  // high-tech.
  if (hitech)
    out.warnings.push_back({Level::Info,
                            "已标记为高新技术企业：本测算仅用当年、且用加计扣除口径的研发费用，认定与复审看的是"
                            "**近三年合计**、按**高企认定口径**归集。结论只能当预警，不能当达标证明。"});
  return out;
}

}  // namespace rd_hitech
