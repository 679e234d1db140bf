/*
 * Keeps the user's decisions on single voucher lines, and their keyword → project rules, in a JSON
 * file in the books folder. _read_file and parse turn that file into Decisions. Entries they
 * cannot understand are kept as raw JSON text in kept and kept_rules, so that to_json writes them
 * back. save reads the file again under a lock, merges the changes over it, writes it atomically,
 * and then passes remembered keyword → category rules to rd_classify. apply finds the entry for
 * each decision by a file/sheet/row key and uses the decision only when amount, summary, project
 * and tax still fit; it then runs the project rules over lines nobody placed by hand. write_todo
 * writes an Excel list whose hidden columns copy the editable cells, and read_todo turns back into
 * decisions only the cells that differ from those copies.
 */
#include "collect/rd_decide.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "util/atomic_file.h"
#include "util/json_text.h"
#include "util/money.h"
#include "util/text.h"
#include "util/text_path.h"
#include "util/xlsx_style.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace rd_decide {

namespace {

// Written as "version" by to_json; parse does not read it.
constexpr int FORMAT_VERSION = 1;
// The file is read whole; a decisions file of a real company is a few hundred kilobytes, and
// parsing takes some twenty times the file in memory: a larger one is set aside unread.
constexpr std::uintmax_t MAX_FILE_BYTES = 16ull << 20;

// The NUL separators keep the parts apart, so ("a","b",3) gives "a\0b\03", and a sheet name
// holding a file name cannot collide with it. apply builds keys for entries and for decisions this
// same way, and both must agree.
std::string _line_key(std::string_view file, std::string_view sheet, int64_t row) {
  std::string k(file);
  k += '\0';
  k += sheet;
  k += '\0';
  k += std::to_string(row);
  return k;
}

// The same place text as source_text; apply also uses it for the stale list.
std::string _source(std::string_view file, std::string_view sheet, int64_t row) {
  return "「" + std::string(file) + " · " + std::string(sheet) + " · 第 " + std::to_string(row) + " 行」";
}

// A member that is missing or not a string reads as "", so a number where text belongs counts as
// absent.
std::string _text(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? text::trim(it->get<std::string>()) : std::string();
}

// nullopt for a missing, non-number or non-finite member. Callers that must tell "absent" from
// "wrong type" check the member's type first.
std::optional<double> _number(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  double v = it->get<double>();
  return std::isfinite(v) ? std::optional<double>(money::r2(v)) : std::nullopt;
}

// A remembered keyword alone decides nothing.
bool _decides_something(const LineDecision& d) { return d.cat || d.project || d.amount_tax; }

// Whether `tax` may stand for a book amount: between 0 and the amount, with its sign.
bool _tax_fits(double tax, double amount) {
  // The 0.004 allows for rounding to cents: for amount 100, tax may be 0 to 100.004; for -50, it
  // may be -50.004 to 0; for 0, only 0 to 0.004.
  if (amount >= 0) return tax >= 0 && tax <= amount + 0.004;
  return tax <= 0 && tax >= amount - 0.004;
}

}  // namespace

std::string books_folder(const std::vector<std::string>& paths) {
  // When the check fails, is_directory gives false through ec, and the path is treated as a file.
  if (paths.empty()) return "";
  std::error_code ec;
  const fs::path first = text::to_path(paths.front());
  if (fs::is_directory(first, ec)) return text::path_str(first);
  fs::path parent = first.parent_path();
  // A bare file name such as "账簿.xlsx" has no parent, so the current folder "." is used.
  return parent.empty() ? std::string(".") : text::path_str(parent);
}

std::optional<std::string> category_of(std::string_view raw) {
  const std::string t = text::trim(raw);
  if (t.empty()) return std::nullopt;
  // The input is trimmed first; EXCLUDED is checked before the category keys, then each key, its
  // full name and its short name.
  if (t == EXCLUDED) return std::string(EXCLUDED);
  for (std::string_view key : rd_classify::CATS)
    if (t == key || t == rd_classify::CAT_CN[key] || t == rd_classify::CAT_SHORT[key]) return std::string(key);
  return std::nullopt;
}

std::string category_name(std::string_view key) {
  if (key == EXCLUDED) return std::string(EXCLUDED);
  // A text that is neither a key nor EXCLUDED comes back unchanged.
  if (rd_classify::is_cat(key)) return std::string(rd_classify::CAT_CN[key]);
  return std::string(key);
}

std::string source_text(const rd_classify::VoucherEntry& e) { return _source(e.src_file(), e.src_sheet(), e.src_row); }

namespace {

std::string _file_path(const std::string& folder) {
  return text::path_str(text::to_path(folder) / text::to_path(FILE_NAME));
}

// The file as far as it exists. A file that cannot be used at all is Damaged, with why.
enum class FileState { Missing, Read, Damaged };
struct FileRead {
  // decisions is filled only when state is Read.
  FileState state = FileState::Missing;
  Decisions decisions;
  std::string why;
};

FileRead _read_file(const std::string& folder) {
  FileRead out;
  const fs::path file = text::to_path(_file_path(folder));
  std::error_code ec;
  // An empty folder means no file. symlink_status makes a dangling link count as present; it then
  // fails the regular-file test below and is Damaged.
  if (folder.empty() || !fs::exists(fs::symlink_status(file, ec))) return out;
  // From here on, every early return reports the file as Damaged.
  out.state = FileState::Damaged;
  if (!fs::is_regular_file(file, ec)) {
    out.why = "不是普通文件";
    return out;
  }
  const auto size = fs::file_size(file, ec);
  if (ec) {
    out.why = "无法读取";
    return out;
  }
  if (size > MAX_FILE_BYTES) {
    out.why = "超过 " + std::to_string(MAX_FILE_BYTES >> 20) + " MB";
    return out;
  }
  try {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A stream that failed to open is left with failbit and no eofbit.
    if (!in && !in.eof()) {
      out.why = "无法读取";
      return out;
    }
    std::string why;
    out.decisions = parse(bytes, &why);
    // Any problem from parse drops everything, so a file that is only partly read applies nothing.
    if (!why.empty()) {
      out.why = why;
      out.decisions = Decisions();
      return out;
    }
  } catch (const std::bad_alloc&) {
    out.why = "太大，读取时内存不足";
    return out;
  }
  out.state = FileState::Read;
  return out;
}

// The entry as the user will recognise it: its place when it names one, else its text cut short.
std::string _entry_shown(const json& j) {
  // A member that names a place (a file and a row) is shown as that place. Anything else is shown
  // as compact JSON, cut to 40 characters.
  if (j.is_object()) {
    const std::string file = _text(j, "file");
    auto row = j.find("row");
    if (!file.empty() && row != j.end() && (row->is_number() || row->is_string()))
      return "「" + file + " · " + _text(j, "sheet") + " · 第 " + (row->is_string() ? row->get<std::string>() : row->dump()) + " 行」";
  }
  // The replace handler keeps invalid UTF-8 from throwing while the text is dumped.
  std::string t = j.dump(-1, ' ', false, json::error_handler_t::replace);
  return "「" + (text::count(t) > 40 ? text::cut(t, 40) + "…" : t) + "」";
}

// A row number as a whole number, also when written 2.0 or "2"; 0 when it is none.
int64_t _row_of(const json& j) {
  // Negative integers come back as they are; _line_of rejects any row of 0 or below.
  if (j.is_number_integer()) return j.get<int64_t>();
  if (j.is_number_float()) {
    const double v = j.get<double>();
    // 2.0 gives 2, while 2.5, 0.5 and NaN give 0.
    return std::isfinite(v) && v >= 1 && v < 1e15 && v == std::floor(v) ? static_cast<int64_t>(v) : 0;
  }
  if (j.is_string()) {
    const std::string t = text::trim(j.get<std::string>());
    // Allowing only digits, at most 15 of them, keeps stoll from failing or overflowing. "2" gives
    // 2, while "-3" and "2a" give 0.
    if (t.empty() || t.size() > 15 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
    return std::stoll(t);
  }
  return 0;
}

// One entry of "lines": the decision, or why it is not understood.
std::optional<LineDecision> _line_of(const json& j, bool keep_empty, std::string* why) {
  auto fail = [&](const std::string& w) -> std::optional<LineDecision> {
    if (why) *why = w;
    return std::nullopt;
  };
  // Each check below fails the whole entry; why is written only when the caller passes it.
  if (!j.is_object()) return fail("不是一条确认");
  LineDecision d;
  d.file = _text(j, "file");
  d.sheet = _text(j, "sheet");
  auto row = j.find("row");
  d.row = row == j.end() ? 0 : _row_of(*row);
  if (d.file.empty() || d.row <= 0) return fail("没有来源文件或行号");
  // An amount member that is present but not a number fails; a missing one means 0.
  if (auto it = j.find("amount"); it != j.end() && !it->is_number()) return fail("金额不是数字");
  d.amount = _number(j, "amount").value_or(0.0);
  // Summaries are kept as they are: they must match the line's exactly.
  if (auto it = j.find("summary"); it != j.end() && it->is_string()) d.summary = it->get<std::string>();
  // A blank category string counts as no category. Any other value must resolve through
  // category_of, so a number there fails.
  if (auto it = j.find("category"); it != j.end() && !(it->is_string() && text::trim(it->get<std::string>()).empty())) {
    d.cat = it->is_string() ? category_of(it->get<std::string>()) : std::nullopt;
    if (!d.cat) return fail("类别「" + (it->is_string() ? it->get<std::string>() : it->dump()) + "」不是八类之一");
  }
  // project may be text or null; a blank or null project means none.
  if (auto it = j.find("project"); it != j.end() && !it->is_string() && !it->is_null()) return fail("项目不是文字");
  if (std::string p = _text(j, "project"); !p.empty()) d.project = p;
  // amount_tax set to null means no tax decision; any other value that is not a number fails.
  if (auto it = j.find("amount_tax"); it != j.end() && !it->is_null()) {
    d.amount_tax = _number(j, "amount_tax");
    if (!d.amount_tax) return fail("税法规定金额不是数字");
  }
  d.remember = _text(j, "remember");
  // keep_empty lets parse_lines return entries that decide nothing, so that merge can remove the
  // decision for that line.
  if (!keep_empty && !_decides_something(d)) return fail("没有要确认的内容");
  return d;
}

}  // namespace

Decisions load(const std::string& folder, std::string* problem) {
  // A missing file gives empty Decisions and no problem. Only a Damaged file produces the problem
  // text.
  FileRead got = _read_file(folder);
  if (got.state == FileState::Damaged && problem)
    *problem = "确认文件「" + _file_path(folder) + "」" + got.why +
               "，其中的确认这次没有套用。文件保持原样；下次保存确认时，它会改名为「" + std::string(FILE_NAME) +
               ".bad-日期时间」留存在同一文件夹，不会被覆盖。";
  return std::move(got.decisions);
}

std::vector<LineDecision> parse_lines(const nlohmann::json& lines) {
  std::vector<LineDecision> out;
  if (!lines.is_array()) return out;
  // The input is plain nlohmann::json, so each entry is converted to the ordered type. Entries
  // that are not objects or not understood are dropped, and no note is made.
  for (const nlohmann::json& jj : lines) {
    if (!jj.is_object()) continue;
    // keep_empty is true here.
    if (auto d = _line_of(json(jj), /*keep_empty=*/true, nullptr)) out.push_back(std::move(*d));
  }
  return out;
}

Decisions parse(std::string_view json_text, std::string* problem) {
  Decisions out;
  auto complain = [&](const std::string& why) {
    if (problem) *problem = why;
  };
  // Depth is checked on the raw text, before the parser sees it.
  const json_text::Shape shape = json_text::look(json_text);
  if (shape.too_deep) {
    complain("嵌套超过 " + std::to_string(json_text::MAX_DEPTH) + " 层，不是本软件写的确认文件");
    return out;
  }
  // The parse does not throw, and the top level must be an object.
  json doc = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    complain("不是有效的 JSON");
    return out;
  }
  // The parser keeps the last of two members of one name: the file is then not as it was written,
  // and the earlier member would be gone at the next save.
  if (!shape.dup_top_key.empty()) {
    complain("有两处「" + shape.dup_top_key + "」，只能读到其中一处");
    return out;
  }
  // unclear names at most five entries, then "…"; n_unclear counts them all. With 7 bad entries,
  // the note says 7 and lists 5 and "…".
  std::vector<std::string> unclear;
  size_t n_unclear = 0;
  auto keep = [&](std::vector<std::string>& into, const json& j, const std::string& why) {
    // Kept as compact JSON text, ready for to_json to parse again.
    into.push_back(j.dump(-1, ' ', false, json::error_handler_t::replace));
    ++n_unclear;
    if (unclear.size() < 5) unclear.push_back(_entry_shown(j) + "（" + why + "）");
    else if (unclear.size() == 5) unclear.push_back("…");
  };
  if (auto it = doc.find("lines"); it != doc.end()) {
    if (it->is_array()) {
      for (const json& j : *it) {
        std::string why;
        if (auto d = _line_of(j, /*keep_empty=*/false, &why)) out.lines.push_back(std::move(*d));
        else keep(out.kept, j, why);
      }
    } else {
      // A "lines" that is not an array is kept whole in kept; to_json then writes it back as a
      // single element of the lines array.
      keep(out.kept, *it, "「lines」应是一列确认");
    }
  }
  if (auto it = doc.find("project_rules"); it != doc.end() && it->is_array()) {
    for (const json& j : *it) {
      // A rule needs both keyword and project non-empty after trimming; anything else is kept as
      // it was.
      ProjectRule r{j.is_object() ? _text(j, "keyword") : "", j.is_object() ? _text(j, "project") : ""};
      if (!r.keyword.empty() && !r.project.empty()) out.project_rules.push_back(std::move(r));
      else keep(out.kept_rules, j, "不是一条关键词规则");
    }
  } else if (it != doc.end()) {
    keep(out.kept_rules, *it, "「project_rules」应是一列规则");
  }
  if (n_unclear > 0)
    out.notes.push_back("确认文件「" + std::string(FILE_NAME) + "」里有 " + std::to_string(n_unclear) +
                        " 条看不懂的内容，没有套用，仍原样留在文件里：" + text::join(unclear, "；") + "。");
  return out;
}

std::string to_json(const Decisions& decisions) {
  json doc;
  doc["version"] = FORMAT_VERSION;
  json lines = json::array();
  for (const LineDecision& d : decisions.lines) {
    json j;
    j["file"] = d.file;
    j["sheet"] = d.sheet;
    j["row"] = d.row;
    // Amounts are rounded to cents, matching what apply compares.
    j["amount"] = money::r2(d.amount);
    // summary is always written, even when empty, because apply compares it exactly.
    j["summary"] = d.summary;
    // The category is written as its display name; category_of maps the name back to the key on
    // the next read.
    if (d.cat) j["category"] = category_name(*d.cat);
    if (d.project) j["project"] = *d.project;
    if (d.amount_tax) j["amount_tax"] = money::r2(*d.amount_tax);
    if (!d.remember.empty()) j["remember"] = d.remember;
    lines.push_back(std::move(j));
  }
  // What was not understood goes back as it stood (it parsed once, within the depth limit).
  auto put_back = [](json& into, const std::vector<std::string>& kept) {
    for (const std::string& k : kept) {
      // A kept text that no longer parses is left out.
      json j = json::parse(k, nullptr, /*allow_exceptions=*/false);
      if (!j.is_discarded()) into.push_back(std::move(j));
    }
  };
  put_back(lines, decisions.kept);
  doc["lines"] = std::move(lines);
  json rules = json::array();
  for (const ProjectRule& r : decisions.project_rules) rules.push_back(json{{"keyword", r.keyword}, {"project", r.project}});
  put_back(rules, decisions.kept_rules);
  doc["project_rules"] = std::move(rules);
  // ensure_ascii is off, so Chinese text stays readable in the file; the file ends with a newline.
  return doc.dump(2, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace) + "\n";
}

void merge(Decisions& into, const Decisions& more) {
  for (const LineDecision& d : more.lines) {
    // Lines are matched by file, sheet and row only; amount and summary play no part.
    auto it = std::find_if(into.lines.begin(), into.lines.end(), [&](const LineDecision& o) { return o.same_line(d); });
    if (it != into.lines.end()) {
      // A decision with nothing left to decide removes the earlier one. If there is no earlier
      // one, it is dropped.
      if (_decides_something(d))
        *it = d;
      else
        into.lines.erase(it);
    } else if (_decides_something(d)) {
      into.lines.push_back(d);
    }
  }
  for (const ProjectRule& r : more.project_rules) {
    auto it = std::find_if(into.project_rules.begin(), into.project_rules.end(),
                           [&](const ProjectRule& o) { return o.keyword == r.keyword; });
    // A rule with the same keyword is replaced, even when it names another project.
    if (it != into.project_rules.end())
      *it = r;
    else
      into.project_rules.push_back(r);
  }
  // Texts are compared exactly, so merging the same kept entries or notes twice adds them once.
  auto add_new = [](std::vector<std::string>& to, const std::vector<std::string>& from) {
    for (const std::string& k : from)
      if (std::find(to.begin(), to.end(), k) == to.end()) to.push_back(k);
  };
  add_new(into.kept, more.kept);
  add_new(into.kept_rules, more.kept_rules);
  add_new(into.notes, more.notes);
}

rd_classify::UserRules remembered_categories(const Decisions& decisions) {
  rd_classify::UserRules out;
  for (const LineDecision& d : decisions.lines)
    if (!d.remember.empty() && d.cat && rd_classify::is_cat(*d.cat) && rd_classify::keyword_refusal(d.remember).empty())
      out.emplace_back(d.remember, *d.cat);
  return out;
}

Saved save(const std::string& folder, const Decisions& changes) {
  Saved out;
  const std::string path = _file_path(folder);
  {
    // Read again, change, write: under the lock, so that two exports on one books folder (or
    // the window and a command line) keep each other's decisions.
    atomic_file::Lock lock(path);
    // On Damaged, now.decisions is empty, so the written file holds only the changes plus the
    // rules they remember.
    FileRead now = _read_file(folder);
    if (now.state == FileState::Damaged) {
      std::error_code ec;
      // Only a file is set aside; a folder of that name is left alone, and the write below fails.
      if (fs::is_regular_file(text::to_path(path), ec)) out.set_aside = atomic_file::set_aside(path);
    }
    Decisions full = std::move(now.decisions);
    // Notes are cleared on both sides, so none come through the merge; to_json would not write
    // them anyway.
    full.notes.clear();
    Decisions laid = changes;
    laid.notes.clear();
    merge(full, laid);
    // A remembered keyword together with a project becomes a rule naming the project text exactly
    // as the user gave it (label, code or name).
    for (const LineDecision& d : changes.lines)
      if (!d.remember.empty() && d.project && rd_classify::keyword_refusal(d.remember).empty())
        merge(full, Decisions{{}, {ProjectRule{d.remember, *d.project}}});
    // The write happens while the lock is still held, so no other save can read the file between
    // the read above and this write.
    atomic_file::write(path, to_json(full));
  }
  // Category rules go to the user's rules after the lock on the decisions file is released; their
  // notes are collected into out.notes.
  for (const auto& [keyword, cat] : remembered_categories(changes)) rd_classify::save_user_rule(keyword, cat, &out.notes);
  return out;
}

const rd_project::Project* find_project(const std::vector<rd_project::Project>& projects, std::string_view raw) {
  const std::string t = text::trim(raw);
  if (t.empty()) return nullptr;
  // An exact label match wins first.
  for (const auto& p : projects)
    if (p.label() == t) return &p;
  // A bare code or name names a project only when it names one ledger.
  const rd_project::Project* found = nullptr;
  for (const auto& p : projects) {
    if (p.code != t && p.name != t) continue;
    // A second match makes the text ambiguous: with two projects named "新材料", "新材料" finds nothing,
    // and the decision becomes stale in apply.
    if (found) return nullptr;
    found = &p;
  }
  return found;
}

Outcome apply(const Decisions& decisions, const rd_classify::EntryList& entries,
              const std::vector<rd_project::Project>& projects) {
  Outcome out;
  std::unordered_map<std::string, rd_classify::VoucherEntry*> by_source;
  // The index is built only when there are line decisions to look up.
  if (!decisions.lines.empty()) {
    by_source.reserve(entries.size());
    for (auto* e : entries)
      if (e && e->src_row > 0) by_source.emplace(_line_key(e->src_file(), e->src_sheet(), e->src_row), e);
  }
  for (const LineDecision& d : decisions.lines) {
    auto it = by_source.find(_line_key(d.file, d.sheet, d.row));
    rd_classify::VoucherEntry* e = it == by_source.end() ? nullptr : it->second;
    const rd_project::Project* project = d.project ? find_project(projects, *d.project) : nullptr;
    // Every part must still hold. A book amount of 1000.00 against a decided 999.00, a changed
    // summary, a project that is unknown or ambiguous, or a tax of 1200 on 1000 makes the decision
    // stale.
    const bool fits = e && money::r2(e->amount) == money::r2(d.amount) && e->summary == d.summary &&
                      (!d.project || project) && (!d.amount_tax || _tax_fits(*d.amount_tax, e->amount));
    if (!fits) {
      out.stale.push_back(_source(d.file, d.sheet, d.row));
      continue;
    }
    ++out.lines;
    // An excluded line loses its category and gets confidence 0. A project or tax decision on the
    // same line is still applied below.
    if (d.cat && *d.cat == EXCLUDED) {
      e->cat.reset();
      e->conf = 0.0;
      e->set_why(std::string(REASON) + "：" + std::string(EXCLUDED), BASIS, "");
      e->decided |= rd_classify::DECIDED_EXCLUDED;
      ++out.excluded;
    } else if (d.cat) {
      e->cat = *d.cat;
      e->conf = 1.0;
      e->set_why(REASON, BASIS, "");
      e->decided |= rd_classify::DECIDED_CAT;
      ++out.cat;
    }
    if (project) {
      e->project_key = project->key();
      e->project_by = std::string(REASON);
      e->decided |= rd_classify::DECIDED_PROJECT;
      ++out.project;
    }
    if (d.amount_tax) {
      e->amount_tax = money::r2(*d.amount_tax);
      e->decided |= rd_classify::DECIDED_TAX;
      ++out.tax;
    }
  }

  // Remembered keyword → project rules, for every line the user did not place by hand: those of
  // the file, then those that line decisions ask to remember and that are not saved yet.
  std::vector<ProjectRule> all_rules;
  // Rules from the file come first; refused keywords are skipped.
  for (const ProjectRule& r : decisions.project_rules)
    if (rd_classify::keyword_refusal(r.keyword).empty()) all_rules.push_back(r);
  // A keyword remembered by a line decision is added only when no rule has that keyword yet.
  // Within apply the file's rule therefore wins, while in save the new rule replaces it.
  for (const LineDecision& d : decisions.lines)
    if (!d.remember.empty() && d.project && rd_classify::keyword_refusal(d.remember).empty() &&
        std::none_of(all_rules.begin(), all_rules.end(), [&](const ProjectRule& r) { return r.keyword == d.remember; }))
      all_rules.push_back({d.remember, *d.project});
  std::vector<std::pair<const ProjectRule*, const rd_project::Project*>> rules;
  // Rules whose project cannot be found are dropped without a note.
  for (const ProjectRule& r : all_rules)
    if (const rd_project::Project* p = find_project(projects, r.project)) rules.emplace_back(&r, p);
  for (auto* e : entries) {
    if (!e) continue;
    // A classification reason starting with "用户规则" means a user rule already gave the category, so
    // the line counts as by_rule.
    bool by_rule = e->reason() && e->reason()->rfind("用户规则", 0) == 0;
    // Lines whose project was decided by hand, and excluded lines, are never placed by a rule.
    if (!(e->decided & rd_classify::DECIDED_PROJECT) && !(e->decided & rd_classify::DECIDED_EXCLUDED)) {
      for (const auto& [rule, project] : rules) {
        // The first rule, in the order above, whose keyword occurs in the summary places the line.
        if (e->summary.find(rule->keyword) == std::string::npos) continue;
        e->project_key = project->key();
        e->project_by = std::string(BY_PROJECT_RULE) + "「" + rule->keyword + "」";
        by_rule = true;
        break;
      }
    }
    // An entry counts once, even when both its category and its project came from rules.
    if (by_rule) {
      e->decided |= rd_classify::DECIDED_BY_RULE;
      ++out.by_rule;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The to-confirm list

namespace {

// The columns of the list: what the line is, what is to be decided, and (hidden) where it
// stands and what the editable cells held when written, so that only changed cells count.
enum TodoCol {
  // The column order of the sheet. Columns from C_FILE on are hidden, and looks_like_todo and
  // read_todo find cells by these indices, so moving a column changes how lists already filled in
  // read back.
  C_DATE, C_TYPE, C_NO, C_SUMMARY, C_ACCOUNT, C_AMOUNT, C_PROBLEM, C_REASON, C_SOURCE,
  C_CAT, C_PROJECT, C_TAX, C_REMEMBER,
  C_FILE, C_SHEET, C_ROW, C_WAS_CAT, C_WAS_PROJECT, C_WAS_TAX,
  C_COUNT
};
constexpr std::string_view TODO_HEADS[C_COUNT] = {
    "日期", "种类", "号数", "摘要", "科目", "金额", "问题", "归类依据/命中情况", "来源",
    COL_CAT, COL_PROJECT, COL_TAX, COL_REMEMBER,
    "来源文件", "来源工作表", "来源行号", "原类别", "原项目", "原税法金额",
};
constexpr double TODO_WIDTHS[C_COUNT] = {12, 8, 14, 40, 24, 14, 22, 32, 30, 24, 30, 16, 16, 12, 12, 8, 12, 12, 12};
constexpr const char* OPTIONS_SHEET = "选项";

std::string _project_label(const rd_classify::VoucherEntry& e, const std::vector<rd_project::Project>& projects) {
  // A line without a project shows an empty cell.
  if (!e.project_key) return "";
  for (const auto& p : projects)
    if (p.key() == *e.project_key) return p.label();
  // A key not among the run's projects is shown by its id and expense type.
  return e.project_key->id + "（" + rd_classify::expense_name(e.project_key->captype) + "）";
}

// Whether a list cell holds an amount: a number, or a text with a digit in it ("1,200.00",
// "（300）") or a dash for nothing; "见附件", "待定" and dates are none.
bool _is_amount(const rd_io::CellValue& v) {
  if (v.is_text()) {
    const std::string t = text::trim(v.as_text());
    // rd_io::num gives a non-zero value for texts such as "1,200.00", which are then amounts.
    if (t == "-" || t == "--" || t == "—" || rd_io::num(v) != 0.0) return true;
    // What reads as no amount is one only when it is a written zero ("0.00", "￥0").
    bool zero = false;
    // A text that num reads as 0 is an amount only if it has a 0 digit and no other digit. So
    // "0.00" and "￥0" are amounts, "待定" has no digit and is not, and a date is not unless num
    // reads it as non-zero.
    for (char32_t c : text::decode(t)) {
      if (c == U'0' || c == U'０') zero = true;
      else if ((c >= U'1' && c <= U'9') || (c >= U'１' && c <= U'９')) return false;
    }
    return zero;
  }
  return v.is_number() || v.is_empty();
}

std::string _problems(const rd_classify::VoucherEntry& e, double lowconf_below) {
  // Lines the user already decided show "已确认" instead of their open questions.
  if (e.decided & rd_classify::DECIDED_BY_HAND) return "已确认";
  return open_questions(e, lowconf_below);
}

// A drop-down on a column range: the choices written into the rule when they fit its 255 bytes,
// else a reference to them on the hidden sheet. (The library never frees the copy of a
// reference it is given, so the list is preferred.) Choices outside the list only warn.
void _drop_down(xlsx_style::Sheet& sh, int r1, int r2, int col, const std::vector<std::string>& choices,
                const std::string& range) {
  // Each choice adds its bytes plus one separator. A comma or a quote in any choice forces the
  // reference form.
  size_t bytes = 0;
  bool plain = true;
  for (const auto& c : choices) {
    bytes += c.size() + 1;
    plain = plain && c.find(',') == std::string::npos && c.find('"') == std::string::npos;
  }
  lxw_data_validation v{};
  v.error_type = LXW_VALIDATION_ERROR_TYPE_WARNING;
  std::vector<const char*> list;
  const std::string formula = "='" + std::string(OPTIONS_SHEET) + "'!" + range;
  if (plain && bytes <= 255) {
    for (const auto& c : choices) list.push_back(c.c_str());
    // The list ends with a null pointer. The pointers stay valid until the call returns, because
    // choices and list outlive it.
    list.push_back(nullptr);
    v.validate = LXW_VALIDATION_TYPE_LIST;
    v.value_list = const_cast<char**>(list.data());
  } else {
    v.validate = LXW_VALIDATION_TYPE_LIST_FORMULA;
    v.value_formula = const_cast<char*>(formula.c_str());
  }
  // Only a memory failure is raised; any other error from the library is ignored.
  if (worksheet_data_validation_range(sh.raw(), static_cast<lxw_row_t>(r1), static_cast<lxw_col_t>(col),
                                      static_cast<lxw_row_t>(r2), static_cast<lxw_col_t>(col), &v) ==
      LXW_ERROR_MEMORY_MALLOC_FAILED)
    throw std::bad_alloc();
}

}  // namespace

bool needs_confirmation(const rd_classify::VoucherEntry& e, double lowconf_below) {
  // Lines the user decided stay on the list so they can be changed again.
  return !e.cat || !e.project_key || (e.conf && *e.conf < lowconf_below) || (e.decided & rd_classify::DECIDED_BY_HAND);
}

std::string open_questions(const rd_classify::VoucherEntry& e, double lowconf_below) {
  std::vector<std::string> out;
  // An empty category string counts as no category. Low confidence is reported only when there is
  // a category.
  if (!e.cat || e.cat->empty()) out.push_back("未能归入七大类");
  else if (e.conf && *e.conf < lowconf_below) out.push_back("归类置信度低");
  if (!e.project_key) out.push_back("未确定研发项目");
  return text::join(out, "；");
}

std::string write_todo(const std::string& path, const rd_classify::EntryList& lines,
                       const std::vector<rd_project::Project>& projects) {
  using xlsx_style::Style;
  xlsx_style::Book book(path);
  book.role(std::string(TODO_ROLE));
  auto sh = book.add_sheet("待确认凭证");
  auto opts = book.add_sheet(OPTIONS_SHEET);
  const Style head = Style().default_font().nob().b();
  const Style edit_head = Style(head).bg(0xFFF2CC);
  const Style plain = Style().default_font().nob();
  // Summaries, accounts and reasons wrap, so that the printed list hides none of them.
  const Style wrap = Style(plain).wrapped();
  const Style edit = Style(plain).bg(0xFFF9E6);
  const Style edit_money = Style(edit).money_fmt();
  // Every amount of the list reads the same way (1,000.00), the ones to change and the others.
  const Style plain_money = Style(plain).money_fmt();
  for (int c = 0; c < C_COUNT; ++c) {
    // The editable column headers get the highlighted style.
    sh.text(0, c, std::string(TODO_HEADS[c]), c >= C_CAT && c <= C_REMEMBER ? edit_head : head);
    sh.width(c, TODO_WIDTHS[c]);
  }

  // The choices of the drop-downs, on a hidden sheet: a list written inline is capped at 255
  // characters, which the project labels of a real company exceed.
  int n_cats = 0;
  // The options sheet holds the short category names followed by EXCLUDED in column A, and the
  // project labels in column B. The ranges at the drop-downs use these counts, and
  // looks_like_todo_choices expects this order.
  for (std::string_view key : rd_classify::CATS) opts.text(n_cats++, 0, std::string(rd_classify::CAT_SHORT[key]), plain);
  opts.text(n_cats++, 0, std::string(EXCLUDED), plain);
  int n_projects = 0;
  for (const auto& p : projects) opts.text(n_projects++, 1, p.label(), plain);

  int r = 1;
  for (const auto* e : lines) {
    // An excluded line has no category, so it shows EXCLUDED.
    const std::string cat = e->cat ? std::string(rd_classify::CAT_SHORT[*e->cat])
                                   : (e->decided & rd_classify::DECIDED_EXCLUDED ? std::string(EXCLUDED) : "");
    const std::string project = _project_label(*e, projects);
    // An undecided tax shows the book amount, so an untouched cell reads back equal to C_WAS_TAX
    // and decides nothing.
    const double tax = e->amount_tax.value_or(e->amount);
    sh.text(r, C_DATE, e->date, plain);
    sh.text(r, C_TYPE, e->vtype, plain);
    sh.text(r, C_NO, e->vno, plain);
    sh.text(r, C_SUMMARY, e->summary, wrap);
    sh.text(r, C_ACCOUNT, e->acc_name(), wrap);
    sh.number(r, C_AMOUNT, e->amount, plain_money);
    // The problem column always uses the 0.7 threshold.
    sh.text(r, C_PROBLEM, _problems(*e, 0.7), wrap);
    sh.text(r, C_REASON, e->reason().value_or(""), wrap);
    sh.text(r, C_SOURCE, source_text(*e), wrap);
    sh.text(r, C_CAT, cat, edit);
    sh.text(r, C_PROJECT, project, edit);
    sh.number(r, C_TAX, tax, edit_money);
    sh.text(r, C_REMEMBER, "", edit);
    sh.text(r, C_FILE, std::string(e->src_file()), plain);
    sh.text(r, C_SHEET, std::string(e->src_sheet()), plain);
    sh.number(r, C_ROW, static_cast<double>(e->src_row), plain);
    // Copies of the editable cells as written; read_todo counts only the cells that differ from
    // these.
    sh.text(r, C_WAS_CAT, cat, plain);
    sh.text(r, C_WAS_PROJECT, project, plain);
    sh.number(r, C_WAS_TAX, tax, plain_money);
    ++r;
  }
  // Drop-downs cover rows 1 to r-1 and are added only when the list has at least one line.
  if (r > 1) {
    std::vector<std::string> cat_names;
    for (std::string_view key : rd_classify::CATS) cat_names.emplace_back(rd_classify::CAT_SHORT[key]);
    cat_names.emplace_back(EXCLUDED);
    std::vector<std::string> labels;
    for (const auto& p : projects) labels.push_back(p.label());
    _drop_down(sh, 1, r - 1, C_CAT, cat_names, "$A$1:$A$" + std::to_string(n_cats));
    // Without projects there is no project drop-down.
    if (!labels.empty()) _drop_down(sh, 1, r - 1, C_PROJECT, labels, "$B$1:$B$" + std::to_string(n_projects));
  }
  lxw_row_col_options hidden{};
  hidden.hidden = 1;
  // Hides the identity and "was" columns, from C_FILE to C_WAS_TAX, at width 12.
  if (worksheet_set_column_opt(sh.raw(), C_FILE, C_WAS_TAX, 12, nullptr, &hidden) == LXW_ERROR_MEMORY_MALLOC_FAILED)
    throw std::bad_alloc();
  worksheet_hide(opts.raw());
  worksheet_activate(sh.raw());
  sh.freeze(1, 0);
  // Landscape pages repeat header row 0.
  sh.page({.landscape = true, .head_first = 0, .head_last = 0});
  return book.save();
}

bool looks_like_todo(const rd_io::Sheet& sheet) {
  if (sheet.rows.empty()) return false;
  const rd_io::Row& h = sheet.rows.front();
  // The header row must have all C_COUNT cells, but only the editable and hidden headers are
  // compared.
  if (h.size() < C_COUNT) return false;
  for (int c : {C_CAT, C_PROJECT, C_TAX, C_FILE, C_SHEET, C_ROW, C_WAS_CAT, C_WAS_PROJECT, C_WAS_TAX})
    if (rd_io::cell_str(h[c]) != TODO_HEADS[c]) return false;
  return true;
}

bool looks_like_todo_choices(const rd_io::Sheet& sheet) {
  // Only the category column is checked (each short name in CATS order, then EXCLUDED); the
  // project column is not.
  if (sheet.name != OPTIONS_SHEET || sheet.rows.size() < rd_classify::CATS.size() + 1) return false;
  size_t r = 0;
  for (std::string_view key : rd_classify::CATS) {
    const rd_io::Row& row = sheet.rows[r++];
    if (row.empty() || rd_io::cell_str(row[0]) != rd_classify::CAT_SHORT[key]) return false;
  }
  const rd_io::Row& last = sheet.rows[r];
  return !last.empty() && rd_io::cell_str(last[0]) == EXCLUDED;
}

Decisions read_todo(const rd_io::Sheet& sheet) {
  Decisions out;
  if (!looks_like_todo(sheet)) return out;
  auto cell = [](const rd_io::Row& row, int c) -> rd_io::CellValue {
    return static_cast<size_t>(c) < row.size() ? row[c] : rd_io::CellValue();
  };
  // Row 0 is the header. Rows without a source file or a positive row are skipped.
  for (size_t r = 1; r < sheet.rows.size(); ++r) {
    const rd_io::Row& row = sheet.rows[r];
    LineDecision d;
    d.file = rd_io::cell_str(cell(row, C_FILE));
    d.sheet = rd_io::cell_str(cell(row, C_SHEET));
    const double n = rd_io::num(cell(row, C_ROW));
    // A fractional row number is truncated, so 3.7 reads as 3.
    d.row = std::isfinite(n) && n >= 1 && n < 1e15 ? static_cast<int64_t>(n) : 0;
    if (d.file.empty() || d.row <= 0) continue;
    // Amount and summary are taken from the list, so apply marks the decision stale if the user
    // edited them there.
    d.amount = money::r2(rd_io::num(cell(row, C_AMOUNT)));
    d.summary = rd_io::cell_str(cell(row, C_SUMMARY));

    const std::string where = _source(d.file, d.sheet, d.row);
    const std::string cat = rd_io::cell_str(cell(row, C_CAT));
    // A category left as written decides nothing. An unknown one is noted, and the line's category
    // stays undecided.
    if (!cat.empty() && cat != rd_io::cell_str(cell(row, C_WAS_CAT))) {
      d.cat = category_of(cat);
      if (!d.cat) out.notes.push_back("《待确认凭证清单》" + where + "的类别「" + cat + "」不是八类之一，已忽略。");
    }
    const std::string project = rd_io::cell_str(cell(row, C_PROJECT));
    // The project text is kept raw; apply resolves it with find_project.
    if (!project.empty() && project != rd_io::cell_str(cell(row, C_WAS_PROJECT))) d.project = project;
    const rd_io::CellValue tax = cell(row, C_TAX);
    if (const std::string tax_text = rd_io::cell_str(tax); !tax_text.empty()) {
      if (!_is_amount(tax)) {
        out.notes.push_back("《待确认凭证清单》" + where + "的" + std::string(COL_TAX) + "「" + tax_text +
                            "」不是金额，已忽略（税法规定金额仍按账面金额）；请填数字。");
      } else {
        const double v = money::r2(rd_io::num(tax));
        // With 1000.00 written, typing 800 decides 800, while retyping 1000 decides nothing.
        // Clearing the cell leaves no text, so nothing is decided.
        if (v != money::r2(rd_io::num(cell(row, C_WAS_TAX)))) d.amount_tax = v;
      }
    }
    d.remember = text::trim(rd_io::cell_str(cell(row, C_REMEMBER)));
    if (!d.remember.empty()) {
      if (std::string why = rd_classify::keyword_refusal(d.remember); !why.empty()) {
        out.notes.push_back("《待确认凭证清单》" + where + "：" + why);
        d.remember.clear();
      }
    }
    // A keyword alone remembers what the line already has.
    if (!d.remember.empty() && !d.cat && !d.project) {
      d.cat = category_of(rd_io::cell_str(cell(row, C_WAS_CAT)));
      if (d.cat && *d.cat == EXCLUDED) d.cat.reset();
    }
    // Rows that end with no category, project or tax decision are dropped, along with their
    // keyword.
    if (_decides_something(d)) out.lines.push_back(std::move(d));
  }
  return out;
}

}  // namespace rd_decide
