#include "rd_erp.h"

#include <cmath>

#include "money.h"
#include "regex.h"
#include "text.h"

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
constexpr std::string_view CAP_CAPITALIZED = "资本化";
constexpr std::string_view CAP_EXPENSED = "费用化";
constexpr std::string_view CARRY_OVER = "结转|转入无形资产|转无形资产|期末结转|结转本年利润";
constexpr std::string_view REVERSAL = R"(冲\s*销|冲\s*回|红\s*字|红\s*冲|退\s*回|作\s*废)";

// Payroll header vocabulary: the one total column, else the wage and benefit detail columns.
constexpr std::string_view PAY_TOTAL = R"(应发合计|应发工资|工资总额|人工成本合计|合\s*计$)";
constexpr std::string_view PAY_DETAIL = "工资|薪|社保|养老|医疗|失业|工伤|生育|公积金|津贴|补贴|奖金";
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

constexpr std::string_view STAT_KEYS[] = {"total", "skip_notrd", "skip_carry", "skip_credit", "skip_zero"};

const regex::Regex& _re_rd_account() {
  static const regex::Regex re(RD_ACCOUNT);
  return re;
}

// A cell by column index; an empty text cell when the column is unmapped or the row is short.
const rd_io::CellValue& _cell(const rd_io::Row& row, std::optional<size_t> col) {
  static const rd_io::CellValue empty_text = rd_io::CellValue::text("");
  if (!col || *col >= row.size()) return empty_text;
  return row[*col];
}

// A cell as an amount; a non-finite value (NaN or infinity stored in a workbook) is unreadable
// and reads as 0 like any other, so it can never reach a total.
double _num(const rd_io::CellValue& cell) {
  double v = rd_io::num(cell);
  return std::isfinite(v) ? v : 0.0;
}

void _bump(Stats& stats, std::string_view key) {
  for (auto& [k, v] : stats)
    if (k == key) {
      ++v;
      return;
    }
  stats.emplace_back(std::string(key), 1);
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

bool account_is_rd(std::string_view acc_code, std::string_view acc_name) {
  // 5301 is the R&D expenditure account of the standard chart, also written "5301.01" (points
  // are ignored anywhere in the code, even "53.01").
  constexpr std::string_view RD_CODE = "5301";
  size_t matched = 0;
  for (char ch : acc_code) {
    if (ch == '.') continue;
    if (ch != RD_CODE[matched]) break;
    if (++matched == RD_CODE.size()) return true;
  }
  return _re_rd_account().search(acc_name);
}

bool account_is_rd(const rd_io::CellValue& acc_code, const rd_io::CellValue& acc_name) {
  return account_is_rd(rd_io::cell_str(acc_code), rd_io::cell_str(acc_name));
}

std::string captype_of(std::string_view acc_name, std::string_view summary) {
  // The word never spans the blank that would join the two texts, so each is searched alone.
  const bool cap = acc_name.find(CAP_CAPITALIZED) != std::string_view::npos ||
                   summary.find(CAP_CAPITALIZED) != std::string_view::npos;
  return std::string(cap ? CAP_CAPITALIZED : CAP_EXPENSED);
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

// Appends the entries of one voucher sheet to `out`; the caller undoes a partial append.
Stats _normalize_vouchers(const rd_io::Sheet& sheet, const rd_adapters::Detection& det,
                          std::deque<rd_classify::VoucherEntry>& out) {
  static const regex::Regex carry_over(CARRY_OVER);
  static const regex::Regex reversal(REVERSAL);
  Stats stats = empty_stats();

  const auto c_date = det.col("date"), c_vtype = det.col("vtype"), c_vno = det.col("vno"),
             c_summary = det.col("summary"), c_code = det.col("acc_code"), c_name = det.col("acc_name"),
             c_debit = det.col("debit"), c_credit = det.col("credit"), c_amount = det.col("amount"),
             c_project = det.col("project"), c_dept = det.col("dept");
  const bool two_sided = c_debit.has_value() || c_credit.has_value();
  const std::string src = sheet.label();

  std::vector<const rd_io::Row*> rows = rd_adapters::data_rows(sheet, det);

  // An R&D sub-ledger export carries no account columns: then every line is an R&D line.
  bool filter = false;
  for (const rd_io::Row* row : rows) {
    if (account_is_rd(_cell(*row, c_code), _cell(*row, c_name))) {
      filter = true;
      break;
    }
  }

  for (const rd_io::Row* rp : rows) {
    const rd_io::Row& row = *rp;
    _bump(stats, "total");
    std::string summary = rd_io::cell_str(_cell(row, c_summary));
    std::string acc_code = rd_io::cell_str(_cell(row, c_code));
    std::string acc_name = rd_io::cell_str(_cell(row, c_name));
    if (filter && !account_is_rd(acc_code, acc_name)) {
      _bump(stats, "skip_notrd");
      continue;
    }

    double debit = 0.0, credit = 0.0;
    if (two_sided) {
      debit = _num(_cell(row, c_debit));
      credit = _num(_cell(row, c_credit));
    } else {
      // One signed amount column: corrections arrive as negative amounts.
      debit = _num(_cell(row, c_amount));
    }

    if (credit != 0.0 && debit == 0.0) {
      // Carrying R&D out at period end moves money already counted; it is never subtracted.
      if (carry_over.search(summary)) {
        _bump(stats, "skip_carry");
        continue;
      }
      if (!reversal.search(summary)) {
        _bump(stats, "skip_credit");
        continue;
      }
      debit = -credit;
    }

    double amount = money::r2(debit);
    if (amount == 0.0) {
      _bump(stats, "skip_zero");
      continue;
    }

    auto [vtype, vno] = split_vno(_cell(row, c_vtype), _cell(row, c_vno), summary);
    rd_classify::VoucherEntry& e = out.emplace_back();
    e.date = rd_io::as_date(_cell(row, c_date));
    e.vtype = std::move(vtype);
    e.vno = std::move(vno);
    e.captype = captype_of(acc_name, summary);
    e.summary = std::move(summary);
    e.acc_code = std::move(acc_code);
    e.acc_name = std::move(acc_name);
    e.amount = amount;
    e.project_hint = rd_io::cell_str(_cell(row, c_project));
    e.dept = rd_io::cell_str(_cell(row, c_dept));
    e.src = src;
    e.origin = "凭证";
  }
  return stats;
}

}  // namespace

std::pair<std::vector<rd_classify::VoucherEntry>, Stats> normalize_vouchers(const rd_io::Sheet& sheet,
                                                                            const rd_adapters::Detection& det,
                                                                            std::string_view vendor) {
  std::deque<rd_classify::VoucherEntry> store;
  Stats stats = normalize_vouchers_into(sheet, det, vendor, store);
  std::vector<rd_classify::VoucherEntry> entries;
  entries.reserve(store.size());
  for (auto& e : store) entries.push_back(std::move(e));
  return {std::move(entries), std::move(stats)};
}

Stats normalize_vouchers_into(const rd_io::Sheet& sheet, const rd_adapters::Detection& det,
                              std::string_view /*vendor*/, std::deque<rd_classify::VoucherEntry>& out) {
  const size_t before = out.size();
  try {
    return _normalize_vouchers(sheet, det, out);
  } catch (...) {
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
    throw;
  }
}

std::vector<PayrollEntry> normalize_payroll(const rd_io::Sheet& sheet, const rd_adapters::Detection& det) {
  static const regex::Regex total_re(PAY_TOTAL);
  static const regex::Regex detail_re(PAY_DETAIL);

  std::optional<size_t> total_col;
  std::vector<size_t> detail_cols;
  for (size_t i = 0; i < det.header.size(); ++i) {
    if (!total_col && total_re.search(det.header[i])) total_col = i;
    if (detail_re.search(det.header[i])) detail_cols.push_back(i);
  }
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
    p.captype = rd_io::cell_str(_cell(row, c_captype)).find(CAP_CAPITALIZED) != std::string::npos
                    ? std::string(CAP_CAPITALIZED)
                    : std::string(CAP_EXPENSED);
    p.begin = rd_io::as_date(_cell(row, c_begin));
    p.end = rd_io::as_date(_cell(row, c_end));
    p.src = src;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace rd_erp
