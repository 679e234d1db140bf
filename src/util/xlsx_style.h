// The one workbook layer over libxlsxwriter. Every workbook of the package is written through it:
// the font "宋体" in its sizes, thin black borders, the grey fill F2F2F2, the money format
// "#,##0.00", alignments, merges that border every cell, and an atomic save (temporary name in the
// same folder, then rename), so a failed write never leaves a truncated file under the final name.
// Text is always written as a string: data text never becomes a formula.
#pragma once
#include <xlsxwriter.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace xlsx_style {

inline constexpr const char* FONT = "宋体";
inline constexpr const char* MONEY = "#,##0.00";
inline constexpr uint32_t GREY = 0xF2F2F2;

enum class Align : uint8_t { General, Left, Center, Right };
enum class VAlign : uint8_t { Center, Top, Bottom };

// A cell style; compare/copy freely. Build variants with the chainable setters:
//   Style().sz(14).b().center()   Style::money()   Style::head()
struct Style {
  std::string font = FONT;   // "" for the workbook's default font
  double size = 11;
  bool bold = false;
  bool italic = false;
  bool border = true;        // thin black border on all four sides
  uint32_t fill = 0;         // background colour as 0xRRGGBB, 0 for none
  uint32_t color = 0;        // font colour, 0 for the default
  Align align = Align::General;
  VAlign valign = VAlign::Center;
  bool wrap = false;
  std::string num_format;    // "" for General
  bool underline = false;

  Style& sz(double s) { size = s; return *this; }
  Style& default_font() { font.clear(); return *this; }
  Style& b(bool v = true) { bold = v; return *this; }
  Style& it(bool v = true) { italic = v; return *this; }
  Style& nob() { border = false; return *this; }
  Style& grey() { fill = GREY; return *this; }
  Style& bg(uint32_t rgb) { fill = rgb; return *this; }
  Style& fg(uint32_t rgb) { color = rgb; return *this; }
  Style& left() { align = Align::Left; return *this; }
  Style& center() { align = Align::Center; return *this; }
  Style& right() { align = Align::Right; return *this; }
  Style& top() { valign = VAlign::Top; return *this; }
  Style& wrapped(bool v = true) { wrap = v; return *this; }
  Style& fmt(std::string f) { num_format = std::move(f); return *this; }
  Style& money_fmt() { num_format = MONEY; align = Align::Right; return *this; }
  Style& ul(bool v = true) { underline = v; return *this; }

  // Common shapes: a bordered text cell, a bordered money cell (right-aligned "#,##0.00"),
  // a grey bold centred wrapped header cell, a borderless title.
  static Style cell() { return Style(); }
  static Style money() { return Style().money_fmt(); }
  static Style head() { return Style().b().grey().center().wrapped(); }
  static Style title(double size = 16) { return Style().sz(size).b().center().nob(); }

  // Texts last: styles mostly differ in a flag or a size, so most comparisons end early.
  auto key() const {
    return std::tie(size, bold, italic, border, fill, color, align, valign, wrap, underline, font, num_format);
  }
  bool operator<(const Style& o) const { return key() < o.key(); }
};

class Book;

// One worksheet. Rows and columns count from 0.
class Sheet {
 public:
  Sheet(Book* book, lxw_worksheet* ws) : book_(book), ws_(ws) {}

  void text(int row, int col, const std::string& s, const Style& st = Style());
  void number(int row, int col, double v, const Style& st = Style::money());
  // Writes nothing but the style (a bordered empty cell).
  void blank(int row, int col, const Style& st = Style());
  // Merges the range, writes the text into it and borders every cell of it.
  void merge(int r1, int c1, int r2, int c2, const std::string& s, const Style& st = Style());
  void merge_number(int r1, int c1, int r2, int c2, double v, const Style& st = Style::money());
  // Styles every cell of a range without values (for bordered empty grids).
  void fill_blank(int r1, int c1, int r2, int c2, const Style& st = Style());

  void width(int c1, int c2, double w);
  void width(int c, double w) { width(c, c, w); }
  void height(int row, double h);
  void freeze(int row, int col);
  void hide_grid();
  void landscape();
  void paper_a4();
  void fit_width();               // fit all columns on one page wide
  void repeat_rows(int r1, int r2);

  // Lays the written sheet out for paper, once every cell is written: A4 in the orientation
  // asked for, all columns on one page wide (as many pages tall as needed), the heading rows
  // repeated on every page, centred horizontally, the footer FOOTER, the print area the written
  // range; and every row holding a wrapped text that needs more than one line gets the height
  // of its longest text (see lines()), at least the height asked for with height(). A text is
  // measured when written, against the widths set by then: set the widths first.
  struct Page {
    bool landscape = false;
    int head_first = -1;  // heading rows repeated on every page, counted from 0; -1 for none
    int head_last = -1;
  };
  void page(const Page& p);

  lxw_worksheet* raw() { return ws_; }

 private:
  void _mark(int row, int col);  // extends the written range to (row, col)
  void _need(int row, int c1, int c2, const std::string& s, const Style& st);

  Book* book_;
  lxw_worksheet* ws_;
  // What page() needs to know: column widths, heights asked for, the height each row's wrapped
  // texts need, and the written range.
  std::map<int, double> widths_;
  std::map<int, double> heights_;
  std::map<int, double> needs_;
  int last_row_ = -1, last_col_ = -1;
};

class Book {
 public:
  // Starts a workbook that will be saved at `path` (parent folders are created on save).
  // constant_memory writes rows as they come (rows must then be written in order; no merges
  // above the current row).
  explicit Book(std::string path, bool constant_memory = false);
  ~Book();  // discards an unsaved workbook and its temporary file
  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;

  // Sheet names are cut to Excel's 31 characters and stripped of []:*?/\ .
  Sheet add_sheet(const std::string& name);
  lxw_format* format(const Style& st);

  // The file's role recorded in the workbook (own_files::PROPERTY) so that the readers know it
  // as this program's output; the file name's stem unless set.
  void role(std::string r) { role_ = std::move(r); }

  // Writes the workbook under a temporary name beside `path`, then renames it into place,
  // replacing an existing file. Returns the path. Throws std::runtime_error on failure.
  std::string save();

  const std::string& path() const { return path_; }

  // A name local to a sheet, such as "_xlnm.Print_Titles"; `formula` is written as given.
  void define_local(const std::string& sheet, const std::string& name, const std::string& formula);

 private:
  std::string path_;
  std::string tmp_path_;
  std::string role_;
  lxw_workbook* wb_ = nullptr;
  std::map<Style, lxw_format*> formats_;
  std::vector<std::string> sheet_names_;
};

// Page footer of printed workbooks: page number and page count.
inline constexpr const char* FOOTER = "第 &P 页 共 &N 页";

// Width of a text in column-width units: a CJK (wide) character counts two, a control character
// (a line break) nothing, any other one.
double text_width(std::string_view s);
// Lines a wrapped text takes in a cell (or merged range) `width` units wide, at a font of `size`
// points (the count holds at 10 points; other sizes scale the text's width in proportion): every
// line break starts a line, and each line takes ceil(its width / `width`) lines, at least one.
int lines(std::string_view s, double width, double size = 10);
// Row height in points that shows `n` lines of a `size`-point font.
double lines_height(int n, double size);

// Removes the emphasis markers "**" that user-facing texts may carry.
std::string plain(const std::string& s);

// Text made safe for a cell: valid UTF-8 (invalid bytes become U+FFFD) and at most Excel's
// 32,767 characters.
std::string cell_text(const std::string& s);

}  // namespace xlsx_style
