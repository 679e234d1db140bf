// Excel 97-2003 workbooks: the compound-file container and the BIFF8 records (BIFF5/7 as well,
// their 8-bit strings in the workbook's code page). Only cell values are read: cached formula
// results, shared strings, RK numbers, and the number formats that tell dates from numbers.
// Every offset is checked against the data it points into; broken chains and cycles end the read.
#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "util/own_files.h"
#include "util/progress.h"
#include "ingest/rd_io.h"
#include "ingest/rd_io_internal.h"
#include "util/text.h"

namespace rd_io {

namespace {

using detail::Unreadable;

// Sheets listed at one place of the workbook stream (or overlapping): the directory is damaged.
constexpr const char* SHEETS_OVERLAP =
    "工作簿的工作表目录已损坏（几张工作表指向同一位置），请在 Excel 或 WPS 里打开后另存为 .xlsx 再放入";

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24); }
double f64(const uint8_t* p) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// ---------------------------------------------------------------------------------------------
// Compound file

constexpr uint32_t ENDOFCHAIN = 0xFFFFFFFE;
constexpr uint32_t FREESECT = 0xFFFFFFFF;
// Columns of an Excel 97-2003 sheet (A to IV); the format has no room for more.
constexpr size_t MAX_COLS = 256;

// Reads streams out of a compound file held in memory. Streams are views into the file where
// their sectors lie in one run (the usual layout), copies otherwise; either way they live as
// long as the Cfb and the bytes it was given.
class Cfb {
 public:
  explicit Cfb(std::string_view data) : d_(data) {
    static const char SIG[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    if (d_.size() < 512 || std::memcmp(d_.data(), SIG, 8) != 0) throw Unreadable("not a compound file");
    const uint8_t* h = bytes();
    unsigned shift = u16(h + 0x1E);
    if (shift != 9 && shift != 12) throw Unreadable("bad sector size");
    ssize_ = size_t{1} << shift;
    if (u16(h + 0x20) != 6) throw Unreadable("bad mini sector size");
    // A last sector cut short by the writer is completed with zeros.
    if (size_t rem = d_.size() % ssize_) {
      padded_.assign(d_);
      padded_.resize(d_.size() + ssize_ - rem, '\0');
      d_ = padded_;
    }
    nsect_ = d_.size() / ssize_ - 1;
    h = bytes();
    wide_sizes_ = shift == 12;
    mini_cutoff_ = u32(h + 0x38);

    // Sector allocation table, located through the header's list and the DIFAT chain.
    uint32_t nfat = u32(h + 0x2C);
    if (nfat > nsect_) throw Unreadable("bad allocation table size");
    std::vector<uint32_t> fat_sectors;
    for (int i = 0; i < 109 && fat_sectors.size() < nfat; ++i) fat_sectors.push_back(u32(h + 0x4C + 4 * i));
    uint32_t difat = u32(h + 0x44);
    std::vector<bool> seen(nsect_, false);
    size_t per = ssize_ / 4 - 1;
    while (fat_sectors.size() < nfat && difat != ENDOFCHAIN && difat != FREESECT) {
      if (difat >= nsect_ || seen[difat]) throw Unreadable("broken allocation chain");
      seen[difat] = true;
      const uint8_t* s = sector(difat);
      for (size_t i = 0; i < per && fat_sectors.size() < nfat; ++i) fat_sectors.push_back(u32(s + 4 * i));
      difat = u32(s + 4 * per);
    }
    fat_.reserve(fat_sectors.size() * ssize_ / 4);
    for (uint32_t fs : fat_sectors) {
      if (fs >= nsect_) throw Unreadable("allocation table outside the file");
      const uint8_t* s = sector(fs);
      for (size_t i = 0; i < ssize_ / 4; ++i) fat_.push_back(u32(s + 4 * i));
    }

    dir_ = chain_bytes(u32(h + 0x30), fat_, ssize_, [&](uint32_t n) { return sector(n); }, SIZE_MAX);
    if (dir_.size() < 128) throw Unreadable("no directory");
    const uint8_t* root = reinterpret_cast<const uint8_t*>(dir_.data());
    if (root[0x42] != 5) throw Unreadable("no root entry");

    // Mini stream and its table, only needed when a small stream is asked for.
    minifat_start_ = u32(h + 0x3C);
    root_start_ = u32(root + 0x74);
    root_size_ = entry_size(root);
  }

  // The stream with one of the given names (ASCII, any case), first name first.
  std::optional<std::string_view> stream(std::initializer_list<std::string_view> names) {
    for (auto want : names) {
      for (size_t off = 0; off + 128 <= dir_.size(); off += 128) {
        const uint8_t* e = reinterpret_cast<const uint8_t*>(dir_.data()) + off;
        if (e[0x42] != 2) continue;
        unsigned nlen = u16(e + 0x40);
        if (nlen < 2 || nlen > 64) continue;
        std::string name;
        for (unsigned i = 0; i + 1 < nlen; i += 2) {
          uint16_t ch = u16(e + i);
          if (ch == 0) break;
          name.push_back(ch < 128 ? static_cast<char>(std::tolower(ch)) : '?');
        }
        if (name != text::ascii_lower(want)) continue;
        return read_entry(e);
      }
    }
    return std::nullopt;
  }

 private:
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(d_.data()); }
  const uint8_t* sector(uint32_t n) const {
    if (n >= nsect_) throw Unreadable("sector outside the file");
    return bytes() + (size_t{n} + 1) * ssize_;
  }
  uint64_t entry_size(const uint8_t* e) const {
    uint64_t lo = u32(e + 0x78);
    return wide_sizes_ ? lo | uint64_t{u32(e + 0x7C)} << 32 : lo;
  }

  // The bytes of a chain of units (sectors or mini sectors), at most `limit` bytes.
  template <class Get>
  static std::string chain_bytes(uint32_t start, const std::vector<uint32_t>& table, size_t unit, Get get, size_t limit) {
    std::string out;
    if (limit != SIZE_MAX) out.reserve(std::min(limit, table.size() * unit));
    std::vector<bool> seen(table.size(), false);
    for (uint32_t n = start; n != ENDOFCHAIN && out.size() < limit;) {
      if (n >= table.size() || seen[n]) throw Unreadable("broken sector chain");
      seen[n] = true;
      // Writers lay chains out in consecutive units: copy each run at once.
      const char* first = reinterpret_cast<const char*>(get(n));
      size_t run = 1;
      while (table[n] == n + 1 && n + 1 < table.size() && !seen[n + 1] && out.size() + (run + 1) * unit <= limit &&
             reinterpret_cast<const char*>(get(n + 1)) == first + run * unit) {
        seen[++n] = true;
        ++run;
      }
      out.append(first, run * unit);
      n = table[n];
    }
    if (out.size() > limit) out.resize(limit);
    return out;
  }

  std::string_view read_entry(const uint8_t* e) {
    uint64_t size = entry_size(e);
    if (size > d_.size()) throw Unreadable("stream larger than the file");
    uint32_t start = u32(e + 0x74);
    if (size >= mini_cutoff_) {
      // One run of consecutive sectors: the stream is that stretch of the file.
      size_t need = (size + ssize_ - 1) / ssize_;
      bool run = need > 0 && start < nsect_ && size_t{start} + need <= nsect_ && size_t{start} + need <= fat_.size();
      for (size_t k = 0; run && k + 1 < need; ++k) run = fat_[start + k] == start + k + 1;
      if (run) return std::string_view(reinterpret_cast<const char*>(sector(start)), size);
      owned_.push_back(chain_bytes(start, fat_, ssize_, [&](uint32_t k) { return sector(k); }, size));
      return owned_.back();
    }
    if (!mini_loaded_) {
      std::string mf = chain_bytes(minifat_start_, fat_, ssize_, [&](uint32_t n) { return sector(n); }, SIZE_MAX);
      for (size_t i = 0; i + 4 <= mf.size(); i += 4) minifat_.push_back(u32(reinterpret_cast<const uint8_t*>(mf.data()) + i));
      if (root_size_ > d_.size()) throw Unreadable("mini stream larger than the file");
      ministream_ = chain_bytes(root_start_, fat_, ssize_, [&](uint32_t n) { return sector(n); }, root_size_);
      mini_loaded_ = true;
    }
    owned_.push_back(chain_bytes(start, minifat_, 64, [&](uint32_t n) -> const uint8_t* {
      if ((size_t{n} + 1) * 64 > ministream_.size()) throw Unreadable("mini sector outside the mini stream");
      return reinterpret_cast<const uint8_t*>(ministream_.data()) + size_t{n} * 64;
    }, size));
    return owned_.back();
  }

  std::string_view d_;
  std::string padded_;
  std::deque<std::string> owned_;  // streams that had to be gathered sector by sector
  size_t ssize_ = 512, nsect_ = 0;
  bool wide_sizes_ = false;
  uint32_t mini_cutoff_ = 4096, minifat_start_ = ENDOFCHAIN, root_start_ = ENDOFCHAIN;
  uint64_t root_size_ = 0;
  std::vector<uint32_t> fat_, minifat_;
  std::string dir_, ministream_;
  bool mini_loaded_ = false;
};

// ---------------------------------------------------------------------------------------------
// BIFF records

enum : uint16_t {
  R_FORMULA = 0x0006, R_EOF = 0x000A, R_FILEPASS = 0x002F, R_DATEMODE = 0x0022, R_CONTINUE = 0x003C,
  R_CODEPAGE = 0x0042, R_BOUNDSHEET = 0x0085, R_MULRK = 0x00BD, R_RSTRING = 0x00D6, R_XF = 0x00E0,
  R_SST = 0x00FC, R_LABELSST = 0x00FD, R_NUMBER = 0x0203, R_LABEL = 0x0204, R_BOOLERR = 0x0205,
  R_STRING = 0x0207, R_ARRAY = 0x0221, R_TABLE = 0x0236, R_RK = 0x027E, R_FORMAT = 0x041E,
  R_SHRFMLA = 0x04BC, R_BOF = 0x0809,
};

struct Rec {
  uint16_t id = 0;
  const uint8_t* p = nullptr;
  size_t n = 0;
};

class Records {
 public:
  Records(std::string_view s, size_t pos) : s_(s), pos_(pos) {}
  bool next(Rec& r) {
    if (pos_ + 4 > s_.size()) return false;
    const uint8_t* h = reinterpret_cast<const uint8_t*>(s_.data()) + pos_;
    r.id = u16(h);
    r.n = u16(h + 2);
    if (pos_ + 4 + r.n > s_.size()) throw Unreadable("record runs past the stream");
    r.p = h + 4;
    pos_ += 4 + r.n;
    return true;
  }
  size_t pos() const { return pos_; }
  // The next record without consuming it.
  bool peek(Rec& r) {
    size_t keep = pos_;
    bool ok = next(r);
    pos_ = keep;
    return ok;
  }

 private:
  std::string_view s_;
  size_t pos_;
};

// A record's payload followed by its CONTINUE payloads, read as one sequence. Characters of a
// string that cross into a CONTINUE start again with a flags byte (compressed or UTF-16).
class Pieces {
 public:
  void add(const uint8_t* p, size_t n) { segs_.push_back({p, n}); }

  uint8_t byte() {
    while (seg_ < segs_.size() && off_ == segs_[seg_].second) advance();
    if (seg_ >= segs_.size()) throw Unreadable("string runs past its record");
    return segs_[seg_].first[off_++];
  }
  uint16_t u16v() { uint16_t lo = byte(); return static_cast<uint16_t>(lo | byte() << 8); }
  uint32_t u32v() { uint32_t lo = u16v(); return lo | uint32_t{u16v()} << 16; }
  void skip(size_t n) {
    while (n > 0) {
      if (seg_ >= segs_.size()) throw Unreadable("string runs past its record");
      size_t take = std::min(n, segs_[seg_].second - off_);
      off_ += take;
      n -= take;
      if (n > 0) advance();
    }
  }
  bool done() {
    while (seg_ < segs_.size() && off_ == segs_[seg_].second) advance();
    return seg_ >= segs_.size();
  }

  // `cch` characters starting in the given width; UTF-8 out.
  std::string chars(size_t cch, bool wide) {
    std::string raw;  // UTF-16LE
    raw.reserve(cch * 2);
    size_t got = 0;
    for (;;) {
      if (seg_ < segs_.size()) {
        size_t avail = segs_[seg_].second - off_;
        size_t n = std::min(cch - got, wide ? avail / 2 : avail);
        const uint8_t* p = segs_[seg_].first + off_;
        for (size_t i = 0; i < n; ++i) {
          raw.push_back(static_cast<char>(wide ? p[2 * i] : p[i]));
          raw.push_back(static_cast<char>(wide ? p[2 * i + 1] : 0));
        }
        off_ += wide ? 2 * n : n;
        got += n;
      }
      if (got == cch) break;
      advance();
      if (seg_ >= segs_.size()) throw Unreadable("string runs past its record");
      wide = (segs_[seg_].first[off_++] & 1) != 0;  // flags byte of the continuation
    }
    return detail::utf16le_to_utf8(raw);
  }

 private:
  void advance() {
    ++seg_;
    off_ = 0;
  }
  std::vector<std::pair<const uint8_t*, size_t>> segs_;
  size_t seg_ = 0, off_ = 0;
};

struct Workbook {
  std::string src;        // file name, for progress reports
  int64_t rows_done = 0;  // rows of the sheets already read
  int biff = 8;
  int codepage = 1252;
  bool date1904 = false;
  std::vector<CellValue> sst;  // each cell that uses one shares its text
  std::map<int, std::string> formats;
  std::vector<int> xf_format;
  std::vector<uint8_t> xf_date;
  size_t slots = 0;
  size_t stream_bytes = 0;  // size of the workbook stream: what the sheets' slots are measured against
  size_t scanned = 0;       // bytes the sheets read so far; more than the stream means they overlap
};

// BIFF8 string with a 16-bit (or 8-bit) length; BIFF5 bytes in the code page.
std::string biff_string(Pieces& in, const Workbook& wb, bool short_len) {
  size_t cch = short_len ? in.byte() : in.u16v();
  if (wb.biff < 8) {
    std::string raw;
    for (size_t i = 0; i < cch; ++i) raw.push_back(static_cast<char>(in.byte()));
    return detail::decode_codepage(raw, wb.codepage);
  }
  uint8_t flags = in.byte();
  size_t runs = flags & 0x08 ? in.u16v() : 0;
  size_t ext = flags & 0x04 ? in.u32v() : 0;
  std::string s = in.chars(cch, flags & 1);
  in.skip(4 * runs);
  in.skip(ext);
  return s;
}

std::string record_string(const Rec& r, size_t at, const Workbook& wb, bool short_len) {
  if (at > r.n) throw Unreadable("short record");
  Pieces in;
  in.add(r.p + at, r.n - at);
  return biff_string(in, wb, short_len);
}

const char* error_text(uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#GETTING_DATA";
    default: return "#ERR!";
  }
}

double rk_value(uint32_t rk) {
  double v;
  if (rk & 0x02) {
    v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    uint64_t bits = uint64_t{rk & 0xFFFFFFFCu} << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  return rk & 0x01 ? v / 100.0 : v;
}

struct Grid {
  std::vector<Row> rows;
  Workbook& wb;
  size_t used = 0;  // slots taken so far by this sheet
  size_t widest = 0;  // longest row so far

  void put(size_t r, size_t c, CellValue v) {
    if (c >= MAX_COLS) throw Unreadable("cell outside the grid");
    if (r >= rows.size()) {
      used += r + 1 - rows.size();
      rows.resize(r + 1);
      if (r > 0 && (r & 0x3FFF) == 0) progress::reading(wb.src, wb.rows_done + static_cast<int64_t>(r));
    }
    Row& row = rows[r];
    if (c >= row.size()) {
      used += c + 1 - row.size();
      if (wb.slots + used > detail::slot_budget(wb.stream_bytes)) throw detail::TooLarge(detail::slots_what());
      // A new row is sized at once to the widest so far (cells come left to right): one
      // allocation instead of one per doubling. finish() makes every row that wide anyway, so
      // this is held back only where finish() would refuse the sheet.
      if (row.capacity() == 0) {
        size_t want = std::max(c + 1, widest);
        if (wb.slots + (r + 1) * want > detail::slot_budget(wb.stream_bytes)) want = c + 1;
        row.reserve(want);
      }
      if (c > row.size()) row.resize(c);
      row.push_back(std::move(v));
      widest = std::max(widest, row.size());
      return;
    }
    row[c] = std::move(v);
  }
  void number(size_t r, size_t c, uint16_t xf, double v) {
    if (xf < wb.xf_date.size() && wb.xf_date[xf]) {
      if (auto d = detail::biff_serial(v, wb.date1904)) {
        put(r, c, *d);
        return;
      }
    }
    put(r, c, CellValue::real(v));
  }
  // The used range as a rectangle: every row as wide as the widest, empty cells as "".
  std::vector<Row> finish() {
    size_t ncols = 0;
    for (const auto& r : rows) ncols = std::max(ncols, r.size());
    wb.slots += rows.size() * ncols;
    if (wb.slots > detail::slot_budget(wb.stream_bytes)) throw detail::TooLarge(detail::slots_what());
    for (auto& r : rows) {
      r.resize(ncols);
      for (auto& c : r)
        if (c.is_empty()) c = CellValue::text("");
    }
    return std::move(rows);
  }
};

std::optional<Sheet> read_sheet(std::string_view stream, size_t pos, Workbook& wb) {
  Records recs(stream, pos);
  Rec r;
  if (!recs.next(r) || r.id != R_BOF || r.n < 4) throw Unreadable("worksheet without BOF");
  if (u16(r.p + 2) != 0x0010) return std::nullopt;  // a chart or macro sheet after all
  Grid g{{}, wb};
  int depth = 1;
  std::optional<std::array<uint16_t, 2>> pending;  // formula cell waiting for its STRING record
  while (depth > 0 && recs.next(r)) {
    if (r.id == R_BOF) { ++depth; continue; }
    if (r.id == R_EOF) { --depth; continue; }
    if (depth != 1) continue;  // embedded chart substreams
    if (pending && r.id != R_STRING && r.id != R_SHRFMLA && r.id != R_ARRAY && r.id != R_TABLE &&
        r.id != R_CONTINUE) {
      g.put((*pending)[0], (*pending)[1], CellValue::text(""));
      pending.reset();
    }
    const uint8_t* p = r.p;
    switch (r.id) {
      case R_NUMBER:
        if (r.n < 14) throw Unreadable("short NUMBER");
        g.number(u16(p), u16(p + 2), u16(p + 4), f64(p + 6));
        break;
      case R_RK:
        if (r.n < 10) throw Unreadable("short RK");
        g.number(u16(p), u16(p + 2), u16(p + 4), rk_value(u32(p + 6)));
        break;
      case R_MULRK: {
        if (r.n < 6) throw Unreadable("short MULRK");
        uint16_t row = u16(p), col = u16(p + 2);
        size_t n = (r.n - 6) / 6;
        for (size_t i = 0; i < n; ++i)
          g.number(row, col + i, u16(p + 4 + 6 * i), rk_value(u32(p + 6 + 6 * i)));
        break;
      }
      case R_LABEL:
      case R_RSTRING:
        if (r.n < 8) throw Unreadable("short LABEL");
        g.put(u16(p), u16(p + 2), CellValue::text(record_string(r, 6, wb, false)));
        break;
      case R_LABELSST: {
        if (r.n < 10) throw Unreadable("short LABELSST");
        uint32_t i = u32(p + 6);
        if (i >= wb.sst.size()) throw Unreadable("shared string index out of range");
        g.put(u16(p), u16(p + 2), wb.sst[i]);
        break;
      }
      case R_BOOLERR:
        if (r.n < 8) throw Unreadable("short BOOLERR");
        g.put(u16(p), u16(p + 2), p[7] ? CellValue::text(error_text(p[6])) : CellValue::integer(p[6] ? 1 : 0));
        break;
      case R_FORMULA: {
        if (r.n < 20) throw Unreadable("short FORMULA");
        uint16_t row = u16(p), col = u16(p + 2), xf = u16(p + 4);
        const uint8_t* res = p + 6;
        if (u16(res + 6) != 0xFFFF) {
          g.number(row, col, xf, f64(res));
        } else if (res[0] == 0) {
          pending = std::array<uint16_t, 2>{row, col};
        } else if (res[0] == 1) {
          g.put(row, col, CellValue::integer(res[2] ? 1 : 0));
        } else if (res[0] == 2) {
          g.put(row, col, CellValue::text(error_text(res[2])));
        } else {
          g.put(row, col, CellValue::text(""));
        }
        break;
      }
      case R_STRING: {
        if (!pending) break;
        Pieces in;
        in.add(r.p, r.n);
        Rec c;
        while (recs.peek(c) && c.id == R_CONTINUE) {
          recs.next(c);
          in.add(c.p, c.n);
        }
        g.put((*pending)[0], (*pending)[1], CellValue::text(biff_string(in, wb, false)));
        pending.reset();
        break;
      }
      default:
        break;
    }
  }
  if (pending) g.put((*pending)[0], (*pending)[1], CellValue::text(""));
  // Sheets of a real workbook lie one after the other; listed offsets that make them overlap
  // would have the same records read again for every listing.
  wb.scanned += recs.pos() - pos;
  if (wb.scanned > stream.size()) throw detail::Refused(SHEETS_OVERLAP);
  Sheet sh;
  sh.rows = g.finish();
  return sh;
}

void read_sst(Records& recs, const Rec& first, Workbook& wb) {
  if (first.n < 8) throw Unreadable("short SST");
  Pieces in;
  in.add(first.p + 8, first.n - 8);
  Rec c;
  while (recs.peek(c) && c.id == R_CONTINUE) {
    recs.next(c);
    in.add(c.p, c.n);
  }
  uint32_t unique = u32(first.p + 4);
  wb.sst.reserve(std::min<size_t>(unique, 1u << 20));
  for (uint32_t i = 0; i < unique && !in.done(); ++i)
    wb.sst.push_back(CellValue::text(biff_string(in, wb, false)));
}

}  // namespace

std::vector<Sheet> detail::read_xls(const std::string& path) {
  detail::FileBytes file(path);
  Cfb cfb(file.view());
  auto stream = cfb.stream({"Workbook", "Book"});
  // A password-protected .xlsx is a compound file holding the encrypted package.
  if (!stream && cfb.stream({"EncryptedPackage"})) throw detail::Encrypted();
  if (!stream) throw Unreadable("no workbook stream");

  Workbook wb;
  wb.stream_bytes = stream->size();
  Records recs(*stream, 0);
  Rec r;
  if (!recs.next(r) || r.id != R_BOF || r.n < 4) throw Unreadable("not a BIFF5/8 workbook");
  uint16_t vers = u16(r.p);
  if (vers == 0x0600 || (vers != 0x0500 && r.n >= 16)) wb.biff = 8;
  else if (vers == 0x0500) wb.biff = 5;
  else throw Unreadable("unsupported BIFF version");

  struct Bound {
    uint32_t pos;
    std::string raw_name;
  };
  std::vector<Bound> bound;
  while (recs.next(r) && r.id != R_EOF) {
    const uint8_t* p = r.p;
    switch (r.id) {
      case R_FILEPASS:
        throw detail::Encrypted();
      case R_CODEPAGE:
        if (r.n >= 2) wb.codepage = u16(p);
        break;
      case R_DATEMODE:
        if (r.n >= 2) wb.date1904 = u16(p) != 0;
        break;
      case R_BOUNDSHEET: {
        if (r.n < 7) throw Unreadable("short BOUNDSHEET");
        if (p[5] != 0) break;  // chart, macro and module sheets hold no table
        // The name is decoded after the globals, once the code page is known.
        bound.push_back({u32(p), std::string(reinterpret_cast<const char*>(p + 6), r.n - 6)});
        break;
      }
      case R_FORMAT: {
        if (r.n < 3) throw Unreadable("short FORMAT");
        wb.formats[u16(p)] = record_string(r, 2, wb, wb.biff < 8);
        break;
      }
      case R_XF:
        if (r.n < 4) throw Unreadable("short XF");
        wb.xf_format.push_back(u16(p + 2));
        break;
      case R_SST:
        read_sst(recs, r, wb);
        break;
      default:
        break;
    }
  }
  wb.xf_date.resize(wb.xf_format.size());
  for (size_t i = 0; i < wb.xf_format.size(); ++i) {
    auto fm = wb.formats.find(wb.xf_format[i]);
    wb.xf_date[i] = fm != wb.formats.end() ? detail::is_date_format_code(fm->second)
                                           : detail::is_builtin_date_format(wb.xf_format[i]);
  }

  std::string src = detail::base_name(path);
  wb.src = src;
  std::vector<Sheet> out;
  {
    std::vector<uint32_t> at;
    for (const auto& b : bound) at.push_back(static_cast<uint32_t>(b.pos));
    std::sort(at.begin(), at.end());
    if (std::adjacent_find(at.begin(), at.end()) != at.end()) throw detail::Refused(SHEETS_OVERLAP);
  }
  for (const auto& b : bound) {
    Rec name_rec{R_BOUNDSHEET, reinterpret_cast<const uint8_t*>(b.raw_name.data()), b.raw_name.size()};
    std::string name = record_string(name_rec, 0, wb, true);
    if (b.pos >= stream->size()) throw Unreadable("worksheet outside the stream");
    auto sh = read_sheet(*stream, b.pos, wb);
    if (!sh) continue;
    wb.rows_done += static_cast<int64_t>(sh->rows.size());
    sh->name = std::move(name);
    sh->src = src;
    out.push_back(std::move(*sh));
  }
  return out;
}

namespace {

// The text of a user-defined property set (MS-OLEPS) named `name`: the second section of the
// "\x05DocumentSummaryInformation" stream, where Excel keeps custom document properties when a
// workbook is saved as .xls. "" when there is none; throws on a damaged stream.
std::string user_property(std::string_view set, std::string_view name) {
  static const uint8_t USER_FMTID[16] = {0x05, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                         0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
  const auto* d = reinterpret_cast<const uint8_t*>(set.data());
  const size_t n = set.size();
  auto need = [&](size_t at, size_t len) {
    if (at > n || len > n - at) throw Unreadable("property set runs past its stream");
  };
  need(0, 28);
  const uint32_t sections = u32(d + 24);
  size_t section = 0;
  for (uint32_t k = 0; k < sections && k < 8; ++k) {
    need(28 + 20 * size_t{k}, 20);
    if (std::memcmp(d + 28 + 20 * k, USER_FMTID, 16) == 0) section = u32(d + 28 + 20 * k + 16);
  }
  if (section == 0) return "";
  need(section, 8);
  const uint32_t count = u32(d + section + 4);
  if (count > 4096) throw Unreadable("too many properties");
  need(section + 8, size_t{count} * 8);
  auto at = [&](uint32_t id) -> std::optional<size_t> {
    for (uint32_t k = 0; k < count; ++k)
      if (u32(d + section + 8 + 8 * k) == id) return section + u32(d + section + 8 + 8 * k + 4);
    return std::nullopt;
  };
  int codepage = 1252;
  if (auto cp = at(1)) {
    need(*cp, 8);
    codepage = static_cast<int16_t>(u16(d + *cp + 4));
  }
  auto text_of = [&](const uint8_t* p, size_t len, bool wide) -> std::string {
    std::string raw(reinterpret_cast<const char*>(p), len);
    if (wide) {
      std::string out;
      for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(u16(p + i));
        if (c == 0) break;
        text::append_utf8(out, c);
      }
      return out;
    }
    raw = raw.substr(0, raw.find('\0'));
    if (text::valid_utf8(raw)) return raw;
    if (auto gbk = detail::gb18030_text(raw)) return *gbk;
    return text::encode(text::decode(raw));
  };
  // The dictionary names the properties: find the id of `name`.
  auto dict = at(0);
  if (!dict) return "";
  need(*dict, 4);
  const uint32_t entries = u32(d + *dict);
  size_t pos = *dict + 4;
  std::optional<uint32_t> id;
  for (uint32_t k = 0; k < entries && k < 4096; ++k) {
    need(pos, 8);
    const uint32_t pid = u32(d + pos), len = u32(d + pos + 4);
    const bool wide = codepage == 1200;
    const size_t bytes = size_t{len} * (wide ? 2 : 1);
    need(pos + 8, bytes);
    if (text::ascii_lower(text_of(d + pos + 8, bytes, wide)) == text::ascii_lower(name)) id = pid;
    pos += 8 + bytes;
    if (wide) pos += (4 - bytes % 4) % 4;
  }
  if (!id) return "";
  auto v = at(*id);
  if (!v) return "";
  need(*v, 8);
  const uint16_t type = u16(d + *v);
  const uint32_t len = u32(d + *v + 4);
  if (type == 0x1E) {  // VT_LPSTR, in the set's code page
    need(*v + 8, len);
    return text_of(d + *v + 8, len, codepage == 1200);
  }
  if (type == 0x1F) {  // VT_LPWSTR
    need(*v + 8, size_t{len} * 2);
    return text_of(d + *v + 8, size_t{len} * 2, true);
  }
  return "";
}

}  // namespace

std::string detail::own_role_xls(const std::string& path) {
  try {
    detail::FileBytes file(path);
    Cfb cfb(file.view());
    auto set = cfb.stream({"\x05" "DocumentSummaryInformation"});
    if (!set) return "";
    std::string role = user_property(*set, own_files::PROPERTY);
    return role;
  } catch (...) {
    return "";
  }
}

}  // namespace rd_io
