// The command line against a corpus of damaged and malicious tables (scripts/make_hostile.py):
// every file ends in a plain exit code with a stated outcome, never a signal, and within a
// fixed memory ceiling. The corpus is generated into a temporary folder; the bombs are small
// on disk and only dangerous when inflated.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "limited_run.h"
#include "test_support.h"

namespace fs = std::filesystem;
using limited_run::tail;
using test_support::TempDir;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// What the user is told.
enum class Outcome {
  Refused,     // no reader opened the file: exit 1, "no table" warning
  NoVouchers,  // tables read, none usable: exit 1, "no voucher" warning
  Vouchers,    // the two control vouchers survived the damage: exit 0, 1,234.50 in 2 entries
};

struct Case {
  const char* file;
  Outcome outcome;
};

// Every file the generator writes, with what it must come to.
const Case CASES[] = {
    // Well-formed controls: prove the generator's containers are sound, so a refusal below is
    // the damage's doing.
    {"csv_control.csv", Outcome::Vouchers},
    {"xlsx_control.xlsx", Outcome::Vouchers},
    {"xls_control.xls", Outcome::Vouchers},
    {"html_control.xls", Outcome::Vouchers},
    {"other_biff_as_xlsx.xlsx", Outcome::Vouchers},

    // .xlsx containers
    {"xlsx_bomb_sheet.xlsx", Outcome::Refused},
    {"xlsx_bomb_shared_strings.xlsx", Outcome::Refused},
    {"xlsx_bomb_lying_size.xlsx", Outcome::Refused},
    {"xlsx_far_cells.xlsx", Outcome::Refused},
    {"xlsx_sheet_repeated.xlsx", Outcome::Refused},
    {"xlsx_billion_laughs_workbook.xlsx", Outcome::Refused},
    {"xlsx_billion_laughs_sheet.xlsx", Outcome::Refused},
    {"xlsx_billion_laughs_shared_strings.xlsx", Outcome::Refused},
    {"xlsx_external_entity.xlsx", Outcome::Refused},
    {"xlsx_ref_column_beyond.xlsx", Outcome::Refused},
    {"xlsx_ref_row_beyond.xlsx", Outcome::Refused},
    {"xlsx_ref_digits_overflow.xlsx", Outcome::Refused},
    {"xlsx_ref_letters_overflow.xlsx", Outcome::Refused},
    {"xlsx_ref_malformed.xlsx", Outcome::Refused},
    {"xlsx_row_number_negative.xlsx", Outcome::Refused},
    {"xlsx_row_number_huge.xlsx", Outcome::Refused},
    {"xlsx_style_index_huge.xlsx", Outcome::Refused},
    {"xlsx_shared_index_beyond.xlsx", Outcome::Refused},
    {"xlsx_shared_index_negative.xlsx", Outcome::Refused},
    {"xlsx_shared_index_without_strings.xlsx", Outcome::Refused},
    {"xlsx_out_of_order_vouchers.xlsx", Outcome::Vouchers},
    {"xlsx_row_inside_cell.xlsx", Outcome::Refused},
    {"xlsx_invalid_utf8_text.xlsx", Outcome::Refused},
    {"xlsx_bad_character_reference.xlsx", Outcome::Refused},
    {"xlsx_deep_nesting.xlsx", Outcome::Refused},
    {"xlsx_unterminated_tag.xlsx", Outcome::Refused},
    {"xlsx_huge_attribute.xlsx", Outcome::Refused},
    {"xlsx_truncated_zip.xlsx", Outcome::Refused},
    {"xlsx_garbage_after_signature.xlsx", Outcome::Refused},
    {"xlsx_central_directory_out_of_file.xlsx", Outcome::Refused},
    {"xlsx_entry_count_huge.xlsx", Outcome::Refused},
    {"xlsx_stored_method_unknown.xlsx", Outcome::Refused},
    {"xlsx_bad_crc.xlsx", Outcome::Refused},
    {"xlsx_empty_file.xlsx", Outcome::Refused},
    {"xlsx_relationship_loop.xlsx", Outcome::Refused},

    // .xls containers and records
    {"xls_fat_cycle.xls", Outcome::Refused},
    {"xls_fat_self_loop.xls", Outcome::Refused},
    {"xls_chain_beyond_file.xls", Outcome::Refused},
    {"xls_directory_cycle.xls", Outcome::Refused},
    {"xls_difat_cycle.xls", Outcome::Refused},
    {"xls_fat_count_huge.xls", Outcome::Refused},
    {"xls_stream_size_huge.xls", Outcome::Refused},
    {"xls_bad_sector_shift.xls", Outcome::Refused},
    {"xls_truncated.xls", Outcome::Refused},
    {"xls_header_only.xls", Outcome::Refused},
    {"xls_record_past_stream.xls", Outcome::Refused},
    {"xls_short_records.xls", Outcome::Refused},
    {"xls_string_past_record.xls", Outcome::Refused},
    {"xls_truncated_continue.xls", Outcome::Refused},
    {"xls_sst_index_beyond.xls", Outcome::Refused},
    {"xls_sst_count_huge.xls", Outcome::Vouchers},  // the count lies, the strings end: read what is there
    {"xls_far_cells.xls", Outcome::Refused},
    {"xls_column_beyond.xls", Outcome::Refused},
    {"xls_mulrk_beyond.xls", Outcome::Refused},
    {"xls_sheet_repeated.xls", Outcome::Refused},
    {"xls_sheet_offset_beyond.xls", Outcome::Refused},
    {"xls_nested_bof.xls", Outcome::NoVouchers},

    // CSV / TXT: every byte sequence decodes to something; damage costs the vouchers at most,
    // a table no worksheet could hold is refused
    {"csv_utf16_odd_length.csv", Outcome::NoVouchers},
    {"csv_utf16_lone_surrogates.csv", Outcome::NoVouchers},
    {"csv_single_line_10mb.csv", Outcome::Refused},
    {"csv_single_field_10mb.csv", Outcome::NoVouchers},
    {"csv_delimiters_only.txt", Outcome::Refused},
    {"csv_unbalanced_quotes.csv", Outcome::NoVouchers},
    {"csv_nul_bytes.csv", Outcome::Vouchers},
    {"csv_invalid_utf8.csv", Outcome::NoVouchers},
    {"csv_blank_lines.txt", Outcome::NoVouchers},  // 3 million rows: a memory budget, not Excel's grid
    {"csv_utf8_mark_over_gbk.csv", Outcome::Vouchers},
    {"csv_huge_summary.csv", Outcome::Vouchers},
    {"csv_million_columns.csv", Outcome::Refused},

    // HTML saved as .xls
    {"html_unclosed_tables.xls", Outcome::Refused},
    {"html_angle_brackets.xls", Outcome::NoVouchers},
    {"html_many_cells.xls", Outcome::Refused},
    {"html_nul_and_bad_bytes.xls", Outcome::NoVouchers},
    {"html_utf16_odd_length.xls", Outcome::Refused},
    {"html_tags_without_end.xls", Outcome::Refused},

    // No reader takes these
    {"other_random_bytes.dat", Outcome::Refused},
    {"other_random_bytes", Outcome::Refused},
    {"other_encrypted_package.xlsx", Outcome::Refused},
};

const char* const NO_TABLES = "没有读到任何表格";
const char* const NO_VOUCHERS = "没有找到可用的凭证明细";
const char* const CONTROL_TOTAL = "1,234.50 元 / 2 笔凭证";

// Address space for the child: a bomb must be refused long before this, not allocated up to it.
// (The sanitizer runtime reserves terabytes of shadow space, so there only the resident peak counts.)
constexpr rlim_t kAddressSpace = rlim_t{2} << 30;
// Resident peak allowed: far above what any of these files needs when read sensibly.
constexpr long kPeakKiB = kSanitized ? 3L << 20 : 1L << 20;

limited_run::Limits limits() {
  limited_run::Limits l;
  if (!kSanitized) l.address_space = kAddressSpace;
  l.cpu_seconds = 900;  // only a guard against a hang ending the suite; no outcome depends on speed
  return l;
}

class HostileCorpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    corpus_ = new TempDir();
    auto r = test_support::run("/usr/bin/env",
                               {"python3", std::string(QUORVIX_SOURCE_DIR) + "/scripts/make_hostile.py", corpus_->str()});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete corpus_;
    corpus_ = nullptr;
  }
  static TempDir* corpus_;
};
TempDir* HostileCorpus::corpus_ = nullptr;

TEST_F(HostileCorpus, EveryGeneratedFileHasAnOutcome) {
  std::set<std::string> generated, listed;
  for (const auto& e : fs::directory_iterator(corpus_->path())) generated.insert(e.path().filename().string());
  for (const auto& c : CASES) EXPECT_TRUE(listed.insert(c.file).second) << "listed twice: " << c.file;
  EXPECT_EQ(generated, listed);
}

TEST_F(HostileCorpus, EachFileEndsCleanlyWithItsOutcome) {
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.file);
    const fs::path input = corpus_->path() / c.file;
    ASSERT_TRUE(fs::exists(input));
    TempDir scratch;
    auto r = limited_run::run(QUORVIX_CLI, {input.string(), "-o", (scratch / "package").string()}, limits());

    ASSERT_TRUE(r.exited()) << "ended by signal " << r.signal() << "\n" << tail(r.err);
    EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << tail(r.err);
    EXPECT_LT(r.peak_kib, kPeakKiB) << "resident peak " << r.peak_kib / 1024 << " MiB";
    const int code = r.code();
    switch (c.outcome) {
      case Outcome::Refused:
        EXPECT_EQ(code, 1) << tail(r.out) << tail(r.err);
        EXPECT_NE(r.out.find(NO_TABLES), std::string::npos) << tail(r.out);
        // Never silently: the file is named with its reason, and a size guard never calls it damaged.
        EXPECT_NE(r.out.find(std::string("「") + c.file + "」"), std::string::npos) << tail(r.out);
        if (r.out.find("超过读取上限") != std::string::npos) {
          EXPECT_EQ(r.out.find("损坏"), std::string::npos) << tail(r.out);
        }
        break;
      case Outcome::NoVouchers:
        EXPECT_EQ(code, 1) << tail(r.out) << tail(r.err);
        EXPECT_NE(r.out.find(NO_VOUCHERS), std::string::npos) << tail(r.out);
        break;
      case Outcome::Vouchers:
        EXPECT_EQ(code, 0) << tail(r.out) << tail(r.err);
        EXPECT_NE(r.out.find(CONTROL_TOTAL), std::string::npos) << tail(r.out);
        EXPECT_TRUE(fs::exists(scratch / "package" / "研发费用申报包_2024.zip"));
        break;
    }
  }
}

// Every hostile file at once in one folder, beside the control journal: the damaged files
// contribute nothing or their own sheets, the control's vouchers are counted once.
TEST_F(HostileCorpus, AFolderOfThemStillYieldsTheControlVouchers) {
  TempDir folder;
  fs::copy_file(corpus_->path() / "csv_control.csv", folder / "csv_control.csv");
  for (const auto& c : CASES) {
    if (c.outcome != Outcome::Refused) continue;
    fs::create_symlink(corpus_->path() / c.file, folder / c.file);
  }
  auto r = limited_run::run(QUORVIX_CLI, {folder.str(), "--no-export"}, limits());
  ASSERT_TRUE(r.exited()) << "ended by signal " << r.signal() << "\n" << tail(r.err);
  EXPECT_EQ(r.code(), 0) << tail(r.out) << tail(r.err);
  EXPECT_NE(r.out.find(CONTROL_TOTAL), std::string::npos) << tail(r.out);
  EXPECT_NE(r.out.find("读到 1 张工作表"), std::string::npos) << tail(r.out);
  EXPECT_LT(r.peak_kib, kPeakKiB);
}

// Memory running out while the package is written (the address space capped at a few heights
// above what the analysis of a long journal needs): the run ends with one line that says so and
// exit 1, never a crash. Left out under the sanitizers, whose shadow memory needs no such cap.
TEST(Memory, RunningOutWhileExportingIsOneLineNeverACrash) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve far more address space than any cap";
  TempDir dir;
  std::string journal = "日期,凭证号,摘要,科目名称,借方金额,研发项目\n";
  for (int i = 1; i <= 60000; ++i)
    journal += "2024-03-" + std::to_string(1 + i % 28) + ",记-" + std::to_string(i) + ",领用试验材料第" + std::to_string(i) +
               "批,研发支出-直接投入费用," + std::to_string(100 + i % 900) + ".00,RD01\n";
  test_support::write_file(dir / "凭证.csv", journal);
  int ran_out = 0;
  for (rlim_t mib : {160, 200, 240, 320}) {
    SCOPED_TRACE(mib);
    limited_run::Limits l;
    l.address_space = mib << 20;
    l.cpu_seconds = 300;
    TempDir out;
    auto r = limited_run::run(QUORVIX_CLI, {(dir / "凭证.csv").string(), "-o", (out / "package").string()}, l);
    ASSERT_TRUE(r.exited()) << "ended by signal " << r.signal() << "\n" << tail(r.err);
    EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << tail(r.err);
    if (r.code() == 0) continue;
    EXPECT_EQ(r.code(), 1);
    EXPECT_NE(r.err.find("内存不足，"), std::string::npos) << tail(r.err);
    ran_out += r.err.find("内存不足，导出失败：") != std::string::npos;
  }
  EXPECT_GT(ran_out, 0) << "no cap ran out while exporting";
}

}  // namespace
