#include "pipeline/rd_router.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include "util/atomic_file.h"
#include "util/failure.h"
#include "ingest/rd_adapters.h"
#include "deduction/rd_alloc.h"
#include "deduction/rd_caliber.h"
#include "review/rd_check.h"
#include "collect/rd_classify.h"
#include "collect/rd_decide.h"
#include "review/rd_dossier.h"
#include "ingest/rd_erp.h"
#include "deduction/rd_extra.h"
#include "deduction/rd_form.h"
#include "review/rd_hitech.h"
#include "ingest/rd_io.h"
#include "collect/rd_ledger.h"
#include "collect/rd_ledger_notes.h"
#include "deduction/rd_limit.h"
#include "collect/rd_project.h"
#include "util/progress.h"
#include "review/rd_report.h"
#include "util/settings.h"
#include "util/text.h"
#include "util/text_path.h"
#include "util/xlsx_style.h"

namespace fs = std::filesystem;
using rd_result::Result;
using rd_result::Warning;

namespace rd_router {

namespace {

const char* const NO_TABLES =
    "没有读到任何表格。支持 .xls / .xlsx / .csv；若文件是从 ERP 直接导出的「.xls」，也可能是网页格式，本软件会自动回退解析，读不到说明文件可能已损坏。";
const char* const NO_TABLES_NAMED = "没有读到任何表格。未能读取的文件已逐个列出原因。";
const char* const NO_VOUCHERS =
    "没有找到可用的凭证明细。请从 ERP 导出「凭证序时簿」或「研发支出」科目的明细账（需含日期、凭证号、摘要、金额）。";
const char* const FALLBACK_PROJECT =
    "未找到研发项目立项台账，已临时建一个「未命名研发项目」。辅助账表头的项目编号与项目名称必须按《研发项目计划书》或立项决议文件据实填写（填写说明第二、三条），导出前请补录。";

std::string unread_text(const rd_io::Unread& u) {
  if (u.reason == rd_io::ENCRYPTED) return "「" + u.file + "」" + u.reason;
  return "「" + u.file + "」未读取：" + u.reason;
}

std::string own_output_text(const std::vector<std::string>& names) {
  std::vector<std::string> shown;
  for (size_t i = 0; i < names.size() && i < 6; ++i) shown.push_back("「" + names[i] + "」");
  return "已跳过本软件导出的文件（它们是结果，不是账套）：" + text::join(shown, "、") +
         (names.size() > 6 ? "等 " + std::to_string(names.size()) + " 个" : "") + "。";
}

// The folders the package writes into: one of them being a symbolic link would send files
// elsewhere, out of the zip.
const char* const PACKAGE_SUBFOLDERS[] = {"辅助账", "申报表", "备查"};

void refuse_linked_subfolders(const std::string& outdir) {
  for (const char* sub : PACKAGE_SUBFOLDERS) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(text::to_path(outdir) / text::to_path(sub), ec)))
      throw failure::UserError("导出目录里的「" + std::string(sub) +
                               "」是符号链接，文件会写到别处、进不了压缩包。请把它换成普通文件夹后重新导出：" + outdir);
  }
}

// Equal to, or inside, `outer`.
bool within(const fs::path& inner, const fs::path& outer) {
  std::error_code ec1, ec2;
  const fs::path a = fs::weakly_canonical(fs::absolute(inner), ec1), b = fs::weakly_canonical(fs::absolute(outer), ec2);
  if (ec1 || ec2) return false;
  const fs::path rel = a.lexically_relative(b);
  return !rel.empty() && *rel.begin() != "..";
}

// The export folder shares its ground with the books (one inside the other): then only what this
// export wrote may go into the zip, never the books around it.
bool among_inputs(const std::string& outdir, const std::vector<std::string>& inputs) {
  for (const auto& p : inputs)
    if (within(text::to_path(outdir), text::to_path(p)) || within(text::to_path(p), text::to_path(outdir))) return true;
  return false;
}

rd_adapters::Detection extra_record() {
  rd_adapters::Detection d;
  d.kind = "extra";
  d.why = "认出《研发加计扣除其他信息表》";
  d.hi = 0;
  d.score = 0;
  return d;
}

std::string current_year_minus_one() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return std::to_string(tm.tm_year + 1900 - 1);
}

// Step 4: one sheet, either the other-information sheet or a detected table that is normalised
// into its records. A failing normalisation skips the sheet with a warning and keeps nothing.
// Voucher entries go straight into the Result's store.
struct Collected {
  std::vector<rd_erp::ProjectRegisterRow> register_rows;
  rd_decide::Decisions from_todo;  // what to-confirm lists put back among the books hold
};

rd_adapters::Detection todo_record(size_t n) {
  rd_adapters::Detection d;
  d.kind = "decisions";
  d.why = "认出填好的《待确认凭证清单》：" + std::to_string(n) + " 条确认";
  return d;
}

std::string no_rd_account_text(const rd_io::Sheet& sheet) {
  return "「" + sheet.label() +
         "」是完整的凭证序时账，但没有一行记在研发科目（研发支出、开发支出、研发费用、研究开发费）上，没有归集任何一行。"
         "如果研发费用记在别的科目名下，请从 ERP 按研发科目导出明细账。";
}

std::string year_missing_text(const rd_io::Sheet& sheet) {
  return "「" + sheet.label() +
         "」的日期只有月、日两列，表里、表名和文件名都找不到年份，这些凭证的日期已留空（账页顺序和年度判断会受影响）。"
         "请在命令行加 --year 年份（如 --year 2024）重新运行，窗口里会询问年份；也可以把年份写进文件名，如「凭证明细-2024年.csv」。";
}

void take_sheet(Result& res, const rd_io::Sheet& sheet, Collected& col, const Options& opt) {
  if (!res.extra && rd_extra::looks_like_extra(sheet)) {
    res.extra = rd_extra::parse(sheet);
    res.detected.emplace_back(&sheet, extra_record());
    return;
  }
  // A to-confirm list filled in and put back holds decisions, not vouchers.
  if (rd_decide::looks_like_todo(sheet)) {
    rd_decide::Decisions d = rd_decide::read_todo(sheet);
    res.detected.emplace_back(&sheet, todo_record(d.lines.size()));
    rd_decide::merge(col.from_todo, d);
    return;
  }
  if (rd_decide::looks_like_todo_choices(sheet)) {
    rd_adapters::Detection choices;
    choices.kind = "decisions";
    choices.why = "待确认凭证清单的下拉选项";
    res.detected.emplace_back(&sheet, std::move(choices));
    return;
  }
  res.detected.emplace_back(&sheet, rd_adapters::detect(sheet));
  if (!sheet.how_read.empty()) res.detected.back().second.why += "；" + sheet.how_read;
  const rd_adapters::Detection& det = res.detected.back().second;
  try {
    if (det.kind == "voucher") {
      rd_erp::SheetNotes notes;
      rd_erp::add_stats(res.vstat, rd_erp::normalize_vouchers_into(sheet, det, res.vendor, res.entries,
                                                                   rd_erp::VoucherOptions{opt.year}, &notes));
      if (notes.no_rd_account) res.warnings.push_back({"red", no_rd_account_text(sheet)});
      if (notes.year_missing) {
        res.year_unknown = true;
        res.warnings.push_back({"yellow", year_missing_text(sheet)});
      }
    } else if (det.kind == "project") {
      auto rows = rd_erp::normalize_projects(sheet, det);
      col.register_rows.insert(col.register_rows.end(), rows.begin(), rows.end());
    } else if (det.kind == "timesheet") {
      auto rows = rd_erp::normalize_timesheet(sheet, det);
      res.timesheets.insert(res.timesheets.end(), rows.begin(), rows.end());
    } else if (det.kind == "payroll") {
      auto rows = rd_erp::normalize_payroll(sheet, det);
      res.payroll.insert(res.payroll.end(), rows.begin(), rows.end());
    }
  } catch (const std::exception& e) {
    res.warnings.push_back({"yellow", sheet.src + ":" + sheet.name + " 解析失败（" + failure::failure_kind(e) + "），已跳过"});
  }
}

const char* const LEDGER_SUMMARY = "2021版研发支出辅助账汇总表.xlsx";

template <class W>
void append_pairs(std::vector<Warning>& into, const std::vector<W>& from) {
  for (const auto& w : from) into.push_back({w.level, w.text});
}

}  // namespace

std::string package_dir_name(const std::string& year) { return "研发费用申报包_" + year; }

std::string _guess_year(const rd_classify::EntryList& entries) {
  std::map<std::string, int> counts;
  std::vector<std::string> order;
  for (const auto* e : entries) {
    if (e->date.empty()) continue;
    std::string y = text::cut(e->date, 4);
    if (counts[y]++ == 0) order.push_back(y);
  }
  if (order.empty()) return current_year_minus_one();
  // Ties go to the year seen first.
  std::string best = order.front();
  for (const auto& y : order)
    if (counts[y] > counts[best]) best = y;
  return best;
}

Result analyze(const std::vector<std::string>& paths, const Options& opt) {
  Result res;
  // Every text the analysis gives an entry is kept in this Result's store.
  text_store::Scope texts(*res.texts);
  res.inputs = paths;
  rd_io::ReadNotes passed_over;
  res.sheets = rd_io::read_paths(paths, &passed_over);
  res.unread = std::move(passed_over.unread);
  if (!passed_over.own.empty()) res.warnings.push_back({"info", own_output_text(passed_over.own)});
  for (const auto& u : res.unread) res.warnings.push_back({"yellow", unread_text(u)});
  for (const auto& sh : res.sheets)
    for (const auto& p : sh.problems) res.warnings.push_back({"yellow", p});
  if (res.sheets.empty()) {
    res.warnings.push_back({"red", res.unread.empty() ? NO_TABLES : NO_TABLES_NAMED});
    return res;
  }
  progress::stage("识别表格");
  res.vendor = rd_erp::detect_vendor(res.sheets);

  // The user's decisions kept in the books folder; a to-confirm list put back adds to them.
  res.books_folder = rd_decide::books_folder(paths);
  std::string problem;
  res.decisions = rd_decide::load(res.books_folder, &problem);
  if (!problem.empty()) res.warnings.push_back({"yellow", problem});

  Collected col;
  for (const auto& sheet : res.sheets) take_sheet(res, sheet, col, opt);
  if (!col.from_todo.empty()) {
    rd_decide::merge(res.decisions, col.from_todo);
    res.decisions_pending = true;
  }
  if (res.entries.empty()) {
    res.warnings.push_back({"red", NO_VOUCHERS});
    return res;
  }
  rd_classify::EntryList rows;
  rows.reserve(res.entries.size());
  for (auto& e : res.entries) rows.push_back(&e);

  res.year = opt.year.empty() ? _guess_year(rows) : opt.year;

  progress::stage("归集分类");
  // 7-9: classification (the user's rules, with the keywords their decisions remember), and the
  // tax amount that starts equal to the book amount.
  rd_classify::UserRules user_rules = rd_classify::load_user_rules();
  for (auto& rule : rd_decide::remembered_categories(res.decisions))
    if (std::none_of(user_rules.begin(), user_rules.end(), [&](const auto& r) { return r.first == rule.first; }))
      user_rules.push_back(std::move(rule));
  auto outcome = rd_classify::classify_all(rows, user_rules);
  for (auto* e : rows) e->amount_tax = e->amount;

  progress::stage("分配研发项目");
  // 10-12: projects, assignment and the ledgers' grouping.
  std::vector<rd_project::Project> projects = rd_project::build_projects(col.register_rows, res.year);
  if (projects.empty()) {
    projects.push_back(rd_project::fallback_project(res.year));
    res.warnings.push_back({"red", FALLBACK_PROJECT});
  }
  auto assignment = rd_project::assign(rows, projects, res.year);
  res.projects = std::move(assignment.projects);

  // The user's decisions and rules, before anything reads a category, a project or amount_tax;
  // then the lists that depend on them.
  // Any project of the run may be chosen, also one that no line was assigned to yet.
  std::vector<rd_project::Project> choices = res.projects;
  for (const auto& p : projects)
    if (std::none_of(choices.begin(), choices.end(), [&](const auto& q) { return q.key() == p.key(); }))
      choices.push_back(p);
  res.decided = rd_decide::apply(res.decisions, rows, choices);
  res.project_choices = choices;
  // The listed projects' keys are built once. Entries share a handful of kept keys: a key just
  // looked at is listed now, or matched no choice then and would match none again.
  std::vector<rd_classify::ProjectKey> listed;
  for (const auto& q : res.projects) listed.push_back(q.key());
  const rd_classify::ProjectKey* last_key = nullptr;
  for (auto* e : rows) {
    if (e->project_key && e->project_key.get() != last_key) {
      last_key = e->project_key.get();
      if (std::find(listed.begin(), listed.end(), *e->project_key) == listed.end())
        for (const auto& p : choices)
          if (p.key() == *e->project_key) {
            res.projects.push_back(p);
            listed.push_back(p.key());
          }
    }
    (e->decided & rd_classify::DECIDED_EXCLUDED ? res.excluded : res.rows).push_back(e);
  }
  for (auto* e : outcome.lowconf)
    if (!(e->decided & (rd_classify::DECIDED_CAT | rd_classify::DECIDED_EXCLUDED))) res.lowconf.push_back(e);
  for (auto key : rd_classify::CATS) res.cat_stat.emplace_back(std::string(key), 0);
  res.cat_stat.emplace_back("unknown", 0);
  for (auto* e : res.rows) {
    const auto idx = e->cat ? rd_classify::cat_index(*e->cat) : std::nullopt;
    ++res.cat_stat[idx ? *idx : rd_classify::CATS.size()].second;
    if (!idx) res.unknown.push_back(e);
    if (!e->project_key) ++res.unassigned;
  }
  res.grouped = rd_project::group_by_project(res.rows);

  progress::stage("测算限额与申报表");
  // 13-17: other information, special income, the limit, the form and the personnel allocation.
  if (!res.extra) res.extra = rd_extra::Extra();
  res.hints = rd_extra::scan_special_income(res.sheets);
  // The ledgers' fill-in notes: from the official workbook the user named, else built in.
  auto notes = rd_ledger_notes::load(opt.ledger_notes_from.value_or(settings::ledger_notes_from()));
  if (!notes.warning.empty()) res.warnings.push_back({"yellow", notes.warning});
  res.ledger_notes = std::move(notes.paragraphs);
  res.limit = rd_limit::compute(res.grouped, res.projects_by_key(), res.extra);
  res.form = rd_form::build(*res.limit, res.extra);
  res.alloc = rd_alloc::allocate(res.timesheets, res.payroll, res.projects, *res.extra);

  progress::stage("风险体检");
  // 18-21: risk rules, high-tech indicators, dossier and the caliber bridge.
  res.findings = rd_check::run(res);
  double row40 = res.form->v(40);
  auto hitech = rd_hitech::assess(row40, *res.extra);
  res.hitech = std::move(hitech.indicators);
  res.dossier = rd_dossier::assess(res);
  res.caliber = rd_caliber::bridge(res);

  // 22: warnings of the indicators and the allocation, then the digest.
  append_pairs(res.warnings, hitech.warnings);
  append_pairs(res.warnings, res.alloc->warnings);
  _add_warnings(res);
  return res;
}

void _add_warnings(Result& res) {
  auto& w = res.warnings;
  if (!res.unknown.empty())
    w.push_back({"yellow", std::to_string(res.unknown.size()) +
                               " 笔凭证未能归入七大类，已排除在辅助账之外。请在「待确认」里逐笔指定类别，或确认它们本就不属于研发费用。"});
  if (res.unassigned > 0)
    w.push_back({"yellow", std::to_string(res.unassigned) +
                               " 笔费用未能确定所属研发项目。填写说明第（一）条要求按项目设置辅助账，请补充项目立项台账，或在凭证上启用项目辅助核算。"});
  if (!res.lowconf.empty())
    w.push_back({"info", std::to_string(res.lowconf.size()) + " 笔归类置信度较低，建议人工复核。"});
  int64_t carry = rd_erp::stat_of(res.vstat, "skip_carry");
  if (carry > 0)
    w.push_back({"info", "已跳过 " + std::to_string(carry) +
                             " 行期末结转（研发支出贷方）。结转是同一笔钱的出口，不是新的发生额，计入会重复。"});
  int64_t transfer = rd_erp::stat_of(res.vstat, "skip_transfer");
  if (transfer > 0)
    w.push_back({"info", "已跳过 " + std::to_string(transfer) +
                             " 行结转对方分录（研发支出转入研发费用的借方）。这笔钱已在「研发支出」归集，再计入会重复。"});
  const rd_decide::Outcome& d = res.decided;
  if (d.lines > 0 || d.by_rule > 0)
    w.push_back({"info", "已按你的确认处理 " + std::to_string(d.lines) + " 笔：类别 " + std::to_string(d.cat) + "、项目 " +
                             std::to_string(d.project) + "、税法金额 " + std::to_string(d.tax) + "、排除 " +
                             std::to_string(d.excluded) + "；按你的规则归类 " + std::to_string(d.by_rule) + " 笔"});
  if (!d.stale.empty()) {
    std::vector<std::string> named(d.stale.begin(), d.stale.begin() + std::min<size_t>(d.stale.size(), 6));
    w.push_back({"yellow", "有 " + std::to_string(d.stale.size()) + " 条你的确认没有套用：对应的凭证行已改变或已不存在，或所选项目、税法金额已不适用（" +
                               text::join(named, "、") + (d.stale.size() > 6 ? "等" : "") + "）。请重新确认这些行。"});
  }
  if (res.timesheets.empty()) {
    std::string unusable = rd_result::unusable_timesheets(res);
    if (!unusable.empty())
      w.push_back({"yellow", unusable + "跨项目的人员人工与共用设备折旧需要《费用分配说明》作为备查资料，工时是唯一站得住的分摊依据。"});
    else
      w.push_back({"info",
                   "未找到考勤 / 工时表。跨项目的人员人工与共用设备折旧需要《费用分配说明》作为备查资料，工时是唯一站得住的分摊依据。"});
  }
  if (res.limit)
    for (const auto& lw : res.limit->warnings)
      if (lw.text.find("未结束") != std::string::npos) w.push_back({lw.level, lw.text});
  if (res.form) {
    std::vector<std::string> failed;
    for (const auto& c : res.form->checks)
      if (!c.passed && failed.size() < 4) failed.push_back(c.name);
    if (!failed.empty())
      w.push_back({"red", "A107012 表内关系校验未通过：" + text::join(failed, "；") +
                              "。这说明归集或写表环节有问题，请勿直接申报，把这份报告发给我们排查。"});
  }
  if (res.extra) {
    auto missing = res.extra->missing();
    if (!missing.empty()) {
      std::vector<std::string> items;
      for (const auto& m : missing) items.push_back(m.label + "（第" + std::to_string(m.row) + "行）");
      w.push_back({"yellow", "A107012 有 " + std::to_string(missing.size()) + " 项数据无法从凭证推出、目前按 0 处理：" +
                                 text::join(items, "、") +
                                 "。请填写导出目录里的《研发加计扣除其他信息表》后放回账套文件夹重新导入。"});
    }
  }
  if (!res.hints.empty())
    w.push_back({"yellow", "在凭证里发现 " + std::to_string(res.hints.size()) +
                               " 条**疑似特殊收入**线索（下脚料、残次品、中间试制品、样机销售等）。按 2017年40号公告，这类收入须从已归集研发费用中扣减，不足扣减的加计扣除按零计算。软件不会自动冲减——请核实后填进其他信息表。"});
  std::vector<const rd_check::Finding*> reds;
  size_t yellows = 0;
  for (const auto& f : res.findings) {
    if (f.level == "red") reds.push_back(&f);
    if (f.level == "yellow") ++yellows;
  }
  if (!reds.empty()) {
    std::vector<std::string> named;
    for (size_t i = 0; i < reds.size() && i < 4; ++i) named.push_back(reds[i]->code + " " + reds[i]->title);
    w.push_back({"red", "风险体检发现 " + std::to_string(reds.size()) + " 个红项（会被否，必须改）：" +
                            text::join(named, "；") + (reds.size() > 4 ? "\u3000等" : "") + "。详见「风险体检」一节。"});
  } else if (yellows > 0) {
    w.push_back({"yellow", "风险体检发现 " + std::to_string(yellows) + " 个黄项（会被问，建议补）。详见「风险体检」一节。"});
  }
  std::vector<std::string> autos;
  for (const auto& p : res.projects)
    if (p.auto_ && autos.size() < 6) autos.push_back(p.label());
  if (!autos.empty())
    w.push_back({"yellow", "以下项目是软件自动生成或从凭证反推的，导出前请核对：" + text::join(autos, "、")});
}

std::string _write_findings(const Result& res, const std::string& outdir) {
  using xlsx_style::Style;
  std::string path = text::path_str(text::to_path(outdir) / text::to_path("风险体检报告_" + res.year + ".xlsx"));
  xlsx_style::Book book(path);
  auto sh = book.add_sheet("风险体检");
  sh.hide_grid();
  const double widths[] = {8, 13, 34, 50, 46, 52};
  for (int c = 0; c < 6; ++c) sh.width(c, widths[c]);
  sh.merge(0, 0, 0, 5, "研发费用加计扣除\u3000风险体检报告\u3000" + res.year + "年度",
           Style().nob().sz(15).b().center().wrapped());
  sh.height(0, 26);
  auto counts = rd_check::summary(res.findings);
  sh.merge(1, 0, 1, 5,
           "共 " + std::to_string(rd_check::TOTAL_RULES) + " 条规则，命中 " + std::to_string(res.findings.size()) +
               " 条：红 " + std::to_string(counts[0]) + " · 黄 " + std::to_string(counts[1]) + " · 绿 " +
               std::to_string(counts[2]) +
               "。\u3000每条都给出政策依据与整改动作。红项不解决不建议直接申报。\u3000研发活动的认定权在企业，本报告不构成税务咨询意见。",
           Style().default_font().nob().wrapped());
  sh.height(1, 30);
  const char* heads[] = {"编号", "级别", "结论", "具体情况", "政策依据", "整改动作"};
  for (int c = 0; c < 6; ++c) sh.text(2, c, heads[c], Style().sz(10).b().center().wrapped().grey());
  int r = 3;
  for (const auto& f : res.findings) {
    std::string level_label = f.level;
    uint32_t fill = 0xFFFFFF;
    if (f.level == "red") level_label = "红 · 必须改", fill = 0xFFD9D6;
    else if (f.level == "yellow") level_label = "黄 · 建议补", fill = 0xFFF2CC;
    else if (f.level == "green") level_label = "绿 · 是机会", fill = 0xD6EFDC;
    sh.text(r, 0, f.code, Style().sz(10).b().center().wrapped());
    sh.text(r, 1, level_label, Style().sz(10).b().center().wrapped().bg(fill));
    sh.text(r, 2, xlsx_style::plain(f.title), Style().sz(10).b().wrapped());
    sh.text(r, 3, xlsx_style::plain(f.detail), Style().sz(10).wrapped());
    sh.text(r, 4, f.basis, Style().sz(10).wrapped());
    sh.text(r, 5, xlsx_style::plain(f.action), Style().sz(10).wrapped());
    ++r;
  }
  sh.page({.landscape = true, .head_first = 2, .head_last = 2});
  return book.save();
}

rd_classify::EntryList _todo_lines(const Result& res) {
  rd_classify::EntryList out;
  for (const auto& e : res.entries)
    if (rd_decide::needs_confirmation(e)) out.push_back(const_cast<rd_classify::VoucherEntry*>(&e));
  return out;
}

std::string _write_todo(const Result& res, const std::string& outdir) {
  return rd_decide::write_todo(text::path_str(text::to_path(outdir) / text::to_path(rd_decide::TODO_FILE)), _todo_lines(res),
                               res.project_choices.empty() ? res.projects : res.project_choices);
}

std::vector<std::string> export_package(Result& res, const std::string& outdir) {
  std::vector<std::string> written;
  fs::create_directories(text::to_path(outdir));
  refuse_linked_subfolders(outdir);
  // Leftovers of exports killed before they finished.
  atomic_file::remove_stale(outdir);
  for (const char* sub : PACKAGE_SUBFOLDERS) atomic_file::remove_stale(text::path_str(text::to_path(outdir) / text::to_path(sub)));
  // What the package will hold, for the k-of-n progress line.
  int64_t ledger_count = 0;
  for (const auto& [key, entries] : res.grouped)
    if (key && std::any_of(entries.begin(), entries.end(), [](const auto* e) { return e->cat && !e->cat->empty(); }))
      ++ledger_count;
  const int64_t total_files = ledger_count + (ledger_count > 0) + (res.form ? 1 : 0) + 1 +
                              (res.alloc && res.alloc->covered()) + !res.caliber.empty() + !res.findings.empty() +
                              !res.dossier.empty() + !_todo_lines(res).empty() + 2;
  auto note = [&](const std::string& name) { progress::writing(name, static_cast<int64_t>(written.size()) + 1, total_files); };

  // 1-2: ledgers and their summary.
  auto ledgers = rd_ledger::export_all(outdir, res.grouped, res.projects_by_key(), [&](size_t k, const std::string& name) {
    progress::writing(name, static_cast<int64_t>(k) + 1, total_files);
  }, res.ledger_notes.empty() ? rd_ledger_notes::builtin() : res.ledger_notes);
  for (const auto& l : ledgers) written.push_back(l.path);
  if (!ledgers.empty()) written.push_back(text::path_str(text::to_path(outdir) / text::to_path(LEDGER_SUMMARY)));

  // 3: reconcile the form with the in-scope ledgers just written, then write it.
  if (res.form) {
    rd_form::LedgerTotals sums;
    for (auto k : rd_classify::CATS) sums.emplace_back(std::string(k), 0.0);
    for (const auto& l : ledgers) {
      if (!rd_limit::in_scope(l.project)) continue;
      for (const auto& [cat, v] : l.totals) {
        auto idx = rd_classify::cat_index(cat);
        if (idx) sums[*idx].second += v;
      }
    }
    rd_form::cross_check_ledger(*res.form, sums);
    note(rd_form::file_name(res.year));
    written.push_back(rd_form::write(text::path_str(text::to_path(outdir) / text::to_path("申报表") / text::to_path(rd_form::file_name(res.year))), *res.form,
                                     res.year));
  }
  // 4: the other-information template, always.
  note(rd_extra::TEMPLATE_NAME);
  written.push_back(rd_extra::write_template(text::path_str(text::to_path(outdir) / text::to_path(rd_extra::TEMPLATE_NAME)), res.extra, res.hints));
  // 5: the allocation statement.
  if (res.alloc && res.alloc->covered()) {
    note("费用分配说明");
    written.push_back(rd_alloc::write_explanation(
        text::path_str(text::to_path(outdir) / text::to_path("备查") / text::to_path("费用分配说明_人员工时_" + res.year + ".xlsx")), *res.alloc, res.year));
  }
  // 6: the caliber statement with its verification.
  if (!res.caliber.empty()) {
    auto checks = rd_caliber::verify(res);
    note("口径差异说明");
    written.push_back(rd_caliber::write(text::path_str(text::to_path(outdir) / text::to_path("研发费用口径差异说明_" + res.year + ".xlsx")),
                                        res.caliber, checks, res.year));
  }
  // 7-9: the risk check, the dossier checklist and the to-confirm list.
  if (!res.findings.empty()) {
    note("风险体检报告");
    written.push_back(_write_findings(res, outdir));
  }
  if (!res.dossier.empty()) {
    note("留存备查资料清单");
    written.push_back(rd_dossier::write_checklist(
        text::path_str(text::to_path(outdir) / text::to_path("备查") / text::to_path("留存备查资料清单_" + res.year + ".xlsx")), res.dossier, res.year));
  }
  if (!_todo_lines(res).empty()) {
    note("待确认凭证清单");
    written.push_back(_write_todo(res, outdir));
  }
  // Decisions made in a to-confirm list put back among the books are kept in the books folder's
  // decisions file from now on. Not a file of the package, so not listed among the written.
  // A books folder that cannot be written (a read-only share) costs the file, not the package:
  // the list stays among the books and is read again next time.
  if (res.decisions_pending && !res.books_folder.empty()) {
    try {
      rd_decide::save(res.books_folder, res.decisions);
      res.decisions_pending = false;
    } catch (const std::exception& e) {
      res.warnings.push_back({"yellow", "你在《待确认凭证清单》里的确认没有保存到「" + res.books_folder + "/" +
                                            std::string(rd_decide::FILE_NAME) + "」（" + e.what() +
                                            "）。清单还在账套文件夹里，下次分析时仍会读取。"});
    }
  }

  // 10: the report, rendered now so it shows this export's reconciliation checks.
  {
    fs::path final_path = text::to_path(outdir) / text::to_path("研发费用归集报告_" + res.year + ".html");
    note("归集报告");
    atomic_file::write(text::path_str(final_path), rd_report::build(res));
    written.push_back(text::path_str(final_path));
  }
  // 11: the zip of everything, last.
  note("压缩包");
  written.push_back(rd_dossier::zip_package(outdir, res.year, written, among_inputs(outdir, res.inputs)));
  return written;
}

}  // namespace rd_router
