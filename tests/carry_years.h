// The books of three consecutive years of one invented company (青禾澄远测控科技有限公司), written
// as CSV: an expensed project every year and a capitalised one that runs from 2023 into 2024,
// when it finishes in June. The hand figures the tests check are worked out beside each year.
#pragma once
#include <filesystem>
#include <string>

#include "test_support.h"

namespace carry_years {

inline const char* const JOURNAL_HEAD = "日期,凭证号,摘要,科目编码,科目名称,借方金额,贷方金额,研发项目\n";
inline const char* const REGISTER_HEAD = "项目编号,项目名称,完成情况,支出类型,开始日期,结束日期\n";

// 2023: CY-01 expensed (labour 600,000, material 150,000, other 90,000: over the limit
// 750,000 × 10% / 90% = 83,333.33, ratio 0.9259258889); CY-02 capitalised, unfinished (labour
// 200,000, material 50,000, other 20,000, domestic entrustment 10,000).
// CY-02's deductible to date: 250,000 + 20,000 × 0.9259258889 + 10,000 × 80% = 276,518.52.
inline void year1(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  test_support::write_file(dir / "凭证序时簿_2023.csv",
      std::string(JOURNAL_HEAD) +
      "2023-03-25,记-1,网关固件组3月研发人员工资,530101,研发支出-费用化支出-人员人工费用,600000.00,,CY-01\n"
      "2023-04-10,记-2,网关固件组领用测试主板,530102,研发支出-费用化支出-直接投入费用,150000.00,,CY-01\n"
      "2023-05-20,记-3,网关固件技术资料翻译费,530106,研发支出-费用化支出-其他相关费用,90000.00,,CY-01\n"
      "2023-06-25,记-4,测距模组组研发人员工资,530201,研发支出-资本化支出-人员人工费用,200000.00,,CY-02\n"
      "2023-07-12,记-5,测距模组领用激光器件,530202,研发支出-资本化支出-直接投入费用,50000.00,,CY-02\n"
      "2023-08-16,记-6,测距模组技术资料翻译费,530206,研发支出-资本化支出-其他相关费用,20000.00,,CY-02\n"
      "2023-09-05,记-7,支付高校委托开发费,530208,研发支出-资本化支出-委托境内研发,10000.00,,CY-02\n");
  test_support::write_file(dir / "研发项目立项台账_2023.csv",
      std::string(REGISTER_HEAD) +
      "CY-01,边缘计算网关固件研发,未结束,费用化,2023-01-01,2025-12-31\n"
      "CY-02,激光测距模组开发,未结束,资本化,2023-03-01,\n");
  test_support::write_file(dir / "其他信息_2023.csv",
      "项目,金额（元）\n"
      "当年销售研发活动直接形成产品对应的材料部分,0\n"
      "以前年度销售研发产品对应材料部分结转金额,0\n"
      "国民经济行业（主营）,软件和信息技术服务业\n"
      "是否高新技术企业,是\n");
}

// 2024: CY-01 expensed (labour 500,000, material 100,000, other 20,000); CY-02 finishes on
// 2024-06-30 (labour 120,000, material 30,000, other 10,000). Five items 750,000, other 30,000
// under the limit: ratio 1. Row 41 620,000.00, row 42 160,000.00. The asset: base 276,518.52 +
// 160,000 = 436,518.52, ten years from 2024-07: 6 months, row 43 = 436,518.52 × 6 / 120 =
// 21,825.93. 700,000 of material sold makes 47-48-49 = 641,825.93 - 700,000 < 0: row 52 58,174.07.
inline void year2(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  test_support::write_file(dir / "凭证序时簿_2024.csv",
      std::string(JOURNAL_HEAD) +
      "2024-03-25,记-1,网关固件组研发人员工资,530101,研发支出-费用化支出-人员人工费用,500000.00,,CY-01\n"
      "2024-04-10,记-2,网关固件组领用测试主板,530102,研发支出-费用化支出-直接投入费用,100000.00,,CY-01\n"
      "2024-05-20,记-3,网关固件技术资料翻译费,530106,研发支出-费用化支出-其他相关费用,20000.00,,CY-01\n"
      "2024-02-25,记-4,测距模组组研发人员工资,530201,研发支出-资本化支出-人员人工费用,120000.00,,CY-02\n"
      "2024-03-12,记-5,测距模组领用激光器件,530202,研发支出-资本化支出-直接投入费用,30000.00,,CY-02\n"
      "2024-04-16,记-6,测距模组技术资料翻译费,530206,研发支出-资本化支出-其他相关费用,10000.00,,CY-02\n");
  test_support::write_file(dir / "研发项目立项台账_2024.csv",
      std::string(REGISTER_HEAD) +
      "CY-01,边缘计算网关固件研发,未结束,费用化,2023-01-01,2025-12-31\n"
      "CY-02,激光测距模组开发,已结束,资本化,2023-03-01,2024-06-30\n");
  test_support::write_file(dir / "其他信息_2024.csv",
      "项目,金额（元）\n"
      "当年销售研发活动直接形成产品对应的材料部分,700000\n"
      "以前年度销售研发产品对应材料部分结转金额,—\n");
}

// 2025: CY-01 expensed (labour 400,000, material 100,000). Row 49 = 58,174.07 from 2024's row 52;
// row 44 = 436,518.52 × 12 / 120 = 43,651.85; row 43 0. Net 500,000 + 43,651.85 - 58,174.07 =
// 485,477.78 = row 51. The asset then holds 21,825.93 before, 43,651.85 this year, 371,040.74 left.
inline void year3(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  test_support::write_file(dir / "凭证序时簿_2025.csv",
      std::string(JOURNAL_HEAD) +
      "2025-03-25,记-1,网关固件组研发人员工资,530101,研发支出-费用化支出-人员人工费用,400000.00,,CY-01\n"
      "2025-04-10,记-2,网关固件组领用测试主板,530102,研发支出-费用化支出-直接投入费用,100000.00,,CY-01\n");
  test_support::write_file(dir / "研发项目立项台账_2025.csv",
      std::string(REGISTER_HEAD) + "CY-01,边缘计算网关固件研发,未结束,费用化,2023-01-01,2025-12-31\n");
}

}  // namespace carry_years
