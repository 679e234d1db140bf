/*
 * Turns what the finished stages left in a Result into the front-end warnings. They are appended
 * in a fixed order: lines left out or without a project, low-confidence lines, skipped and
 * refunded credits, applied and stale decisions, timesheets, limit warnings, failed form checks,
 * missing other information, special-income hints, risk-check findings, and projects the software
 * generated itself. The function reads unknown, vstat, decided, limit, form, extra, carry, hints,
 * findings and projects, so it belongs after the stages that fill them. A field that is empty or
 * unset adds no warning, and long name lists are cut short.
 */
#include "review/rd_digest.h"

#include <algorithm>
#include <string>
#include <vector>

#include "ingest/rd_erp.h"
#include "pipeline/rd_result.h"
#include "util/level.h"
#include "util/text.h"

using level::Level;
using rd_result::Result;

namespace rd_digest {

// Warnings are only appended and never cleared, so running this twice on the same Result repeats
// every warning.
void add_warnings(Result& res) {
  auto& w = res.warnings;
  if (!res.unknown.empty())
    w.push_back({Level::Yellow, std::to_string(res.unknown.size()) +
                               " 笔凭证未能归入七大类，已排除在辅助账之外。请在「待确认」里逐笔指定类别，或确认它们本就不属于研发费用。"});
  if (res.unassigned > 0)
    w.push_back({Level::Yellow, std::to_string(res.unassigned) +
                               " 笔费用未能确定所属研发项目。填写说明第（一）条要求按项目设置辅助账，请补充项目立项台账，或在凭证上启用项目辅助核算。"});
  if (!res.lowconf.empty())
    w.push_back({Level::Info, std::to_string(res.lowconf.size()) + " 笔归类置信度较低，建议人工复核。"});
  // The credits on R&D accounts, two kinds apart: carried out (skipped) and money coming back
  // (taken as reductions of their category).
  int64_t carry = rd_erp::stat_of(res.vstat, "skip_carry");
  int64_t refund = rd_erp::stat_of(res.vstat, "credit_refund");
  // Built once and used by both branches below, so the refund sentence reads the same whether or
  // not carry-outs were also skipped.
  const std::string refund_text = std::to_string(refund) +
                                  " 行研发科目贷方的对方是货币资金、往来款或存货（退款、退料、更正发票），已记为所属类别的负数。";
  // With both counts, for example carry 3 and refund 2, one warning names both; with refunds alone
  // the refund text stands by itself and adds that carry-outs stay skipped.
  if (carry > 0)
    w.push_back({Level::Info, "已跳过 " + std::to_string(carry) +
                             " 行期末结转（研发支出贷方）。结转是同一笔钱的出口，不是新的发生额，计入会重复。" +
                             (refund > 0 ? "另有 " + refund_text : std::string())});
  else if (refund > 0)
    w.push_back({Level::Info, "有 " + refund_text + "期末结转、转出和资本化的贷方不冲减，照旧跳过。"});
  int64_t transfer = rd_erp::stat_of(res.vstat, "skip_transfer");
  if (transfer > 0)
    w.push_back({Level::Info, "已跳过 " + std::to_string(transfer) +
                             " 行结转对方分录（研发支出转入研发费用的借方）。这笔钱已在「研发支出」归集，再计入会重复。"});
  const rd_decide::Outcome& d = res.decided;
  // Reported when any confirmation was applied line by line or through a user rule; the four
  // counts after d.lines are printed as they come.
  if (d.lines > 0 || d.by_rule > 0)
    w.push_back({Level::Info, "已按你的确认处理 " + std::to_string(d.lines) + " 笔：类别 " + std::to_string(d.cat) + "、项目 " +
                             std::to_string(d.project) + "、税法金额 " + std::to_string(d.tax) + "、排除 " +
                             std::to_string(d.excluded) + "；按你的规则归类 " + std::to_string(d.by_rule) + " 笔"});
  if (!d.stale.empty()) {
    // At most six stale entries are named: with 8 stale, the text gives the count 8, lists the
    // first 6 and ends in 等.
    std::vector<std::string> named(d.stale.begin(), d.stale.begin() + std::min<size_t>(d.stale.size(), 6));
    w.push_back({Level::Yellow, "有 " + std::to_string(d.stale.size()) + " 条你的确认没有套用：对应的凭证行已改变或已不存在，或所选项目、税法金额已不适用（" +
                               text::join(named, "、") + (d.stale.size() > 6 ? "等" : "") + "）。请重新确认这些行。"});
  }
  // A non-empty text from unusable_timesheets leads into a yellow warning. An empty text means no
  // timesheet was found at all, and the note stays Info.
  if (res.timesheets.empty()) {
    std::string unusable = rd_result::unusable_timesheets(res);
    if (!unusable.empty())
      w.push_back({Level::Yellow, unusable + "跨项目的人员人工与共用设备折旧需要《费用分配说明》作为备查资料，工时是唯一站得住的分摊依据。"});
    else
      w.push_back({Level::Info,
                   "未找到考勤 / 工时表。跨项目的人员人工与共用设备折旧需要《费用分配说明》作为备查资料，工时是唯一站得住的分摊依据。"});
  }
  // Only limit warnings flagged unfinished or negative are repeated here, each keeping its own
  // level.
  if (res.limit)
    for (const auto& lw : res.limit->warnings)
      if (lw.unfinished || lw.negative) w.push_back({lw.level, lw.text});
  if (res.form) {
    std::vector<std::string> failed;
    // Names at most four failed checks; any failed check makes the warning red.
    for (const auto& c : res.form->checks)
      if (!c.passed && failed.size() < 4) failed.push_back(c.name);
    if (!failed.empty())
      w.push_back({Level::Red, "A107012 表内关系校验未通过：" + text::join(failed, "；") +
                              "。这说明归集或写表环节有问题，请勿直接申报，把这份报告发给我们排查。"});
  }
  if (res.extra) {
    auto missing = res.extra->missing();
    // Rows the carry-forward computed are not missing.
    if (res.carry) std::erase_if(missing, [&](const auto& m) { return rd_carry::fills(*res.carry, m.key); });
    if (!missing.empty()) {
      std::vector<std::string> items;
      // Each item shows its label and form row, for example row 3 gives "label（第3行）".
      for (const auto& m : missing) items.push_back(m.label + "（第" + std::to_string(m.row) + "行）");
      w.push_back({Level::Yellow, "A107012 有 " + std::to_string(missing.size()) + " 项数据无法从凭证推出、目前按 0 处理：" +
                                 text::join(items, "、") +
                                 "。请填写导出目录里的《研发加计扣除其他信息表》后放回账套文件夹重新导入。"});
    }
  }
  if (!res.hints.empty())
    w.push_back({Level::Yellow, "在凭证里发现 " + std::to_string(res.hints.size()) +
                               " 条**疑似特殊收入**线索（下脚料、残次品、中间试制品、样机销售等）。按 2017年40号公告，这类收入须从已归集研发费用中扣减，不足扣减的加计扣除按零计算。软件不会自动冲减——请核实后填进其他信息表。"});
  // Red findings are named as "code title", at most four, with 等 after them when there are more.
  // The yellow count is used only when there are no reds, so a run with reds never reports its
  // yellows here.
  std::vector<const rd_check::Finding*> reds;
  for (const auto& f : res.findings)
    if (f.level == Level::Red) reds.push_back(&f);
  const int yellows = rd_check::summary(res.findings).yellow;
  if (!reds.empty()) {
    std::vector<std::string> named;
    for (size_t i = 0; i < reds.size() && i < 4; ++i) named.push_back(reds[i]->code + " " + reds[i]->title);
    w.push_back({Level::Red, "风险体检发现 " + std::to_string(reds.size()) + " 个红项（会被否，必须改）：" +
                            text::join(named, "；") + (reds.size() > 4 ? "\u3000等" : "") + "。详见「风险体检」一节。"});
  } else if (yellows > 0) {
    w.push_back({Level::Yellow, "风险体检发现 " + std::to_string(yellows) + " 个黄项（会被问，建议补）。详见「风险体检」一节。"});
  }
  std::vector<std::string> autos;
  // At most six generated project labels are listed, and the rest are not counted.
  for (const auto& p : res.projects)
    if (p.auto_ && autos.size() < 6) autos.push_back(p.label());
  if (!autos.empty())
    w.push_back({Level::Yellow, "以下项目是软件自动生成或从凭证反推的，导出前请核对：" + text::join(autos, "、")});
}

}  // namespace rd_digest
