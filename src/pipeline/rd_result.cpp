/*
 * Derives Result's views over its kept lines: the project map, the per-category totals and their
 * rounded sum. It also adds voucher entries to the owned store, and words why detected timesheets
 * gave no usable row.
 */
#include "pipeline/rd_result.h"

#include <algorithm>

#include "util/money.h"

namespace rd_result {

std::map<rd_project::ProjectKey, rd_project::Project> Result::projects_by_key() const {
  std::map<rd_project::ProjectKey, rd_project::Project> out;
  // For a duplicate key, the later project replaces the earlier one.
  for (const auto& p : projects) out.insert_or_assign(p.key(), p);
  return out;
}

std::vector<std::pair<std::string, double>> Result::totals() const {
  std::vector<std::pair<std::string, double>> out;
  // Every CATS key is present, even at zero, so positions match cat_index.
  for (auto k : rd_classify::CATS) out.emplace_back(std::string(k), 0.0);
  for (const auto* e : rows) {
    if (!e->cat || e->cat->empty()) continue;
    auto idx = rd_classify::cat_index(*e->cat);
    // A category not in CATS is left out of every total.
    if (!idx) continue;
    out[*idx].second += e->amount_tax ? *e->amount_tax : e->amount;
  }
  return out;
}

double Result::total_amount() const {
  double sum = 0.0;
  for (const auto& [k, v] : totals()) sum += v;
  return money::r2(sum);
}

rd_classify::VoucherEntry* Result::own(rd_classify::VoucherEntry e) {
  if (!texts) texts = std::make_shared<text_store::Store>();  // a Result moved from
  e.adopt(*texts);
  entries.push_back(std::move(e));
  // Adding to the back of a deque keeps the addresses already handed out valid.
  return &entries.back();
}

std::string unusable_timesheets(const Result& res) {
  if (!res.timesheets.empty()) return "";
  std::vector<std::string> parts;
  for (const auto& [sheet, det] : res.detected) {
    if (det.kind != rd_adapters::SheetKind::Timesheet) continue;
    // A sheet lacking both a hours column and a ratio column gets the first reason; any other
    // sheet gets the second.
    const char* why = !det.col("hours") && !det.col("ratio")
                          ? "没有工时或占比列"
                          : "没有一行同时填了姓名、项目和不为 0 的工时或占比";
    parts.push_back("「" + sheet->label() + "」（" + why + "）");
  }
  if (parts.empty()) return "";
  std::string joined;
  for (const auto& p : parts) joined += (joined.empty() ? "" : "、") + p;
  return "读到了考勤工时表" + joined + "，但没有一行可以用来分摊工时。";
}

}  // namespace rd_result
