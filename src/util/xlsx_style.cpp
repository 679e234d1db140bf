#include "xlsx_style.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "atomic_file.h"
#include "text.h"

namespace fs = std::filesystem;

namespace xlsx_style {

namespace {
constexpr size_t kMaxCellChars = 32767;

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

std::string cell_text(const std::string& s) {
  std::string out = text::valid_utf8(s) ? s : text::encode(text::decode(s));
  if (out.size() > kMaxCellChars && text::count(out) > kMaxCellChars) out = text::cut(out, kMaxCellChars);
  return out;
}

Book::Book(std::string path, bool constant_memory) : path_(std::move(path)) {
  fs::path p(path_);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  tmp_path_ = atomic_file::temp_path_for(path_);
  lxw_workbook_options opts{};
  opts.constant_memory = constant_memory ? LXW_TRUE : LXW_FALSE;
  opts.tmpdir = nullptr;
  opts.use_zip64 = LXW_FALSE;
  wb_ = workbook_new_opt(tmp_path_.c_str(), &opts);
  if (!wb_) throw std::runtime_error("无法创建工作簿：" + path_);
}

Book::~Book() {
  if (wb_) {
    // Never saved: libxlsxwriter writes on close, so close into the temporary name and drop it.
    workbook_close(wb_);
    std::error_code ec;
    fs::remove(tmp_path_, ec);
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
  if (!ws) throw std::runtime_error("无法添加工作表：" + clean);
  sheet_names_.push_back(clean);
  return Sheet(this, ws);
}

lxw_format* Book::format(const Style& st) {
  auto it = formats_.find(st);
  if (it != formats_.end()) return it->second;
  lxw_format* f = workbook_add_format(wb_);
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
  if (!wb_) throw std::runtime_error("工作簿已保存：" + path_);
  lxw_error err = workbook_close(wb_);
  wb_ = nullptr;
  if (err != LXW_NO_ERROR) {
    std::error_code ec;
    fs::remove(tmp_path_, ec);
    throw std::runtime_error("无法写入文件 " + path_ + "：" + lxw_strerror(err));
  }
  atomic_file::commit(tmp_path_, path_);
  return path_;
}

void Sheet::text(int row, int col, const std::string& s, const Style& st) {
  if (s.empty()) {
    worksheet_write_blank(ws_, row, col, book_->format(st));
  } else if (s.size() <= kMaxCellChars && text::valid_utf8(s)) {
    // Already a fit cell text (the usual case, one per ledger cell): no cleaned copy.
    worksheet_write_string(ws_, row, col, s.c_str(), book_->format(st));
  } else {
    worksheet_write_string(ws_, row, col, cell_text(s).c_str(), book_->format(st));
  }
}

void Sheet::number(int row, int col, double v, const Style& st) {
  worksheet_write_number(ws_, row, col, v, book_->format(st));
}

void Sheet::blank(int row, int col, const Style& st) { worksheet_write_blank(ws_, row, col, book_->format(st)); }

void Sheet::merge(int r1, int c1, int r2, int c2, const std::string& s, const Style& st) {
  if (r1 == r2 && c1 == c2) {
    text(r1, c1, s, st);
    return;
  }
  std::string t = cell_text(s);
  worksheet_merge_range(ws_, r1, c1, r2, c2, t.c_str(), book_->format(st));
}

void Sheet::merge_number(int r1, int c1, int r2, int c2, double v, const Style& st) {
  if (r1 == r2 && c1 == c2) {
    number(r1, c1, v, st);
    return;
  }
  lxw_format* f = book_->format(st);
  worksheet_merge_range(ws_, r1, c1, r2, c2, "", f);
  worksheet_write_number(ws_, r1, c1, v, f);
}

void Sheet::fill_blank(int r1, int c1, int r2, int c2, const Style& st) {
  lxw_format* f = book_->format(st);
  for (int r = r1; r <= r2; ++r)
    for (int c = c1; c <= c2; ++c) worksheet_write_blank(ws_, r, c, f);
}

void Sheet::width(int c1, int c2, double w) { worksheet_set_column(ws_, c1, c2, w, nullptr); }
void Sheet::height(int row, double h) { worksheet_set_row(ws_, row, h, nullptr); }
void Sheet::freeze(int row, int col) { worksheet_freeze_panes(ws_, row, col); }
void Sheet::hide_grid() { worksheet_gridlines(ws_, LXW_HIDE_ALL_GRIDLINES); }
void Sheet::landscape() { worksheet_set_landscape(ws_); }
void Sheet::paper_a4() { worksheet_set_paper(ws_, 9); }
void Sheet::fit_width() { worksheet_fit_to_pages(ws_, 1, 0); }
void Sheet::repeat_rows(int r1, int r2) { worksheet_repeat_rows(ws_, r1, r2); }

}  // namespace xlsx_style
