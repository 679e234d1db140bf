#include "util/xlsx_style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "util/atomic_file.h"
#include "util/failure.h"
#include "util/own_files.h"
#include "util/text.h"
#include "util/text_path.h"

namespace fs = std::filesystem;

namespace xlsx_style {

namespace {
constexpr size_t kMaxCellChars = 32767;
// A column without a width of its own is Excel's standard 8.43 units wide.
constexpr double kDefaultWidth = 8.43;
// Line pitch of the CJK fonts a viewer puts in for 宋体 (about 1.45 em), and the room above and
// below the text of a row, in points.
constexpr double kLineSpacing = 1.45;
constexpr double kRowPadding = 3;

// Characters a CJK font draws a full em wide: the East Asian wide and full-width ranges, with the
// punctuation (“” ‘’ — … ·) and circled numbers that CJK fonts draw as wide as an ideograph.
bool _wide(char32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2010 && cp <= 0x206F) || (cp >= 0x2460 && cp <= 0x24FF) ||
         (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) ||
         (cp >= 0x20000 && cp <= 0x3FFFD);
}

uint8_t lxw_align(Align a) {
  switch (a) {
    case Align::Left: return LXW_ALIGN_LEFT;
    case Align::Center: return LXW_ALIGN_CENTER;
    case Align::Right: return LXW_ALIGN_RIGHT;
    default: return LXW_ALIGN_NONE;
  }
}
uint8_t lxw_valign(VAlign a) {
  switch (a) {
    case VAlign::Top: return LXW_ALIGN_VERTICAL_TOP;
    case VAlign::Bottom: return LXW_ALIGN_VERTICAL_BOTTOM;
    default: return LXW_ALIGN_VERTICAL_CENTER;
  }
}
}  // namespace

std::string plain(const std::string& s) { return text::replace_all(s, "**", ""); }

namespace {

// The library answers a failed allocation with an error code (or a null pointer) and leaves the
// cell unwritten; going on would write a workbook with holes, or follow the null. It becomes the
// failure it is. Other codes (a cell outside the grid) leave that one cell, as before.
void _fits(lxw_error err) {
  if (err == LXW_ERROR_MEMORY_MALLOC_FAILED) throw std::bad_alloc();
}

// The library does not survive every failed allocation: a new row it cannot allocate is inserted
// into its row tree as a null and followed. So before memory is that short, the layer stops: it
// makes sure, every so many cells and before the workbook is written out, that a block far larger
// than those cells will take can still be had.
constexpr unsigned CELLS_PER_CHECK = 4096;
constexpr size_t CELLS_HEADROOM = size_t{16} << 20;
constexpr size_t CLOSE_HEADROOM = size_t{48} << 20;

void _headroom(size_t bytes) {
  void* p = std::malloc(bytes);
  if (!p) throw std::bad_alloc();
  std::free(p);
}

thread_local unsigned cells_since_check = 0;

void _cell_written() {
  if (++cells_since_check >= CELLS_PER_CHECK) {
    cells_since_check = 0;
    _headroom(CELLS_HEADROOM);
  }
}

}  // namespace

std::string cell_text(const std::string& s) {
  std::string out = text::valid_utf8(s) ? s : text::encode(text::decode(s));
  if (out.size() > kMaxCellChars && text::count(out) > kMaxCellChars) out = text::cut(out, kMaxCellChars);
  return out;
}

Book::Book(std::string path, bool constant_memory) : path_(std::move(path)) {
  const fs::path p = text::to_path(path_);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  tmp_path_ = atomic_file::temp_path_for(path_);
  lxw_workbook_options opts{};
  opts.constant_memory = constant_memory ? LXW_TRUE : LXW_FALSE;
  opts.tmpdir = nullptr;
  opts.use_zip64 = LXW_FALSE;
  wb_ = workbook_new_opt(tmp_path_.c_str(), &opts);
  if (!wb_) throw failure::UserError("无法创建工作簿：" + path_);
}

Book::~Book() {
  if (wb_) {
    // Never saved (a failure, memory running out among them, stopped the writer): the library
    // writes nothing before close, so its memory is freed without writing a file at all.
    lxw_workbook_free(wb_);
    std::error_code ec;
    fs::remove(text::to_path(tmp_path_), ec);
  }
}

Sheet Book::add_sheet(const std::string& name) {
  std::string clean;
  for (char32_t cp : text::decode(name)) {
    if (cp == '[' || cp == ']' || cp == ':' || cp == '*' || cp == '?' || cp == '/' || cp == '\\') continue;
    text::append_utf8(clean, cp);
  }
  clean = text::cut(clean, 31);
  if (clean.empty()) clean = "Sheet" + std::to_string(sheet_names_.size() + 1);
  // Sheet names must be unique (case-insensitively for ASCII); number repeats.
  std::string base = clean;
  for (int k = 2;; ++k) {
    bool taken = false;
    for (const auto& n : sheet_names_)
      if (text::ascii_lower(n) == text::ascii_lower(clean)) taken = true;
    if (!taken) break;
    std::string suffix = "(";
    suffix += std::to_string(k);
    suffix += ")";
    clean = text::cut(base, 31 - suffix.size()) + suffix;
  }
  lxw_worksheet* ws = workbook_add_worksheet(wb_, clean.c_str());
  // The name is valid and unique by now: only memory can be lacking.
  if (!ws) throw std::bad_alloc();
  sheet_names_.push_back(clean);
  return Sheet(this, ws);
}

lxw_format* Book::format(const Style& st) {
  auto it = formats_.find(st);
  if (it != formats_.end()) return it->second;
  lxw_format* f = workbook_add_format(wb_);
  if (!f) throw std::bad_alloc();
  if (!st.font.empty()) {
    format_set_font_name(f, st.font.c_str());
    format_set_font_size(f, st.size);
  }
  if (st.bold) format_set_bold(f);
  if (st.italic) format_set_italic(f);
  if (st.underline) format_set_underline(f, LXW_UNDERLINE_SINGLE);
  if (st.border) {
    format_set_border(f, LXW_BORDER_THIN);
    format_set_border_color(f, LXW_COLOR_BLACK);
  }
  if (st.fill) {
    format_set_pattern(f, LXW_PATTERN_SOLID);
    format_set_bg_color(f, st.fill);
  }
  if (st.color) format_set_font_color(f, st.color);
  if (st.align != Align::General) format_set_align(f, lxw_align(st.align));
  format_set_align(f, lxw_valign(st.valign));
  if (st.wrap) format_set_text_wrap(f);
  if (!st.num_format.empty()) format_set_num_format(f, st.num_format.c_str());
  formats_.emplace(st, f);
  return f;
}

std::string Book::save() {
  if (!wb_) throw failure::UserError("工作簿已保存：" + path_);
  // Marks the file as this program's output (custom properties hold at most 255 characters).
  std::string role = text::cut(cell_text(role_.empty() ? text::path_str(text::to_path(path_).stem()) : role_), 60);
  if (role.empty()) role.assign(1, '?');  // assigned by character: GCC 12 reports a false -Wrestrict on "?"
  lxw_error err = workbook_set_custom_property_string(wb_, own_files::PROPERTY, role.c_str());
  if (err != LXW_NO_ERROR) {
    lxw_workbook_free(wb_);
    wb_ = nullptr;
    std::error_code ec;
    fs::remove(text::to_path(tmp_path_), ec);
    _fits(err);
    throw failure::UserError("无法写入文件 " + path_ + "：" + lxw_strerror(err));
  }
  _headroom(CLOSE_HEADROOM);
  err = workbook_close(wb_);
  wb_ = nullptr;
  if (err != LXW_NO_ERROR) {
    std::error_code ec;
    fs::remove(text::to_path(tmp_path_), ec);
    _fits(err);
    throw failure::UserError("无法写入文件 " + path_ + "：" + lxw_strerror(err));
  }
  atomic_file::commit(tmp_path_, path_);
  return path_;
}

double text_width(std::string_view s) {
  double w = 0;
  for (char32_t cp : text::decode(s))
    if (cp >= 0x20) w += _wide(cp) ? 2 : 1;
  return w;
}

int lines(std::string_view s, double width, double size) {
  // The count holds for 10-point text; other sizes are wider or narrower in proportion.
  const double scale = size / 10.0;
  int n = 0;
  for (size_t from = 0;;) {
    const size_t br = s.find('\n', from);
    const std::string_view line = s.substr(from, br == std::string_view::npos ? std::string_view::npos : br - from);
    const double w = text_width(line) * scale;
    n += width > 0 ? std::max(1, static_cast<int>(std::ceil(w / width - 1e-9))) : 1;
    if (br == std::string_view::npos) break;
    from = br + 1;
  }
  return n;
}

double lines_height(int n, double size) { return std::ceil((n * size * kLineSpacing + kRowPadding) * 4) / 4; }

void Sheet::_mark(int row, int col) {
  last_row_ = std::max(last_row_, row);
  last_col_ = std::max(last_col_, col);
}

void Sheet::_need(int row, int c1, int c2, const std::string& s, const Style& st) {
  if (!st.wrap || s.empty()) return;
  double width = 0;
  for (int c = c1; c <= c2; ++c) {
    auto it = widths_.find(c);
    width += it == widths_.end() ? kDefaultWidth : it->second;
  }
  const int n = lines(s, width, st.size);
  if (n < 2) return;
  double& need = needs_[row];
  need = std::max(need, lines_height(n, st.size));
}

void Sheet::page(const Page& p) {
  worksheet_set_paper(ws_, 9);  // A4
  if (p.landscape)
    worksheet_set_landscape(ws_);
  else
    worksheet_set_portrait(ws_);
  worksheet_fit_to_pages(ws_, 1, 0);
  // Print titles and area as names of the sheet, the sheet name always quoted: the library
  // leaves a name that reads as a cell reference ("A107012") unquoted, which Excel repairs.
  const std::string sheet = ws_->name ? ws_->name : "";
  std::string quoted(1, '\'');  // built by appending (GCC 12 false -Wrestrict on a literal + string)
  quoted += text::replace_all(sheet, "'", "''");
  quoted += '\'';
  if (p.head_first >= 0)
    book_->define_local(sheet, "_xlnm.Print_Titles",
                        "=" + quoted + "!$" + std::to_string(p.head_first + 1) + ":$" + std::to_string(p.head_last + 1));
  worksheet_center_horizontally(ws_);
  _fits(worksheet_set_footer(ws_, FOOTER));
  if (last_row_ >= 0) {
    std::string last_col;
    for (int c = last_col_ + 1; c > 0; c = (c - 1) / 26) last_col.insert(last_col.begin(), static_cast<char>('A' + (c - 1) % 26));
    book_->define_local(sheet, "_xlnm.Print_Area", "=" + quoted + "!$A$1:$" + last_col + "$" + std::to_string(last_row_ + 1));
  }
  for (const auto& [row, need] : needs_) {
    auto asked = heights_.find(row);
    if (asked == heights_.end() || asked->second < need) _fits(worksheet_set_row(ws_, row, need, nullptr));
  }
}

void Book::define_local(const std::string& sheet, const std::string& name, const std::string& formula) {
  if (wb_) _fits(workbook_define_name(wb_, (sheet + "!" + name).c_str(), formula.c_str()));
}

void Sheet::text(int row, int col, const std::string& s, const Style& st) {
  _cell_written();
  _mark(row, col);
  _need(row, col, col, s, st);
  if (s.empty()) {
    _fits(worksheet_write_blank(ws_, row, col, book_->format(st)));
  } else if (s.size() <= kMaxCellChars && text::valid_utf8(s)) {
    // Already a fit cell text (the usual case, one per ledger cell): no cleaned copy.
    _fits(worksheet_write_string(ws_, row, col, s.c_str(), book_->format(st)));
  } else {
    _fits(worksheet_write_string(ws_, row, col, cell_text(s).c_str(), book_->format(st)));
  }
}

void Sheet::number(int row, int col, double v, const Style& st) {
  _cell_written();
  _mark(row, col);
  _fits(worksheet_write_number(ws_, row, col, v, book_->format(st)));
}

void Sheet::blank(int row, int col, const Style& st) {
  _cell_written();
  _mark(row, col);
  _fits(worksheet_write_blank(ws_, row, col, book_->format(st)));
}

void Sheet::merge(int r1, int c1, int r2, int c2, const std::string& s, const Style& st) {
  if (r1 == r2 && c1 == c2) {
    text(r1, c1, s, st);
    return;
  }
  _cell_written();
  _mark(r2, c2);
  std::string t = cell_text(s);
  // Neither Excel nor LibreOffice grows a merged row by itself; a range over several rows is
  // taken to have room enough.
  if (r1 == r2) _need(r1, c1, c2, t, st);
  _fits(worksheet_merge_range(ws_, r1, c1, r2, c2, t.c_str(), book_->format(st)));
}

void Sheet::merge_number(int r1, int c1, int r2, int c2, double v, const Style& st) {
  if (r1 == r2 && c1 == c2) {
    number(r1, c1, v, st);
    return;
  }
  _mark(r2, c2);
  lxw_format* f = book_->format(st);
  _fits(worksheet_merge_range(ws_, r1, c1, r2, c2, "", f));
  _fits(worksheet_write_number(ws_, r1, c1, v, f));
}

void Sheet::fill_blank(int r1, int c1, int r2, int c2, const Style& st) {
  _mark(r2, c2);
  lxw_format* f = book_->format(st);
  for (int r = r1; r <= r2; ++r)
    for (int c = c1; c <= c2; ++c) {
      _cell_written();
      _fits(worksheet_write_blank(ws_, r, c, f));
    }
}

void Sheet::width(int c1, int c2, double w) {
  for (int c = c1; c <= c2; ++c) widths_[c] = w;
  _fits(worksheet_set_column(ws_, c1, c2, w, nullptr));
}
void Sheet::height(int row, double h) {
  heights_[row] = h;
  _fits(worksheet_set_row(ws_, row, h, nullptr));
}
void Sheet::freeze(int row, int col) { worksheet_freeze_panes(ws_, row, col); }
void Sheet::hide_grid() { worksheet_gridlines(ws_, LXW_HIDE_ALL_GRIDLINES); }
void Sheet::landscape() { worksheet_set_landscape(ws_); }
void Sheet::paper_a4() { worksheet_set_paper(ws_, 9); }
void Sheet::fit_width() { worksheet_fit_to_pages(ws_, 1, 0); }
void Sheet::repeat_rows(int r1, int r2) { _fits(worksheet_repeat_rows(ws_, r1, r2)); }

}  // namespace xlsx_style

// libxlsxwriter stamps each workbook's creation time through gmtime(), whose one static result
// is shared by every thread: two workbooks saved at once (clients exported in parallel) would
// race on it. This definition takes the place of the C library's for the whole program and gives
// each thread its own result; the values are the same.
#if defined(__GLIBC__)
extern "C" struct tm* gmtime(const time_t* t) noexcept {
  thread_local struct tm result;
  return gmtime_r(t, &result);
}
#endif
