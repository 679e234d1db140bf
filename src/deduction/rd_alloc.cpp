/*
 * Splits each person's payroll salary across research projects in proportion to the hours their
 * timesheet lines give, checks those hours against working-time limits and the project register,
 * compares the resulting per-project labour cost with ledger totals, and writes the allocation
 * statement as a workbook. allocate builds the rows and runs the checks. compare_with_ledgers
 * reads allocate's rows, projects and has_salary, fills vs_ledgers and may add a warning, so it
 * must run on a result allocate has already built. write_explanation only reads the finished
 * result; it prints the reconciliation block only when vs_ledgers is filled.
 */
#include "deduction/rd_alloc.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "util/money.h"
#include "ingest/rd_erp.h"
#include "deduction/rd_extra.h"
#include "collect/rd_project.h"
#include "util/text.h"
#include "util/xlsx_style.h"

using level::Level;

namespace rd_alloc {

namespace {

constexpr double DEFAULT_CAP = 176;    // hours per person and month
constexpr double DEFAULT_MONTHS = 12;
// The limit is multiplied by this factor. With the defaults, 176 × 12 = 2112 hours, so a person is
// flagged only above 2154.24 hours.
constexpr double HOURS_SLACK = 1.02;   // timesheets may run 2% over the regular hours
constexpr size_t NAMES_SHOWN = 5;

// One person's running hours per project, in first-appearance order.
struct Person {
  std::string name;
  PerProject hours;
  std::unordered_map<std::string, size_t> at;
};

// Project texts compare without any spaces (ordinary, ideographic, no-break).
std::string _bare(const std::string& s) { return text::strip_all_spaces(s); }

std::string _hours(double h) { return money::fmt_grouped(h, 0); }
std::string _whole(double x) { return money::fixed(x, 0); }

// Shows at most the first NAMES_SHOWN names; callers add the trailing "等" themselves where they
// need it.
std::string _first_names(const std::vector<std::string>& names) {
  std::vector<std::string> shown(names.begin(), names.begin() + std::min(names.size(), NAMES_SHOWN));
  return text::join(shown, "、");
}

// total is the person's rounded hour sum and is positive, since allocate skips anything else, so
// the divisions are defined. Each project's share is rounded on its own, so the shares can miss
// the salary by a few cents. The drift goes to the largest share; with ties, the first one gets
// it. Example: salary 100 over three equal projects gives 33.33 × 3 = 99.99, and the first share
// becomes 33.34.
AllocRow _row(const Person& p, double total, double salary) {
  AllocRow row;
  row.person = p.name;
  row.total_hours = total;
  row.salary = money::r2(salary);
  for (const auto& [proj, h] : p.hours) {
    row.hours.emplace_back(proj, money::r2(h));
    row.ratio.emplace_back(proj, h / total);
    row.alloc.emplace_back(proj, money::r2(salary * h / total));
  }
  // No correction when there is no salary or no project, so a person without payroll keeps zero
  // allocations.
  if (salary != 0 && !row.alloc.empty()) {
    double sum = 0;
    for (const auto& a : row.alloc) sum += a.second;
    const double drift = money::r2(salary - sum);
    if (drift != 0) {
      auto largest = row.alloc.begin();
      for (auto it = row.alloc.begin(); it != row.alloc.end(); ++it)
        if (it->second > largest->second) largest = it;
      largest->second = money::r2(largest->second + drift);
    }
  }
  return row;
}

// A non-positive cap or month count in the extra info falls back to the defaults. A non-positive
// staff total turns the company-wide check off rather than using a default.
void _checks(AllocResult& res, const std::vector<rd_erp::PayrollEntry>& payroll, const rd_extra::Extra& extra) {
  const double cap = extra.work_hours_per_month > 0 ? extra.work_hours_per_month : DEFAULT_CAP;
  const double months = extra.months > 0 ? extra.months : DEFAULT_MONTHS;
  const double staff = extra.staff_total > 0 ? extra.staff_total : 0;

  const double limit = cap * months;
  for (const auto& row : res.rows)
    if (row.total_hours > limit * HOURS_SLACK)
      res.warnings.push_back({Level::Yellow, row.person + " 的研发工时合计 " + _hours(row.total_hours) +
                                            " 小时，超过制度工时上限 " + _hours(limit) + " 小时（" + _whole(cap) +
                                            " 小时/月 × " + _whole(months) +
                                            " 月）。工时表算不平是稽查高频质疑点——请核对是否重复统计，"
                                            "或在《其他信息表》里修正制度工时与月份数。"});

  if (staff != 0 && !res.rows.empty()) {
    const double total_limit = staff * cap * months;
    if (res.total_hours > total_limit * HOURS_SLACK)
      res.warnings.push_back({Level::Yellow, "全部研发工时合计 " + _hours(res.total_hours) +
                                            " 小时，超过全员制度工时上限 " + _hours(total_limit) + " 小时（" +
                                            _whole(staff) + " 人 × " + _whole(months) + " 月 × " + _whole(cap) +
                                            " 小时）。"});
  }

  // res.unmatched holds the original timesheet texts; only the first five are named.
  if (!res.unmatched.empty())
    res.warnings.push_back({Level::Yellow, "工时表里的这些项目在立项台账中找不到：" + _first_names(res.unmatched) +
                                          "。两边项目名称要能对上，否则《费用分配说明》与辅助账无法互相印证。"});

  // Lists payroll people who have no row, once each and in payroll order. This also covers people
  // whose timesheet hours summed to zero or less.
  if (!payroll.empty() && !res.rows.empty()) {
    std::unordered_set<std::string> with_row, seen;
    for (const auto& row : res.rows) with_row.insert(row.person);
    std::vector<std::string> idle;
    for (const auto& p : payroll)
      if (!with_row.count(p.person) && seen.insert(p.person).second) idle.push_back(p.person);
    if (!idle.empty())
      res.warnings.push_back({Level::Info, std::to_string(idle.size()) + " 名工资表中的人员没有工时记录（" +
                                          _first_names(idle) + (idle.size() > NAMES_SHOWN ? " 等" : "") +
                                          "）。若他们从事研发活动，其人工费用缺少分摊依据；若不从事，请确认未计入研发费用。"});
  }

  // has_salary is false only when the payroll was empty; people missing from a non-empty payroll
  // simply get salary 0.
  if (!res.has_salary)
    res.warnings.push_back({Level::Info,
                            "未找到工资表，《费用分配说明》只能出工时与占比，没有金额分摊列。"
                            "把工资表（含姓名与应发合计）一起放进账套文件夹即可补全。"});
}

}  // namespace

// Linear search over the pairs; a project the person never logged reads as 0, which the writer
// turns into blank cells.
double AllocRow::get(const PerProject& m, const std::string& project) {
  for (const auto& [k, v] : m)
    if (k == project) return v;
  return 0.0;
}

// With no timesheets, the result keeps all its defaults: no rows, no warnings, and has_salary left
// at its default value. Payroll lines of one person add up; the department of their last line
// wins.
AllocResult allocate(const std::vector<rd_erp::TimesheetEntry>& timesheets,
                     const std::vector<rd_erp::PayrollEntry>& payroll,
                     const std::vector<rd_project::Project>& projects, const rd_extra::Extra& extra) {
  AllocResult res;
  if (timesheets.empty()) return res;

  std::unordered_map<std::string, double> salary;
  std::unordered_map<std::string, std::string> dept;
  for (const auto& p : payroll) {
    salary[p.person] += p.amount;
    dept[p.person] = p.dept;
  }
  res.has_salary = !payroll.empty();

  // A timesheet project counts as known when its space-free text equals the space-free name or
  // code of any register project.
  std::unordered_set<std::string> known;
  for (const auto& p : projects) {
    if (!p.name.empty()) known.insert(_bare(p.name));
    if (!p.code.empty()) known.insert(_bare(p.code));
  }

  std::vector<Person> persons;
  std::unordered_map<std::string, size_t> person_at;
  std::unordered_set<std::string> listed, unmatched;
  for (const auto& t : timesheets) {
    // Hours fall back to the ratio column when hours are zero. !(h > 0) also drops NaN, not only
    // zero and negative values.
    const double h = t.hours != 0 ? t.hours : t.ratio;
    if (!(h > 0)) continue;
    auto [pit, fresh] = person_at.try_emplace(t.person, persons.size());
    if (fresh) persons.push_back(Person{t.person, {}, {}});
    Person& person = persons[pit->second];
    auto [jit, new_proj] = person.at.try_emplace(t.project, person.hours.size());
    if (new_proj) person.hours.emplace_back(t.project, 0.0);
    person.hours[jit->second].second += h;
    // res.projects gets every timesheet project text once, unbared, in first-appearance order;
    // this fixes the column order of the statement.
    if (listed.insert(t.project).second) res.projects.push_back(t.project);
    if (!known.count(_bare(t.project)) && unmatched.insert(t.project).second) res.unmatched.push_back(t.project);
  }

  for (const auto& person : persons) {
    double sum = 0;
    for (const auto& hp : person.hours) sum += hp.second;
    // The total is rounded before the test, so a person whose hours round to 0.00 gets no row.
    const double total = money::r2(sum);
    if (total <= 0) continue;
    auto sit = salary.find(person.name);
    AllocRow row = _row(person, total, sit == salary.end() ? 0.0 : sit->second);
    auto dit = dept.find(person.name);
    if (dit != dept.end()) row.dept = dit->second;
    res.total_hours += total;
    res.rows.push_back(std::move(row));
  }
  // Stable sort: people with equal hours keep their first-appearance order.
  std::stable_sort(res.rows.begin(), res.rows.end(),
                   [](const AllocRow& a, const AllocRow& b) { return a.total_hours > b.total_hours; });

  _checks(res, payroll, extra);
  return res;
}

bool AllocResult::disagrees() const {
  return std::any_of(vs_ledgers.begin(), vs_ledgers.end(), [](const LedgerGap& g) { return g.differs; });
}

// Runs again from an empty vs_ledgers each time it is called. Without payroll or rows, it leaves
// no comparison and adds no warning.
void compare_with_ledgers(AllocResult& res, const std::vector<Booked>& booked) {
  res.vs_ledgers.clear();
  if (!res.has_salary || res.rows.empty()) return;
  // Ledger lines of one project (its code, else its name) are one project here.
  std::vector<LedgerGap> gaps;
  std::vector<std::pair<std::string, std::string>> ids;  // bare code, bare name, per gap
  for (const auto& b : booked) {
    const std::string code = _bare(b.code), name = _bare(b.name);
    size_t at = 0;
    while (at < ids.size() && !(code.empty() ? ids[at].second == name : ids[at].first == code)) ++at;
    if (at == ids.size()) {
      ids.emplace_back(code, name);
      gaps.push_back(LedgerGap{b.label, 0, 0, false});
    }
    gaps[at].ledgers += b.labor;
  }
  for (const auto& proj : res.projects) {
    const std::string t = _bare(proj);
    size_t at = 0;
    while (at < ids.size() && !(t == ids[at].first && !t.empty()) && !(t == ids[at].second && !t.empty())) ++at;
    if (at == ids.size()) continue;
    // The statement amount of a group is the sum, over all people, of their allocation to that
    // timesheet text; several texts matching one group add up.
    for (const auto& row : res.rows) gaps[at].statement += AllocRow::get(row.alloc, proj);
  }
  std::vector<std::string> named;
  for (auto& g : gaps) {
    g.statement = money::r2(g.statement);
    g.ledgers = money::r2(g.ledgers);
    // Groups with nothing on either side are left out of vs_ledgers entirely.
    if (g.statement == 0 && g.ledgers == 0) continue;
    const double diff = std::abs(money::r2(g.statement - g.ledgers));
    const double base = std::max(std::abs(g.ledgers), std::abs(g.statement));
    // A gap counts when it exceeds 1000 or 1% of the larger side. Example: statement 50,000
    // against ledgers 50,600 gives a gap of 600, above 506, so it differs.
    g.differs = diff > 1000.0 || diff > base * 0.01;
    if (g.differs)
      named.push_back(g.project + "：说明 " + money::fmt(g.statement) + " 元，辅助账 " + money::fmt(g.ledgers) + " 元");
    res.vs_ledgers.push_back(g);
  }
  if (named.empty()) return;
  res.warnings.push_back(
      {Level::Yellow, "《费用分配说明》按工时分摊的人员人工费用与辅助账不一致：" + text::join(named, "；") +
                          "。两份资料对同一笔工资给出了两种分法，稽查时会被对照：请按工时占比调整凭证的项目辅助核算后重新导入，"
                          "或在《费用分配说明》里写明差异的原因（如工资表含非研发人员、部分人工按其他合理方法直接归集）。"});
}

std::string file_name(const std::string& year) { return "费用分配说明_人员工时_" + year + ".xlsx"; }

std::string write_explanation(const std::string& path, const AllocResult& result, const std::string& year) {
  using xlsx_style::Style;
  const Style head = Style().sz(10).b().center().wrapped().grey();
  const Style body_wrap = Style().sz(10).wrapped();
  const Style body_right = Style().sz(10).right();
  const Style body_money = Style().sz(10).right().fmt(xlsx_style::MONEY);
  const Style body_pct = Style().sz(10).right().fmt("0.00%");
  const Style total_mid = Style().sz(10).b().grey().center().wrapped();
  const Style total_right = Style().sz(10).b().grey().right();
  const Style total_money = Style(total_right).fmt(xlsx_style::MONEY);

  const bool salary = result.has_salary;
  const int n = static_cast<int>(result.projects.size());
  // Each project takes hours and ratio columns, plus an amount column when there is payroll. With
  // salary and 3 projects, last = 3 + 3 × 3 = 12.
  const int span = salary ? 3 : 2;
  const int last = 3 + n * span;  // column L, counted from 0

  xlsx_style::Book book(path);
  auto sh = book.add_sheet("费用分配说明");
  sh.hide_grid();
  // Widths first: the layer measures wrapped texts against them.
  sh.width(0, 12);
  sh.width(1, 14);
  sh.width(2, 12);
  // Project columns get a width only when projects exist, so the call never gets an empty range.
  if (n > 0) sh.width(3, last - 1, 11);
  sh.width(last, 14);

  sh.merge(0, 0, 0, last, "费用分配说明（人员工时法）　" + year + "年度", Style().sz(15).b().center().wrapped().nob());
  sh.height(0, 26);
  sh.merge(1, 0, 1, last,
           "　　分配方法：按研发人员在各项目的实际工时占比分配其人工费用。　依据：《2021版研发支出辅助账》填写说明第（九）条"
           "「按合理方法在不同研发项目之间分配」；《研发费用加计扣除政策执行指引（2.0版）》第六章留存备查资料第（4）项。",
           Style().wrapped().nob());
  sh.height(1, 30);

  // Two-level header on rows 4 and 5.
  sh.merge(3, 0, 4, 0, "姓名", head);
  sh.merge(3, 1, 4, 1, "部门", head);
  sh.merge(3, 2, 4, 2, "研发总工时", head);
  const char* subs[] = {"工时", "占比", "分摊金额"};
  for (int j = 0; j < n; ++j) {
    const int c0 = 3 + j * span;
    if (span > 1)
      sh.merge(3, c0, 3, c0 + span - 1, xlsx_style::cell_text(result.projects[j]), head);
    else
      sh.text(3, c0, xlsx_style::cell_text(result.projects[j]), head);
    for (int k = 0; k < span; ++k) sh.text(4, c0 + k, subs[k], head);
  }
  // Without payroll, the last column keeps only blank styled header cells, so the grey header band
  // stays unbroken.
  if (salary) {
    sh.merge(3, last, 4, last, "人工费用合计", head);
  } else {
    sh.blank(3, last, head);
    sh.blank(4, last, head);
  }

  // Data rows start right below the two header rows, 3 and 4.
  int r = 5;
  std::vector<double> col_hours(n, 0.0), col_alloc(n, 0.0);
  double all_alloc = 0;
  for (const auto& row : result.rows) {
    sh.text(r, 0, xlsx_style::cell_text(row.person), body_wrap);
    sh.text(r, 1, xlsx_style::cell_text(row.dept), body_wrap);
    sh.number(r, 2, row.total_hours, body_right);
    for (int j = 0; j < n; ++j) {
      const std::string& proj = result.projects[j];
      const int c0 = 3 + j * span;
      const double h = AllocRow::get(row.hours, proj);
      col_hours[j] += h;
      // A project the person did not work on gets blank cells in its columns; its zero hours still
      // add to the column total.
      if (h == 0) {
        sh.blank(r, c0, body_right);
        sh.blank(r, c0 + 1, body_pct);
        if (salary) sh.blank(r, c0 + 2, body_money);
        continue;
      }
      sh.number(r, c0, h, body_right);
      sh.number(r, c0 + 1, AllocRow::get(row.ratio, proj), body_pct);
      if (salary) {
        const double a = AllocRow::get(row.alloc, proj);
        // Column and grand allocation totals add the written, rounded shares, so they match the
        // cells shown.
        col_alloc[j] += a;
        all_alloc += a;
        sh.number(r, c0 + 2, a, body_money);
      }
    }
    if (salary)
      sh.number(r, last, row.salary, body_money);
    else
      sh.blank(r, last, body_right);
    ++r;
  }

  // The totals row leaves the ratio columns blank: ratios of different people do not add up.
  sh.text(r, 0, "合计", total_mid);
  sh.blank(r, 1, total_mid);
  sh.number(r, 2, money::r2(result.total_hours), total_right);
  for (int j = 0; j < n; ++j) {
    const int c0 = 3 + j * span;
    sh.number(r, c0, money::r2(col_hours[j]), total_right);
    sh.blank(r, c0 + 1, total_right);
    if (salary) sh.number(r, c0 + 2, money::r2(col_alloc[j]), total_money);
  }
  if (salary)
    sh.number(r, last, money::r2(all_alloc), total_money);
  else
    sh.blank(r, last, total_right);
  // One empty row separates the totals from the note.
  r += 2;

  sh.merge(r, 0, r, last,
           "说明：1. 工时数据来源于企业考勤/工时统计表，原始记录由企业留存备查。2. 分摊金额 = 该员工可归集人工费用 × "
           "该员工在本项目的工时占比。3. 本表由「Quorvix」根据导入的工时表与工资表自动生成，金额与分配比例的真实性由企业负责。",
           Style().sz(9).fg(0x808080).wrapped().nob());
  r += 1;
  // This block appears only when compare_with_ledgers found at least one project with an amount on
  // either side.
  if (!result.vs_ledgers.empty()) {
    // The statement beside the ledgers, one row a project: the gap is to be explained, not hidden.
    r += 1;
    sh.merge(r, 0, r, last, "与辅助账的核对（辅助账按凭证逐笔归集，本表按工时分摊，两者不一致时须说明原因）",
             Style().sz(10).b().wrapped().nob());
    ++r;
    sh.merge(r, 0, r, 1, "研发项目", head);
    sh.text(r, 2, "本表分摊金额", head);
    sh.text(r, 3, "辅助账人员人工费用", head);
    sh.text(r, 4, "差额", head);
    sh.text(r, 5, "核对结论", head);
    sh.height(r, 40);
    ++r;
    for (const auto& g : result.vs_ledgers) {
      sh.merge(r, 0, r, 1, xlsx_style::cell_text(g.project), body_wrap);
      sh.number(r, 2, g.statement, body_money);
      sh.number(r, 3, g.ledgers, body_money);
      sh.number(r, 4, money::r2(g.statement - g.ledgers), body_money);
      sh.text(r, 5, g.differs ? "不一致，需说明" : "一致", Style().sz(10).center().wrapped());
      ++r;
    }
  }
  // The page setup names rows 3 to 4, the two header rows.
  sh.page({.landscape = true, .head_first = 3, .head_last = 4});
  return book.save();
}

}  // namespace rd_alloc
