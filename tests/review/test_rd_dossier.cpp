/*
 * Tests the dossier module. assess turns a pipeline Result into 19 checklist items in the order of
 * ALL_ITEMS, each with a state and a note decided by what the run read. stats counts those items
 * by state. write_checklist lays the items out as one xlsx sheet, which the tests read back
 * through xlsx_layout::Book. zip_package packs an output folder into one archive, which the tests
 * open with libzip or parse byte by byte. The Facts and result helpers build a minimal Result from
 * a few flags, so each case names only the facts that decide the states it checks.
 */
#include "review/rd_dossier.h"

#include <sys/resource.h>

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>

#include "pipeline/rd_result.h"
#include "test_support.h"
#include "xlsx_layout.h"
#include "util/xlsx_style.h"

namespace fs = std::filesystem;
using rd_dossier::Item;

namespace {

// What a run saw, as the dossier reads it from a result.
struct Facts {
  std::vector<rd_adapters::SheetKind> kinds{};  // kinds of the sheets read; {} so designated initializers may leave it out
  // Copied into the limit result: a nonzero entrust_os makes A3 and the B items need preparing, a
  // nonzero entrust_cn makes A3 apply, and a nonzero row42 makes C5 apply.
  double entrust_cn = 0, entrust_os = 0, row42 = 0;
  // When false, result() leaves res.limit unset, as in an analysis that stopped before the limit
  // step.
  bool limit = true;
  // Adds one allocation row; together with a timesheet sheet this makes A4 已生成.
  bool allocated = false;
  bool apart = false;  // the statement's split differs from the ledgers'
  // Adds a grouped entry keyed to project P1, which makes A6 and B4 已生成.
  bool ledger = false;
  // Sets res.form, which makes C1 已生成.
  bool form = false;
  std::vector<bool> auto_projects{};  // one project per flag
};

// Builds the Result that assess reads. It adds one empty sheet per kind, each detected as that
// kind, and sets the limit only when run.limit is true. The allocation is always set, but it stays
// empty unless allocated or apart is set. There is always one grouped entry without a key, plus a
// keyed one when ledger is set. The form is added only when form is set, and there is one project
// per auto flag.
rd_result::Result result(const Facts& run) {
  rd_result::Result res;
  // The sheets are sized before the loop so the pointers stored in detected stay valid; growing
  // the vector afterwards could move its elements and leave them dangling.
  res.sheets.resize(run.kinds.size());
  for (size_t i = 0; i < run.kinds.size(); ++i) {
    rd_adapters::Detection d;
    d.kind = run.kinds[i];
    res.detected.emplace_back(&res.sheets[i], d);
  }
  if (run.limit) {
    rd_limit::LimitResult lim;
    lim.entrust_cn = run.entrust_cn;
    lim.entrust_os = run.entrust_os;
    lim.row42 = run.row42;
    res.limit = lim;
  }
  rd_alloc::AllocResult alloc;
  if (run.allocated) alloc.rows.push_back(rd_alloc::AllocRow{});
  // One ledger comparison with statement and ledger amounts of 100,000 and 50,000 and its last
  // field set; this is what turns A4's state into the inconsistent one.
  if (run.apart) alloc.vs_ledgers.push_back({"RD01 项目", 100'000, 50'000, true});
  res.alloc = alloc;
  res.grouped.push_back({std::nullopt, {}});
  if (run.ledger) res.grouped.push_back({rd_project::ProjectKey{"P1", rd_project::EXPENSED}, {}});
  if (run.form) res.form = rd_form::Form{};
  for (bool a : run.auto_projects) {
    rd_project::Project p;
    p.auto_ = a;
    res.projects.push_back(p);
  }
  return res;
}

// Looks an item up by code and throws out_of_range naming the code, so a missing item fails the
// test instead of yielding a bogus reference.
const Item& find(const std::vector<Item>& items, const std::string& code) {
  for (const auto& it : items)
    if (it.code == code) return it;
  throw std::out_of_range(code);
}

}  // namespace

TEST(Dossier, ItemTableInOrder) {
  // Nineteen items: seven A, seven B and five C, in that order.
  ASSERT_EQ(rd_dossier::ALL_ITEMS.size(), 19u);
  std::string codes;
  for (const auto& d : rd_dossier::ALL_ITEMS) codes += std::string(d.code) + " ";
  EXPECT_EQ(codes, "A1 A2 A3 A4 A5 A6 A7 B1 B2 B3 B4 B5 B6 B7 C1 C2 C3 C4 C5 ");
  EXPECT_STREQ(rd_dossier::ITEMS_B[0].group, "委托境外");
  EXPECT_STREQ(rd_dossier::ITEMS_A[4].group, "集中研发");
  // Citations as published: the unified ledger rules and the ten-year floor of the regulations.
  EXPECT_STREQ(rd_dossier::ITEMS_A[5].basis, "指引2.0 第六章（三）1.（6）；国家税务总局公告2021年第28号");
  EXPECT_STREQ(rd_dossier::ITEMS_C[4].basis,
               "财政部 税务总局公告2023年第7号：无形资产按成本 200% 摊销；《企业所得税法实施条例》第六十七条：年限不低于 10 年");
}

TEST(Dossier, BareRunStates) {
  // An analysis that stopped early: no limit, no form, no sheets, no ledger.
  auto items = rd_dossier::assess(result({.limit = false}));
  // Even a bare run gets all 19 items back.
  ASSERT_EQ(items.size(), 19u);
  struct Expect {
    const char* code;
    const char* state;
    const char* note;
  };
  const Expect expected[] = {
      {"A1", "需准备", "未导入立项台账，或部分项目是软件反推的"},
      {"A2", "需准备", ""},
      {"A3", "不适用", "本年无委托/合作研发费用"},
      {"A4", "需准备", "缺考勤/工时表，无法生成人员费用分配说明"},
      {"A5", "不适用", "仅集团集中研发适用；如涉及请自行准备"},
      {"A6", "需准备", "本次未生成辅助账"},
      {"A7", "可选", "非必需件：已取得鉴定意见的留存备查即可"},
      {"B1", "不适用", "本年无委托境外研发费用"},
      {"B2", "需准备", ""},
      {"B3", "不适用", "本年无委托境外研发费用"},
      {"B4", "需准备", "本次未生成辅助账"},
      {"B5", "不适用", "本年无委托境外研发费用"},
      {"B6", "不适用", "本年无委托境外研发费用"},
      {"B7", "不适用", "本年无委托境外研发费用"},
      {"C1", "需准备", ""},
      {"C2", "需准备", ""},
      {"C3", "需准备", ""},
      {"C4", "需准备", ""},
      {"C5", "不适用", "本年无资本化结转"},
  };
  // Besides state and note, each item's name, basis and how match the ALL_ITEMS entry at the same
  // position.
  for (size_t i = 0; i < 19; ++i) {
    EXPECT_EQ(items[i].code, expected[i].code);
    EXPECT_EQ(items[i].state, expected[i].state) << expected[i].code;
    EXPECT_EQ(items[i].note, expected[i].note) << expected[i].code;
    EXPECT_EQ(items[i].name, rd_dossier::ALL_ITEMS[i].name);
    EXPECT_EQ(items[i].basis, rd_dossier::ALL_ITEMS[i].basis);
    EXPECT_EQ(items[i].how, rd_dossier::ALL_ITEMS[i].how);
  }
}

TEST(Dossier, StatesFollowTheFacts) {
  struct Case {
    const char* what;
    Facts run;
    std::map<std::string, std::pair<std::string, std::string>> expect;  // code -> (state, note)
  };
  // Each case checks only the codes it lists. One auto project among registered ones keeps A1 at
  // 需准备 even though a Project sheet was read. A row42 of 123456.78 shows in C5's note as
  // 123,456.78, with thousands separators and two decimals. apart changes both A4's state and its
  // note.
  const Case cases[] = {
      {"no entrustment, payroll and a ledger",
       {.kinds = {rd_adapters::SheetKind::Voucher, rd_adapters::SheetKind::Payroll}, .ledger = true},
       {{"A3", {"不适用", "本年无委托/合作研发费用"}},
        {"B1", {"不适用", "本年无委托境外研发费用"}},
        {"B7", {"不适用", "本年无委托境外研发费用"}},
        {"A2", {"有依据", "导入的工时表/工资表可佐证研发人员构成，正式名单仍需企业出具"}},
        {"B2", {"有依据", "导入的工时表/工资表可佐证研发人员构成，正式名单仍需企业出具"}},
        {"A6", {"已生成", "本次已按 2021版官方样式生成辅助账与汇总表"}},
        {"B4", {"已生成", "本次已按 2021版官方样式生成辅助账与汇总表"}},
        {"C4", {"需准备", ""}}}},
      {"overseas entrustment without contracts",
       {.kinds = {rd_adapters::SheetKind::Voucher}, .entrust_os = 10'000},
       {{"A3", {"需准备", "本年有委托研发费用，但未导入合同台账"}},
        {"B1", {"需准备", ""}},
        {"B3", {"需准备", ""}},
        {"B5", {"需准备", ""}},
        {"B6", {"需准备", ""}},
        {"B7", {"可选", "非必需件：已取得鉴定意见的留存备查即可"}}}},
      {"domestic entrustment with a contract register",
       {.kinds = {rd_adapters::SheetKind::Voucher, rd_adapters::SheetKind::Contract}, .entrust_cn = 10'000},
       {{"A3", {"有依据", "已导入委托研发合同台账，需确认技术合同登记号齐全"}}, {"B1", {"不适用", "本年无委托境外研发费用"}}}},
      {"register and registered projects only",
       {.kinds = {rd_adapters::SheetKind::Project}, .auto_projects = {false, false}},
       {{"A1", {"有依据", "已导入立项台账，正式的计划书与决议文件仍需企业留存"}}}},
      {"register plus a project inferred from a voucher",
       {.kinds = {rd_adapters::SheetKind::Project}, .auto_projects = {false, true}},
       {{"A1", {"需准备", "未导入立项台账，或部分项目是软件反推的"}}}},
      {"only the placeholder project",
       {.kinds = {rd_adapters::SheetKind::Voucher}, .auto_projects = {true}},
       {{"A1", {"需准备", "未导入立项台账，或部分项目是软件反推的"}}}},
      {"timesheets, materials, allocation and form",
       {.kinds = {rd_adapters::SheetKind::Timesheet, rd_adapters::SheetKind::Material}, .allocated = true, .form = true},
       {{"A2", {"有依据", "导入的工时表/工资表可佐证研发人员构成，正式名单仍需企业出具"}},
        {"C4", {"有依据", "已导入工时表，原始考勤记录仍需企业留存"}},
        {"C3", {"有依据", "已导入领料/出入库明细"}},
        {"A4", {"已生成", "人员部分已按工时法生成《费用分配说明》；仪器设备与无形资产的使用记录仍需企业编制"}},
        {"C1", {"已生成", "本次已生成 A107012 填报值与表内校验"}}}},
      {"capitalised amount this year",
       {.row42 = 123'456.78},
       {{"C5", {"需准备", "本年有资本化金额 123,456.78 元，需准备无形资产确认与摊销计算表"}},
        {"A5", {"不适用", "仅集团集中研发适用；如涉及请自行准备"}},
        {"A7", {"可选", "非必需件：已取得鉴定意见的留存备查即可"}},
        {"C2", {"需准备", ""}}}},
      {"a statement that splits the wages otherwise than the ledgers",
       {.kinds = {rd_adapters::SheetKind::Timesheet}, .allocated = true, .apart = true},
       {{"A4", {"已生成，与辅助账不一致，需说明",
                "《费用分配说明》按工时分摊的人员人工费用与辅助账按凭证归集的金额不一致，需在说明中写明原因或调整辅助核算；仪器设备与无形资产的使用记录仍需企业编制"}}}},
  };
  for (const auto& c : cases) {
    auto items = rd_dossier::assess(result(c.run));
    for (const auto& [code, sn] : c.expect) {
      const Item& it = find(items, code);
      EXPECT_EQ(it.state, sn.first) << c.what << " " << code;
      EXPECT_EQ(it.note, sn.second) << c.what << " " << code;
    }
  }
}

TEST(Dossier, Stats) {
  auto s = rd_dossier::stats(rd_dossier::assess(result({.kinds = {rd_adapters::SheetKind::Project, rd_adapters::SheetKind::Timesheet}, .allocated = true})));
  // A1 有依据, A2 有依据, A3 不适用, A4 已生成, ... in order of first appearance
  ASSERT_EQ(s.by_state.size(), 5u);
  EXPECT_EQ(s.by_state[0], (std::pair<std::string, int>{"有依据", 4}));  // A1, A2, B2, C4
  EXPECT_EQ(s.by_state[1].first, "不适用");
  EXPECT_EQ(s.by_state[2].first, "已生成");
  EXPECT_EQ(s.by_state[3].first, "需准备");
  // The optional expert opinion is not among the items to prepare.
  EXPECT_EQ(s.by_state[4], (std::pair<std::string, int>{"可选", 1}));
  int total = 0;
  // Every item falls under exactly one state, so the counts sum to 19.
  for (const auto& [state, n] : s.by_state) total += n;
  EXPECT_EQ(total, 19);
  // to_prepare is the count of 需准备 alone; an empty item list gives zero.
  EXPECT_EQ(s.to_prepare, s.by_state[3].second);
  EXPECT_GE(s.to_prepare, 1);
  EXPECT_EQ(rd_dossier::stats({}).to_prepare, 0);
}

TEST(DossierChecklist, Layout) {
  test_support::TempDir dir;
  auto items = rd_dossier::assess(result({.kinds = {rd_adapters::SheetKind::Payroll}, .ledger = true, .form = true}));
  // The checklist goes into a subfolder that doesn't exist yet, and write_checklist returns the
  // path it wrote, so the writer creates the folder.
  const auto path = (dir / "备查" / "留存备查资料清单_2023.xlsx").string();
  EXPECT_EQ(rd_dossier::write_checklist(path, items, "2023", "某某科技有限公司"), path);
  xlsx_layout::Book b(path);
  EXPECT_EQ(b.sheet_names(), (std::vector<std::string>{"备查资料清单"}));
  EXPECT_TRUE(b.grid_hidden());
  // Widths of columns A to G, one per header in row 3.
  const double widths[] = {7, 16, 46, 10, 34, 40, 52};
  for (int c = 0; c < 7; ++c) EXPECT_EQ(b.width(c + 1), widths[c]) << c;
  EXPECT_EQ(b.value("A1"), "研发费用加计扣除　留存备查资料清单　2023年度");
  EXPECT_EQ(b.style("A1").size, 15);
  EXPECT_EQ(b.heights.at(1), 26);
  EXPECT_EQ(b.heights.at(2), std::max(32.0, xlsx_style::lines_height(xlsx_style::lines(b.value("A2"), 205, 11), 11)));  // raised to fit the wrapped intro
  EXPECT_EQ(b.value("A2"),
            "某某科技有限公司　　依据《研发费用加计扣除政策执行指引（2.0版）》第六章第（三）项。"
            "留存期限：自享受优惠事项当年的企业所得税汇算清缴期结束次日起保留 10 年（国家税务总局公告2018年第23号）。"
            "企业对留存备查资料的真实性、合法性承担法律责任。");
  const char* heads[] = {"编号", "适用情形", "资料名称", "状态", "本次情况说明", "政策依据", "怎么准备"};
  for (int c = 0; c < 7; ++c) {
    // Builds A3 through G3; the header row is row 3, after the title and intro rows.
    const std::string ref = std::string(1, char('A' + c)) + "3";
    EXPECT_EQ(b.value(ref), heads[c]);
    EXPECT_EQ(b.style(ref).fill, "FFF2F2F2");
    EXPECT_TRUE(b.style(ref).bold);
  }
  // items on rows 4..22; emphasis marks removed from name and how
  EXPECT_EQ(b.value("A4"), "A1");
  EXPECT_EQ(b.style("A4").halign, "center");
  // Item i (counting from zero) sits on row i + 4, so C7 holds the full name of item A4.
  EXPECT_EQ(b.value("C7"),
            "从事研发活动的人员（含外聘）和用于研发活动的仪器、设备、无形资产的费用分配说明（包括工作使用情况记录及费用分配计算证据材料）");
  // G4 holds A1's how text, with its ** emphasis markers removed and its words kept.
  EXPECT_EQ(b.value("G4").find("**"), std::string::npos);
  EXPECT_NE(b.value("G4").find("无需事先经科技部门鉴定"), std::string::npos);
  EXPECT_EQ(b.value("A22"), "C5");
  struct Fill {
    const char* ref;
    const char* state;
    const char* fill;
  };
  // Each state has its own fill and a bold value; 可选 and 不适用 share one fill.
  const Fill fills[] = {{"D9", "已生成", "FFD6EFDC"},    // A6
                        {"D5", "有依据", "FFFFF2CC"},    // A2
                        {"D10", "可选", "FFEDEDED"},     // A7
                        {"D7", "需准备", "FFFFD9D6"},    // A4
                        {"D8", "不适用", "FFEDEDED"}};   // A5
  for (const auto& f : fills) {
    EXPECT_EQ(b.value(f.ref), f.state) << f.ref;
    EXPECT_EQ(b.style(f.ref).fill, f.fill) << f.ref;
    EXPECT_TRUE(b.style(f.ref).bold) << f.ref;
  }
  EXPECT_TRUE(b.style("E5").wrap);
  EXPECT_TRUE(b.style("E5").boxed);
  // Row 23 stays blank between the last item on row 22 and the legend on row 24, which opens with
  // the meaning of 已生成 in a smaller font.
  EXPECT_EQ(b.value("A23"), "");
  EXPECT_EQ(b.value("A24").rfind("状态说明：已生成＝本软件本次产出了该文件；", 0), 0u);
  EXPECT_EQ(b.style("A24").size, 9);
  EXPECT_EQ(b.style("A24").color, "FF808080");
  // Title, intro and legend each span all seven columns.
  for (const char* m : {"A1:G1", "A2:G2", "A24:G24"})
    EXPECT_TRUE(b.merges.count(m)) << m;
}

TEST(DossierChecklist, EmptyYearAndCompanyAndUnknownState) {
  test_support::TempDir dir;
  std::vector<Item> items = {{"X1", "通用", "资料", "其他", "", "", ""}};
  const auto path = (dir / "c.xlsx").string();
  // Year and company left at their defaults: the title keeps 年度 with no year before it, and the
  // intro starts straight from the two ideographic spaces.
  rd_dossier::write_checklist(path, items);
  xlsx_layout::Book b(path);
  EXPECT_EQ(b.value("A1"), "研发费用加计扣除　留存备查资料清单　年度");
  EXPECT_EQ(b.value("A2").rfind("　　依据《研发费用加计扣除政策执行指引（2.0版）》", 0), 0u);
  // A state outside the known five still gets written, with the FFFFFFFF fill.
  EXPECT_EQ(b.style("D4").fill, "FFFFFFFF");
  // With one item on row 4, the blank row is 5 and the legend moves to row 6, so the legend's row
  // follows the item count.
  EXPECT_EQ(b.value("A6").rfind("状态说明：", 0), 0u);
}

// ---------------------------------------------------------------------------------------------
// Package zip

namespace {

struct Entry {
  std::string data;
  // Stays -1 until read_zip fills in the entry's compression method.
  int method = -1;
};

// Reads each entry's bytes and compression method into a map keyed by entry name; an archive that
// cannot be opened throws.
std::map<std::string, Entry> read_zip(const std::string& path) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) throw std::runtime_error("cannot open zip " + path);
  std::map<std::string, Entry> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    Entry e;
    e.method = st.comp_method;
    e.data.resize(st.size);
    zip_file_t* f = zip_fopen_index(z, i, 0);
    // The read is skipped for empty entries such as stray.txt, leaving data empty.
    if (st.size) zip_fread(f, e.data.data(), st.size);
    zip_fclose(f);
    out[st.name] = e;
  }
  zip_close(z);
  return out;
}

}  // namespace

TEST(Package, PacksEveryFileOnceAndReplacesTheOldArchive) {
  test_support::TempDir dir;
  const fs::path out = dir / "研发费用申报包_2023";
  fs::create_directories(out / "辅助账" / "P1");
  fs::create_directories(out / "备查");
  // An empty folder, which must not turn into a folder entry.
  fs::create_directories(out / "空文件夹");
  const std::map<std::string, std::string> files = {
      {"研发费用报告_2023.html", std::string(5000, 'x')},
      {"辅助账/汇总表.xlsx", "summary"},
      {"辅助账/P1/辅助账.xlsx", "ledger"},
      {"备查/留存备查资料清单_2023.xlsx", "checklist"},
      {"stray.txt", ""},
  };
  for (const auto& [name, data] : files) test_support::write_file(out / name, data);

  // The archive is written inside the folder it packs, named with the year.
  const std::string zip1 = rd_dossier::zip_package(out.string(), "2023");
  EXPECT_EQ(fs::path(zip1), out / "研发费用申报包_2023.zip");
  // A file added after the first packing must appear in the second archive, which replaces the
  // first at the same path.
  test_support::write_file(out / "后来的.txt", "later");
  const std::string zip2 = rd_dossier::zip_package(out.string(), "2023");
  EXPECT_EQ(zip1, zip2);

  auto entries = read_zip(zip2);
  std::map<std::string, std::string> expected = files;
  expected["后来的.txt"] = "later";
  ASSERT_EQ(entries.size(), expected.size());
  for (const auto& [name, data] : expected) {
    ASSERT_TRUE(entries.count(name)) << name;
    EXPECT_EQ(entries[name].data, data) << name;
    // Every entry is deflated, even the empty stray.txt.
    EXPECT_EQ(entries[name].method, ZIP_CM_DEFLATE) << name;
  }
  // no folder entries, no archive inside itself, no leftovers beside it
  for (const auto& [name, e] : entries) {
    EXPECT_NE(name.back(), '/');
    // No entry name holds .zip, so the archive packed neither itself nor the earlier one.
    EXPECT_EQ(name.find(".zip"), std::string::npos);
  }
  size_t zips = 0;
  // Exactly one .zip remains in the folder, so the replaced archive left nothing beside it.
  for (const auto& e : fs::directory_iterator(out)) zips += e.path().extension() == ".zip";
  EXPECT_EQ(zips, 1u);
}

TEST(Package, NameWithoutYearAndFolderOrder) {
  test_support::TempDir dir;
  fs::create_directories(dir / "b");
  test_support::write_file(dir / "b" / "inner.txt", "1");
  test_support::write_file(dir / "top.txt", "2");
  const std::string zip = rd_dossier::zip_package(dir.str());
  // Without a year, the _year suffix is left out of the name.
  EXPECT_EQ(fs::path(zip).filename(), "研发费用申报包.zip");
  int err = 0;
  zip_t* z = zip_open(zip.c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);
  // Two entries and no separate entry for folder b.
  ASSERT_EQ(zip_get_num_entries(z, 0), 2);
  // a folder's own files come before its subfolders
  EXPECT_STREQ(zip_get_name(z, 0, 0), "top.txt");
  EXPECT_STREQ(zip_get_name(z, 1, 0), "b/inner.txt");
  zip_close(z);
}

TEST(Package, ChineseNamesAreMarkedUtf8) {
  // Without the UTF-8 flag (bit 11 of every header's flags) extractors read the names in the
  // local code page and the Chinese file names come out garbled.
  test_support::TempDir dir;
  test_support::write_file(dir / "辅助账.xlsx", "x");
  test_support::write_file(dir / "plain.txt", "y");
  const std::string bytes = test_support::read_file(rd_dossier::zip_package(dir.str(), "2023"));
  // Reads a little-endian 16-bit field at a byte offset, the way ZIP headers store them.
  auto u16 = [&](size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
                                     static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8; };
  std::map<std::string, unsigned> central;  // name -> flags of its central directory record
  // Walks each central directory record by its PK\x01\x02 signature; in that record the flags sit
  // at offset 8, the name length at 28 and the name from 46.
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    const size_t len = u16(at + 28);
    central[bytes.substr(at + 46, len)] = u16(at + 8);
  }
  ASSERT_EQ(central.size(), 2u);
  ASSERT_TRUE(central.count("辅助账.xlsx"));
  EXPECT_TRUE(central["辅助账.xlsx"] & 0x800);
  // Local file headers (PK\x03\x04) keep their own copy of the flags at offset 6, with the name
  // length at 26 and the name from 30; both copies must carry the flag, since an extractor may
  // read either.
  for (size_t at = bytes.find("PK\x03\x04"); at != std::string::npos; at = bytes.find("PK\x03\x04", at + 4)) {
    const std::string name = bytes.substr(at + 30, u16(at + 26));
    if (name == "辅助账.xlsx") {
      EXPECT_TRUE(u16(at + 6) & 0x800) << "local header";
    }
  }
}

TEST(Package, NothingOutsideThePackageFolderGetsIn) {
  test_support::TempDir dir;
  const fs::path out = dir / "pkg";
  fs::create_directories(out);
  fs::create_directories(dir / "outside");
  test_support::write_file(dir / "outside" / "secret.txt", "secret");
  // A single file whose name holds backslashes and .. segments, which a reader that splits on
  // backslashes would take as a path leading out of the folder.
  test_support::write_file(out / "a\\..\\..\\b.txt", "odd name");
  // A linked folder and a linked file, both pointing outside; neither is followed, so secret.txt
  // never enters.
  fs::create_directory_symlink(dir / "outside", out / "link");
  fs::create_symlink(dir / "outside" / "secret.txt", out / "secret-link.txt");
  auto entries = read_zip(rd_dossier::zip_package(out.string(), "2023"));
  // Only the real file goes in, as one flat entry name with neither kind of separator.
  ASSERT_EQ(entries.size(), 1u);
  const std::string name = entries.begin()->first;
  EXPECT_EQ(name.find('\\'), std::string::npos);
  EXPECT_EQ(name.find('/'), std::string::npos);
  EXPECT_EQ(entries.begin()->second.data, "odd name");
}

// What an interrupted earlier write left behind is not part of the package; files that merely
// look similar are.
TEST(Package, LeftoversOfInterruptedWritesStayOut) {
  test_support::TempDir dir;
  // The first, second and last names follow the .~name.number.number.tmp shape of an interrupted
  // write, the last with a further suffix; the other three only resemble it and are packed.
  for (const char* name : {".~研发费用归集报告_2023.html.4242.0.tmp", ".~辅助账.xlsx.7.3.tmp", "a.tmp", "~$a.xlsx",
                           ".~notes", ".~研发费用申报包_2023.zip.4242.1.tmp.Qw3rTy"})
    test_support::write_file(dir / name, "x");
  auto entries = read_zip(rd_dossier::zip_package(dir.str(), "2023"));
  std::set<std::string> names;
  for (const auto& [name, e] : entries) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"a.tmp", "~$a.xlsx", ".~notes"}));
}

// The files an export wrote all go in, or the packing fails naming the missing one; with
// `only_written`, nothing else of the folder goes in but what lies in the written files'
// subfolders.
TEST(Package, HoldsEveryWrittenFileOrFails) {
  test_support::TempDir dir, elsewhere;
  const fs::path out = dir / "pkg";
  for (const char* name : {"报告.html", "辅助账/甲.xlsx", "辅助账/用户补充.pdf", "账簿.csv", "其他/笔记.txt"})
    test_support::write_file(out / name, "x");
  // Two of the five files, listed by absolute path.
  const std::vector<std::string> written = {(out / "报告.html").string(), (out / "辅助账" / "甲.xlsx").string()};
  struct Case {
    bool only_written;
    std::set<std::string> names;
  };
  // Without only_written the whole folder goes in. With it, besides the two written files only
  // 用户补充.pdf is kept, because it sits in 辅助账 beside a written file; 账簿.csv at the top level and
  // 其他/笔记.txt stay out.
  const Case cases[] = {
      {false, {"报告.html", "辅助账/甲.xlsx", "辅助账/用户补充.pdf", "账簿.csv", "其他/笔记.txt"}},
      {true, {"报告.html", "辅助账/甲.xlsx", "辅助账/用户补充.pdf"}},
  };
  for (const auto& c : cases) {
    std::set<std::string> names;
    for (const auto& [name, e] : read_zip(rd_dossier::zip_package(out.string(), "2023", written, c.only_written)))
      names.insert(name);
    EXPECT_EQ(names, c.names) << c.only_written;
  }
  // Written through a linked subfolder: not in the walk, so the packing fails and says which.
  test_support::write_file(elsewhere / "乙.xlsx", "x");
  // 备查 is a link to another folder, so 乙.xlsx can be reached by path but is not met by the walk,
  // which doesn't follow links.
  fs::create_directory_symlink(elsewhere.path(), out / "备查");
  for (bool only : {false, true}) {
    try {
      rd_dossier::zip_package(out.string(), "2023", {(out / "备查" / "乙.xlsx").string()}, only);
      ADD_FAILURE() << "packed without a written file";
    } catch (const std::runtime_error& e) {
      // The message names the missing file relative to the package folder, between 「」 brackets.
      EXPECT_NE(std::string(e.what()).find("「备查/乙.xlsx」"), std::string::npos) << e.what();
    }
  }
}

// An archive whose writing fails part-way (a file-size limit, as on a full disk) throws and
// leaves neither the archive nor any temporary file.
TEST(Package, FailedArchiveLeavesNoFile) {
  test_support::TempDir dir;
  std::string noise;
  // Pseudo-random bytes from a multiply-add recurrence, so deflate cannot bring 200,000 bytes
  // under the 50,000-byte limit.
  for (uint32_t x = 1; noise.size() < 200000; x = x * 1103515245u + 12345u) noise.push_back(static_cast<char>(x >> 24));
  test_support::write_file(dir / "data.bin", noise);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  // Going past RLIMIT_FSIZE raises SIGXFSZ, which kills the process by default; ignoring it makes
  // the write fail with an error instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Lowers only the soft limit and keeps the hard one, so the saved limit can be restored
  // afterwards.
  rlimit lim{50000, saved.rlim_max};
  setrlimit(RLIMIT_FSIZE, &lim);
  EXPECT_THROW(rd_dossier::zip_package(dir.str(), "2023"), std::runtime_error);
  // Limit and handler are restored before the listing below, so the check itself runs without the
  // limit.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
  // Only the input file is left: no archive and no temporary file.
  EXPECT_EQ(names, std::set<std::string>{"data.bin"});
}

TEST(Package, EmptyFolderGivesAnEmptyArchive) {
  test_support::TempDir dir;
  const std::string zip = rd_dossier::zip_package(dir.str(), "2023");
  EXPECT_TRUE(fs::exists(zip));
  // An empty folder still yields an archive file, holding no entries.
  EXPECT_TRUE(read_zip(zip).empty());
}

TEST(Package, MissingFolderThrows) {
  test_support::TempDir dir;
  // A folder that doesn't exist throws; any std::exception is accepted.
  EXPECT_THROW(rd_dossier::zip_package((dir / "nope").string(), "2023"), std::exception);
}
