/*
 * Supplies the fill-in notes printed under each ledger. builtin() builds its list once from NOTES:
 * it keeps each complete paragraph and turns each run of incomplete ones into a single OMITTED
 * line. load() instead copies the notes from a workbook the user names. It scans the sheets in
 * order for the first row whose first text starts with the notes heading. When the path is
 * missing, unreadable or has no such row, it falls back to builtin() with a warning sentence.
 */
#include "collect/rd_ledger_notes.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include "ingest/rd_io.h"
#include "util/text.h"
#include "util/text_path.h"

namespace rd_ledger_notes {

// Paragraph texts exactly as printed under the form: every paragraph after the first opens with
// four spaces, and trailing spaces are part of the template's text.
const Note NOTES[NOTE_COUNT] = {
    {"填写说明：", true},
    {"    一、有关项目填写说明 ", true},
    {"    （一）对享受加计扣除的研发费用按项目设置研发支出辅助账，用于归集已按照国家财务会计制度进行会计处理，且属于税前加计扣除归集范围的研发费用。\n    对于单个研发项目涉及多种研发形式的，该研发项目只需建立一套辅助账，无需再按不同研发形式分别设置辅助账。如：某一研发项目，其一部分采取自主研发形式，另一部分采取委托研发形式，企业不必分别设置自主研发和委托研发两套辅助账，对同时包括两种及两种以上研发形式的支出，统一在一套辅助账中归集。", true},
    {"    （二）项目编号：企业可自行对本企业的研发项目进行编号，并据此填写本栏次。 ", true},
    {"    （三）项目名称：根据企业研发项目计划书或立项决议文件等据实填写。", true},
    {"    （四）完成情况：根据项目完成进度，选填“未结束”或“已结束”。其中：对于跨年度的研发项目，截至所属期末尚未完成的项目，填写“未结束”；对于企业确认研发失败的项目，填写“已结束”。", true},
    {"    （五）支出类型：根据会计处理情况，选填“费用化”或“资本化”。其中：“费用化”是研发支出直接计入当期损益，在发生年度一次性扣除；“资本化”是指相关研发支出计入无形资产的成本，待其研发成功后，从无形资产可供使用时起，通过分期摊销的方式跨年度扣除。\n    需要说明：一是对于单个研发项目涉及费用化支出和资本化支出两个阶段的，应当按照费用化支出和资本化支出分别设置辅助账。具体操作方法：当研发项目在研发初期采取费用化方式时，支出类型填写“费用化”，按规定设置辅助账。", false},
    {"    （六）凭证信息中有关日期、种类、号数、摘要等信息：", false},
    {"    （七）会计凭证记载金额：", false},
    {"    （八）税法规定的归集金额：", false},
    {"    （九）费用明细（税法规定）：", false},
    {"    1.人员人工费用。", false},
    {"    2.直接投入费用。", false},
    {"    3.折旧费用。", false},
    {"    4.无形资产摊销。", false},
    {"    5.新产品设计费等。", false},
    {"    6.其他相关费用。", false},
    {"    7.委托研发费用。", false},
    {"    二、表内表间关系", true},
    {"    （一）合计金额：根据各行数据汇总填写。", true},
    {"    （二）税法规定的归集金额:", false},
    {"    （三）所属期间的费用化项目、已结束的资本化项目的辅助账", false},
};

const std::vector<std::string>& builtin() {
  // The static local is built on the first call, and later calls return the same vector, so
  // callers may keep the reference.
  static const std::vector<std::string> block = [] {
    std::vector<std::string> out;
    bool in_gap = false;
    for (const Note& n : NOTES) {
      if (n.complete)
        out.emplace_back(n.text);
      else if (!in_gap)
        out.emplace_back(OMITTED);
      // With the current table, entries 0–5 are complete, 6–17 are not, 18–19 are, and 20–21 are
      // not, so the block has 6 + 1 + 2 + 1 = 10 lines.
      in_gap = !n.complete;
    }
    return out;
  }();
  return block;
}

namespace {

const char* const NOTES_HEAD = "填写说明";

// The row's first written cell as its text (a text cell exactly as stored), nullopt for an empty row.
std::optional<std::string> _first_text(const rd_io::Row& row) {
  for (const auto& c : row) {
    if (c.is_empty()) continue;
    if (c.is_text()) {
      // A whitespace-only text cell counts as empty, so a later cell in the row can supply the
      // text; non-text cells go through cell_str.
      if (text::is_blank(c.as_text())) continue;
      return std::string(c.as_text());
    }
    return rd_io::cell_str(c);
  }
  return std::nullopt;
}

std::string _fallback_text(const std::string& path, const std::string& why) {
  return "设置文件 ledger_notes_from 指定的辅助账样式「" + path + "」" + why + "，辅助账下方的填写说明已改用内置文本。";
}

}  // namespace

Block load(const std::string& path) {
  // An empty path means no workbook was configured, so no warning is given.
  if (path.empty()) return {builtin(), ""};
  std::error_code ec;
  if (!std::filesystem::is_regular_file(text::to_path(path), ec)) return {builtin(), _fallback_text(path, "不存在")};
  std::string why;
  const std::vector<rd_io::Sheet> sheets = rd_io::read_file(path, &why);
  // An empty sheet list is taken as failure; when read_file gives no reason, a generic one is
  // used.
  if (sheets.empty()) return {builtin(), _fallback_text(path, "无法读取（" + (why.empty() ? std::string("不是可识别的表格文件") : why) + "）")};
  for (const auto& sheet : sheets) {
    Block block;
    bool started = false;
    for (const auto& row : sheet.rows) {
      std::optional<std::string> t = _first_text(row);
      if (!t) continue;
      // The heading test trims the text, but the stored paragraph keeps its leading spaces; once
      // started, every later non-empty row is taken.
      if (!started && !text::starts_with(text::trim(*t), NOTES_HEAD)) continue;
      started = true;
      block.paragraphs.push_back(std::move(*t));
    }
    // A sheet without the heading yields nothing, and the next sheet is tried.
    if (started) return block;
  }
  return {builtin(), _fallback_text(path, "里没有以「填写说明」开头的行")};
}

}  // namespace rd_ledger_notes
