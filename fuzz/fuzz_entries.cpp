#include "fuzz_entries.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>

#include "ingest/rd_adapters.h"
#include "collect/rd_classify.h"
#include "collect/rd_decide.h"
#include "ingest/rd_erp.h"
#include "deduction/rd_extra.h"
#include "ingest/rd_io.h"
#include "ingest/rd_io_internal.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace fuzz_entries {

namespace {

// Excel's worksheet limits (2^20 rows, 2^14 columns); check_sheets holds every grid reader to
// them.
constexpr size_t MAX_ROWS = 1'048'576;
constexpr size_t MAX_COLS = 16'384;

// One private folder per process for the files the readers need.
const fs::path& scratch() {
  // Created once per process and reused by every run, so each put_file of the same name overwrites
  // the previous input; mkdtemp fills in the XXXXXX in place, and without a folder no file target
  // can run, hence the abort.
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "quorvix-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}

// The name may include a subfolder ("Quorvix/…", "books/…"), which the caller must have created
// first.
fs::path put_file(const std::string& name, std::string_view bytes) {
  fs::path p = scratch() / name;
  // trunc matters because the same path is reused: a shorter input must not keep the tail of the
  // previous one.
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

// Besides ASCII whitespace, this counts U+3000 (ideographic space) and U+00A0 (no-break space) as
// blanks; cells uses it to check that cell_str trims both ends.
bool is_blank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0x3000 || c == 0xA0; }

// "" or YYYY-MM-DD with a month 01-12 and a day 01-31.
bool date_shape(const std::string& d) {
  // The empty string stands for "no date" and is accepted.
  if (d.empty()) return true;
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return false;
  // Month and day are checked only against fixed ranges, so "2024-02-31" passes.
  int m = std::atoi(d.substr(5, 2).c_str()), day = std::atoi(d.substr(8, 2).c_str());
  return m >= 1 && m <= 12 && day >= 1 && day <= 31;
}

// What every reader promises of the sheets it returns. Text tables (CSV, HTML) are bounded by a
// memory budget rather than a worksheet's rows.
std::string check_sheets(const std::vector<rd_io::Sheet>& sheets, const std::string& src, bool grid_rows = true) {
  // Returns at the first violation, so a report names only one broken promise.
  for (const auto& sh : sheets) {
    if (sh.src != src) return "src is not the file's base name";
    if (!text::valid_utf8(sh.name)) return "sheet name not UTF-8";
    if (!text::valid_utf8(sh.how_read)) return "reading note not UTF-8";
    for (const auto& p : sh.problems)
      if (!text::valid_utf8(p)) return "problem note not UTF-8";
    // CSV and HTML pass grid_rows = false and are exempt from the row limit, but not from the
    // column limit.
    if (grid_rows && sh.rows.size() > MAX_ROWS) return "more rows than a worksheet holds";
    for (const auto& row : sh.rows) {
      if (row.size() > MAX_COLS) return "row wider than a worksheet";
      for (const auto& c : row)
        if (c.is_text() && !text::valid_utf8(c.as_text())) return "cell text not UTF-8";
    }
  }
  return "";
}

// Only std::exception is treated as a refusal; anything else thrown escapes and shows up as a
// crash.
template <class Read>
std::string read_checked(Read read, const std::string& src) {
  std::vector<rd_io::Sheet> sheets;
  try {
    sheets = read();
  } catch (const std::exception&) {
    return "";  // refused: the file contributes nothing
  }
  return check_sheets(sheets, src);
}

// Consumes up to 8 bytes, copied into v's first bytes in host byte order; with fewer than 8 left
// the rest of v stays zero, and an empty view gives 0.
uint64_t take_u64(std::string_view& b) {
  uint64_t v = 0;
  size_t n = std::min<size_t>(8, b.size());
  std::memcpy(&v, b.data(), n);
  b.remove_prefix(n);
  return v;
}

rd_io::DateTime take_datetime(std::string_view& b) {
  uint64_t v = take_u64(b);
  rd_io::DateTime dt;
  // Readers deliver real calendar fields only (years 1-9999).
  dt.date.year = static_cast<int>(v % 9999) + 1;
  dt.date.month = static_cast<int>((v >> 16) % 12) + 1;
  dt.date.day = static_cast<int>((v >> 24) % 31) + 1;
  dt.time.hour = static_cast<int>((v >> 32) % 24);
  dt.time.minute = static_cast<int>((v >> 40) % 60);
  dt.time.second = static_cast<int>((v >> 48) % 60);
  dt.time.microsecond = static_cast<int>((v >> 54) % 1000) * 1000;
  return dt;
}

// A cell of any kind from the bytes: the first byte picks the kind, the rest is its value.
rd_io::CellValue decode_cell(std::string_view b) {
  if (b.empty()) return rd_io::CellValue();
  // The modulo maps every first byte to a kind; only kind 7 reaches the default case (a time).
  const unsigned kind = static_cast<unsigned char>(b[0]) % 8;
  b.remove_prefix(1);
  switch (kind) {
    case 0: return rd_io::CellValue();
    case 1: return rd_io::CellValue::text(std::string(b));
    case 2: return rd_io::CellValue::integer(static_cast<int64_t>(take_u64(b)));
    case 3: {
      uint64_t bits = take_u64(b);
      double d;
      // The raw bit pattern may be a NaN, an infinity or negative zero, which is what cells checks
      // num against.
      std::memcpy(&d, &bits, sizeof d);
      return rd_io::CellValue::real(d);
    }
    // False when no value byte is left; otherwise the low bit of the first value byte.
    case 4: return rd_io::CellValue::boolean(!b.empty() && (b[0] & 1));
    case 5: return rd_io::CellValue::datetime(take_datetime(b));
    case 6: return rd_io::CellValue::date(take_datetime(b).date);
    default: return rd_io::CellValue::time(take_datetime(b).time);
  }
}

// A grid cell: "\i123", "\r1.5", "\b1", "\d20240105", "\t20240105", "\e" are typed, all else text.
rd_io::CellValue grid_cell(std::string_view s) {
  // Only a backslash followed by a tag letter types a cell; anything shorter than two bytes is
  // text.
  if (s.size() < 2 || s[0] != '\\') return rd_io::CellValue::text(std::string(s));
  // strtoll and strtod give 0 when rest has no digits, so "\i" alone is the integer 0.
  std::string rest(s.substr(2));
  switch (s[1]) {
    case 'i': return rd_io::CellValue::integer(std::strtoll(rest.c_str(), nullptr, 10));
    case 'r': return rd_io::CellValue::real(std::strtod(rest.c_str(), nullptr));
    case 'b': return rd_io::CellValue::boolean(rest == "1");
    case 'e': return rd_io::CellValue();
    case 'd':
    case 't': {
      long v = std::strtol(rest.c_str(), nullptr, 10);
      // The digits are folded into legal ranges rather than read literally. For example,
      // "\d20240105" gives year 2024 % 9999 + 1 = 2025, month 202401 % 12 + 1 = 10 and day 19 + 1
      // = 20. labs keeps negative inputs in range.
      rd_io::Date d{static_cast<int>(std::labs(v / 10000) % 9999) + 1, static_cast<int>(std::labs(v / 100) % 12) + 1,
                    static_cast<int>(std::labs(v) % 31) + 1};
      if (s[1] == 'd') return rd_io::CellValue::date(d);
      // A 't' cell is the same date as a datetime at a fixed 09:30.
      return rd_io::CellValue::datetime(rd_io::DateTime{d, rd_io::Time{9, 30, 0, 0}});
    }
    default: return rd_io::CellValue::text(std::string(s));
  }
}

// Decodes at most 200 rows; without "#" lines the sheet keeps the default name 凭证 and source
// grid.xlsx.
rd_io::Sheet decode_grid(std::string_view b) {
  rd_io::Sheet sh;
  sh.name = "凭证";
  sh.src = "grid.xlsx";
  size_t start = 0;
  bool head = true;
  // start may equal b.size(), so a trailing newline yields a final row, and empty input yields one
  // row holding one empty text cell.
  while (start <= b.size() && sh.rows.size() < 200) {
    size_t end = std::min(b.find('\n', start), b.size());
    std::string_view line = b.substr(start, end - start);
    start = end + 1;
    // Only lines before the first data row count. The first "#" line renames the sheet, and each
    // later one overwrites src.
    if (head && !line.empty() && line[0] == '#') {  // "#name" lines name the sheet, then its file
      if (sh.name == "凭证") sh.name = std::string(line.substr(1));
      else sh.src = std::string(line.substr(1));
      continue;
    }
    head = false;
    rd_io::Row row;
    size_t c0 = 0;
    // At most 64 cells a row; a trailing tab gives a final empty text cell.
    while (c0 <= line.size() && row.size() < 64) {
      size_t c1 = std::min(line.find('\t', c0), line.size());
      row.push_back(grid_cell(line.substr(c0, c1 - c0)));
      c0 = c1 + 1;
    }
    sh.rows.push_back(std::move(row));
  }
  return sh;
}

// Rejects any kind whose value has no entry in KIND_CN.
bool known_kind(rd_adapters::SheetKind kind) { return static_cast<size_t>(kind) < rd_adapters::KIND_CN.size(); }

}  // namespace

// Calls the .xlsx reader directly on the bytes saved as in.xlsx and applies only the common
// checks.
std::string xlsx(std::string_view bytes) {
  const fs::path p = put_file("in.xlsx", bytes);
  return read_checked([&] { return rd_io::detail::read_xlsx(p.string()); }, "in.xlsx");
}

// Beyond the common checks, every row must be exactly ncols() wide and hold no empty cell.
std::string xls(std::string_view bytes) {
  const fs::path p = put_file("in.xls", bytes);
  std::vector<rd_io::Sheet> sheets;
  try {
    sheets = rd_io::detail::read_xls(p.string());
  } catch (const std::exception&) {
    return "";
  }
  for (const auto& sh : sheets) {
    const size_t width = sh.ncols();
    for (const auto& row : sh.rows) {
      if (row.size() != width) return "a .xls sheet is not rectangular";
      for (const auto& c : row)
        if (c.is_empty()) return "an empty .xls cell is not empty text";
    }
  }
  return check_sheets(sheets, "in.xls");
}

// A CSV must give exactly one sheet named after its file, with text-only fields; its row count is
// not bounded.
std::string csv(std::string_view bytes) {
  const fs::path p = put_file("in.csv", bytes);
  std::vector<rd_io::Sheet> sheets;
  try {
    sheets = rd_io::detail::read_csv(p.string());
  } catch (const std::exception&) {
    return "";
  }
  if (sheets.size() != 1) return "a CSV file gives one sheet";
  if (sheets[0].name != "in.csv") return "a CSV sheet is named after its file";
  for (const auto& row : sheets[0].rows)
    for (const auto& c : row)
      if (!c.is_text()) return "a CSV field is not text";
  return check_sheets(sheets, "in.csv", false);
}

// No file is written: the bytes go straight to the HTML table reader with "in.xls" as the source
// name.
std::string html(std::string_view bytes) {
  std::vector<rd_io::Sheet> sheets;
  try {
    sheets = rd_io::detail::read_html_tables(bytes, "in.xls");
  } catch (const std::exception&) {
    return "";
  }
  for (const auto& sh : sheets) {
    if (!text::starts_with(sh.name, "表")) return "an HTML table is not named 表{n}";
    if (sh.rows.empty()) return "an HTML table without rows was kept";
    for (const auto& row : sh.rows) {
      if (row.empty()) return "an HTML row without cells was kept";
      for (const auto& c : row)
        if (!c.is_text()) return "an HTML cell is not text";
    }
  }
  return check_sheets(sheets, "in.xls", false);
}

// A cell of any kind is decoded, and cell_str and as_date are then each called twice, so that a
// second call with a different result is caught at 382.
std::string cells(std::string_view bytes) {
  const rd_io::CellValue v = decode_cell(bytes);
  const std::string s = rd_io::cell_str(v);
  const double n = rd_io::num(v);
  const std::string d = rd_io::as_date(v);
  if (rd_io::cell_str(v) != s || rd_io::as_date(v) != d) return "not deterministic";
  if (!date_shape(d)) return "as_date gave " + d;
  // The trimming and UTF-8 checks apply only to text that was valid UTF-8 to begin with.
  if (v.is_text() && text::valid_utf8(v.as_text())) {
    if (!text::valid_utf8(s)) return "cell_str broke UTF-8";
    std::u32string cps = text::decode(s);
    if (!cps.empty() && (is_blank(cps.front()) || is_blank(cps.back()))) return "cell_str left blanks at an end";
  }
  // These must hold even for a NaN, infinite or negative-zero real decoded from raw bits.
  if (!std::isfinite(n)) return "num is not finite";
  if (n == 0.0 && std::signbit(n)) return "num gave negative zero";
  return "";
}

std::string grid(std::string_view bytes) {
  const std::vector<rd_io::Sheet> sheets = {decode_grid(bytes)};
  const rd_io::Sheet& sheet = sheets[0];
  // The results of detect_vendor, parse and normalize_projects are not checked; these calls only
  // have to survive the input.
  rd_erp::detect_vendor(sheets);
  if (rd_extra::looks_like_extra(sheet)) rd_extra::parse(sheet);
  for (const auto& h : rd_extra::scan_special_income(sheets))
    if (!std::isfinite(h.amount) || h.amount < 0) return "special-income hint with a bad amount";

  const rd_adapters::Detection det = rd_adapters::detect(sheet);
  if (!known_kind(det.kind)) return "unknown kind " + std::to_string(static_cast<int>(det.kind));
  if (det.kind != rd_adapters::SheetKind::Unknown) {
    // The header row must lie inside the sheet, and each mapped column must fall within the wider
    // of the sheet and the header.
    if (det.hi >= sheet.rows.size()) return "header row beyond the sheet";
    for (const auto& [key, col] : det.cols)
      if (col && *col >= std::max(sheet.ncols(), det.header.size())) return "column " + key + " beyond the sheet";
  }
  // Each data row pointer must point into sheet.rows itself, not at a copy or past the end.
  for (const rd_io::Row* r : rd_adapters::data_rows(sheet, det))
    if (r < sheet.rows.data() || r >= sheet.rows.data() + sheet.rows.size()) return "data row outside the sheet";

  // A failing normalisation is allowed (the pipeline skips the sheet); anything it returns must hold.
  try {
    if (det.kind == rd_adapters::SheetKind::Voucher) {
      auto [entries, stats] = rd_erp::normalize_vouchers(sheet, det);
      for (auto& e : entries) {
        // Voucher entries must have a finite non-zero amount and a date of the accepted shape.
        // classify is then run with no user rules, and its category must be known and its
        // confidence within 0 to 1.
        if (!std::isfinite(e.amount) || e.amount == 0) return "voucher amount " + std::to_string(e.amount);
        if (!date_shape(e.date)) return "voucher date " + e.date;
        auto c = rd_classify::classify(e.summary, e.acc_name(), {});
        if (c.cat && !rd_classify::cat_index(*c.cat)) return "category " + *c.cat;
        if (c.conf < 0 || c.conf > 1) return "confidence out of range";
      }
    } else if (det.kind == rd_adapters::SheetKind::Payroll) {
      // !(amount > 0) also rejects a NaN amount.
      for (const auto& p : rd_erp::normalize_payroll(sheet, det))
        if (p.person.empty() || !(p.amount > 0) || !std::isfinite(p.amount)) return "payroll row " + p.person;
    } else if (det.kind == rd_adapters::SheetKind::Timesheet) {
      for (const auto& t : rd_erp::normalize_timesheet(sheet, det))
        if (t.person.empty() || t.project.empty() || !std::isfinite(t.hours) || !std::isfinite(t.ratio))
          return "timesheet row " + t.person;
    } else if (det.kind == rd_adapters::SheetKind::Project) {
      rd_erp::normalize_projects(sheet, det);
    }
  } catch (const std::exception&) {
  }
  return "";
}

std::string rules(std::string_view bytes) {
  // Runs once per process: APPDATA is pointed at the scratch folder so the rules loader looks in
  // scratch/Quorvix, which must exist before put_file writes there.
  static const bool env = [] {
    setenv("APPDATA", scratch().c_str(), 1);
    fs::create_directories(scratch() / "Quorvix");
    return true;
  }();
  (void)env;
  put_file("Quorvix/rules_user.json", bytes);
  const rd_classify::UserRules loaded = rd_classify::load_user_rules();
  // Rules the loader hands out must never carry an empty keyword or an unknown category.
  for (const auto& [key, cat] : loaded) {
    if (key.empty()) return "a rule with an empty keyword";
    if (!rd_classify::cat_index(cat)) return "a rule with category " + cat;
  }
  // The input is copied first, because the save below may set the file aside.
  const std::string before(bytes);
  // A valid rule (样品 → material) is saved over the input; whatever list the save returns must be
  // what a fresh load reads back.
  const rd_classify::UserRules saved = rd_classify::save_user_rule("样品", "material");
  if (rd_classify::load_user_rules() != saved) return "saved rules do not read back";
  // A file the save could not read is set aside whole, never lost.
  std::string lost = "";
  // Every set-aside copy, named with the rules_user.json.bad- prefix, must equal the input bytes.
  // All of them are removed so the next run starts clean; the last mismatch seen is what is
  // reported.
  for (const auto& e : fs::directory_iterator(scratch() / "Quorvix")) {
    const std::string name = e.path().filename().string();
    if (name.rfind("rules_user.json.bad-", 0) != 0) continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (kept != before) lost = "a set-aside rules file differs from the one it replaced";
    fs::remove(e.path());
  }
  return lost;
}

namespace {

const fs::path& decisions_dir() {
  // Runs once per process and points APPDATA at the scratch folder, just as rules does.
  static const fs::path dir = [] {
    fs::create_directories(scratch() / "books");
    setenv("APPDATA", scratch().c_str(), 1);
    return scratch() / "books";
  }();
  return dir;
}

// The decisions a filled list gives must be usable as they are and survive the file's round trip.
std::string check_decisions(const rd_decide::Decisions& d) {
  for (const auto& l : d.lines) {
    // A decision must name its file and a row of 1 or more, carry finite amounts, and use a known
    // category or rd_decide::EXCLUDED.
    if (l.file.empty() || l.row <= 0) return "a decision without its line";
    if (!std::isfinite(l.amount) || (l.amount_tax && !std::isfinite(*l.amount_tax))) return "an amount that is no number";
    if (l.cat && !rd_classify::cat_index(*l.cat) && *l.cat != rd_decide::EXCLUDED) return "category " + *l.cat;
  }
  for (const auto& n : d.notes)
    if (!text::valid_utf8(n)) return "a note not in UTF-8";
  return "";
}

}  // namespace

std::string decisions(std::string_view bytes) {
  const fs::path dir = decisions_dir();
  // Files saved or set aside by earlier runs are removed so they cannot affect this one.
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  const fs::path file = dir / std::string(rd_decide::FILE_NAME);
  put_file("books/" + std::string(rd_decide::FILE_NAME), bytes);
  std::string problem;
  const rd_decide::Decisions loaded = rd_decide::load(dir.string(), &problem);
  if (!text::valid_utf8(problem)) return "problem text not UTF-8";
  // A reported problem must leave nothing loaded, neither lines nor kept entries.
  if (!problem.empty() && !(loaded.lines.empty() && loaded.kept.empty())) return "a damaged file still gave decisions";
  if (std::string broken = check_decisions(loaded); !broken.empty()) return broken;

  // A change laid over it: nothing that stood in the file is lost.
  rd_decide::Decisions change;
  // One new decision (新.csv, row 7, 12.5, other) is saved over whatever the input held.
  rd_decide::LineDecision d;
  d.file = "新.csv";
  d.sheet = "新.csv";
  d.row = 7;
  d.amount = 12.5;
  d.cat = "other";
  change.lines.push_back(d);
  rd_decide::Saved saved;
  // A failed save is returned as a finding, not treated as a refusal.
  try {
    saved = rd_decide::save(dir.string(), change);
  } catch (const std::exception& e) {
    return std::string("save failed: ") + e.what();
  }
  std::string again;
  const rd_decide::Decisions back = rd_decide::load(dir.string(), &again);
  if (!again.empty()) return "the saved file does not read back: " + again;
  // A readable file must not be set aside. The expected count is the loaded lines plus the new
  // one, less each loaded line that is the same line. For example, 3 loaded lines with one
  // matching the new one give an expected 3.
  if (problem.empty()) {
    if (!saved.set_aside.empty()) return "a readable file was set aside";
    // An entry not understood may read as a decision once written back in the file's own form
    // ("lines" as one object becomes an entry of the list): counted together, none is gone.
    size_t expected = loaded.lines.size() + 1;
    for (const auto& l : loaded.lines)
      if (l.same_line(d)) --expected;
    if (back.lines.size() < expected) return "decisions were lost";
    // Kept entries may come back as lines, so lines and kept entries are counted together, and
    // project rules together with kept rules.
    if (back.lines.size() + back.kept.size() < expected + loaded.kept.size() ||
        back.project_rules.size() + back.kept_rules.size() < loaded.project_rules.size() + loaded.kept_rules.size())
      return "entries not understood were lost";
  } else {
    // With a damaged input, the set-aside copy must exist and hold the input exactly, and the new
    // file holds only the new decision.
    std::ifstream in(saved.set_aside, std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (saved.set_aside.empty() || kept != bytes) return "a damaged file was not kept whole";
    if (back.lines.size() != 1) return "the new decision is missing";
  }
  return "";
}

std::string todo(std::string_view bytes) {
  // A list as the program writes it, its body from the bytes: rows by line, cells by tab.
  static const std::vector<std::string> heads = {
      "日期", "种类", "号数", "摘要", "科目", "金额", "问题", "归类依据/命中情况", "来源",
      "类别（可改）", "研发项目（可改）", "税法规定金额（可改）", "记住关键词（可选）",
      "来源文件", "来源工作表", "来源行号", "原类别", "原项目", "原税法金额"};
  // A fixed header row of 19 column titles comes first; the body rows follow from the bytes.
  rd_io::Sheet sheet;
  sheet.name = sheet.src = "待确认凭证清单.xlsx";
  rd_io::Row head;
  for (const auto& h : heads) head.push_back(rd_io::CellValue::text(h));
  sheet.rows.push_back(std::move(head));
  // Valid UTF-8 is used as it is; other bytes go through text::decode and text::encode before
  // being split.
  const std::string text = text::valid_utf8(bytes) ? std::string(bytes) : text::encode(text::decode(bytes));
  size_t from = 0;
  // At most 200 rows, header included. A trailing newline gives a final row with one empty text
  // cell.
  while (from <= text.size() && sheet.rows.size() < 200) {
    size_t nl = text.find('\n', from);
    const std::string line = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    rd_io::Row row;
    size_t c = 0;
    for (;;) {
      size_t tab = line.find('\t', c);
      std::string cell = line.substr(c, tab == std::string::npos ? std::string::npos : tab - c);
      // A leading "#" makes the cell a number, as a spreadsheet would hold it.
      if (!cell.empty() && cell[0] == '#') {
        char* end = nullptr;
        const double v = std::strtod(cell.c_str() + 1, &end);
        // strtod gives 0 when the digits are missing, so "#abc" becomes the number 0; a non-finite
        // value such as "#inf" becomes an empty cell.
        row.push_back(std::isfinite(v) ? rd_io::CellValue::real(v) : rd_io::CellValue());
      } else {
        row.push_back(rd_io::CellValue::text(cell));
      }
      // The check comes after the push, so a row stops at 41 cells and the rest of its line is
      // dropped.
      if (tab == std::string::npos || row.size() > 40) break;
      c = tab + 1;
    }
    sheet.rows.push_back(std::move(row));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  // The sheet must first be recognised as a to-confirm list before its decisions are read.
  if (!rd_decide::looks_like_todo(sheet)) return "the list is not known as one";
  const rd_decide::Decisions d = rd_decide::read_todo(sheet);
  if (std::string broken = check_decisions(d); !broken.empty()) return broken;
  for (const auto& l : d.lines)
    if (!l.remember.empty() && !rd_classify::keyword_refusal(l.remember).empty()) return "a refused keyword kept";
  // What the list gave goes into the file and comes back the same.
  std::string problem;
  // The decisions are written with to_json and read back with parse. The result must hold exactly
  // one line for each decision that sets a category, project or tax amount, and no kept entries.
  const rd_decide::Decisions back = rd_decide::parse(rd_decide::to_json(d), &problem);
  if (!problem.empty()) return "the file of the list's decisions does not parse: " + problem;
  size_t deciding = 0;
  for (const auto& l : d.lines) deciding += l.cat || l.project || l.amount_tax;
  if (back.lines.size() != deciding || !back.kept.empty()) return "the list's decisions do not survive the file";
  return "";
}

const std::vector<Target>& targets() {
  // Each name is also the target's corpus folder name, and FUZZ_TARGET selects an entry by it.
  static const std::vector<Target> all = {
      {"xlsx", xlsx}, {"xls", xls}, {"csv", csv},   {"html", html},          {"cells", cells},
      {"grid", grid}, {"rules", rules}, {"decisions", decisions}, {"todo", todo},
  };
  return all;
}

}  // namespace fuzz_entries
