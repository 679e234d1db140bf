/*
 * Covers the project stage: normalising project texts, building register projects with generated
 * codes, giving each voucher entry a project key and a recorded basis, and grouping entries per
 * key in date and voucher-number order. Entries are built in a Book. Its deque owns them, while
 * assign and group_by_project read and write through an EntryList of pointers, so results are
 * checked on the stored records themselves. Most tests build a fresh Book because assign writes
 * project_key and project_by into the entries.
 */
#include "collect/rd_project.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <tuple>

#include "ingest/rd_erp.h"

using rd_classify::EntryList;
using rd_classify::VoucherEntry;
using rd_erp::ProjectRegisterRow;
using rd_project::Project;
using rd_project::ProjectKey;

namespace {

// Entries live in a deque like the Result's, lists point into it.
struct Book {
  // A deque keeps the addresses of earlier elements when push_back adds one, so the pointers
  // collected in list stay valid; a vector could reallocate and leave them dangling.
  std::deque<VoucherEntry> store;
  EntryList list;
  // Appends one entry and its pointer. Every entry gets amount 100, and the captype text is turned
  // into the enum by expense_of.
  VoucherEntry& add(std::string summary, std::string hint = "", std::string captype = "费用化",
                    std::string date = "2023-01-05", std::string vno = "记-001") {
    VoucherEntry e;
    e.summary = std::move(summary);
    e.set_project_hint(hint);
    e.captype = rd_classify::expense_of(captype);
    e.date = std::move(date);
    e.vno = std::move(vno);
    e.amount = 100;
    store.push_back(std::move(e));
    list.push_back(&store.back());
    return store.back();
  }
};

// A register project with a fixed source text, which later tests compare against copies to check
// the source is carried over.
Project proj(std::string code, std::string name, std::string captype = "费用化") {
  Project p;
  p.code = std::move(code);
  p.name = std::move(name);
  p.captype = rd_classify::expense_of(captype);
  p.src = "台账.xlsx:项目";
  return p;
}

// Fields go in aggregate order: code, name, status fixed at 未结束, captype, begin date, an empty end
// date and the source. Tests overwrite status and end afterwards when they need other values.
ProjectRegisterRow reg(std::string code, std::string name, std::string begin = "", std::string captype = "费用化") {
  return ProjectRegisterRow{std::move(code), std::move(name), "未结束", rd_classify::expense_of(captype),
                            std::move(begin), "", "台账.xlsx:项目"};
}

// Renders the key as id|captype name, or (none) when no key was set, so table tests compare one
// string instead of an optional struct.
std::string key_text(const VoucherEntry& e) {
  return e.project_key ? e.project_key->id + "|" + rd_classify::expense_name(e.project_key->captype) : "(none)";
}

}  // namespace

TEST(RdProject, NormRemovesSpacesBracketsAndOneTrailingWord) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"【新材料 研发】项目", "新材料研发"},
      {"新材料研发", "新材料研发"},
      {"RD-2023-01", "RD202301"},
      {"（A_B）\t\"x\"“y”　课题", "ABxy"},
      {"[智能]  (平台)", "智能平台"},
      {"项目项目", "项目"},
      {"课题项目", "课题"},
      {"", ""},
      {"  ", ""},
  };
  // norm drops ASCII and full-width spaces, tabs, several bracket and quote styles, hyphens and
  // underscores. It strips only one trailing 项目 or 课题: 项目项目 keeps one 项目, and 课题项目 keeps 课题. The
  // input goes into the failure message so a failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(rd_project::detail::norm(c.in), c.out) << c.in;
}

TEST(RdProject, KeyAndLabel) {
  Project with_code = proj("P2023-01", "新材料研发项目");
  // With a code, the key's id is the code, and the label puts code, name and the captype name in
  // full-width brackets.
  EXPECT_EQ(with_code.key(), (ProjectKey{"P2023-01", rd_project::EXPENSED}));
  EXPECT_EQ(with_code.label(), "P2023-01 新材料研发项目（费用化）");
  Project no_code = proj("", "新材料研发项目", "资本化");
  // Without a code the name becomes the id, and the label leaves the code out.
  EXPECT_EQ(no_code.key(), (ProjectKey{"新材料研发项目", rd_project::CAPITALISED}));
  EXPECT_EQ(no_code.label(), "新材料研发项目（资本化）");
  Project defaults;
  EXPECT_EQ(defaults.done, "未结束");
  EXPECT_EQ(defaults.captype, rd_project::EXPENSED);
  EXPECT_FALSE(defaults.auto_);
}

TEST(RdProject, BuildProjectsGeneratesCodesFromRowPosition) {
  std::vector<ProjectRegisterRow> rows = {
      reg("", "新材料研发项目", "2022-03-01"),
      reg("RD-7", "自有编号项目", "2021-01-01"),
      reg("", "无日期项目"),
      reg("  ", "空白编号项目", "", "资本化"),
  };
  rows[1].done = "暂停";
  rows[1].end = "2023-12-31";
  // Generated codes take the year from the row's begin date when it has one, else from the year
  // argument, and the sequence from the row's 1-based position. Row 1, begun 2022-03-01, gives
  // P2022-01; undated row 3 gives P2023-03; the all-space code of row 4 counts as missing and
  // gives P2023-04.
  auto ps = rd_project::build_projects(rows, "2023");
  ASSERT_EQ(ps.size(), 4u);
  const char* codes[] = {"P2022-01", "RD-7", "P2023-03", "P2023-04"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ps[i].code, codes[i]);
    EXPECT_EQ(ps[i].name, rows[i].name);
    EXPECT_EQ(ps[i].captype, rows[i].captype);
    EXPECT_EQ(ps[i].src, "台账.xlsx:项目");
    EXPECT_FALSE(ps[i].auto_);
  }
  EXPECT_EQ(ps[1].done, "暂停");
  EXPECT_EQ(ps[1].begin, "2021-01-01");
  EXPECT_EQ(ps[1].end, "2023-12-31");
  // An empty register yields an empty list, not a fallback project.
  EXPECT_TRUE(rd_project::build_projects({}, "2023").empty());
}

TEST(RdProject, FallbackProject) {
  Project p = rd_project::fallback_project("2023");
  EXPECT_EQ(p.code, "P2023-01");
  EXPECT_EQ(p.name, "未命名研发项目（待补录）");
  EXPECT_EQ(p.captype, rd_project::EXPENSED);
  EXPECT_EQ(p.src, "软件自动生成");
  EXPECT_EQ(p.done, "未结束");
  EXPECT_TRUE(p.auto_);
  // The captype argument changes only the key's captype; the code stays P<year>-01.
  EXPECT_EQ(rd_project::fallback_project("2024", rd_project::CAPITALISED).key(), (ProjectKey{"P2024-01", rd_project::CAPITALISED}));
}

// One entry against a fixed register: which ledger and which basis.
TEST(RdProject, AssignSingleEntryTable) {
  // The second project's name is only two characters, which the table uses to show that short
  // names are not searched for in summaries.
  const std::vector<Project> reg2 = {proj("P2022-01", "新材料研发项目"), proj("RD2023-07", "AI")};
  struct Case {
    const char* what;
    const char* summary;
    const char* hint;
    const char* captype;
    const char* key;
    const char* by;
  } cases[] = {
      {"hint matches a name", "付款", "新材料研发", "费用化", "P2022-01|费用化", "凭证项目辅助核算列"},
      {"hint matches a code", "付款", "RD 2023-07", "费用化", "RD2023-07|费用化", "凭证项目辅助核算列"},
      {"name in summary", "支付新材料研发项目测试费", "", "费用化", "P2022-01|费用化", "摘要含项目名「新材料研发项目」"},
      {"code in summary", "RD2023-07 材料", "", "费用化", "RD2023-07|费用化", "摘要含项目编号「RD2023-07」"},
      {"2-char name never found in summary", "AI 芯片测试", "", "费用化", "(none)", ""},
      {"nothing found", "办公用品", "", "费用化", "(none)", ""},
      {"empty captype reads as expensed", "新材料研发材料", "", "", "P2022-01|费用化", "摘要含项目名「新材料研发项目」"},
      {"capitalised entry goes to a copy", "新材料研发材料", "", "资本化", "P2022-01|资本化", "摘要含项目名「新材料研发项目」"},
      {"code and name together match nothing", "付款", "RD01 新材料研发项目", "费用化", "P2023-02|费用化", "凭证项目列（台账中无此项目）"},
  };
  for (const auto& c : cases) {
    Book b;
    b.add(c.summary, c.hint, c.captype);
    auto res = rd_project::assign(b.list, reg2, "2023");
    // In the empty-captype case the summary 新材料研发材料 lacks the full name 新材料研发项目 yet matches. So
    // the summary is searched for the normalised name 新材料研发, while project_by quotes the name as
    // registered.
    EXPECT_EQ(key_text(b.store[0]), c.key) << c.what;
    EXPECT_EQ(b.store[0].project_by.value_or("?"), c.by) << c.what;
    // Only entries left without a key count as unassigned; one that received a new automatic
    // project counts as assigned.
    EXPECT_EQ(res.unassigned, std::string(c.key) == "(none)" ? 1 : 0) << c.what;
  }
}

TEST(RdProject, HintWithCodeAndNameTogetherIsANewProject) {
  // "RD01 新材料研发项目" normalises to "RD01新材料研发": neither the code nor the name index
  // holds it, and the hint column never falls back to a substring search.
  Book b;
  b.add("付款", "RD01 新材料研发项目");
  auto res = rd_project::assign(b.list, {proj("RD01", "新材料研发项目")}, "2023");
  // The register holds no P-prefixed code, so the generated number starts at P2023-01, and the new
  // project keeps the hint as written for its name.
  EXPECT_EQ(key_text(b.store[0]), "P2023-01|费用化");
  EXPECT_EQ(b.store[0].project_by, "凭证项目列（台账中无此项目）");
  ASSERT_EQ(res.projects.size(), 1u);
  EXPECT_EQ(res.projects[0].name, "RD01 新材料研发项目");
  EXPECT_TRUE(res.projects[0].auto_);
}

TEST(RdProject, ShortCodeNeverFoundInSummary) {
  Book b;
  b.add("P1 测试费");
  b.add("P1234 测试费");
  // The two-character P1 is not searched for in the summary, while P1234 is found. Once any entry
  // is assigned, the register project without entries drops out of the result.
  auto res = rd_project::assign(b.list, {proj("P1", "甲研发"), proj("P1234", "乙研发")}, "2023");
  EXPECT_EQ(key_text(b.store[0]), "(none)");
  EXPECT_EQ(key_text(b.store[1]), "P1234|费用化");
  EXPECT_EQ(res.unassigned, 1);
  ASSERT_EQ(res.projects.size(), 1u);
  EXPECT_EQ(res.projects[0].code, "P1234");
}

TEST(RdProject, NameIndexIsWalkedInRegisterOrder) {
  // Both names occur in the summary: the first in the register wins, also over codes.
  Book b;
  b.add("研发平台二期与智能平台 RD-0001 费用");
  // Names are tried in register order before codes, so the first register project whose name
  // occurs wins even though another code is present. The second Book shows that where the name
  // sits inside the summary plays no part.
  rd_project::assign(b.list, {proj("RD-0001", "研发平台二期"), proj("X-9", "智能平台")}, "2023");
  EXPECT_EQ(b.store[0].project_by, "摘要含项目名「研发平台二期」");
  Book c;
  c.add("智能平台与研发平台二期");
  rd_project::assign(c.list, {proj("RD-0001", "研发平台二期"), proj("X-9", "智能平台")}, "2023");
  EXPECT_EQ(key_text(c.store[0]), "RD-0001|费用化");
}

TEST(RdProject, SingleProjectRule) {
  Book b;
  b.add("办公用品");                  // nothing else: the only project
  b.add("付款", "外部平台");          // a hint outside the register still makes an automatic project
  std::vector<Project> one = {proj("P2023-01", "新材料研发项目")};
  // The single-project rule ignores the done status.
  one[0].done = "已结束";  // applies to ended projects too
  // The register's one P-code makes the hint's automatic project P2023-02, and the entry without a
  // clue still counts as assigned.
  auto res = rd_project::assign(b.list, one, "2023");
  EXPECT_EQ(key_text(b.store[0]), "P2023-01|费用化");
  EXPECT_EQ(b.store[0].project_by, "全公司仅一个在研项目");
  EXPECT_EQ(key_text(b.store[1]), "P2023-02|费用化");
  EXPECT_EQ(b.store[1].project_by, "凭证项目列（台账中无此项目）");
  EXPECT_EQ(res.unassigned, 0);
  ASSERT_EQ(res.projects.size(), 2u);
  EXPECT_TRUE(res.projects[1].auto_);
  EXPECT_EQ(res.projects[1].name, "外部平台");
  EXPECT_EQ(res.projects[1].src, "凭证项目列");
}

TEST(RdProject, TwoProjectsNoClueStaysUnassigned) {
  Book b;
  b.add("办公用品");
  auto res = rd_project::assign(b.list, {proj("P1", "甲研发"), proj("P2", "乙研发")}, "2023");
  EXPECT_EQ(res.unassigned, 1);
  EXPECT_FALSE(b.store[0].project_key.has_value());
  // project_by is set to an empty string rather than left unset: comparing an empty optional with
  // a string would fail.
  EXPECT_EQ(b.store[0].project_by, "");
  // No entry assigned at all: every pool project is returned.
  ASSERT_EQ(res.projects.size(), 2u);
  EXPECT_EQ(res.projects[0].code, "P1");
  EXPECT_EQ(res.projects[1].code, "P2");
}

TEST(RdProject, AutomaticProjectFromUnregisteredHint) {
  Book b;
  b.add("采购", " X平台 ");
  b.add("采购", "X 平台");
  b.add("采购", "X平台", "资本化");
  auto res = rd_project::assign(b.list, {proj("RD-1", "甲研发"), proj("RD-2", "乙研发")}, "2023");
  // No P-codes in the register, so the first hint creates P2023-01. The second, X 平台, normalises
  // to the same text and finds that new project through the hint, hence the plain basis. The
  // capitalised third gets a capitalised copy under the same code, giving one result project per
  // captype.
  EXPECT_EQ(key_text(b.store[0]), "P2023-01|费用化");
  EXPECT_EQ(b.store[0].project_by, "凭证项目列（台账中无此项目）");
  EXPECT_EQ(key_text(b.store[1]), "P2023-01|费用化");
  EXPECT_EQ(b.store[1].project_by, "凭证项目辅助核算列");
  EXPECT_EQ(key_text(b.store[2]), "P2023-01|资本化");
  EXPECT_EQ(b.store[2].project_by, "凭证项目辅助核算列");
  ASSERT_EQ(res.projects.size(), 2u);
  for (const auto& p : res.projects) {
    EXPECT_EQ(p.name, "X平台");  // as written, trimmed, not normalised
    EXPECT_TRUE(p.auto_);
    EXPECT_EQ(p.src, "凭证项目列");
  }
  EXPECT_EQ(res.projects[0].captype, rd_project::EXPENSED);
  EXPECT_EQ(res.projects[1].captype, rd_project::CAPITALISED);
}

// Without a register, a hint written like a project number is kept as the number, its name
// waiting to be filled in; a hint written like a name still gets a generated number.
TEST(RdProject, CodeLikeHintStaysTheProjectsCode) {
  Book b;
  b.add("计提工资", "RD2024-01");
  b.add("领料", " RD2024-01 ");
  b.add("领料", "伺服平台");
  // The pool holds only the fallback project, which gets no entries and so drops out of the
  // result.
  auto res = rd_project::assign(b.list, {rd_project::fallback_project("2024")}, "2024");
  EXPECT_EQ(key_text(b.store[0]), "RD2024-01|费用化");
  EXPECT_EQ(key_text(b.store[1]), "RD2024-01|费用化");
  // RD2024-01 is not P-prefixed, so the pool still counts one P-code, the fallback's, and the
  // name-like hint gets P2024-02.
  EXPECT_EQ(key_text(b.store[2]), "P2024-02|费用化");
  ASSERT_EQ(res.projects.size(), 2u);
  EXPECT_EQ(res.projects[0].code, "RD2024-01");
  EXPECT_EQ(res.projects[0].name, "待补录");
  EXPECT_TRUE(res.projects[0].auto_);
  EXPECT_EQ(res.projects[1].name, "伺服平台");
  const std::pair<const char*, bool> cases[] = {{"RD2024-01", true}, {"P-03", true}, {"2024.001", true},
                                                {"X平台", false},   {"RD", false},  {"A", false},
                                                {"研发1号", false},  {"RD 01", false}};
  // In these cases, codes mix letters, digits, hyphens and dots. Letters alone, a Chinese
  // character or an inner space make a hint read as a name.
  for (const auto& [hint, code] : cases) EXPECT_EQ(rd_project::detail::looks_like_code(hint), code) << hint;
}

TEST(RdProject, GeneratedCodeThatExistsJoinsThatProject) {
  Book b;
  b.add("采购", "新平台");
  auto res = rd_project::assign(b.list, {proj("P2023-02", "甲研发"), proj("P2023-03", "乙研发")}, "2023");
  // Two P-codes in the register make the generated code P2023-03, which already belongs to 乙研发.
  // The entry joins that registered project instead of creating an automatic one, while the basis
  // still records that the hint itself was not in the register.
  EXPECT_EQ(key_text(b.store[0]), "P2023-03|费用化");
  EXPECT_EQ(b.store[0].project_by, "凭证项目列（台账中无此项目）");
  ASSERT_EQ(res.projects.size(), 1u);
  EXPECT_EQ(res.projects[0].name, "乙研发");
  EXPECT_FALSE(res.projects[0].auto_);
}

TEST(RdProject, GeneratedSequenceCountsPCodesInPool) {
  Book b;
  b.add("采购", "平台一");
  b.add("采购", "平台二");
  b.add("采购", "平台三", "资本化");
  rd_project::assign(b.list, {proj("RD-1", "甲研发"), proj("P2023-01", "乙研发"), proj("", "丙研发")}, "2023");
  // One P-code, P2023-01, in the pool starts numbering at 02, and each further automatic project
  // takes the next number, the capitalised one included.
  EXPECT_EQ(key_text(b.store[0]), "P2023-02|费用化");
  EXPECT_EQ(key_text(b.store[1]), "P2023-03|费用化");
  EXPECT_EQ(key_text(b.store[2]), "P2023-04|资本化");
}

TEST(RdProject, CapitalisedCopyKeepsProjectFields) {
  Book b;
  b.add("新材料研发项目试制", "", "资本化");
  b.add("新材料研发项目试制", "", "资本化");
  Project p = proj("P2022-01", "新材料研发项目");
  p.done = "已结束";
  p.begin = "2022-03-01";
  p.end = "2023-06-30";
  auto res = rd_project::assign(b.list, {p, proj("P2", "其他研发")}, "2023");
  ASSERT_EQ(res.projects.size(), 1u);  // register projects without entries leave the result
  const Project& copy = res.projects[0];
  // Two capitalised entries share one copy, which differs from the register project only in
  // captype.
  EXPECT_EQ(copy.key(), (ProjectKey{"P2022-01", rd_project::CAPITALISED}));
  EXPECT_EQ(copy.name, p.name);
  EXPECT_EQ(copy.done, "已结束");
  EXPECT_EQ(copy.begin, "2022-03-01");
  EXPECT_EQ(copy.end, "2023-06-30");
  EXPECT_EQ(copy.src, p.src);
  EXPECT_FALSE(copy.auto_);
}

TEST(RdProject, ResultFollowsPoolOrderAndDuplicateKeysReplaceInPlace) {
  Book b;
  b.add("乙研发测试");
  b.add("甲研发测试");
  Project a1 = proj("A1", "甲研发");
  Project b1 = proj("B1", "乙研发");
  Project a1_again = proj("A1", "甲研发新名");
  // A1 appears twice in the pool with different names.
  auto res = rd_project::assign(b.list, {a1, b1, a1_again}, "2023");
  ASSERT_EQ(res.projects.size(), 2u);
  EXPECT_EQ(res.projects[0].code, "A1");
  EXPECT_EQ(res.projects[0].name, "甲研发新名");  // the later project replaced the value...
  EXPECT_EQ(res.projects[1].code, "B1");          // ...but kept the earlier place
}

// Ledger order is exactly date, then voucher number, as texts, equal ones in input order: with
// prefixes, NUL bytes, bytes above 0x7F and, in the second ledger, a number too long to be copied.
TEST(RdProject, GroupByProjectOrderMatchesTextComparison) {
  // std::string compares bytes as unsigned char. So 2023-01-0 sorts before 2023-01-05 as its
  // prefix, 2023-1-5 after it because 1 exceeds 0, empty dates first and the \xff-suffixed date
  // last. Among numbers, ABC precedes abc.
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"2023-01-05", std::string("记-1\0", 6)},  // after "记-1", though it comes first
      {"2023-01-05", "记-2"},   {"2023-01-05", "记-10"}, {"2023-01-05", "记-1"}, {"", "记-1"},
      {"2023-01-05", "记-1"},   {"2023-01-0", "z"},
      {"2023-01-05", "收-1"},   {"2023-1-5", ""},        {"", ""},               {"2023-01-05", "记"},
      {"2023-01-05\xff", "a"}, {"2023-01-05", "ABC"},   {"2023-01-05", "abc"},
  };
  // The second pass adds one more entry on the same date whose number is longer than the others.
  for (const std::string long_vno : {"", "记-000000000000001"}) {
    Book b;
    for (size_t i = 0; i < lines.size(); ++i) b.add(std::to_string(i), "", "费用化", lines[i].first, lines[i].second);
    if (!long_vno.empty()) b.add("long", "", "费用化", "2023-01-05", long_vno);
    // Every entry gets the same key, so the single group holds all of them and only its order is
    // checked.
    for (auto& e : b.store) e.project_key = ProjectKey{"P1", rd_project::EXPENSED};
    EntryList want = b.list;
    // stable_sort on the (date, vno) tuple is the reference: equal pairs keep input order, as the
    // two 2023-01-05 / 记-1 lines must.
    std::stable_sort(want.begin(), want.end(), [](const VoucherEntry* a, const VoucherEntry* c) {
      return std::tie(a->date, a->vno) < std::tie(c->date, c->vno);
    });
    auto g = rd_project::group_by_project(b.list);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].second, want) << long_vno;
  }
}

TEST(RdProject, GroupByProjectOrder) {
  Book b;
  b.add("a", "", "费用化", "2023-02-01", "记-001");
  b.add("b", "", "费用化", "2023-01-05", "记-010");
  b.add("c", "", "费用化", "", "");
  b.add("d", "", "费用化", "2023-01-05", "记-002");
  b.add("e", "", "费用化", "2023-01-05", "记-002");
  b.add("f");
  ProjectKey k1{"P1", rd_project::EXPENSED}, k2{"P2", rd_project::CAPITALISED};
  b.store[0].project_key = k2;
  b.store[1].project_key = k1;
  b.store[3].project_key = k1;
  b.store[4].project_key = k1;
  b.store[5].project_key = k2;
  // Groups come in the order each key first appears: k2 with a, k1 with b, then the unkeyed c.
  // Entry f takes the Book defaults, 2023-01-05 记-001, so it sorts before a.
  auto g = rd_project::group_by_project(b.list);
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].first, k2);
  EXPECT_EQ(g[1].first, k1);
  EXPECT_FALSE(g[2].first.has_value());
  auto summaries = [](const EntryList& l) {
    std::string s;
    for (auto* e : l) s += e->summary;
    return s;
  };
  EXPECT_EQ(summaries(g[0].second), "fa");  // "2023-01-05" sorts before "2023-02-01"
  EXPECT_EQ(summaries(g[1].second), "deb");  // equal date and number keep their order
  EXPECT_EQ(summaries(g[2].second), "c");
  EXPECT_EQ(g[1].second[0], &b.store[3]);  // the same records, not copies
  // find locates a group by key, the unkeyed group included, and returns a pointer to its entry
  // list or nullptr.
  ASSERT_NE(rd_project::find(g, std::nullopt), nullptr);
  EXPECT_EQ(rd_project::find(g, k1), &g[1].second);
  EXPECT_EQ(rd_project::find(g, ProjectKey{"P9", rd_project::EXPENSED}), nullptr);
  EXPECT_TRUE(rd_project::group_by_project({}).empty());
}
