/*
 * Holds the rate and form-version tables by tax year and chooses the version and deduction rate
 * for one year. YEARS has one entry per year, built by older for 2021-2023 and revised from 2024;
 * lookup clamps a year onto the table, rates_of keeps the entry's rates whose year span covers the
 * year, and choose weighs those against the rate entered in the other-information sheet and the
 * listed flag, collecting warnings. Choice then renders row 50, its basis and row 51's destination
 * from the chosen entry and rate. PERIODS describes the annual settlement and two prepayment
 * spans, turned into titles, tags and end dates.
 */
#include "deduction/rd_taxyear.h"

#include <cmath>
#include <exception>

#include "util/money.h"
#include "util/text.h"

namespace rd_taxyear {

using level::Level;

namespace {

constexpr int OPEN = 9999;  // a rate without an end date

// ---- the rates ---------------------------------------------------------------------------------

const Rate GENERAL_75 = {75, "", "75%", "一般企业",
                         "财税〔2018〕99号；财政部 税务总局公告2021年第6号（执行期延长至2023年12月31日）", 175, "",
                         2018, 2022, false};
const Rate MANUFACTURING_2021 = {100, "", "100%", "制造业企业", "财政部 税务总局公告2021年第13号", 200, "", 2021, 2022, false};
const Rate ELIGIBLE_2022 = {100, "", "100%", "制造业企业、科技型中小企业",
                            "财政部 税务总局公告2021年第13号（制造业企业）；财政部 税务总局 科技部公告2022年第16号（科技型中小企业）；"
                            "财政部 税务总局 科技部公告2022年第28号（2022年10月1日至12月31日发生的费用，所有企业）",
                            200, "", 2022, 2022, false};
// Ending at OPEN keeps this rate for every year from 2023 on in rates_of; its code and words make
// the row 50 text "110 全年100%".
const Rate UNIFORM_100 = {100, "110", "全年100%", "一般企业", "财政部 税务总局公告2023年第7号", 200,
                          "企业开发新技术、新产品、新工艺发生的研究开发费用加计扣除（按100%加计扣除）", 2023, OPEN, false};
const Rate LISTED_120 = {120, "130", "全年120%，集成电路和工业母机企业", "集成电路和工业母机企业",
                         "财政部 税务总局 国家发展改革委 工业和信息化部公告2023年第44号", 220,
                         "企业开发新技术、新产品、新工艺发生的研究开发费用加计扣除（集成电路和工业母机企业按120%加计扣除）",
                         2023, 2027, true};

// ---- what each version says ----------------------------------------------------------------------

const char* const FORM_2021 = "A107012（2021年版，按2021版研发支出辅助账口径）";
const char* const FORM_2021_SOURCE = "国家税务总局公告2021年第34号";
const char* const FORM_2025 = "A107012（2025年修订版）";
const char* const FORM_2025_SOURCE =
    "国家税务总局公告2025年第1号（关于优化企业所得税年度纳税申报表的公告），2024年度汇算清缴起施行";

// Percent versions label row 50 as a percentage; Code versions label it as rate and method.
const char* const ROW50_PERCENT = "八、加计扣除比例（%）";
const char* const ROW50_CODE = "八、加计扣除比例及计算方法";

const char* const TO_A107010 =
    "第51行金额转入 A107010 第26行「开发新技术、新产品、新工艺发生的研究开发费用加计扣除」；"
    "科技型中小企业（A000000 表「210-3」填有入库编号）转入第27行";
// The {item} placeholder is filled with the rate's item by row51_destination; the older
// destination has no placeholder.
const char* const TO_A100000 =
    "第51行金额填入主表 A100000 第22行「减：免税、减计收入及加计扣除」下的明细行 22.x「{item}」"
    "（A107010 已由国家税务总局公告2025年第1号取消）";

// Only the 2021 and 2022 entries carry a depends text; {year} is replaced in choose, and
// row50_basis adds its note only when such a text exists.
const char* const DEPENDS_2021 =
    "{year} 年度的加计扣除比例因企业而异：制造业企业 100%（财政部 税务总局公告2021年第13号）；其他企业 75%"
    "（财税〔2018〕99号，财政部 税务总局公告2021年第6号延续执行）。《其他信息表》没有填「加计扣除比例（%）」，"
    "暂按 100% 计算；不是制造业企业的，请填 75 后重新导入。";
const char* const DEPENDS_2022 =
    "{year} 年度的加计扣除比例因企业而异：制造业企业 100%（财政部 税务总局公告2021年第13号）；科技型中小企业 100%"
    "（财政部 税务总局 科技部公告2022年第16号）；其他企业 75%（财税〔2018〕99号），其中 2022年10月1日至12月31日发生的费用"
    "按 100%（财政部 税务总局 科技部公告2022年第28号）。《其他信息表》没有填「加计扣除比例（%）」，暂按 100% 计算。"
    "该年度申报表把其他企业的费用分为前三季度和第四季度两段分别计算，本程序没有做这一拆分，请按季度拆分后填报。";

const char* const SME_DETAIL_OLD =
    "有研发投入但没有科技型中小企业入库登记编号。科技型中小企业的入库编号会影响申报表的行次对应关系。";
const char* const SME_BASIS_OLD =
    "《科技型中小企业评价办法》（国科发政〔2017〕115号）；A107012 表间关系：A000000 表「210-3」项目是否填有入库编号，"
    "决定第51行对应 A107010 的第26行还是第27行";
const char* const SME_DETAIL_2025 =
    "有研发投入但没有科技型中小企业入库登记编号。自 2024 年度起 A107010 已取消，入库编号不再改变申报表的任何行次；"
    "它仍在 A000000 基础信息表填报，取得入库资格的企业亏损结转年限可延长至 10 年。";
const char* const SME_BASIS_2025 =
    "《科技型中小企业评价办法》（国科发政〔2017〕115号）；国家税务总局公告2025年第1号（A107010 取消，第51行填入 A100000 第22行明细）；"
    "财税〔2018〕76号（科技型中小企业亏损结转年限延长至 10 年）";

const char* const LEDGER_STYLE_ITEM =
    "A000000 基础信息表第224项「研发支出辅助账样式」选「2021版」（本程序生成的是2021版研发支出辅助账）";

YearEntry older(int year, std::vector<Rate> rates, const char* depends) {
  return {year, FORM_2021, FORM_2021_SOURCE, Row50::Percent, ROW50_PERCENT, TO_A107010, std::move(rates), depends,
          SME_DETAIL_OLD, SME_BASIS_OLD, ""};
}
// Every revised entry offers the same two rates; LEDGER_STYLE_ITEM appears only here.
YearEntry revised(int year) {
  return {year, FORM_2025, FORM_2025_SOURCE, Row50::Code, ROW50_CODE, TO_A100000, {UNIFORM_100, LISTED_120}, "",
          SME_DETAIL_2025, SME_BASIS_2025, LEDGER_STYLE_ITEM};
}

std::string pct_text(double pct) { return money::shortest(pct); }

// Counts up to four become Chinese words and larger ones "多种"; e.g. two rates give "两种" at the end
// of the red warning.
const char* count_word(size_t n) {
  static const char* const WORDS[] = {"零种", "一种", "两种", "三种", "四种"};
  return n < 5 ? WORDS[n] : "多种";
}

}  // namespace

// Row 50 and row 51 of 2021-2023 are those of the 2021 version; from 2024 on the version of
// 2025年第1号 takes a code in row 50 and sends row 51 to the main form.
const std::vector<YearEntry> YEARS = {
    older(2021, {MANUFACTURING_2021, GENERAL_75}, DEPENDS_2021),
    older(2022, {ELIGIBLE_2022, GENERAL_75}, DEPENDS_2022),
    older(2023, {UNIFORM_100, LISTED_120}, ""),
    revised(2024),
    revised(2025),
    revised(2026),
};

// Years before 2021 map to the first entry and years after 2026 to the last, both unverified; e.g.
// 2030 uses the 2026 entry with verified false. Only an exact year match is verified.
Lookup lookup(int year) {
  if (year < YEARS.front().year) return {&YEARS.front(), false};
  if (year > YEARS.back().year) return {&YEARS.back(), false};
  for (const auto& e : YEARS)
    if (e.year == year) return {&e, true};
  return {&YEARS.back(), false};
}

// Filtering uses the requested year, not the entry's: 2030 keeps only the 100% rate (120% ends in
// 2027), and 2019 keeps only 75% (the manufacturing rate starts in 2021).
std::vector<Rate> rates_of(int year) {
  const YearEntry& e = *lookup(year).entry;
  std::vector<Rate> out;
  for (const Rate& r : e.rates)
    if (r.first_year <= year && year <= r.last_year) out.push_back(r);
  // A year before every rate of the nearest version still gets that version's rates.
  if (out.empty()) out = e.rates;
  return out;
}

// The 2023 entry is a Percent version, so its 100% rate shows as the percentage although the rate
// has a code.
std::string Choice::row50_text() const {
  if (uses_code() && *rate.code) return std::string(rate.code) + " " + rate.words;
  return pct_text(rate.pct);
}

std::string Choice::row50_basis() const {
  std::string out;
  if (uses_code() && *rate.code)
    out = "代码 " + std::string(rate.code) + " 即按 " + pct_text(rate.pct) + "% 加计扣除（" + rate.who + "）：" + rate.basis;
  else
    out = std::string(rate.basis) + "：" + pct_text(rate.pct) + "%";
  // Without a rate taken from the sheet, a year whose rate depends on the enterprise says so
  // beside the basis.
  if (!rate_given && entry && *entry->rate_depends) out += "（比例因企业而异，《其他信息表》未填，暂按 " + pct_text(rate.pct) + "%）";
  return out;
}

// Without an entry the destination is empty.
std::string Choice::row51_destination() const {
  if (!entry) return "";
  return text::replace_all(entry->row51_to, "{item}", rate.item);
}

// Year 0 or below means the table's last year. The default is the first rate listed; a given rate
// must match one within 1e-9, otherwise a red warning is added and the default path runs. Example:
// 2024 with 120 given and listed false picks 120% plus a yellow warning; 2022 with nothing given
// picks 100% plus the 2022 depends text.
Choice choose(int year, std::optional<double> given_rate, bool listed) {
  Choice c;
  try {
    const bool known = year > 0;
    c.year = known ? year : YEARS.back().year;
    const Lookup lk = lookup(c.year);
    c.entry = lk.entry;
    c.verified = lk.verified;
    const std::string y = std::to_string(c.year);
    if (!lk.verified)
      c.warnings.push_back({Level::Yellow, y + " 年度的申报表版本未核实，按 " + std::to_string(lk.entry->year) + " 年度版本填写"});

    const std::vector<Rate> rates = rates_of(c.year);
    const Rate* special = nullptr;
    for (const Rate& r : rates)
      if (r.special) special = &r;
    c.rate = rates.front();

    bool settled = false;
    if (given_rate && std::isfinite(*given_rate)) {
      const Rate* hit = nullptr;
      for (const Rate& r : rates)
        if (std::fabs(r.pct - *given_rate) < 1e-9) hit = &r;
      if (hit) {
        c.rate = *hit;
        c.rate_given = true;
        settled = true;
        if (hit->special && !listed)
          c.warnings.push_back({Level::Yellow,
                                "《其他信息表》的加计扣除比例填的是 " + pct_text(hit->pct) + "%，但「是否集成电路或工业母机企业（按120%加计）」没有填「是」：" +
                                    pct_text(hit->pct) + "% 只适用于列入清单的" + hit->who + "（" + hit->basis +
                                    "），请确认企业在清单内；不在清单内的按 " + pct_text(rates.front().pct) + "% 填写。"});
        if (!hit->special && listed && special)
          c.warnings.push_back({Level::Yellow, "《其他信息表》填了是集成电路或工业母机企业，但加计扣除比例填的是 " + pct_text(hit->pct) +
                                                   "%：按表里的 " + pct_text(hit->pct) + "% 计算；列入清单的企业可按 " +
                                                   pct_text(special->pct) + "% 加计，请确认后改正其中一项。"});
      } else {
        std::string kinds;
        for (size_t i = 0; i < rates.size(); ++i)
          kinds += (i ? "和 " : "") + pct_text(rates[i].pct) + "%（" + rates[i].who + "）";
        c.warnings.push_back({Level::Red, y + " 年度加计扣除比例只有 " + kinds + count_word(rates.size()) + "，表里填的是 " +
                                              pct_text(*given_rate) + "%。该比例未采用，请改正《其他信息表》后重新导入。"});
      }
    }
    // A listed enterprise gets the special rate only in years that offer one; otherwise it is told
    // why the default was used.
    if (!settled) {
      if (listed && special) {
        c.rate = *special;
      } else {
        if (listed)
          c.warnings.push_back({Level::Yellow, y + " 年度不在集成电路和工业母机企业按 120% 加计扣除的执行期（2023年1月1日至2027年12月31日，"
                                                   "财政部 税务总局 国家发展改革委 工业和信息化部公告2023年第44号）内，按 " +
                                                   pct_text(c.rate.pct) + "% 计算。"});
        // The depends warning is skipped for unverified years, whose entry belongs to another
        // year.
        if (lk.verified && *c.entry->rate_depends) c.warnings.push_back({Level::Yellow, text::replace_all(c.entry->rate_depends, "{year}", y)});
      }
    }
  } catch (const std::exception&) {
    // Only allocation can fail here; the newest version at its first rate is the safe answer.
    c.entry = &YEARS.back();
    c.rate = YEARS.back().rates.front();
  }
  return c;
}

// Only exactly four ASCII digits give a year; anything else, "" included, becomes 0 and so the
// last year.
Choice choose(std::string_view year, std::optional<double> given_rate, bool listed) {
  int y = 0;
  if (year.size() == 4) {
    for (char ch : year) {
      if (ch < '0' || ch > '9') {
        y = 0;
        break;
      }
      y = y * 10 + (ch - '0');
    }
  }
  return choose(y, given_rate, listed);
}

// ---- prepayment periods ------------------------------------------------------------------------

const std::vector<PeriodDef> PERIODS = {
    {Period::Year, "year", "年度汇算清缴", "", "12-31", "年度汇算清缴", 0, "财税〔2015〕119号"},
    {Period::H1, "h1", "7月预缴（上半年）", "上半年", "06-30", "7月预缴享受，留存备查", 2023, "国家税务总局 财政部公告2023年第11号"},
    {Period::Q3, "q3", "10月预缴（前三季度）", "前三季度", "09-30", "10月预缴享受，留存备查", 2021,
     "国家税务总局公告2021年第28号；国家税务总局 财政部公告2023年第11号"},
};

// A period without a definition falls back to the first definition, the annual settlement.
const PeriodDef& period_def(Period p) {
  for (const auto& d : PERIODS)
    if (d.period == p) return d;
  return PERIODS.front();
}

// Matches the keys "year", "h1" and "q3" exactly; anything else gives nullopt.
std::optional<Period> parse_period(std::string_view key) {
  for (const auto& d : PERIODS)
    if (key == d.key) return d.period;
  return std::nullopt;
}

std::string period_title(std::string_view year, Period p) {
  const PeriodDef& d = period_def(p);
  if (p == Period::Year) return std::string(year) + " 年度";
  return std::string(year) + " 年" + d.span + "（" + d.claim + "）";
}

// The annual tag is the bare year; a prepayment tag appends its span, e.g. "2026年前三季度", which
// file_name uses.
std::string period_tag(std::string_view year, Period p) {
  if (p == Period::Year) return std::string(year);
  return std::string(year) + "年" + period_def(p).span;
}

// The year, a hyphen and the period's month-day end.
std::string period_end(std::string_view year, Period p) { return std::string(year) + "-" + period_def(p).end_mmdd; }

}  // namespace rd_taxyear
