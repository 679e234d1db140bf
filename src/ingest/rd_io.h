// Sheets and cells: the one grid model every later stage reads, and the readers that make it
// from .xlsx/.xlsm, .xls (BIFF and HTML saved as .xls), .csv and .txt files.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rd_io {

struct Date {
  int year = 0, month = 0, day = 0;
  bool operator==(const Date&) const = default;
};
struct Time {
  int hour = 0, minute = 0, second = 0, microsecond = 0;
  bool operator==(const Time&) const = default;
};
struct DateTime {
  Date date;
  Time time;
  bool operator==(const DateTime&) const = default;
};

enum class CellKind : uint8_t { Empty, Text, Integer, Real, Boolean, DateTime, Date, Time };

// The value of one spreadsheet cell. Build with the static makers; read with kind() and the
// accessors (an accessor of the wrong kind throws std::bad_variant_access).
class CellValue {
 public:
  CellValue() = default;  // empty (null)
  static CellValue text(std::string s) { return CellValue(std::move(s)); }
  // Text that many cells hold (a workbook's shared strings): one copy for all of them.
  static CellValue shared_text(std::shared_ptr<const std::string> s) { return CellValue(std::move(s)); }
  static CellValue integer(int64_t v) { return CellValue(v); }
  static CellValue real(double v) { return CellValue(v); }
  static CellValue boolean(bool v) { return CellValue(v); }
  static CellValue datetime(const rd_io::DateTime& v) { return CellValue(v); }
  static CellValue date(const rd_io::Date& v) { return CellValue(v); }
  static CellValue time(const rd_io::Time& v) { return CellValue(v); }

  CellKind kind() const { return v_.index() == SHARED ? CellKind::Text : static_cast<CellKind>(v_.index()); }
  bool is_empty() const { return v_.index() == 0; }
  bool is_text() const { return kind() == CellKind::Text; }
  bool is_number() const { return kind() == CellKind::Integer || kind() == CellKind::Real; }

  const std::string& as_text() const {
    if (const auto* p = std::get_if<SharedText>(&v_)) return **p;
    return std::get<std::string>(v_);
  }
  int64_t as_integer() const { return std::get<int64_t>(v_); }
  double as_real() const { return std::get<double>(v_); }
  bool as_bool() const { return std::get<bool>(v_); }
  const rd_io::DateTime& as_datetime() const { return std::get<rd_io::DateTime>(v_); }
  const rd_io::Date& as_date_value() const { return std::get<rd_io::Date>(v_); }
  const rd_io::Time& as_time() const { return std::get<rd_io::Time>(v_); }

  // Same kind and same value; texts compare by content however they are held.
  bool operator==(const CellValue& o) const {
    if (kind() != o.kind()) return false;
    if (kind() == CellKind::Text) return as_text() == o.as_text();
    return v_ == o.v_;
  }

 private:
  using SharedText = std::shared_ptr<const std::string>;
  static constexpr size_t SHARED = 8;
  template <class T>
  explicit CellValue(T v) : v_(std::move(v)) {}
  // Order matches CellKind; shared text comes last and reads as Text.
  std::variant<std::monostate, std::string, int64_t, double, bool, rd_io::DateTime, rd_io::Date, rd_io::Time,
               SharedText>
      v_;
};

using Row = std::vector<CellValue>;

// One table read from a file; created by a reader and never changed afterwards.
struct Sheet {
  std::string name;       // worksheet name; "表{n}" for an HTML table; the file's base name for CSV/TXT
  std::vector<Row> rows;  // top row first; rows may differ in length
  std::string src;        // base name of the source file, empty when not given

  size_t ncols() const;   // length of the longest row, 0 without rows
  std::string label() const { return src + ":" + name; }  // how every stage names a sheet to the user
};

// Extensions taken from a folder.
inline const std::vector<std::string> SUPPORTED = {".xls", ".xlsx", ".xlsm", ".csv", ".txt"};

// Cell as trimmed text (U+3000/U+00A0 become blanks first; whole reals print as integers).
std::string cell_str(const CellValue& v);
// Cell as an amount of money; 0.0 for anything unreadable. Never throws.
double num(const CellValue& v);
// Cell as "YYYY-MM-DD", or "" when it is not recognised as a date. Never throws.
std::string as_date(const CellValue& v);

// Every sheet of the given files and folders (direct folder entries only, by name), in order.
// Unreadable files contribute nothing. Never throws.
std::vector<Sheet> read_paths(const std::vector<std::string>& paths);
// All sheets of one file, reader chosen by extension with fallbacks; empty when nothing reads it.
std::vector<Sheet> read_file(const std::string& path);

// The individual readers; each returns its sheets or throws std::runtime_error.
std::vector<Sheet> _read_xlsx(const std::string& path);
std::vector<Sheet> _read_xls(const std::string& path);
std::vector<Sheet> _read_html_tables(std::string_view bytes, const std::string& src = "");
std::vector<Sheet> _read_csv(const std::string& path);

}  // namespace rd_io
