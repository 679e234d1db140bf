// Estimates of three high-tech enterprise tests from one year's data. They are warnings, not
// proof: the R&D figure is the narrower deduction caliber and only one year is seen.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/level.h"

namespace rd_extra {
struct Extra;
}

namespace rd_hitech {

inline constexpr const char* BASIS = "《高新技术企业认定管理工作指引》（国科发火〔2016〕195号）";

struct Indicator {
  std::string name;
  std::optional<double> value;      // percent, two decimals; absent when the data are missing
  std::optional<double> threshold;  // required minimum in percent
  std::optional<bool> ok;           // value reaches threshold; absent when the data are missing
  std::string unit = "%";
  std::string note;
  std::string basis = BASIS;

  // "数据不足" without a value, else "1,234.50%" (thousands separators, two decimals, unit).
  std::string text() const;
};

// The notes of the indicators: yellow, green or info.
using Warning = level::Warning;

struct Assessment {
  std::vector<Indicator> indicators;  // always three, in fixed order
  std::vector<Warning> warnings;      // in the order produced
};

// R&D-to-revenue threshold in percent by the year's sales revenue (yuan): 5 below 50 million,
// 4 from 50 million up to and including 200 million, 3 above; nothing for revenue <= 0.
std::optional<double> rd_ratio_threshold(double revenue);

// The three indicators from the form's row 40 (deductible R&D expense) and the enterprise profile.
Assessment assess(double rd_total, const rd_extra::Extra& extra);

}  // namespace rd_hitech
