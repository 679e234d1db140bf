#include "collect/rd_classify.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;
using namespace rd_classify;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

const std::string UNMATCHED = "未命中任何归集规则";
const std::string WARN_HOUSE = "房屋建筑物折旧不属于「仪器、设备」折旧，一般不得加计";
const std::string WARN_STAFF = "非直接从事研发活动人员的人工不得加计";
const std::string WARN_AMORT = "「长期待摊费用摊销」不属于无形资产摊销，请确认是否应剔除";
const std::string WARN_FINE = "罚没、滞纳金、赞助支出不得税前扣除";

// ---------------------------------------------------------------------------------------------
// Category tables

TEST(Categories, KeysNamesAndFiveInLedgerOrder) {
  struct Row {
    const char* key;
    const char* cn;
    const char* shrt;
    bool five;
  };
  const Row rows[] = {
      {"labor", "人员人工费用", "人员人工费用", true},
      {"material", "直接投入费用", "直接投入费用", true},
      {"depr", "折旧费用", "折旧费用", true},
      {"amort", "无形资产摊销", "无形资产摊销", true},
      {"design", "新产品设计费等", "新产品设计费等", true},
      {"other", "其他相关费用", "其他相关费用", false},
      {"entrust_cn", "委托境内机构或个人进行研发活动所发生的费用", "委托境内研发", false},
      {"entrust_os", "委托境外机构进行研发活动所发生的费用", "委托境外研发", false},
  };
  ASSERT_EQ(CATS.size(), std::size(rows));
  size_t i = 0;
  for (const auto& [key, name] : CAT_CN) {  // the tables iterate in CATS order
    SCOPED_TRACE(rows[i].key);
    EXPECT_EQ(CATS[i], rows[i].key);
    EXPECT_EQ(key, rows[i].key);
    EXPECT_EQ(name, rows[i].cn);
    EXPECT_EQ(CAT_CN[rows[i].key], rows[i].cn);
    EXPECT_EQ(CAT_SHORT[rows[i].key], rows[i].shrt);
    EXPECT_EQ(CAT_SHORT.items[i].first, rows[i].key);
    EXPECT_EQ(in_five(rows[i].key), rows[i].five);
    EXPECT_EQ(cat_index(rows[i].key), std::optional<size_t>(i));
    if (rows[i].five) {
      EXPECT_EQ(FIVE[i], rows[i].key);
    }
    ++i;
  }
  EXPECT_EQ(FIVE.size(), 5u);
  EXPECT_FALSE(is_cat("unknown"));
  EXPECT_FALSE(is_cat(""));
  EXPECT_EQ(CAT_CN["unknown"], "");
}

TEST(ProjectKeyRecord, ComparesAndHashesAsAPair) {
  const ProjectKey a{"P2023-01", rd_classify::ExpenseType::Expensed}, b{"P2023-01", rd_classify::ExpenseType::Capitalised}, c{"P2023-02", rd_classify::ExpenseType::Expensed};
  EXPECT_EQ(a, (ProjectKey{"P2023-01", rd_classify::ExpenseType::Expensed}));
  EXPECT_NE(a, b);
  EXPECT_LT(a, c);
  EXPECT_EQ(std::hash<ProjectKey>{}(a), std::hash<ProjectKey>{}(ProjectKey{"P2023-01", rd_classify::ExpenseType::Expensed}));
}

TEST(VoucherEntryRecord, LaterStageFieldsStartUnset) {
  VoucherEntry e;
  EXPECT_EQ(e.origin(), "凭证");
  EXPECT_FALSE(e.cat || e.conf || e.reason() || e.basis() || e.warn());
  EXPECT_FALSE(e.amount_tax || e.project_key || e.project_by);
}

// ---------------------------------------------------------------------------------------------
// classify

struct Case {
  const char* summary;
  const char* acc;
  std::optional<std::string> cat;
  double conf;
  std::string reason;
  std::string warn;
};

TEST(Classify, BuiltInRules) {
  const Case cases[] = {
      // Nothing to read.
      {"", "", std::nullopt, 0.0, UNMATCHED, ""},
      {" \u3000 ", "", std::nullopt, 0.0, UNMATCHED, ""},
      // Weight beats position: equipment and depreciation is depreciation.
      {"计提研发设备折旧", "", "depr", 0.92, "摘要命中「折旧」", ""},
      {"支付委托开发合同款及差旅费", "", "entrust_cn", 0.92, "摘要命中「委托开发」；另命中 其他相关费用(差旅)", ""},
      // Further hits ranked by weight, at most two, whatever their position in the text.
      {"材料 工资 折旧 境外委托", "", "entrust_os", 0.92,
       "摘要命中「境外委托」；另命中 折旧费用(折旧)、人员人工费用(工资)", ""},
      {"委托境外机构研发", "", "entrust_os", 0.92, "摘要命中「委托境外」；另命中 委托境内研发(委托境外机构研发)", ""},
      // "\s*" allows any whitespace, the ideographic space included.
      {"折\u3000旧", "", "depr", 0.92, "摘要命中「折\u3000旧」", ""},
      {"发放研发人员奖 金", "", "labor", 0.92, "摘要命中「奖 金」", ""},
      // A summary wrapped in its cell (Alt+Enter) reads across the line break.
      {"支付境外机构\n研发服务费", "", "entrust_os", 0.92, "摘要命中「境外机构\n研发」", ""},
      {"委托某大学\r\n开发", "", "entrust_cn", 0.92, "摘要命中「委托某大学\r\n开发」", ""},
      // The leftmost match, as long as the pattern takes it.
      {"专利申请代理", "", "other", 0.92, "摘要命中「专利申请代理」", ""},
      {"软件著作权摊销", "", "amort", 0.92, "摘要命中「软件著作权摊销」", ""},
      {"设备维修费", "", "material", 0.92, "摘要命中「设备维修」", ""},
      {"新产品设计费", "", "design", 0.92, "摘要命中「新产品设计费」", ""},
      // Cautions lower the confidence; the first caution in table order wins.
      {"行政人员工资", "", "labor", 0.45, "摘要命中「工资」", WARN_STAFF},
      {"业务招待 房屋折旧", "", "depr", 0.45, "摘要命中「折旧」", WARN_HOUSE},
      {"长期待摊费用摊销 折旧", "", "depr", 0.45, "摘要命中「折旧」", WARN_AMORT},
      {"材料采购滞纳金", "", "material", 0.45, "摘要命中「材料」", WARN_FINE},
      // No summary rule hit: no caution either, and never a fallback to "other".
      {"业务招待费", "", std::nullopt, 0.0, UNMATCHED, ""},
      {"长期待摊费用摊销", "", std::nullopt, 0.0, UNMATCHED, ""},
      {"付款", "", std::nullopt, 0.0, UNMATCHED, ""},
      // Account-name rules come before the summary and carry no caution.
      {"付款", "研发支出-直接投入-材料", "material", 0.98, "科目名「研发支出-直接投入-材料」已指明类别", ""},
      {"付款", "研发支出-委托境外研发", "entrust_os", 0.98, "科目名「研发支出-委托境外研发」已指明类别", ""},
      {"付款", "研发支出-委托外部研发", "entrust_cn", 0.98, "科目名「研发支出-委托外部研发」已指明类别", ""},
      {"行政人员工资", "研发支出-职工薪酬", "labor", 0.98, "科目名「研发支出-职工薪酬」已指明类别", ""},
      {"差旅费", "研发支出-折旧费", "depr", 0.98, "科目名「研发支出-折旧费」已指明类别", ""},
      {"计提", "研发支出-其他费用", "other", 0.98, "科目名「研发支出-其他费用」已指明类别", ""},
      // An account name no account rule knows still feeds the summary rules and the cautions.
      {"付款", "研发支出-社保", "labor", 0.92, "摘要命中「社保」", ""},
      {"计提折旧", "研发支出-厂房", "depr", 0.45, "摘要命中「折旧」", WARN_HOUSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.summary) + " | " + c.acc);
    const Classification got = classify(c.summary, c.acc);
    EXPECT_EQ(got.cat, c.cat);
    EXPECT_DOUBLE_EQ(got.conf, c.conf);
    EXPECT_EQ(got.reason, c.reason);
    EXPECT_EQ(got.warn, c.warn);
    EXPECT_EQ(got.basis.empty(), !c.cat.has_value());
  }
}

TEST(Classify, BasisNamesThePolicyText) {
  struct B {
    const char* summary;
    const char* acc;
    const char* basis;
  };
  const B cases[] = {
      {"海外研发服务费", "", "财税〔2018〕64号：委托境外研发按实际发生额80%计入，且不超过境内符合条件研发费用的2/3"},
      {"计提折旧", "", "填写说明3：用于研发活动的仪器、设备的折旧费"},
      {"付款", "研发支出-人员人工", "账上已按七大类设明细科目"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    EXPECT_EQ(classify(c.summary, c.acc).basis, c.basis);
  }
}

TEST(Classify, UserRulesWinAndLookAtTheSummaryOnly) {
  struct U {
    UserRules rules;
    const char* summary;
    const char* acc;
    std::optional<std::string> cat;
    double conf;
    std::string reason;
  };
  const U cases[] = {
      // Beats the account name that points elsewhere.
      {{{"测试平台", "material"}}, "测试平台租赁", "研发支出-委托境外研发", "material", 1.0, "用户规则：摘要含「测试平台」"},
      // Beats a caution: user rules carry none.
      {{{"行政", "labor"}}, "行政人员工资", "", "labor", 1.0, "用户规则：摘要含「行政」"},
      // The first keyword in stored order wins, not the longest.
      {{{"平台", "other"}, {"测试平台", "material"}}, "测试平台", "", "other", 1.0, "用户规则：摘要含「平台」"},
      // A keyword found only in the account name does not count.
      {{{"测试平台", "material"}}, "付款", "测试平台", std::nullopt, 0.0, UNMATCHED},
      // An empty keyword never matches.
      {{{"", "design"}}, "计提折旧", "", "depr", 0.92, "摘要命中「折旧」"},
      // With empty text the user rules are not consulted.
      {{{"", "design"}}, "", "", std::nullopt, 0.0, UNMATCHED},
      // A rule naming no category is passed over rather than handing out a key no ledger has.
      {{{"测试", "bogus"}, {"折旧", ""}}, "测试折旧", "", "depr", 0.92, "摘要命中「折旧」"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    const Classification got = classify(c.summary, c.acc, c.rules);
    EXPECT_EQ(got.cat, c.cat);
    EXPECT_DOUBLE_EQ(got.conf, c.conf);
    EXPECT_EQ(got.reason, c.reason);
    EXPECT_EQ(got.warn, "");
    if (c.conf == 1.0) {
      EXPECT_EQ(got.basis, "本机保存的人工归类");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// classify_all

VoucherEntry entry(const char* summary, const char* acc = "") {
  VoucherEntry e;
  e.summary = summary;
  e.set_acc_name(acc);
  e.amount = 100.0;
  return e;
}

EntryList pointers(std::deque<VoucherEntry>& store) {
  EntryList out;
  for (auto& e : store) out.push_back(&e);
  return out;
}

TEST(ClassifyAll, WritesEveryEntryAndCountsInCatsOrder) {
  std::deque<VoucherEntry> store = {
      entry("计提研发设备折旧"), entry("行政人员工资"), entry("业务招待费"), entry(""),
      entry("付款", "研发支出-直接投入"), entry("研发人员工资"), entry("房屋折旧"),
      // Repeated lines get the same decision; the account still tells equal summaries apart.
      entry("付款"), entry("行政人员工资"), entry("付款", "研发支出-直接投入"),
  };
  EntryList rows = pointers(store);
  rows.insert(rows.begin() + 2, nullptr);  // a hole in a list is passed over

  const ClassifyOutcome out = classify_all(rows, UserRules{});

  const CatCounts expected = {{"labor", 3}, {"material", 2}, {"depr", 2},       {"amort", 0},      {"design", 0},
                              {"other", 0}, {"entrust_cn", 0}, {"entrust_os", 0}, {"unknown", 3}};
  EXPECT_EQ(out.counts, expected);
  EXPECT_EQ(count_of(out.counts, "unknown"), 3);
  EXPECT_EQ(count_of(out.counts, "nonsense"), 0);

  // Exactly the summary hits with a caution are low-confidence, in entry order, and they are the
  // owned entries themselves.
  EXPECT_EQ(out.lowconf, (EntryList{&store[1], &store[6], &store[8]}));

  for (const auto& e : store) {
    SCOPED_TRACE(e.summary);
    ASSERT_TRUE(e.conf && e.reason() && e.basis() && e.warn());
    EXPECT_EQ(!e.cat.has_value(), *e.conf == 0.0);
    EXPECT_FALSE(e.amount_tax || e.project_key || e.project_by);  // not this stage's fields
  }
  EXPECT_EQ(store[0].cat, "depr");
  EXPECT_EQ(*store[1].warn(), WARN_STAFF);
  EXPECT_EQ(*store[2].reason(), UNMATCHED);
  EXPECT_EQ(*store[4].conf, 0.98);
  EXPECT_EQ(store[7].cat, std::nullopt);
  EXPECT_EQ(*store[8].warn(), WARN_STAFF);
  EXPECT_EQ(store[9].cat, "material");
}

TEST(ClassifyAll, ManyDistinctLinesAreEachClassifiedOnTheirOwn) {
  // More distinct lines than the decisions remembered in one run.
  std::deque<VoucherEntry> store;
  for (int i = 0; i < 17000; ++i) {
    const std::string n = std::to_string(i);
    store.push_back(entry((i % 2 ? "付款 " + n : "工资 " + n).c_str()));
  }
  const ClassifyOutcome out = classify_all(pointers(store), UserRules{});
  EXPECT_EQ(count_of(out.counts, "labor"), 8500);
  EXPECT_EQ(count_of(out.counts, "unknown"), 8500);
  EXPECT_EQ(store[16998].cat, "labor");
  EXPECT_EQ(*store[16998].reason(), "摘要命中「工资」");
  EXPECT_EQ(store[16999].cat, std::nullopt);
  EXPECT_EQ(*store[16999].reason(), UNMATCHED);
}

TEST(ClassifyAll, EmptyListGivesNineZeroCounts) {
  const ClassifyOutcome out = classify_all(EntryList{}, UserRules{});
  ASSERT_EQ(out.counts.size(), CATS.size() + 1);
  for (size_t i = 0; i < CATS.size(); ++i) EXPECT_EQ(out.counts[i], std::make_pair(std::string(CATS[i]), 0));
  EXPECT_EQ(out.counts.back(), std::make_pair(std::string("unknown"), 0));
  EXPECT_TRUE(out.lowconf.empty());
}

// ---------------------------------------------------------------------------------------------
// User-rule store

// Points the store at a fresh folder for one test and puts the environment back afterwards.
class RuleStore : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "APPDATA"}) {
      const char* v = std::getenv(name);
      saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    setenv("APPDATA", (tmp_ / "cfg").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, v] : saved_) {
      if (v)
        setenv(name.c_str(), v->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  fs::path file() const { return tmp_ / "cfg" / "Quorvix" / "rules_user.json"; }

  TempDir tmp_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(RuleStore, MissingFileGivesNoRulesAndCreatesTheFolder) {
  EXPECT_TRUE(load_user_rules().empty());
  EXPECT_TRUE(fs::is_directory(file().parent_path()));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(user_rules_path(), file().string());
}

TEST_F(RuleStore, LivesUnderAppdataElseUnderHome) {
  setenv("HOME", (tmp_ / "home").c_str(), 1);
  const fs::path under_home = tmp_ / "home" / "Quorvix" / "rules_user.json";
  struct Where {
    const char* name;
    std::optional<std::string> appdata;
    fs::path expected;
  };
  const Where cases[] = {
      {"APPDATA set", (tmp_ / "roaming").string(), tmp_ / "roaming" / "Quorvix" / "rules_user.json"},
      {"APPDATA empty", std::string(), under_home},
      {"APPDATA unset", std::nullopt, under_home},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.appdata)
      setenv("APPDATA", c.appdata->c_str(), 1);
    else
      unsetenv("APPDATA");
    EXPECT_EQ(user_rules_path(), c.expected.string());
    EXPECT_TRUE(fs::is_directory(c.expected.parent_path()));
  }

  // A rule saved with APPDATA unset is found there again.
  unsetenv("APPDATA");
  save_user_rule("样品", "material");
  EXPECT_EQ(read_file(under_home), "{\n  \"样品\": \"material\"\n}");
  EXPECT_EQ(load_user_rules(), (UserRules{{"样品", "material"}}));
}

TEST_F(RuleStore, SaveKeepsOrderTrimsAndWritesReadableJson) {
  save_user_rule("  测试平台\u3000", "material");
  save_user_rule("外包", "entrust_cn");
  const UserRules got = save_user_rule("测试平台", "design");  // keeps its place

  const UserRules expected = {{"测试平台", "design"}, {"外包", "entrust_cn"}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(load_user_rules(), expected);
  EXPECT_EQ(read_file(file()), "{\n  \"测试平台\": \"design\",\n  \"外包\": \"entrust_cn\"\n}");
}

TEST_F(RuleStore, SaveIgnoresRulesClassificationCouldNotUse) {
  save_user_rule("平台", "labor");
  EXPECT_EQ(save_user_rule("   ", "labor"), (UserRules{{"平台", "labor"}}));
  EXPECT_EQ(save_user_rule("外包", "unknown"), (UserRules{{"平台", "labor"}}));
  EXPECT_EQ(load_user_rules(), (UserRules{{"平台", "labor"}}));
}

TEST_F(RuleStore, BrokenFilesGiveNoRulesOrOnlyTheUsableOnes) {
  struct F {
    const char* name;
    std::string bytes;
    UserRules expected;
  };
  const F cases[] = {
      {"empty file", "", {}},
      {"not json", "{\"测试平台\": \"material\"", {}},
      {"array", "[[\"测试平台\", \"material\"]]", {}},
      {"text", "\"material\"", {}},
      {"invalid utf-8", "{\"\xff\xfe\": \"material\"}", {}},
      {"mixed members",
       "{\"aa\": 1, \"bb\": \"material\", \"cc\": \"nonsense\", \"\": \"labor\", \"dd\": [\"labor\"], \"ee\": null,"
       " \"样品\": \"other\"}",
       {{"bb", "material"}, {"样品", "other"}}},
      {"byte order mark", "\xEF\xBB\xBF{\"样品\": \"other\"}", {{"样品", "other"}}},
      {"duplicate key keeps first place, last value", "{\"aa\": \"labor\", \"bb\": \"depr\", \"aa\": \"amort\"}",
       {{"aa", "amort"}, {"bb", "depr"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file(), c.bytes);
    EXPECT_EQ(load_user_rules(), c.expected);
  }
}

TEST_F(RuleStore, SaveRepairsACorruptFileAndKeepsMembersItIgnores) {
  write_file(file(), "not json at all");
  EXPECT_EQ(save_user_rule("样品", "material"), (UserRules{{"样品", "material"}}));
  EXPECT_EQ(read_file(file()), "{\n  \"样品\": \"material\"\n}");

  write_file(file(), "{\"note\": 5, \"样品\": \"material\"}");
  EXPECT_EQ(save_user_rule("差旅", "other"), (UserRules{{"样品", "material"}, {"差旅", "other"}}));
  EXPECT_EQ(read_file(file()), "{\n  \"note\": 5,\n  \"样品\": \"material\",\n  \"差旅\": \"other\"\n}");
}

TEST_F(RuleStore, UnusableLocationsNeverThrow) {
  // The folder cannot be made: a plain file stands in its way.
  write_file(tmp_ / "blocker", "x");
  setenv("APPDATA", (tmp_ / "blocker").c_str(), 1);
  EXPECT_EQ(user_rules_path(), std::nullopt);
  EXPECT_TRUE(load_user_rules().empty());
  EXPECT_EQ(save_user_rule("样品", "material"), (UserRules{{"样品", "material"}}));

  // The store's name is taken by a folder: nothing to read, the write fails quietly.
  setenv("APPDATA", (tmp_ / "cfg").c_str(), 1);
  fs::create_directories(file());
  EXPECT_TRUE(load_user_rules().empty());
  EXPECT_EQ(save_user_rule("样品", "material"), (UserRules{{"样品", "material"}}));
  EXPECT_TRUE(fs::is_directory(file()));
}

// A write that fails part-way (a file-size limit standing in for a full disk) keeps the earlier
// store whole and leaves no temporary file; the caller still gets its rules.
TEST_F(RuleStore, FailedWriteKeepsTheEarlierStore) {
  save_user_rule("样品", "material");
  const std::string before = read_file(file());
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit lim{before.size() + 8, saved.rlim_max};
  setrlimit(RLIMIT_FSIZE, &lim);
  const UserRules got = save_user_rule(std::string(400, 'k'), "other");
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(got, (UserRules{{"样品", "material"}, {std::string(400, 'k'), "other"}}));
  EXPECT_EQ(read_file(file()), before);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(file().parent_path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"rules_user.json"});
}

TEST_F(RuleStore, ClassifyAllLoadsTheStoreWhenNoRulesAreGiven) {
  save_user_rule("测试平台", "design");
  std::deque<VoucherEntry> store = {entry("测试平台租赁", "研发支出-直接投入"), entry("计提折旧")};
  const EntryList rows = pointers(store);

  classify_all(rows);
  EXPECT_EQ(store[0].cat, "design");
  EXPECT_EQ(*store[0].conf, 1.0);
  EXPECT_EQ(store[1].cat, "depr");

  // Rules passed explicitly, even none, replace the store.
  classify_all(rows, UserRules{});
  EXPECT_EQ(store[0].cat, "material");

  // A corrupt store means no user rules, and the run goes on.
  write_file(file(), "{broken");
  const ClassifyOutcome out = classify_all(rows);
  EXPECT_EQ(store[0].cat, "material");
  EXPECT_EQ(count_of(out.counts, "unknown"), 0);
}

}  // namespace

// A damaged rules file is the user's rules all the same: reported, never replaced by the one
// rule being saved; the save sets it aside whole.
TEST_F(RuleStore, DamagedFileIsReportedAndSetAsideNeverReplaced) {
  std::string twenty = "{";
  for (int k = 0; k < 20; ++k) twenty += std::string(k ? "," : "") + "\"规则" + std::to_string(k) + "\": \"material\"";
  const std::string cut = twenty;  // no closing brace: unreadable
  const std::string deep = "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  for (const std::string& bytes : {cut, deep}) {
    write_file(file(), bytes);
    std::vector<std::string> notes;
    std::string damaged;
    EXPECT_TRUE(load_user_rules(&notes, &damaged).empty());
    EXPECT_NE(damaged.find(file().string()), std::string::npos) << damaged;
    EXPECT_EQ(test_support::read_file(file()), bytes);

    notes.clear();
    save_user_rule("样品", "material", &notes);
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(file().parent_path()))
      if (e.path().filename().string().rfind("rules_user.json.bad-", 0) == 0) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test_support::read_file(aside[0]), bytes);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find(aside[0].string()), std::string::npos) << notes[0];
    EXPECT_EQ(load_user_rules(), (UserRules{{"样品", "material"}}));
    fs::remove(aside[0]);
  }
}

TEST_F(RuleStore, KeywordsTooShortOrTooCommonAreRefusedWithAReason) {
  for (const char* bad : {"费", "a", " 费 ", "费用", "报销", "研发"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(keyword_refusal(bad).empty());
    std::vector<std::string> notes;
    EXPECT_TRUE(save_user_rule(bad, "other", &notes).empty());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("没有记住"), std::string::npos) << notes[0];
  }
  EXPECT_FALSE(fs::exists(file()));
  for (const char* good : {"样品", "材料费", "测试服务", "ab"}) EXPECT_EQ(keyword_refusal(good), "") << good;
  // One stored by an earlier version stays in the file, unused and named.
  write_file(file(), "{\"费\": \"other\", \"样品\": \"material\"}");
  std::vector<std::string> notes;
  EXPECT_EQ(load_user_rules(&notes), (UserRules{{"样品", "material"}}));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("「费」"), std::string::npos) << notes[0];
  EXPECT_EQ(classify("办公费", "", load_user_rules()).reason.find("用户规则"), std::string::npos);
}
