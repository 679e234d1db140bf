// Sheets and cells: the one grid model every later stage reads, and the readers that make it
// from .xlsx/.xlsm, .xls (BIFF and HTML saved as .xls), .csv and .txt files.
#pragma once
#include <cstdint>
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
//
// A cell takes 16 bytes, since a journal holds millions of them: texts of up to 14 bytes and
// the usual dates and times are held in the cell itself; longer texts (and dates or times out of
// the usual range) in one counted block that every copy of the cell shares, so a workbook's
// shared strings are held once whatever the number of cells that use them.
class CellValue {
 public:
  CellValue() noexcept { raw_[TAG] = static_cast<uint8_t>(CellKind::Empty); }
  static CellValue text(std::string_view s);
  static CellValue integer(int64_t v);
  static CellValue real(double v);
  static CellValue boolean(bool v);
  static CellValue datetime(const rd_io::DateTime& v);
  static CellValue date(const rd_io::Date& v);
  static CellValue time(const rd_io::Time& v);

  CellValue(const CellValue& o) noexcept;
  CellValue(CellValue&& o) noexcept;
  CellValue& operator=(const CellValue& o) noexcept;
  CellValue& operator=(CellValue&& o) noexcept;
  ~CellValue() { release(); }

  CellKind kind() const { return static_cast<CellKind>(raw_[TAG] & KIND_MASK); }
  bool is_empty() const { return kind() == CellKind::Empty; }
  bool is_text() const { return kind() == CellKind::Text; }
  bool is_number() const { return kind() == CellKind::Integer || kind() == CellKind::Real; }

  // The text, valid while this cell (or any copy of it) lives.
  std::string_view as_text() const;
  int64_t as_integer() const;
  double as_real() const;
  bool as_bool() const;
  rd_io::DateTime as_datetime() const;
  rd_io::Date as_date_value() const;
  rd_io::Time as_time() const;

  // Same kind and same value; texts compare by content however they are held.
  bool operator==(const CellValue& o) const;

  struct Block;  // storage of long texts, defined where the cells are made

 private:
  // raw_[0..13]: a short text, or an 8-byte payload (number, packed date/time, Block*) at 0;
  // raw_[14]: the short text's length; raw_[15]: the kind, and whether a Block is held.
  static constexpr size_t TAG = 15, LEN = 14, SHORT_MAX = 14;
  static constexpr uint8_t KIND_MASK = 0x0F, IN_BLOCK = 0x10;
  alignas(8) unsigned char raw_[16];

  uint64_t payload() const;
  void set(CellKind kind, uint64_t payload, bool in_block);
  Block* block() const { return reinterpret_cast<Block*>(static_cast<uintptr_t>(payload())); }
  bool in_block() const { return (raw_[TAG] & IN_BLOCK) != 0; }
  void release() noexcept;
};

using Row = std::vector<CellValue>;

// One table read from a file; created by a reader and never changed afterwards.
struct Sheet {
  std::string name;       // worksheet name; "表{n}" for an HTML table; the file's base name for CSV/TXT
  std::vector<Row> rows;  // top row first; rows may differ in length
  std::string src;        // base name of the source file, empty when not given
  // How the reader had to take the bytes when it was not the plain way ("" when it was), shown
  // beside the sheet's detection reason; and the data problems it stepped over (lines skipped),
  // each a sentence for the warnings.
  std::string how_read{};
  std::vector<std::string> problems{};
  // The role this program recorded in the workbook it wrote (own_files::PROPERTY) when such a
  // workbook is read back among the books; "" for any other file.
  std::string role{};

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

// Why a file could not be read; each has its words below.
enum class UnreadWhy : std::uint8_t { NotATable, Encrypted, NoPermission, TooLarge };

// A file that was meant to be read and could not be: its base name, why, and the reason in words,
// one of "没有读取权限", "超过读取上限（…）", "不是可识别的表格文件" or ENCRYPTED.
struct Unread {
  std::string file;
  std::string reason;
  UnreadWhy why = UnreadWhy::NotATable;
  bool operator==(const Unread&) const = default;
};
inline constexpr const char* ENCRYPTED = "已加密，请在 Excel 中取消密码后另存再放入";
inline constexpr const char* NO_PERMISSION = "没有读取权限";
inline constexpr const char* NOT_A_TABLE = "不是可识别的表格文件";
// "超过读取上限（{what}）".
std::string too_large(const std::string& what);

// What read_paths passed over besides the silent folder rules (lock files "~$…", other
// extensions): workbooks this program wrote (base names), and files it could not read.
struct ReadNotes {
  std::vector<std::string> own;
  std::vector<std::string> carry;  // paths of carry-forward workbooks passed over (read on purpose)
  std::vector<Unread> unread;
  // Files that carry this program's mark with a value it never writes: read as books all the same.
  std::vector<std::string> marked{};
};

// Every sheet of the given files and folders (direct folder entries only, by name), in order.
// Unreadable files and the program's own output workbooks (other than the template made to be
// filled in and put back) contribute nothing; `notes`, when given, names them. File and sheet
// names are valid UTF-8 on one line. Never throws.
std::vector<Sheet> read_paths(const std::vector<std::string>& paths, ReadNotes* notes = nullptr);
// All sheets of one file, reader chosen by extension with fallbacks; empty when nothing reads it,
// and then `why` (when given) holds the reason as in Unread.
std::vector<Sheet> read_file(const std::string& path, std::string* why = nullptr);
// The same, telling why as a value too (`file` is left as it is).
std::vector<Sheet> read_file(const std::string& path, Unread& why);
// A file or folder name as the user will see it: valid UTF-8 on one line. Bytes that are not
// UTF-8 are read as GB 18030 (names made on a Chinese Windows) when they are that, else each bad
// byte becomes U+FFFD; line breaks and tabs become blanks.
std::string display_name(std::string_view raw);
// The role recorded in a workbook written by this program (own_files::PROPERTY), or "" for any
// other file. Never throws.
std::string own_role(const std::string& path);

}  // namespace rd_io
