// CSV and TXT files: the spreadsheet CSV dialect split a piece at a time as the file is read and
// decoded, long repeated texts shared between cells, and the size guards of a text table.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/rd_io.h"
#include "ingest/rd_io_internal.h"
#include "util/progress.h"
#include "util/text.h"

namespace rd_io {

namespace {

// Distinct texts one CSV file shares between its cells; beyond that, texts are stored per cell.
constexpr size_t MAX_INTERNED = 1u << 20;
// The largest file taken in whole.
constexpr uint64_t MAX_TEXT_FILE = uint64_t{2} << 30;
// One CSV record longer than this is skipped alone; the lines around it are read.
constexpr size_t MAX_LINE_BYTES = size_t{16} << 20;

// Distinct long texts of one CSV file, each held once and shared by every cell that repeats it.
// Open addressing over a flat array: a journal looks up two or three texts a line, and the few
// thousand distinct ones stay in cache.
class TextPool {
 public:
  size_t size() const { return texts_.size(); }
  // The shared cell holding `s`, or nullptr when `s` is new; then `add` stores it.
  const CellValue* find(std::string_view s, uint64_t h) const {
    if (slots_.empty()) return nullptr;
    for (size_t k = h & mask_;; k = (k + 1) & mask_) {
      const Slot& sl = slots_[k];
      if (sl.index == 0) return nullptr;
      if (sl.hash == h) {
        const CellValue& c = texts_[sl.index - 1];
        if (c.as_text() == s) return &c;
      }
    }
  }
  const CellValue& add(std::string_view s, uint64_t h) {
    if ((texts_.size() + 1) * 2 > slots_.size()) grow();
    texts_.push_back(CellValue::text(s));
    place(h, static_cast<uint32_t>(texts_.size()));
    return texts_.back();
  }
  static uint64_t hash(std::string_view s) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    const char* p = s.data();
    size_t n = s.size();
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    }
    if (n) {
      uint64_t w = 0;
      std::memcpy(&w, p, n);
      h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    }
    return h ^ (h >> 29);
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t index = 0;  // into texts_, plus one; 0 marks a free slot
  };
  void place(uint64_t h, uint32_t index) {
    size_t k = h & mask_;
    while (slots_[k].index != 0) k = (k + 1) & mask_;
    slots_[k] = {h, index};
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(old.size() * 2, 1024), Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& sl : old)
      if (sl.index != 0) place(sl.hash, sl.index);
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  std::deque<CellValue> texts_;  // never moves, so find() may hand out pointers
};

// Spreadsheet CSV dialect: double quotes enclose fields, a doubled quote is one quote, quoted
// delimiters and line breaks are literal; \n, \r\n and \r end a record; a blank line is an empty row.
// The text comes in pieces cut anywhere (the file is read a piece at a time); nothing of a piece
// is kept once the next one is fed.
class CsvSplitter {
 public:
  CsvSplitter(char delim, std::string label, size_t rows_hint) : delim_(delim), label_(std::move(label)) {
    // One row a line (quoted breaks aside): reserved once instead of regrown, within the budget.
    rows_.reserve(std::min(rows_hint, budget_));
    detail::prefer_huge_pages(rows_.data(), rows_.capacity() * sizeof(Row));
    for (unsigned char c : {static_cast<unsigned char>(delim), static_cast<unsigned char>('\n'),
                            static_cast<unsigned char>('\r')})
      stop_[c] = true;
  }

  void feed(std::string_view s) {
    const size_t n = s.size();
    size_t i = 0;
    if (n && skip_lf_) i = s[0] == '\n' ? 1 : 0;  // the \n of a \r\n cut between two pieces
    if (n) skip_lf_ = false;
    while (i < n) {
      char c = s[i];
      if (st_ == IN_QUOTED) {
        size_t q = s.find('"', i);
        size_t end = q == std::string_view::npos ? n : q;
        const std::string_view part(s.data() + i, end - i);
        if (q_open_line_ == 0) {
          // A quoted field running over a line break: what follows the break is kept as written,
          // so that a quote never closed can give those lines back as records of their own.
          const size_t br = part.find('\n');
          if (br != std::string_view::npos) {
            q_open_line_ = line_;
            q_raw_over_ = false;
            q_first_ = std::string(has_view_ ? view_ : std::string_view(field_));
            q_first_.append(part.substr(0, br));
            if (!q_first_.empty() && q_first_.back() == '\r') q_first_.pop_back();
            q_raw_.assign(part.substr(br + 1));
          }
        } else {
          keep_raw(part);
        }
        add(s.data() + i, end - i);
        line_ += std::count(s.data() + i, s.data() + end, '\n');
        if (q == std::string_view::npos) break;  // the quotes go on in the next piece
        if (q_open_line_) keep_raw("\"");
        i = q + 1;
        st_ = QUOTE_IN_QUOTED;
        continue;
      }
      // A quote after a quote inside quotes is a doubled one; anything else closed the field.
      if (st_ == QUOTE_IN_QUOTED && q_open_line_) {
        if (c == '"') {
          keep_raw("\"");
        } else {
          q_open_line_ = 0;
          q_raw_.clear();
          q_first_.clear();
        }
      }
      if (c == '\n' || c == '\r') {
        if (st_ != START_RECORD) end_field();
        ++line_;
        if (c == '\r' && i + 1 == n) skip_lf_ = true;
        i += (c == '\r' && i + 1 < n && s[i + 1] == '\n') ? 2 : 1;
        end_record();
        st_ = START_RECORD;
        continue;
      }
      if (c == delim_) {
        end_field();
        st_ = START_FIELD;
        ++i;
        continue;
      }
      if (c == '"' && st_ != IN_FIELD) {
        if (st_ == QUOTE_IN_QUOTED) add("\"", 1);  // a doubled quote inside quotes
        st_ = IN_QUOTED;
        ++i;
        continue;
      }
      // Unquoted characters, up to the next delimiter or line end (quotes here are literal).
      st_ = IN_FIELD;
      size_t j = i + 1;
      while (j < n && !stop_[static_cast<unsigned char>(s[j])]) ++j;
      add(s.data() + i, j - i);
      i = j;
    }
    // A field still open points into this piece: keep its own copy.
    if (has_view_) {
      field_.assign(view_);
      has_view_ = false;
    }
  }

  std::vector<Row> finish(std::vector<std::string>* problems) {
    // A quote never closed: the line it opened on is read to its line break with the quote as a
    // plain character, and the lines after it again as records of their own, rather than all
    // swallowed into one field.
    while (st_ == IN_QUOTED && q_open_line_) {
      if (q_raw_over_ || reopened_.size() >= MAX_REOPENED)
        throw detail::Refused("第 " + std::to_string(q_open_line_) + " 行的引号没有闭合，其后的内容无法分行读取。请在 Excel 里打开检查这一行后重新导出");
      // The rest of that line is split again with the quote taken as a plain character.
      std::string again = std::move(q_first_);
      again += '\n';
      again += q_raw_;
      q_raw_.clear();
      q_first_.clear();
      reopened_.push_back(q_open_line_);
      has_view_ = false;
      oversized_ = false;
      field_.clear();
      rec_bytes_ = 0;
      line_ = q_open_line_;
      q_open_line_ = 0;
      st_ = IN_FIELD;
      skip_lf_ = false;
      feed(again);
    }
    if (st_ == IN_QUOTED) st_ = QUOTE_IN_QUOTED;  // an unclosed quote on the last line ends with the text
    if (st_ != START_RECORD) {
      end_field();
      end_record();
    }
    // Nothing but lines too long or too wide: the file is refused for that, as it always was.
    if (rows_.empty() && !wide_.empty())
      throw detail::TooLarge("一行超过 " + std::to_string(detail::MAX_COLS) + " 列");
    if (rows_.empty() && !skipped_.empty())
      throw detail::TooLarge("一行超过 " + std::to_string(MAX_LINE_BYTES >> 20) + " MB");
    if (problems) {
      auto lines = [](const std::vector<int64_t>& at) {
        std::vector<std::string> shown;
        for (size_t k = 0; k < at.size() && k < 5; ++k) shown.push_back(std::to_string(at[k]));
        return "第 " + text::join(shown, "、") + " 行" + (at.size() > 5 ? "等 " + std::to_string(at.size()) + " 行" : "");
      };
      if (!skipped_.empty())
        problems->push_back("「" + label_ + "」" + lines(skipped_) + "超过 " + std::to_string(MAX_LINE_BYTES >> 20) +
                            " MB，已跳过，其余各行照常读取。");
      if (!wide_.empty())
        problems->push_back("「" + label_ + "」" + lines(wide_) + "超过 " + std::to_string(detail::MAX_COLS) +
                            " 列（工作表的上限），已跳过，其余各行照常读取。");
      if (rows_.empty() && blank_run_ > 0)
        problems->push_back("「" + label_ + "」只有空行（" + std::to_string(blank_run_) + " 行），没有可读的内容。");
      if (!reopened_.empty())
        problems->push_back("「" + label_ + "」" + lines(reopened_) +
                            "的引号没有闭合：已把它当作普通字符，这一行读到行尾为止，其后各行照常读取。请核对这一行的内容。");
    }
    return std::move(rows_);
  }

 private:
  enum State { START_RECORD, START_FIELD, IN_FIELD, IN_QUOTED, QUOTE_IN_QUOTED };

  // Raw text of an open multi-line quoted field, within the bound of one record.
  void keep_raw(std::string_view part) {
    if (q_raw_over_) return;
    if (q_raw_.size() + part.size() > MAX_LINE_BYTES) {
      q_raw_over_ = true;
      q_raw_.clear();
      q_raw_.shrink_to_fit();
      return;
    }
    q_raw_.append(part);
  }

  // A field that lies in one piece is only viewed; one built from several parts is copied.
  void add(const char* p, size_t n) {
    rec_bytes_ += n;
    if (rec_bytes_ > MAX_LINE_BYTES) {
      oversized_ = true;  // dropped at once: one huge line never costs its size in cells
      has_view_ = false;
      field_.clear();
      field_.shrink_to_fit();
      row_.clear();
    } else if (!oversized_) {
      if (!has_view_ && field_.empty()) {
        view_ = std::string_view(p, n);
        has_view_ = true;
      } else {
        if (has_view_) field_.assign(view_);
        has_view_ = false;
        field_.append(p, n);
      }
    }
  }

  void end_field() {
    if (oversized_) return;
    const std::string_view field = has_view_ ? view_ : std::string_view(field_);
    // A line wider than any worksheet is skipped alone, as an over-long one is; a table beyond
    // the memory budget is refused rather than held.
    if (row_.size() >= static_cast<size_t>(detail::MAX_COLS)) {
      oversized_ = wide_line_ = true;
      has_view_ = false;
      field_.clear();
      row_.clear();
      row_.shrink_to_fit();
      return;
    }
    if (++cells_ > budget_) throw detail::TooLarge(detail::cells_what(budget_));
    // Journals repeat the same account names and summaries on many lines: longer texts are held
    // once and shared, which saves both the copies and the memory they would take.
    if (field.size() <= 15 || seen_.size() >= MAX_INTERNED) {
      if (field.size() > 14) text_bytes_ += field.size();
      row_.push_back(CellValue::text(field));
    } else {
      const uint64_t h = TextPool::hash(field);
      const CellValue* shared = seen_.find(field, h);
      if (!shared) {
        text_bytes_ += field.size();
        shared = &seen_.add(field, h);
      }
      row_.push_back(*shared);
    }
    if (text_bytes_ > detail::MAX_TEXT_BYTES)
      throw detail::TooLarge("单元格文本超过 " + std::to_string(detail::MAX_TEXT_BYTES >> 20) + " MB");
    has_view_ = false;
    field_.clear();
  }

  void end_record() {
    if (oversized_) {
      (wide_line_ ? wide_ : skipped_).push_back(rec_line_);
      oversized_ = wide_line_ = false;
      row_ = Row();
    } else if (row_.empty()) {
      // A blank line is a row too, once a line with cells follows it: blank lines at the end
      // (millions of them, in some exports) hold no memory.
      if (++cells_ > budget_) throw detail::TooLarge(detail::cells_what(budget_));
      ++blank_run_;
    } else {
      for (; blank_run_ > 0; --blank_run_) rows_.emplace_back();
      width_ = std::max(width_, row_.size());
      if (!rows_.empty() && (rows_.size() & 0x3FFF) == 0) progress::reading(label_, static_cast<int64_t>(rows_.size()));
      rows_.push_back(std::move(row_));
      row_ = Row();
      row_.reserve(width_);
    }
    rec_bytes_ = 0;
    rec_line_ = line_;
  }

  const char delim_;
  const std::string label_;
  const size_t budget_ = detail::text_cell_budget();
  bool stop_[256] = {};  // bytes that end an unquoted field
  std::vector<Row> rows_;
  Row row_;
  size_t width_ = 0;  // widest row so far: new rows are reserved at that size
  std::string field_;
  std::string_view view_;
  bool has_view_ = false;
  State st_ = START_RECORD;
  bool skip_lf_ = false;
  TextPool seen_;
  size_t cells_ = 0, text_bytes_ = 0;
  // The physical line a record starts on, its bytes so far, and whether it is being skipped.
  int64_t line_ = 1, rec_line_ = 1;
  size_t rec_bytes_ = 0;
  bool oversized_ = false;
  bool wide_line_ = false;  // the record skipped is too wide rather than too long
  size_t blank_run_ = 0;    // blank lines since the last line with cells
  std::vector<int64_t> skipped_, wide_;
  // An open quoted field that ran over a line break: the line it opened on (0: none), its text up
  // to that break, and the raw text after it; the lines whose quote was never closed.
  static constexpr size_t MAX_REOPENED = 64;
  int64_t q_open_line_ = 0;
  std::string q_first_, q_raw_;
  bool q_raw_over_ = false;
  std::vector<int64_t> reopened_;
};

std::vector<Row> split_csv(std::string_view s, char delim, const std::string& label,
                           std::vector<std::string>* problems = nullptr) {
  CsvSplitter sp(delim, label, static_cast<size_t>(std::count(s.begin(), s.end(), '\n')) + 1);
  sp.feed(s);
  return sp.finish(problems);
}

// Tab or comma, whichever the first 4096 characters hold more of.
char csv_delimiter(std::string_view txt) {
  size_t tabs = 0, commas = 0, chars = 0;
  for (size_t i = 0; i < txt.size() && chars < 4096; ++i) {
    auto c = static_cast<unsigned char>(txt[i]);
    if ((c & 0xC0) != 0x80) ++chars;  // count lead bytes only: characters, not bytes
    tabs += c == '\t';
    commas += c == ',';
  }
  return tabs > commas ? '\t' : ',';
}

// Reads the file from byte `from` on in pieces of detail::TEXT_PIECE into one buffer, decodes
// each with `dec` and splits it: the whole file is never held, only its cells. False when `dec`
// refuses the bytes (and nothing is kept).
template <class Decoder>
bool split_csv_file(const detail::OpenFile& file, const std::string& path, uint64_t from, uint64_t file_size,
                    Decoder& dec, Sheet& sh) {
  std::vector<char> buf(detail::TEXT_PIECE);
  std::optional<CsvSplitter> sp;
  uint64_t pos = from;
  size_t carry = 0;  // bytes of a character cut by the last piece, at the buffer's start
  for (;;) {
    size_t got = carry;
    while (got < buf.size()) {
      const int64_t n = detail::read_at(file, buf.data() + got, buf.size() - got, pos);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("cannot read " + path);
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
      pos += static_cast<uint64_t>(n);
    }
    const bool last = got < buf.size();
    std::string_view out;
    size_t used = 0;
    if (!dec.next(std::string_view(buf.data(), got), last, out, used)) return false;
    if (!sp) {
      // The first piece holds the delimiter sample (4096 characters are at most 16 KiB) and tells
      // how long a line runs, which sizes the row list.
      size_t lines = static_cast<size_t>(std::count(out.begin(), out.end(), '\n')) + 1;
      if (!last && used > 0 && file_size > from)
        lines = static_cast<size_t>(static_cast<double>(lines) * 1.1 * static_cast<double>(file_size - from) /
                                    static_cast<double>(used));
      sp.emplace(csv_delimiter(out), sh.src, lines);
    }
    sp->feed(out);
    if (last) break;
    carry = got - used;
    std::memmove(buf.data(), buf.data() + used, carry);
  }
  sh.rows = sp->finish(&sh.problems);
  return true;
}

}  // namespace

std::vector<Sheet> detail::read_csv(const std::string& path) {
  if (const auto size = detail::path_size(path); size && *size > MAX_TEXT_FILE)
    throw detail::TooLarge("文件超过 " + std::to_string(MAX_TEXT_FILE >> 30) + " GB");
  Sheet sh;
  sh.name = sh.src = detail::base_name(path);
  std::vector<Sheet> out;
  bool bom = false;
  {
    const detail::OpenFile file = detail::open_for_read(path);
    const uint64_t size = detail::open_file_size(file);
    char head[3] = {};
    const int64_t h = detail::read_at(file, head, 3, 0);
    bom = h == 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0;
    // The usual cases read the file once, a piece at a time: UTF-8, then GBK (GB 18030 under a
    // UTF-8 mark: some exports put one before a GBK body; the mark is wrong, the body is not).
    Utf8Pieces utf8;
    if (split_csv_file(file, path, bom ? 3 : 0, size, utf8, sh)) {
      out.push_back(std::move(sh));
      return out;
    }
    IconvPieces legacy(bom ? "GB18030" : "GBK");
    if (legacy.ok() && split_csv_file(file, path, bom ? 3 : 0, size, legacy, sh)) {
      if (bom) sh.how_read = "文件开头标为 UTF-8，内容却不是 UTF-8，已按 GB 18030 解码";
      out.push_back(std::move(sh));
      return out;
    }
  }
  // The rest (GB 18030, UTF-16, ISO-8859-1) is rare: decoded whole. Without a mark, GBK was just
  // tried on these very bytes.
  detail::FileBytes file(path);
  std::string decoded = decode_legacy_text(file.view(), /*gbk_failed=*/!bom);
  sh.rows = split_csv(decoded, csv_delimiter(decoded), sh.src, &sh.problems);
  out.push_back(std::move(sh));
  return out;
}

}  // namespace rd_io
