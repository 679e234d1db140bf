/*
 * Parses the arguments into an option record, then runs either a batch over the client folders
 * under one parent or a single analysis of the given books. A single run prints its summary
 * sections in a fixed order into one string buffer and writes it through emit, then exports the
 * package unless --no-export was given. Progress and error messages go to standard error, and the
 * progress line appears only when standard error is a terminal. The exit code is 0 on success, 2
 * for rejected arguments, and 1 for everything else that fails, including a lost standard output.
 */
#include "pipeline/rd_cli.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#endif
#include <unistd.h>

#include "util/failure.h"
#include "util/money.h"
#include "util/progress.h"
#include "ingest/rd_adapters.h"
#include "pipeline/rd_batch.h"
#include "deduction/rd_caliber.h"
#include "review/rd_check.h"
#include "review/rd_dossier.h"
#include "pipeline/rd_router.h"
#include "util/text.h"
#include "util/text_path.h"

namespace fs = std::filesystem;
using rd_result::Result;

namespace rd_cli {

namespace {

const char* const DESCRIPTION = "Quorvix · 研发费用归集与辅助账生成（本机运行，数据不上传）";

// The parsed options; parse rejects `batch` together with `paths` or `previous`, and `jobs`
// without `batch`.
struct Args {
  std::vector<std::string> paths;
  // Empty means export_folder derives the package folder from the first path.
  std::string out;
  bool no_export = false;
  // After parse, either empty or four digits between 1900 and 2099.
  std::string year;
  rd_taxyear::Period period = rd_taxyear::Period::Year;
  std::string batch;  // the parent folder of a batch run; "" for a single run
  int jobs = 0;       // worker threads of a batch run; 0 for the number of cores
  std::string previous;  // last year's package, its zip or its carry-forward workbook
};

// The emphasis marks of the program's own texts mean nothing on a terminal.
std::string _plain(const std::string& s) { return text::replace_all(s, "**", ""); }

// Writes what `buf` gathered to standard output as valid UTF-8 (a file name in GBK bytes reaches
// no terminal or pipe raw), then empties it. False when the stream failed: the output is lost.
bool emit(std::ostringstream& buf) {
  std::string s = buf.str();
  // Emptying the buffer lets a later emit print only what was added since, so nothing is printed
  // twice.
  buf.str("");
  // Once any byte sequence fails validation, the whole string is decoded and re-encoded, not just
  // the bad part.
  if (!text::valid_utf8(s)) s = text::encode(text::decode(s));
  std::cout << s;
  std::cout.flush();
  // A stream's failure state stays set until cleared, so after one failed write every later emit
  // also returns false.
  return static_cast<bool>(std::cout);
}

const char* const OUTPUT_LOST = "结果没能写到标准输出（磁盘已满或管道已关闭），请检查输出位置后重新运行";

std::string usage(const std::string& prog) {
  return "用法：" + prog + " [-h] [-o 导出目录] [--no-export] [--year 年份] [--period year|h1|q3] [--previous 上年申报包] 账套路径 [账套路径 ...]\n"
         "      " + prog + " --batch 上级文件夹 [-o 导出目录] [--jobs N] [--no-export] [--year 年份] [--period year|h1|q3]\n";
}

std::string help(const std::string& prog) {
  return usage(prog) + "\n" + DESCRIPTION +
         "\n\n"
         "参数：\n"
         "  账套路径                    账套文件夹或文件\n"
         "\n"
         "选项：\n"
         "  -h, --help                  显示本帮助并退出\n"
         "  -o 导出目录, --out 导出目录  导出目录，缺省为第一个输入路径下的「研发费用申报包_年份」\n"
         "  --no-export                 只分析不导出\n"
         "  --year 年份                 年度（四位数字）：账套里找不到年份时必须给出，用它补全日期，也作为申报年度\n"
         "  --period 期间               申报期间：year 年度汇算清缴（缺省）；h1 7月预缴（上半年，只计 1-6 月凭证）；\n"
         "                              q3 10月预缴（前三季度，只计 1-9 月凭证）\n"
         "  --previous 上年申报包       上年申报包（文件夹、压缩包或其中的「结转下年信息_年份.xlsx」），缺省在账套文件夹里找\n"
         "  --batch 上级文件夹          批量处理：上级文件夹下每个子文件夹是一个客户，逐户分析导出并写出客户汇总\n"
         "  --jobs N                    批量处理时同时处理的客户数，缺省为处理器核数\n";
}

// Thrown only while parsing; main catches it, prints the usage and the message, and returns 2.
struct ArgError {
  std::string message;
};

// Long options may be abbreviated to any unambiguous prefix, as usual for such tools.
std::string long_option(const std::string& word) {
  // An exact name returns at once, so a full option is never ambiguous with a longer one that it
  // prefixes.
  static const char* const longs[] = {"--help", "--out", "--no-export", "--year", "--period", "--batch", "--jobs", "--previous"};
  // Only the part before '=' is matched; callers find the '=' in the original word again to take
  // the inline value.
  std::string name = word.substr(0, word.find('='));
  std::vector<std::string> hits;
  for (const char* l : longs) {
    if (name == l) return l;
    if (std::string(l).rfind(name, 0) == 0) hits.push_back(l);
  }
  // For example "--per" matches only "--period", but "--pe=h1" matches both "--period" and
  // "--previous" and is rejected as ambiguous.
  if (hits.size() == 1) return hits[0];
  if (hits.size() > 1) throw ArgError{"选项 " + name + " 不明确，可能是：" + text::join(hits, "、")};
  // No match gives "", which equals no option below, so the word falls through to the
  // unrecognised-option error.
  return "";
}

// Returns false when help was asked for.
bool parse(const std::vector<std::string>& args, Args& a) {
  // Set after "--": from then on every word is a path, even one starting with '-'.
  bool only_positional = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    // Empty words and a lone "-" are paths, not options.
    if (only_positional || w.empty() || w[0] != '-' || w == "-") {
      a.paths.push_back(w);
      continue;
    }
    if (w == "--") {
      only_positional = true;
      continue;
    }
    // An inline value ("--out=x", "-ox") is taken as is, even when empty; otherwise the next word
    // is the value unless it looks like an option. A lone "-" is accepted as a value.
    auto take_value = [&](const std::string& inline_value, bool has_inline, const char* name = "-o/--out") {
      if (has_inline) return inline_value;
      if (i + 1 >= args.size() || (!args[i + 1].empty() && args[i + 1][0] == '-' && args[i + 1] != "-"))
        throw ArgError{std::string("选项 ") + name + " 缺少取值"};
      // Advancing `i` here makes the loop skip the consumed value.
      return args[++i];
    };
    if (w.rfind("--", 0) == 0) {
      std::string opt = long_option(w);
      size_t eq = w.find('=');
      if (opt == "--help") {
        if (eq != std::string::npos) throw ArgError{"选项 -h/--help 不接受取值：'" + w.substr(eq + 1) + "'"};
        return false;
      }
      if (opt == "--no-export") {
        if (eq != std::string::npos)
          throw ArgError{"选项 --no-export 不接受取值：'" + w.substr(eq + 1) + "'"};
        a.no_export = true;
        continue;
      }
      if (opt == "--out") {
        a.out = take_value(eq == std::string::npos ? "" : w.substr(eq + 1), eq != std::string::npos);
        continue;
      }
      if (opt == "--year") {
        a.year = take_value(eq == std::string::npos ? "" : w.substr(eq + 1), eq != std::string::npos, "--year");
        const bool four_digits = a.year.size() == 4 && std::all_of(a.year.begin(), a.year.end(), [](char c) { return c >= '0' && c <= '9'; });
        // Comparing strings works here because both sides are exactly four digits: "1899" sorts
        // before "1900" and is rejected.
        if (!four_digits || a.year < "1900" || a.year > "2099")
          throw ArgError{"选项 --year 的年份无效：'" + a.year + "'（应为四位数字，如 2024）"};
        continue;
      }
      if (opt == "--previous") {
        a.previous = take_value(eq == std::string::npos ? "" : w.substr(eq + 1), eq != std::string::npos, "--previous");
        continue;
      }
      if (opt == "--period") {
        const std::string p = take_value(eq == std::string::npos ? "" : w.substr(eq + 1), eq != std::string::npos, "--period");
        const auto period = rd_taxyear::parse_period(p);
        if (!period) throw ArgError{"选项 --period 的期间无效：'" + p + "'（可选 year、h1、q3）"};
        a.period = *period;
        continue;
      }
      if (opt == "--batch") {
        a.batch = take_value(eq == std::string::npos ? "" : w.substr(eq + 1), eq != std::string::npos, "--batch");
        continue;
      }
      if (opt == "--jobs") {
        const std::string n = take_value(eq == std::string::npos ? "" : w.substr(eq + 1), eq != std::string::npos, "--jobs");
        // At most four digits keeps std::stoi from overflowing; "0" or "00" passes this test but
        // fails the check below, and "0004" gives 4.
        const bool digits = !n.empty() && n.size() <= 4 && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || std::stoi(n) < 1) throw ArgError{"选项 --jobs 的数量无效：'" + n + "'（应为不小于 1 的整数）"};
        a.jobs = std::stoi(n);
        continue;
      }
      throw ArgError{"无法识别的选项：" + w};
    }
    // short options: -h, -o VALUE, -oVALUE
    if (w == "-h") return false;
    // "-ofile" gives the value "file", while "-o" alone takes the next word.
    if (w.rfind("-o", 0) == 0) {
      a.out = take_value(w.substr(2), w.size() > 2);
      continue;
    }
    throw ArgError{"无法识别的选项：" + w};
  }
  // These checks run after the whole loop, so option order does not matter, and a help request
  // returns before them, so help is shown even with conflicting options.
  if (!a.batch.empty() && !a.paths.empty()) throw ArgError{"选项 --batch 不能与账套路径同时使用"};
  if (!a.batch.empty() && !a.previous.empty())
    throw ArgError{"选项 --previous 不能与 --batch 同时使用：批量处理时每个客户的上年申报包从它自己的文件夹里读"};
  // `jobs` stays 0 unless --jobs was given, because parse accepts only values of 1 or more.
  if (a.batch.empty() && a.jobs > 0) throw ArgError{"选项 --jobs 只能与 --batch 一起使用"};
  if (a.batch.empty() && a.paths.empty()) throw ArgError{"缺少账套路径：请给出账套文件夹或文件"};
  return true;
}

std::string kind_label(rd_adapters::SheetKind kind) { return rd_adapters::kind_cn(kind); }

void print_reading(std::ostream& out, const Result& res) {
  out << "\nERP 识别：" << res.vendor << "\n";
  out << "读到 " << res.detected.size() << " 张工作表：\n";
  for (const auto& [sheet, det] : res.detected)
    out << "  · " << sheet->src << ":" << text::pad(sheet->name, 20) << " → " << kind_label(det.kind) << "  (" << det.why
        << ")\n";
}

void print_totals(std::ostream& out, const Result& res) {
  double total = res.total_amount();
  out << "\n" << rd_taxyear::period_title(res.year, res.period) << "归集研发费用：" << money::fmt(total) << " 元 / " << res.rows.size() << " 笔凭证\n";
  auto totals = res.totals();
  // Largest amount first; the stable sort keeps CATS order among equal amounts.
  std::stable_sort(totals.begin(), totals.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& [cat, amount] : totals) {
    // Negative categories are still listed. For example, 30 out of a total of 120 shows as 25.0%.
    if (amount == 0.0) continue;
    // A zero total (amounts cancelling out) has no meaningful share.
    std::string share = total == 0.0 ? "—" : money::fixed(amount / total * 100.0, 1) + "%";
    out << "  " << text::pad(rd_classify::CAT_SHORT[cat], 28) << " " << text::rpad(money::fmt(amount), 16) << "  "
        << text::rpad(share, 6) << "\n";
  }
}

void print_ledgers(std::ostream& out, const Result& res) {
  // The group with a null key holds unassigned lines and is neither counted nor listed.
  size_t count = 0;
  for (const auto& [key, entries] : res.grouped)
    if (key) ++count;
  out << "\n辅助账套数（项目 × 支出类型）：" << count << "\n";
  auto by_key = res.projects_by_key();
  for (const auto& [key, entries] : res.grouped) {
    if (!key) continue;
    double amount = 0.0;
    for (const auto* e : entries)
      if (e->cat && !e->cat->empty()) amount += e->amount_tax ? *e->amount_tax : e->amount;
    auto it = by_key.find(*key);
    // A key with no matching project is shown by its id and expense type.
    std::string label = it != by_key.end() ? it->second.label() : key->id + "（" + rd_classify::expense_name(key->captype) + "）";
    out << "  · " << text::pad(label, 40) << " " << text::rpad(std::to_string(entries.size()), 4) << " 笔  "
        << text::rpad(money::fmt(amount), 16) << "\n";
  }
}

void print_limit(std::ostream& out, const Result& res) {
  if (!res.limit) return;
  out << "\n限额测算：\n";
  for (const auto& s : res.limit->steps)
    out << "  " << text::pad(s.name, 28) << text::rpad(s.text(), 16) << "   " << s.formula << "\n";
}

void print_form(std::ostream& out, const Result& res) {
  if (!res.form) return;
  out << "\nA107012 关键行：\n";
  // Row numbers of the form, each read through res.form->v.
  static const std::pair<int, const char*> rows[] = {
      {40, "年度研发费用小计"}, {41, "本年费用化金额"},     {42, "本年资本化金额"},
      {47, "抵减特殊收入后金额"}, {50, "加计扣除比例(%)"}, {51, "本年加计扣除总额"},
  };
  for (const auto& [row, label] : rows) {
    out << "  第" << text::rpad(std::to_string(row), 2) << "行 " << text::pad(label, 20)
        << text::rpad(money::fmt(res.form->v(row)), 16);
    // The version that takes a code in row 50: the code to choose on the e-tax screen.
    if (row == 50 && res.form->taxyear.uses_code()) out << "   申报表填代码 " << rd_form::row50_text(*res.form);
    out << "\n";
  }
  // Without other-information data, the saving label assumes 25%.
  double rate = res.extra ? res.extra->tax_rate : 25.0;
  out << "  预计减免税额（按 " << money::fixed(rate, 0) << "% 测算）" << text::rpad(money::fmt(res.form->saving), 16)
      << "\n";
  std::vector<std::string> failed;
  size_t nfailed = 0;
  // Every failing check is counted, but only the first three are named.
  for (const auto& c : res.form->checks)
    if (!c.passed) {
      ++nfailed;
      if (failed.size() < 3) failed.push_back(c.name);
    }
  out << "  表内与对账校验：" << res.form->checks.size() << " 项，";
  if (nfailed == 0)
    out << "全部通过\n";
  else
    out << nfailed << " 项未通过 → " << text::join(failed, "；") << "\n";
  if (res.form->taxyear.entry) out << "  申报表版本：" << res.form->taxyear.entry->form_version << "\n";
  for (const auto& g : rd_form::filing_guidance(*res.form)) out << "  · " << g << "\n";
}

void print_carry(std::ostream& out, const Result& res) {
  if (!res.carry) return;
  const auto lines = rd_carry::summary_lines(*res.carry);
  if (lines.empty()) return;
  out << "\n上年结转：\n";
  for (const auto& l : lines) out << "  " << l << "\n";
}

void print_caliber(std::ostream& out, const Result& res) {
  if (res.caliber.empty()) return;
  out << "\n口径差异（会计口径 → 可加计扣除）：\n";
  for (const auto& l : res.caliber) {
    out << rd_caliber::look(l.kind).mark << " " << text::pad(text::replace_all(l.name, "\n", " "), 46) << text::rpad(money::fmt(l.amount), 16)
        << "\n";
  }
  std::vector<std::string> failed;
  // The bridge is verified again on every print; nothing from an earlier verification is kept.
  for (const auto& c : rd_caliber::verify(res))
    if (!c.passed) failed.push_back(c.name);
  if (!failed.empty()) out << "  ⚠ 差异桥校验未通过：" << text::join(failed, "；") << "\n";
}

void print_findings(std::ostream& out, const Result& res) {
  if (res.findings.empty()) return;
  const level::Counts s = rd_check::summary(res.findings);
  out << "\n风险体检（" << rd_check::TOTAL_RULES << " 条规则，命中 " << res.findings.size() << " 条）：红 " << s.red
      << " · 黄 " << s.yellow << " · 绿 " << s.green << "\n";
  for (const auto& f : res.findings) {
    out << "  [" << level::look(f.level).colour << "] " << f.code << " " << _plain(f.title) << "\n";
    if (!f.detail.empty()) out << "        " << text::cut(_plain(f.detail), 110) << "\n";
    if (!f.basis.empty()) out << "        依据：" << text::cut(_plain(f.basis), 100) << "\n";
  }
}

void print_hitech(std::ostream& out, const Result& res) {
  if (res.hitech.empty()) return;
  out << "\n高企指标（用加计扣除口径测算，偏保守，仅作预警）：\n";
  for (const auto& ind : res.hitech) {
    // An absent threshold, or one of 0, is shown as a dash.
    std::string threshold =
        ind.threshold && *ind.threshold != 0.0 ? "门槛 " + money::fixed(*ind.threshold, 0) + "%" : "—";
    // An unset `ok` means the indicator could not be judged.
    std::string verdict = !ind.ok ? "数据不足" : (*ind.ok ? "达标" : "不达标");
    out << "  " << text::pad(ind.name, 24) << text::rpad(ind.text(), 10) << "   " << text::pad(threshold, 10) << " "
        << verdict << "\n";
  }
}

void print_dossier(std::ostream& out, const Result& res) {
  if (res.dossier.empty()) return;
  auto st = rd_dossier::stats(res.dossier);
  auto states = st.by_state;
  // States are sorted by name so the line reads the same on every run; the parts are joined with
  // an ideographic space.
  std::sort(states.begin(), states.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> parts;
  for (const auto& [state, n] : states) parts.push_back(state + " " + std::to_string(n));
  out << "\n留存备查资料（" << res.dossier.size() << " 项）：" << text::join(parts, "\u3000") << "\n";
  if (st.to_prepare > 0)
    out << "  仍需企业自行准备 " << st.to_prepare << " 项，见《留存备查资料清单》。留存期 10 年。\n";
}

void print_warnings(std::ostream& out, const Result& res) {
  if (res.warnings.empty()) return;
  out << "\n需要处理：\n";
  for (const auto& w : level::sorted(res.warnings))
    out << "  [" << level::caption(w.level) << "] " << _plain(w.text) << "\n";
}

// -o wins. Otherwise a folder "books" gets the package inside it, and a file "books/a.xlsx" gets
// it beside the file. Only the single run calls this, where parse has guaranteed a first path.
std::string export_folder(const Args& a, const std::string& year) {
  if (!a.out.empty()) return a.out;
  fs::path first = text::to_path(a.paths.front());
  std::error_code ec;
  fs::path base;
  if (fs::is_directory(first, ec)) base = first;
  else base = first.parent_path();  // empty for a bare file name: the current folder
  return text::path_str(base / text::to_path(rd_router::package_dir_name(year, a.period)));
}

// Many clients: the table on standard output, one progress line per client on a terminal, the
// failed clients' names on the error stream.
int run_batch(const Args& a, const std::string& prog) {
  rd_batch::Options opt;
  opt.out = a.out;
  opt.jobs = a.jobs;
  opt.no_export = a.no_export;
  opt.year = a.year;
  opt.period = a.period;
  std::shared_ptr<progress::TerminalLine> line;
  // The batch passes its own callback rather than the global sink, so each event can carry the
  // client's name.
  if (isatty(2)) {
    line = std::make_shared<progress::TerminalLine>(2, 0);
    opt.on_progress = [line](const rd_batch::Progress& p) {
      // An event-less report marks a new client: the current progress line is closed, and a plain
      // line is written directly to descriptor 2.
      if (!p.event) {
        line->finish();
        const std::string s = "客户 " + std::to_string(p.k) + "/" + std::to_string(p.n) + "：" + p.name + " …\n";
        ssize_t ignored = ::write(2, s.data(), s.size());
        (void)ignored;
        return;
      }
      progress::Event e = *p.event;
      e.what = p.name + "　" + e.what;
      (*line)(e);
    };
  }
  rd_batch::Batch b;
  try {
    // Only a failure of the whole batch reaches this handler; each client's own failure is kept in
    // its entry in `b.clients`.
    b = rd_batch::run(a.batch, opt);
  } catch (const std::exception& e) {
    if (line) line->finish();
    std::cerr << prog << ": " << failure::message(e) << "\n";
    return 1;
  }
  if (line) line->finish();
  std::ostringstream out;
  out << rd_batch::table_text(b);
  if (!b.rollup.empty()) {
    out << "\n客户汇总：\n";
    for (const auto& p : b.rollup) out << "  · " << p << "\n";
  }
  // The table goes out before any per-client error lines, so standard output holds the results
  // even when clients failed.
  const bool printed = emit(out);
  // One failed client or a failed rollup makes the whole run exit with 1.
  int code = b.any_failed() || !b.rollup_error.empty() ? 1 : 0;
  std::vector<std::string> names;
  // Clients that lack a year get a hint to name it with --year, in addition to any failure line
  // below.
  for (const auto& c : b.clients)
    if (c.status == rd_batch::Status::NeedsYear)
      std::cerr << prog << ": " << c.name << "：" << c.error << "。请用 --year 指定\n";
  for (const auto& c : b.clients)
    if (rd_batch::failed(c.status)) {
      names.push_back(c.name);
      std::cerr << prog << ": " << c.name << "：" << c.error << "\n";
    }
  if (!names.empty()) std::cerr << prog << ": 处理失败的客户：" << text::join(names, "、") << "\n";
  if (!b.rollup_error.empty()) std::cerr << prog << ": " << b.rollup_error << "\n";
  for (const auto& note : b.notes) std::cerr << prog << ": " << note << "\n";
  // A lost table overrides an otherwise successful exit code.
  if (!printed) {
    std::cerr << prog << ": " << OUTPUT_LOST << "\n";
    code = 1;
  }
  return code;
}

}  // namespace

int main(const std::vector<std::string>& args, const std::string& prog, std::string* report) {
  Args a;
  try {
    // Help goes to standard output and ends the run with 0, whatever else the arguments held.
    if (!parse(args, a)) {
      std::cout << help(prog);
      return 0;
    }
  } catch (const ArgError& e) {
    std::cerr << usage(prog) << prog << "：错误：" << e.message << "\n";
    return 2;
  }
  // A batch run returns here, before the single-run progress sink is installed.
  if (!a.batch.empty()) return run_batch(a, prog);
  std::ostringstream out;
  // The summary is the whole result of --no-export: losing it is a failure, not success.
  auto finish = [&](int code) {
    if (emit(out)) return code;
    std::cerr << prog << ": " << OUTPUT_LOST << "\n";
    return 1;
  };
  // Progress goes to the error stream, and only when a person is watching it.
  std::shared_ptr<progress::TerminalLine> line;
  if (isatty(2)) {
    line = std::make_shared<progress::TerminalLine>(2);
    // Every progress event from the analysis and the export is routed to this one terminal line.
    progress::set_sink([line](const progress::Event& e) { (*line)(e); });
  }
  // Its destructor runs on every return and exception path, closing the line and removing the sink
  // so nothing later writes to a line that is gone.
  struct ClearLine {
    std::shared_ptr<progress::TerminalLine>& l;
    ~ClearLine() {
      if (l) l->finish();
      progress::set_sink({});
    }
  } clear_line{line};
  // Closes the progress line before summary text is written, so the summary does not start in the
  // middle of it.
  auto done_progress = [&] {
    if (line) line->finish();
  };
  try {
    rd_router::Options options{.year = a.year, .period = a.period};
    options.previous = a.previous;
    Result res = rd_router::analyze(a.paths, options);
    done_progress();
    print_reading(out, res);
    // With no kept voucher line, only the warnings are printed, each under its level's name, and
    // the run fails with 1.
    if (res.rows.empty()) {
      for (const auto& w : res.warnings) out << "\n[" << level::name(w.level) << "] " << _plain(w.text) << "\n";
      return finish(1);
    }
    print_totals(out, res);
    print_ledgers(out, res);
    print_limit(out, res);
    print_form(out, res);
    print_carry(out, res);
    print_caliber(out, res);
    print_findings(out, res);
    print_hitech(out, res);
    print_dossier(out, res);
    print_warnings(out, res);
    if (a.no_export) return finish(0);
    emit(out);  // shown before the export's wait; a failed stream still ends in exit 1 below
    std::string folder = export_folder(a, res.year);
    std::vector<std::string> paths;
    try {
      // A failed export still shows the summary gathered so far, and then the error with the
      // export folder as its context.
      paths = rd_router::export_package(res, folder);
    } catch (const std::exception& e) {
      done_progress();
      emit(out);
      std::cerr << prog << ": " << failure::one_line(failure::describe(e, failure::export_into(folder))) << "\n";
      return 1;
    }
    done_progress();
    out << "\n已导出 " << paths.size() << " 个文件到：" << folder << "\n";
    for (const auto& p : paths) {
      const fs::path file = text::to_path(p);
      out << "  · " << text::path_str(file.filename()) << "\n";
      // When several .html files are written, the last one listed ends up in `report`.
      if (report && file.extension() == ".html") *report = p;
    }
    // The package is there, but what the user filled in is not kept yet: that is no success.
    if (!res.decisions_unsaved.empty()) {
      // The summary is written first, so the unsaved-decisions message follows it on standard
      // error.
      const int code = finish(1);
      std::cerr << prog << ": " << _plain(res.decisions_unsaved) << "\n";
      return code;
    }
    return finish(0);
  } catch (const std::exception& e) {
    done_progress();
    emit(out);
    // The program's own messages (a lost output stream among them) already say what failed.
    const bool own = dynamic_cast<const failure::UserError*>(&e) != nullptr;
    std::cerr << prog << ": " << failure::one_line(failure::describe(e, own ? failure::Context{} : failure::analysis(a.paths)))
              << "\n";
    return 1;
  } catch (...) {
    emit(out);
    std::cerr << prog << ": 未知错误\n";
    return 1;
  }
}

}  // namespace rd_cli
