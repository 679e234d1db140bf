#include "collect/rd_ledger.h"

#include <array>
#include <filesystem>
#include <set>

#include "util/money.h"
#include "collect/rd_ledger_notes.h"
#include "util/text.h"
#include "util/text_path.h"
#include "util/xlsx_style.h"

namespace fs = std::filesystem;

namespace rd_ledger {

const SumCol SUM_COLS[13] = {
    {"项目编号", 14},       {"项目名称", 34},     {"完成情况", 10},         {"支出类型", 10},
    {"人员人工费用", 14},   {"直接投入费用", 14}, {"折旧费用", 14},         {"无形资产摊销", 14},
    {"新产品设计费等", 14}, {"其他相关费用", 14}, {"委托境内研发费用", 14}, {"委托境外研发费用", 14},
    {"合计", 16},
};

namespace {

using rd_classify::CATS;
using rd_classify::VoucherEntry;
using xlsx_style::Style;

// Ledger columns A..N with the widths of the official form.
constexpr double LEDGER_WIDTHS[14] = {11.5, 4.75, 14.1, 51.6, 12.6, 18.1, 13.0,
                                      13.75, 11.4, 11.4, 11.4, 11.4, 12.75, 12.1};
constexpr int COL_E = 4, COL_F = 5, COL_G = 6, COL_N = 13;
constexpr int FIRST_BODY_ROW = 6;  // row 7 of the sheet, counted from 0

// Header rows 2..6 (1-based) and their heights.
constexpr struct {
  int row;
  double height;
} HEADER_HEIGHTS[] = {{1, 29}, {2, 24}, {3, 27}, {4, 36}, {5, 60}};

constexpr const char* LEDGER_SHEET = "研发支出辅助账";
constexpr const char* LEDGER_TITLE = "2021版研发支出辅助账";
constexpr const char* SUMMARY_SHEET = "辅助账汇总表";
constexpr const char* SUMMARY_TITLE = "2021版研发支出辅助账汇总表";
constexpr const char* UNFINISHED_HEAD = "未结束的资本化项目（不计入本年加计扣除）";
constexpr const char* SUMMARY_NOTE =
    "注：本表按《2021版研发支出辅助账》填写说明「二、表内表间关系」第（三）条构造，汇总各项目辅助账「合计金额」行的相关栏次。所属期间的费用化项目、已结束的资本化项目应填入本表。";

// The cell styles of the form. Every one is 宋体 (the layer's font).
enum class Font { Title, Head, Body, Note };
enum class Al { Centre, Left, LeftTop, Right };

Style _style(Font font, Al al, bool border, bool money = false) {
  Style s;
  switch (font) {
    case Font::Title: s.sz(16).b(); break;
    case Font::Head: s.sz(10).b(); break;
    case Font::Body: s.sz(10); break;
    case Font::Note: s.sz(9); break;
  }
  switch (al) {
    case Al::Centre: s.center().wrapped(); break;
    case Al::Left: s.left().wrapped(); break;
    case Al::LeftTop: s.left().top().wrapped(); break;
    case Al::Right: s.right(); break;
  }
  s.border = border;
  if (money) s.fmt(xlsx_style::MONEY);
  return s;
}

const Style BODY = _style(Font::Body, Al::Centre, true);
const Style BODY_LEFT = _style(Font::Body, Al::Left, true);
const Style BODY_MONEY = _style(Font::Body, Al::Right, true, true);
const Style HEAD = _style(Font::Head, Al::Centre, true);
const Style HEAD_LEFT = _style(Font::Head, Al::Left, true);
const Style HEAD_MONEY = _style(Font::Head, Al::Right, true, true);

void _put(xlsx_style::Sheet& sh, int row, int col, const std::string& value, const Style& st) {
  sh.text(row, col, value, st);
}
void _put(xlsx_style::Sheet& sh, int row, int col, double value, const Style& st) {
  sh.number(row, col, value, st);
}
void _merge(xlsx_style::Sheet& sh, int r1, int c1, int r2, int c2, const std::string& value, const Style& st) {
  sh.merge(r1, c1, r2, c2, value, st);
}

Totals _zero_totals() {
  Totals t;
  for (auto k : CATS) t.emplace_back(std::string(k), 0.0);
  return t;
}

double _total_of(const Totals& t, std::string_view key) {
  for (const auto& [k, v] : t)
    if (k == key) return v;
  return 0.0;
}

// Rows 1..6: title, project line and the two-level column heads.
int write_header(xlsx_style::Sheet& sh, const rd_project::Project& p) {
  for (int c = 0; c < 14; ++c) sh.width(c, LEDGER_WIDTHS[c]);
  for (const auto& h : HEADER_HEIGHTS) sh.height(h.row, h.height);

  _put(sh, 0, 0, "附件1", _style(Font::Body, Al::Left, false));
  _merge(sh, 1, 0, 1, 13, LEDGER_TITLE, _style(Font::Title, Al::Centre, false));

  _merge(sh, 2, 0, 2, 2, "项目编号：", HEAD_LEFT);
  _merge(sh, 2, 3, 2, 4, p.code, BODY_LEFT);
  _put(sh, 2, 5, "项目名称：", HEAD_LEFT);
  _put(sh, 2, 6, p.name, BODY_LEFT);
  _put(sh, 2, 7, "完成情况：", HEAD_LEFT);
  _put(sh, 2, 8, p.done, BODY);
  _put(sh, 2, 9, "支出类型：", HEAD_LEFT);
  _put(sh, 2, 10, rd_classify::expense_name(p.captype), BODY);
  _put(sh, 2, 11, "", BODY);
  _merge(sh, 2, 12, 2, 13, "金额单位：元", _style(Font::Body, Al::Right, true));

  _merge(sh, 3, 0, 4, 3, "凭证信息", HEAD);
  _merge(sh, 3, COL_E, 5, COL_E, "会计凭证记载金额", HEAD);
  _merge(sh, 3, COL_F, 5, COL_F, "税法规定的归集金额", HEAD);
  _merge(sh, 3, COL_G, 3, COL_N, "费用明细（税法规定）", HEAD);
  for (int i = 0; i < 6; ++i) _merge(sh, 4, COL_G + i, 5, COL_G + i, std::string(rd_classify::CAT_CN[CATS[i]]), HEAD);
  _merge(sh, 4, 12, 4, 13, "委托研发费用", HEAD);
  const char* voucher_heads[] = {"日期", "种类", "号数", "摘要"};
  for (int c = 0; c < 4; ++c) _put(sh, 5, c, voucher_heads[c], HEAD);
  _put(sh, 5, 12, std::string(rd_classify::CAT_CN["entrust_cn"]), HEAD);
  _put(sh, 5, 13, std::string(rd_classify::CAT_CN["entrust_os"]), HEAD);
  return FIRST_BODY_ROW;
}

struct BodyEnd {
  int total_row;
  Totals totals;
};

// One row per entry, then the total row; sums are of the rounded cell values. The earlier years'
// line, when given, comes first and counts in the sums.
BodyEnd write_body(xlsx_style::Sheet& sh, int row, const rd_classify::EntryList& entries, const Totals* earlier) {
  double sum_e = 0, sum_f = 0;
  std::array<double, 8> by_cat{};
  if (earlier) {
    double line = 0;
    for (size_t i = 0; i < 8; ++i) line += money::r2(_total_of(*earlier, CATS[i]));
    line = money::r2(line);
    _merge(sh, row, 0, row, 2, "", BODY);
    _put(sh, row, 3, EARLIER_LINE, BODY_LEFT);
    _put(sh, row, COL_E, line, BODY_MONEY);
    _put(sh, row, COL_F, line, BODY_MONEY);
    for (size_t i = 0; i < 8; ++i) {
      const double v = money::r2(_total_of(*earlier, CATS[i]));
      if (v != 0.0)
        _put(sh, row, COL_G + static_cast<int>(i), v, BODY_MONEY);
      else
        sh.blank(row, COL_G + static_cast<int>(i), BODY_MONEY);
      by_cat[i] += v;
    }
    sum_e += line;
    sum_f += line;
    ++row;
  }
  for (const VoucherEntry* e : entries) {
    const double e_val = money::r2(e->amount);
    const double f_val = money::r2(e->amount_tax.value_or(e->amount));
    _put(sh, row, 0, e->date, BODY);
    _put(sh, row, 1, e->vtype, BODY);
    _put(sh, row, 2, e->vno, BODY);
    _put(sh, row, 3, e->summary, BODY_LEFT);
    _put(sh, row, COL_E, e_val, BODY_MONEY);
    _put(sh, row, COL_F, f_val, BODY_MONEY);
    // 8 stands for no category column: the line's amount goes under none of G..N.
    const size_t ci = e->cat ? rd_classify::cat_index(*e->cat).value_or(8) : 8;
    for (size_t i = 0; i < 8; ++i) {
      if (ci == i)
        _put(sh, row, COL_G + static_cast<int>(i), f_val, BODY_MONEY);
      else
        sh.blank(row, COL_G + static_cast<int>(i), BODY_MONEY);
    }
    sum_e += e_val;
    sum_f += f_val;
    if (ci < by_cat.size()) by_cat[ci] += f_val;
    ++row;
  }

  _merge(sh, row, 0, row, 3, "合计金额", HEAD);
  _put(sh, row, COL_E, money::r2(sum_e), HEAD_MONEY);
  _put(sh, row, COL_F, money::r2(sum_f), HEAD_MONEY);
  Totals totals = _zero_totals();
  for (size_t i = 0; i < 8; ++i) {
    totals[i].second = by_cat[i];
    _put(sh, row, COL_G + static_cast<int>(i), money::r2(by_cat[i]), HEAD_MONEY);
  }
  return {row, std::move(totals)};
}

// Signature line, one empty row, then the fill-in notes, one paragraph per merged row (the layer
// gives each row the height of its paragraph).
void write_footer(xlsx_style::Sheet& sh, int total_row, const std::vector<std::string>& notes) {
  const Style sign = _style(Font::Body, Al::Left, false);
  _put(sh, total_row + 1, 0, "会计主管：", sign);
  _put(sh, total_row + 1, 10, "录入人：", sign);
  const Style note = _style(Font::Note, Al::LeftTop, false);
  int row = total_row + 3;
  for (const auto& n : notes) {
    _merge(sh, row, 0, row, 13, n, note);
    ++row;
  }
}

// One summary row: the project's columns, its eight category sums and their total; adds the
// rounded sums into `col_sums`.
void _summary_row(xlsx_style::Sheet& sh, int row, const rd_project::Project& p, const Totals& totals,
                  std::array<double, 8>& col_sums) {
  _put(sh, row, 0, p.code, BODY_LEFT);
  _put(sh, row, 1, p.name, BODY_LEFT);
  _put(sh, row, 2, p.done, BODY);
  _put(sh, row, 3, rd_classify::expense_name(p.captype), BODY);
  double line = 0;
  for (size_t i = 0; i < 8; ++i) {
    double v = money::r2(_total_of(totals, CATS[i]));
    _put(sh, row, 4 + static_cast<int>(i), v, BODY_MONEY);
    line += v;
    col_sums[i] += v;
  }
  _put(sh, row, 12, money::r2(line), HEAD_MONEY);
}

// A sums row: the label over A:D, the eight column sums and their total.
void _sums_row(xlsx_style::Sheet& sh, int row, const char* label, const std::array<double, 8>& col_sums) {
  _merge(sh, row, 0, row, 3, label, HEAD);
  double grand = 0;
  for (size_t i = 0; i < 8; ++i) {
    double v = money::r2(col_sums[i]);
    _put(sh, row, 4 + static_cast<int>(i), v, HEAD_MONEY);
    grand += v;
  }
  _put(sh, row, 12, money::r2(grand), HEAD_MONEY);
}

// File name that has not been handed out yet in this export; compared case-blind because the
// package is also opened on case-insensitive file systems.
std::string _unique(const std::string& stem, std::set<std::string>& taken) {
  std::string name = stem + ".xlsx";
  for (int k = 2; !taken.insert(text::ascii_lower(name)).second; ++k)
    name = stem + "(" + std::to_string(k) + ").xlsx";
  return name;
}

// "{code}_{name}_{captype}" within the 255 bytes a file name may take, with room for ".xlsx"
// and a "(n)" suffix: three bytes per Chinese character let a 60-character code and a
// 40-character name exceed it, so the longer of the two loses characters until it fits.
std::string _fit_name(std::string code, std::string name, const std::string& captype) {
  constexpr size_t MAX_STEM_BYTES = 255 - 5 - 8;
  while (code.size() + name.size() + captype.size() + 2 > MAX_STEM_BYTES && !(code.empty() && name.empty())) {
    std::string& longer = code.size() >= name.size() ? code : name;
    longer = text::cut(longer, text::count(longer) - 1);
  }
  return code + "_" + name + "_" + captype;
}

}  // namespace

std::string detail::safe_name(const std::string& value, size_t limit) {
  static constexpr char BAD[] = {'\\', '/', ':', '*', '?', '"', '<', '>', '|'};
  std::string s = value;
  for (char& ch : s) {
    // Control characters too: a NUL would end the path early and drop the extension.
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '_';
    for (char b : BAD)
      if (ch == b) ch = '_';
  }
  s = text::trim(s);
  if (s.empty()) s = "未命名";
  return text::cut(s, limit);
}

Totals write_ledger(const std::string& path, const rd_project::Project& project,
                    const rd_classify::EntryList& entries, const std::vector<std::string>& notes,
                    const Totals* earlier) {
  xlsx_style::Book book(path);
  auto sh = book.add_sheet(LEDGER_SHEET);
  sh.hide_grid();
  sh.freeze(FIRST_BODY_ROW, 0);

  int first = write_header(sh, project);
  BodyEnd end = write_body(sh, first, entries, earlier);
  write_footer(sh, end.total_row, notes);
  sh.page({.landscape = true, .head_first = 1, .head_last = FIRST_BODY_ROW - 1});
  book.save();
  return std::move(end.totals);
}

void write_summary(const std::string& path, const std::vector<std::pair<rd_project::Project, Totals>>& rows,
                   bool earlier_note) {
  xlsx_style::Book book(path);
  auto sh = book.add_sheet(SUMMARY_SHEET);
  sh.hide_grid();
  for (int c = 0; c < 13; ++c) sh.width(c, SUM_COLS[c].width);

  _merge(sh, 0, 0, 0, 12, SUMMARY_TITLE, _style(Font::Title, Al::Centre, false));
  _merge(sh, 1, 0, 1, 12, "金额单位：元", _style(Font::Body, Al::Right, false));
  for (int c = 0; c < 13; ++c) _put(sh, 2, c, SUM_COLS[c].title, HEAD);

  // The table and its total hold the ledgers of the year's deduction only, so that the total is
  // what A107012 collects; unfinished capitalised projects follow in a block of their own.
  int row = 3;
  std::array<double, 8> col_sums{};
  for (const auto& [p, totals] : rows)
    if (rd_project::in_scope(p)) _summary_row(sh, row++, p, totals, col_sums);
  _sums_row(sh, row, "合计", col_sums);

  std::array<double, 8> waiting{};
  bool any_waiting = false;
  for (const auto& [p, totals] : rows) {
    if (rd_project::in_scope(p)) continue;
    if (!any_waiting) {
      row += 2;
      _merge(sh, row, 0, row, 12, UNFINISHED_HEAD, _style(Font::Head, Al::Left, false));
      any_waiting = true;
    }
    _summary_row(sh, ++row, p, totals, waiting);
  }
  if (any_waiting) _sums_row(sh, ++row, "小计", waiting);

  _merge(sh, row + 2, 0, row + 2, 12,
         std::string(SUMMARY_NOTE) +
             (earlier_note ? "本年结束的资本化项目，其辅助账另有「" + std::string(EARLIER_LINE) + "」一行，本表只汇总本年发生额。" : ""),
         _style(Font::Note, Al::LeftTop, false));
  sh.page({.landscape = true, .head_first = 0, .head_last = 2});
  book.save();
}

std::vector<LedgerFile> export_all(const std::string& outdir, const rd_project::Grouped& groups,
                                   const std::map<rd_project::ProjectKey, rd_project::Project>& projects_by_key,
                                   const BeforeEach& before_each, const std::vector<std::string>& notes,
                                   const Earlier& earlier) {
  const fs::path dir = text::to_path(outdir) / text::to_path(LEDGER_DIR);
  fs::create_directories(dir);

  std::vector<LedgerFile> out;
  std::set<std::string> taken;
  for (const auto& [key, entries] : groups) {
    if (!key) continue;
    rd_classify::EntryList classified;
    for (VoucherEntry* e : entries)
      if (e->cat) classified.push_back(e);
    if (classified.empty()) continue;

    rd_project::Project project;
    if (auto it = projects_by_key.find(*key); it != projects_by_key.end()) {
      project = it->second;
    } else {
      // A group without its project record still gets a ledger under the key's own name.
      project.code = key->id;
      project.name = key->id;
      project.captype = key->captype;
    }
    const std::string stem = _fit_name(detail::safe_name(project.code, 60), detail::safe_name(project.name, 40), rd_classify::expense_name(project.captype));
    const std::string name = _unique(stem, taken);
    if (before_each) before_each(out.size(), name);
    const std::string path = text::path_str(dir / text::to_path(name));
    const auto before = earlier.find(*key);
    const Totals* prior = before != earlier.end() ? &before->second : nullptr;
    Totals totals = write_ledger(path, project, classified, notes, prior);
    out.push_back({path, std::move(project), std::move(totals), prior ? *prior : Totals{}});
  }

  if (!out.empty()) {
    std::vector<std::pair<rd_project::Project, Totals>> rows;
    bool any_earlier = false;
    for (const auto& f : out) {
      Totals now = f.totals;
      for (auto& [k, v] : now) v = money::r2(v - _total_of(f.earlier, k));
      any_earlier = any_earlier || !f.earlier.empty();
      rows.emplace_back(f.project, std::move(now));
    }
    if (before_each) before_each(out.size(), SUMMARY_FILE);
    write_summary(text::path_str(text::to_path(outdir) / text::to_path(SUMMARY_FILE)), rows, any_earlier);
  }
  return out;
}

}  // namespace rd_ledger
