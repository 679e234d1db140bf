/*
 * Exercises the rule engine and its 24 rule codes against hand-built analysis results. The Books
 * fixture assembles an rd_result::Result (entries, projects, project groups, detected sheet kinds,
 * the limit result and side records). Each rule test changes one part of that state and then calls
 * run or find, which rerun the whole registry and pick out findings by code. The Engine tests pass
 * small custom rule tables to run_rules to pin down sorting, the capture of failing rules and the
 * per-level counts. The final tests check the printed policy citations, the findings workbook
 * written to a temporary directory, and wording that depends on the tax year.
 */
#include "review/rd_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <filesystem>

#include "ingest/rd_io.h"
#include "ingest/rd_io_internal.h"
#include "pipeline/rd_result.h"
#include "test_support.h"

using rd_check::Finding;
using rd_classify::VoucherEntry;
using rd_project::Project;

namespace fs = std::filesystem;
using level::Level;
using test_support::TempDir;

namespace {

// A hand-made analysis result: entries, projects, groups and the side records the rules read.
struct Books {
  // The result every rule reads. The helpers below only append to it, so a test builds its state
  // with them before calling run or find.
  rd_result::Result res;

  // Starts with an industry that the R01 case table shows draws no finding, so R01 stays quiet
  // unless a test overwrites the industry.
  Books() { res.extra = rd_extra::Extra::make({{"industry", std::string("软件和信息技术服务业")}}); }

  // Adds one expensed entry whose tax-inclusive amount equals amount. cat defaults to material;
  // passing std::nullopt leaves the entry unclassified, and several rules then leave it out of
  // their totals. The returned pointer is also pushed to res.rows, and can later be handed to
  // group.
  VoucherEntry* entry(std::string date, std::string vno, std::string summary, double amount,
                      std::optional<std::string> cat = "material", std::string acc_name = "研发支出-费用化支出") {
    VoucherEntry e;
    e.date = std::move(date);
    e.vno = std::move(vno);
    e.summary = std::move(summary);
    e.set_acc_name(acc_name);
    e.amount = amount;
    e.amount_tax = amount;
    e.captype = rd_project::EXPENSED;
    e.cat = std::move(cat);
    // The entry is moved into the result, so only the returned pointer p may be used from here on.
    auto* p = res.own(std::move(e));
    res.rows.push_back(p);
    return p;
  }

  // Returns a copy so the caller can pass it to group, which needs its key. Empty begin or end
  // means that side of the period is unbounded for Y16. is_auto marks a project that R06 lists as
  // inferred by the software.
  Project project(std::string code, std::string name, rd_classify::ExpenseType captype = rd_project::EXPENSED, std::string begin = "",
                  std::string end = "", bool is_auto = false) {
    Project p;
    p.code = std::move(code);
    p.name = std::move(name);
    p.captype = captype;
    p.begin = std::move(begin);
    p.end = std::move(end);
    p.auto_ = is_auto;
    res.projects.push_back(p);
    return p;
  }

  // A project with its own group of entries.
  void group(const Project& p, rd_classify::EntryList entries) {
    // Each entry is tagged with the project key as well as being listed under it, so lookups from
    // the entry side and from the group side agree.
    for (auto* e : entries) e->project_key = p.key();
    res.grouped.emplace_back(p.key(), std::move(entries));
  }

  // Only the kind is recorded, with no sheet data. R05 and R06 react to which kinds are present:
  // an empty Contract or Project sheet is enough to silence them.
  void sheet_of_kind(rd_adapters::SheetKind kind) {
    rd_adapters::Detection det;
    det.kind = kind;
    res.detected.emplace_back(nullptr, det);
  }

  // The limit result is created on first call. A bare limit() call therefore produces a limit with
  // default values, which R05's zero case treats differently from having no limit at all.
  rd_limit::LimitResult& limit() {
    if (!res.limit) res.limit.emplace();
    return *res.limit;
  }

  // Dereferences res.extra, which the constructor always sets. Only
  // EmptyResultStillHasTheStandingFindings uses a Result without it.
  rd_extra::Extra& extra() { return *res.extra; }

  // Runs the full registry every time, so a test may change state and query again on the same
  // Books.
  std::vector<Finding> run() const { return rd_check::run(res); }

  // Returns the first finding with this code in the sorted output, or nothing when no rule
  // produced one.
  std::optional<Finding> find(const std::string& code) const {
    for (const auto& f : run())
      if (f.code == code) return f;
    return std::nullopt;
  }
};

std::vector<std::string> codes(const std::vector<Finding>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(f.code);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Engine

TEST(Engine, RegistryHoldsEveryRuleOnceInCodeOrder) {
  // The registry must hold exactly TOTAL_RULES entries in this order. Each entry's level follows
  // the first letter of its code (R red, Y yellow, otherwise green), and each must have a non-null
  // function.
  const auto& reg = rd_check::registry();
  ASSERT_EQ(static_cast<int>(reg.size()), rd_check::TOTAL_RULES);
  const std::vector<std::string> expected = {"R01", "R02", "R03", "R04", "R05", "R06", "R07", "R08",
                                             "R09", "R10", "Y11", "Y12", "Y13", "Y14", "Y15", "Y16",
                                             "Y17", "Y18", "Y19", "Y20", "G21", "G22", "G23", "G24"};
  for (size_t i = 0; i < reg.size(); ++i) {
    EXPECT_EQ(reg[i].code, expected[i]);
    const Level want = reg[i].code[0] == 'R' ? Level::Red : reg[i].code[0] == 'Y' ? Level::Yellow : Level::Green;
    EXPECT_EQ(reg[i].level, want) << reg[i].code;
    EXPECT_NE(reg[i].fn, nullptr);
  }
}

TEST(Engine, FindingTextFormAndDefaults) {
  // The three-argument form leaves detail, basis and action empty. str() wraps the upper-case
  // level name, the code and the title in angle brackets.
  Finding f(Level::Red, "R07", "其他相关费用超限额 1.00 元");
  EXPECT_EQ(f.str(), "<RED R07 其他相关费用超限额 1.00 元>");
  EXPECT_EQ(f.detail, "");
  EXPECT_EQ(f.basis, "");
  EXPECT_EQ(f.action, "");
  EXPECT_EQ(Finding(Level::Green, "G24", "t").str(), "<GREEN G24 t>");
}

TEST(Engine, SummaryCountsEachLevel) {
  // The finding's level, not its code prefix, chooses the bucket. R02 given Yellow counts as
  // yellow and X01 given Info counts as info, which gives 1 red, 2 yellow, 1 green and 1 info.
  std::vector<Finding> fs = {{Level::Red, "R01", ""},   {Level::Yellow, "Y11", ""}, {Level::Yellow, "R02", ""},
                             {Level::Green, "G24", ""}, {Level::Info, "X01", ""}};
  const level::Counts c = rd_check::summary(fs);
  EXPECT_EQ((std::array<int, 4>{c.red, c.yellow, c.green, c.info}), (std::array<int, 4>{1, 2, 1, 1}));
  const level::Counts none = rd_check::summary({});
  EXPECT_EQ(none.red + none.yellow + none.green + none.info, 0);
}

// Rule functions for the engine tests. Two throw (a standard exception and a bare int), one
// returns nothing, and the rest return fixed findings. These include two that share the code Y15
// and one at Info level whose code sorts first.
std::optional<Finding> throws_runtime(const rd_check::Context&) { throw std::runtime_error("boom"); }
std::optional<Finding> throws_int(const rd_check::Context&) { throw 42; }
std::optional<Finding> green_b(const rd_check::Context&) { return Finding(Level::Green, "G22", "b"); }
std::optional<Finding> red_a(const rd_check::Context&) { return Finding(Level::Red, "R09", "a"); }
std::optional<Finding> yellow_c(const rd_check::Context&) { return Finding(Level::Yellow, "Y11", "c"); }
std::optional<Finding> info_level(const rd_check::Context&) { return Finding(Level::Info, "A00", "odd"); }
std::optional<Finding> nothing(const rd_check::Context&) { return std::nullopt; }
std::optional<Finding> first_twin(const rd_check::Context&) { return Finding(Level::Yellow, "Y15", "first"); }
std::optional<Finding> second_twin(const rd_check::Context&) { return Finding(Level::Yellow, "Y15", "second"); }

TEST(Engine, FailingRuleBecomesYellowFindingAndRunGoesOn) {
  Books b;
  const std::vector<rd_check::RuleEntry> rules = {
      {"Y11", Level::Yellow, yellow_c}, {"R03", Level::Red, throws_runtime}, {"G22", Level::Green, green_b},
      {"Y19", Level::Yellow, throws_int}, {"R09", Level::Red, red_a}, {"Y12", Level::Yellow, nothing}};
  // R09 is red, so it comes first. Y11 and Y19 follow R03 in the yellow group, G22 is last, and
  // Y12 returned nothing, so it leaves no trace.
  const auto fs = rd_check::run_rules(b.res, rules);
  // The failing R03 is yellow and, as an R code, leads the yellow group.
  EXPECT_EQ(codes(fs), (std::vector<std::string>{"R09", "R03", "Y11", "Y19", "G22"}));
  // A rule that throws keeps its own code and becomes yellow. Its detail is the exception type, a
  // colon and the message, its basis is empty, and its action asks for the report to be sent.
  EXPECT_EQ(fs[1], Finding(Level::Yellow, "R03", "规则 R03 执行失败", "runtime_error: boom", "", "请把这份报告发给我们排查。"));
  EXPECT_EQ(fs[3].title, "规则 Y19 执行失败");
  // An int carries no message, so the detail is only the type name followed by an empty message.
  EXPECT_EQ(fs[3].detail, "int: ");
}

TEST(Engine, SortIsStableByRankThenCode) {
  Books b;
  // The Info finding comes from an entry registered as Green and still sorts last, so the
  // finding's own level decides its place. The two Y15 findings keep registration order (second
  // before first), which shows the sort is stable.
  const std::vector<rd_check::RuleEntry> rules = {{"X1", Level::Green, info_level},      {"Y15", Level::Yellow, second_twin},
                                                  {"G22", Level::Green, green_b},       {"Y15", Level::Yellow, first_twin},
                                                  {"Y11", Level::Yellow, yellow_c},     {"R09", Level::Red, red_a}};
  const auto fs = rd_check::run_rules(b.res, rules);
  ASSERT_EQ(fs.size(), 6u);
  EXPECT_EQ(codes(fs), (std::vector<std::string>{"R09", "Y11", "Y15", "Y15", "G22", "A00"}));
  EXPECT_EQ(fs[2].title, "second");
  EXPECT_EQ(fs[3].title, "first");
  const auto counts = rd_check::summary(fs);
  EXPECT_EQ(counts.red + counts.yellow + counts.green, 5);  // the info finding is counted apart
  EXPECT_EQ(counts.info, 1);
}

TEST(Engine, EmptyResultStillHasTheStandingFindings) {
  rd_result::Result res;  // no extra at all: the defaults stand in
  const auto fs = rd_check::run(res);
  // With nothing loaded, four findings still appear: R06 (no project register) is red, R01
  // (industry empty) is yellow, and G23 and G24 are green. R06 precedes R01 because red outranks
  // yellow.
  EXPECT_EQ(codes(fs), (std::vector<std::string>{"R06", "R01", "G23", "G24"}));
  EXPECT_EQ(fs[1].level, Level::Yellow);
  const auto counts = rd_check::summary(fs);
  EXPECT_EQ(counts.red + counts.yellow + counts.green, static_cast<int>(fs.size()));
}

// ---------------------------------------------------------------------------------------------
// Policy rules

TEST(R01Industry, EmptyIsYellowListedIsRed) {
  // Blank input, including a full-width space, is yellow. A listed entry fires red when it is
  // contained in a longer industry name, and the detail quotes the list entry rather than the full
  // name.
  struct Case {
    std::string industry;
    std::optional<Level> level;  // nothing when no finding fires
    std::string entry;  // the list entry named in the detail
  };
  const std::vector<Case> cases = {
      {"", Level::Yellow, ""},
      {"　 ", Level::Yellow, ""},
      {"批发和零售业（电子元器件）", Level::Red, "批发和零售业"},
      {"零售业", Level::Red, "零售业"},
      {"住宿业", Level::Red, "住宿业"},
      {"商务服务业", Level::Red, "商务服务业"},
      {"烟草制造业", Level::Red, "烟草制造业"},
      {"软件和信息技术服务业", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Books b;
    // Overwrites the fixture's default industry for this case.
    b.extra().industry = c.industry;
    const auto f = b.find("R01");
    if (!c.level) {
      EXPECT_FALSE(f) << c.industry;
      continue;
    }
    ASSERT_TRUE(f) << c.industry;
    EXPECT_EQ(f->level, *c.level);
    if (c.level == Level::Red) {
      EXPECT_EQ(f->title, "主营行业「" + c.industry + "」落入负面清单");
      EXPECT_EQ(f->detail, "命中「" + c.entry + "」。负面清单行业的企业整体不适用研发费用加计扣除政策，不是某个项目的问题。");
    } else {
      EXPECT_EQ(f->title, "主营行业未填写，无法筛查负面清单");
      EXPECT_EQ(f->basis, "财税〔2015〕119号：不适用税前加计扣除政策的行业");
    }
  }
}

TEST(R02Activity, ProjectsFirstThenSummariesUntilEightHits) {
  // Projects are scanned before entry summaries, and a project without a code is shown by its name
  // alone. Ten summaries match, but the title count stops at eight and the detail shows five hits
  // followed by a full-width space and 等. A quoted summary is cut to its first 26 characters,
  // while P4 matches nothing.
  Books b;
  b.project("P1", "产品常规升级");
  b.project("P2", "售后安装调试平台");
  b.project("", "市场调研系统");
  b.project("P4", "新型电池材料");
  // i % 9 + 1 keeps each day a single digit, so every date stays valid; the dates play no part in
  // R02.
  for (int i = 1; i <= 10; ++i) b.entry("2023-01-0" + std::to_string(i % 9 + 1), "记-" + std::to_string(i), "仿制样品加工费用第" + std::to_string(i) + "批次领用记录说明文字很长很长还有更多的内容", 100);
  const auto f = b.find("R02");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->level, Level::Red);
  EXPECT_EQ(f->title, "8 处命中负面清单活动关键词");
  const std::string simple = "对现存产品、服务、技术、材料或工艺流程的重复或简单改变";
  EXPECT_EQ(f->detail,
            "P1 产品常规升级（费用化） → 企业产品（服务）的常规性升级（命中「产品常规升级」）；"
            "P2 售后安装调试平台（费用化） → 商品化后为顾客提供的技术支持活动（命中「售后安装调试平台」）；"
            "市场调研系统（费用化） → 市场调查研究、效率调查或管理研究（命中「市场调研系统」）；"
            "凭证 记-1 → " + simple + "（命中「仿制样品加工费用第1批次领用记录说明文字很长很长还有」）；"
            "凭证 记-2 → " + simple + "（命中「仿制样品加工费用第2批次领用记录说明文字很长很长还有」）　等");
  EXPECT_EQ(f->basis, "财税〔2015〕119号：七类活动不适用税前加计扣除政策");
}

TEST(R02Activity, FirstPatternWinsAndFiveHitsHaveNoTail) {
  Books b;
  // "售后" (pattern 3) and "质检" (pattern 6): one hit, for the earlier pattern.
  b.project("P1", "售后质检工具");
  // Four summary hits plus the project make five, exactly the number shown, so the detail carries
  // no 等 tail. The entry 研发领料 matches no pattern.
  for (int i = 0; i < 4; ++i) b.entry("2023-01-05", "记-" + std::to_string(i), "市场调查", 10);
  b.entry("2023-01-05", "记-9", "研发领料", 10);
  const auto f = b.find("R02");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->title, "5 处命中负面清单活动关键词");
  // A position of 0 means the project's hit opens the detail, with the technical-support pattern
  // chosen over the quality-check one.
  EXPECT_EQ(f->detail.find("P1 售后质检工具（费用化） → 商品化后为顾客提供的技术支持活动"), 0u);
  EXPECT_EQ(f->detail.find("　等"), std::string::npos);

  Books quiet;
  quiet.project("P1", "新型电池材料");
  quiet.entry("2023-01-05", "记-1", "研发领料", 10);
  EXPECT_FALSE(quiet.find("R02"));
}

// Either reason fires on its own, and when both apply they are joined with 、. A mode such as
// 核定应税所得率 also counts as assessed collection. is_resident is kept as raw text, and both YES and an
// empty value are read as non-resident.
TEST(R03Taxpayer, Reasons) {
  struct Case {
    std::string mode, resident, detail;
  };
  const std::vector<Case> cases = {
      {"查账征收", "是", ""},
      {"核定征收", "是", "企业所得税为核定征收"},
      {"查账征收", "否", "非居民企业"},
      {"查账征收", "YES", "非居民企业"},
      {"核定应税所得率", "", "企业所得税为核定征收、非居民企业"},
  };
  for (const auto& c : cases) {
    Books b;
    b.extra().collection_mode = c.mode;
    b.extra().set("is_resident", c.resident);  // read as the sheet gives it
    const auto f = b.find("R03");
    if (c.detail.empty()) {
      EXPECT_FALSE(f) << c.mode << c.resident;
      continue;
    }
    ASSERT_TRUE(f) << c.mode << c.resident;
    EXPECT_EQ(f->title, "纳税人身份不适用加计扣除");
    EXPECT_EQ(f->detail, c.detail);
  }
}

// Fires when fewer than half of the entries sit under an R&D-type account: 1 of 2 and 2 of 3 stay
// quiet, and 1 of 3 fires. For 1 of 8 the 12.5% share is printed as 12%.
TEST(R04Mixed, FiresBelowOneHalf) {
  struct Case {
    int on_rd, elsewhere;
    std::string detail;  // "" when nothing fires
  };
  const std::vector<Case> cases = {
      {0, 0, ""},
      {1, 1, ""},
      {2, 1, ""},
      {1, 2, "3 笔归集凭证里，只有 1 笔（33%）挂在「研发支出」类科目下，其余是靠摘要判断出来的。"},
      {0, 3, "3 笔归集凭证里，只有 0 笔（0%）挂在「研发支出」类科目下，其余是靠摘要判断出来的。"},
      {1, 7, "8 笔归集凭证里，只有 1 笔（12%）挂在「研发支出」类科目下，其余是靠摘要判断出来的。"},
  };
  for (const auto& c : cases) {
    Books b;
    const char* rd_names[] = {"研发支出", "研究开发费", "开发支出-资本化"};
    // These entries are left unclassified yet still count toward the R&D-account share.
    for (int i = 0; i < c.on_rd; ++i) b.entry("2023-01-01", "1", "领料", 1, std::nullopt, rd_names[i % 3]);
    for (int i = 0; i < c.elsewhere; ++i) b.entry("2023-01-01", "2", "领料", 1, "material", "管理费用");
    const auto f = b.find("R04");
    if (c.detail.empty()) {
      EXPECT_FALSE(f) << c.on_rd << "/" << c.elsewhere;
      continue;
    }
    ASSERT_TRUE(f) << c.on_rd << "/" << c.elsewhere;
    EXPECT_EQ(f->title, "研发费用可能与生产经营费用划分不清");
    EXPECT_EQ(f->detail, c.detail);
  }
}

// Fires when domestic plus overseas entrustment is positive and no Contract sheet was detected.
// Here 120,000.50 + 30,000.00 gives 150,000.50, and a Payroll sheet does not count as a register.
TEST(R05Contract, EntrustmentWithoutRegister) {
  Books none;
  EXPECT_FALSE(none.find("R05"));  // no limit at all

  Books zero;
  zero.limit();
  EXPECT_FALSE(zero.find("R05"));

  Books b;
  b.limit().entrust_cn = 120000.5;
  b.limit().entrust_os = 30000;
  const auto f = b.find("R05");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->title, "有委托研发费用，但没有合同登记信息");
  EXPECT_EQ(f->detail,
            "本年委托研发 150,000.50 元（境内 120,000.50、境外 30,000.00），但导入的资料里没有委托研发合同台账，"
            "无法确认合同是否已办理技术合同认定登记。");

  b.sheet_of_kind(rd_adapters::SheetKind::Payroll);
  EXPECT_TRUE(b.find("R05"));
  b.sheet_of_kind(rd_adapters::SheetKind::Contract);  // even an empty register silences the rule
  EXPECT_FALSE(b.find("R05"));

  Books os_only;
  // A single unit of overseas entrustment with nothing domestic is enough.
  os_only.limit().entrust_os = 1;
  EXPECT_TRUE(os_only.find("R05"));
}

// Without a Project sheet, the detail names all projects as a whole. With one, only the automatic
// projects are listed, and of the six given only the first five appear.
TEST(R06ProjectDoc, AutomaticProjectsOrMissingRegister) {
  Books with_register;
  with_register.project("P1", "新材料");
  with_register.sheet_of_kind(rd_adapters::SheetKind::Project);
  EXPECT_FALSE(with_register.find("R06"));

  Books no_register;
  no_register.project("P1", "新材料");
  auto f = no_register.find("R06");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->title, "缺少研发项目立项台账或立项决议文件");
  EXPECT_EQ(f->detail, "以下项目是软件从凭证反推或自动生成的：全部项目。辅助账表头的项目编号与项目名称必须据实填写。");

  Books autos;
  autos.sheet_of_kind(rd_adapters::SheetKind::Project);
  autos.project("R1", "台账项目");
  for (int i = 1; i <= 6; ++i) autos.project("P2023-0" + std::to_string(i), "平台" + std::to_string(i), rd_project::EXPENSED, "", "", true);
  f = autos.find("R06");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->detail,
            "以下项目是软件从凭证反推或自动生成的：P2023-01 平台1（费用化）、P2023-02 平台2（费用化）、"
            "P2023-03 平台3（费用化）、P2023-04 平台4（费用化）、P2023-05 平台5（费用化）。"
            "辅助账表头的项目编号与项目名称必须据实填写。");
}

// R07 fires when actual exceeds the limit, and G21 when the limit exceeds a positive actual. Equal
// values, and a zero limit with zero or negative actual, give neither. The room is the limit minus
// actual, so 1,234,567.89 − 0.01 = 1,234,567.88.
TEST(R07G21OtherLimit, OverLimitRoomAndEquality) {
  struct Case {
    double actual, limit;
    const char* r07;  // excess text, or nullptr
    const char* g21;  // room text, or nullptr
  };
  const std::vector<Case> cases = {
      {200000, 200000, nullptr, nullptr},
      {250000.5, 200000, "50,000.50", nullptr},
      {150000, 200000, nullptr, "50,000.00"},
      {0, 0, nullptr, nullptr},
      {-10, 0, nullptr, nullptr},
      {0.01, 1234567.89, nullptr, "1,234,567.88"},
  };
  for (const auto& c : cases) {
    Books b;
    b.limit().other_actual = c.actual;
    b.limit().other_limit = c.limit;
    b.limit().base_five = 1800000;
    const auto r07 = b.find("R07");
    const auto g21 = b.find("G21");
    EXPECT_EQ(r07.has_value(), c.r07 != nullptr) << c.actual << " vs " << c.limit;
    EXPECT_EQ(g21.has_value(), c.g21 != nullptr) << c.actual << " vs " << c.limit;
    if (r07) {
      EXPECT_EQ(r07->title, std::string("其他相关费用超限额 ") + c.r07 + " 元");
    }
    if (g21) {
      EXPECT_EQ(g21->title, std::string("其他相关费用还有 ") + c.g21 + " 元限额未用满");
    }
  }
  Books b;
  b.limit().other_actual = 280000;
  b.limit().other_limit = 200000;
  b.limit().base_five = 1800000;
  // The limit text restates base_five × 10%/(1−10%): 1,800,000 × 10/90 = 200,000. The excess over
  // it is 80,000.
  EXPECT_EQ(b.find("R07")->detail,
            "实际发生 280,000.00 元，限额 200,000.00 元（＝五项之和 1,800,000.00 × 10%/(1-10%)），超出部分不得加计扣除。软件已按限额截断。");
  b.limit().other_actual = 180000;
  EXPECT_EQ(b.find("G21")->detail, "限额 200,000.00 元，实际只归集了 180,000.00 元。");
}

// The rule reads the stored products rather than computing them: entrust_os_x80 is 1,000,000 × 80%
// and the cap is 900,000 × 2/3. It fires only when the product exceeds the cap, and the 200,000
// difference appears in the title.
TEST(R08Overseas, AboveTwoThirdsOnly) {
  Books b;
  auto& l = b.limit();
  l.entrust_os = 1000000;
  l.entrust_os_x80 = 800000;
  l.domestic_qualified = 900000;
  l.entrust_os_cap = 600000;
  auto f = b.find("R08");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->title, "委托境外研发超 2/3 上限，200,000.00 元不得加计");
  EXPECT_EQ(f->detail,
            "委托境外 1,000,000.00 × 80% = 800,000.00 元，上限＝境内符合条件的研发费用 900,000.00 × 2/3 = 600,000.00 元。");

  // A cap exactly equal to the product stays quiet.
  l.entrust_os_cap = 800000;  // equal to the cap
  EXPECT_FALSE(b.find("R08"));
  l.entrust_os_cap = 0;
  l.entrust_os = 0;  // no overseas entrustment
  EXPECT_FALSE(b.find("R08"));
}

// All four hints are counted and summed: 1,200.5 + 300 + 0.25 + 100 = 1,600.75. The detail names
// only the first three, and the first is cut to 16 characters. Any positive special_income
// silences the rule.
TEST(R09SpecialIncome, HintsWithoutEnteredIncome) {
  Books b;
  EXPECT_FALSE(b.find("R09"));
  b.res.hints = {{"销售研发下脚料收入一批次含税价款结算", 1200.5, "其他业务收入", "a.xlsx:凭证"},
                 {"残次品处理", 300, "", "a.xlsx:凭证"},
                 {"样机销售", 0.25, "", "a.xlsx:凭证"},
                 {"边角料", 100, "", "a.xlsx:凭证"}};
  auto f = b.find("R09");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->title, "发现 4 条疑似特殊收入，但未做冲减");
  EXPECT_EQ(f->detail,
            "凭证摘要里出现：销售研发下脚料收入一批次含税价款、残次品处理、样机销售（合计约 1,600.75 元）。A107012 第46行「特殊收入部分」目前是 0。");
  b.extra().special_income = 0.01;
  EXPECT_FALSE(b.find("R09"));
}

// Years below 10 fire, shown rounded to a whole number, so 9.6 prints as 10 yet still fires. Zero,
// including negative zero, is treated as not entered, while negative years fire.
TEST(R10AmortYears, BelowTenYears) {
  struct Case {
    double years;
    const char* shown;  // nullptr when nothing fires
  };
  const std::vector<Case> cases = {{9.6, "10"}, {3, "3"}, {9.4, "9"}, {-2, "-2"}, {0, nullptr}, {-0.0, nullptr},
                                   {10, nullptr}, {15, nullptr}};
  for (const auto& c : cases) {
    Books b;
    b.extra().ia_amort_years = c.years;
    const auto f = b.find("R10");
    ASSERT_EQ(f.has_value(), c.shown != nullptr) << c.years;
    if (f) {
      EXPECT_EQ(f->title, std::string("研发形成无形资产的摊销年限 ") + c.shown + " 年，低于 10 年");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Ledger quality

TEST(Y11Structure, StrictBounds) {
  // Both bounds are strict, over a positive classified total: labour must be above 90% and
  // material below 2%. For example, 950,000 of 1,000,000 is 95% and 15,000 is 1.5%.
  struct Case {
    double labour, material, other;
    const char* detail;  // nullptr when nothing fires
  };
  const std::vector<Case> cases = {
      {90, 0, 10, nullptr},   // exactly 90%
      {95, 2, 3, nullptr},    // material exactly 2%
      {0, 0, 10, nullptr},    // no labour
      {-95, 0, -5, nullptr},  // total not positive
      {95, 0, 5, "人员人工 95.00 元占 95%，直接投入仅 0.00 元（0.0%）。"},
      {950000, 15000, 35000, "人员人工 950,000.00 元占 95%，直接投入仅 15,000.00 元（1.5%）。"},
  };
  for (const auto& c : cases) {
    Books b;
    if (c.labour) b.entry("2023-01-01", "1", "工资", c.labour, "labor");
    if (c.material) b.entry("2023-01-01", "2", "领料", c.material, "material");
    if (c.other) b.entry("2023-01-01", "3", "差旅", c.other, "other");
    b.entry("2023-01-01", "4", "未分类", 1000000, std::nullopt);  // unclassified: in no total
    const auto f = b.find("Y11");
    ASSERT_EQ(f.has_value(), c.detail != nullptr) << c.labour << "/" << c.material;
    if (!f) continue;
    EXPECT_EQ(f->title, "人员人工占 95%，直接投入几乎为零");
    EXPECT_EQ(f->detail, c.detail);
  }
}

// Needs at least one allocation row. It then reports the first warning about the working-hour
// ceiling, here the per-person one at index 1.
TEST(Y12Hours, FirstCeilingWarningOfTheAllocation) {
  Books b;
  EXPECT_FALSE(b.find("Y12"));
  rd_alloc::AllocResult a;
  a.warnings = {{Level::Yellow, "工时表里的这些项目在立项台账中找不到：X。"},
                {Level::Yellow, "张三 的研发工时合计 2,200 小时，超过制度工时上限 2,112 小时（176 小时/月 × 12 月）。"},
                {Level::Yellow, "全部研发工时合计 9,000 小时，超过全员制度工时上限 8,448 小时。"}};
  b.res.alloc = a;
  EXPECT_FALSE(b.find("Y12"));  // no rows: nothing was allocated
  b.res.alloc->rows.push_back(rd_alloc::AllocRow{});
  const auto f = b.find("Y12");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->title, "研发工时超过制度工时上限");
  EXPECT_EQ(f->detail, a.warnings[1].text);
  // Only the unrelated first warning remains after this, so the rule goes quiet.
  b.res.alloc->warnings.erase(b.res.alloc->warnings.begin() + 1, b.res.alloc->warnings.end());
  EXPECT_FALSE(b.find("Y12"));
}

// People are counted once each, by name, when they appear in the timesheets and also on a payroll
// row whose department is a production, sales or admin type. 张三's three rows count once, 李四 sits
// in R&D, and 赵六 has no hours, which leaves 张三 and 王五.
TEST(Y13Double, CountsPeopleNotPayrollRows) {
  Books b;
  b.res.timesheets = {{"张三", "P1", 100, 0, ""}, {"李四", "P1", 50, 0, ""}, {"王五", "P1", 50, 0, ""}};
  b.res.payroll = {{"张三", "生产车间", 5000, "", ""}, {"张三", "生产车间", 5000, "", ""},
                   {"张三", "生产车间", 5000, "", ""}, {"李四", "研发中心", 8000, "", ""},
                   {"赵六", "销售部", 6000, "", ""},   {"王五", "行政部", 4000, "", ""}};
  auto f = b.find("Y13");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->title, "2 名人员同时挂在非研发部门");
  EXPECT_EQ(f->detail, "这些人既出现在研发工时表里，工资表上的部门又是生产/销售/行政类：张三、王五");

  Books many;
  for (int i = 1; i <= 7; ++i) {
    const std::string who = "员工" + std::to_string(i);
    many.res.timesheets.push_back({who, "P1", 10, 0, ""});
    many.res.payroll.push_back({who, "仓储物流部", 1000, "", ""});
  }
  f = many.find("Y13");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->title, "7 名人员同时挂在非研发部门");
  // Seven names match, but only six are listed, followed by 等. 仓储物流部 counts as a non-R&D
  // department.
  EXPECT_EQ(f->detail, "这些人既出现在研发工时表里，工资表上的部门又是生产/销售/行政类：员工1、员工2、员工3、员工4、员工5、员工6　等");

  many.res.timesheets.clear();
  // Without timesheets no one can be on both sides.
  EXPECT_FALSE(many.find("Y13"));
}

// Fires when labour is positive and both the depreciation and amortisation sums are zero. In
// doubles, 0.1 + 0.2 − 0.3 is about 5.55e-17, yet the rule still treats it as zero.
TEST(Y14NoDepreciation, LabourWithoutDeprOrAmort) {
  struct Case {
    double labour;
    std::vector<double> depr;  // one entry per booking
    double amort;
    bool fires;
  };
  const std::vector<Case> cases = {
      {5000, {}, 0, true},
      {5000, {10}, 0, false},
      {5000, {}, 10, false},
      {0, {}, 0, false},
      {5000, {0.1, 0.2, -0.3}, 0, true},  // a booking and its reversal net to zero
  };
  for (const auto& c : cases) {
    Books b;
    if (c.labour) b.entry("2023-01-01", "1", "工资", c.labour, "labor");
    for (double d : c.depr) b.entry("2023-01-01", "2", "折旧", d, "depr");
    if (c.amort) b.entry("2023-01-01", "3", "摊销", c.amort, "amort");
    const auto f = b.find("Y14");
    ASSERT_EQ(f.has_value(), c.fires) << c.labour << "/" << c.depr.size() << "/" << c.amort;
    if (f) {
      EXPECT_EQ(f->detail, "人员人工 5,000.00 元，折旧与摊销均为 0。");
    }
  }
}

// Blank or punctuation-only summaries, bare words such as 凭证 and 转账, and empty text all count:
// that is 记-1, 2, 3, 7, 8 and 9. 凭证12 has content and unclassified 记-5 is skipped. Only the first
// five appear as examples.
TEST(Y15Summary, MeaninglessWordsOnClassifiedEntries) {
  Books b;
  b.entry("2023-01-01", "记-1", " ", 1);
  b.entry("2023-01-01", "记-2", "/", 1);
  b.entry("2023-01-01", "记-3", "凭证", 1);
  b.entry("2023-01-01", "记-4", "凭证12", 1);  // a voucher word and a number: has content
  b.entry("2023-01-01", "记-5", "无", 1, std::nullopt);  // unclassified: ignored
  b.entry("2023-01-01", "记-6", "研发领料", 1);
  b.entry("2023-01-01", "记-7", "", 1);
  b.entry("2023-01-01", "记-8", "转账", 1);
  b.entry("2023-01-01", "记-9", "-", 1);
  const auto f = b.find("Y15");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->title, "6 笔凭证摘要为空或无实质内容");
  EXPECT_EQ(f->detail, "例：记-1「 」、记-2「/」、记-3「凭证」、记-7「」、记-8「转账」");
}

// Dates equal to begin or end are inside the period, and an empty date is not reported.
// Unclassified 记-5 still counts, so the total is 100.25 + 200 = 300.25. A project without dates
// checks nothing.
TEST(Y16Period, BoundaryDatesAreInside) {
  Books b;
  const auto p = b.project("P1", "新材料", rd_project::EXPENSED, "2023-03-01", "2023-06-30");
  const auto open = b.project("P2", "无日期项目");
  b.group(p, {b.entry("2023-03-01", "记-1", "a", 10), b.entry("2023-06-30", "记-2", "b", 20),
              b.entry("2023-02-28", "记-3", "c", 100.25), b.entry("", "记-4", "d", 40),
              b.entry("2023-07-01", "记-5", "e", 200, std::nullopt)});
  b.group(open, {b.entry("2020-01-01", "记-6", "f", 5)});
  const auto f = b.find("Y16");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->title, "2 笔费用发生在项目起止期之外");
  EXPECT_EQ(f->detail, "合计 300.25 元。例：P1 新材料（费用化） 凭证记-3 日期 2023-02-28；P1 新材料（费用化） 凭证记-5 日期 2023-07-01");

  Books start_only;
  const auto q = start_only.project("", "只有开始", rd_project::EXPENSED, "2023-05-01", "");
  std::vector<VoucherEntry*> es;
  for (int i = 1; i <= 5; ++i) es.push_back(start_only.entry("2023-04-2" + std::to_string(i), std::to_string(i), "x", 1));
  // Five early entries fire while the 2024 one does not, and the examples stop at four.
  es.push_back(start_only.entry("2024-12-31", "9", "x", 1));  // no end date: never late
  start_only.group(q, es);
  const auto g = start_only.find("Y16");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->title, "5 笔费用发生在项目起止期之外");
  EXPECT_EQ(g->detail,
            "合计 5.00 元。例：只有开始（费用化） 凭证1 日期 2023-04-21；只有开始（费用化） 凭证2 日期 2023-04-22；"
            "只有开始（费用化） 凭证3 日期 2023-04-23；只有开始（费用化） 凭证4 日期 2023-04-24");
}

// Names that differ only in digits, brackets, phase words or dates fall into one group. Names that
// fold to fewer than four characters take no part. With four groups, the title says 4 while the
// detail lists only three.
TEST(Y17Similar, FoldedNamesGroupProjects) {
  Books b;
  b.project("P1", "智能检测系统一期");
  b.project("P2", "智能检测系统（二期）");
  b.project("P3", "新型电池材料");
  b.project("P4", "智能检测系统第3版");
  b.project("P5", "AI一期");  // folds to two characters: takes no part
  b.project("P6", "AI二期");
  b.project("P8", "智能体一期");  // three characters: still too short
  b.project("P9", "智能体二期");
  b.project("P7", "新型电池材料 2023-05");
  auto f = b.find("Y17");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->title, "2 组项目名称高度相似");
  EXPECT_EQ(f->detail, "智能检测系统一期、智能检测系统（二期）、智能检测系统第3版；新型电池材料、新型电池材料 2023-05");

  Books both_types;  // one project under both expenditure types is one member
  both_types.project("P1", "智能检测系统");
  // The same code and name under the other expenditure type counts as one member, so no group
  // forms.
  both_types.project("P1", "智能检测系统", rd_project::CAPITALISED);
  EXPECT_FALSE(both_types.find("Y17"));

  Books four;
  const char* bases[] = {"甲乙丙丁", "戊己庚辛", "子丑寅卯", "辰巳午未"};
  for (const char* base : bases) {
    four.project("", std::string(base) + "一期");
    four.project("", std::string(base) + "二期");
  }
  f = four.find("Y17");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->title, "4 组项目名称高度相似");
  EXPECT_EQ(f->detail, "甲乙丙丁一期、甲乙丙丁二期；戊己庚辛一期、戊己庚辛二期；子丑寅卯一期、子丑寅卯二期");
}

// Ideographic and ASCII spaces, tabs, full-width digits, dashes, 版 and Chinese-numeral phase words
// all fold away. Roman numerals are kept, so Ⅰ and Ⅱ stay apart, and an empty name joins nothing.
TEST(Y17Similar, EveryFoldedCharacterClass) {
  struct Case {
    std::vector<std::string> names;
    const char* detail;  // nullptr when the names stay apart
  };
  const std::vector<Case> cases = {
      {{"智能检测系统　５号", "智能检测系统(1)"}, "智能检测系统　５号、智能检测系统(1)"},  // ideographic space, full-width digit
      {{"新材料研发第十一期", "新材料-研发 版"}, "新材料研发第十一期、新材料-研发 版"},
      {{"新材料研发\t（七）", "新材料研发"}, "新材料研发\t（七）、新材料研发"},
      {{"检测系统Ⅰ", "检测系统Ⅱ"}, nullptr},  // Roman numerals are not folded
      {{"ABC一期", "ABC二期"}, nullptr},        // three characters remain
      {{"", "新材料研发"}, nullptr},
  };
  for (const auto& c : cases) {
    Books b;
    for (size_t i = 0; i < c.names.size(); ++i) {
      std::string code = "P";
      code += std::to_string(i);
      b.project(code, c.names[i]);
    }
    const auto f = b.find("Y17");
    ASSERT_EQ(f.has_value(), c.detail != nullptr) << c.names[0];
    if (!f) continue;
    EXPECT_EQ(f->title, "1 组项目名称高度相似");
    EXPECT_EQ(f->detail, c.detail);
  }
}

// The project amount sums only classified entries, leaving the 9,000,000 entry out. The rule fires
// at 1,000,000 or more with one or two people, but not with zero or three.
TEST(Y18Scale, LargeProjectFewPeople) {
  struct Case {
    double amount;
    int people;
    const char* shown;  // the amount as the detail writes it; nullptr when nothing fires
  };
  const std::vector<Case> cases = {{1000000, 2, "1,000,000.00"}, {1234567.8, 1, "1,234,567.80"},
                                   {999999.99, 1, nullptr},       {5000000, 3, nullptr},
                                   {5000000, 0, nullptr}};
  for (const auto& c : cases) {
    Books b;
    const auto p = b.project("P1", "大项目");
    b.group(p, {b.entry("2023-01-01", "1", "工资", c.amount, "labor"),
                b.entry("2023-01-01", "2", "未分类", 9000000, std::nullopt)});
    for (int i = 0; i < c.people; ++i) b.res.timesheets.push_back({"人" + std::to_string(i), "大项目", 10, 0, ""});
    // Timesheet rows are matched to the project by its name, so a row filed under the code P1 adds
    // no one.
    b.res.timesheets.push_back({"他人", "P1", 10, 0, ""});  // by code: not counted
    const auto f = b.find("Y18");
    ASSERT_EQ(f.has_value(), c.shown != nullptr) << c.amount << "/" << c.people;
    if (!f) continue;
    EXPECT_EQ(f->title, "项目投入规模与参与人数不匹配");
    EXPECT_EQ(f->detail, std::string("P1 大项目（费用化） 投入 ") + c.shown + " 元，工时表里只有 " +
                             std::to_string(c.people) + " 人");
  }
}

// The span counts calendar months inclusively, from the earliest to the latest date, and blank
// dates are skipped. A span of 10 (Jan–Oct) fires while 11 (Jan–Nov, or Jun 2022–Apr 2023) does
// not; Dec–Jan across years gives 2.
TEST(Y19Coverage, SpanInMonthsAcrossYears) {
  struct Case {
    std::vector<std::string> dates;
    int span;  // 0 when nothing fires
  };
  const std::vector<Case> cases = {
      {{"2023-11-15", "2023-01-03", ""}, 0},
      {{"2023-10-31", "2023-01-01"}, 10},
      {{"2023-01-31", "2022-12-01"}, 2},
      {{"2023-05-05"}, 1},
      {{"2022-06-01", "2023-04-30"}, 0},
      {{""}, 0},
  };
  for (const auto& c : cases) {
    Books b;
    for (const auto& d : c.dates) b.entry(d, "1", "x", 1);
    const auto f = b.find("Y19");
    ASSERT_EQ(f.has_value(), c.span != 0) << c.dates.front();
    if (!f) continue;
    EXPECT_EQ(f->title, "账套只覆盖 " + std::to_string(c.span) + " 个月，属于期中数据");
  }
  Books b;
  b.entry("2023-01-31", "1", "x", 1);
  b.entry("2022-12-01", "2", "x", 1);
  EXPECT_EQ(b.find("Y19")->detail, "凭证日期从 2022-12-01 到 2023-01-31。本次测算的是这段期间的数，不是全年数。");
}

// A slash-form date makes the rule throw invalid_argument, which the engine reports as a yellow
// failed-rule finding.
TEST(Y19Coverage, UnreadableDateIsReportedAsAFailedRule) {
  Books b;
  b.entry("2023-01-31", "1", "x", 1);
  b.entry("2023/1/5", "2", "x", 1);
  const auto f = b.find("Y19");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->level, Level::Yellow);
  EXPECT_EQ(f->title, "规则 Y19 执行失败");
  EXPECT_EQ(f->detail.rfind("invalid_argument: ", 0), 0u);
}

// Both variants of P1 exist from the start, but the rule fires only once each one has grouped
// entries. The detail names the project, not its code.
TEST(Y20Captype, BothTypesUnderOneName) {
  Books b;
  const auto a1 = b.project("P1", "新材料");
  const auto a2 = b.project("P1", "新材料", rd_project::CAPITALISED);
  const auto c = b.project("P2", "旧工艺");
  b.group(a1, {b.entry("2023-01-01", "1", "x", 1)});
  b.group(c, {b.entry("2023-01-01", "2", "x", 1)});
  EXPECT_FALSE(b.find("Y20"));
  b.group(a2, {b.entry("2023-01-01", "3", "x", 1)});
  const auto f = b.find("Y20");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->title, "1 个项目同时存在费用化与资本化支出");
  EXPECT_EQ(f->detail, "新材料");
}

// ---------------------------------------------------------------------------------------------
// Opportunities

TEST(G22Legacy, UniformMethodGain) {
  Books b;
  b.limit().other_allowed = 180000;
  b.limit().other_legacy = 138888.89;
  auto f = b.find("G22");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->title, "现行算法比旧算法多加计 41,111.11 元");
  EXPECT_EQ(f->detail, "按 97号公告的逐项目旧算法只能加计 138,888.89 元，按现行的全部项目统一计算可加计 180,000.00 元。");
  b.limit().other_legacy = 180000;
  EXPECT_FALSE(b.find("G22"));
}

// Fires when the number is blank (a full-width space counts as blank), is_hitech is not read as
// yes, and revenue is at most 200,000,000. TRUE is not taken as yes, while 200,000,000.01 stays
// quiet.
TEST(G23Sme, NumberHighTechAndRevenue) {
  struct Case {
    std::string number, hitech;
    double revenue;
    bool fires;
  };
  const std::vector<Case> cases = {
      {"", "否", 0, true},           {"　", "否", 0, true},      {"2023440100A0001", "否", 0, false},
      {"", "是", 0, false},          {"", "是", 5e8, false},      {"", "否", 200000000, true},
      {"", "否", 200000000.01, false}, {"", "TRUE", 1000, true},
  };
  for (const auto& c : cases) {
    Books b;
    b.extra().sme_tech_no = c.number;
    b.extra().set("is_hitech", c.hitech);
    b.extra().revenue = c.revenue;
    const auto f = b.find("G23");
    ASSERT_EQ(f.has_value(), c.fires) << c.number << "/" << c.hitech << "/" << c.revenue;
    if (f) {
      EXPECT_EQ(f->title, "未填科技型中小企业入库编号");
    }
  }
}

TEST(G24Retro, AlwaysThere) {
  Books b;
  const auto f = b.find("G24");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->level, Level::Green);
  EXPECT_EQ(f->title, "往年符合条件但未享受的，最长可追溯 3 年");
}

}  // namespace

// The policy basis each rule prints, word for word: the unified limit is an announcement of the
// tax administration alone; the ten-year floor comes from the implementing regulations.
TEST(RuleBasis, CitationsAsPublished) {
  // This state makes R07, R10 and G22 all fire, so each has a basis to compare. The last loop
  // checks that no finding's basis credits No. 28 of 2021 to the joint finance-and-tax issuer.
  Books b;
  b.limit().other_actual = 280000;
  b.limit().other_limit = 200000;
  b.limit().base_five = 1800000;
  b.limit().other_allowed = 200000;
  b.limit().other_legacy = 150000;
  b.extra().ia_amort_years = 5;
  struct Case {
    const char* code;
    const char* basis;
  };
  const Case cases[] = {
      {"R07", "国家税务总局公告2021年第28号：全部研发项目的其他相关费用限额＝全部研发项目的人员人工等五项费用之和×10%/(1-10%)"},
      {"R10", "《企业所得税法实施条例》第六十七条（摊销年限不得低于 10 年）；财政部 税务总局公告2023年第7号（按成本 200% 摊销）"},
      {"G22", "国家税务总局公告2021年第28号已将其他相关费用限额改为「全部研发项目统一计算」，97号公告的逐项目计算规定同时废止"},
  };
  for (const auto& c : cases) {
    const auto f = b.find(c.code);
    ASSERT_TRUE(f) << c.code;
    EXPECT_EQ(f->basis, c.basis) << c.code;
  }
  for (const auto& f : b.run())
    EXPECT_EQ(f.basis.find("财政部 税务总局公告2021年第28号"), std::string::npos) << f.code;
}

// The ** markers are removed from title, detail and action but left in basis. Row 0 is the report
// heading, and row 3 carries the finding in columns 1–5.
TEST(Workbook, FindingsWorkbookDropsEmphasisButKeepsItInTheBasis) {
  TempDir dir;
  Finding f(Level::Red, "R01", "**不得**加计");
  f.detail = "明细**重点**";
  f.basis = "财税〔2015〕119号 **第一条**";
  f.action = "**补充**材料";
  // file_name builds 风险体检报告_<year>.xlsx, and write_workbook returns the path it wrote, which the
  // test then reads back.
  const std::string path = rd_check::write_workbook((dir / rd_check::file_name("2024")).string(), {f}, "2024");
  EXPECT_TRUE(path.size() > 0 && fs::path(path).filename() == "风险体检报告_2024.xlsx");
  auto sheets = rd_io::detail::read_xlsx(path);
  ASSERT_EQ(sheets.size(), 1u);
  const auto& rows = sheets[0].rows;
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[0][0].as_text(), "研发费用加计扣除\u3000风险体检报告\u30002024年度");
  EXPECT_EQ(rd_io::cell_str(rows[3][1]), "红 · 必须改");
  EXPECT_EQ(rd_io::cell_str(rows[3][2]), "不得加计");
  EXPECT_EQ(rd_io::cell_str(rows[3][3]), "明细重点");
  EXPECT_EQ(rd_io::cell_str(rows[3][4]), "财税〔2015〕119号 **第一条**");
  EXPECT_EQ(rd_io::cell_str(rows[3][5]), "补充材料");
}

// What follows the tax year: G23 says no row depends on the number from 2024 on and keeps the
// A107010 rows before; R10 names the multiple of the enterprise's rate.
TEST(ByTaxYear, G23WordingAndR10Multiple) {
  // From 2024 on, G23 says the number changes no row; for 2023 it keeps the A107010 row mapping.
  // R10 prints 220% when is_ic_or_machine_tool is set and 200% otherwise.
  struct Case {
    const char* year;
    bool listed;
    const char* g23_detail;
    const char* g23_basis;
    const char* r10_basis;
  } cases[] = {
      {"2024", false, "自 2024 年度起 A107010 已取消，入库编号不再改变申报表的任何行次", "国家税务总局公告2025年第1号",
       "财政部 税务总局公告2023年第7号（按成本 200% 摊销）"},
      {"2025", true, "A107010 已取消", "财税〔2018〕76号",
       "财政部 税务总局 国家发展改革委 工业和信息化部公告2023年第44号（按成本 220% 摊销）"},
      {"2023", false, "科技型中小企业的入库编号会影响申报表的行次对应关系", "决定第51行对应 A107010 的第26行还是第27行",
       "财政部 税务总局公告2023年第7号（按成本 200% 摊销）"},
  };
  for (const auto& c : cases) {
    Books b;
    b.res.year = c.year;
    b.extra().ia_amort_years = 5;
    b.extra().is_ic_or_machine_tool = c.listed;
    const auto g23 = b.find("G23");
    ASSERT_TRUE(g23) << c.year;
    EXPECT_NE(g23->detail.find(c.g23_detail), std::string::npos) << c.year << " " << g23->detail;
    EXPECT_NE(g23->basis.find(c.g23_basis), std::string::npos) << c.year << " " << g23->basis;
    const auto r10 = b.find("R10");
    ASSERT_TRUE(r10) << c.year;
    EXPECT_NE(r10->basis.find(c.r10_basis), std::string::npos) << c.year << " " << r10->basis;
    EXPECT_NE(r10->detail.find(c.listed ? "220%" : "200%"), std::string::npos) << c.year;
  }
}
