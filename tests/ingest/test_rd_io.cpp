// Cell interpretations, every reader on its fixtures (made by scripts/make_fixtures.py), the
// dispatch and folder rules of read_paths, and damaged or hostile files.
#include "ingest/rd_io.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <set>

#include <cmath>
#include <filesystem>
#include <limits>

#include <sys/wait.h>
#include <unistd.h>

#include "util/progress.h"
#include "ingest/rd_io_internal.h"
#include "test_support.h"
#include "util/own_files.h"
#include "util/text.h"

namespace fs = std::filesystem;
using rd_io::CellKind;
using rd_io::CellValue;
using rd_io::Date;
using rd_io::DateTime;
using rd_io::Time;
using rd_io::Row;
using rd_io::Sheet;
using test_support::fixture;
using test_support::TempDir;

namespace {

// One-letter builders keep the expected grids short. Each wraps one CellValue factory, and E() is
// the default-constructed cell, which counts as the empty kind.
CellValue E() { return CellValue(); }
CellValue T(const std::string& s) { return CellValue::text(s); }
CellValue I(int64_t v) { return CellValue::integer(v); }
CellValue R(double v) { return CellValue::real(v); }
CellValue B(bool v) { return CellValue::boolean(v); }
CellValue D(int y, int m, int d) { return CellValue::date({y, m, d}); }
// The time parts default to zero, so DT(2023, 3, 15) is midnight of that day. This is the form the
// .xlsx and .xls readers are expected to give for a date-styled serial that has no fraction.
CellValue DT(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
  return CellValue::datetime({{y, mo, d}, {h, mi, s, us}});
}
CellValue TM(int h, int mi, int s, int us = 0) { return CellValue::time({h, mi, s, us}); }

// kinds is indexed by the integer value of kind(), so its order must follow the CellKind
// enumerators or failure messages will name the wrong kind. It is used only to build messages. The
// payload is shown through cell_str, so an empty text and an empty cell differ here only by the
// kind label.
std::string show(const CellValue& v) {
  static const char* kinds[] = {"empty", "text", "integer", "real", "boolean", "datetime", "date", "time"};
  return std::string(kinds[static_cast<int>(v.kind())]) + "(" + rd_io::cell_str(v) + ")";
}

// The ASSERTs stop only this helper on a row-count or row-width mismatch, so cells are compared
// only once the shapes agree. Each failure names the sheet label and the row and column, counted
// from zero.
void expect_grid(const Sheet& sh, const std::vector<Row>& want) {
  ASSERT_EQ(sh.rows.size(), want.size()) << sh.label();
  for (size_t r = 0; r < want.size(); ++r) {
    ASSERT_EQ(sh.rows[r].size(), want[r].size()) << sh.label() << " row " << r;
    for (size_t c = 0; c < want[r].size(); ++c)
      EXPECT_EQ(sh.rows[r][c], want[r][c])
          << sh.label() << " at " << r << "," << c << ": got " << show(sh.rows[r][c]) << ", want " << show(want[r][c]);
  }
}

// Labels are collected in sheet order, and callers compare whole vectors, so the order in which a
// reader returns its sheets is part of what is checked.
std::vector<std::string> names(const std::vector<Sheet>& sheets) {
  std::vector<std::string> out;
  for (const auto& s : sheets) out.push_back(s.label());
  return out;
}

// ---------------------------------------------------------------------------------------------
// CellValue storage: short texts and usual dates in the cell, the rest in a shared block

TEST(CellValue, EveryValueReadsBackThroughCopiesAndMoves) {
  // Each field is out of its calendar range: month 13, hour 25, a negative second, a month of
  // 70000. The values are stored as given, with no check or normalising, and must read back field
  // for field.
  const DateTime odd_dt{{20000, 13, 40}, {25, 70, 61, 2000000}};
  const Time odd_time{100000, 300, -200, 5};
  const Date odd_date{2023, 70000, -70000};
  // No two entries may compare equal, because the inner loop below checks every pair. E() and
  // T("") must differ, and so must R(-0.0) and every other real. A new entry must therefore be
  // distinct from all the others.
  const std::vector<CellValue> values = {
      E(),
      T(""),
      T(std::string(14, 'a')),                   // longest text held in the cell
      T(std::string(15, 'b')),                   // shortest held in a block
      T("研发支出-费用化支出-人员人工费用"),
      T(std::string("a\0b", 3)),
      I(std::numeric_limits<int64_t>::min()),
      I(std::numeric_limits<int64_t>::max()),
      R(-0.0),
      R(1e308),
      B(true),
      B(false),
      DT(2023, 12, 31, 23, 59, 59, 999999),
      DT(0, 0, 0),
      CellValue::datetime(odd_dt),
      D(-5, 1, 2),
      CellValue::date(odd_date),
      TM(23, 59, 60, 123456),
      CellValue::time(odd_time),
  };
  // Every value goes through copy construction, copy assignment, move construction and
  // self-assignment. This covers texts held in the cell and texts held in a shared block alike.
  for (size_t i = 0; i < values.size(); ++i) {
    const CellValue& v = values[i];
    CellValue copy = v;
    EXPECT_EQ(copy, v) << i;
    // The target starts out holding a text longer than 14 bytes, so the assignment must let go of
    // a block before it takes the new value.
    CellValue assigned = T("something long enough for a block");
    assigned = copy;
    EXPECT_EQ(assigned, v) << i;
    // After the move, only the moved-to cell may hold the value. The next check expects the source
    // to have become the empty kind, not a copy.
    CellValue moved = std::move(copy);
    EXPECT_EQ(moved, v) << i;
    EXPECT_TRUE(copy.is_empty()) << i;  // NOLINT: a moved-from cell is empty
    assigned = assigned;                 // self-assignment keeps the value
    EXPECT_EQ(assigned, v) << i;
    // Comparing against every other entry shows that equality compares the kind as well as the
    // payload. For example, DT(0, 0, 0) and D(-5, 1, 2) are both date-like but must not be equal.
    for (size_t j = 0; j < values.size(); ++j) {
      if (j == i) continue;
      EXPECT_FALSE(v == values[j]) << i << " vs " << j;
    }
  }
  // The indices point into values above: 4 is the CJK text, 5 has an embedded NUL, 6 is the
  // minimum int64, 8 is negative zero, 12 is the full datetime, 14 to 16 and 18 are the odd
  // values. Reordering the list means updating these indices.
  EXPECT_EQ(values[4].as_text(), "研发支出-费用化支出-人员人工费用");
  EXPECT_EQ(values[5].as_text(), std::string_view("a\0b", 3));
  EXPECT_EQ(values[6].as_integer(), std::numeric_limits<int64_t>::min());
  // signbit proves that the sign of -0.0 survives storage. An equality check alone could not show
  // this, because -0.0 == 0.0.
  EXPECT_TRUE(std::signbit(values[8].as_real()));
  EXPECT_EQ(values[12].as_datetime(), (DateTime{{2023, 12, 31}, {23, 59, 59, 999999}}));
  EXPECT_EQ(values[14].as_datetime(), odd_dt);
  EXPECT_EQ(values[15].as_date_value(), (Date{-5, 1, 2}));
  EXPECT_EQ(values[16].as_date_value(), odd_date);
  EXPECT_EQ(values[18].as_time(), odd_time);
  // Each accessor works only on its own kind. Asking a text for an integer, or a datetime for a
  // date, throws std::bad_variant_access rather than converting.
  EXPECT_THROW(values[4].as_integer(), std::bad_variant_access);
  EXPECT_THROW(values[6].as_text(), std::bad_variant_access);
  EXPECT_THROW(values[12].as_date_value(), std::bad_variant_access);
}

// The CJK text is long enough to live in a block. The three copies outlive the original, which is
// destroyed when the inner scope closes. The erase then shifts the remaining two copies, and both
// must still read the text.
TEST(CellValue, SharedTextOutlivesTheCellItCameFrom) {
  std::vector<CellValue> row;
  {
    CellValue shared = T("研发支出-费用化支出-直接投入费用");
    for (int i = 0; i < 3; ++i) row.push_back(shared);
  }
  row.erase(row.begin());
  for (const auto& c : row) EXPECT_EQ(c.as_text(), "研发支出-费用化支出-直接投入费用");
  // The cell must stay 16 bytes. Rows of millions of cells depend on that size, so a new field or
  // a wider payload would break this check.
  EXPECT_EQ(sizeof(CellValue), 16u);
}

// ---------------------------------------------------------------------------------------------
// cell_str / num / as_date

TEST(CellStr, RendersEveryKind) {
  // Each case pairs a cell with the exact string cell_str must give. Texts are cut at both ends of
  // ASCII spaces, U+3000 and U+00A0, and inner U+3000 and U+00A0 become ASCII spaces.
  struct Case {
    CellValue in;
    std::string want;
  };
  // For reals, integral values print with no fraction and no exponent up to at least 1e22, and
  // others print in their shortest round-trip form (0.1 + 0.2 keeps all its digits). Magnitudes
  // below 1e-4 switch to an exponent of at least two digits. The literal 9007199254740993.0 is
  // already 2^53 as a double, so it prints as ...992. Years are padded to four digits, with a sign
  // for negatives, and hours above 23 print as they are.
  const Case cases[] = {
      {E(), ""},
      {T("  摘要 "), "摘要"},
      {T("\u3000摘 要\u3000"), "摘 要"},
      {T("\u00a0a\u00a0b\u00a0"), "a b"},
      {T("a\u3000b"), "a b"},
      {I(-42), "-42"},
      {R(5.0), "5"},
      {R(5.25), "5.25"},
      {R(1234.0), "1234"},
      {R(1234.5), "1234.5"},
      {R(-0.0), "0"},
      {R(0.1 + 0.2), "0.30000000000000004"},
      {R(1e20), "100000000000000000000"},
      {R(-1e20), "-100000000000000000000"},
      {R(9007199254740993.0), "9007199254740992"},
      {R(1e22), "10000000000000000000000"},
      {R(0.0001), "0.0001"},
      {R(0.00001), "1e-05"},
      {R(-1.5e-7), "-1.5e-07"},
      {R(std::numeric_limits<double>::infinity()), "inf"},
      {B(true), "True"},
      {B(false), "False"},
      {DT(2023, 1, 5, 8, 3, 9), "2023-01-05 08:03:09"},
      {D(987, 3, 4), "0987-03-04"},
      {D(12345, 1, 2), "12345-01-02"},
      {D(-5, 1, 2), "-005-01-02"},
      {D(0, 0, 0), "0000-00-00"},
      {TM(7, 5, 0), "07:05:00"},
      {TM(123, 0, 0), "123:00:00"},
      {T("研发，支出　"), "研发，支出"},
      {T(" 领料\u00a0单\u3000研发支出 "), "领料 单 研发支出"},
  };
  for (const auto& c : cases) EXPECT_EQ(rd_io::cell_str(c.in), c.want) << show(c.in);
}

// num reads amounts. Round brackets, ASCII or fullwidth, make a value negative: "(1,234.50)" gives
// -1234.5. Fullwidth digits and signs are accepted. The unit 千 multiplies by 1e3, 万 by 1e4 and 亿
// by 1e8, so "12.5万元" gives 125000. A currency sign is dropped only in front of a plain number;
// before brackets, as in "¥(100)", the text gives 0.
TEST(Num, ReadsMoneyTexts) {
  struct Case {
    CellValue in;
    double want;
  };
  // Anything not an amount gives 0: booleans, dates, dashes, a trailing minus, U+3000 between
  // digits, underscores, non-Latin digits, and any non-finite result. "1e308万" is finite as
  // written but overflows once the unit is applied, so it also gives 0. "12%" gives 12 and is not
  // divided by 100, and both kinds of comma are dropped, so "1,200，00" gives 120000.
  const Case cases[] = {
      {E(), 0.0},
      {T(""), 0.0},
      {T("   "), 0.0},
      {B(true), 0.0},
      {B(false), 0.0},
      {I(12), 12.0},
      {R(-3.5), -3.5},
      {R(-0.0), 0.0},
      {R(std::numeric_limits<double>::quiet_NaN()), 0.0},
      {R(-std::numeric_limits<double>::infinity()), 0.0},
      {T("(1,234.50)"), -1234.5},
      {T("（１，２００）"), -1200.0},
      {T("12.5万元"), 125000.0},
      {T("¥ 3,000"), 3000.0},
      {T("￥3,000.10"), 3000.1},
      {T("$7"), 7.0},
      {T("—"), 0.0},
      {T("-"), 0.0},
      {T("--"), 0.0},
      {T("100-"), 0.0},
      {T("1 234"), 1234.0},
      {T("1\u3000234"), 0.0},
      {T("（5万）"), -50000.0},
      {T("1.5千"), 1500.0},
      {T("2亿"), 2e8},
      {T("n/a"), 0.0},
      {T("12%"), 12.0},
      {T("¥(100)"), 0.0},
      {T("－８．５"), -8.5},
      {T("＋3"), 3.0},
      {T("1e3"), 1000.0},
      {T(".5"), 0.5},
      {T("5."), 5.0},
      {T("1,200，00"), 120000.0},
      {T("()"), 0.0},
      {T("(0)"), 0.0},
      {T("1e999"), 0.0},
      {T("1e308万"), 0.0},  // overflows only with its unit: still no infinite amount
      {T("(1.7e308亿)"), 0.0},
      {T("inf"), 0.0},
      {T("nan"), 0.0},
      {T("1_000"), 0.0},
      {T("٣"), 0.0},
      {DT(2023, 1, 1), 0.0},
      {D(2023, 1, 1), 0.0},
  };
  // Besides the value, no result may be negative zero. R(-0.0) and "(0)" are the inputs that would
  // produce one if the sign were kept.
  for (const auto& c : cases) {
    double got = rd_io::num(c.in);
    EXPECT_EQ(got, c.want) << show(c.in);
    EXPECT_FALSE(std::signbit(got) && got == 0.0) << "negative zero from " << show(c.in);
  }
}

// as_date gives a YYYY-MM-DD string or "". A number is taken as a day serial only from 20000 to
// 60000 inclusive; I(45000) gives 2023-03-15, and both 19999 and 60000.5 give "". A fraction is
// dropped unless it is within half a millisecond of the next day. 45000.9999999999 is about 8.6 µs
// short of midnight and rounds up. 45000.99999 is about 0.86 s short and stays on the 15th.
TEST(AsDate, AcceptsSerialsAndTexts) {
  struct Case {
    CellValue in;
    std::string want;
  };
  // For texts, eight digits (fullwidth allowed) read as YYYYMMDD, and seven digits do not. The
  // separators - / . and 年月日 are accepted, with spaces around them and words after the date, but
  // not words before it. Months must be 1 to 12 and days 1 to 31, with no check against the
  // month's length, so 2023-02-31 passes. A year and month without a day, or a two-digit year,
  // give "".
  const Case cases[] = {
      {E(), ""},
      {T(""), ""},
      {DT(2023, 1, 5, 23, 59, 59), "2023-01-05"},
      {D(2023, 12, 1), "2023-12-01"},
      {I(45000), "2023-03-15"},
      {R(45000.0), "2023-03-15"},
      {R(45000.75), "2023-03-15"},
      {R(45000.9999999999), "2023-03-16"},  // rounds to a full day at millisecond precision
      {R(45000.99999), "2023-03-15"},
      {I(19999), ""},
      {I(20000), "1954-10-03"},
      {I(60000), "2064-04-08"},
      {R(60000.5), ""},
      {I(20230131), ""},
      {B(true), ""},
      {T("20230131"), "2023-01-31"},
      {T("２０２３０１３１"), "2023-01-31"},
      {T("2023013"), ""},
      {T("2023-01-31"), "2023-01-31"},
      {T("2023/1/31"), "2023-01-31"},
      {T("2023.01.31"), "2023-01-31"},
      {T("2023年1月5日"), "2023-01-05"},
      {T("2023-01-31 00:00:00"), "2023-01-31"},
      {T("2023 - 1 / 5 记账"), "2023-01-05"},
      {T("2023年1月"), ""},
      {T("2023-13-01"), ""},
      {T("2023-00-10"), ""},
      {T("2023-02-31"), "2023-02-31"},
      {T("2023-02-32"), ""},
      {T("0000-01-01"), "0000-01-01"},
      {T("  2023/01/02  "), "2023-01-02"},
      {T("\u30002023/01/02"), "2023-01-02"},
      {T("２０２３年１月５日"), "2023-01-05"},
      {T("凭证2023-01-05"), ""},
      {T("23-01-05"), ""},
      {TM(12, 0, 0), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rd_io::as_date(c.in), c.want) << show(c.in);
}

// ncols is the widest row: here the second row, with three cells, one of them empty. label is the
// source, a colon and the sheet name. A default Sheet has no rows and so 0 columns.
TEST(SheetModel, NcolsAndLabel) {
  Sheet s{"凭证", {{T("a")}, {T("a"), T("b"), E()}, {}}, "账.xlsx"};
  EXPECT_EQ(s.ncols(), 3u);
  EXPECT_EQ(s.label(), "账.xlsx:凭证");
  EXPECT_EQ(Sheet{}.ncols(), 0u);
}

// ---------------------------------------------------------------------------------------------
// CSV / TXT

TEST(Csv, Utf16WithBomSplitsOnTabs) {
  // read_csv gives one sheet, whose name and src are both the file's base name rather than the
  // path given. The UTF-16 text behind the byte-order mark is decoded, and tabs split the fields,
  // so the comma in 研发材料,领用 stays inside its cell.
  auto sheets = rd_io::detail::read_csv(fixture("csv_utf16_bom_tabs.csv"));
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].name, "csv_utf16_bom_tabs.csv");
  EXPECT_EQ(sheets[0].src, "csv_utf16_bom_tabs.csv");
  expect_grid(sheets[0], {{T("日期"), T("摘要"), T("金额")}, {T("2023-01-05"), T("研发材料,领用"), T("1,200.00")}});
}

// The GBK body decodes, and tabs outnumber commas, so tabs split the lines. The last row keeps its
// two cells and is not padded to the header's three.
TEST(Csv, GbkWithMoreTabsThanCommasSplitsOnTabs) {
  auto sheets = rd_io::detail::read_csv(fixture("csv_gbk_tabs_over_commas.txt"));
  ASSERT_EQ(sheets.size(), 1u);
  expect_grid(sheets[0], {{T("科目"), T("摘要"), T("金额")},
                          {T("研发支出"), T("材料,领用"), T("1200")},
                          {T("研发支出"), T("人工,工资,奖金")}});
}

// Inside quotes, CRLF and leading or trailing spaces stay as they are, and a doubled quote becomes
// one. A blank line is kept as an empty row. In ab"c the quote sits mid-field and stays a plain
// character.
TEST(Csv, QuotedFieldsBlankLinesAndBom) {
  auto sheets = rd_io::detail::read_csv(fixture("csv_utf8_bom_quoted_fields.csv"));
  ASSERT_EQ(sheets.size(), 1u);
  expect_grid(sheets[0], {{T("摘要"), T("金额"), T("备注")},
                          {T("多行\r\n摘要"), T("1,234.50"), T(" 前后空格 ")},
                          {},
                          {T("含\"引号\""), T("-5"), T("")},
                          {T("ab\"c"), T("xy"), T("末")},
                          {T("未闭合")}});
}

// Each case writes raw bytes, reads them back, and compares the grid. The two samples built first
// probe the delimiter count. It covers the first 4096 characters, counted after decoding.
TEST(Csv, DecodingOrderAndDelimiterSample) {
  TempDir dir;
  struct Case {
    std::string name, bytes;
    std::vector<Row> want;
  };
  // Tabs beyond the first 4096 characters do not count; characters, not bytes, are counted.
  std::string late_tabs = "a,b\n" + std::string(4092, 'x') + "\t\t\t\t\n";
  // The buffer holds "a,b\n" and 1400 slots of 3 NUL bytes, one slot per 汉. That is 1404
  // characters in 4204 bytes, so the two tabs appended later come at about character 1405: inside
  // the sample by characters, past it by bytes.
  std::string cjk_sample = "a,b\n" + std::string(1400 * 3, '\0');
  for (size_t i = 0; i < 1400; ++i) cjk_sample.replace(4 + 3 * i, 3, "汉");
  cjk_sample += "\t\t\n";  // within 4096 characters though beyond 4096 bytes
  // Names that end in .txt go through the same reader. Case by case: 0xE9 before a comma is
  // neither UTF-8 nor GBK and falls to ISO-8859-1. The second case's bytes decode as U+0080 under
  // GB 18030. An even-length text with NULs after each ASCII byte is taken as UTF-16LE without a
  // mark. CRLF, a lone CR and LF each end a line. An empty file still gives one sheet with no
  // rows, and NULs stay inside cells.
  const Case cases[] = {
      {"latin1.csv", "caf\xE9,1\n", {{T("café"), T("1")}}},
      {"gb18030.csv", "\x81\x30\x81\x30,x\n", {{T("\u0080"), T("x")}}},
      {"utf16le_nobom.txt", std::string("a\0\t\0\xFF\xFF", 6), {{T("a"), T("\uFFFF")}}},
      {"crlf_cr.csv", "a,b\r\nc\rd\n", {{T("a"), T("b")}, {T("c")}, {T("d")}}},
      {"late_tabs.csv", late_tabs, {{T("a"), T("b")}, {T(std::string(4092, 'x') + "\t\t\t\t")}}},
      {"empty.csv", "", {}},
      {"nul.csv", std::string("a\0b,c\n", 6), {{T(std::string("a\0b", 3)), T("c")}}},
      // A UTF-16 byte-order mark before an odd number of bytes: not UTF-16, so ISO-8859-1.
      {"odd_utf16.csv", "\xFF\xFE" "a", {{T("ÿþa")}}},
      {"one_huge_line.csv", std::string(4 << 20, 'x'), {{T(std::string(4 << 20, 'x'))}}},
      // Long texts repeated on many lines are shared between cells; each cell still reads its own.
      {"repeats.csv",
       "研发支出-人员人工费用,研发支出-人员人工费用\n研发支出-直接投入费用,研发支出-人员人工费用\n",
       {{T("研发支出-人员人工费用"), T("研发支出-人员人工费用")}, {T("研发支出-直接投入费用"), T("研发支出-人员人工费用")}}},
  };
  // Every case must give exactly one sheet, the empty file included. expect_grid then checks both
  // the row count and each row's width.
  for (const auto& c : cases) {
    test_support::write_file(dir / c.name, c.bytes);
    auto sheets = rd_io::detail::read_csv((dir / c.name).string());
    ASSERT_EQ(sheets.size(), 1u) << c.name;
    expect_grid(sheets[0], c.want);
  }
  // Only the CJK sample is checked this way. Its first row coming back as the single cell "a,b"
  // shows that the two tabs, not the one comma, chose the delimiter.
  test_support::write_file(dir / "cjk.csv", cjk_sample);
  auto cjk = rd_io::detail::read_csv((dir / "cjk.csv").string());
  ASSERT_EQ(cjk[0].rows.size(), 2u);
  EXPECT_EQ(cjk[0].rows[0], (Row{T("a,b")}));
}

// Legacy text is converted a piece at a time: characters that straddle a piece boundary, a bad
// byte (strict: refused; code page: U+FFFD) and a cut-off last character all come out right.
// A journal longer than a worksheet is read whole: text tables are bounded by memory, not by
// Excel's 1,048,576 rows. Generated at test time.
TEST(Csv, BeyondAWorksheetsRowsIsReadWhole) {
  // There are 1,200,000 data lines plus a header, past a worksheet's 1,048,576 rows. Each line's
  // day cycles 01 to 09 with i % 9, and its amount is i, so the last row's amount must be 1200000.
  TempDir dir;
  constexpr int kLines = 1'200'000;
  std::string body = "日期,金额\n";
  body.reserve(size_t{kLines} * 14);
  for (int i = 1; i <= kLines; ++i) body += "2024-01-0" + std::to_string(1 + i % 9) + "," + std::to_string(i) + "\n";
  test_support::write_file(dir / "凭证.csv", body);
  // The generated text is released before reading, so it is not held in memory alongside the
  // decoded rows.
  body = std::string();
  auto sheets = rd_io::detail::read_csv((dir / "凭证.csv").string());
  ASSERT_EQ(sheets.size(), 1u);
  ASSERT_EQ(sheets[0].rows.size(), size_t{kLines} + 1);
  EXPECT_EQ(rd_io::cell_str(sheets[0].rows.back()[1]), std::to_string(kLines));
  // Reading past a worksheet's row count must record no problem at all, not even a notice.
  EXPECT_TRUE(sheets[0].problems.empty());
}

// One line past the per-line limit is skipped and named by its physical line number (a quoted
// line break before it counts); the lines around it are read. Generated at test time.
TEST(Csv, AnOversizedLineIsSkippedAndTheLinesAroundItRead) {
  TempDir dir;
  {
    std::string body = "日期,摘要\n2024-01-05,\"材料\n领用\"\n2024-01-06,\"";
    body.append(50u << 20, 'x');
    body += "\"\n2024-01-07,设备\n";
    test_support::write_file(dir / "凭证.csv", body);
  }
  auto sheets = rd_io::detail::read_csv((dir / "凭证.csv").string());
  ASSERT_EQ(sheets.size(), 1u);
  const Sheet& sh = sheets[0];
  // Only the skipped line is missing. The quoted line break before it still gives one cell, and
  // the lines after it are read as usual.
  expect_grid(sh, {{T("日期"), T("摘要")}, {T("2024-01-05"), T("材料\n领用")}, {T("2024-01-07"), T("设备")}});
  ASSERT_EQ(sh.problems.size(), 1u);
  EXPECT_EQ(sh.problems[0], "「凭证.csv」第 4 行超过 16 MB，已跳过，其余各行照常读取。");
}

// A quote opened and never closed once swallowed every later line of the file without a word:
// the line is read to its end with the quote as a plain character, the lines after it as lines,
// and the sheet names the line. A quoted field that does close over a line break stays one cell.
TEST(Csv, AQuoteNeverClosedIsNamedAndTheLinesAfterItRead) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string body;
    std::vector<Row> grid;
    std::vector<std::string> problems;
  } cases[] = {
      {"open in the middle", "日期,摘要,金额\n2024-01-04,\"测试\n费\",300\n2024-01-05,\"材料 未闭合,100\n2024-01-06,设备,200\n",
       {{T("日期"), T("摘要"), T("金额")}, {T("2024-01-04"), T("测试\n费"), T("300")},
        {T("2024-01-05"), T("材料 未闭合"), T("100")}, {T("2024-01-06"), T("设备"), T("200")}},
       {"「凭证.csv」第 4 行的引号没有闭合：已把它当作普通字符，这一行读到行尾为止，其后各行照常读取。请核对这一行的内容。"}},
      {"CRLF line ends", "a,b\r\n1,\"x\r\n2,y\r\n3,z\r\n",
       {{T("a"), T("b")}, {T("1"), T("x")}, {T("2"), T("y")}, {T("3"), T("z")}},
       {"「凭证.csv」第 2 行的引号没有闭合：已把它当作普通字符，这一行读到行尾为止，其后各行照常读取。请核对这一行的内容。"}},
      {"open on the last line", "a,b\n1,\"x", {{T("a"), T("b")}, {T("1"), T("x")}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::write_file(dir / "凭证.csv", c.body);
    auto sheets = rd_io::detail::read_csv((dir / "凭证.csv").string());
    ASSERT_EQ(sheets.size(), 1u);
    expect_grid(sheets[0], c.grid);
    EXPECT_EQ(sheets[0].problems, c.problems);
  }
  // 205 voucher lines with the quote open on the fourth: every line is there.
  std::string body = "日期,摘要,金额\n";
  for (int i = 1; i <= 205; ++i) body += "2024-01-05," + std::string(i == 4 ? "\"" : "") + "材料" + std::to_string(i) + ",1\n";
  test_support::write_file(dir / "凭证.csv", body);
  auto sheets = rd_io::detail::read_csv((dir / "凭证.csv").string());
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].rows.size(), 206u);
  EXPECT_EQ(rd_io::cell_str(sheets[0].rows.back()[1]), "材料205");
  ASSERT_EQ(sheets[0].problems.size(), 1u);
  EXPECT_NE(sheets[0].problems[0].find("第 5 行的引号没有闭合"), std::string::npos) << sheets[0].problems[0];
}

// A line of more fields than a worksheet has columns is skipped like an over-long one, and a file
// of nothing but blank lines says so instead of holding millions of empty rows.
TEST(Csv, AWideLineIsSkippedAloneAndBlankLinesAreNamed) {
  TempDir dir;
  std::string wide;
  for (int i = 0; i < 102400; ++i) wide += "1,";
  test_support::write_file(dir / "宽.csv", "日期,摘要\n2024-01-05,材料\n" + wide + "\n2024-01-06,设备\n");
  auto sheets = rd_io::detail::read_csv((dir / "宽.csv").string());
  ASSERT_EQ(sheets.size(), 1u);
  expect_grid(sheets[0], {{T("日期"), T("摘要")}, {T("2024-01-05"), T("材料")}, {T("2024-01-06"), T("设备")}});
  EXPECT_EQ(sheets[0].problems, (std::vector<std::string>{"「宽.csv」第 3 行超过 16384 列（工作表的上限），已跳过，其余各行照常读取。"}));

  // A file of three million newlines gives no rows and one problem stating the line count, rather
  // than three million empty rows.
  test_support::write_file(dir / "空.csv", std::string(3'000'000, '\n'));
  sheets = rd_io::detail::read_csv((dir / "空.csv").string());
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_TRUE(sheets[0].rows.empty());
  EXPECT_EQ(sheets[0].problems, (std::vector<std::string>{"「空.csv」只有空行（3000000 行），没有可读的内容。"}));
  // Blank lines between lines with cells stay rows; those after the last one go.
  test_support::write_file(dir / "间.csv", "a\n\n\nb\n\n\n");
  sheets = rd_io::detail::read_csv((dir / "间.csv").string());
  expect_grid(sheets[0], {{T("a")}, {}, {}, {T("b")}});
}

// Forty worksheet parts, each of some 56 MB of blanks (under every check of one part), are over
// the whole workbook's allowance: refused by the sizes they declare, before a byte is inflated.
TEST(Xlsx, TheWholeWorkbookHasAnInflatedSizeBudget) {
  // Each of the 40 parts inflates to about 56 MiB of spaces, about 2240 MiB in all, which is over
  // the 2048 MB ceiling for a whole workbook. No part alone exceeds a per-part limit, so only the
  // total can cause the refusal.
  TempDir dir;
  const std::string path = (dir / "千张表.xlsx").string();
  const std::string body = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
                           std::string(56u << 20, ' ') + "</sheetData></worksheet>";
  constexpr int N = 40;
  std::string wb = "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                   "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (int k = 1; k <= N; ++k) {
    // Sheet k points through rId k to worksheets/sheetk.xml, so all 40 sheets are reachable and
    // each part counts toward the total.
    wb += "<sheet name=\"S" + std::to_string(k) + "\" sheetId=\"" + std::to_string(k) + "\" r:id=\"rId" + std::to_string(k) + "\"/>";
    rels += "<Relationship Id=\"rId" + std::to_string(k) +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet" +
            std::to_string(k) + ".xml\"/>";
  }
  wb += "</sheets></workbook>";
  rels += "</Relationships>";
  {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    // zip_source_buffer is given 0 for freep, so libzip does not take the strings; it reads them
    // at zip_close. wb, rels and body all live until after that call. An ASSERT failure here
    // returns only from the lambda.
    auto add = [&](const std::string& name, const std::string& bytes) {
      zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
      const zip_int64_t i = zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
      ASSERT_GE(i, 0);
      // Deflate at level 1 keeps writing about 2 GiB of spaces quick, and the repeated spaces
      // compress to a small file.
      zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 1);
    };
    add("xl/workbook.xml", wb);
    add("xl/_rels/workbook.xml.rels", rels);
    // The same body buffer is the source of every part, so only one copy of the 56 MiB text is
    // held.
    for (int k = 1; k <= N; ++k) add("xl/worksheets/sheet" + std::to_string(k) + ".xml", body);
    ASSERT_EQ(zip_close(z), 0);
  }
  // The 60-second bound checks that the refusal comes from the sizes the parts declare. Inflating
  // all 2 GiB before refusing would take far longer.
  const auto started = std::chrono::steady_clock::now();
  rd_io::Unread why;
  // This overload of read_file fills why. The file must give no sheets, be classed TooLarge, and
  // give the exact reason text with the 2048 MB figure.
  EXPECT_TRUE(rd_io::read_file(path, why).empty());
  EXPECT_EQ(why.why, rd_io::UnreadWhy::TooLarge);
  EXPECT_EQ(why.reason, "超过读取上限（工作簿解压后合计超过 2048 MB）");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

// A UTF-8 mark before a GBK body: the body is read as GB 18030, and the sheet says so.
TEST(Csv, Utf8MarkOverAGbkBody) {
  // The generator is run through /usr/bin/env python3, with the output folder and the names of the
  // files to make. A nonzero exit fails the test and shows its stderr.
  TempDir dir;
  auto made = test_support::run("/usr/bin/env", {"python3", std::string(QUORVIX_SOURCE_DIR) + "/scripts/make_hostile.py",
                                                 dir.str(), "csv_utf8_mark_over_gbk.csv", "csv_control.csv"});
  ASSERT_EQ(made.code, 0) << made.err;
  auto marked = rd_io::detail::read_csv((dir / "csv_utf8_mark_over_gbk.csv").string());
  auto control = rd_io::detail::read_csv((dir / "csv_control.csv").string());
  ASSERT_EQ(marked.size(), 1u);
  // The control holds the same rows without the mark. Identical grids show the mark did not turn
  // the GBK bytes into mojibake. how_read is non-empty only for the marked file, and it names GB
  // 18030.
  expect_grid(marked[0], control[0].rows);
  EXPECT_NE(marked[0].how_read.find("GB 18030"), std::string::npos);
  EXPECT_TRUE(control[0].how_read.empty());
}

// CSV files are read a piece at a time: a line break, a quote, a doubled quote, a quoted line
// break and a multi-byte character cut by a piece's end, at every cut point, read as if whole;
// in UTF-8 and in GBK alike.
TEST(Csv, ConstructsCutByThePieceEnd) {
  // Each tail has a line break, a quoted field holding a doubled quote and a CRLF, and multi-byte
  // characters. The GBK tail carries the same text as the UTF-8 one.
  TempDir dir;
  const std::string utf8_tail = "\r\n\"研\"\"发\r\n摘\",汉字\r\nend\n";
  const std::string gbk_tail = "\r\n\"\xD1\xD0\"\"\xB7\xA2\r\n\xD5\xAA\",\xBA\xBA\xD7\xD6\r\nend\n";
  for (const std::string* tail : {&utf8_tail, &gbk_tail}) {
    for (size_t k = 1; k <= tail->size(); ++k) {
      // The lead is TEXT_PIECE - k bytes, so the first piece ends after byte k of the tail. As k
      // runs from 1 to the tail's length, every byte of the tail is in turn the last byte of a
      // piece, and so the CRLF, the doubled quote and each multi-byte character are all split
      // somewhere.
      const std::string lead(rd_io::detail::TEXT_PIECE - k, 'a');
      const std::string name = (tail == &utf8_tail ? "u" : "g") + std::to_string(k) + ".csv";
      test_support::write_file(dir / name, lead + *tail);
      auto sheets = rd_io::detail::read_csv((dir / name).string());
      ASSERT_EQ(sheets.size(), 1u) << name;
      // The lead of 'a's is a row of one cell. The quoted field must come back with a single quote
      // and the CRLF inside it, whichever byte the cut fell on. how_read stays empty for plain GBK
      // as well as for UTF-8.
      expect_grid(sheets[0], {{T(lead)}, {T("研\"发\r\n摘"), T("汉字")}, {T("end")}});
      EXPECT_TRUE(sheets[0].how_read.empty()) << name;
    }
  }
}

// A byte that is not UTF-8 well after the first piece still makes the whole file GBK, the lines
// before it included; and a UTF-8 mark over such a body is read as GB 18030 and said so.
TEST(Csv, LegacyBytesFoundLateDecodeTheWholeFile) {
  TempDir dir;
  // The lead is two pieces plus 7 bytes, so the GBK bytes of the last line first appear in the
  // third piece. The earlier lines are pure ASCII and decode the same either way; only 研发 on the
  // last line shows that the whole file was decoded as GBK.
  const std::string lead(2 * rd_io::detail::TEXT_PIECE + 7, 'a');
  const std::string body = "ab,1\n" + lead + "\n\xD1\xD0\xB7\xA2,2\n";  // 研发
  test_support::write_file(dir / "late.csv", body);
  test_support::write_file(dir / "late_marked.csv", "\xEF\xBB\xBF" + body);
  for (const char* name : {"late.csv", "late_marked.csv"}) {
    auto sheets = rd_io::detail::read_csv((dir / name).string());
    ASSERT_EQ(sheets.size(), 1u) << name;
    expect_grid(sheets[0], {{T("ab"), T("1")}, {T(lead)}, {T("研发"), T("2")}});
    // Only the file with the UTF-8 mark records how it was read. The unmarked GBK file leaves
    // how_read empty.
    EXPECT_EQ(sheets[0].how_read.empty(), std::string(name) == "late.csv") << name;
  }
}

TEST(Decoders, LongLegacyTextAcrossPieces) {
  std::string gbk, utf8;
  // Every seventh round (i = 0, 7, 14, and so on) writes "a研" instead of "研发". The lone ASCII byte
  // shifts the alignment of the two-byte characters against the piece ends. 30000 rounds give
  // about 120 KB of GBK and more of UTF-8.
  for (int i = 0; i < 30000; ++i) {  // well beyond one 64 KiB piece of output
    gbk += i % 7 ? "\xD1\xD0\xB7\xA2" : "a\xD1\xD0";  // 研发 / a研
    utf8 += i % 7 ? "研发" : "a研";
  }
  EXPECT_EQ(rd_io::detail::decode_iconv(gbk, "GBK"), utf8);
  // decode_iconv is strict: a byte no GBK sequence can start with, or a lead byte cut off at the
  // end, makes it return no value at all rather than a partial text.
  EXPECT_FALSE(rd_io::detail::decode_iconv(gbk + "\xFF", "GBK").has_value());
  EXPECT_FALSE(rd_io::detail::decode_iconv(gbk + "\xD1", "GBK").has_value());
  // decode_codepage with 936 is lenient. The bad 0xFF and the cut-off 0xD1 each become one U+FFFD,
  // and the x between them is kept, so the decoding picks up again after a bad byte.
  EXPECT_EQ(rd_io::detail::decode_codepage(gbk + "\xFF" + "x" + "\xD1", 936), utf8 + "\uFFFDx\uFFFD");
}

// ---------------------------------------------------------------------------------------------
// HTML saved as .xls

TEST(Html, GbkPageWithEmptyFirstTable) {
  // read_file recognises the HTML behind the .xls name. The empty first table gives no sheet, and
  // the others keep their position numbers, 表2 and 表3. Whitespace inside a cell collapses to one
  // space, and &copy; is left as written while the named entities are decoded.
  auto sheets = rd_io::read_file(fixture("html_gbk_empty_first_table.xls"));
  ASSERT_EQ(names(sheets), (std::vector<std::string>{"html_gbk_empty_first_table.xls:表2",
                                                     "html_gbk_empty_first_table.xls:表3"}));
  expect_grid(sheets[0], {{T("日期"), T("摘要"), T("金额")},
                          {T("2023-01-05"), T("研发 材料 领用"), T("1,200.00")},
                          {T("2023-01-06"), T("A&B <x> \"q\" &copy;"), T("(300)")}});
  // The third table's grid is one empty-text cell, T(""), not an empty row and not E().
  expect_grid(sheets[1], {{T("")}});
}

TEST(Html, TablesRowsCellsAndEntities) {
  struct Case {
    std::string html;
    std::vector<std::string> names;
    std::vector<Row> first;
  };
  // Each case gives the full list of sheet names and the grid of the first sheet. A table whose
  // rows hold no cells is dropped but still counts toward the numbering, hence 表2. A table that
  // never closes gives no sheet, and so do empty text and text without tables. colspan does not
  // widen the row.
  const Case cases[] = {
      // Entities in their fixed order: "&amp;lt;" becomes "&lt;" and then "<".
      {"<table><tr><td>&amp;lt;&nbsp;x</td><TH>a<BR/>b<br >c</TH></tr></table>", {"表1"}, {{T("< x"), T("a b c")}}},
      {"<table><tr></tr></table><table id=t><tr><td>1</td></tr></table>", {"表2"}, {{T("1")}}},
      // A nested table ends at the first closing tag.
      {"<table><tr><td><table><tr><td>in</td></tr></table></td></tr></table>", {"表1"}, {{T("in")}}},
      // thead and tbody are not cells; attributes with quotes are skipped.
      {"<table><thead class=\"h\"><tr><th colspan=\"2\">x</th></tr></thead><tbody><tr><td>1</td><td>2</td></tr></tbody></table>",
       {"表1"},
       {{T("x")}, {T("1"), T("2")}}},
      {"<table><tr><td>open", {}, {}},
      {"no tables here", {}, {}},
      {"", {}, {}},
  };
  // read_html_tables names sheets by table number only. src is the name passed in, and the first
  // sheet's grid is checked only when some sheet exists.
  for (const auto& c : cases) {
    auto sheets = rd_io::detail::read_html_tables(c.html, "p.xls");
    std::vector<std::string> got;
    for (const auto& s : sheets) got.push_back(s.name);
    EXPECT_EQ(got, c.names) << c.html;
    if (!sheets.empty()) {
      EXPECT_EQ(sheets[0].src, "p.xls");
      expect_grid(sheets[0], c.first);
    }
  }
}

TEST(Html, DecodingPrefersTheEncodingThatShowsATable) {
  std::string utf16 = std::string("\xFF\xFE", 2);
  // Each ASCII character is followed by a NUL, which builds UTF-16LE behind an FF FE mark. The one
  // table must be found after decoding.
  for (char ch : std::string("<table><tr><td>7</td></tr></table>")) utf16 += std::string{ch, '\0'};
  auto sheets = rd_io::detail::read_html_tables(utf16, "u.xls");
  ASSERT_EQ(sheets.size(), 1u);
  expect_grid(sheets[0], {{T("7")}});
  // Not UTF-8, not GBK, not UTF-16 (odd length): ISO-8859-1.
  auto latin = rd_io::detail::read_html_tables("<table><tr><td>\xFF</td></tr></table>\x81", "l.xls");
  ASSERT_EQ(latin.size(), 1u);
  expect_grid(latin[0], {{T("ÿ")}});
}

// ---------------------------------------------------------------------------------------------
// Office Open XML

TEST(Xlsx, SharedStringsDatesFormulasSparseRowsAndChartSheet) {
  // Date-styled serials come back as datetimes, a time-only style as TM, and formula errors as
  // text. The sparse row is padded with E() up to its cell in the sixth column, and an absent row
  // stays as an empty row. Only the two worksheets are listed, so the chart sheet gives no sheet.
  auto sheets = rd_io::detail::read_xlsx(fixture("xlsx_shared_strings_dates_chart.xlsx"));
  ASSERT_EQ(names(sheets), (std::vector<std::string>{"xlsx_shared_strings_dates_chart.xlsx:凭证",
                                                     "xlsx_shared_strings_dates_chart.xlsx:第二页"}));
  expect_grid(sheets[0], {
                             {T("日期"), T("摘要"), T("借方金额"), T("数量")},
                             {DT(2023, 3, 15), T("研发支出-人员人工费用"), R(1234.5), I(3)},
                             {DT(2023, 1, 1, 18), T("研发支出-人员人工费用"), E(), R(0.1)},
                             {TM(12, 0, 0), E(), I(2469), T("合计")},
                             {E(), E(), T("#DIV/0!"), B(true)},
                             {},
                             {E(), E(), T("稀疏"), E(), E(), I(7)},
                         });
  expect_grid(sheets[1], {{B(false), I(-12)}});
}

TEST(Xlsx, InlineStrings) {
  auto sheets = rd_io::detail::read_xlsx(fixture("xlsx_inline_strings.xlsx"));
  ASSERT_EQ(sheets.size(), 1u);
  expect_grid(sheets[0], {{T("科目名称"), T("金额")}, {T("研发支出-材料费"), I(88)}});
}

// Rows 1, 2 and 5 hold no cells and stay as empty rows, and cells without a reference follow their
// row's earlier cells. In the 1904 date system, serials still come back as the dates they mean,
// such as DT(1904, 1, 2, 12).
TEST(Xlsx, Date1904InlineStringsMissingRefsAndPhonetics) {
  auto sheets = rd_io::detail::read_xlsx(fixture("xlsx_1904_inline_no_refs_phonetic.xlsx"));
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].name, "数据");
  expect_grid(sheets[0], {
                             {},
                             {},
                             {E(), E(), T("研发 项目"), T("内联")},
                             {T("plain"), I(12), R(1000.0), R(-0.25), TM(0, 0, 0)},
                             {},
                             {B(true), T("#N/A"), DT(2023, 4, 5, 6, 7, 8), T("line\rbreak_x0041_ & 中"), I(5),
                              DT(1904, 1, 2, 12), E(), T("a&b\rc"), I(3), I(4)},
                         });
}

// Element names with namespace prefixes, and absolute relationship targets, must still reach the
// two worksheets in workbook order. The second sheet's value in its second row and column shows
// that cell references are honoured.
TEST(Xlsx, PrefixedElementsAndResolvedTargets) {
  auto sheets = rd_io::detail::read_xlsx(fixture("xlsx_prefixed_names_absolute_targets.xlsx"));
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0].name, "甲");
  expect_grid(sheets[0], {{I(1), T("x<y")}});
  EXPECT_EQ(sheets[1].name, "乙");
  expect_grid(sheets[1], {{}, {E(), I(2)}});
}

// Cells are placed by their own references, not by the order they appear in the part. Any position
// between them that no reference fills comes back as E().
TEST(Xlsx, OutOfOrderAndRepeatedReferencesLandInPlace) {
  auto sheets = rd_io::detail::read_xlsx(fixture("xlsx_out_of_order_refs.xlsx"));
  ASSERT_EQ(sheets.size(), 1u);
  expect_grid(sheets[0], {{I(2), E(), I(3)}, {I(4), I(5)}});
}

// ---------------------------------------------------------------------------------------------
// Excel 97-2003

TEST(Xls, XlwtWorkbookInBothDateSystems) {
  // Both fixtures must read the same, so the 1904 file's serials are shifted to the same calendar
  // dates. In .xls results, blank positions are T(""), not E(), and each row is padded to the
  // sheet's widest row: here four cells.
  for (const char* name : {"xls_xlwt_dates_1900.xls", "xls_xlwt_dates_1904.xls"}) {
    auto sheets = rd_io::detail::read_xls(fixture(name));
    ASSERT_EQ(sheets.size(), 3u) << name;
    EXPECT_EQ(sheets[0].label(), std::string(name) + ":凭证");
    expect_grid(sheets[0], {
                               {T("日期"), T("摘要"), T("金额"), T("")},
                               {DT(2023, 1, 31), T("研发支出-材料费"), R(1234.56), T("")},
                               {DT(2023, 2, 1, 9, 30), T(""), R(100), T("")},
                               {T(""), I(1), T(""), T("")},
                               {T(""), T(""), T(""), T("尾")},
                           });
    // The empty worksheet is still listed, but with no rows, so the sheet after it stays third.
    EXPECT_EQ(sheets[1].name, "空表");
    EXPECT_TRUE(sheets[1].rows.empty());
    expect_grid(sheets[2], {{T("x")}});
  }
}

TEST(Xls, FormulaResultsSharedStringContinuationsAndChartSheets) {
  // Once from the mini stream, once from ordinary sectors chained last to first.
  for (const char* name : {"xls_formula_results_sst_continue.xls", "xls_scattered_sectors.xls"}) {
    SCOPED_TRACE(name);
    auto sheets = rd_io::detail::read_xls(fixture(name));
    ASSERT_EQ(names(sheets), (std::vector<std::string>{std::string(name) + ":数据", std::string(name) + ":Sheet2"}));
    // Cached formula results come back as numbers, dates, text or error text, like plain cells.
    // DT(1899, 12, 31, 18) is the reading of a date-styled serial below 1. #DIV/0! and #N/A stay
    // as text.
    expect_grid(sheets[0], {
                               {T("科目名称"), T("研发支出-material"), T("abc"), T("续记录")},
                               {DT(2023, 3, 15), DT(2023, 1, 1, 12), DT(1899, 12, 31, 18), R(1234.5)},
                               {R(1234), R(123.45), I(1), T("#DIV/0!")},
                               {R(300), T("合计"), T("#N/A"), I(0)},
                               {T(""), DT(2023, 3, 16), T(""), T("")},
                           });
    expect_grid(sheets[1], {{T(""), T("")}, {T(""), T("标签")}});
  }
}

// The BIFF5 text is decoded with code page 936 into UTF-8, for the sheet name and the cells alike.
// The 2023-03-15 date comes through the mini stream.
TEST(Xls, Biff5InCodePage936FromTheMiniStream) {
  auto sheets = rd_io::detail::read_xls(fixture("xls_biff5_cp936_mini_stream.xls"));
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].name, "凭证");
  expect_grid(sheets[0], {{T("摘要"), DT(2023, 3, 15)}, {T(""), R(7)}});
}

TEST(Xls, LibreOfficeWorkbookWithCachedFormulaResults) {
  auto sheets = rd_io::detail::read_xls(fixture("xls_libreoffice_formulas.xls"));
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].name, "工资表");
  expect_grid(sheets[0], {
                             {T("姓名"), T("应发工资"), T("发放日期")},
                             {T("张三"), R(8000), DT(2023, 1, 31)},
                             {T("李四"), R(6500.5), T("")},
                             {T("合计"), R(14500.5), T("#DIV/0!")},
                             {I(1), DT(2023, 2, 1), T("")},
                         });
  // An error result never reads as an amount.
  EXPECT_EQ(rd_io::num(sheets[0].rows[3][2]), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Dispatch, fallbacks and folders

TEST(ReadFile, ChoosesTheReaderByExtensionWithFallbacks) {
  // The bytes, not the extension, choose the reader where they are recognised: BIFF in .xlsx, HTML
  // in .xlsm or with no extension, BIFF5 with no extension. The opposite way round gives nothing:
  // OOXML named .xls, or tab text named .xls. Extension case does not matter. .txt reads as CSV,
  // while .dat and a missing file give no sheets and no exception.
  TempDir dir;
  auto copy = [&](const std::string& from, const std::string& to) {
    fs::copy_file(fixture(from), dir / to);
    return (dir / to).string();
  };
  struct Case {
    std::string path;
    std::vector<std::string> want;
  };
  test_support::write_file(dir / "tabs.xls", "a\tb\n1\t2\n");
  test_support::write_file(dir / "tabs.txt", "a\tb\n1\t2\n");
  test_support::write_file(dir / "data.dat", "a,b\n");
  const Case cases[] = {
      {copy("xls_xlwt_dates_1900.xls", "biff.xlsx"), {"biff.xlsx:凭证", "biff.xlsx:空表", "biff.xlsx:Second"}},
      {copy("html_gbk_empty_first_table.xls", "page.xlsm"), {"page.xlsm:表2", "page.xlsm:表3"}},
      {copy("html_gbk_empty_first_table.xls", "凭证.xls"), {"凭证.xls:表2", "凭证.xls:表3"}},
      {copy("html_gbk_empty_first_table.xls", "noext"), {"noext:表2", "noext:表3"}},
      {copy("xls_biff5_cp936_mini_stream.xls", "NOEXT2"), {"NOEXT2:凭证"}},
      {copy("xlsx_inline_strings.xlsx", "UPPER.XLSX"), {"UPPER.XLSX:明细"}},
      {copy("xlsx_inline_strings.xlsx", "ooxml.xls"), {}},
      {copy("csv_gbk_tabs_over_commas.txt", "t.CSV"), {"t.CSV:t.CSV"}},
      {(dir / "tabs.xls").string(), {}},
      {(dir / "tabs.txt").string(), {"tabs.txt:tabs.txt"}},
      {(dir / "data.dat").string(), {}},
      {(dir / "missing.xlsx").string(), {}},
  };
  // read_file on each path must give exactly these labels. The label carries the name the file has
  // now (biff.xlsx), not the fixture's name.
  for (const auto& c : cases) EXPECT_EQ(names(rd_io::read_file(c.path)), c.want) << c.path;
}

TEST(ReadPaths, FolderRules) {
  TempDir dir;
  // A folder is read one level deep in byte order of the names. Lock files starting with ~$, other
  // extensions, names without an extension, subfolders and a folder named like a table are all
  // passed over. A damaged .xlsx gives no sheets.
  fs::create_directory(dir / "books");
  fs::copy_file(fixture("xlsx_inline_strings.xlsx"), dir / "books" / "a.xlsx");
  fs::copy_file(fixture("xlsx_inline_strings.xlsx"), dir / "books" / "~$a.xlsx");
  test_support::write_file(dir / "books" / "notes.docx", "not a table");
  test_support::write_file(dir / "books" / "b.csv", "x\n");
  test_support::write_file(dir / "books" / "B.csv", "y\n");
  test_support::write_file(dir / "books" / ".hidden.csv", "h\n");
  test_support::write_file(dir / "books" / "broken.xlsx", "PK\x03\x04 truncated");
  test_support::write_file(dir / "books" / "plain", "no extension: not taken from a folder\n");
  fs::create_directory(dir / "books" / "sub");
  fs::copy_file(fixture("xlsx_inline_strings.xlsx"), dir / "books" / "sub" / "c.xlsx");
  fs::create_directory(dir / "books" / "d.xlsx");  // a folder with a table's name is not a file

  std::string books = (dir / "books").string();
  // Byte order puts '.' (0x2E) before 'B' (0x42), before 'a' and 'b'. B.csv and b.csv are separate
  // files and both are read, and the hidden .csv is not skipped.
  EXPECT_EQ(names(rd_io::read_paths({books})),
            (std::vector<std::string>{".hidden.csv:.hidden.csv", "B.csv:B.csv", "a.xlsx:明细", "b.csv:b.csv"}));
  // Paths keep their order; a file named twice is read twice; unknown paths are ignored.
  std::string a = (dir / "books" / "a.xlsx").string();
  // Paths given by name keep their given order. A file named twice is read twice, and a path that
  // does not exist is passed over without a sheet or an exception.
  EXPECT_EQ(names(rd_io::read_paths({a, (dir / "nowhere").string(), (dir / "books" / "B.csv").string(), a})),
            (std::vector<std::string>{"a.xlsx:明细", "B.csv:B.csv", "a.xlsx:明细"}));
  // An empty list of paths gives no sheets.
  EXPECT_TRUE(rd_io::read_paths({}).empty());
}

// Files meant to be read that cannot be are named with their reason; the folder rules' own
// silences (lock files, other extensions) stay silent.
TEST(ReadPaths, NamesEveryFileItCouldNotRead) {
  TempDir gen;
  auto made = test_support::run("/usr/bin/env", {"python3", std::string(QUORVIX_SOURCE_DIR) + "/scripts/make_hostile.py",
                                                 gen.str(), "other_encrypted_package.xlsx", "csv_control.csv"});
  ASSERT_EQ(made.code, 0) << made.err;
  TempDir dir;
  fs::copy_file(gen / "other_encrypted_package.xlsx", dir / "加密.xlsx");
  fs::copy_file(gen / "csv_control.csv", dir / "凭证.csv");
  std::string wide;
  // The loop runs MAX_COLS + 1 times, which makes MAX_COLS + 2 fields counting the trailing empty
  // one. The line is over the column limit however the last field is counted.
  for (int i = 0; i <= rd_io::detail::MAX_COLS; ++i) wide += "1,";
  // A line wider than a worksheet is skipped alone, as an over-long one is: the file is read.
  test_support::write_file(dir / "宽表.csv", "日期,摘要\n" + wide + "\n2024-01-05,材料\n");
  // 3000 bytes of 0x07 under an .xls name match no format that read_paths recognises, so it must
  // be reported NOT_A_TABLE.
  test_support::write_file(dir / "乱码.xls", std::string(3000, '\x07'));
  test_support::write_file(dir / "~$凭证.xlsx", "lock file");
  test_support::write_file(dir / "说明.docx", "not a table");

  rd_io::ReadNotes notes;
  auto sheets = rd_io::read_paths({dir.str()}, &notes);
  EXPECT_EQ(names(sheets), (std::vector<std::string>{"凭证.csv:凭证.csv", "宽表.csv:宽表.csv"}));
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[1].rows.size(), 2u);
  EXPECT_EQ(sheets[1].problems, (std::vector<std::string>{"「宽表.csv」第 2 行超过 16384 列（工作表的上限），已跳过，其余各行照常读取。"}));
  // Only the two unreadable table files are reported, in byte order of their names: 乱 (0xE4 …)
  // before 加 (0xE5 …). Each carries the reason text and the UnreadWhy value. The lock file and the
  // .docx stay silent, and nothing is counted as the program's own output.
  EXPECT_EQ(notes.unread, (std::vector<rd_io::Unread>{
                              {"乱码.xls", rd_io::NOT_A_TABLE, rd_io::UnreadWhy::NotATable},
                              {"加密.xlsx", rd_io::ENCRYPTED, rd_io::UnreadWhy::Encrypted},
                          }));
  EXPECT_TRUE(notes.own.empty());
}

// An output of this program is known by its mark also when the user saved it again as .xls; a
// mark with a value the program never writes (a journal pasted into a copy of a package file,
// say) does not cost the books: the file is read and named.
TEST(ReadPaths, OwnOutputsKnownByTheirMarkAlsoAsXlsAndStrangeMarksRead) {
  TempDir dir;
  fs::copy_file(test_support::fixture("xls_own_role_saved_as_xls.xls"), dir / "风险体检报告_2024.xls");
  fs::copy_file(test_support::fixture("xls_formula_results_sst_continue.xls"), dir / "凭证.xls");
  // own_role_xls reads the mark from an .xls and gives the role it names. For a journal with no
  // mark, it gives an empty string.
  EXPECT_EQ(rd_io::detail::own_role_xls((dir / "风险体检报告_2024.xls").string()), "风险体检报告_2024");
  EXPECT_EQ(rd_io::detail::own_role_xls((dir / "凭证.xls").string()), "");
  {
    fs::copy_file(test_support::fixture("xlsx_inline_strings.xlsx"), dir / "序时账.xlsx");
    // The custom property carries a value the program does not write. It goes into a copy of a
    // readable .xlsx.
    static const std::string custom =
        "<Properties><property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"2\" name=\"Quorvix\">"
        "<vt:lpwstr>财务部 2024 年模板</vt:lpwstr></property></Properties>";
    int err = 0;
    // With flags 0, zip_open opens the existing copy in place, and ZIP_FL_OVERWRITE replaces any
    // docProps/custom.xml already there. custom is static, so its bytes are still alive when
    // zip_close writes them.
    zip_t* z = zip_open((dir / "序时账.xlsx").c_str(), 0, &err);
    ASSERT_NE(z, nullptr);
    ASSERT_GE(zip_file_add(z, "docProps/custom.xml", zip_source_buffer(z, custom.data(), custom.size(), 0), ZIP_FL_OVERWRITE), 0);
    ASSERT_EQ(zip_close(z), 0);
  }
  // The saved-again report is listed in notes.own and gives no sheets. The file with the strange
  // mark is listed in notes.marked and is still read, so its sheets come through.
  rd_io::ReadNotes notes;
  auto sheets = rd_io::read_paths({dir.str()}, &notes);
  EXPECT_EQ(notes.own, (std::vector<std::string>{"风险体检报告_2024.xls"}));
  EXPECT_EQ(notes.marked, (std::vector<std::string>{"序时账.xlsx"}));
  std::set<std::string> files;
  for (const auto& sh : sheets) files.insert(sh.src);
  // The set of sources must hold exactly the journal and the marked file. This confirms that the
  // own output contributed no sheet.
  EXPECT_EQ(files, (std::set<std::string>{"凭证.xls", "序时账.xlsx"}));
  // The roles this program writes stay known, whatever the file is called now.
  for (const char* role : {"A107012_研发费用加计扣除优惠明细表_2024", "RD01_伺服_费用化", "2021版研发支出辅助账汇总表", "客户汇总"})
    EXPECT_TRUE(own_files::known_role(role, "改过的名字")) << role;
}

// Refusals name their true reason: an .xls whose sheets are all listed at one place has a
// damaged sheet directory, not an unknown format.
TEST(ReadPaths, AnXlsWithItsSheetsAtOnePlaceIsNamedDamaged) {
  TempDir gen;
  auto made = test_support::run("/usr/bin/env", {"python3", std::string(QUORVIX_SOURCE_DIR) + "/scripts/make_hostile.py",
                                                 gen.str(), "xls_sheet_repeated.xls"});
  ASSERT_EQ(made.code, 0) << made.err;
  rd_io::Unread why;
  // The generated .xls lists many sheets at one place. It must give no sheets, and its reason must
  // name a damaged sheet directory.
  EXPECT_TRUE(rd_io::read_file((gen / "xls_sheet_repeated.xls").string(), why).empty());
  EXPECT_NE(why.reason.find("工作表目录已损坏"), std::string::npos) << why.reason;
}

// Without read permission (root reads anything, so the reading is done as nobody).
TEST(ReadPaths, NamesAFileWithoutReadPermission) {
  TempDir dir;
  // The folder is opened to group and others for reading and entering, so an unprivileged child
  // can list it. The file itself gets no permissions at all, for its owner too.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  test_support::write_file(dir / "凭证.csv", "日期,摘要\n2024-01-05,材料\n");
  fs::permissions(dir / "凭证.csv", fs::perms::none);
  // The child reads the folder and reports only through its exit code; _exit skips the test
  // framework's exit handlers in the forked copy. When running as root, it sets the group id
  // before the user id, because once the user id is dropped the group id can no longer be changed.
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    rd_io::ReadNotes notes;
    auto sheets = rd_io::read_paths({dir.str()}, &notes);
    // The child passes only when no sheet is read and the file is the only one reported unread,
    // with the NO_PERMISSION text and reason.
    const bool named = notes.unread == std::vector<rd_io::Unread>{{"凭证.csv", rd_io::NO_PERMISSION, rd_io::UnreadWhy::NoPermission}};
    _exit(sheets.empty() && named ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not drop privileges; 1: not named";
  // The owner's permissions are restored after the child has been waited for.
  fs::permissions(dir / "凭证.csv", fs::perms::owner_all);
}

// Names in GBK bytes or with line breaks reach the user as valid UTF-8 on one line.
TEST(ReadPaths, FileNamesBecomeValidUtf8OnOneLine) {
  TempDir dir;
  // The name's bytes are GBK, not UTF-8.
  const std::string gbk_name = "\xD1\xD0\xB7\xA2.csv";  // 研发 in GBK
  test_support::write_file(dir / gbk_name, "日期,摘要\n");
  // A name holding a line break must come out on one line: the break becomes a space, in both src
  // and name.
  test_support::write_file(dir / "两行\n名字.csv", "日期,摘要\n");
  auto sheets = rd_io::read_paths({dir.str()});
  ASSERT_EQ(sheets.size(), 2u);
  for (const auto& sh : sheets) {
    // Both the source and the sheet name must be valid UTF-8, and no label may hold a line break.
    // The GBK name is shown decoded, as 研发.csv, rather than with replacement characters.
    EXPECT_TRUE(text::valid_utf8(sh.src)) << sh.src;
    EXPECT_TRUE(text::valid_utf8(sh.name)) << sh.name;
    EXPECT_EQ(sh.label().find('\n'), std::string::npos) << sh.label();
  }
  // In byte order: the GBK name (0xD1…) before 两 (0xE4…).
  EXPECT_TRUE(text::ends_with(sheets[0].src, ".csv")) << sheets[0].src;
  // Bytes that are GBK are shown as what they say.
  EXPECT_EQ(sheets[0].src, "研发.csv");
  EXPECT_EQ(sheets[1].label(), "两行 名字.csv:两行 名字.csv");
}

TEST(ReadPaths, ReportsEachFileAndRowsSoFar) {
  TempDir dir;
  // 40,000 lines are enough for two reports of rows so far, at 16384 and 32768, while staying
  // short of a third at 49152.
  std::string big;
  for (int i = 0; i < 40000; ++i) big += "row" + std::to_string(i) + ",1\n";
  test_support::write_file(dir / "big.csv", big);
  std::vector<std::pair<std::string, int64_t>> seen;
  // Only Reading events are kept, as pairs of file name and count. The sink is set back to empty
  // afterwards, so later tests run without this capture.
  progress::set_sink([&](const progress::Event& e) {
    if (e.kind == progress::Event::Reading) seen.emplace_back(e.what, e.count);
  });
  auto sheets = rd_io::read_paths({fixture("xlsx_inline_strings.xlsx"), (dir / "big.csv").string()});
  progress::set_sink({});
  ASSERT_EQ(sheets.size(), 2u);
  // Each file reports once with count 0 when its reading starts. The small .xlsx reports no more.
  // The CSV then reports every 16384 rows read.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int64_t>>{
                      {"xlsx_inline_strings.xlsx", 0}, {"big.csv", 0}, {"big.csv", 16384}, {"big.csv", 32768}}));
}

// ---------------------------------------------------------------------------------------------
// Damaged and hostile files

TEST(Hostile, RefusedWorkbooksContributeNoSheets) {
  // Each workbook is refused by read_xlsx with std::runtime_error. The listed failures are a
  // shared-string index out of range, a cell or row beyond the grid, DOCTYPE entities, and a text
  // node too large.
  const char* xlsx[] = {
      "xlsx_bad_shared_string_index.xlsx", "xlsx_cell_beyond_grid.xlsx", "xlsx_row_beyond_grid.xlsx",
      "xlsx_doctype_entities.xlsx",        "xlsx_sheet_doctype.xlsx",    "xlsx_huge_text_node.xlsx",
  };
  for (const char* name : xlsx) EXPECT_THROW(rd_io::detail::read_xlsx(fixture(name)), std::runtime_error) << name;
  // read_paths catches the same refusals. Four refused files together give no sheets and no
  // exception.
  EXPECT_TRUE(rd_io::read_paths({fixture(xlsx[0]), fixture(xlsx[1]), fixture(xlsx[2]), fixture(xlsx[3])}).empty());
}

// A copy of a fixture with some bytes replaced.
std::string patched(const std::string& name, const std::vector<std::pair<size_t, std::string>>& edits,
                    const TempDir& dir, size_t truncate = std::string::npos) {
  // The edits overwrite bytes in place at their offsets, and the length of each edit is what is
  // replaced, so the file keeps its size. Truncation, if asked for, is done after all edits.
  std::string bytes = test_support::read_file(fixture(name));
  for (const auto& [at, with] : edits) bytes.replace(at, with.size(), with);
  if (truncate != std::string::npos) bytes.resize(truncate);
  // The name comes from a hash of the bytes, so each variant gets its own file. The extension is
  // always .xls.
  fs::path p = dir / ("patched_" + std::to_string(std::hash<std::string>{}(bytes)) + ".xls");
  test_support::write_file(p, bytes);
  return p.string();
}

// The four bytes of v are written little-endian, lowest first: 0x00FFFFFF becomes FF FF FF 00.
std::string le32(uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v >> 16 & 0xFF),
          static_cast<char>(v >> 24)};
}

TEST(Hostile, BrokenCompoundFilesAreRefused) {
  TempDir dir;
  const std::string big = "xls_xlwt_dates_1900.xls";  // workbook stream in ordinary sectors
  std::string bytes = test_support::read_file(fixture(big));
  // The first allocation-table sector number is read from offset 0x4C, and the directory's first
  // sector from 0x30. Only the low two bytes of each are read.
  uint32_t first_fat = static_cast<uint8_t>(bytes[0x4C]) | static_cast<uint8_t>(bytes[0x4D]) << 8;
  // With 512-byte sectors, sector n starts at (n + 1) * 512, because the header takes the first
  // 512 bytes: sector 0 starts at 512. The entry for sector s is then 4 * s bytes into that
  // sector.
  size_t fat_at = (size_t{first_fat} + 1) * 512;
  uint32_t dir_start = static_cast<uint8_t>(bytes[0x30]) | static_cast<uint8_t>(bytes[0x31]) << 8;
  struct Case {
    std::string what;
    std::string path;
  };
  // Each case breaks one structure. The directory's entry is pointed at itself, a loop, or at
  // 0x00FFFFFF, beyond the file. The table location or count is changed, or the sector size field
  // at 0x1E. The file is cut to 600 bytes, its signature is overwritten, or the mini stream's
  // chain start at 0x3C is changed.
  const Case cases[] = {
      {"directory chain points at itself",
       patched(big, {{fat_at + 4 * size_t{dir_start}, le32(dir_start)}}, dir)},
      {"directory chain leaves the file", patched(big, {{fat_at + 4 * size_t{dir_start}, le32(0x00FFFFFF)}}, dir)},
      {"allocation table outside the file", patched(big, {{0x4C, le32(0x7FFFFFFF)}}, dir)},
      {"absurd allocation table count", patched(big, {{0x2C, le32(0xFFFFFFF0)}}, dir)},
      {"bad sector size", patched(big, {{0x1E, std::string("\x10\x00", 2)}}, dir)},
      {"truncated to the header", patched(big, {}, dir, 600)},
      {"not a compound file", patched(big, {{0, "XXXXXXXX"}}, dir)},
      {"mini stream chain broken", patched("xls_biff5_cp936_mini_stream.xls", {{0x3C, le32(0x00FFFFFF)}}, dir)},
  };
  // Each broken file must make read_xls throw std::runtime_error, and must give no sheets from
  // read_paths, rather than loop or read outside the file.
  for (const auto& c : cases) {
    EXPECT_THROW(rd_io::detail::read_xls(c.path), std::runtime_error) << c.what;
    EXPECT_TRUE(rd_io::read_paths({c.path}).empty()) << c.what;
  }
}

// Every single-byte corruption and every truncation of small fixtures: the readers either
// return sheets or throw, and read_paths never throws.
TEST(Hostile, CorruptedBytesNeverEscapeReadPaths) {
  // The inputs are two .xls files read through the compound-file reader, an .xlsx, and an HTML
  // page saved as .xls.
  TempDir dir;
  const char* names_[] = {"xls_formula_results_sst_continue.xls", "xls_biff5_cp936_mini_stream.xls",
                          "xlsx_1904_inline_no_refs_phonetic.xlsx", "html_gbk_empty_first_table.xls"};
  for (const char* name : names_) {
    std::string bytes = test_support::read_file(fixture(name));
    std::string ext = fs::path(name).extension().string();
    // Every variant is written to the same path with the fixture's extension. Each is therefore
    // dispatched as its fixture would be, unless its bytes are recognised as another format.
    fs::path p = dir / ("mutant" + ext);
    // The step spreads about 300 positions over each fixture. A fixture smaller than 300 bytes
    // uses step 1, which is every byte.
    size_t step = std::max<size_t>(1, bytes.size() / 300);
    for (size_t i = 0; i < bytes.size(); i += step) {
      // At each position, the byte is set to 0x00 and to 0xFF in turn, and then the file is cut
      // just before that byte; at i = 0 that gives an empty file. read_paths must not throw for
      // any of them.
      for (char flip : {'\x00', '\xFF'}) {
        std::string m = bytes;
        m[i] = flip;
        test_support::write_file(p, m);
        EXPECT_NO_THROW(rd_io::read_paths({p.string()})) << name << " byte " << i;
      }
      test_support::write_file(p, bytes.substr(0, i));
      EXPECT_NO_THROW(rd_io::read_paths({p.string()})) << name << " cut at " << i;
    }
  }
}

// Files that ask for far more memory than their bytes justify, made by scripts/make_hostile.py:
// each is refused by the reader that would otherwise hold it; the generator's well-formed
// controls read, so the refusals are the damage's doing.
TEST(Hostile, FilesAskingForMoreThanTheirBytesAreRefused) {
  struct Case {
    const char* file;
    bool refused;
    const char* why;
  };
  // Each hostile file is refused by the reader for its type. The four controls must read as one
  // sheet of three rows, which shows that a refusal comes from the damage and not from the
  // generator's way of writing files.
  const Case cases[] = {
      {"xlsx_control.xlsx", false, "control"},
      {"xls_control.xls", false, "control"},
      {"csv_control.csv", false, "control"},
      {"html_control.xls", false, "control"},
      {"xlsx_bomb_sheet.xlsx", true, "3 GiB deflated 1000:1"},
      {"xlsx_bomb_lying_size.xlsx", true, "part delivers more than its directory entry claims"},
      {"xlsx_far_cells.xlsx", true, "65 million empty slots from 20 KB"},
      {"xlsx_sheet_repeated.xlsx", true, "one part listed 3,000 times"},
      {"xlsx_row_inside_cell.xlsx", true, "a row opened inside a cell (found by fuzzing)"},
      {"xls_far_cells.xls", true, "cells beyond column IV"},
      {"xls_sheet_repeated.xls", true, "20,000 sheets over one worksheet"},
      {"csv_single_line_10mb.csv", true, "102,400 fields in a row"},
      {"html_many_cells.xls", true, "a million cells in a row"},
  };
  TempDir dir;
  // The generator gets the output folder and then every file name, so a single run makes them all.
  std::vector<std::string> args = {std::string(QUORVIX_SOURCE_DIR) + "/scripts/make_hostile.py", dir.str()};
  for (const auto& c : cases) args.push_back(c.file);
  // python3 goes in front, so /usr/bin/env runs python3 with the script as its first argument.
  args.insert(args.begin(), "python3");
  auto gen = test_support::run("/usr/bin/env", args);
  ASSERT_EQ(gen.code, 0) << gen.err;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.why);
    const std::string path = (dir / c.file).string();
    const std::string ext = fs::path(path).extension().string();
    // The lambda calls the reader for the file's type, chosen by extension and by the html_
    // prefix. The HTML reader takes the file's bytes and its name rather than a path. Each branch
    // returns the same vector of sheets.
    auto read = [&] {
      if (ext == ".xlsx") return rd_io::detail::read_xlsx(path);
      if (ext == ".csv" || ext == ".txt") return rd_io::detail::read_csv(path);
      if (std::string(c.file).rfind("html_", 0) == 0)
        return rd_io::detail::read_html_tables(test_support::read_file(path), c.file);
      return rd_io::detail::read_xls(path);
    };
    // A refused file must throw from its reader and give no sheets from read_paths. A control must
    // give one sheet of three rows.
    if (c.refused) {
      EXPECT_THROW(read(), std::runtime_error);
      EXPECT_TRUE(rd_io::read_paths({path}).empty());
    } else {
      auto sheets = read();
      ASSERT_EQ(sheets.size(), 1u);
      EXPECT_EQ(sheets[0].rows.size(), 3u);
    }
  }
}

// The memory a workbook may ask for grows with the data read, within a fixed ceiling.
TEST(Hostile, SlotBudgetGrowsWithTheDataUpToItsCeiling) {
  using rd_io::detail::BASE_CELL_SLOTS;
  using rd_io::detail::MAX_CELL_SLOTS;
  using rd_io::detail::slot_budget;
  // The cases show slot_budget(bytes) as bytes / 2, raised to BASE_CELL_SLOTS and capped at
  // MAX_CELL_SLOTS. 60,000,000 bytes allow 30,000,000 slots, and 2 * BASE + 2 bytes allow BASE +
  // 1.
  struct Case {
    uint64_t bytes;
    size_t slots;
  };
  // Zero bytes still get the base, and both 2 * MAX and 2^40 bytes stop at the ceiling. The
  // 60,000,000 case holds only while 30,000,000 lies between BASE_CELL_SLOTS and MAX_CELL_SLOTS.
  const Case cases[] = {
      {0, BASE_CELL_SLOTS},
      {2 * BASE_CELL_SLOTS, BASE_CELL_SLOTS},
      {2 * BASE_CELL_SLOTS + 2, BASE_CELL_SLOTS + 1},
      {60'000'000, 30'000'000},
      {2 * uint64_t{MAX_CELL_SLOTS}, MAX_CELL_SLOTS},
      {uint64_t{1} << 40, MAX_CELL_SLOTS},
  };
  for (const auto& c : cases) EXPECT_EQ(slot_budget(c.bytes), c.slots) << c.bytes;
}

}  // namespace
