/*
 * Runs a portfolio of client folders. client_folders lists the parent's subfolders and merges the
 * ones that reach the same real folder. run shares them among worker threads that each call
 * run_client, which analyses one folder through rd_router, exports its package and sums it up in a
 * Client row. After every thread has joined, write_rollup writes the workbook and the page
 * (rollup_html), table_text gives the console table, and totals splits the sums per year. Workers
 * share the thread_local `current`, which ties the process-wide progress sink to the client each
 * one is on; the sink is installed before they start and removed after they join.
 */
#include "pipeline/rd_batch.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "util/atomic_file.h"
#include "util/failure.h"
#include "util/money.h"
#include "review/rd_check.h"
#include "review/rd_dossier.h"
#include "review/rd_report.h"
#include "ingest/rd_io.h"
#include "pipeline/rd_result.h"
#include "pipeline/rd_router.h"
#include "util/text.h"
#include "util/text_path.h"
#include "util/xlsx_style.h"

namespace fs = std::filesystem;

namespace rd_batch {

namespace {

// The client a worker thread is busy with, so that the one process-wide progress sink can say
// whose stage it reports.
thread_local const Progress* current = nullptr;

// The link to a file from a page in `dir`: relative, every byte outside the plain URL characters
// percent-encoded, so a client's name (spaces, '#', '%') cannot break it.
std::string _href(const std::string& target, const std::string& dir) {
  // Both ends are made absolute and normalised so that lexically_relative compares like with like.
  // Example: dir "/a/批量" and target "/a/批量/甲/x/r.html" give "甲/x/r.html".
  std::error_code ec;
  fs::path from = fs::absolute(text::to_path(dir), ec).lexically_normal();
  fs::path to = fs::absolute(text::to_path(target), ec).lexically_normal();
  std::string rel = text::generic_path_str(to.lexically_relative(from));
  // lexically_relative returns empty when no relative way exists, for example between two Windows
  // drive roots; the absolute generic path is used then.
  if (rel.empty()) rel = text::generic_path_str(to);
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // Works byte by byte on the UTF-8 text, so every byte of a multi-byte character is encoded: a
  // space becomes "%20" and '#' becomes "%23".
  for (unsigned char c : rel) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble, then low nibble: byte 0xE5 becomes "%E5".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A column's heading text and the width given to sh.width in the workbook.
struct Column {
  const char* head;
  double width;
};

// The roll-up's columns, in the order of the output line, then the three the table adds.
const Column COLUMNS[] = {
    {"客户", 22},       {"年度", 8},           {"状态", 11},         {"第40行 研发费用", 16},
    {"第51行 加计扣除", 16}, {"预计减免税额", 15},   {"红", 6},            {"黄", 6},
    {"绿", 6},          {"待确认", 8},          {"待准备资料", 10},     {"提示数", 8},
    {"首要红色风险", 36}, {"申报包位置", 40},
};
// One count for the workbook columns, the page's header cells and the page's numeric flags; a
// static_assert in rollup_html holds the flags to it.
constexpr int NCOL = static_cast<int>(std::size(COLUMNS));

// A path as the user reads it: each part of it a display name.
std::string shown_path(const std::string& path) {
  std::string out;
  const fs::path p = text::to_path(path);
  for (auto it = p.begin(); it != p.end(); ++it) {
    const std::string part = text::path_str(*it);
    // A root "/" is kept as it is and gets no extra separator after it. Example: "/data/x" gives
    // "/", then "/data", then "/data/" followed by the display name of "x".
    if (!out.empty() && out.back() != '/' && part != "/") out += '/';
    out += part == "/" ? part : rd_io::display_name(part);
  }
  return out;
}

// Why a client folder gave no table, in the user's words.
std::string no_tables_why(const std::string& folder, const rd_result::Result& res) {
  std::error_code ec;
  // The probe only tests whether the folder opens. When it cannot be opened, that reason wins over
  // any list of unread files.
  fs::directory_iterator probe(text::to_path(folder), ec);
  if (ec) return "无法读取文件夹「" + shown_path(folder) + "」" + (ec == std::errc::permission_denied ? "：没有读取权限" : "");
  if (!res.unread.empty()) {
    std::vector<std::string> why;
    // At most the first three unread files are named, each with its reason; "等" is appended when
    // there are more.
    for (size_t i = 0; i < res.unread.size() && i < 3; ++i) why.push_back("「" + res.unread[i].file + "」" + res.unread[i].reason);
    return "没有读到表格：" + text::join(why, "；") + (res.unread.size() > 3 ? "等" : "");
  }
  // Reached only when the folder opens and no file was left unread.
  return "文件夹里没有 .xls / .xlsx / .csv 文件";
}

// How many characters of the first red risk a roll-up row shows.
constexpr size_t RISK_SHOWN = 16;

// Only these statuses carry computed row-40, row-51 and saving figures; other rows show a blank or
// a dash instead of a misleading 0. ExportFailed counts because the analysis itself finished.
bool _has_figures(const Client& c) { return c.status == Status::Exported || c.status == Status::Analysed || c.status == Status::ExportFailed; }

}  // namespace

std::string status_text(Status s) {
  switch (s) {
    case Status::Exported: return "已导出";
    case Status::Analysed: return "已分析";
    case Status::NoVouchers: return "无凭证";
    case Status::NeedsYear: return "需要年份";
    case Status::NoTables: return "无可读表格";
    case Status::AnalysisFailed: return "分析失败";
    case Status::ExportFailed: return "导出失败";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

bool failed(Status s) { return s == Status::AnalysisFailed || s == Status::ExportFailed; }

bool Batch::any_failed() const {
  return std::any_of(clients.begin(), clients.end(), [](const Client& c) { return failed(c.status); });
}

// Local date through localtime_r, written by strftime as eight digits; the 16-byte buffer holds
// them and the terminator.
std::string today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}

std::vector<std::string> client_folders(const std::string& parent, const std::string& skip,
                                       std::vector<std::string>* notes) {
  std::error_code ec;
  // Anything that is not a folder, or cannot be checked, is a UserError.
  if (!fs::is_directory(text::to_path(parent), ec)) throw failure::UserError("「" + parent + "」不是文件夹");
  // weakly_canonical also works for an output folder that does not exist yet. Each entry is
  // compared by its canonical path, so a relative or linked spelling of the output folder still
  // matches.
  const fs::path skip_path = skip.empty() ? fs::path() : fs::weakly_canonical(text::to_path(skip), ec);
  struct Found {
    std::string name;  // as listed
    fs::path entry;
    fs::path real;
    bool link = false;
  };
  std::vector<Found> found;
  fs::directory_iterator it(text::to_path(parent), ec);
  if (ec) throw failure::UserError("无法读取「" + parent + "」" + (ec == std::errc::permission_denied ? "：没有读取权限" : ""));
  // increment(ec) does not throw. The first listing error ends the loop and keeps what was found
  // so far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string name = text::path_str(entry.path().filename());
    // Hidden entries (leading '.') are skipped without a note.
    if (name.empty() || name[0] == '.') continue;
    std::error_code e2;
    // is_symlink looks at the entry itself, while is_directory follows the link, so a link to a
    // folder counts as a folder here.
    const bool link = entry.is_symlink(e2);
    if (!entry.is_directory(e2)) {
      // A link to nothing, or one that loops: said, not passed over in silence.
      if (link && notes)
        notes->push_back("「" + rd_io::display_name(name) + "」是指向不存在位置（或循环指向自己）的链接，已跳过。");
      continue;
    }
    // canonical resolves every link on the way. Its failure is noted, and the entry is skipped.
    const fs::path real = fs::canonical(entry.path(), e2);
    if (e2) {
      if (notes) notes->push_back("「" + rd_io::display_name(name) + "」无法解析到实际位置，已跳过。");
      continue;
    }
    if (!skip_path.empty() && real == skip_path) continue;
    found.push_back({name, entry.path(), real, link});
  }
  // Sorted by listed name before merging, so "the first by name" below does not depend on listing
  // order.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
  // One folder reached twice (a link beside the folder, or two links) is one client: the folder
  // itself is kept over a link to it, else the first by name.
  std::vector<const Found*> kept;
  for (const Found& f : found) {
    auto same = std::find_if(kept.begin(), kept.end(), [&](const Found* k) { return k->real == f.real; });
    if (same == kept.end()) {
      kept.push_back(&f);
      continue;
    }
    const Found* other = &f;
    // Example: folder "A" and link "0" both reach /p/A. "0" sorts first and is kept; when "A"
    // arrives, the kept slot is a link and "A" is not, so they swap: "A" is kept and the note
    // names "0".
    if ((*same)->link && !f.link) std::swap(*same, other);
    if (notes)
      notes->push_back("「" + rd_io::display_name(other->name) + "」指向的文件夹与「" + rd_io::display_name((*same)->name) +
                       "」相同，只按一个客户分析，已跳过。");
  }
  // A swap can put a later name into an earlier slot, so the kept list is sorted again.
  std::sort(kept.begin(), kept.end(), [](const Found* a, const Found* b) { return a->name < b->name; });
  std::vector<std::string> out;
  // Returns the path as listed under the parent, not the real place; run_client resolves it again.
  // The pointers stay valid because `found` is not changed after its sort.
  for (const Found* f : kept) out.push_back(text::path_str(f->entry));
  return out;
}

Client run_client(const std::string& folder, const Options& opt, rd_result::Result* keep) {
  Client c;
  rd_result::Result res;
  // Whatever way the client ends, the caller who asked gets its analysis.
  struct Hand {
    rd_result::Result& res;
    rd_result::Result* keep;
    ~Hand() {
      if (keep) *keep = std::move(res);
    }
  } hand{res, keep};
  c.folder = folder;
  c.name = rd_io::display_name(text::path_str(text::to_path(folder).filename()));
  try {
    // The folder by its real place: a link is followed once, here.
    std::error_code ec;
    const fs::path real = fs::canonical(text::to_path(folder), ec);
    // When canonical fails, the folder is analysed as given.
    res = rd_router::analyze({ec ? folder : text::path_str(real)}, rd_router::Options{.year = opt.year, .period = opt.period});
  } catch (const std::exception& e) {
    c.status = Status::AnalysisFailed;
    // Only the headline of the described failure reaches the row.
    c.error = failure::describe(e, failure::analysis({shown_path(folder)})).headline;
    return c;
  } catch (...) {
    c.status = Status::AnalysisFailed;
    c.error = "分析失败：未知错误";
    return c;
  }
  c.year = res.year;
  // The warning count is taken before the status checks, so NoTables and NeedsYear rows carry it
  // too.
  c.warnings = static_cast<int>(res.warnings.size());
  // The checks run in a fixed order: no sheets, then an unknown year, then no voucher rows. Each
  // returns before any figure is filled in, so those rows keep zero figures, which _has_figures
  // then hides.
  if (res.sheets.empty()) {
    c.status = Status::NoTables;
    // Files that could not be read are named with their reasons; otherwise the single run's
    // words (missing, empty, or no table among the files).
    c.error = no_tables_why(folder, res);
    // The first red warning replaces the folder-level reason only when no file was left unread.
    if (res.unread.empty())
      for (const auto& w : res.warnings)
        if (w.level == level::Level::Red) {
          c.error = w.text;
          break;
        }
    return c;
  }
  if (res.year_unknown) {
    c.status = Status::NeedsYear;
    c.error = "无法确定账套所属年度：" + res.year_reason;
    return c;
  }
  if (res.rows.empty()) {
    c.status = Status::NoVouchers;
    return c;
  }
  // Without a form, the three money figures stay 0.
  if (res.form) {
    c.row40 = res.form->v(40);
    c.row51 = res.form->v(51);
    c.saving = res.form->saving;
  }
  const level::Counts counts = rd_check::summary(res.findings);
  c.findings = {counts.red, counts.yellow, counts.green};
  // top_red is the first red finding in res.findings order.
  for (const auto& f : res.findings)
    if (f.level == level::Level::Red) {
      c.top_red = f.code + " " + xlsx_style::plain(f.title);
      break;
    }
  c.to_prepare = rd_dossier::stats(res.dossier).to_prepare;
  // Lines on the to-confirm list that nobody has settled yet (settled ones stay listed).
  for (const auto* e : rd_router::detail::todo_lines(res))
    if (!(e->decided & rd_classify::DECIDED_BY_HAND)) ++c.to_confirm;
  if (opt.no_export) {
    c.status = Status::Analysed;
    return c;
  }
  // Without `out`, the package goes inside the client folder, under
  // rd_router::package_dir_name(year, period); with `out`, it goes to out/<display name>.
  const std::string outdir = opt.out.empty() ? text::path_str(text::to_path(folder) / text::to_path(rd_router::package_dir_name(res.year, res.period)))
                                             : text::path_str(text::to_path(opt.out) / text::to_path(c.name));
  try {
    auto written = rd_router::export_package(res, outdir);
    c.status = Status::Exported;
    c.package = outdir;
    for (const auto& p : written)
      if (text::to_path(p).extension() == ".html") c.report = p;
    // Unsaved decisions turn Exported into ExportFailed but leave package and report set. The
    // roll-up's last column then shows the package path, which takes precedence over the error.
    if (!res.decisions_unsaved.empty()) {
      c.status = Status::ExportFailed;
      c.error = res.decisions_unsaved;
    }
  } catch (const std::exception& e) {
    c.status = Status::ExportFailed;
    c.error = failure::describe(e, failure::export_into(shown_path(outdir))).headline;
  } catch (...) {
    c.status = Status::ExportFailed;
    c.error = "导出失败：「" + shown_path(outdir) + "」：未知错误";
  }
  return c;
}

Batch run(const std::string& parent, const Options& opt) {
  Batch b;
  b.parent = parent;
  // client_folders is the only call here that throws. opt.out is passed as the folder to skip.
  const auto folders = client_folders(parent, opt.out, &b.notes);
  const int n = static_cast<int>(folders.size());
  // Sized in advance: each worker writes only its own index, so the vector needs no lock.
  b.clients.resize(folders.size());

  // hardware_concurrency may return 0; the clamp then gives 1. Example: 16 cores and 5 clients
  // give 5 jobs; 0 clients give 1.
  int jobs = opt.jobs > 0 ? opt.jobs : static_cast<int>(std::thread::hardware_concurrency());
  jobs = std::clamp(jobs, 1, std::max(1, n));

  // One sink for all workers, installed before they start and removed after they end: the sink
  // slot itself is not guarded, the calls through it are.
  std::mutex report_mutex;
  // Serialises every call to on_progress, both the start notices and the stage events.
  auto tell = [&](const Progress& p) {
    std::lock_guard<std::mutex> lock(report_mutex);
    opt.on_progress(p);
  };
  if (opt.on_progress)
    progress::set_sink([&](const progress::Event& e) {
      // Events from a thread that is not on a client are dropped; otherwise the client's Progress
      // is copied and the event attached.
      if (!current) return;
      Progress p = *current;
      p.event = e;
      tell(p);
    });

  // Workers take the next client in name order; each result goes to the client's own slot, so
  // the roll-up's order never depends on which worker finished first.
  std::atomic<int> next{0};
  auto work = [&] {
    // fetch_add hands out each index exactly once; a worker stops when the counter passes n.
    for (int i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
      Progress p{i + 1, n, rd_io::display_name(text::path_str(text::to_path(folders[i]).filename())), std::nullopt};
      // `current` points at this iteration's local p and is cleared after run_client, so no event
      // is attributed to a finished client.
      current = &p;
      if (opt.on_progress) tell(p);
      b.clients[i] = run_client(folders[i], opt);
      current = nullptr;
    }
  };
  std::vector<std::thread> threads;
  try {
    // Starts from 1 because the calling thread is also a worker.
    for (int t = 1; t < jobs; ++t) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the rest of the work is shared by those that did start.
  }
  // With no thread started, the calling thread does every client.
  work();
  for (auto& t : threads) t.join();
  // The sink is removed only after every worker has joined, so no worker can still call it.
  if (opt.on_progress) progress::set_sink({});

  if (!opt.no_export) {
    // The roll-up goes into `out` when one is given, else into the parent.
    const std::string dir = opt.out.empty() ? parent : opt.out;
    try {
      b.rollup = write_rollup(b, dir, opt.date.empty() ? today() : opt.date);
    } catch (const std::exception& e) {
      // A roll-up failure is recorded rather than thrown, so the per-client results are still
      // returned.
      b.rollup_error = "客户汇总写出失败：" + failure::describe(e, failure::export_into(shown_path(dir))).headline;
    }
  }
  return b;
}

Client total(const std::vector<Client>& clients) {
  Client t;
  t.name = "合计";
  for (const auto& c : clients) {
    t.row40 += c.row40;
    t.row51 += c.row51;
    t.saving += c.saving;
    for (size_t i = 0; i < 3; ++i) t.findings[i] += c.findings[i];
    t.to_prepare += c.to_prepare;
    t.to_confirm += c.to_confirm;
    t.warnings += c.warnings;
  }
  // Rounded once, after all the sums, not at each addition. The status keeps its default, and
  // callers do not show it for totals.
  t.row40 = money::r2(t.row40);
  t.row51 = money::r2(t.row51);
  t.saving = money::r2(t.saving);
  return t;
}

std::vector<Client> totals(const std::vector<Client>& clients) {
  std::vector<std::string> years;
  for (const auto& c : clients)
    if (!c.year.empty() && std::find(years.begin(), years.end(), c.year) == years.end()) years.push_back(c.year);
  // With at most one distinct year, the single total covers every client, including those without
  // a year.
  if (years.size() <= 1) return {total(clients)};
  // A plain string sort, so "2023" comes before "2024". Example: years 2023, 2024 and "" give two
  // totals; the yearless client joins neither.
  std::sort(years.begin(), years.end());
  std::vector<Client> out;
  for (const auto& y : years) {
    std::vector<Client> of_year;
    for (const auto& c : clients)
      if (c.year == y) of_year.push_back(c);
    Client t = total(of_year);
    t.name = "合计 " + y + "年度";
    t.year = y;
    out.push_back(std::move(t));
  }
  return out;
}

std::string rollup_name(const std::string& date, const std::string& ext) { return "客户汇总_" + date + ext; }

std::vector<std::string> write_rollup(const Batch& b, const std::string& dir, const std::string& date) {
  // The throwing overload: a folder that cannot be made ends the roll-up.
  fs::create_directories(text::to_path(dir));
  const std::string xlsx_path = text::path_str(text::to_path(dir) / text::to_path(rollup_name(date, ".xlsx")));
  {
    using xlsx_style::Style;
    xlsx_style::Book book(xlsx_path);
    book.role("客户汇总");
    auto sh = book.add_sheet("客户汇总");
    for (int c = 0; c < NCOL; ++c) sh.width(c, COLUMNS[c].width);
    // The title says when the portfolio was summed up: the workbook outlives the run.
    const std::string shown_date = date.size() == 8 ? date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2) : date;
    // Row 0 is the merged title across all NCOL columns, row 1 holds the headings, and client rows
    // start at row 2.
    sh.merge(0, 0, 0, NCOL - 1, "客户汇总　" + std::to_string(b.clients.size()) + " 个客户　" + shown_date,
             Style().sz(15).b().center().nob());
    sh.height(0, 26);
    for (int c = 0; c < NCOL; ++c) sh.text(1, c, COLUMNS[c].head, Style::head());
    const Style num = Style().right();
    auto row = [&](int r, const Client& c, bool is_total) {
      const Style txt = is_total ? Style().b() : Style();
      const Style money = is_total ? Style::money().b() : Style::money();
      const Style count = is_total ? Style(num).b() : num;
      sh.text(r, 0, xlsx_style::cell_text(c.name), txt);
      sh.text(r, 1, c.year, Style().center());
      sh.text(r, 2, is_total ? "" : status_text(c.status), Style().center());
      // Totals always show figures; client rows without figures get blank money cells.
      const bool figures = is_total || _has_figures(c);
      for (int k = 0; k < 3; ++k) {
        const double v = k == 0 ? c.row40 : k == 1 ? c.row51 : c.saving;
        if (figures) sh.number(r, 3 + k, v, money);
        else sh.blank(r, 3 + k);
      }
      for (int k = 0; k < 3; ++k) sh.number(r, 6 + k, c.findings[k], count);
      sh.number(r, 9, c.to_confirm, count);
      sh.number(r, 10, c.to_prepare, count);
      sh.number(r, 11, c.warnings, count);
      sh.text(r, 12, xlsx_style::cell_text(c.top_red), Style().wrapped());
      // The last column shows the package path when one was written, else the error.
      sh.text(r, 13, xlsx_style::cell_text(c.package.empty() ? c.error : c.package), Style().wrapped());
    };
    int r = 2;
    for (const auto& c : b.clients) row(r++, c, false);
    // The total rows follow the client rows directly.
    for (const auto& t : totals(b.clients)) row(r++, t, true);
    sh.freeze(2, 1);
    sh.page({true, 1, 1});
    book.save();
  }
  const std::string html_path = text::path_str(text::to_path(dir) / text::to_path(rollup_name(date, ".html")));
  // Written only after the workbook saved; a workbook failure throws before any page is written.
  atomic_file::write(html_path, rollup_html(b, dir));
  return {xlsx_path, html_path};
}

std::string rollup_html(const Batch& b, const std::string& dir) {
  using rd_report::esc;
  // data-k holds the raw sort key that the page's script reads, apart from the cell's escaped
  // HTML.
  auto td = [](const std::string& inner, const std::string& cls, const std::string& key) {
    std::string s = "<td";
    if (!cls.empty()) s += " class=\"" + cls + "\"";
    s += " data-k=\"" + esc(key) + "\">" + inner + "</td>";
    return s;
  };
  // Zero counts get the muted pill.
  auto pill = [](const char* cls, int n) {
    return "<span class=\"pill " + std::string(n > 0 ? cls : "p-muted") + "\">" + std::to_string(n) + "</span>";
  };
  auto money_cell = [&](double v, bool figures) {
    // The sort key is the amount with two decimals. Rows without figures get key "", which the
    // script sorts as -Infinity, below any figure when ascending.
    return figures ? td(esc(money::fmt(v)), "n", money::fixed(v, 2)) : td("—", "n faint", "");
  };
  // The first red risk, cut to a short line on the page, the whole text on hover.
  auto risk_cell = [&](const std::string& risk) {
    const std::string cut = text::cut(risk, RISK_SHOWN);
    // The ellipsis and the title are added only when text::cut shortened the text.
    const std::string shown = cut.size() < risk.size() ? cut + "…" : risk;
    return "<td class=\"faint risk\" data-k=\"" + esc(risk) + "\"" + (shown != risk ? " title=\"" + esc(risk) + "\"" : "") +
           ">" + esc(shown) + "</td>";
  };
  auto path_cell = [&](const std::string& where) { return td(esc(where), "faint path", where); };
  auto cells = [&](const Client& c, bool is_total) {
    const bool figures = is_total || _has_figures(c);
    std::string name = esc(c.name);
    // The link to the client's report is relative to `dir`, through _href, and escaped again for
    // the attribute.
    if (!c.report.empty()) name = "<a href=\"" + esc(_href(c.report, dir)) + "\">" + name + "</a>";
    name = "<span class=\"cn\" title=\"" + esc(c.name) + "\">" + name + "</span>";
    // In a narrow window the risk and the path move under the name instead of off the screen.
    const std::string where = c.package.empty() ? c.error : c.package;
    // This block is hidden by default. It is shown by the media rule below 1240px, the width at
    // which columns 13 and up are hidden.
    if (!is_total && (!c.top_red.empty() || !where.empty())) {
      const std::string cut = text::cut(c.top_red, RISK_SHOWN);
      name += "<div class=\"narrow\">";
      if (!c.top_red.empty())
        name += "<div title=\"" + esc(c.top_red) + "\">" + esc(cut.size() < c.top_red.size() ? cut + "…" : cut) + "</div>";
      if (!where.empty()) name += "<div>" + esc(where) + "</div>";
      name += "</div>";
    }
    std::string status;
    if (!is_total) {
      // Failures are red (p-no), Exported and Analysed are green (p-ok), and the other statuses
      // are amber (p-low).
      const char* cls = failed(c.status) ? "p-no" : c.status == Status::Exported || c.status == Status::Analysed ? "p-ok" : "p-low";
      status = "<span class=\"pill " + std::string(cls) + "\">" + esc(status_text(c.status)) + "</span>";
    }
    std::string s = td(name, "", c.name) + td(esc(c.year), "c", c.year) + td(status, "c", is_total ? "" : status_text(c.status)) +
                    money_cell(c.row40, figures) + money_cell(c.row51, figures) + money_cell(c.saving, figures) +
                    td(pill("p-no", c.findings[0]), "n", std::to_string(c.findings[0])) +
                    td(pill("p-low", c.findings[1]), "n", std::to_string(c.findings[1])) +
                    td(pill("p-ok", c.findings[2]), "n", std::to_string(c.findings[2])) +
                    td(c.to_confirm > 0 ? pill("p-low", c.to_confirm) : std::to_string(c.to_confirm), "n",
                       std::to_string(c.to_confirm)) +
                    td(std::to_string(c.to_prepare), "n", std::to_string(c.to_prepare)) +
                    td(std::to_string(c.warnings), "n", std::to_string(c.warnings)) +
                    risk_cell(c.top_red) + path_cell(c.package.empty() ? c.error : c.package);
    return s;
  };

  std::string out;
  out += "<!doctype html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n";
  out += "<title>客户汇总 — Quorvix</title>\n";
  out += "<style>\n" + rd_report::style_sheet() +
         ".p-muted{color:var(--faint);background:rgba(255,255,255,.04)}\n"
         "th.sort{cursor:pointer;user-select:none}\nth.sort[data-dir=asc]::after{content:\" ▲\"}\n"
         "th.sort[data-dir=desc]::after{content:\" ▼\"}\ntfoot td{font-weight:700;background:rgba(255,255,255,.03)}\n"
         "td a{color:inherit}\ntbody td:first-child .cn,tfoot td:first-child{white-space:nowrap}\n"
         // Narrow windows: the long columns wrap or shorten instead of pushing the figures away.
         "#rollup th{white-space:nowrap}\n#rollup td.path{min-width:10em;max-width:18em;word-break:break-all;white-space:normal}\n"
         "#rollup td.risk{min-width:8em;max-width:12em}\n#rollup td.n{white-space:nowrap}\n"
         ".wrap{max-width:1560px}\n.narrow{display:none}\n"
         "@media (max-width:1240px){#rollup th:nth-child(n+13),#rollup td:nth-child(n+13){display:none}"
         "#rollup .narrow{display:block;white-space:normal;word-break:break-all;max-width:15em;font-size:11.5px;color:var(--faint)}"
         "#rollup{font-size:12.5px}#rollup th,#rollup td{padding:7px 5px}#rollup td .cn{display:inline-block;max-width:12em;overflow:hidden;text-overflow:ellipsis;vertical-align:bottom}}\n"
         "</style>\n</head>\n";
  out += "<body>\n<header><div class=\"wrap\">\n<h1>客户汇总<span class=\"badge\">Quorvix</span></h1>\n";
  int exported = 0, failures = 0;
  for (const auto& c : b.clients) {
    // Each bool adds 0 or 1.
    exported += c.status == Status::Exported;
    failures += failed(c.status);
  }
  // The to-confirm figure sums every client, whatever its year.
  out += "<div class=\"sub\">共 " + std::to_string(b.clients.size()) + " 个客户 · 已导出 " + std::to_string(exported) +
         " · 失败 " + std::to_string(failures) + " · 待确认 " + std::to_string(total(b.clients).to_confirm) +
         " 行 · 点击客户名称打开其归集报告，点击表头排序</div>\n";
  out += "</div></header>\n<section><div class=\"wrap\">\n<div class=\"tw\"><table id=\"rollup\">\n<thead><tr>";
  // "1" makes the script parse data-k as a number; that is the money and count columns 3 to 11.
  const char* numeric[] = {"0", "0", "0", "1", "1", "1", "1", "1", "1", "1", "1", "1", "0", "0"};
  static_assert(std::size(numeric) == NCOL);
  for (int c = 0; c < NCOL; ++c)
    out += std::string("<th class=\"sort\" data-num=\"") + numeric[c] + "\">" + esc(COLUMNS[c].head) + "</th>";
  out += "</tr></thead>\n<tbody>\n";
  // Only tbody rows are sorted, so the total rows in tfoot stay at the bottom.
  for (const auto& c : b.clients) out += "<tr>" + cells(c, false) + "</tr>\n";
  out += "</tbody>\n<tfoot>";
  for (const auto& t : totals(b.clients)) out += "<tr>" + cells(t, true) + "</tr>";
  out += "</tfoot>\n</table></div>\n";
  // In the script appended next, a click flips that header between asc and desc and clears the
  // others. Rows are compared by data-k, as numbers or with localeCompare in zh-CN, and are
  // appended back in the new order.
  out += "</div></section>\n";
  // Sorting stays inside the page: no library, no network.
  out += R"(<script>
(function(){
  var t=document.getElementById('rollup');
  var hs=t.tHead.rows[0].cells;
  for(var i=0;i<hs.length;i++)(function(i){
    hs[i].addEventListener('click',function(){
      var h=hs[i],dir=h.getAttribute('data-dir')==='asc'?'desc':'asc',num=h.getAttribute('data-num')==='1';
      for(var j=0;j<hs.length;j++)hs[j].removeAttribute('data-dir');
      h.setAttribute('data-dir',dir);
      var body=t.tBodies[0],rows=Array.prototype.slice.call(body.rows);
      rows.sort(function(a,b){
        var x=a.cells[i].getAttribute('data-k'),y=b.cells[i].getAttribute('data-k'),r;
        if(num){x=x===''?-Infinity:parseFloat(x);y=y===''?-Infinity:parseFloat(y);r=x<y?-1:x>y?1:0;}
        else r=x.localeCompare(y,'zh-CN');
        return dir==='asc'?r:-r;
      });
      rows.forEach(function(r){body.appendChild(r);});
    });
  })(i);
})();
</script>
</body>
</html>
)";
  return out;
}

std::string table_text(const Batch& b) {
  std::string out;
  auto line = [&](const Client& c, bool is_total) {
    const bool figures = is_total || _has_figures(c);
    // Money is right-aligned in 16 characters, or a dash for rows without figures.
    auto m = [&](double v) { return text::rpad(figures ? money::fmt(v) : "—", 16); };
    out += text::pad(c.name, 22) + " " + text::pad(c.year.empty() ? "—" : c.year, 6) +
           text::pad(is_total ? "" : status_text(c.status), 12) + m(c.row40) + m(c.row51) + m(c.saving) + "  " +
           text::rpad(std::to_string(c.findings[0]) + "/" + std::to_string(c.findings[1]) + "/" +
                          std::to_string(c.findings[2]),
                      9) +
           text::rpad(std::to_string(c.to_confirm), 8) + text::rpad(std::to_string(c.to_prepare), 8) +
           (is_total || c.error.empty() ? "" : "  " + c.error) + "\n";
  };
  out += text::pad("客户", 22) + " " + text::pad("年度", 6) + text::pad("状态", 12) + text::rpad("第40行", 16) +
         text::rpad("第51行", 16) + text::rpad("预计减免税额", 16) + "  " + text::rpad("红/黄/绿", 9) +
         text::rpad("待确认", 8) + text::rpad("待准备", 8) + "\n";
  for (const auto& c : b.clients) line(c, false);
  // Each total is a copy, so the appended count does not change the totals list. The count is
  // every client for the single total, else the clients of that year; for example, 3 clients of
  // 2024 give "合计 2024年度 3 户".
  for (Client t : totals(b.clients)) {
    const auto n = t.year.empty() ? b.clients.size()
                                  : static_cast<size_t>(std::count_if(b.clients.begin(), b.clients.end(),
                                                                      [&](const Client& c) { return c.year == t.year; }));
    t.name += " " + std::to_string(n) + " 户";
    line(t, true);
  }
  return out;
}

}  // namespace rd_batch
