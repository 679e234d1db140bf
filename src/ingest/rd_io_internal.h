// What the files of rd_io share: the individual readers, number-format date detection,
// serial-number conversion in both date systems, text decoders, file access and the limits that
// keep hostile files small. Not part of the module's public interface; the tests and fuzzers that
// drive one reader alone include it.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/rd_io.h"

namespace rd_io::detail {

// The individual readers; each returns its sheets or throws std::runtime_error. read_file
// chooses among them.
std::vector<Sheet> read_xlsx(const std::string& path);
std::vector<Sheet> read_xls(const std::string& path);
std::vector<Sheet> read_html_tables(std::string_view bytes, const std::string& src = "");
std::vector<Sheet> read_csv(const std::string& path);

// Cell slots (sum of row lengths) one workbook may fill; a file asking for more is refused
// instead of exhausting memory. A million-row, 30-column journal needs 30M.
inline constexpr size_t MAX_CELL_SLOTS = 50'000'000;
// What any workbook may fill without proving its size: one whole .xls sheet (65,536 x 256).
inline constexpr size_t BASE_CELL_SLOTS = size_t{1} << 24;
// Cell slots a workbook may fill once `bytes` of its data were read: the base allowance, then one
// slot per two bytes, never more than MAX_CELL_SLOTS. A few bytes far out in the grid cannot
// make the reader allocate millions of empty cells before the file is refused.
inline size_t slot_budget(uint64_t bytes) {
  return static_cast<size_t>(std::min<uint64_t>(MAX_CELL_SLOTS, std::max<uint64_t>(BASE_CELL_SLOTS, bytes / 2)));
}
// The refusal of a workbook past its cell allowance, in words.
inline std::string slots_what() {
  return "单元格超过 " + std::to_string(MAX_CELL_SLOTS / 10'000) + " 万个，或远多于文件里的数据";
}
// Excel's own grid limits.
inline constexpr int64_t MAX_ROWS = 1'048'576;
inline constexpr int64_t MAX_COLS = 16'384;

// Memory this process may use: the physical memory, or the address-space limit when lower;
// 0 when neither is known.
uint64_t usable_memory();
// Text tables (CSV, HTML) are bounded by memory, not by a worksheet's grid: an ERP's large year
// passes Excel's 1,048,576 rows. A cell costs 16 bytes, but its line becomes an entry of more than
// a kilobyte later on, so the allowance follows the memory this process may use (half a kilobyte
// per cell), never below BASE_CELL_SLOTS nor above MAX_CELL_SLOTS.
inline size_t text_cell_budget() {
  static const size_t budget =
      static_cast<size_t>(std::clamp<uint64_t>(usable_memory() / 512, BASE_CELL_SLOTS, MAX_CELL_SLOTS));
  return budget;
}
// The refusal of a text table past its cell allowance, in words.
inline std::string cells_what(size_t budget) {
  return "表格超过 " + std::to_string(std::max<size_t>(budget / 10'000, 1)) + " 万个单元格";
}
// Bytes of cell text one text table may hold.
inline constexpr size_t MAX_TEXT_BYTES = size_t{1} << 30;

struct Unreadable : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Refused by a size guard only: the file may be sound, just beyond what is read. `what` names the
// limit for the user ("5000 万个单元格").
struct TooLarge : Unreadable {
  explicit TooLarge(const std::string& what_cn) : Unreadable("too large: " + what_cn), what_cn(what_cn) {}
  std::string what_cn;
};
// Refused for a reason the user can act on, said in `what_cn` ("第 3 行的引号没有闭合…").
struct Refused : Unreadable {
  explicit Refused(const std::string& what_cn) : Unreadable("refused: " + what_cn), what_cn(what_cn) {}
  std::string what_cn;
};
// A password-protected workbook (an encrypted OOXML package or a BIFF FILEPASS record).
struct Encrypted : Unreadable {
  Encrypted() : Unreadable("encrypted workbook") {}
};

// Built-in number-format ids that show dates or times (including the Chinese built-ins 27-36, 50-58).
bool is_builtin_date_format(int id);
// True when the first section of a format code holds a date or time token outside quotes,
// escapes and brackets; [h], [m], [s] (any repetition) count, [$-804], [DBNum1], [Red] do not.
bool is_date_format_code(std::string_view code);

// Serial number of an Office Open XML cell: date-time, or time when 0 <= v < 1 day; the
// 1900 system counts the phantom 1900-02-29. Empty optional when the date is out of years 1-9999.
std::optional<CellValue> ooxml_serial(double v, bool date1904);
// Serial number of a BIFF cell: always a date-time; empty optional when out of years 1-9999.
std::optional<CellValue> biff_serial(double v, bool date1904);

// Strict decoders: empty optional on any invalid byte sequence.
std::optional<std::string> decode_utf8(std::string_view bytes);        // drops a leading BOM
std::optional<std::string> decode_utf16(std::string_view bytes);       // BOM honoured, else little-endian
std::optional<std::string> decode_iconv(std::string_view bytes, const char* charset);
std::string decode_latin1(std::string_view bytes);
// Lenient decoder for legacy code pages (Windows code page number); bad bytes become U+FFFD.
std::string decode_codepage(std::string_view bytes, int codepage);
// UTF-16LE code units (as bytes) to UTF-8; lone surrogates become U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes);
// Text in anything but UTF-8, in the order GBK, GB 18030, UTF-16, ISO-8859-1 (which always
// works); `gbk_failed` skips GBK when the caller already tried it on these bytes.
std::string decode_legacy_text(std::string_view bytes, bool gbk_failed = false);
// The role this program recorded in a workbook that was saved again as .xls (a user-defined
// document property), or "". Never throws.
std::string own_role_xls(const std::string& path);
// The bytes as GB 18030 (which holds GBK), strictly: none when they are not.
std::optional<std::string> gb18030_text(std::string_view bytes);

// Decoders of a text read a piece at a time. next() passes on the whole characters at the start
// of `in` as UTF-8 in `out` (valid until the next call, and while `in` is) and sets `used` to the
// bytes they took; a character cut by the piece's end waits for the next piece, unless `last`.
// False on a bad sequence, or a cut one in the last piece.
//
// Strict UTF-8: each piece is checked while it is still in cache and passed on as it lies.
struct Utf8Pieces {
  bool next(std::string_view in, bool last, std::string_view& out, size_t& used);
};
// Strict GBK or GB 18030 ("GBK", "GB18030"), through buffers reused for every piece.
class IconvPieces {
 public:
  explicit IconvPieces(const char* charset);
  ~IconvPieces();
  IconvPieces(const IconvPieces&) = delete;
  IconvPieces& operator=(const IconvPieces&) = delete;
  // False when the system cannot convert this character set.
  bool ok() const;
  bool next(std::string_view in, bool last, std::string_view& out, size_t& used);

 private:
  struct Converter;  // an iconv descriptor, or a Windows code page
  std::unique_ptr<Converter> conv_;
};

std::string base_name(const std::string& path);

// Text files are read in pieces of this many bytes, small enough to stay in cache while a piece
// is checked and split.
inline constexpr size_t TEXT_PIECE = size_t{256} << 10;

// Asks for 2 MiB pages under the whole 2 MiB stretches of [p, p + bytes), memory the caller owns
// and is about to fill: one page fault instead of 512 (a fault costs about 10 µs on a virtual
// machine). Nothing happens where the kernel does not offer them.
void prefer_huge_pages(const void* p, size_t bytes);

// A file open for reading (binary, not inherited by programs this one starts); closed when this
// goes.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};
// Opens the file named by the UTF-8 `path`. Throws std::runtime_error when it cannot be opened.
OpenFile open_for_read(const std::string& path);
// The size the file system records for the open file; 0 when it cannot tell.
uint64_t open_file_size(const OpenFile& file);
// The size the file system records for `path`; none when the file cannot be looked at.
std::optional<uint64_t> path_size(const std::string& path);
// Reads up to `n` bytes from byte `pos` on: the number read, 0 at the end, -1 on an error
// (errno tells which).
int64_t read_at(const OpenFile& file, char* to, size_t n, uint64_t pos);
// True when the file is there but this process is not allowed to read it.
bool read_refused(const std::string& path);

// The bytes of a whole file, read in one piece. Throws std::runtime_error when it cannot be read.
class FileBytes {
 public:
  explicit FileBytes(const std::string& path);
  ~FileBytes();
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  std::string_view view() const { return view_; }

 private:
  char* buf_ = nullptr;
  size_t cap_ = 0;
  std::string_view view_;
};

}  // namespace rd_io::detail
