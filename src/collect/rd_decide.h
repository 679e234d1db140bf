// The accountant's decisions on single voucher lines, and the keyword rules they remember: loaded
// from the books folder (and from a to-confirm list filled in Excel and put back), matched to
// the lines by their place in the export, applied after classification and project assignment,
// and saved back. A decision whose line has changed or gone is never applied.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/own_files.h"
#include "collect/rd_classify.h"
#include "ingest/rd_io.h"
#include "collect/rd_project.h"

namespace rd_decide {

// The decisions file in the books folder.
inline constexpr std::string_view FILE_NAME = "quorvix-decisions.json";
// The category choice that takes a line out of the collection.
inline constexpr std::string_view EXCLUDED = "不属于研发费用";
// Classification reason and basis of a line the user settled.
inline constexpr std::string_view REASON = "用户确认";
inline constexpr std::string_view BASIS = "使用者逐笔确认";
// How a line placed by the user's keyword → project rule is marked in `project_by`.
inline constexpr std::string_view BY_PROJECT_RULE = "用户规则：摘要含";

// What the user decided for one voucher line. The line is named by its file, sheet and row as the
// spreadsheet program shows them, and must still have the amount and summary it had.
struct LineDecision {
  std::string file;
  std::string sheet;
  int64_t row = 0;
  double amount = 0.0;
  std::string summary;
  std::optional<std::string> cat;      // a CATS key, or EXCLUDED
  std::optional<std::string> project;  // a project label ("RD2024-01 名称（费用化）") or its code or name
  std::optional<double> amount_tax;    // between 0 and the book amount, same sign
  std::string remember;                // keyword that turns the decision into a rule; "" for none

  bool same_line(const LineDecision& o) const { return file == o.file && sheet == o.sheet && row == o.row; }
};

// A remembered keyword → project rule of this company.
struct ProjectRule {
  std::string keyword;
  std::string project;
};

struct Decisions {
  std::vector<LineDecision> lines;
  std::vector<ProjectRule> project_rules;
  // Entries of the file that could not be understood, each as the JSON text it stood as: kept so
  // that a save writes them back, never dropped.
  std::vector<std::string> kept{};
  std::vector<std::string> kept_rules{};  // the same for "project_rules"
  // What could not be used, worded for the user: entries not understood, list cells ignored,
  // keywords refused. Not saved.
  std::vector<std::string> notes{};
  bool empty() const { return lines.empty() && project_rules.empty(); }
};


// The folder a run's decisions belong to: the first path when it is a folder, else the folder
// that holds it.
std::string books_folder(const std::vector<std::string>& paths);

// The decisions file of a folder; empty when there is none. A file that cannot be read or parsed
// (or is too large or too deeply nested) gives nothing and a problem text for the user that says
// where the file is; the file itself is left as it is. Never throws.
Decisions load(const std::string& folder, std::string* problem = nullptr);
// The decisions of a text as the file holds them (see to_json); `problem` as for load. An entry
// that cannot be understood (no file or row, a category or amount that is not one, nothing to
// decide) is kept in `kept` and named in `notes`. Never throws.
Decisions parse(std::string_view json_text, std::string* problem = nullptr);
// Line decisions given as a JSON array of objects in the file's form (the window sends them);
// an entry with nothing to decide is kept, as it asks for the line's decision to be removed.
std::vector<LineDecision> parse_lines(const nlohmann::json& lines);
// What a save did besides writing the file.
struct Saved {
  std::string set_aside;           // where a damaged decisions file was moved; "" when none was
  std::vector<std::string> notes;  // keywords not remembered, a rules file set aside
};
// Lays `changes` over what the folder's decisions file holds now (read again under a lock file,
// so that saves at the same time take turns and none loses another's decisions; see merge) and
// writes the result atomically, with the project rules remembered line decisions ask for and the
// entries the file kept unread. A file that cannot be read or parsed is first set aside under
// "quorvix-decisions.json.bad-{time}". Remembered keyword → category rules go to the user's
// rules. Throws std::runtime_error when the file cannot be written or set aside; then nothing
// was changed.
Saved save(const std::string& folder, const Decisions& changes);
// The decisions as the file holds them (UTF-8 JSON, two-space indent).
std::string to_json(const Decisions& decisions);
// `more` laid over `into`: a line decision replaces the earlier one for the same line (a decision
// with nothing left to decide removes it); a rule replaces the one with the same keyword.
void merge(Decisions& into, const Decisions& more);

// The category key of a text as the user writes it: a key, a full or short category name, or
// EXCLUDED; nullopt for anything else.
std::optional<std::string> category_of(std::string_view text);
// The name shown to the user for a category key or EXCLUDED.
std::string category_name(std::string_view key);
// How a line's source is shown: "「{file} · {sheet} · 第 N 行」".
std::string source_text(const rd_classify::VoucherEntry& e);

// Keyword → category rules remembered by line decisions, to be used with the user's rules (a
// keyword rd_classify::keyword_refusal refuses is left out).
rd_classify::UserRules remembered_categories(const Decisions& decisions);

// What applying the decisions did.
struct Outcome {
  int lines = 0;     // lines with at least one decision applied
  int cat = 0;       // category decided (excluded lines not counted here)
  int project = 0;
  int tax = 0;
  int excluded = 0;
  int by_rule = 0;   // lines placed by the user's keyword rules (category or project)
  std::vector<std::string> stale;  // source texts of decisions not applied
};

// Applies the line decisions and the project rules to the entries, after classification and
// project assignment: a decided category becomes the entry's with confidence 1.0 and the reason
// REASON; EXCLUDED clears the category and sets DECIDED_EXCLUDED; a project or a tax amount
// replaces the entry's. Lines without a project decision whose summary holds a rule's keyword go
// to that rule's project. A decision whose line is missing or whose amount or summary changed,
// or whose project or tax amount cannot be used, is listed in `stale` and not applied.
Outcome apply(const Decisions& decisions, const rd_classify::EntryList& entries,
              const std::vector<rd_project::Project>& projects);

// ---------------------------------------------------------------------------------------------
// The to-confirm list: written with editable columns, read back as decisions when put among the
// books.

// File name and role of the to-confirm list.
inline constexpr std::string_view TODO_FILE = "待确认凭证清单.xlsx";
inline constexpr std::string_view TODO_ROLE = own_files::ROLE_TODO;
// Headers of the editable columns and of the hidden identity columns.
inline constexpr std::string_view COL_CAT = "类别（可改）";
inline constexpr std::string_view COL_PROJECT = "研发项目（可改）";
inline constexpr std::string_view COL_TAX = "税法规定金额（可改）";
inline constexpr std::string_view COL_REMEMBER = "记住关键词（可选）";

// Whether a line belongs on the to-confirm list: no category, a low confidence, no project, or
// something the user decided (so it can be changed again).
bool needs_confirmation(const rd_classify::VoucherEntry& e, double lowconf_below = 0.7);
// Why a line is on that list, as the list and the report word it ("未能归入七大类", "归类置信度低",
// "未确定研发项目", joined by "；"); "" when nothing is open.
std::string open_questions(const rd_classify::VoucherEntry& e, double lowconf_below = 0.7);
// Writes the to-confirm list of `lines` (entries in list order) into `path`, with drop-downs of
// the category names and the run's project labels, and returns the path. Throws like every
// workbook writer.
std::string write_todo(const std::string& path, const rd_classify::EntryList& lines,
                       const std::vector<rd_project::Project>& projects);
// Whether a sheet is a to-confirm list as write_todo writes it.
bool looks_like_todo(const rd_io::Sheet& sheet);
// Whether a sheet is the hidden sheet of drop-down choices that goes with a to-confirm list.
bool looks_like_todo_choices(const rd_io::Sheet& sheet);
// The decisions a filled to-confirm list holds: every editable cell that differs from what was
// written (cells left as written change nothing). An unknown category name, a text where the tax
// amount belongs and a keyword rd_classify::keyword_refusal refuses are ignored and named in `notes`.
Decisions read_todo(const rd_io::Sheet& sheet);

// The project of a label, code or name among the run's projects, or nullptr.
const rd_project::Project* find_project(const std::vector<rd_project::Project>& projects, std::string_view text);

}  // namespace rd_decide
