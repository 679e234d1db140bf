/*
 * Tests the ledger note texts: NOTES is a table of NOTE_COUNT paragraphs, each with its text and a
 * flag saying whether it holds the full wording. builtin() builds the block printed under ledgers
 * from the complete paragraphs and puts OMITTED for each run of incomplete ones. load() reads
 * notes from a workbook or CSV file and falls back to builtin() with a warning naming the file.
 */
#include "collect/rd_ledger_notes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "util/text.h"

using rd_ledger_notes::NOTES;

// The static_assert fails the build whenever the table and NOTE_COUNT disagree in size.
TEST(RdLedgerNotes, OpeningsInOrder) {
  const char* openings[] = {
      "填写说明：",
      "一、有关项目填写说明",
      "（一）对享受加计扣除的研发费用按项目设置研发支出辅助账",
      "（二）项目编号：",
      "（三）项目名称：",
      "（四）完成情况：",
      "（五）支出类型：",
      "（六）凭证信息中有关日期、种类、号数、摘要等信息：",
      "（七）会计凭证记载金额：",
      "（八）税法规定的归集金额：",
      "（九）费用明细（税法规定）：",
      "1.人员人工费用。",
      "2.直接投入费用。",
      "3.折旧费用。",
      "4.无形资产摊销。",
      "5.新产品设计费等。",
      "6.其他相关费用。",
      "7.委托研发费用。",
      "二、表内表间关系",
      "（一）合计金额：根据各行数据汇总填写。",
      "（二）税法规定的归集金额:",
      "（三）所属期间的费用化项目、已结束的资本化项目的辅助账",
  };
  static_assert(std::size(openings) == rd_ledger_notes::NOTE_COUNT);
  for (size_t i = 0; i < rd_ledger_notes::NOTE_COUNT; ++i) {
    // Every paragraph after the first is indented by four spaces.
    std::string expected = (i == 0 ? std::string() : std::string(4, ' ')) + openings[i];
    EXPECT_TRUE(text::starts_with(NOTES[i].text, expected)) << "paragraph " << i + 1;
    // Exactly four spaces of indent: a fifth space would still pass the starts_with check above.
    EXPECT_FALSE(text::starts_with(NOTES[i].text, std::string(5, ' '))) << "paragraph " << i + 1;
  }
}

// text::count counts characters, not bytes. A complete paragraph must match its length exactly,
// while an incomplete one must be strictly shorter.
TEST(RdLedgerNotes, CompleteParagraphsHaveTheirPublishedLength) {
  // Length in characters, spaces and line breaks included.
  const size_t lengths[] = {5, 15, 219, 41, 36, 93, 440, 96, 110, 48, 101,
                            244, 181, 55, 90, 72, 161, 87, 12, 23, 38, 95};
  int complete = 0;
  for (size_t i = 0; i < rd_ledger_notes::NOTE_COUNT; ++i) {
    const size_t n = text::count(NOTES[i].text);
    if (NOTES[i].complete) {
      ++complete;
      EXPECT_EQ(n, lengths[i]) << "paragraph " << i + 1;
    } else {
      EXPECT_LT(n, lengths[i]) << "paragraph " << i + 1 << " is marked incomplete";
    }
  }
  // The headings and the short paragraphs are complete; the table is never shorter than 22 rows.
  EXPECT_GE(complete, 8);
}

TEST(RdLedgerNotes, TemplateSpacing) {
  EXPECT_STREQ(NOTES[0].text, "填写说明：");
  EXPECT_TRUE(text::ends_with(NOTES[1].text, "说明 "));  // the template's trailing space
  EXPECT_TRUE(text::ends_with(NOTES[3].text, "。 "));
  // Paragraph 3 carries one line break followed by four spaces.
  std::string p3 = NOTES[2].text;
  size_t br = p3.find('\n');
  ASSERT_NE(br, std::string::npos);
  EXPECT_EQ(p3.substr(br, 5), "\n    ");
  EXPECT_EQ(p3.find('\n', br + 1), std::string::npos);
  // Paragraph 7's inner line break is checked only when that paragraph is marked complete.
  if (NOTES[6].complete) {
    std::string p7 = NOTES[6].text;
    EXPECT_NE(p7.find("\n    "), std::string::npos);
  }
  EXPECT_TRUE(text::starts_with(NOTES[20].text, "    （二）税法规定的归集金额:"));  // ASCII colon
}

// Only paragraphs 1-6, 19 and 20 are printed in full; each run of the others becomes one line
// pointing to the official wording, so no paragraph stops after its heading.
TEST(RdLedgerNotes, BuiltinBlockPrintsCompleteParagraphsAndOneLinePerGap) {
  // Paragraphs 7..18 collapse into one OMITTED line and 21..22 into another.
  const std::vector<std::string> expected = {
      NOTES[0].text,  NOTES[1].text,  NOTES[2].text,  NOTES[3].text, NOTES[4].text,
      NOTES[5].text,  rd_ledger_notes::OMITTED, NOTES[18].text, NOTES[19].text, rd_ledger_notes::OMITTED,
  };
  EXPECT_EQ(rd_ledger_notes::builtin(), expected);
  for (size_t i = 0; i < rd_ledger_notes::NOTE_COUNT; ++i)
    EXPECT_EQ(NOTES[i].complete, i < 6 || i == 18 || i == 19) << "paragraph " << i + 1;
  EXPECT_STREQ(rd_ledger_notes::OMITTED, "（其余填写说明见国家税务总局公告2021年第28号附件《研发支出辅助账样式》）");
  // builtin() returns the same object on every call, so the reference stays valid for callers.
  EXPECT_EQ(&rd_ledger_notes::builtin(), &rd_ledger_notes::builtin());
}

// An empty path means no file was chosen and gives no warning. A missing file, a folder, a
// non-workbook and a CSV without a 填写说明 row all fall back with a warning. In 说明.csv the header row
// before 填写说明 and the empty row are both dropped.
TEST(RdLedgerNotes, LoadFallsBackToTheBuiltinBlockNamingTheFile) {
  test_support::TempDir dir;
  test_support::write_file(dir / "样式.xlsx", "not a workbook at all");
  test_support::write_file(dir / "无说明.csv", "项目,金额\n甲,1\n");
  test_support::write_file(dir / "说明.csv", "表头,\n填写说明：,\n一、第一段,\n,\n二、第二段,\n");
  struct Case {
    std::string path;
    bool warned;
    std::vector<std::string> paragraphs;
  };
  const std::vector<std::string>& builtin = rd_ledger_notes::builtin();
  const Case cases[] = {
      {"", false, builtin},
      {(dir / "缺失.xlsx").string(), true, builtin},
      {dir.str(), true, builtin},  // a folder is no workbook
      {(dir / "样式.xlsx").string(), true, builtin},
      {(dir / "无说明.csv").string(), true, builtin},
      {(dir / "说明.csv").string(), false, {"填写说明：", "一、第一段", "二、第二段"}},  // empty rows skipped
  };
  for (const auto& c : cases) {
    const rd_ledger_notes::Block b = rd_ledger_notes::load(c.path);
    EXPECT_EQ(b.paragraphs, c.paragraphs) << c.path;
    EXPECT_EQ(!b.warning.empty(), c.warned) << c.path;
    if (c.warned) {
      EXPECT_NE(b.warning.find(c.path), std::string::npos) << b.warning;
      EXPECT_NE(b.warning.find("内置"), std::string::npos) << b.warning;
    }
  }
}
