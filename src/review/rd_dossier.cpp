/*
 * Builds the checklist of documents to keep for the deduction, and packs the export folder into
 * one archive. assess reads the Result into Facts once, then walks the item definitions, starting
 * each item at 需准备 and letting _decide move it to another state with a note. stats counts items
 * per state, and write_checklist lays the items out as a landscape sheet with a legend.
 * zip_package walks the output folder, checks that every file the export wrote is among the
 * entries, and writes the archive under a temporary name before committing it.
 */
#include "review/rd_dossier.h"

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>

#include "util/atomic_file.h"
#include "util/failure.h"
#include "util/money.h"
#include "pipeline/rd_result.h"
#include "util/text.h"
#include "util/text_path.h"
#include "util/xlsx_style.h"

namespace rd_dossier {

namespace fs = std::filesystem;

// Chapter 6, section (3) of the policy execution guide 2.0, item by item.
const ItemDef ITEMS_A[7] = {
    {"A1", "自主/委托/合作/集中", "自主、委托、合作研究开发项目计划书，和企业有权部门关于立项的决议文件", "指引2.0 第六章（三）1.（1）", "项目计划书写清创新目标、技术指标、研发内容、人员配置、进度与预算；决议文件由董事会等内部有权部门出具即可，**无需事先经科技部门鉴定**。"},
    {"A2", "自主/委托/合作/集中", "自主、委托、合作研究开发专门机构或项目组的编制情况和研发人员名单", "指引2.0 第六章（三）1.（2）", "出一份研发机构/项目组编制文件 + 分项目的研发人员名单（含外聘人员）。"},
    {"A3", "自主/委托/合作/集中", "经科技行政主管部门登记的委托、合作研究开发项目的合同", "指引2.0 第六章（三）1.（3）；财税〔2015〕119号", "到技术合同登记机构办理技术合同认定登记，留存《技术合同》与《技术合同认定登记审核证明》（均需编码与认定机构签章）。"},
    {"A4", "自主/委托/合作/集中", "从事研发活动的人员（含外聘）和用于研发活动的仪器、设备、无形资产的**费用分配说明**（包括工作使用情况记录及费用分配计算证据材料）", "指引2.0 第六章（三）1.（4）；证监会《9号指引》要求准确记录员工工时", "人员部分：考勤/工时记录 + 按工时占比的分配说明（本软件可生成）。设备与无形资产部分：使用情况记录 + 分摊计算表，需企业按实际使用情况编制。"},
    {"A5", "集中研发", "集中研发项目研发费决算表、集中研发项目费用分摊明细情况表和实际分享收益比例等资料", "指引2.0 第六章（三）1.（5）", "仅集团集中研发适用。分摊须遵循权利义务一致、费用支出与收益分享相配比的原则，并注意关联申报。"},
    {"A6", "自主/委托/合作/集中", "「研发支出」辅助账及汇总表", "指引2.0 第六章（三）1.（6）；国家税务总局公告2021年第28号", "本软件按 2021版官方样式生成，按「项目 × 支出类型」各一套，另出汇总表。"},
    {"A7", "自主/委托/合作/集中", "地市级（含）以上科技行政主管部门出具的鉴定意见（如已取得）", "指引2.0 第六章（三）1.（7）", "**不是必需件**。税企双方对研发项目有异议时，由税务机关转请科技部门鉴定；企业已主动取得的，作为资料留存备查。"},
};
// Items for work entrusted abroad. _decide sends B1, B3, B5, B6 and B7 to 不适用 when there is no
// overseas spend, and judges B2 and B4 the same way as A2 and A6.
const ItemDef ITEMS_B[7] = {
    {"B1", "委托境外", "企业委托研发项目计划书和企业有权部门立项的决议文件", "指引2.0 第六章（三）2.（1）", "同 A1，针对委托境外项目单独出具。"},
    {"B2", "委托境外", "委托研究开发专门机构或项目组的编制情况和研发人员名单", "指引2.0 第六章（三）2.（2）", "同 A2。"},
    {"B3", "委托境外", "经科技行政主管部门登记的委托境外研发合同", "指引2.0 第六章（三）2.（3）", "委托境外研发合同同样需要办理技术合同认定登记。"},
    {"B4", "委托境外", "「研发支出」辅助账及汇总表", "指引2.0 第六章（三）2.（4）", "本软件已生成。"},
    {"B5", "委托境外", "委托境外研发**银行支付凭证**和受托方开具的收款凭据", "指引2.0 第六章（三）2.（5）", "按实际支付金额留存银行付款回单与受托方收款凭据——委托研发填的是「委托方实际支付给受托方的金额」。"},
    {"B6", "委托境外", "当年委托研发项目的进展情况等资料", "指引2.0 第六章（三）2.（6）", "阶段性进展报告、验收/交付记录等。"},
    {"B7", "委托境外", "地市级（含）以上科技行政主管部门出具的鉴定意见（如已取得）", "指引2.0 第六章（三）2.（7）", "同 A7，非必需件。"},
};
// Each row holds code, group, name, basis and how, in the order assess copies them into an Item.
// name and how go through xlsx_style::plain before they are written.
const ItemDef ITEMS_C[5] = {
    {"C1", "通用", "《研发费用加计扣除优惠明细表》（A107012）", "指引2.0 第六章（三）：企业预缴申报享受优惠时，应将 A107012 与规定的其他资料一并留存备查", "本软件生成填报值供核对；正式申报表以电子税务局填报结果为准。"},
    {"C2", "通用", "研发费用专项审计报告 / 高新技术企业专项审计报告（如涉及）", "高新技术企业认定与复审要求；税会口径需一致", "委托会计师事务所出具，注意专审报告披露的会计政策要与申报表一致。"},
    {"C3", "通用", "研发领料单、出入库记录、样品样机试制记录等物料证据", "财税〔2015〕119号直接投入费用的归集范围；指引2.0 第二章关于研发活动真实性", "研发领料→消耗→产出的全链条记录。「只有人工没有材料」是稽查最常问的结构问题。"},
    {"C4", "通用", "研发人员考勤与工时统计原始记录", "证监会《9号指引》；指引2.0 第六章（三）1.（4）的「工作使用情况记录」", "打卡记录、项目工时台账等原始数据，是《费用分配说明》的底稿。"},
    {"C5", "通用", "研发形成无形资产的确认、摊销计算表", "财政部 税务总局公告2023年第7号：无形资产按成本 200% 摊销；《企业所得税法实施条例》第六十七条：年限不低于 10 年", "资本化项目结转无形资产的时点、成本构成与摊销计算过程。"},
};
// Printed in the checklist's second row after the company name, passed through xlsx_style::plain
// like the item texts.
const char* const RETENTION = "留存期限：自享受优惠事项当年的企业所得税汇算清缴期结束次日起保留 **10 年**（国家税务总局公告2018年第23号）。企业对留存备查资料的真实性、合法性承担法律责任。";


// Joins A, B and C in that order, 19 entries, which is both the order assess returns and the row
// order of the checklist.
const std::vector<ItemDef> ALL_ITEMS = [] {
  std::vector<ItemDef> all(std::begin(ITEMS_A), std::end(ITEMS_A));
  all.insert(all.end(), std::begin(ITEMS_B), std::end(ITEMS_B));
  all.insert(all.end(), std::begin(ITEMS_C), std::end(ITEMS_C));
  return all;
}();

namespace {

// States are matched by their text in stats and _state_fill, not by pointer, so an Item's state
// must hold exactly one of these labels to get its fill.
constexpr const char* MADE = "已生成";
constexpr const char* BACKED = "有依据";
constexpr const char* PREPARE = "需准备";
constexpr const char* NA = "不适用";
constexpr const char* MADE_APART = "已生成，与辅助账不一致，需说明";
constexpr const char* OPTIONAL = "可选";

// State fills of the checklist, in legend order.
struct StateFill {
  const char* state;
  uint32_t fill;
};
// BACKED and MADE_APART share one fill, as do NA and OPTIONAL.
constexpr StateFill STATE_FILLS[] = {{MADE, 0xD6EFDC}, {BACKED, 0xFFF2CC}, {PREPARE, 0xFFD9D6}, {NA, 0xEDEDED},
                                     {MADE_APART, 0xFFF2CC}, {OPTIONAL, 0xEDEDED}};

// What the result shows, gathered once.
struct Facts {
  // The kinds of every detected input sheet, looked up by read().
  std::set<rd_adapters::SheetKind> kinds;
  bool overseas = false;
  bool domestic = false;
  // True only when an allocation exists and reports itself covered; allocation_apart can be true
  // only when this is.
  bool allocated = false;
  bool allocation_apart = false;  // the statement's split disagrees with the ledgers
  bool ledger = false;
  bool form = false;
  bool any_auto = false;
  // The capitalised amount from the limit stage; it stays unset when there is no limit result.
  std::optional<double> row42;

  bool read(rd_adapters::SheetKind kind) const { return kinds.count(kind) > 0; }
};

Facts _facts(const rd_result::Result& res) {
  Facts f;
  for (const auto& [sheet, det] : res.detected) f.kinds.insert(det.kind);
  if (res.limit) {
    f.overseas = res.limit->entrust_os > 0;
    f.domestic = res.limit->entrust_cn > 0;
    f.row42 = res.limit->row42;
  }
  f.allocated = res.alloc && res.alloc->covered();
  f.allocation_apart = f.allocated && res.alloc->disagrees();
  // ledger becomes true when any group key is truthy, so groups held only under an empty key leave
  // it false.
  for (const auto& [key, entries] : res.grouped)
    if (key) f.ledger = true;
  f.form = res.form.has_value();
  for (const auto& p : res.projects)
    if (p.auto_) f.any_auto = true;
  return f;
}

void _set(Item& item, const char* state, std::string note = "") {
  item.state = state;
  item.note = std::move(note);
}

// A branch that sets nothing keeps the 需准备 state and empty note from assess. That happens for C1
// without a form, A2 or B2 with neither a timesheet nor a payroll sheet, C3 without material and
// C4 without timesheets. It also happens for B1, B3, B5 and B6 when there is overseas spend.
void _decide(Item& it, const Facts& f) {
  const std::string& c = it.code;
  if (c == "A6" || c == "B4") {
    if (f.ledger)
      _set(it, MADE, "本次已按 2021版官方样式生成辅助账与汇总表");
    else
      _set(it, PREPARE, "本次未生成辅助账");
  } else if (c == "C1") {
    if (f.form) _set(it, MADE, "本次已生成 A107012 填报值与表内校验");
  } else if (c == "A4") {
    // Checked before allocated: a covered allocation that disagrees with the ledgers must not show
    // as plainly generated.
    if (f.allocation_apart)
      _set(it, MADE_APART, "《费用分配说明》按工时分摊的人员人工费用与辅助账按凭证归集的金额不一致，需在说明中写明原因或调整辅助核算；仪器设备与无形资产的使用记录仍需企业编制");
    else if (f.allocated)
      _set(it, MADE, "人员部分已按工时法生成《费用分配说明》；仪器设备与无形资产的使用记录仍需企业编制");
    else
      _set(it, PREPARE, "缺考勤/工时表，无法生成人员费用分配说明");
  } else if (c == "A2" || c == "B2") {
    if (f.read(rd_adapters::SheetKind::Timesheet) || f.read(rd_adapters::SheetKind::Payroll))
      _set(it, BACKED, "导入的工时表/工资表可佐证研发人员构成，正式名单仍需企业出具");
  } else if (c == "A3") {
    // A3 covers domestic and overseas entrustment alike; with no entrusted spend of either kind it
    // is 不适用 before the contract sheet is consulted.
    if (!f.domestic && !f.overseas)
      _set(it, NA, "本年无委托/合作研发费用");
    else if (f.read(rd_adapters::SheetKind::Contract))
      _set(it, BACKED, "已导入委托研发合同台账，需确认技术合同登记号齐全");
    else
      _set(it, PREPARE, "本年有委托研发费用，但未导入合同台账");
  } else if (c == "A7") {
    _set(it, OPTIONAL, "非必需件：已取得鉴定意见的留存备查即可");
  } else if (c == "B1" || c == "B3" || c == "B5" || c == "B6" || c == "B7") {
    if (!f.overseas)
      _set(it, NA, "本年无委托境外研发费用");
    else if (c == "B7")
      _set(it, OPTIONAL, "非必需件：已取得鉴定意见的留存备查即可");
  } else if (c == "A5") {
    _set(it, NA, "仅集团集中研发适用；如涉及请自行准备");
  } else if (c == "A1") {
    // Backed only when a project sheet was read and no project was generated by the software; a
    // single reverse-derived project sends it back to 需准备.
    if (f.read(rd_adapters::SheetKind::Project) && !f.any_auto)
      _set(it, BACKED, "已导入立项台账，正式的计划书与决议文件仍需企业留存");
    else
      _set(it, PREPARE, "未导入立项台账，或部分项目是软件反推的");
  } else if (c == "C3") {
    if (f.read(rd_adapters::SheetKind::Material)) _set(it, BACKED, "已导入领料/出入库明细");
  } else if (c == "C4") {
    if (f.read(rd_adapters::SheetKind::Timesheet)) _set(it, BACKED, "已导入工时表，原始考勤记录仍需企业留存");
  } else if (c == "C5") {
    // For example, row42 of 50000 gives 需准备 with the amount formatted by money::fmt, while an
    // unset or zero row42 gives 不适用.
    if (f.row42 && *f.row42 > 0)
      _set(it, PREPARE, "本年有资本化金额 " + money::fmt(*f.row42) + " 元，需准备无形资产确认与摊销计算表");
    else
      _set(it, NA, "本年无资本化结转");
  }
  // C2 always stays to be prepared.
}

uint32_t _state_fill(const std::string& state) {
  for (const auto& s : STATE_FILLS)
    if (state == s.state) return s.fill;
  // Any state not in STATE_FILLS gets this default fill.
  return 0xFFFFFF;
}

// An entry name is the path below the package folder with "/" between its parts; a part that
// a Windows extractor would read as a separator is made harmless, so no entry can point outside.
std::string _entry_part(const std::string& name) {
  std::string out = name;
  // For example a name "a:b\c" becomes "a_b_c"; "/" is not handled here because each call gets a
  // single path part.
  for (char& ch : out)
    if (ch == '\\' || ch == ':') ch = '_';
  return out;
}

// Files of `dir` first, then its subfolders, each in listing order. Symbolic links are not
// followed, so nothing outside the package folder gets packed.
void _walk(const fs::path& dir, const std::string& prefix, const fs::path& skip,
           std::vector<std::pair<fs::path, std::string>>& out) {
  // Subfolders are gathered and walked only after the loop, so a folder's own files come before
  // its subfolders' entries.
  std::vector<fs::directory_entry> subdirs;
  for (const auto& e : fs::directory_iterator(dir)) {
    // symlink_status describes the link itself, so a link to a file or a folder is dropped rather
    // than followed.
    const auto st = e.symlink_status();
    if (fs::is_symlink(st)) continue;
    const std::string name = prefix + _entry_part(text::path_str(e.path().filename()));
    if (fs::is_directory(st)) {
      subdirs.push_back(e);
    } else if (fs::is_regular_file(st) && fs::absolute(e.path()).lexically_normal() != skip &&
               !atomic_file::is_temp_name(text::path_str(e.path().filename()))) {  // a write cut short earlier
      // skip is the archive's absolute normalised path, and each file is normalised the same way
      // before the comparison, so the archive being built is not packed into itself.
      out.emplace_back(e.path(), name);
    }
  }
  // The prefix grows one folder at a time, giving entry names such as "sub/inner/file.xlsx".
  for (const auto& d : subdirs) _walk(d.path(), prefix + _entry_part(text::path_str(d.path().filename())) + "/", skip, out);
}

// Adds libzip's message to the error and discards the open archive before throwing a UserError; z
// may be null, as when the archive could not be opened.
[[noreturn]] void _zip_fail(zip_t* z, const std::string& what) {
  std::string msg = what;
  if (z) {
    msg += std::string("：") + zip_strerror(z);
    zip_discard(z);
  }
  throw failure::UserError(msg);
}

}  // namespace

std::vector<Item> assess(const rd_result::Result& res) {
  const Facts facts = _facts(res);
  std::vector<Item> items;
  for (const auto& d : ALL_ITEMS) {
    // Every item starts as 需准备 with an empty note and its definition's basis; _decide only
    // overwrites these.
    Item it{d.code, d.group, d.name, PREPARE, "", d.basis, d.how};
    // The amortisation multiple follows the year's rate (220% for listed enterprises at 120%).
    if (it.code == "C5" && res.form && res.form->taxyear.entry)
      it.basis = std::string(res.form->taxyear.rate.basis) + "：无形资产按成本 " +
                 money::fixed(res.form->taxyear.rate.ia_multiple, 0) + "% 摊销；《企业所得税法实施条例》第六十七条：年限不低于 10 年";
    _decide(it, facts);
    items.push_back(std::move(it));
  }
  return items;
}

Stats stats(const std::vector<Item>& items) {
  Stats s;
  for (const auto& it : items) {
    // A linear search keeps by_state in first-seen order. For example, the states 需准备, 已生成, 需准备
    // give [(需准备,2),(已生成,1)] and to_prepare 2.
    auto pos = std::find_if(s.by_state.begin(), s.by_state.end(), [&](const auto& p) { return p.first == it.state; });
    if (pos == s.by_state.end())
      s.by_state.emplace_back(it.state, 1);
    else
      ++pos->second;
    if (it.state == PREPARE) ++s.to_prepare;
  }
  return s;
}

std::string write_checklist(const std::string& path, const std::vector<Item>& items, const std::string& year,
                            const std::string& company) {
  using xlsx_style::Style;
  xlsx_style::Book book(path);
  auto sh = book.add_sheet("备查资料清单");
  sh.hide_grid();
  // Seven widths for the seven columns, one per header written in row 2.
  const double widths[] = {7, 16, 46, 10, 34, 40, 52};
  for (int c = 0; c < 7; ++c) sh.width(c, widths[c]);

  // The title in row 0 and the preface in row 1 each span all seven columns, 0 to 6.
  sh.merge(0, 0, 0, 6, "研发费用加计扣除　留存备查资料清单　" + year + "年度", Style().sz(15).b().center().wrapped().nob());
  sh.height(0, 26);
  sh.merge(1, 0, 1, 6,
           company + "　　依据《研发费用加计扣除政策执行指引（2.0版）》第六章第（三）项。" + xlsx_style::plain(RETENTION),
           Style().wrapped().nob());
  sh.height(1, 32);
  const char* heads[] = {"编号", "适用情形", "资料名称", "状态", "本次情况说明", "政策依据", "怎么准备"};
  for (int c = 0; c < 7; ++c) sh.text(2, c, heads[c], Style().sz(10).b().center().wrapped().grey());

  const Style centred = Style().sz(10).center().wrapped();
  const Style wrapped = Style().sz(10).wrapped();
  // Items fill one row each from row 3; after them one row is left blank, then the legend follows.
  int r = 3;
  for (const auto& it : items) {
    sh.text(r, 0, it.code, centred);
    sh.text(r, 1, it.group, wrapped);
    sh.text(r, 2, xlsx_style::plain(it.name), wrapped);
    // Only the state cell is bold and coloured, with the fill chosen by its text.
    sh.text(r, 3, it.state, Style(centred).b().bg(_state_fill(it.state)));
    sh.text(r, 4, it.note, wrapped);
    sh.text(r, 5, it.basis, wrapped);
    sh.text(r, 6, xlsx_style::plain(it.how), wrapped);
    ++r;
  }
  r += 1;
  sh.merge(r, 0, r, 6,
           "状态说明：已生成＝本软件本次产出了该文件；有依据＝导入的资料可佐证，但正式文件仍需企业出具；"
           "需准备＝软件看不到，须企业自行准备；不适用＝本年无此情形；可选＝非必需件，已取得的留存即可。　　企业未能按税务机关要求提供留存备查资料，"
           "或提供的资料与实际生产经营、财务核算情况不符的，税务机关将依法追缴已享受的优惠。",
           Style().sz(9).fg(0x808080).wrapped().nob());
  // Row 2, the header row, is passed as the page heading rows.
  sh.page({.landscape = true, .head_first = 2, .head_last = 2});
  return book.save();
}

std::string checklist_name(const std::string& year) { return "留存备查资料清单_" + year + ".xlsx"; }

// An empty year drops the suffix; otherwise year X gives "研发费用申报包_X.zip".
std::string zip_name(const std::string& year) { return year.empty() ? "研发费用申报包.zip" : "研发费用申报包_" + year + ".zip"; }

std::string zip_package(const std::string& outdir, const std::string& year, const std::vector<std::string>& written,
                        bool only_written) {
  const fs::path dir = text::to_path(outdir);
  const fs::path archive = dir / text::to_path(zip_name(year));
  fs::remove(archive);  // an earlier package is replaced, never packed into the new one

  std::vector<std::pair<fs::path, std::string>> files;
  // The archive path is the skip path, so a file under that name appearing during the walk is
  // still left out.
  _walk(dir, "", fs::absolute(archive).lexically_normal(), files);

  // Entry names of the written files, and the subfolders they went into.
  std::set<std::string> wanted, subfolders;
  // Each written path is made relative to the output folder and rebuilt part by part with the same
  // cleaning as _walk, so it matches the walk's entry names. An empty name, a name starting with
  // "..", and the archive itself are ignored.
  for (const auto& w : written) {
    std::string name;
    for (const auto& part : text::to_path(w).lexically_relative(dir)) {
      if (!name.empty()) name += "/";
      name += _entry_part(text::path_str(part));
    }
    if (name.empty() || text::starts_with(name, "..") || text::to_path(w) == archive) continue;
    wanted.insert(name);
    // Records the first folder plus "/", for example "sub/" for "sub/a.xlsx", so only_written
    // keeps every file under a subfolder the export wrote into.
    if (size_t slash = name.find('/'); slash != std::string::npos) subfolders.insert(name.substr(0, slash + 1));
  }
  // Keeps only files that were written at the top level and the contents of subfolders that were
  // written into; other files in the folder are left out.
  if (only_written) {
    std::erase_if(files, [&](const auto& f) {
      const std::string& name = f.second;
      if (wanted.count(name)) return false;
      for (const auto& sub : subfolders)
        if (text::starts_with(name, sub)) return false;
      return true;
    });
  }
  // Every written name must turn up among the walked entries; one left over means the walk could
  // not reach it, and the export stops with an error.
  for (const auto& f : files) wanted.erase(f.second);
  if (!wanted.empty())
    throw failure::UserError("已写入的文件「" + *wanted.begin() +
                             "」无法放入压缩包（它所在的文件夹可能是符号链接或已被移走），导出未完成：" + outdir);

  if (files.empty()) {
    // libzip writes nothing for an archive without entries; an empty archive is its end record.
    static const char EMPTY_ZIP[22] = {'P', 'K', 5, 6};
    atomic_file::write(text::path_str(archive), std::string_view(EMPTY_ZIP, sizeof EMPTY_ZIP));
    return text::path_str(archive);
  }

  // Written under a temporary name and renamed at the end, so no half-written archive ever
  // carries the final name.
  const std::string tmp = atomic_file::temp_path_for(text::path_str(archive));
  int err = 0;
  // ZIP_TRUNCATE clears a leftover temporary file of the same name.
  zip_t* z = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  // When opening fails libzip gives only an error code, so a zip_error_t is built from it to get
  // the message and then released.
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string msg = "无法创建压缩包 " + text::path_str(archive) + "：" + zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw failure::UserError(msg);
  }
  for (const auto& [path, name] : files) {
    // Start 0 and length -1 take the whole file; libzip reads the data only when the archive is
    // closed.
    zip_source_t* src = zip_source_file(z, text::path_str(path).c_str(), 0, -1);
    if (!src) _zip_fail(z, "无法读取文件 " + text::path_str(path));
    const zip_int64_t idx = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_GUESS | ZIP_FL_OVERWRITE);
    // The source still belongs to the caller when zip_file_add fails, so it is freed here before
    // failing.
    if (idx < 0) {
      zip_source_free(src);
      _zip_fail(z, "无法加入压缩包 " + name);
    }
    if (zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 9) != 0)
      _zip_fail(z, "无法设置压缩方式 " + name);
  }
  // zip_close is where the files are read and the archive is written. When it fails, the temporary
  // file is removed before _zip_fail discards the handle.
  if (zip_close(z) != 0) {
    std::error_code ec;
    fs::remove(text::to_path(tmp), ec);
    _zip_fail(z, "无法写入压缩包 " + text::path_str(archive));
  }
  // The temporary file gets the final name only after a complete close.
  atomic_file::commit(tmp, text::path_str(archive));
  return text::path_str(archive);
}

}  // namespace rd_dossier
