#include "pipeline/rd_router.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include "util/atomic_file.h"
#include "util/money.h"
#include "util/failure.h"
#include "util/money.h"
#include "ingest/rd_adapters.h"
#include "deduction/rd_alloc.h"
#include "deduction/rd_caliber.h"
#include "deduction/rd_carry.h"
#include "review/rd_check.h"
#include "review/rd_digest.h"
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

using level::Level;

namespace rd_router {

namespace {

const char* const NO_TABLES =
    "没有读到任何表格。支持 .xls / .xlsx / .csv；若文件是从 ERP 直接导出的「.xls」，也可能是网页格式，本软件会自动回退解析，读不到说明文件可能已损坏。";
const char* const NO_TABLES_NAMED = "没有读到任何表格。未能读取的文件已逐个列出原因。";
const char* const NO_VOUCHERS =
    "没有找到可用的凭证明细。请从 ERP 导出「凭证序时簿」或「研发支出」科目的明细账（需含日期、凭证号、摘要、金额）。";
const std::string YEAR_UNKNOWN = "无法确定账套所属年度：";
const std::string YEAR_HOW =
    "。请用 --year 指定（如 --year 2024），或把年份写进文件名，如「凭证明细-2024年.csv」，然后重新运行。";
const char* const FALLBACK_PROJECT =
    "未找到研发项目立项台账，已临时建一个「未命名研发项目」。辅助账表头的项目编号与项目名称必须按《研发项目计划书》或立项决议文件据实填写（填写说明第二、三条），导出前请补录。";

std::string unread_text(const rd_io::Unread& u) {
  if (u.why == rd_io::UnreadWhy::Encrypted) return "「" + u.file + "」" + u.reason;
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
  d.kind = rd_adapters::SheetKind::Extra;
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
  rd_erp::Chart chart;  // account names by code, from the trial balances among the books
  rd_decide::Decisions from_todo;  // what to-confirm lists put back among the books hold
  std::vector<std::string> undated;  // voucher sheets with month and day but no year anywhere
};

rd_adapters::Detection todo_record(size_t n) {
  rd_adapters::Detection d;
  d.kind = rd_adapters::SheetKind::Decisions;
  d.why = "认出填好的《待确认凭证清单》：" + std::to_string(n) + " 条确认";
  return d;
}

std::string no_rd_account_text(const rd_io::Sheet& sheet) {
  return "「" + sheet.label() +
         "」是完整的凭证序时账，但没有一行记在研发科目（研发支出、开发支出、研发费用、研究开发费）上，没有归集任何一行。"
         "如果研发费用记在别的科目名下，请从 ERP 按研发科目导出明细账。";
}

// Why no year is known, as a front end words it: the command line adds how to name the year.
std::string year_unknown_reason(const std::vector<std::string>& sheets) {
  if (sheets.empty()) return "凭证都没有可读的日期，找不到年份";
  std::vector<std::string> named;
  for (size_t i = 0; i < sheets.size() && i < 3; ++i) named.push_back("「" + sheets[i] + "」");
  return text::join(named, "、") + (sheets.size() > 3 ? "等 " + std::to_string(sheets.size()) + " 张表" : "") +
         "的日期只有月、日两列，表里、表名和文件名都找不到年份";
}

std::string no_account_column_text(const rd_io::Sheet& sheet) {
  return sheet.label() +
         " 没有识别出科目列，也看不出是研发支出明细账，未归集。如果它就是研发支出明细账，请把文件或工作表改名为含「研发」的名字。";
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
    choices.kind = rd_adapters::SheetKind::Decisions;
    choices.why = "待确认凭证清单的下拉选项";
    res.detected.emplace_back(&sheet, std::move(choices));
    return;
  }
  // A list this program wrote whose hidden columns were deleted or whose header was changed: its
  // lines are the books' own lines again, never vouchers of their own.
  if (sheet.role == rd_decide::TODO_ROLE) {
    rd_adapters::Detection list;
    list.kind = rd_adapters::SheetKind::Decisions;
    list.why = "本软件导出的《待确认凭证清单》，但读不出其中的确认";
    res.detected.emplace_back(&sheet, std::move(list));
    res.warnings.push_back({Level::Yellow, "「" + sheet.label() +
                                               "」是本软件导出的《待确认凭证清单》，但隐藏的来源列被删除或表头被改动，"
                                               "读不出其中的确认；它的行也没有当作凭证读取。请在最近一次导出的清单里重新填写后放回。"});
    return;
  }
  res.detected.emplace_back(&sheet, rd_adapters::detect(sheet));
  if (!sheet.how_read.empty()) res.detected.back().second.why += "；" + sheet.how_read;
  const rd_adapters::Detection& det = res.detected.back().second;
  try {
    if (det.kind == rd_adapters::SheetKind::Voucher && !rd_erp::has_account_columns(sheet, det) &&
        !rd_erp::names_rd_ledger(sheet, det)) {
      // Without account columns only a sheet that says it is the R&D ledger is all R&D.
      res.warnings.push_back({Level::Yellow, no_account_column_text(sheet)});
    } else if (det.kind == rd_adapters::SheetKind::Voucher) {
      rd_erp::SheetNotes notes;
      rd_erp::add_stats(res.vstat, rd_erp::normalize_vouchers_into(sheet, det, res.vendor, res.entries,
                                                                   rd_erp::VoucherOptions{opt.year, &col.chart}, &notes));
      if (notes.no_rd_account) res.warnings.push_back({Level::Red, no_rd_account_text(sheet)});
      if (notes.year_missing) {
        res.year_unknown = true;
        col.undated.push_back(sheet.label());
      }
    } else if (det.kind == rd_adapters::SheetKind::Project) {
      auto rows = rd_erp::normalize_projects(sheet, det);
      col.register_rows.insert(col.register_rows.end(), rows.begin(), rows.end());
    } else if (det.kind == rd_adapters::SheetKind::Timesheet) {
      auto rows = rd_erp::normalize_timesheet(sheet, det);
      res.timesheets.insert(res.timesheets.end(), rows.begin(), rows.end());
    } else if (det.kind == rd_adapters::SheetKind::Payroll) {
      auto rows = rd_erp::normalize_payroll(sheet, det);
      res.payroll.insert(res.payroll.end(), rows.begin(), rows.end());
    }
  } catch (const std::exception& e) {
    res.warnings.push_back({Level::Yellow, sheet.src + ":" + sheet.name + " 解析失败（" + failure::failure_kind(e) + "），已跳过"});
  }
}

// The kinds of file people keep beside their books that are not tables, as the message counts them.
struct FileKind {
  const char* name;
  std::vector<std::string> exts;
};
const FileKind NON_TABLES[] = {
    {"PDF", {".pdf", ".ofd"}},
    {"图片", {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".tif", ".tiff", ".webp", ".heic"}},
    {"Word 文档", {".doc", ".docx", ".wps", ".rtf"}},
    {"压缩包", {".zip", ".rar", ".7z"}},
};

// Why a chosen path gave no file to read: it is missing, empty, or holds no table at all; ""
// when it held something a reader tried (the unread files then say why).
std::string path_gave_nothing(const std::string& p) {
  std::error_code ec;
  const fs::path path = text::to_path(p);
  if (!fs::exists(path, ec)) {
    const std::string ext = text::ascii_lower(text::path_str(path.extension()));
    const bool table = std::find(rd_io::SUPPORTED.begin(), rd_io::SUPPORTED.end(), ext) != rd_io::SUPPORTED.end();
    return (table ? "文件不存在：" : "文件夹不存在：") + p;
  }
  if (!fs::is_directory(path, ec)) return "";
  int files = 0, folders = 0, tables = 0;
  std::vector<int> kinds(std::size(NON_TABLES), 0);
  for (const auto& e : fs::directory_iterator(path, ec)) {
    const std::string name = text::path_str(e.path().filename());
    if (name.empty() || name[0] == '.' || text::starts_with(name, "~$")) continue;
    std::error_code ec2;
    if (e.is_directory(ec2)) {
      ++folders;
      continue;
    }
    if (!e.is_regular_file(ec2)) continue;
    ++files;
    const std::string ext = text::ascii_lower(text::path_str(e.path().extension()));
    if (std::find(rd_io::SUPPORTED.begin(), rd_io::SUPPORTED.end(), ext) != rd_io::SUPPORTED.end()) ++tables;
    for (size_t k = 0; k < std::size(NON_TABLES); ++k)
      if (std::find(NON_TABLES[k].exts.begin(), NON_TABLES[k].exts.end(), ext) != NON_TABLES[k].exts.end()) ++kinds[k];
  }
  if (ec) return "";
  if (tables > 0) return "";
  if (files == 0 && folders == 0) return "文件夹是空的：" + p;
  if (files == 0)
    return p + " 里没有文件，只有 " + std::to_string(folders) +
           " 个子文件夹：请选择放着账套表格的那个文件夹；每个子文件夹是一个客户时，请用批量处理";
  std::vector<std::string> counted;
  int other = files;
  for (size_t k = 0; k < std::size(NON_TABLES); ++k)
    if (kinds[k] > 0) {
      counted.push_back(std::string(NON_TABLES[k].name) + " " + std::to_string(kinds[k]) + " 个");
      other -= kinds[k];
    }
  if (other > 0) counted.push_back("其他 " + std::to_string(other) + " 个");
  return p + " 里有 " + std::to_string(files) + " 个文件，都不是表格（" + text::join(counted, "、") +
         "）：请从财务软件导出 Excel 或 CSV";
}

// Why nothing at all was read from the chosen paths, one reason a path; "" when a reader saw a file.
std::string nothing_to_read(const std::vector<std::string>& paths) {
  std::vector<std::string> why;
  for (const auto& p : paths) {
    std::string w = path_gave_nothing(p);
    if (w.empty()) return "";
    why.push_back(std::move(w));
  }
  return text::join(why, "；");
}

// ---------------------------------------------------------------------------------------------
// The analysis, one step a stage

// Reads the books; false when there is nothing to analyse (the red warning then says why).
bool read_books(Result& res, const std::vector<std::string>& paths) {
  res.inputs = paths;
  rd_io::ReadNotes passed_over;
  res.sheets = rd_io::read_paths(paths, &passed_over);
  res.unread = std::move(passed_over.unread);
  res.carry_found = passed_over.carry;
  if (!passed_over.own.empty()) res.warnings.push_back({Level::Info, own_output_text(passed_over.own)});
  for (const auto& f : passed_over.marked)
    res.warnings.push_back({Level::Info, "「" + f + "」带有本软件导出文件的标记，但标记的内容不是本软件写的，已按账套读取。"});
  for (const auto& u : res.unread) res.warnings.push_back({Level::Yellow, unread_text(u)});
  for (const auto& sh : res.sheets)
    for (const auto& p : sh.problems) res.warnings.push_back({Level::Yellow, p});
  if (res.sheets.empty()) {
    std::string why = res.unread.empty() && passed_over.own.empty() ? nothing_to_read(paths) : "";
    res.warnings.push_back({Level::Red, !why.empty() ? why : res.unread.empty() ? NO_TABLES : NO_TABLES_NAMED});
    return false;
  }
  return true;
}

// Recognises every sheet and normalises it into its records. The user's decisions kept in the
// books folder come first; a to-confirm list put back among the books adds to them.
Collected collect_sheets(Result& res, const std::vector<std::string>& paths, const Options& opt) {
  res.vendor = rd_erp::detect_vendor(res.sheets);
  res.books_folder = rd_decide::books_folder(paths);
  std::string problem;
  res.decisions = rd_decide::load(res.books_folder, &problem);
  if (!problem.empty()) res.warnings.push_back({Level::Red, problem});

  Collected col;
  // A trial balance among the books names the parents of the leaf accounts some journals write;
  // so do the lines of such a journal posted to a parent itself.
  for (const auto& sheet : res.sheets) {
    const rd_adapters::Detection det = rd_adapters::detect(sheet);
    if (det.kind == rd_adapters::SheetKind::Kmye || (det.kind == rd_adapters::SheetKind::Voucher && det.code_from_values))
      rd_erp::add_to_chart(sheet, det, col.chart);
  }
  for (const auto& sheet : res.sheets) take_sheet(res, sheet, col, opt);
  if (!col.from_todo.empty()) {
    rd_decide::merge(res.decisions, col.from_todo);
    res.decisions_put_back = col.from_todo;
    res.decisions_pending = true;
  }
  for (const auto& note : res.decisions.notes) res.warnings.push_back({Level::Yellow, note});
  for (const auto& note : col.from_todo.notes)
    if (std::find(res.decisions.notes.begin(), res.decisions.notes.end(), note) == res.decisions.notes.end())
      res.warnings.push_back({Level::Yellow, note});
  return col;
}

// Classification by the built-in rules and the user's (with the keywords their decisions
// remember); the tax amount starts equal to the book amount.
rd_classify::ClassifyOutcome classify(Result& res, const rd_classify::EntryList& rows) {
  std::vector<std::string> notes;
  std::string damaged;
  rd_classify::UserRules user_rules = rd_classify::load_user_rules(&notes, &damaged);
  if (!damaged.empty()) res.warnings.push_back({Level::Red, damaged});
  for (auto& n : notes) res.warnings.push_back({Level::Yellow, std::move(n)});
  for (auto& rule : rd_decide::remembered_categories(res.decisions))
    if (std::none_of(user_rules.begin(), user_rules.end(), [&](const auto& r) { return r.first == rule.first; }))
      user_rules.push_back(std::move(rule));
  auto outcome = rd_classify::classify_all(rows, user_rules);
  for (auto* e : rows) e->amount_tax = e->amount;
  return outcome;
}

// Projects from the register (or a placeholder), the lines assigned to them, then the user's
// decisions, before anything reads a category, a project or amount_tax. Any project of the run
// may be chosen, also one that no line was assigned to yet. Returns every project known.
std::vector<rd_project::Project> assign_projects(Result& res, const rd_classify::EntryList& rows, const Collected& col) {
  std::vector<rd_project::Project> projects = rd_project::build_projects(col.register_rows, res.year);
  const bool placeholder = projects.empty();
  if (placeholder) projects.push_back(rd_project::fallback_project(res.year));
  auto assignment = rd_project::assign(rows, projects, res.year);
  res.projects = std::move(assignment.projects);
  // The placeholder is only worth a red line when some line went to it.
  if (placeholder && std::any_of(res.projects.begin(), res.projects.end(),
                                 [&](const auto& p) { return p.key() == projects.front().key(); }))
    res.warnings.push_back({Level::Red, FALLBACK_PROJECT});
  std::vector<rd_project::Project> choices = res.projects;
  for (const auto& p : projects)
    if (std::none_of(choices.begin(), choices.end(), [&](const auto& q) { return q.key() == p.key(); }))
      choices.push_back(p);
  res.decided = rd_decide::apply(res.decisions, rows, choices);
  res.project_choices = choices;
  return choices;
}

// The lists the later stages read: the projects lines were given by decision, the kept and the
// excluded lines, those to review, the category counts, the unknown and unassigned, and the
// ledgers' grouping.
void index_rows(Result& res, const rd_classify::EntryList& rows, const rd_classify::ClassifyOutcome& outcome) {
  // The listed projects' keys are built once. Entries share a handful of kept keys: a key just
  // looked at is listed now, or matched no choice then and would match none again.
  std::vector<rd_classify::ProjectKey> listed;
  for (const auto& q : res.projects) listed.push_back(q.key());
  const rd_classify::ProjectKey* last_key = nullptr;
  for (auto* e : rows) {
    if (e->project_key && e->project_key.get() != last_key) {
      last_key = e->project_key.get();
      if (std::find(listed.begin(), listed.end(), *e->project_key) == listed.end())
        for (const auto& p : res.project_choices)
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
}

// Last year's carry-forward workbook: named by the user, else found among the books (or in a
// package folder copied among them). One of another year or company is not used.
std::optional<rd_carry::Previous> read_previous(Result& res, const Options& opt) {
  std::string path = opt.previous;
  if (path.empty()) {
    // Among the books, this year's own package (exported beside the books) is no previous one:
    // take the file of the year before when there is one, else the newest of another year.
    std::vector<std::string> found = res.carry_found;
    for (auto& f : rd_carry::find_among(res.inputs))
      if (std::find(found.begin(), found.end(), f) == found.end()) found.push_back(std::move(f));
    std::erase_if(found, [&](const std::string& f) { return rd_carry::year_in_name(f) == res.year; });
    if (found.empty()) return std::nullopt;
    const std::string last = res.year.size() == 4 ? std::to_string(std::atoi(res.year.c_str()) - 1) : "";
    auto it = std::find_if(found.begin(), found.end(), [&](const std::string& f) { return rd_carry::year_in_name(f) == last; });
    path = it != found.end() ? *it : found.back();
  }
  auto got = rd_carry::read(path);
  res.warnings.insert(res.warnings.end(), got.warnings.begin(), got.warnings.end());
  if (!got.prev || !rd_carry::fits(*got.prev, res.year, opt.company, res.warnings)) return std::nullopt;
  return got.prev;
}

// The other-information sheet gives rows 43, 44 or 49 itself while the carry-forward computes
// them: the sheet wins, and the user is told both figures.
void explain_overrides(Result& res) {
  const struct {
    int row;
    const char* key;
  } rows[] = {{43, "amort_new"}, {44, "amort_prev"}, {49, "material_carry"}};
  for (const auto& r : rows) {
    const auto computed = rd_carry::computed(*res.carry, r.key);
    if (!computed || !res.extra->is_provided(r.key)) continue;
    const double given = money::r2(res.extra->number(r.key));
    if (given == money::r2(*computed)) continue;
    res.warnings.push_back({Level::Info, "A107012 第" + std::to_string(r.row) + "行按《其他信息表》填 " + money::fmt(given) +
                                             " 元；按结转信息算得 " + money::fmt(*computed) + " 元，未采用。"});
  }
}

// A prepayment run keeps the lines dated from 1 January to the period's last day of the tax year:
// the others leave the store before any stage or list sees them, and an info line says how many
// and how much.
void keep_period(Result& res, rd_classify::EntryList& rows) {
  if (res.period == rd_taxyear::Period::Year) return;
  const std::string first = res.year + "-01-01";
  const std::string end = rd_taxyear::period_end(res.year, res.period);
  const rd_taxyear::PeriodDef& d = rd_taxyear::period_def(res.period);
  size_t later = 0, earlier = 0;
  double later_sum = 0.0, earlier_sum = 0.0;
  auto outside = [&](const rd_classify::VoucherEntry& e) {
    const std::string_view d = std::string_view(e.date).substr(0, 10);
    if (d.empty()) return false;  // an undated line cannot be placed; it stays
    return d > end || d < first;
  };
  for (const auto* e : rows) {
    if (!outside(*e)) continue;
    if (std::string_view(e->date).substr(0, 10) < first) {
      ++earlier;
      earlier_sum += e->amount;
    } else {
      ++later;
      later_sum += e->amount;
    }
  }
  if (later + earlier == 0) return;
  std::erase_if(res.entries, outside);
  rows.clear();
  for (auto& e : res.entries) rows.push_back(&e);
  if (later)
    res.warnings.push_back({Level::Info, std::to_string(later) + " 笔凭证（合计 " + money::fmt(money::r2(later_sum)) + " 元）日期在 " + end +
                                             " 之后，不属于" + d.choice + "的期间，未计入本次测算。"});
  if (earlier)
    res.warnings.push_back({Level::Info, std::to_string(earlier) + " 笔凭证（合计 " + money::fmt(money::r2(earlier_sum)) + " 元）日期早于 " +
                                             first + "，不属于 " + res.year + " 年度，未计入本次测算。"});
  if (!res.payroll.empty() || !res.timesheets.empty())
    res.warnings.push_back({Level::Info, "工资表和工时表没有日期列，按读到的全部记录做人员费用分配；" + std::string(d.choice) +
                                             "测算时请只放入 1 月至 " + std::to_string(std::stoi(std::string(d.end_mmdd).substr(0, 2))) + " 月的工资表和工时表。"});
}

// Books of a whole-year run that end by 30 June or 30 September: the prepayment they fit.
void suggest_period(Result& res) {
  if (res.period != rd_taxyear::Period::Year) return;
  std::string last;
  for (const auto* e : res.rows) {
    const std::string_view d = e->date;
    if (d.size() >= 10 && d.substr(0, 4) == res.year && d > last) last = std::string(d.substr(0, 10));
  }
  if (last.empty()) return;
  for (rd_taxyear::Period p : {rd_taxyear::Period::H1, rd_taxyear::Period::Q3}) {
    const rd_taxyear::PeriodDef& d = rd_taxyear::period_def(p);
    if (last <= rd_taxyear::period_end(res.year, p)) {
      res.warnings.push_back({Level::Info, "账套最后一笔凭证的日期是 " + last + "，不晚于 " + rd_taxyear::period_end(res.year, p) +
                                               "：如果是为" + d.choice + "测算，请选「" + d.choice + "」（命令行 --period " +
                                               d.key + "），标题、文件名和填报说明会按该期间写。"});
      return;
    }
  }
}

// The personnel column of every ledger, as the allocation statement is compared with it.
std::vector<rd_alloc::Booked> booked_labor(const Result& res) {
  std::vector<rd_alloc::Booked> out;
  const auto by_key = res.projects_by_key();
  for (const auto& [key, entries] : res.grouped) {
    if (!key) continue;
    auto it = by_key.find(*key);
    if (it == by_key.end()) continue;
    double labor = 0;
    for (const auto* e : entries)
      if (e->cat && *e->cat == "labor") labor += e->amount_tax ? *e->amount_tax : e->amount;
    out.push_back({it->second.code, it->second.name, it->second.label(), labor});
  }
  return out;
}

// Other information, special income, the ledgers' fill-in notes, the limit, the form and the
// personnel allocation.
void compute_deduction(Result& res, const Options& opt) {
  if (!res.extra) res.extra = rd_extra::Extra();
  res.hints = rd_extra::scan_special_income(res.sheets);
  // The ledgers' fill-in notes: from the official workbook the user named, else built in.
  auto notes = rd_ledger_notes::load(opt.ledger_notes_from.value_or(settings::ledger_notes_from()));
  if (!notes.warning.empty()) res.warnings.push_back({Level::Yellow, notes.warning});
  res.ledger_notes = std::move(notes.paragraphs);
  const auto prev = read_previous(res, opt);
  std::vector<std::string> taken;
  if (prev) {
    taken = rd_carry::apply_profile(*prev, *res.extra);
    if (!taken.empty())
      res.warnings.push_back({Level::Info, "《其他信息表》没有填的企业基本情况沿用上年结转信息：" + text::join(taken, "；")});
  }
  res.limit = rd_limit::compute(res.grouped, res.projects_by_key(), res.extra);
  // A prepayment run amortises through the period's last month.
  const std::string period_end = rd_taxyear::period_end(res.year, res.period);
  const int through = period_end.size() >= 7 ? std::atoi(period_end.substr(5, 2).c_str()) : 12;
  res.carry = rd_carry::compute(prev, *res.limit, res.project_choices, *res.extra, res.year, opt.company, &res.grouped,
                                through > 0 ? through : 12);
  res.carry->profile_taken = std::move(taken);
  // The version and rate of the tax year; what the choice had to say joins the warnings.
  rd_taxyear::Choice taxyear =
      rd_taxyear::choose(res.year, rd_extra::given_rate(*res.extra), res.extra->is_ic_or_machine_tool);
  for (const auto& w : taxyear.warnings) res.warnings.push_back(w);
  res.form = rd_form::build(*res.limit, res.extra, taxyear, &*res.carry);
  res.form->period = res.period;
  explain_overrides(res);
  res.alloc = rd_alloc::allocate(res.timesheets, res.payroll, res.projects, *res.extra);
  rd_alloc::compare_with_ledgers(*res.alloc, booked_labor(res));
}

// Risk rules, high-tech indicators, dossier and the caliber bridge; the notes of the indicators
// and the allocation join the warnings.
void review(Result& res) {
  res.findings = rd_check::run(res);
  auto hitech = rd_hitech::assess(res.form->v(40), *res.extra);
  res.hitech = std::move(hitech.indicators);
  res.dossier = rd_dossier::assess(res);
  res.caliber = rd_caliber::bridge(res);
  res.warnings.insert(res.warnings.end(), hitech.warnings.begin(), hitech.warnings.end());
  res.warnings.insert(res.warnings.end(), res.alloc->warnings.begin(), res.alloc->warnings.end());
}

// ---------------------------------------------------------------------------------------------
// The package, one row an output

// What one export knows while it walks the table.
struct Export {
  Result& res;
  std::string outdir;
  rd_classify::EntryList todo;              // the lines of the to-confirm list
  std::vector<rd_ledger::LedgerFile> ledgers;  // the form is reconciled with them
  std::vector<std::string> written;          // in writing order
  int64_t total = 0;                         // files the package will hold
  bool keep_list{false};                     // a list stands where the new one would go, its decisions unsaved
};

struct Output {
  const char* what;    // the name the progress line shows; nullptr: the file's name
  const char* folder;  // subfolder of the package, "" for its top
  // The file's name for this result; nullptr for a row that names and announces its files itself.
  std::string (*name)(const Export&);
  // How many files it adds for this result: 0 when the result has nothing for it.
  int64_t (*count)(const Export&);
  // Writes the file at `path` (or, for the ledgers, every ledger) and returns what it wrote.
  std::vector<std::string> (*write)(Export&, const std::string& path);
};

bool has_classified(const rd_classify::EntryList& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const auto* e) { return e->cat && !e->cat->empty(); });
}

// One ledger per assigned group with classified lines, and their summary when there is one.
int64_t ledger_count(const Export& x) {
  int64_t n = 0;
  for (const auto& [key, entries] : x.res.grouped)
    if (key && has_classified(entries)) ++n;
  return n + (n > 0);
}

std::vector<std::string> write_ledgers(Export& x, const std::string&) {
  const Result& res = x.res;
  x.ledgers = rd_ledger::export_all(x.outdir, res.grouped, res.projects_by_key(), [&](size_t k, const std::string& name) {
    progress::writing(name, static_cast<int64_t>(x.written.size() + k) + 1, x.total);
  }, res.ledger_notes.empty() ? rd_ledger_notes::builtin() : res.ledger_notes,
     res.carry ? res.carry->earlier : rd_ledger::Earlier{});
  std::vector<std::string> out;
  for (const auto& l : x.ledgers) out.push_back(l.path);
  if (!x.ledgers.empty()) out.push_back(text::path_str(text::to_path(x.outdir) / text::to_path(rd_ledger::SUMMARY_FILE)));
  return out;
}

// Reconciles the form with the in-scope ledgers just written, then writes it.
std::vector<std::string> write_form(Export& x, const std::string& path) {
  rd_form::LedgerTotals sums;
  for (auto k : rd_classify::CATS) sums.emplace_back(std::string(k), 0.0);
  // A finishing project's earlier years stand in its ledger on a line of their own: the form's
  // rows hold this year's amounts, and the line is checked against what the carry-forward brought.
  double earlier_in_ledgers = 0.0;
  for (const auto& l : x.ledgers) {
    if (!rd_limit::in_scope(l.project)) continue;
    for (const auto& [cat, v] : l.totals)
      if (auto idx = rd_classify::cat_index(cat)) sums[*idx].second += v - rd_limit::total_of(l.earlier, cat);
    for (const auto& [cat, v] : l.earlier) earlier_in_ledgers += v;
  }
  rd_form::cross_check_ledger(*x.res.form, sums);
  if (x.res.carry && !x.res.carry->earlier.empty()) {
    double carried = 0.0;
    for (const auto& [key, t] : x.res.carry->earlier)
      for (const auto& [cat, v] : t) carried += v;
    rd_form::cross_check_earlier(*x.res.form, money::r2(earlier_in_ledgers), money::r2(carried));
  }
  return {rd_form::write(path, *x.res.form, x.res.year)};
}

// Decisions made in a to-confirm list put back among the books are kept in the books folder's
// decisions file from now on; saved before any file of the package is written, so that a list
// saved into the books folder never replaces a filled one whose decisions are not kept yet.
// A books folder that cannot be written (a read-only share) costs the file, not the package:
// the filled list stays where it is and is read again next time, and the front end says so.
void keep_decisions(Result& res) {
  if (!res.decisions_pending || res.books_folder.empty()) return;
  const std::string where = text::path_str(text::to_path(res.books_folder) / text::to_path(rd_decide::FILE_NAME));
  try {
    rd_decide::Saved saved = rd_decide::save(res.books_folder, res.decisions_put_back);
    res.decisions_pending = false;
    if (!saved.set_aside.empty())
      res.warnings.push_back({Level::Red, "原来的确认文件无法读取，已原样改名为「" + saved.set_aside + "」留存；「" + where +
                                              "」现在只含这次放回的确认。原来的确认请从留存的文件里找回。"});
    for (auto& n : saved.notes) res.warnings.push_back({Level::Yellow, std::move(n)});
  } catch (const std::exception& e) {
    res.decisions_unsaved = "你在《待确认凭证清单》里的确认没有保存到「" + where + "」（" + failure::message(e) +
                            "）。填好的清单没有被覆盖，还在原处，下次分析时仍会读取。";
    res.warnings.push_back({Level::Red, res.decisions_unsaved});
  }
}

int64_t one(const Export&) { return 1; }
// File names carry the span: "2026" for the year, "2026年前三季度" for a prepayment period.
std::string year_of(const Export& x) { return rd_taxyear::period_tag(x.res.year, x.res.period); }

// In writing order: the form after the ledgers it is reconciled with, the report after every
// other file so it shows this export's checks, the zip of everything last.
const Output OUTPUTS[] = {
    {nullptr, rd_ledger::LEDGER_DIR, nullptr, ledger_count, write_ledgers},
    {nullptr, "申报表", [](const Export& x) { return rd_form::file_name(year_of(x)); },
     [](const Export& x) -> int64_t { return x.res.form.has_value(); }, write_form},
    {nullptr, "", [](const Export&) { return std::string(rd_extra::TEMPLATE_NAME); }, one,
     [](Export& x, const std::string& path) {
       return std::vector<std::string>{rd_extra::write_template(path, x.res.extra, x.res.hints, x.res.year)};
     }},
    // Only the annual settlement hands a year on: a prepayment run covers part of it.
    {"结转下年信息", "", [](const Export& x) { return rd_carry::file_name(x.res.year); },
     [](const Export& x) -> int64_t { return x.res.carry && x.res.form && x.res.period == rd_taxyear::Period::Year; },
     [](Export& x, const std::string& path) {
       return std::vector<std::string>{rd_carry::write(path, *x.res.carry, x.res.form->v(52), *x.res.extra)};
     }},
    {"费用分配说明", "备查", [](const Export& x) { return rd_alloc::file_name(year_of(x)); },
     [](const Export& x) -> int64_t { return x.res.alloc && x.res.alloc->covered(); },
     [](Export& x, const std::string& path) {
       return std::vector<std::string>{rd_alloc::write_explanation(path, *x.res.alloc, x.res.year)};
     }},
    {"口径差异说明", "", [](const Export& x) { return rd_caliber::file_name(year_of(x)); },
     [](const Export& x) -> int64_t { return !x.res.caliber.empty(); },
     [](Export& x, const std::string& path) {
       return std::vector<std::string>{rd_caliber::write(path, x.res.caliber, rd_caliber::verify(x.res), x.res.year)};
     }},
    {"风险体检报告", "", [](const Export& x) { return rd_check::file_name(year_of(x)); },
     [](const Export& x) -> int64_t { return !x.res.findings.empty(); },
     [](Export& x, const std::string& path) {
       return std::vector<std::string>{rd_check::write_workbook(path, x.res.findings, x.res.year)};
     }},
    {"留存备查资料清单", "备查", [](const Export& x) { return rd_dossier::checklist_name(year_of(x)); },
     [](const Export& x) -> int64_t { return !x.res.dossier.empty(); },
     [](Export& x, const std::string& path) {
       return std::vector<std::string>{rd_dossier::write_checklist(path, x.res.dossier, x.res.year)};
     }},
    {"待确认凭证清单", "", [](const Export&) { return std::string(rd_decide::TODO_FILE); },
     [](const Export& x) -> int64_t { return !x.todo.empty() && !x.keep_list; },
     [](Export& x, const std::string& path) {
       const Result& res = x.res;
       return std::vector<std::string>{
           rd_decide::write_todo(path, x.todo, res.project_choices.empty() ? res.projects : res.project_choices)};
     }},
    {"归集报告", "", [](const Export& x) { return rd_report::file_name(year_of(x)); }, one,
     [](Export& x, const std::string& path) {
       atomic_file::write(path, rd_report::build(x.res));
       return std::vector<std::string>{path};
     }},
    {"压缩包", "", [](const Export& x) { return rd_dossier::zip_name(year_of(x)); }, one,
     [](Export& x, const std::string&) {
       return std::vector<std::string>{
           rd_dossier::zip_package(x.outdir, year_of(x), x.written, among_inputs(x.outdir, x.res.inputs))};
     }},
};

}  // namespace

namespace detail {

std::string guess_year(const rd_classify::EntryList& entries) {
  std::string y = year_of_dates(entries);
  return y.empty() ? current_year_minus_one() : y;
}

std::string year_of_dates(const rd_classify::EntryList& entries) {
  std::map<std::string, int> counts;
  std::vector<std::string> order;
  for (const auto* e : entries) {
    if (e->date.empty()) continue;
    std::string y = text::cut(e->date, 4);
    if (counts[y]++ == 0) order.push_back(y);
  }
  if (order.empty()) return "";
  // Ties go to the year seen first.
  std::string best = order.front();
  for (const auto& y : order)
    if (counts[y] > counts[best]) best = y;
  return best;
}

rd_classify::EntryList todo_lines(const Result& res) {
  rd_classify::EntryList out;
  for (const auto& e : res.entries)
    if (rd_decide::needs_confirmation(e)) out.push_back(const_cast<rd_classify::VoucherEntry*>(&e));
  return out;
}

}  // namespace detail

std::string package_dir_name(const std::string& year, rd_taxyear::Period period) {
  return "研发费用申报包_" + rd_taxyear::period_tag(year, period);
}

Result analyze(const std::vector<std::string>& paths, const Options& opt) {
  Result res;
  // Every text the analysis gives an entry is kept in this Result's store.
  text_store::Scope texts(*res.texts);
  // 1. Read the books.
  if (!read_books(res, paths)) return res;
  // 2. Recognise each sheet and normalise it into its records.
  progress::stage("识别表格");
  const Collected col = collect_sheets(res, paths, opt);
  if (res.entries.empty()) {
    res.warnings.push_back({Level::Red, NO_VOUCHERS});
    return res;
  }
  rd_classify::EntryList rows;
  rows.reserve(res.entries.size());
  for (auto& e : res.entries) rows.push_back(&e);
  res.year = opt.year.empty() ? detail::year_of_dates(rows) : opt.year;
  // A form for a guessed year is a wrong form: without a year source nothing is computed.
  if (res.year.empty() || res.year_unknown) {
    res.year_unknown = true;
    res.year_reason = year_unknown_reason(col.undated);
    res.year.clear();
    res.warnings.push_back({Level::Red, YEAR_UNKNOWN + res.year_reason + YEAR_HOW});
    res.entries.clear();
    return res;
  }
  res.period = opt.period;
  keep_period(res, rows);
  // 3. Classify.
  progress::stage("归集分类");
  const auto outcome = classify(res, rows);
  // 4. Projects, the user's decisions, and the lists the later stages read.
  progress::stage("分配研发项目");
  assign_projects(res, rows, col);
  index_rows(res, rows, outcome);
  // 5. The limit, the form and the allocation.
  progress::stage("测算限额与申报表");
  compute_deduction(res, opt);
  // 6. Risk rules, indicators, dossier and bridge.
  progress::stage("风险体检");
  review(res);
  // 7. The digest of it all.
  suggest_period(res);
  rd_digest::add_warnings(res);
  return res;
}

std::vector<std::string> export_package(Result& res, const std::string& outdir) {
  fs::create_directories(text::to_path(outdir));
  refuse_linked_subfolders(outdir);
  // Leftovers of exports killed before they finished.
  atomic_file::remove_stale(outdir);
  for (const char* sub : PACKAGE_SUBFOLDERS) atomic_file::remove_stale(text::path_str(text::to_path(outdir) / text::to_path(sub)));

  keep_decisions(res);
  Export x{res, outdir, detail::todo_lines(res), {}, {}, 0, false};
  if (!res.decisions_unsaved.empty()) {
    std::error_code ec;
    x.keep_list = fs::exists(text::to_path(outdir) / text::to_path(rd_decide::TODO_FILE), ec);
  }
  for (const auto& o : OUTPUTS) x.total += o.count(x);
  for (const auto& o : OUTPUTS) {
    if (o.count(x) == 0) continue;
    std::string path;
    if (o.name) {
      const std::string name = o.name(x);
      path = text::path_str(text::to_path(outdir) / text::to_path(o.folder) / text::to_path(name));
      progress::writing(o.what ? o.what : name, static_cast<int64_t>(x.written.size()) + 1, x.total);
    }
    for (auto& p : o.write(x, path)) x.written.push_back(std::move(p));
  }
  return x.written;
}

}  // namespace rd_router
