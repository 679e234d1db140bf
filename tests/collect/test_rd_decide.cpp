/*
 * Tests for rd_decide, which stores the user's per-line decisions (category, project, tax amount,
 * remembered keyword) in a JSON file, applies them to voucher entries and reads them back from a
 * to-confirm workbook. The helpers below build VoucherEntry, Project and LineDecision values
 * holding only the fields each test needs. The tests round-trip Decisions through to_json, load
 * and save, merge two sets, resolve project labels, apply decisions to entries and edit a written
 * to-confirm sheet. Tests that save first point APPDATA at an empty temporary folder, because they
 * also expect load_user_rules to return exactly the category rules they saved.
 */
#include "collect/rd_decide.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <thread>

#include "test_support.h"
#include "xlsx_layout.h"

namespace fs = std::filesystem;
using rd_classify::VoucherEntry;
using rd_decide::Decisions;
using rd_decide::LineDecision;
using test_support::TempDir;
using test_support::write_file;

namespace {

// Builds an unclassified, expensed entry with zero confidence, so each apply test can see which
// fields a decision changed. set_src receives the joined "file:sheet" text together with the
// length of the file name.
VoucherEntry entry(const std::string& file, const std::string& sheet, int64_t row, double amount,
                   const std::string& summary) {
  VoucherEntry e;
  e.set_src(file + ":" + sheet, static_cast<uint32_t>(file.size()));
  e.src_row = row;
  e.amount = amount;
  // The tax amount starts equal to the book amount, so a refused tax change is visible as the
  // value staying put (store[0] keeps 1000 below).
  e.amount_tax = amount;
  e.summary = summary;
  e.captype = rd_project::EXPENSED;
  e.project_by = "";
  e.conf = 0.0;
  e.set_reason("未命中任何归集规则");
  return e;
}

rd_project::Project project(const std::string& code, const std::string& name, rd_classify::ExpenseType captype) {
  rd_project::Project p;
  p.code = code;
  p.name = name;
  p.captype = captype;
  return p;
}

// A decision records file, sheet, row, amount and summary as they were when the user decided. The
// apply test expects a changed summary or amount to make the decision stale. cat, project,
// amount_tax and remember stay unset for the caller to fill in.
LineDecision decision(const std::string& file, const std::string& sheet, int64_t row, double amount,
                      const std::string& summary) {
  LineDecision d;
  d.file = file;
  d.sheet = sheet;
  d.row = row;
  d.amount = amount;
  d.summary = summary;
  return d;
}

}  // namespace

// category_of accepts either a key or the full category name and ignores surrounding spaces ("
// 委托境内研发 " gives entrust_cn). The exclusion text maps to itself. A shortened name such as "材料", or
// empty text, gives nullopt.
TEST(Decide, CategoryTextsAndNames) {
  struct Case {
    std::string text;
    std::optional<std::string> key;
  } cases[] = {
      {"material", "material"},          {"直接投入费用", "material"},
      {" 委托境内研发 ", "entrust_cn"},  {"委托境外机构进行研发活动所发生的费用", "entrust_os"},
      {"不属于研发费用", "不属于研发费用"}, {"材料", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(rd_decide::category_of(c.text), c.key) << c.text;
  EXPECT_EQ(rd_decide::category_name("labor"), "人员人工费用");
  EXPECT_EQ(rd_decide::category_name("不属于研发费用"), "不属于研发费用");
}

// Writes two decisions with to_json and reads them back with load, expecting every field to
// survive, including a newline inside the summary and a negative amount.
TEST(Decide, FileRoundTripKeepsEveryFieldAndSkipsWhatCannotBeUsed) {
  TempDir dir;
  Decisions d;
  LineDecision a = decision("凭证 2024.xlsx", "序时簿", 12, 1234.5, "领用\n材料");
  a.cat = "material";
  a.project = "RD01 伺服（费用化）";
  a.amount_tax = 1000;
  a.remember = "领用";
  LineDecision b = decision("b.csv", "b.csv", 3, -20, "冲回");
  b.cat = std::string(rd_decide::EXCLUDED);
  d.lines = {a, b};
  d.project_rules = {{"伺服", "RD01 伺服（费用化）"}};
  write_file(dir / std::string(rd_decide::FILE_NAME), rd_decide::to_json(d));

  std::string problem;
  Decisions back = rd_decide::load(dir.str(), &problem);
  EXPECT_TRUE(problem.empty()) << problem;
  ASSERT_EQ(back.lines.size(), 2u);
  EXPECT_EQ(back.lines[0].file, a.file);
  EXPECT_EQ(back.lines[0].sheet, a.sheet);
  EXPECT_EQ(back.lines[0].row, 12);
  EXPECT_EQ(back.lines[0].amount, 1234.5);
  EXPECT_EQ(back.lines[0].summary, "领用\n材料");
  EXPECT_EQ(back.lines[0].cat, "material");
  EXPECT_EQ(back.lines[0].project, a.project);
  EXPECT_EQ(back.lines[0].amount_tax, 1000);
  EXPECT_EQ(back.lines[0].remember, "领用");
  EXPECT_EQ(back.lines[1].cat, std::string(rd_decide::EXCLUDED));
  ASSERT_EQ(back.project_rules.size(), 1u);
  EXPECT_EQ(back.project_rules[0].keyword, "伺服");
  // Written readable: category names, not keys, and no escaped Chinese.
  const std::string text = test_support::read_file(dir / std::string(rd_decide::FILE_NAME));
  // The file stores the category's full name ("直接投入费用" for the key material), with a space after
  // the colon.
  EXPECT_NE(text.find("\"category\": \"直接投入费用\""), std::string::npos) << text;

  // Each case gives a file body, the number of lines load should return and whether load should
  // report a problem. Invalid JSON and a top-level array are problems with no lines. In the third
  // body only one of the five items should become a line, and the skipped items are not expected
  // to produce a problem message.
  struct Broken {
    std::string body;
    size_t lines;
    bool problem;
  } broken[] = {
      {"{not json", 0, true},
      {"[1,2]", 0, true},
      {R"({"lines":[{"file":"a.csv","row":0,"category":"直接投入费用"},{"file":"a.csv","row":2},)"
       R"({"file":"a.csv","row":3,"category":"乱写"},{"file":"a.csv","row":4,"amount_tax":5}, 7]})",
       1, false},
  };
  for (const Broken& c : broken) {
    TempDir other;
    write_file(other / std::string(rd_decide::FILE_NAME), c.body);
    std::string why;
    EXPECT_EQ(rd_decide::load(other.str(), &why).lines.size(), c.lines) << c.body;
    EXPECT_EQ(!why.empty(), c.problem) << c.body;
  }
  // No file: nothing, and nothing to complain about.
  TempDir none;
  std::string why;
  // A missing decisions file is expected to give empty Decisions and leave the message empty.
  EXPECT_TRUE(rd_decide::load(none.str(), &why).empty());
  EXPECT_TRUE(why.empty());
}

// merge matches lines by file, sheet and row. a2 replaces a in place. b_undone carries no
// decision, so it removes b instead of replacing it. c is new and is appended, which leaves two
// lines. Project rules match by keyword: "伺服" is replaced in place (P1 becomes P2) and "网关" is
// appended.
TEST(Decide, MergeReplacesByLineAndKeyword) {
  Decisions into;
  LineDecision a = decision("a.csv", "a.csv", 2, 10, "x");
  a.cat = "labor";
  LineDecision b = decision("a.csv", "a.csv", 3, 10, "y");
  b.cat = "other";
  into.lines = {a, b};
  into.project_rules = {{"伺服", "P1"}};

  Decisions more;
  LineDecision a2 = a;
  a2.cat = "material";
  LineDecision b_undone = decision("a.csv", "a.csv", 3, 10, "y");  // nothing left to decide
  LineDecision c = decision("a.csv", "a.csv", 4, 10, "z");
  c.amount_tax = 5;
  more.lines = {a2, b_undone, c};
  more.project_rules = {{"伺服", "P2"}, {"网关", "P3"}};
  rd_decide::merge(into, more);

  ASSERT_EQ(into.lines.size(), 2u);
  EXPECT_EQ(into.lines[0].cat, "material");
  EXPECT_EQ(into.lines[1].row, 4);
  ASSERT_EQ(into.project_rules.size(), 2u);
  EXPECT_EQ(into.project_rules[0].project, "P2");
  EXPECT_EQ(into.project_rules[1].keyword, "网关");
}

// A full label "code name（资本化）" picks the capitalised ledger even though RD01 has two ledgers. A
// bare code or name resolves only when exactly one project matches. RD01 alone matches both
// ledgers and returns nullptr, as does the unknown RD09.
TEST(Decide, FindProjectByLabelOrAnUnambiguousCodeOrName) {
  std::vector<rd_project::Project> ps = {project("RD01", "伺服", rd_project::EXPENSED), project("RD01", "伺服", rd_project::CAPITALISED),
                                         project("RD02", "网关", rd_project::EXPENSED)};
  EXPECT_EQ(rd_decide::find_project(ps, "RD01 伺服（资本化）"), &ps[1]);
  EXPECT_EQ(rd_decide::find_project(ps, "RD02"), &ps[2]);
  EXPECT_EQ(rd_decide::find_project(ps, "网关"), &ps[2]);
  EXPECT_EQ(rd_decide::find_project(ps, "RD01"), nullptr);  // two ledgers
  EXPECT_EQ(rd_decide::find_project(ps, "RD09"), nullptr);
}

TEST(Decide, ApplySettlesLinesAndRefusesStaleOnes) {
  // entries holds raw pointers into store, so store must outlive apply. The checks at the end read
  // the results back through store.
  std::deque<VoucherEntry> store = {
      entry("j.xlsx", "凭证", 5, 1000, "付款"),         // category
      entry("j.xlsx", "凭证", 6, 2000, "伺服调试费"),   // project by the rule
      entry("j.xlsx", "凭证", 7, 3000, "招待"),         // excluded
      entry("j.xlsx", "凭证", 8, -400, "冲回"),         // tax amount, negative
      entry("j.xlsx", "凭证", 9, 500, "改过的摘要"),     // stale: summary changed
      entry("j.xlsx", "凭证", 10, 600, "金额变了"),      // stale: amount changed
      entry("j.xlsx", "其他", 5, 1000, "付款"),          // same row, other sheet: untouched
      entry("j.xlsx", "凭证", 11, 700, "伺服外协"),      // project decided by hand beats the rule
  };
  rd_classify::EntryList entries;
  for (auto& e : store) entries.push_back(&e);
  std::vector<rd_project::Project> ps = {project("RD01", "伺服", rd_project::EXPENSED), project("RD02", "网关", rd_project::CAPITALISED)};

  Decisions d;
  LineDecision cat = decision("j.xlsx", "凭证", 5, 1000, "付款");
  cat.cat = "material";
  LineDecision out = decision("j.xlsx", "凭证", 7, 3000, "招待");
  out.cat = std::string(rd_decide::EXCLUDED);
  LineDecision tax = decision("j.xlsx", "凭证", 8, -400, "冲回");
  tax.amount_tax = -150;
  LineDecision stale_summary = decision("j.xlsx", "凭证", 9, 500, "原来的摘要");
  stale_summary.cat = "other";
  // The amount is 601 against the entry's 600, so this decision no longer matches its line.
  LineDecision stale_amount = decision("j.xlsx", "凭证", 10, 601, "金额变了");
  stale_amount.cat = "other";
  LineDecision gone = decision("j.xlsx", "凭证", 99, 1, "x");
  gone.cat = "other";
  // This is a second decision for row 5, with a tax amount of 1200 against a book amount of 1000.
  // The test expects it to be refused and listed as stale, while the category from the first
  // decision for row 5 still applies.
  LineDecision too_much = decision("j.xlsx", "凭证", 5, 1000, "付款");
  too_much.amount_tax = 1200;
  // RD77 names no project, so this decision is refused. Row 6 still gets RD01 from the keyword
  // rule, because its summary contains "伺服".
  LineDecision no_such_project = decision("j.xlsx", "凭证", 6, 2000, "伺服调试费");
  no_such_project.project = "RD77";
  LineDecision by_hand = decision("j.xlsx", "凭证", 11, 700, "伺服外协");
  by_hand.project = "RD02 网关（资本化）";
  d.lines = {cat, out, tax, stale_summary, stale_amount, gone, too_much, no_such_project, by_hand};
  d.project_rules = {{"伺服", "RD01 伺服（费用化）"}};

  // Four lines are expected to be applied: rows 5, 7, 8 and 11, one each for category, exclusion,
  // tax and hand-picked project. The rule adds one more project, on row 6.
  rd_decide::Outcome o = rd_decide::apply(d, entries, ps);
  EXPECT_EQ(o.lines, 4);
  EXPECT_EQ(o.cat, 1);
  EXPECT_EQ(o.excluded, 1);
  EXPECT_EQ(o.tax, 1);
  EXPECT_EQ(o.project, 1);
  EXPECT_EQ(o.by_rule, 1);
  // The stale labels read 「file · sheet · 第 n 行」 and follow the order of d.lines: the summary
  // change, the amount change, the missing row 99, the refused tax on row 5 and the unknown
  // project on row 6.
  EXPECT_EQ(o.stale, (std::vector<std::string>{"「j.xlsx · 凭证 · 第 9 行」", "「j.xlsx · 凭证 · 第 10 行」",
                                               "「j.xlsx · 凭证 · 第 99 行」", "「j.xlsx · 凭证 · 第 5 行」",
                                               "「j.xlsx · 凭证 · 第 6 行」"}));

  EXPECT_EQ(store[0].cat, "material");
  // An applied category sets confidence to 1.0 and the reason to "用户确认".
  EXPECT_EQ(store[0].conf, 1.0);
  EXPECT_EQ(store[0].reason(), "用户确认");
  EXPECT_EQ(store[0].amount_tax, 1000);  // the refused tax amount changed nothing
  EXPECT_EQ(store[1].project_key, (rd_classify::ProjectKey{"RD01", rd_project::EXPENSED}));
  EXPECT_EQ(store[1].project_by, "用户规则：摘要含「伺服」");
  // Exclusion leaves the category empty and confidence at zero. It only sets the DECIDED_EXCLUDED
  // bit in decided.
  EXPECT_FALSE(store[2].cat.has_value());
  EXPECT_EQ(store[2].conf, 0.0);
  EXPECT_TRUE(store[2].decided & rd_classify::DECIDED_EXCLUDED);
  EXPECT_EQ(store[3].amount_tax, -150);
  // Stale lines and the row 5 entry on sheet "其他" keep decided at zero. A decision for row 5 on
  // sheet 凭证 must not touch the same row on another sheet.
  EXPECT_EQ(store[4].decided, 0);
  EXPECT_EQ(store[5].decided, 0);
  EXPECT_EQ(store[6].decided, 0);
  // Row 11's summary also contains "伺服", but the hand-picked capitalised RD02 wins over the RD01
  // rule, and project_by records the user's confirmation.
  EXPECT_EQ(store[7].project_key, (rd_classify::ProjectKey{"RD02", rd_project::CAPITALISED}));
  EXPECT_EQ(store[7].project_by, "用户确认");
}

// A remembered keyword on a line with a project becomes a project rule in the decisions file. The
// same keyword with the line's category becomes the user category rule ("伺服", "material").
TEST(Decide, SaveWritesTheFileWithRememberedProjectRulesAndTheUserCategoryRules) {
  TempDir dir, appdata;
  setenv("APPDATA", appdata.str().c_str(), 1);
  Decisions d;
  LineDecision a = decision("a.csv", "a.csv", 2, 10, "伺服调试");
  a.project = "RD01 伺服（费用化）";
  a.cat = "material";
  a.remember = "伺服";
  d.lines = {a};
  rd_decide::save(dir.str(), d);
  Decisions back = rd_decide::load(dir.str());
  ASSERT_EQ(back.project_rules.size(), 1u);
  EXPECT_EQ(back.project_rules[0].keyword, "伺服");
  EXPECT_EQ(back.project_rules[0].project, "RD01 伺服（费用化）");
  const auto rules = rd_classify::load_user_rules();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0], (std::pair<std::string, std::string>{"伺服", "material"}));
  // Saving into a folder that cannot take the file fails loudly.
  EXPECT_THROW(rd_decide::save((dir / "missing" / "deeper").string(), d), std::exception);
}

// ---------------------------------------------------------------------------------------------
// The decisions file is the user's work: never lost, never the end of a run.

namespace {

std::string decisions_path(const TempDir& dir) { return (dir / std::string(rd_decide::FILE_NAME)).string(); }

// Builds a line with a category, giving each row its own summary ("摘要" plus the row number).
LineDecision decided(const std::string& file, int64_t row, const std::string& cat) {
  LineDecision d = decision(file, file, row, 10, "摘要" + std::to_string(row));
  d.cat = cat;
  return d;
}

// The files beside the decisions file that a save set aside.
std::vector<fs::path> set_aside_files(const TempDir& dir) {
  // rfind(prefix, 0) == 0 is a starts-with test: it collects files whose names begin with
  // FILE_NAME followed by ".bad-".
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind(std::string(rd_decide::FILE_NAME) + ".bad-", 0) == 0) out.push_back(e.path());
  return out;
}

}  // namespace

// For each damaged file, load returns nothing, names the cause and the file's path, and leaves the
// bytes untouched. The next save is then expected to move the damaged file aside, with its bytes
// intact, under exactly one ".bad-" name, report that path in set_aside, and write a file that
// loads cleanly.
TEST(DecisionsFile, HostileOrDamagedFilesAreReportedLeftAloneThenSetAsideBySave) {
  TempDir appdata;
  setenv("APPDATA", appdata.str().c_str(), 1);
  Decisions earlier;
  earlier.lines = {decided("a.csv", 2, "material"), decided("a.csv", 3, "labor")};
  const std::string good = rd_decide::to_json(earlier);
  // name labels the failure trace, bytes is the file body and why is text the warning must
  // contain. The size case writes 17u << 20 = 17,825,792 spaces, which is above the 16 MB limit
  // the message names.
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;
  } cases[] = {
      // A stack overflow in the parser's tree once: fifty thousand levels under "lines".
      {"deep nesting", "{\"lines\":" + std::string(50000, '[') + std::string(50000, ']') + "}", "嵌套超过"},
      {"cut short by two bytes", good.substr(0, good.size() - 3), "不是有效的 JSON"},
      {"a second \"lines\" hides the first", "{\"lines\":[], " + good.substr(1), "有两处「lines」"},
      {"larger than any real file", "{\"lines\":[" + std::string(17u << 20, ' ') + "]}", "超过 16 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(decisions_path(dir), c.bytes);
    std::string problem;
    EXPECT_TRUE(rd_decide::load(dir.str(), &problem).empty());
    EXPECT_NE(problem.find(c.why), std::string::npos) << problem;
    EXPECT_NE(problem.find(decisions_path(dir)), std::string::npos) << "the warning says where the file is: " << problem;
    EXPECT_EQ(test_support::read_file(decisions_path(dir)), c.bytes) << "loading leaves the file as it is";

    // The next save keeps the damaged file whole under another name and writes the new decision.
    Decisions now;
    now.lines = {decided("b.csv", 5, "other")};
    const rd_decide::Saved saved = rd_decide::save(dir.str(), now);
    const auto aside = set_aside_files(dir);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(saved.set_aside, aside[0].string());
    EXPECT_EQ(test_support::read_file(aside[0]), c.bytes);
    std::string again;
    const Decisions back = rd_decide::load(dir.str(), &again);
    EXPECT_TRUE(again.empty()) << again;
    ASSERT_EQ(back.lines.size(), 1u);
    EXPECT_EQ(back.lines[0].file, "b.csv");
  }
}

// Rows written 2.0 or "3" are read as rows 2 and 3. Three items are kept unread: the unknown
// category "直接投入", the non-numeric tax "见附件" and the fractional row 2.5. The rule without a
// project is kept too. These four items are counted in a single note, not reported as a problem.
TEST(DecisionsFile, EntriesNotUnderstoodAreNamedAndWrittenBackBySave) {
  TempDir dir, appdata;
  setenv("APPDATA", appdata.str().c_str(), 1);
  write_file(decisions_path(dir),
             R"({"version":1,"lines":[)"
             R"({"file":"a.csv","sheet":"a.csv","row":2.0,"amount":10,"summary":"s","category":"直接投入费用"},)"
             R"({"file":"a.csv","sheet":"a.csv","row":"3","amount":10,"summary":"s","category":"人员人工费用"},)"
             R"({"file":"a.csv","sheet":"a.csv","row":4,"amount":10,"summary":"s","category":"直接投入"},)"
             R"({"file":"a.csv","sheet":"a.csv","row":5,"amount":10,"summary":"s","amount_tax":"见附件"},)"
             R"({"file":"a.csv","sheet":"a.csv","row":2.5,"amount":10,"summary":"s","category":"折旧费用"}],)"
             R"("project_rules":[{"keyword":"伺服"}]})");
  std::string problem;
  Decisions d = rd_decide::load(dir.str(), &problem);
  EXPECT_TRUE(problem.empty()) << problem;
  // A row written 2.0 or "2" still names its row.
  ASSERT_EQ(d.lines.size(), 2u);
  EXPECT_EQ(d.lines[0].row, 2);
  EXPECT_EQ(d.lines[1].row, 3);
  EXPECT_EQ(d.kept.size(), 3u);
  EXPECT_EQ(d.kept_rules.size(), 1u);
  ASSERT_EQ(d.notes.size(), 1u);
  for (const char* named : {"4 条", "第 4 行", "直接投入", "第 5 行", "税法规定金额不是数字", "第 2.5 行"})
    EXPECT_NE(d.notes[0].find(named), std::string::npos) << named << "\n" << d.notes[0];

  // Saving a different decision must write the kept items back verbatim, next to the new c.csv
  // line.
  Decisions change;
  change.lines = {decided("c.csv", 9, "other")};
  rd_decide::save(dir.str(), change);
  const std::string file = test_support::read_file(decisions_path(dir));
  for (const char* still : {"\"直接投入\"", "\"见附件\"", "2.5", "\"keyword\": \"伺服\"", "c.csv"})
    EXPECT_NE(file.find(still), std::string::npos) << still << "\n" << file;
  // The entry under "lines" as an object is kept whole too.
  TempDir odd;
  // Here "lines" is an object rather than an array. It is kept as one item and written back
  // unchanged by the next save.
  write_file(decisions_path(odd), R"({"lines":{"file":"a.csv","row":2,"category":"折旧费用"}})");
  Decisions o = rd_decide::load(odd.str());
  EXPECT_EQ(o.kept.size(), 1u);
  rd_decide::save(odd.str(), change);
  EXPECT_NE(test_support::read_file(decisions_path(odd)).find("\"category\": \"折旧费用\""), std::string::npos);
}

// Eight threads each save their own line and keyword three times. All eight lines and all eight
// user rules are expected to survive, so each save must merge with what is already on disk rather
// than overwrite it. No ".lock" file should remain beside the decisions file afterwards.
TEST(DecisionsFile, SavesAtTheSameTimeKeepEveryDecisionAndEveryRule) {
  TempDir dir, appdata;
  setenv("APPDATA", appdata.str().c_str(), 1);
  constexpr int N = 8;
  std::vector<std::thread> savers;
  for (int k = 0; k < N; ++k)
    savers.emplace_back([&, k] {
      Decisions d;
      LineDecision line = decided("a.csv", 2 + k, "material");
      line.remember = "关键词" + std::to_string(k);
      d.lines = {line};
      for (int round = 0; round < 3; ++round) rd_decide::save(dir.str(), d);
    });
  for (auto& t : savers) t.join();
  const Decisions back = rd_decide::load(dir.str());
  EXPECT_EQ(back.lines.size(), static_cast<size_t>(N));
  EXPECT_EQ(rd_classify::load_user_rules().size(), static_cast<size_t>(N));
  EXPECT_FALSE(fs::exists(decisions_path(dir) + ".lock"));
}

// What the user typed into the list where it does not belong changes nothing, and says so.
TEST(TodoList, TextsWhereAmountsKeywordsOrCategoriesBelongAreIgnoredAndNamed) {
  TempDir dir;
  std::deque<VoucherEntry> store = {entry("j.csv", "j.csv", 2, 100, "材料"), entry("j.csv", "j.csv", 3, 200, "差旅"),
                                    entry("j.csv", "j.csv", 4, 300, "测试"), entry("j.csv", "j.csv", 5, 400, "设计")};
  rd_classify::EntryList lines;
  for (auto& e : store) lines.push_back(&e);
  // Writes the to-confirm workbook for four entries. In the sheet read back, row 0 is the header
  // and rows 1 to 4 hold the entries of source rows 2 to 5.
  const std::string path = rd_decide::write_todo((dir / "list.xlsx").string(), lines, {});
  std::vector<rd_io::Sheet> sheets = rd_io::read_file(path);
  ASSERT_FALSE(sheets.empty());
  rd_io::Sheet& sh = sheets[0];
  ASSERT_TRUE(rd_decide::looks_like_todo(sh));
  // These are zero-based column indexes into sh.rows for the category, tax amount and
  // remember-keyword cells.
  constexpr int CAT = 9, TAX = 11, REMEMBER = 12;
  auto put = [&](size_t row, int col, rd_io::CellValue v) {
    // A row shorter than the target column is resized first, so the assignment stays in bounds.
    if (sh.rows[row].size() <= static_cast<size_t>(col)) sh.rows[row].resize(col + 1);
    sh.rows[row][col] = std::move(v);
  };
  put(1, TAX, rd_io::CellValue::text("见附件"));
  put(2, TAX, rd_io::CellValue::text("待定"));
  put(2, CAT, rd_io::CellValue::text("其他相关费用"));
  put(2, REMEMBER, rd_io::CellValue::text("费"));
  put(3, CAT, rd_io::CellValue::text("乱写"));
  // An amount in full-width parentheses is read as negative: （150.00） gives -150.
  put(4, TAX, rd_io::CellValue::text("（150.00）"));
  // Only row 3's category "其他相关费用" (other) and row 5's tax of -150 should become decisions. Row
  // 3's keyword "费" is too short to remember. The four notes follow sheet order, and within one
  // row the tax note comes before the keyword note.
  const Decisions d = rd_decide::read_todo(sh);
  // Only the category of the second line and the tax amount of the fourth are decisions.
  ASSERT_EQ(d.lines.size(), 2u);
  EXPECT_EQ(d.lines[0].row, 3);
  EXPECT_EQ(d.lines[0].cat, "other");
  EXPECT_FALSE(d.lines[0].amount_tax);
  EXPECT_EQ(d.lines[0].remember, "");
  EXPECT_EQ(d.lines[1].row, 5);
  EXPECT_EQ(d.lines[1].amount_tax, -150.0);
  ASSERT_EQ(d.notes.size(), 4u);
  EXPECT_NE(d.notes[0].find("「见附件」不是金额"), std::string::npos) << d.notes[0];
  EXPECT_NE(d.notes[0].find("第 2 行"), std::string::npos) << d.notes[0];
  EXPECT_NE(d.notes[1].find("「待定」不是金额"), std::string::npos) << d.notes[1];
  EXPECT_NE(d.notes[2].find("「费」少于两个字"), std::string::npos) << d.notes[2];
  EXPECT_NE(d.notes[3].find("「乱写」不是八类之一"), std::string::npos) << d.notes[3];
}

// Every amount of the to-confirm workbook reads 1,000.00: the book amount, the one to change and
// the one kept to tell a change.
TEST(Decide, ToConfirmWorkbookWritesEveryAmountInOneFormat) {
  TempDir dir;
  VoucherEntry e = entry("凭证.csv", "凭证.csv", 3, 1234.5, "杂项开支");
  const std::string path = (dir / "待确认凭证清单.xlsx").string();
  // Writes one entry of 1234.5 with one expensed project, then inspects the cells of the first
  // data row.
  rd_decide::write_todo(path, {&e}, {project("RD01", "伺服驱动研发", rd_project::EXPENSED)});
  xlsx_layout::Book b(path);
  // The book amount in column F, the editable amount in L and the comparison copy in S must all
  // hold the number 1234.5 with the "#,##0.00" format.
  for (const char* ref : {"F2", "L2", "S2"}) {
    EXPECT_EQ(b.style(ref).num_fmt, "#,##0.00") << ref;
    EXPECT_EQ(b.value(ref), "1234.5") << ref;
  }
}
