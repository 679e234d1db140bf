// The digest: the warnings that sum up a finished analysis.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pipeline/rd_result.h"
#include "review/rd_digest.h"
#include "warning_lookup.h"

using level::Level;
using rd_result::Result;
using rd_result::Warning;

using warning_lookup::find_text;
using warning_lookup::has_text;

namespace {

// Tests how rd_digest::add_warnings sums up a finished Result as warnings. It reads the result's
// findings, projects, limit warnings and form checks, and appends warnings to res.warnings. The
// tests then pick those warnings out by a fragment of their text with find_text. This helper only
// builds a check finding from a level, code and title.
rd_check::Finding finding(Level level, const std::string& code, const std::string& title) {
  return rd_check::Finding(level, code, title);
}

}  // namespace

TEST(Digest, NamesAtMostFourRedFindingsAndSixProjects) {
  struct Case {
    int reds;
    int yellows;
    bool names_more;
  };
  // Each case gives red and yellow counts. {5, 2} shows that red findings suppress the yellow
  // warning and that a fifth red sets names_more. {0, 3} yields the yellow summary with its count.
  // {0, 0}, with only the green finding, yields neither warning.
  const Case cases[] = {{4, 0, false}, {5, 2, true}, {0, 3, false}, {0, 0, false}};
  for (const auto& c : cases) {
    Result res;
    for (int i = 0; i < c.reds; ++i) res.findings.push_back(finding(Level::Red, "R0" + std::to_string(i), "标题" + std::to_string(i)));
    for (int i = 0; i < c.yellows; ++i) res.findings.push_back(finding(Level::Yellow, "Y1" + std::to_string(i), "黄"));
    res.findings.push_back(finding(Level::Green, "G21", "机会"));
    res.timesheets.push_back({});
    rd_digest::add_warnings(res);
    const Warning* red = find_text(res.warnings, "个红项");
    const Warning* yellow = find_text(res.warnings, "个黄项");
    if (c.reds) {
      ASSERT_TRUE(red);
      EXPECT_EQ(red->level, Level::Red);
      EXPECT_NE(red->text.find("风险体检发现 " + std::to_string(c.reds) + " 个红项（会被否，必须改）：R00 标题0；R01 标题1；R02 标题2；R03 标题3"),
                std::string::npos);
      EXPECT_EQ(red->text.find("R04"), std::string::npos);
      // Only when there are more than four reds does the red text add an ideographic space and 等。
      // after the four named findings.
      EXPECT_EQ(red->text.find("\u3000等。") != std::string::npos, c.names_more);
      EXPECT_FALSE(yellow);
    } else if (c.yellows) {
      ASSERT_TRUE(yellow);
      EXPECT_EQ(yellow->text, "风险体检发现 3 个黄项（会被问，建议补）。详见「风险体检」一节。");
    } else {
      EXPECT_FALSE(red || yellow);
    }
  }

  Result res;
  // Seven generated projects: the warning names the labels of the first six, so projects[5]
  // appears and projects[6] does not.
  for (int i = 1; i <= 7; ++i) {
    rd_project::Project p;
    p.name = "项目" + std::to_string(i);
    p.auto_ = true;
    res.projects.push_back(p);
  }
  rd_digest::add_warnings(res);
  const Warning* autos = find_text(res.warnings, "以下项目是软件自动生成");
  ASSERT_TRUE(autos);
  EXPECT_NE(autos->text.find(res.projects[5].label()), std::string::npos);
  EXPECT_EQ(autos->text.find(res.projects[6].label()), std::string::npos);
}

TEST(Digest, CopiesOnlyUnfinishedLimitWarningsAndFourFailedChecks) {
  Result res;
  res.timesheets.push_back({});
  rd_limit::LimitResult lim;
  lim.warnings.push_back({Level::Info, "资本化项目 X 未结束，不计入本年", true});
  // Known by its mark, not by its words.
  lim.warnings.push_back({Level::Yellow, "其他相关费用超过限额（未结束的项目不在内）"});
  res.limit = lim;
  rd_form::Form form;
  // Six failed checks, of which the warning lists only the first four, closing the list with 。
  // right after 校验4.
  for (int i = 1; i <= 6; ++i) form.checks.push_back({false, "校验" + std::to_string(i), ""});
  res.form = form;
  rd_digest::add_warnings(res);
  EXPECT_TRUE(has_text(res.warnings, "资本化项目 X 未结束"));
  EXPECT_FALSE(has_text(res.warnings, "其他相关费用超过限额"));
  const Warning* checks = find_text(res.warnings, "A107012 表内关系校验未通过");
  ASSERT_TRUE(checks);
  EXPECT_NE(checks->text.find("校验1；校验2；校验3；校验4。"), std::string::npos);
  EXPECT_EQ(checks->text.find("校验5"), std::string::npos);
}
