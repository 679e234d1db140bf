#include "ingest/rd_erp.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "util/money.h"
#include "util/regex.h"
#include "util/text.h"

namespace rd_erp {

const std::vector<Vendor> VENDORS = {
    {"用友 U8", R"(用友|UFIDA|U8|UFDATA)"},
    {"用友 T3/T6", R"(用友\s*T[36]|T3-|T6-)"},
    {"畅捷通 T+", R"(畅捷通|好会计|T\+)"},
    {"金蝶 K/3", R"(金蝶|Kingdee|K/?3)"},
    {"金蝶 KIS", R"(KIS)"},
    {"金蝶云·星空", R"(星空|Cloud\s*ERP|苍穹)"},
    {"浪潮 GS", R"(浪潮|Inspur)"},
    {"SAP", R"(\bSAP\b|过账日期)"},
    {"管家婆", R"(管家婆)"},
    {"速达", R"(速达)"},
    {"新中大", R"(新中大)"},
};

namespace {

// Account and summary vocabulary of voucher lines.
constexpr std::string_view RD_ACCOUNT = "研发支出|研究开发支出|开发支出|研发费用|研究开发费";
constexpr std::string_view CARRY_OVER = "结转|转入无形资产|转无形资产|期末结转|结转本年利润";
constexpr std::string_view REVERSAL = R"(冲\s*销|冲\s*回|红\s*字|红\s*冲|退\s*回|作\s*废)";
// The expenditure accounts proper (研发支出 and its synonyms); the other R&D names (研发费用,
// 研究开发费) are the expense accounts that spending is carried into at period end.
constexpr std::string_view RD_EXPENDITURE = "研发支出|研究开发支出|开发支出";
// Under the small-enterprise chart 5301 is non-operating income, not R&D.
constexpr std::string_view SMALL_CHART_5301 = "营业外收入";
// First-level accounts of the chart that are never R&D: a sheet naming them is a full journal or
// the ledger of another account, not an R&D sub-ledger.
constexpr std::string_view NON_RD_FIRST_LEVEL[] = {
    "银行存款", "库存现金", "应交税费",   "应付职工薪酬", "应付账款",   "应收账款",   "其他应收款",
    "其他应付款", "预付账款", "预收账款", "原材料",       "库存商品",   "固定资产",   "累计折旧",
    "短期借款", "销售费用",   "管理费用", "财务费用",     "主营业务收入", "主营业务成本", "其他业务收入",
    "其他业务成本", "营业外收入", "营业外支出", "本年利润", "利润分配",
};
// Counterparts that make a credit on an R&D account money coming back (a refund, returned
// material, a corrected invoice): money, receivables and payables, stock. By name, or by the
// first four digits of the code in the enterprise chart.
constexpr std::string_view MONEY_BACK_NAMES[] = {
    "库存现金", "现金", "银行存款", "其他货币资金", "应收账款", "其他应收款", "应收票据", "预付账款",
    "应付账款", "其他应付款", "应付票据", "原材料", "库存商品", "周转材料", "在途物资", "材料采购"};
constexpr std::string_view MONEY_BACK_CODES[] = {"1001", "1002", "1012", "1121", "1122", "1123", "1221",
                                                 "2201", "2202", "2241", "1401", "1402", "1403", "1405", "1411"};
// Counterparts that carry R&D out (a closing to profit, a capitalisation): never a reduction.
constexpr std::string_view CARRY_OUT_NAMES[] = {"本年利润", "无形资产", "开发支出", "管理费用", "制造费用",
                                                "生产成本", "主营业务成本"};
constexpr std::string_view CARRY_OUT_CODES[] = {"4103", "1701", "5001", "5101", "6401", "6602"};
// Counterparts that neither decide nor stand in the way (the tax line of a corrected invoice).
constexpr std::string_view NEUTRAL_NAMES[] = {"应交税费"};
constexpr std::string_view NEUTRAL_CODES[] = {"2221"};

// Summaries that are exactly a total or carried line of a printed ledger, wherever the summary
// column stands.
constexpr std::string_view TOTAL_SUMMARIES[] = {"本月合计", "本期合计", "本年累计", "本日合计", "小计", "合计",
                                                "承前页",   "过次页",   "期初余额", "上年结转", "期末余额"};

// Voucher columns beside the shared synonyms: the parts of a date written in columns of their
// own, and the direction of a single amount column. A year written above a month column in a
// two-row header ("2023年" over "月") stays in the merged text.
struct PartColumn {
  std::string_view key;
  std::string_view pattern;
};
constexpr PartColumn VOUCHER_PARTS[] = {
    {"period", R"(^(会计)?期\s*间$)"},
    {"year", R"(^(年|年度|年份)$)"},
    {"month", R"(^((19|20)\d{2}\s*年)?\s*月份?$)"},
    {"day", R"(^((19|20)\d{2}\s*年)?\s*日$)"},
    {"direction", R"(^(方\s*向|借贷方向|借\s*/\s*贷)$)"},
    // The detail under a first-level account name ("一级科目" beside "二级明细"), joined to it.
    {"sub_account", R"(^(二级明细|明细科目|二级科目)$)"},
    // The other side of the voucher, as a detail ledger of one account writes it.
    {"contra", R"(^对方科目(名称)?$)"},
};

// Payroll header vocabulary. The total column is the first of these names found, in this order
// and not in column order ("社保合计" before "应发合计" is no pay total), else a column headed
// just 合计; without one, the wage and benefit detail columns are added up, leaving out totals
// and net pay so that no total is ever added to its own parts.
constexpr std::string_view PAY_TOTALS[] = {"应发合计", "应发工资", "应付工资", "工资总额",
                                           "税前工资", "人工成本合计", "工资合计", "薪酬合计"};
constexpr std::string_view PAY_BARE_TOTAL = R"(合\s*计)";
constexpr std::string_view PAY_SUBTOTAL = R"([合小]\s*计)";
constexpr std::string_view PAY_DETAIL = "工资|薪|社保|养老|医疗|失业|工伤|生育|公积金|津贴|补贴|奖金";
constexpr std::string_view PAY_NOT_DETAIL = R"(合\s*计|小\s*计|总额|应发|应付|实发|税前|税后)";
constexpr std::string_view PAY_DETAIL_WHY = "明细列合计";

// Completion status words of a project register.
struct StatusWord {
  std::string_view word;
  std::string_view status;
};
constexpr StatusWord DONE_WORDS[] = {
    {"是", "已结束"}, {"已结束", "已结束"}, {"完成", "已结束"}, {"已完成", "已结束"},
    {"否", "未结束"}, {"未结束", "未结束"}, {"进行中", "未结束"}, {"在研", "未结束"},
};

constexpr std::string_view STAT_KEYS[] = {"total",     "skip_notrd", "skip_carry",
                                          "skip_credit", "skip_zero", "skip_transfer"};
// Added after STAT_KEYS only by a sheet that has such lines.
constexpr std::string_view STAT_REFUND = "credit_refund";

const regex::Regex& _re_rd_account() {
  static const regex::Regex re(RD_ACCOUNT);
  return re;
}

const rd_io::CellValue EMPTY_TEXT = rd_io::CellValue::text("");

// A cell by column index; an empty text cell when the column is unmapped or the row is short.
inline const rd_io::CellValue& _cell(const rd_io::Row& row, std::optional<size_t> col) {
  if (!col || *col >= row.size()) return EMPTY_TEXT;
  return row[*col];
}

// A cell's text as rd_io::cell_str gives it: a view of the trimmed text where it lies when the
// cell is a text without a no-break or ideographic space (nearly every cell), else built in `buf`.
std::string_view _str(const rd_io::CellValue& c, std::string& buf) {
  if (c.is_text()) {
    const std::string_view s = c.as_text();
    // The lead bytes of U+00A0 and U+3000 first: one memchr each, and most texts hold neither.
    if ((s.find('\xC2') == std::string_view::npos || s.find("\xC2\xA0") == std::string_view::npos) &&
        (s.find('\xE3') == std::string_view::npos || s.find("\xE3\x80\x80") == std::string_view::npos))
      return text::trim_view(s);
  }
  buf = rd_io::cell_str(c);
  return buf;
}

// The interned text of the last value seen: lines of a voucher repeat their date and number.
struct LastText {
  std::string key;
  text_store::Text text;
  bool set = false;
  const text_store::Text& of(std::string_view s) {
    if (!set || key != s) {
      key.assign(s);
      text = s;
      set = true;
    }
    return text;
  }
};

// A cell as an amount; a non-finite value (NaN or infinity stored in a workbook) is unreadable
// and reads as 0 like any other, so it can never reach a total.
double _num(const rd_io::CellValue& cell) {
  // A text that is a plain decimal ("-1234.50": sign, digits, one point), as CSV amounts are,
  // reads as rd_io::num would read it, without its cleaning copies.
  if (cell.is_text()) {
    const std::string_view s = cell.as_text();
    if (s.empty()) return 0.0;
    size_t i = s[0] == '-' ? 1 : 0, digits = 0, points = 0;
    for (size_t k = i; k < s.size(); ++k) {
      if (s[k] >= '0' && s[k] <= '9') ++digits;
      else if (s[k] == '.' && ++points == 1) continue;
      else {
        digits = 0;
        break;
      }
    }
    if (digits) {
      double v = 0.0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return 0.0;
      return v + 0.0;
    }
  }
  double v = rd_io::num(cell);
  return std::isfinite(v) ? v : 0.0;
}

std::string _done_status(const std::string& raw) {
  if (raw.empty()) return "未结束";
  for (const StatusWord& w : DONE_WORDS)
    if (w.word == raw) return std::string(w.status);
  return raw;
}

}  // namespace

std::string detect_vendor(const std::vector<rd_io::Sheet>& sheets) {
  static const std::vector<regex::Regex> compiled = [] {
    std::vector<regex::Regex> out;
    for (const Vendor& v : VENDORS) out.emplace_back(v.pattern, regex::CASELESS);
    return out;
  }();
  std::vector<std::string> pieces;
  for (const rd_io::Sheet& s : sheets) {
    pieces.push_back(s.name);
    pieces.push_back(s.src);
    for (size_t r = 0; r < s.rows.size() && r < 8; ++r)
      for (const rd_io::CellValue& c : s.rows[r]) pieces.push_back(rd_io::cell_str(c));
  }
  const std::string all = text::join(pieces, " ");
  for (size_t i = 0; i < VENDORS.size(); ++i)
    if (compiled[i].search(all)) return std::string(VENDORS[i].name);
  return std::string(GENERIC_VENDOR);
}

namespace {

// Whether the code, points removed, begins with 5301: the R&D expenditure account of the standard
// chart, also written "5301.01" (points are ignored anywhere in the code, even "53.01").
bool _code_5301(std::string_view acc_code) {
  constexpr std::string_view RD_CODE = "5301";
  size_t matched = 0;
  for (char ch : acc_code) {
    if (ch == '.') continue;
    if (ch != RD_CODE[matched]) return false;
    if (++matched == RD_CODE.size()) return true;
  }
  return false;
}

bool _rd_code(std::string_view acc_code, std::string_view acc_name) {
  return _code_5301(acc_code) && acc_name.find(SMALL_CHART_5301) == std::string_view::npos;
}

}  // namespace

namespace {
// Every R&D account name holds 研 or 开发; most names of a journal hold neither and need no search.
bool _may_name_rd(std::string_view acc_name) {
  return acc_name.find("研") != std::string_view::npos || acc_name.find("开发") != std::string_view::npos;
}
}  // namespace

bool account_is_rd(std::string_view acc_code, std::string_view acc_name) {
  return _rd_code(acc_code, acc_name) || (_may_name_rd(acc_name) && _re_rd_account().search(acc_name));
}

bool is_expenditure_account(std::string_view acc_code, std::string_view acc_name) {
  static const regex::Regex re(RD_EXPENDITURE);
  return _rd_code(acc_code, acc_name) || (_may_name_rd(acc_name) && re.search(acc_name));
}

bool names_other_account(std::string_view acc_code, std::string_view acc_name) {
  std::string digits;
  bool all_digits = true;
  for (char ch : acc_code) {
    if (ch == '.') continue;
    if (ch < '0' || ch > '9') {
      all_digits = false;
      break;
    }
    digits += ch;
  }
  if (all_digits && digits.size() >= 4 && digits[0] != '0' && digits.rfind("5301", 0) != 0) return true;
  for (std::string_view first : NON_RD_FIRST_LEVEL)
    if (acc_name.substr(0, first.size()) == first) return true;
  return false;
}

bool account_is_rd(const rd_io::CellValue& acc_code, const rd_io::CellValue& acc_name) {
  return account_is_rd(rd_io::cell_str(acc_code), rd_io::cell_str(acc_name));
}

rd_classify::ExpenseType captype_of(std::string_view acc_name, std::string_view summary) {
  // The word never spans the blank that would join the two texts, so each is searched alone.
  using rd_classify::ExpenseType;
  const bool cap = rd_classify::expense_of(acc_name) == ExpenseType::Capitalised ||
                   rd_classify::expense_of(summary) == ExpenseType::Capitalised;
  return cap ? ExpenseType::Capitalised : ExpenseType::Expensed;
}

std::pair<std::string, std::string> split_vno(const rd_io::CellValue& vtype, const rd_io::CellValue& vno,
                                              std::string_view summary) {
  static const regex::Regex digits_only(R"(\d+)");
  static const regex::Regex in_summary(R"(([\x{4e00}-\x{9fa5}]{1,2})\s*[-—]\s*(\d+))");
  std::string t = rd_io::cell_str(vtype);
  std::string n = rd_io::cell_str(vno);
  if (!t.empty() && !n.empty()) {
    if (!digits_only.full_match(n)) return {t, n};
    size_t len = text::count(n);
    std::string padded = len < 3 ? std::string(3 - len, '0') + n : n;
    return {t, t + "-" + padded};
  }
  if (!n.empty()) return {"", n};
  if (!t.empty()) return {t, ""};
  // The official ledger sample writes the combined number ("记-002"); keep it whole. Most
  // summaries hold no dash at all, and then the pattern cannot match.
  const bool dash = summary.find('-') != std::string_view::npos || summary.find("—") != std::string_view::npos;
  if (!dash) return {"", ""};
  if (auto m = in_summary.find(summary)) return {"", m->group(1) + "-" + m->group(2)};
  return {"", ""};
}

Stats empty_stats() {
  Stats s;
  for (std::string_view k : STAT_KEYS) s.emplace_back(std::string(k), 0);
  return s;
}

int64_t stat_of(const Stats& stats, std::string_view key) {
  for (const auto& [k, v] : stats)
    if (k == key) return v;
  return 0;
}

void add_stats(Stats& into, const Stats& more) {
  for (const auto& [k, v] : more) {
    bool found = false;
    for (auto& [ik, iv] : into)
      if (ik == k) {
        iv += v;
        found = true;
        break;
      }
    if (!found) into.emplace_back(k, v);
  }
}

namespace {

bool _blank(const rd_io::CellValue& c) { return c.is_empty() || (c.is_text() && text::is_blank(c.as_text())); }

// The column of one of VOUCHER_PARTS in the detected header, exact texts first, then the texts
// without blanks and line breaks.
std::optional<size_t> _part_col(const rd_adapters::Detection& det, std::string_view key) {
  static const std::vector<regex::Regex> compiled = [] {
    std::vector<regex::Regex> out;
    for (const PartColumn& p : VOUCHER_PARTS) out.emplace_back(p.pattern);
    return out;
  }();
  static const regex::Regex blanks(R"(\s+)");
  for (size_t i = 0; i < std::size(VOUCHER_PARTS); ++i) {
    if (VOUCHER_PARTS[i].key != key) continue;
    for (int pass = 0; pass < 2; ++pass)
      for (size_t c = 0; c < det.header.size(); ++c) {
        const std::string h = pass == 0 ? det.header[c] : blanks.replace_all(det.header[c], "");
        if (!h.empty() && compiled[i].search(h)) return c;
      }
  }
  return std::nullopt;
}

// A four-digit year 19xx/20xx standing alone in a text ("2023年", "凭证明细-2023.csv",
// "2020.5", "2020年5期"), or 0.
int _year_in(std::string_view s) {
  static const regex::Regex year(R"((?<!\d)((?:19|20)\d{2})(?!\d))");
  if (s.empty()) return 0;
  auto m = year.find(s);
  return m ? std::stoi(m->group(1)) : 0;
}

// A month or day cell: a whole number, or a text such as "5", "05", "5月", "12日"; 0 otherwise.
int _small_int(const rd_io::CellValue& c) {
  if (c.is_number()) {
    double v = rd_io::num(c);
    return (std::isfinite(v) && v >= 1 && v <= 31 && v == std::floor(v)) ? static_cast<int>(v) : 0;
  }
  static const regex::Regex part(R"(^\s*(\d{1,2})\s*[月日号]?\s*$)");
  if (!c.is_text()) return 0;
  auto m = part.find(c.as_text());
  if (!m) return 0;
  // \d also takes full-width digits; only plain ones turn into a number here.
  const std::string& d = m->groups[1];
  if (!std::all_of(d.begin(), d.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return 0;
  return std::stoi(d);
}

std::string _ymd(int y, int m, int d) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1900 || y > 2099 || m < 1 || m > 12 || d < 1) return "";
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > days[m - 1] + (m == 2 && leap ? 1 : 0)) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

// Where the date of a line comes from: one date column, or month and day columns with the year
// taken from (in order) the period column, the year column, the header above the month column,
// the sheet name, the file name and the user's year.
struct DateSource {
  std::optional<size_t> date, period, year, month, day;
  int header_year = 0, sheet_year = 0, file_year = 0, user_year = 0;
  mutable std::string last_raw, last_date;
  mutable bool last_set = false;

  bool from_parts() const { return !date && month && day; }
  // Whether the row itself carries no date at all (a continuation line of a voucher).
  bool blank(const rd_io::Row& row) const {
    if (date) return _blank(_cell(row, date));
    if (from_parts()) return _blank(_cell(row, month)) && _blank(_cell(row, day));
    return true;
  }
  // The year of a row's date, 0 when no source gives one.
  int year_of(const rd_io::Row& row) const {
    if (period)
      if (int y = _year_in(rd_io::cell_str(_cell(row, period)))) return y;
    if (year)
      if (int y = _year_in(rd_io::cell_str(_cell(row, year)))) return y;
    for (int y : {header_year, sheet_year, file_year, user_year})
      if (y) return y;
    return 0;
  }
  std::string of(const rd_io::Row& row, bool& year_missing) const {
    if (!from_parts()) {
      // Dates written as text (CSV) repeat from line to line: the last one is read once.
      const rd_io::CellValue& c = _cell(row, date);
      if (!c.is_text()) return rd_io::as_date(c);
      if (!last_set || c.as_text() != last_raw) {
        last_raw.assign(c.as_text());
        last_date = rd_io::as_date(c);
        last_set = true;
      }
      return last_date;
    }
    const int m = _small_int(_cell(row, month)), d = _small_int(_cell(row, day));
    if (!m || !d) return "";
    const int y = year_of(row);
    if (!y) {
      year_missing = true;
      return "";
    }
    return _ymd(y, m, d);
  }
};

// The digits of an account code with its level dots removed, or "" when it is not such a code.
std::string _code_digits(std::string_view code) {
  std::string d;
  for (char ch : code) {
    if (ch == '.') continue;
    if (ch < '0' || ch > '9') return "";
    d += ch;
  }
  return d;
}

// "1001 - 库存现金", "5301.01 研发支出": a code and a name in one account cell, split; false when
// the text does not begin with a code followed by a name.
bool _split_code_name(std::string_view text, std::string& code, std::string& name) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  static const regex::Regex both(R"(^([0-9]+(?:\.[0-9]+)*)\s*(?:[-－—–_:：]\s*|\s+)(\S.*)$)");
  auto m = both.find(text);
  if (!m) return false;
  code = m->group(1);
  name = text::trim(m->group(2));
  return !name.empty();
}

// Where a line's account stands: the code and name columns, a detail column joined to the name,
// and the parents' names that make a leaf name whole.
struct AccountColumns {
  std::optional<size_t> code, name, sub;
  const Chart* chart = nullptr;
  // Resolved accounts of the lines read so far, by their cell texts (a journal repeats a few).
  mutable std::unordered_map<std::string, std::pair<std::string, std::string>> seen;

  // The account of a row: views of the cells when they stand as they are (nearly every line),
  // else texts built in the buffers.
  void of(const rd_io::Row& row, std::string& code_buf, std::string& name_buf, std::string_view& acc_code,
          std::string_view& acc_name) const {
    acc_code = _str(_cell(row, code), code_buf);
    acc_name = _str(_cell(row, name), name_buf);
    std::string sub_buf;
    const std::string_view detail = sub ? _str(_cell(row, sub), sub_buf) : std::string_view();
    const bool splittable = acc_code.empty() && !acc_name.empty() && acc_name[0] >= '0' && acc_name[0] <= '9';
    if (detail.empty() && !splittable && (!chart || acc_code.empty())) return;
    std::string key(acc_code);
    key += '\x1f';
    key += acc_name;
    key += '\x1f';
    key += detail;
    auto it = seen.find(key);
    if (it == seen.end()) {
      std::string c(acc_code), n(acc_name);
      if (splittable) {
        std::string sc, sn;
        if (_split_code_name(acc_name, sc, sn)) {
          c = sc;
          n = sn;
        }
      }
      if (!detail.empty()) n = n.empty() ? std::string(detail) : n + "-" + std::string(detail);
      if (chart && !c.empty()) n = full_account_name(*chart, c, n);
      it = seen.emplace(std::move(key), std::make_pair(std::move(c), std::move(n))).first;
    }
    code_buf = it->second.first;
    name_buf = it->second.second;
    acc_code = code_buf;
    acc_name = name_buf;
  }
};

// A cell's text with its blanks removed: "摘 要" reads 摘要.
std::string _unspaced(std::string_view t) {
  static const regex::Regex blanks(R"(\s+)");
  return blanks.replace_all(std::string(t), "");
}

// The account columns of a row holding a debit side and a credit side ("借方" over "一级科目 /
// 二级明细 / 金额", then "贷方" over the same): for each side its account column and the detail
// column beside it. Index 0 is the debit side.
struct PairedSides {
  size_t account[2];
  std::optional<size_t> sub[2];
};

std::optional<PairedSides> _paired_sides(const rd_adapters::Detection& det) {
  static const regex::Regex account_word(R"(一级科目|总账科目|科目全称|科目全名|科目名称|会计科目|^(借方|贷方)?科目$)");
  static const regex::Regex sub_word(R"(二级明细|明细科目|二级科目)");
  static const regex::Regex code_word(R"(编码|代码|编号|代号)");
  const auto c_debit = det.col("debit"), c_credit = det.col("credit");
  if (!c_debit || !c_credit) return std::nullopt;
  std::vector<size_t> accounts, subs;
  for (size_t c = 0; c < det.header.size(); ++c) {
    const std::string h = _unspaced(det.header[c]);
    // 对方科目 is the other side of a one-account ledger, not a side of this row.
    if (h.empty() || code_word.search(h) || h.find("对方") != std::string::npos) continue;
    if (sub_word.search(h)) subs.push_back(c);
    else if (account_word.search(h)) accounts.push_back(c);
  }
  if (accounts.size() != 2) return std::nullopt;
  PairedSides p{};
  auto side_word = [&](size_t c) {
    const std::string h = _unspaced(det.header[c]);
    return h.rfind("借", 0) == 0 ? 0 : h.rfind("贷", 0) == 0 ? 1 : -1;
  };
  const int w0 = side_word(accounts[0]), w1 = side_word(accounts[1]);
  if (w0 >= 0 && w1 >= 0 && w0 != w1) {
    p.account[w0] = accounts[0];
    p.account[w1] = accounts[1];
  } else {
    // No side word: the first account column goes with the amount column that comes first.
    const bool debit_first = *c_debit < *c_credit;
    p.account[debit_first ? 0 : 1] = accounts[0];
    p.account[debit_first ? 1 : 0] = accounts[1];
  }
  for (int side = 0; side < 2; ++side) {
    const size_t a = p.account[side];
    const size_t other = p.account[1 - side];
    for (size_t c : subs)
      if (c > a && (other < a || c < other)) {
        p.sub[side] = c;
        break;
      }
  }
  return p;
}

// Title-row words of a printed voucher and the values they carry: true when the row is a title
// row (every non-empty cell a title word, a period or a text beside them), with the date and the
// voucher number it names put into `date` and `vno`.
bool _title_value(const rd_io::Row& row, std::string& date, std::string& vno) {
  static const regex::Regex label(
      R"(^(?:(参考信息|记账凭证)|((?:业务|记账|制单|凭证)?日期|凭证字号|凭证号|附件数?|核算单位|单位)\s*[:：])\s*(.*)$)");
  static const regex::Regex period(R"(^(19|20)\d{2}\s*年\s*第?\s*\d{1,2}\s*期$)");
  bool title = false;
  for (size_t c = 0; c < row.size(); ++c) {
    const std::string t = rd_io::cell_str(row[c]);
    if (t.empty()) continue;
    if (period.search(t)) {
      title = true;
      continue;
    }
    auto m = label.find(t);
    if (!m) {
      if (row[c].is_text()) continue;
      return false;  // a number or a date outside a label: a data row
    }
    title = true;
    const std::string word = m->group(1).empty() ? m->group(2) : m->group(1);
    const bool is_date = word.find("日期") != std::string::npos;
    std::string value = text::trim(m->group(3));
    std::string as_day = value.empty() ? "" : rd_io::as_date(rd_io::CellValue::text(value));
    if (value.empty()) {
      // The value may stand in the next cell ("业务日期：" | 2020-10-15).
      for (size_t k = c + 1; k < row.size(); ++k) {
        if (_blank(row[k])) continue;
        value = rd_io::cell_str(row[k]);
        as_day = rd_io::as_date(row[k]);
        c = k;
        break;
      }
    }
    if (is_date && !as_day.empty()) date = as_day;
    else if ((word == "凭证字号" || word == "凭证号") && !value.empty()) vno = value;
  }
  return title;
}

// A sheet laid out other than one line a row with its own columns, read into that shape: the
// rows of the new sheet and, for each, the row of the sheet it came from.
struct Reshaped {
  rd_io::Sheet sheet;
  rd_adapters::Detection det;
  std::vector<size_t> origin;  // row of `sheet` -> row of the source sheet
};

// A debit side and a credit side on one row: each side becomes a line of its own, its account
// (the detail joined) in one new column at the end, the other side's amount left out.
std::optional<Reshaped> _split_sides(const rd_io::Sheet& sheet, const rd_adapters::Detection& det) {
  if (det.col("acc_code")) return std::nullopt;
  auto sides = _paired_sides(det);
  if (!sides) return std::nullopt;
  Reshaped r;
  r.sheet.name = sheet.name;
  r.sheet.src = sheet.src;
  r.det = det;
  const size_t width = std::max(sheet.ncols(), det.header.size());
  const size_t c_account = width;
  for (size_t i = 0; i <= det.hi && i < sheet.rows.size(); ++i) {
    r.sheet.rows.push_back(sheet.rows[i]);
    r.origin.push_back(i);
  }
  r.det.header.resize(width + 1);
  r.det.header[c_account] = "科目名称";
  r.det.cols["acc_name"] = c_account;
  r.det.cols["acc_code"] = std::nullopt;
  const size_t amount[2] = {*det.col("debit"), *det.col("credit")};
  for (size_t i = det.hi + 1; i < sheet.rows.size(); ++i) {
    const rd_io::Row& row = sheet.rows[i];
    for (int side = 0; side < 2; ++side) {
      const std::string account = rd_io::cell_str(_cell(row, sides->account[side]));
      const std::string detail = rd_io::cell_str(_cell(row, sides->sub[side]));
      const bool has_amount = !_blank(_cell(row, amount[side]));
      // The side of a row with nothing written is no line; a row with neither side stays one
      // (a total or a note), so the usual filters see it.
      if (account.empty() && detail.empty() && !has_amount && side == 1) continue;
      if (account.empty() && detail.empty() && !has_amount && side == 0) {
        const bool other = !rd_io::cell_str(_cell(row, sides->account[1])).empty() || !_blank(_cell(row, amount[1]));
        if (other) continue;
      }
      rd_io::Row line = row;
      line.resize(width + 1);
      line[amount[1 - side]] = rd_io::CellValue();
      line[c_account] = rd_io::CellValue::text(detail.empty() ? account : account.empty() ? detail : account + "-" + detail);
      r.sheet.rows.push_back(std::move(line));
      r.origin.push_back(i);
    }
  }
  return r;
}

// A printed voucher (记账凭证): title rows with the date and the voucher number above a header of
// summary, account and amounts, a 合计 row, and maybe more vouchers below, each under its own
// titles. Each line takes the date and number of the titles above it, in two new columns.
std::optional<Reshaped> _voucher_print(const rd_io::Sheet& sheet, const rd_adapters::Detection& det) {
  if (det.col("date") || det.col("vno")) return std::nullopt;
  std::string date, vno;
  bool titled = false;
  for (size_t i = 0; i < det.hi && i < sheet.rows.size(); ++i) titled = _title_value(sheet.rows[i], date, vno) || titled;
  if (!titled || vno.empty()) return std::nullopt;
  Reshaped r;
  r.sheet.name = sheet.name;
  r.sheet.src = sheet.src;
  r.det = det;
  const size_t width = std::max(sheet.ncols(), det.header.size());
  const size_t c_date = width, c_vno = width + 1;
  for (size_t i = 0; i <= det.hi && i < sheet.rows.size(); ++i) {
    r.sheet.rows.push_back(sheet.rows[i]);
    r.origin.push_back(i);
  }
  r.det.header.resize(width + 2);
  r.det.header[c_date] = "日期";
  r.det.header[c_vno] = "凭证号";
  r.det.cols["date"] = c_date;
  r.det.cols["vno"] = c_vno;
  std::vector<std::string> header_words;
  for (const std::string& h : det.header) header_words.push_back(_unspaced(h));
  bool in_titles = false;
  for (size_t i = det.hi + 1; i < sheet.rows.size(); ++i) {
    const rd_io::Row& row = sheet.rows[i];
    // The header printed again over the next voucher.
    bool header_again = true, any = false;
    for (size_t c = 0; c < header_words.size() && header_again; ++c) {
      const std::string t = c < row.size() ? _unspaced(rd_io::cell_str(row[c])) : "";
      any = any || !t.empty();
      header_again = t == header_words[c];
    }
    if (any && header_again) continue;
    std::string d, n;
    if (_title_value(row, d, n)) {
      if (!in_titles) {
        date.clear();
        vno.clear();
        in_titles = true;
      }
      if (!d.empty()) date = d;
      if (!n.empty()) vno = n;
      continue;
    }
    bool blank_row = std::all_of(row.begin(), row.end(), _blank);
    if (blank_row) continue;
    in_titles = false;
    rd_io::Row line = row;
    line.resize(width + 2);
    line[c_date] = rd_io::CellValue::text(date);
    line[c_vno] = rd_io::CellValue::text(vno);
    r.sheet.rows.push_back(std::move(line));
    r.origin.push_back(i);
  }
  return r;
}

// Whether a 方向 cell makes the line a credit: 贷, "0-贷方", 0, C, Cr, Credit (any letter case);
// 借, "1-借方", 1, D, Dr, Debit and anything else leave it a debit.
bool _direction_is_credit(const rd_io::CellValue& dir) {
  if (dir.is_number()) return rd_io::num(dir) == 0.0;
  if (!dir.is_text()) return false;
  const std::string t = text::trim(dir.as_text());
  if (t.find("贷") != std::string::npos) return true;
  if (t.find("借") != std::string::npos) return false;
  std::string low;
  for (char ch : t) low += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  return low == "0" || low == "c" || low == "cr" || low == "cr." || low == "credit";
}

enum class Counterpart : uint8_t { MoneyBack, CarryOut, Neutral, Other };

// What the other side of a credit on an R&D account is, by its name or its code.
Counterpart _counterpart(std::string_view code, std::string_view name) {
  auto starts = [&](const auto& names) {
    return std::any_of(std::begin(names), std::end(names), [&](std::string_view n) { return name.substr(0, n.size()) == n; });
  };
  if (starts(MONEY_BACK_NAMES)) return Counterpart::MoneyBack;
  if (starts(CARRY_OUT_NAMES)) return Counterpart::CarryOut;
  if (starts(NEUTRAL_NAMES)) return Counterpart::Neutral;
  const std::string digits = _code_digits(code);
  if (digits.size() >= 4) {
    auto first = [&](const auto& codes) {
      return std::any_of(std::begin(codes), std::end(codes), [&](std::string_view c) { return digits.compare(0, 4, c) == 0; });
    };
    if (first(MONEY_BACK_CODES)) return Counterpart::MoneyBack;
    if (first(CARRY_OUT_CODES)) return Counterpart::CarryOut;
    if (first(NEUTRAL_CODES)) return Counterpart::Neutral;
  }
  return Counterpart::Other;
}

// Whether a 对方科目 text names money coming back and nothing that carries R&D out.
bool _contra_money_back(std::string_view contra) {
  if (contra.empty()) return false;
  auto any = [&](const auto& names) {
    return std::any_of(std::begin(names), std::end(names), [&](std::string_view n) { return contra.find(n) != std::string_view::npos; });
  };
  return any(MONEY_BACK_NAMES) && !any(CARRY_OUT_NAMES);
}

// One voucher line as it will be read: the row, and the row whose date and voucher number it
// carries (itself, or the voucher's first line above it when the export writes those only once).
struct Line {
  const rd_io::Row* row;
  const rd_io::Row* head;
};

// Appends the entries of one voucher sheet to `out`; the caller undoes a partial append.
Stats _normalize_vouchers(const rd_io::Sheet& sheet, const rd_adapters::Detection& det, const VoucherOptions& opt,
                          SheetNotes& notes, std::deque<rd_classify::VoucherEntry>& out) {
  static const regex::Regex carry_over(CARRY_OVER);
  static const regex::Regex reversal(REVERSAL);
  Stats stats = empty_stats();

  const auto c_vtype = det.col("vtype"), c_vno = det.col("vno"), c_summary = det.col("summary"),
             c_code = det.col("acc_code"), c_name = det.col("acc_name"), c_debit = det.col("debit"),
             c_credit = det.col("credit"), c_amount = det.col("amount"), c_project = det.col("project"),
             c_dept = det.col("dept");
  const bool two_sided = c_debit.has_value() || c_credit.has_value();
  // With debit and credit columns a 方向 column is the balance's direction, not the line's.
  const auto c_direction = two_sided ? std::nullopt : _part_col(det, "direction");
  const auto c_contra = _part_col(det, "contra");
  const AccountColumns acc{c_code, c_name, c_name ? _part_col(det, "sub_account") : std::nullopt,
                           opt.chart && !opt.chart->empty() ? opt.chart : nullptr, {}};
  const std::string src = sheet.label();

  DateSource when;
  when.date = det.col("date");
  if (!when.date) {
    when.month = _part_col(det, "month");
    when.day = _part_col(det, "day");
    when.period = _part_col(det, "period");
    when.year = _part_col(det, "year");
    if (when.month) when.header_year = _year_in(det.header[*when.month]);
    when.sheet_year = _year_in(sheet.name);
    when.file_year = _year_in(sheet.src);
    when.user_year = _year_in(opt.year);
  }

  // Voucher lines: data rows less the total and carried lines named in the summary cell and the
  // footer lines that name no summary and no account.
  std::vector<Line> lines;
  {
    std::vector<const rd_io::Row*> rows = rd_adapters::data_rows(sheet, det);
    lines.reserve(rows.size());
    const rd_io::Row* head = nullptr;
    for (const rd_io::Row* row : rows) {
      const rd_io::CellValue& sum = _cell(*row, c_summary);
      if (_blank(sum) && _blank(_cell(*row, c_code)) && _blank(_cell(*row, c_name))) continue;
      if (sum.is_text()) {
        const std::string_view t = text::trim_view(sum.as_text());
        if (std::find(std::begin(TOTAL_SUMMARIES), std::end(TOTAL_SUMMARIES), t) != std::end(TOTAL_SUMMARIES))
          continue;
      }
      // Exports that write the date and number on a voucher's first line only: a line with
      // neither carries those of the nearest line above that has one.
      if (!when.blank(*row) || !_blank(_cell(*row, c_vno))) head = row;
      lines.push_back({row, head ? head : row});
    }
  }

  auto sides = [&](const rd_io::Row& row, double& debit, double& credit) {
    if (two_sided) {
      debit = _num(_cell(row, c_debit));
      credit = _num(_cell(row, c_credit));
      return;
    }
    // One signed amount column: corrections arrive as negative amounts; a 方向 column of 贷 makes
    // the line a credit.
    debit = _num(_cell(row, c_amount));
    credit = 0.0;
    if (c_direction) {
      if (_direction_is_credit(_cell(row, c_direction))) std::swap(debit, credit);
    }
  };
  // Lines of one voucher share the sheet, the date, the type and the number; no number, no voucher.
  bool year_missing = false;
  auto voucher_key = [&](const Line& l) -> std::string {
    std::string vno = rd_io::cell_str(_cell(*l.head, c_vno));
    if (vno.empty()) return "";
    std::string key = when.of(*l.head, year_missing);
    key += '\x1f';
    key += rd_io::cell_str(_cell(*l.head, c_vtype));
    key += '\x1f';
    key += vno;
    return key;
  };

  // An R&D sub-ledger export carries no account columns: then every line is an R&D line. A sheet
  // that names other accounts of the chart but not one R&D account is a full journal of a company
  // (or a ledger of another account): nothing in it is R&D.
  std::string code_buf, name_buf, sum_buf, hint_buf, dept_buf, t_buf, n_buf;
  std::string_view l_code, l_name;
  bool filter = false;
  for (const Line& l : lines) {
    acc.of(*l.row, code_buf, name_buf, l_code, l_name);
    if (account_is_rd(l_code, l_name)) {
      filter = true;
      break;
    }
  }
  if (!filter && (c_code || c_name)) {
    for (const Line& l : lines) {
      acc.of(*l.row, code_buf, name_buf, l_code, l_name);
      if (names_other_account(l_code, l_name)) {
        notes.no_rd_account = true;
        break;
      }
    }
    if (notes.no_rd_account) {
      for (auto& [k, v] : stats)
        if (k == "total" || k == "skip_notrd") v = static_cast<int64_t>(lines.size());
      return stats;
    }
  }

  // The credit-only lines on R&D accounts decide two things about their vouchers.
  // Transfer vouchers: a credit on the expenditure account that is not a reversal carries money
  // already collected into an expense account; the debit side of such a voucher is no new spending.
  // Money coming back: a voucher whose debit lines are all money, receivables, payables or stock
  // (a tax line aside), at least one of them, takes a credit on an R&D account back as a
  // reduction; a debit on profit, intangible assets, an expense or another R&D account is a
  // closing, a capitalisation or a transfer. Only the vouchers of credits that would otherwise be
  // skipped are looked at; most journals have none, and then no voucher is.
  std::unordered_set<std::string> transfers, asked, money_back;
  if (filter)
    for (const Line& l : lines) {
      double debit, credit;
      sides(*l.row, debit, credit);
      if (credit == 0.0 || debit != 0.0) continue;
      acc.of(*l.row, code_buf, name_buf, l_code, l_name);
      if (!account_is_rd(l_code, l_name)) continue;
      const std::string_view summary = _str(_cell(*l.row, c_summary), sum_buf);
      if (reversal.search(summary)) continue;
      std::string key = voucher_key(l);
      if (key.empty()) continue;
      if (is_expenditure_account(l_code, l_name)) transfers.insert(key);
      if (!carry_over.search(summary)) asked.insert(std::move(key));
    }
  if (!asked.empty()) {
    std::unordered_map<std::string, uint8_t> sides_of;  // bit 1: money back, bit 2: anything else
    for (const Line& l : lines) {
      double debit, credit;
      sides(*l.row, debit, credit);
      if (debit == 0.0) continue;
      std::string key = voucher_key(l);
      if (key.empty() || !asked.count(key)) continue;
      acc.of(*l.row, code_buf, name_buf, l_code, l_name);
      const Counterpart k = account_is_rd(l_code, l_name) ? Counterpart::CarryOut : _counterpart(l_code, l_name);
      if (k == Counterpart::Neutral) continue;
      sides_of[key] |= k == Counterpart::MoneyBack ? 1 : 2;
    }
    for (auto& [key, bits] : sides_of)
      if (bits == 1) {
        transfers.erase(key);
        money_back.insert(key);
      }
  }
  auto comes_back = [&](const Line& l) {
    if (c_contra && _contra_money_back(rd_io::cell_str(_cell(*l.row, c_contra)))) return true;
    return !money_back.empty() && money_back.count(voucher_key(l)) > 0;
  };

  // Counted in STAT_KEYS order, the order empty_stats() lists them in.
  enum { TOTAL, SKIP_NOTRD, SKIP_CARRY, SKIP_CREDIT, SKIP_ZERO, SKIP_TRANSFER, N_STATS };
  static_assert(std::size(STAT_KEYS) == N_STATS);
  int64_t counts[N_STATS] = {};
  int64_t refunds = 0;

  // Texts that repeat from line to line are looked up once: the last date and voucher number, and the account and source texts of a few recent entries (the lines
  // of a journal use a handful of accounts, projects and departments).
  LastText last_date, last_vno;
  constexpr size_t RECENT = 16;
  std::array<const rd_classify::VoucherEntry*, RECENT> recent_account{}, recent_where{};
  size_t next_account = 0, next_where = 0;
  const uint32_t file_len = static_cast<uint32_t>(std::min<size_t>(sheet.src.size(), UINT32_MAX));

  for (const Line& l : lines) {
    const rd_io::Row& row = *l.row;
    ++counts[TOTAL];
    const std::string_view summary = _str(_cell(row, c_summary), sum_buf);
    std::string_view acc_code, acc_name;
    acc.of(row, code_buf, name_buf, acc_code, acc_name);
    if (filter && !account_is_rd(acc_code, acc_name)) {
      ++counts[SKIP_NOTRD];
      continue;
    }

    double debit = 0.0, credit = 0.0;
    sides(row, debit, credit);

    if (!transfers.empty() && debit != 0.0 && !is_expenditure_account(acc_code, acc_name) &&
        transfers.count(voucher_key(l))) {
      ++counts[SKIP_TRANSFER];
      continue;
    }

    if (credit != 0.0 && debit == 0.0) {
      // Carrying R&D out at period end moves money already counted; it is never subtracted.
      if (carry_over.search(summary)) {
        ++counts[SKIP_CARRY];
        continue;
      }
      if (!reversal.search(summary)) {
        if (!comes_back(l)) {
          ++counts[SKIP_CREDIT];
          continue;
        }
        ++refunds;
      }
      debit = -credit;
    }

    double amount = money::r2(debit);
    if (amount == 0.0) {
      ++counts[SKIP_ZERO];
      continue;
    }

    rd_classify::VoucherEntry& e = out.emplace_back();
    // A type or a number alone is taken as it stands; both, or neither, go through split_vno.
    const rd_io::CellValue &t_cell = _cell(*l.head, c_vtype), &n_cell = _cell(*l.head, c_vno);
    const std::string_view t = _str(t_cell, t_buf), n = _str(n_cell, n_buf);
    if (t.empty() != n.empty()) {
      e.vtype = t;
      e.vno = last_vno.of(n);
    } else {
      auto [vtype, vno] = split_vno(t_cell, n_cell, summary);
      e.vtype = vtype;
      e.vno = vno;
    }
    e.date = last_date.of(when.of(*l.head, year_missing));
    e.captype = captype_of(acc_name, summary);
    e.summary = summary;
    e.amount = amount;

    auto same_account = [&](const rd_classify::VoucherEntry* o) {
      return o && o->acc_code() == acc_code && o->acc_name() == acc_name;
    };
    if (auto it = std::find_if(recent_account.begin(), recent_account.end(), same_account); it != recent_account.end()) {
      e.set_account_as(**it);
    } else {
      e.set_account(acc_code, acc_name);
      recent_account[next_account++ % RECENT] = &e;
    }
    const std::string_view hint = _str(_cell(row, c_project), hint_buf), dept = _str(_cell(row, c_dept), dept_buf);
    // Every entry of this sheet has the same source, file length and origin.
    auto same_where = [&](const rd_classify::VoucherEntry* o) {
      return o && o->project_hint() == hint && o->dept() == dept;
    };
    if (auto it = std::find_if(recent_where.begin(), recent_where.end(), same_where); it != recent_where.end()) {
      e.set_where_as(**it);
    } else {
      e.set_where(src, file_len, hint, dept, "凭证");
      recent_where[next_where++ % RECENT] = &e;
    }
    e.src_row = static_cast<int64_t>(l.row - sheet.rows.data()) + 1;
  }
  for (size_t k = 0; k < N_STATS; ++k)
    if (counts[k]) stats[k].second += counts[k];
  if (refunds) stats.emplace_back(std::string(STAT_REFUND), refunds);
  notes.year_missing = year_missing;
  return stats;
}

}  // namespace

void add_to_chart(const rd_io::Sheet& sheet, const rd_adapters::Detection& det, Chart& into) {
  const auto c_code = det.col("acc_code"), c_name = det.col("acc_name");
  if (!c_code && !c_name) return;
  for (const rd_io::Row* row : rd_adapters::data_rows(sheet, det)) {
    std::string code = rd_io::cell_str(_cell(*row, c_code)), name = rd_io::cell_str(_cell(*row, c_name));
    if (code.empty()) {
      std::string sc, sn;
      if (!_split_code_name(name, sc, sn)) continue;
      code = sc;
      name = sn;
    }
    std::string digits = _code_digits(code);
    if (!digits.empty() && !name.empty()) into.emplace(std::move(digits), std::move(name));
  }
}

std::string full_account_name(const Chart& chart, std::string_view code, std::string_view leaf) {
  const std::string digits = _code_digits(code);
  if (digits.empty() || chart.empty()) return std::string(leaf);
  // Where the parents' codes end: at each level dot, or (a code without dots) at every length
  // from the four digits of a first-level account on.
  std::vector<size_t> ends;
  if (code.find('.') != std::string_view::npos) {
    size_t n = 0;
    for (char ch : code) {
      if (ch == '.') ends.push_back(n);
      else ++n;
    }
  } else {
    for (size_t n = 4; n < digits.size(); ++n) ends.push_back(n);
  }
  std::vector<std::string> parents;
  for (size_t n : ends) {
    if (n == 0 || n >= digits.size()) continue;
    auto it = chart.find(digits.substr(0, n));
    if (it != chart.end()) parents.push_back(it->second);
  }
  std::string own(leaf);
  if (own.empty())
    if (auto it = chart.find(digits); it != chart.end()) own = it->second;
  if (parents.empty() || (!own.empty() && own.rfind(parents[0], 0) == 0)) return own;
  std::string full;
  for (const std::string& p : parents) {
    if (full.empty() || p.rfind(full, 0) == 0) full = p;
    else full += "-" + p;
  }
  if (own.empty() || own.rfind(full, 0) == 0) return own.empty() ? full : own;
  return full + "-" + own;
}

bool has_account_columns(const rd_io::Sheet& /*sheet*/, const rd_adapters::Detection& det) {
  return det.col("acc_code") || det.col("acc_name") || _paired_sides(det).has_value();
}

bool names_rd_ledger(const rd_io::Sheet& sheet, const rd_adapters::Detection& det) {
  static const regex::Regex rd(R"(研发|研究开发)");
  if (rd.search(sheet.name) || rd.search(sheet.src)) return true;
  // Title rows end where the header starts: one row higher when the header was merged from two.
  size_t top = det.hi;
  if (top > 0 && top < sheet.rows.size()) {
    bool same = true;
    const rd_io::Row& row = sheet.rows[top];
    for (size_t c = 0; c < det.header.size() && same; ++c)
      same = (c < row.size() ? rd_io::cell_str(row[c]) : std::string()) == det.header[c];
    if (!same) --top;
  }
  for (size_t r = 0; r < top && r < sheet.rows.size(); ++r)
    for (const rd_io::CellValue& c : sheet.rows[r])
      if (c.is_text() && rd.search(rd_io::cell_str(c))) return true;
  return false;
}

std::pair<std::vector<rd_classify::VoucherEntry>, Stats> normalize_vouchers(const rd_io::Sheet& sheet,
                                                                            const rd_adapters::Detection& det,
                                                                            std::string_view vendor,
                                                                            const VoucherOptions& opt,
                                                                            SheetNotes* notes) {
  std::deque<rd_classify::VoucherEntry> store;
  Stats stats = normalize_vouchers_into(sheet, det, vendor, store, opt, notes);
  std::vector<rd_classify::VoucherEntry> entries;
  entries.reserve(store.size());
  for (auto& e : store) entries.push_back(std::move(e));
  return {std::move(entries), std::move(stats)};
}

Stats normalize_vouchers_into(const rd_io::Sheet& sheet, const rd_adapters::Detection& det,
                              std::string_view /*vendor*/, std::deque<rd_classify::VoucherEntry>& out,
                              const VoucherOptions& opt, SheetNotes* notes) {
  const size_t before = out.size();
  SheetNotes scratch;
  try {
    std::optional<Reshaped> shaped = _split_sides(sheet, det);
    if (!shaped) shaped = _voucher_print(sheet, det);
    if (!shaped) return _normalize_vouchers(sheet, det, opt, notes ? *notes : scratch, out);
    Stats stats = _normalize_vouchers(shaped->sheet, shaped->det, opt, notes ? *notes : scratch, out);
    // Each line names the row of the user's sheet it came from.
    for (size_t i = before; i < out.size(); ++i) {
      const size_t r = static_cast<size_t>(out[i].src_row - 1);
      if (r < shaped->origin.size()) out[i].src_row = static_cast<int64_t>(shaped->origin[r]) + 1;
    }
    return stats;
  } catch (...) {
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
    throw;
  }
}

std::vector<PayrollEntry> normalize_payroll(const rd_io::Sheet& sheet, const rd_adapters::Detection& det) {
  static const regex::Regex bare_total_re(PAY_BARE_TOTAL);
  static const regex::Regex subtotal_re(PAY_SUBTOTAL);
  static const regex::Regex detail_re(PAY_DETAIL);
  static const regex::Regex not_detail_re(PAY_NOT_DETAIL);

  // A grouped header reads "应发工资基本工资": the column's own label is its lower-row text, and
  // the group label before it makes it neither a total nor a non-detail column. A bare 合计
  // under a group is that group's total ("社保" over "合计" reads 社保合计).
  const size_t width = det.header.size();
  const rd_io::Row* lower = det.hi < sheet.rows.size() ? &sheet.rows[det.hi] : nullptr;
  std::vector<std::string> own(width), named(width);
  for (size_t i = 0; i < width; ++i) {
    const std::string& full = det.header[i];
    std::string low = lower && i < lower->size() ? rd_io::cell_str((*lower)[i]) : std::string();
    own[i] = !low.empty() && full.ends_with(low) ? low : full;
    named[i] = subtotal_re.full_match(own[i]) ? full : own[i];
  }

  std::optional<size_t> total_col;
  for (std::string_view name : PAY_TOTALS) {
    for (size_t i = 0; i < width && !total_col; ++i)
      if (named[i].find(name) != std::string::npos) total_col = i;
    if (total_col) break;
  }
  for (size_t i = 0; i < width && !total_col; ++i)
    if (bare_total_re.full_match(named[i])) total_col = i;

  std::vector<size_t> detail_cols;
  for (size_t i = 0; i < width; ++i)
    if (detail_re.search(det.header[i]) && !not_detail_re.search(own[i])) detail_cols.push_back(i);
  const auto c_person = det.col("person"), c_dept = det.col("dept");
  const std::string src = sheet.label();

  std::vector<PayrollEntry> out;
  for (const rd_io::Row* rp : rd_adapters::data_rows(sheet, det)) {
    const rd_io::Row& row = *rp;
    std::string person = rd_io::cell_str(_cell(row, c_person));
    if (person.empty()) continue;

    double amount = 0.0;
    std::string why;
    if (total_col) {
      amount = money::r2(_num(_cell(row, total_col)));
      why = det.header[*total_col];
    }
    if (amount == 0.0) {
      double sum = 0.0;
      for (size_t c : detail_cols) sum += _num(_cell(row, c));
      amount = money::r2(sum);
      why = std::string(PAY_DETAIL_WHY);
    }
    // Compared after rounding, so a stored cost is never 0.00.
    if (!(amount > 0.0)) continue;

    out.push_back({std::move(person), rd_io::cell_str(_cell(row, c_dept)), amount, std::move(why), src});
  }
  return out;
}

std::vector<TimesheetEntry> normalize_timesheet(const rd_io::Sheet& sheet, const rd_adapters::Detection& det) {
  const auto c_person = det.col("person"), c_project = det.col("project"), c_hours = det.col("hours"),
             c_ratio = det.col("ratio");
  const std::string src = sheet.label();
  std::vector<TimesheetEntry> out;
  for (const rd_io::Row* rp : rd_adapters::data_rows(sheet, det)) {
    const rd_io::Row& row = *rp;
    std::string person = rd_io::cell_str(_cell(row, c_person));
    std::string project = rd_io::cell_str(_cell(row, c_project));
    if (person.empty() || project.empty()) continue;
    double hours = _num(_cell(row, c_hours));
    double ratio = _num(_cell(row, c_ratio));
    if (hours == 0.0 && ratio == 0.0) continue;
    out.push_back({std::move(person), std::move(project), hours, ratio, src});
  }
  return out;
}

std::vector<ProjectRegisterRow> normalize_projects(const rd_io::Sheet& sheet, const rd_adapters::Detection& det) {
  const auto c_name = det.col("proj_name"), c_code = det.col("proj_code"), c_done = det.col("done"),
             c_captype = det.col("captype"), c_begin = det.col("begin"), c_end = det.col("end");
  const std::string src = sheet.label();
  std::vector<ProjectRegisterRow> out;
  for (const rd_io::Row* rp : rd_adapters::data_rows(sheet, det)) {
    const rd_io::Row& row = *rp;
    std::string name = rd_io::cell_str(_cell(row, c_name));
    if (name.empty()) continue;
    ProjectRegisterRow p;
    p.code = rd_io::cell_str(_cell(row, c_code));
    p.name = std::move(name);
    p.done = _done_status(rd_io::cell_str(_cell(row, c_done)));
    p.captype = rd_classify::expense_of(rd_io::cell_str(_cell(row, c_captype)));
    p.begin = rd_io::as_date(_cell(row, c_begin));
    p.end = rd_io::as_date(_cell(row, c_end));
    p.src = src;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace rd_erp
