// Writes large, deterministic voucher journals for the reader benchmark:
//   make_journals OUT_DIR ROWS...   ->  journal_<rows>.xlsx, .csv (UTF-8), _gbk.csv, .xls
//   make_journals --all-rd OUT_DIR ROWS...   ->  journal_allrd_<rows>.*: every line an R&D debit
// The same rows go into every format. The .xlsx is written the way spreadsheet programs write it
// (shared strings, a date style, r references); the .xls holds 65,536 rows per sheet (a header
// and 65,535 lines), as BIFF8 allows.
#include <iconv.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// A ledger account as the generator posts it: a code and a display name, both pointing at string
// literals in the tables below.
struct Account {
  const char* code;
  const char* name;
};

// R&D expense accounts on the debit side, the paying accounts on the credit side.
const Account DEBIT[] = {
    {"5301.01.01", "研发支出-费用化支出-人员人工费用"}, {"5301.01.02", "研发支出-费用化支出-直接投入费用"},
    {"5301.01.03", "研发支出-费用化支出-折旧费用"},     {"5301.01.04", "研发支出-费用化支出-无形资产摊销"},
    {"5301.01.05", "研发支出-费用化支出-新产品设计费"}, {"5301.01.06", "研发支出-费用化支出-其他相关费用"},
    {"5301.02.01", "研发支出-资本化支出-人员人工费用"}, {"5301.02.02", "研发支出-资本化支出-直接投入费用"},
};
// Indexed by the same kind (0 to 7) as DEBIT and SUMMARY, so a voucher's credit line pairs with
// its debit; repeated entries let two kinds share one paying account.
const Account CREDIT[] = {
    {"2211.01", "应付职工薪酬-工资"}, {"1403.01", "原材料-电子元器件"}, {"1602.01", "累计折旧-研发设备"},
    {"1702.01", "累计摊销-软件"},     {"1002.01", "银行存款-工商银行"}, {"1002.01", "银行存款-工商银行"},
    {"2211.01", "应付职工薪酬-工资"}, {"1403.01", "原材料-电子元器件"},
};
// Templates indexed by line kind; make_line replaces the first {m} with the month (1 to 12) and
// the first {k} with a number from 1 to 997.
const char* SUMMARY[] = {"计提{m}月研发人员工资", "领用研发材料第{k}批", "计提{m}月研发设备折旧",
                         "摊销{m}月研发软件",     "支付外观设计费{k}号", "报销研发差旅费{k}号",
                         "计提{m}月资本化人员工资", "领用样机材料第{k}批"};
// Picked by h % 5 and written only on debit lines; credit lines leave the project column empty.
const char* PROJECT[] = {"RD01 智能传感器研发", "RD02 边缘计算网关", "RD03 工业视觉检测算法",
                         "RD04 低功耗通信模组", "RD05 设备健康管理平台"};
const char* HEADER[] = {"日期", "凭证字号", "摘要", "科目编码", "科目名称", "借方金额", "贷方金额", "研发项目"};

// One journal row in the form all three writers need; each writer regenerates it from (i, n)
// through make_line, so the formats hold identical rows.
struct Line {
  int serial;  // 1900-system date serial
  std::string date, voucher, summary, code, name, project;
  double debit, credit;  // 0 = empty
};

// Whether every line is an R&D expense debit (--all-rd): a voucher's two lines then post to two
// neighbouring R&D sub-accounts, so that the lines spread evenly over all eight.
bool all_rd = false;

// Line i of n: vouchers of two lines, R&D debit then its credit, dates spread over 2023.
Line make_line(uint64_t i, uint64_t n) {
  uint64_t v = i / 2;
  // A multiply-add and an xor-shift mix the voucher index into h; kind, the summary number, the
  // project and the amount are all taken from different bits or moduli of this one value.
  uint64_t h = v * 6364136223846793005ull + 1442695040888963407ull;
  h ^= h >> 29;
  int kind = static_cast<int>(h % 8);
  // In an all-R&D journal the second line is the next sub-account's, with an amount of its own.
  const int second = all_rd && i % 2 == 1 ? 1 : 0;
  // Outside --all-rd, second is 0 and line_kind equals kind; with --all-rd the odd line takes the
  // next sub-account, wrapping round, so kind 7 pairs DEBIT[7] with DEBIT[0].
  const int line_kind = (kind + second) % 8;
  // Spreads vouchers evenly over the year's 365 days: with n = 20000 the divisor is 10001, voucher
  // 2 lands on day 0 and the last voucher, 9999, on day 364.
  int day = static_cast<int>(v * 365 / (n / 2 + 1));
  Line l;
  l.serial = 44927 + day;  // 2023-01-01
  static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int m = 0, d = day;
  while (m < 11 && d >= mdays[m]) d -= mdays[m++];
  char buf[64];
  std::snprintf(buf, sizeof buf, "2023-%02d-%02d", m + 1, d + 1);
  l.date = buf;
  // Voucher numbers run from 1 to 9999 and wrap after that, so a large journal reuses numbers on
  // later dates.
  std::snprintf(buf, sizeof buf, "记-%04llu", static_cast<unsigned long long>(v % 9999 + 1));
  l.voucher = buf;
  std::string s = SUMMARY[line_kind];
  // Replaces exactly three characters, the length of both keys, and only at the first occurrence;
  // a template without the key is left unchanged.
  auto put = [&](const char* key, uint64_t val) {
    size_t at = s.find(key);
    if (at != std::string::npos) s.replace(at, 3, std::to_string(val));
  };
  put("{m}", static_cast<uint64_t>(m + 1));
  put("{k}", h % 997 + 1);
  l.summary = s;
  // Gives cents from 0.00 to 999999.99; the second line of an all-R&D voucher reads 8 bits higher
  // in h, so its amount differs. An amount of 0 leaves both debit and credit at 0, which every
  // writer leaves blank.
  double amount = static_cast<double>((h >> (8 + 8 * second)) % 100000000) / 100.0;
  // Outside --all-rd, even lines are debits and odd lines credits; with --all-rd every line is a
  // debit.
  bool debit_side = all_rd || i % 2 == 0;
  const Account& a = debit_side ? DEBIT[line_kind] : CREDIT[kind];
  l.code = a.code;
  l.name = a.name;
  l.debit = debit_side ? amount : 0;
  l.credit = debit_side ? 0 : amount;
  l.project = debit_side ? PROJECT[h % 5] : "";
  return l;
}

// Always two decimals, the text both the CSV fields and the .xlsx cell values use.
std::string amount_text(double a) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", a);
  return buf;
}

// The stream is checked only after writing, so an open failure or a failed write both end in the
// exception.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
  if (!f) throw std::runtime_error("cannot write " + path);
}

// ---------------------------------------------------------------------------------------------
// CSV

std::string csv_field(const std::string& s) {
  // Only fields holding a comma, quote or newline are quoted, with inner quotes doubled; make_csv
  // passes only the summary through here.
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

std::string make_csv(uint64_t n) {
  // Starts with a three-byte prefix ahead of the header row; main strips exactly those three bytes
  // before the GBK conversion. Rows end in CRLF.
  std::string out = "\xEF\xBB\xBF";
  for (int c = 0; c < 8; ++c) out += std::string(c ? "," : "") + HEADER[c];
  out += "\r\n";
  for (uint64_t i = 0; i < n; ++i) {
    Line l = make_line(i, n);
    out += l.date + "," + l.voucher + "," + csv_field(l.summary) + "," + l.code + "," + l.name + ",";
    out += (l.debit ? amount_text(l.debit) : "") + "," + (l.credit ? amount_text(l.credit) : "") + "," + l.project;
    out += "\r\n";
  }
  return out;
}

std::string to_gbk(const std::string& utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  // The output buffer starts at the input size plus 16 and doubles whenever iconv runs out of
  // room; used tracks how many bytes have been filled so far.
  std::string out(utf8.size() + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t il = utf8.size(), used = 0;
  while (il > 0) {
    char* o = out.data() + used;
    size_t ol = out.size() - used;
    // iconv advances in, il, o and ol itself; E2BIG only means the buffer is full, while any other
    // error, such as a character GBK cannot hold, throws.
    if (iconv(cd, &in, &il, &o, &ol) == static_cast<size_t>(-1) && errno != E2BIG) throw std::runtime_error("iconv");
    used = out.size() - ol;
    if (il > 0) out.resize(out.size() * 2);
  }
  iconv_close(cd);
  out.resize(used);
  return out;
}

// ---------------------------------------------------------------------------------------------
// .xlsx

struct Strings {
  // Maps each distinct string to the index of its first appearance, which is its shared-string
  // index.
  std::unordered_map<std::string, size_t> index;
  // Points at the map's own keys in index order; unordered_map nodes stay put when the table
  // rehashes, so these pointers remain valid while strings are added.
  std::vector<const std::string*> order;
  // Counts every call, repeats included, and becomes the total count in the .xlsx and .xls
  // shared-string tables, while order.size() gives the unique count.
  size_t count = 0;
  size_t of(const std::string& s) {
    ++count;
    // index.size() before the insertion is the next free index; for a string already present
    // emplace inserts nothing and the stored index comes back.
    auto [it, fresh] = index.emplace(s, index.size());
    if (fresh) order.push_back(&it->first);
    return it->second;
  }
};

// A single letter, so only columns 0 to 25 are expressible; the writers use 0 to 7.
std::string col_ref(int c, uint64_t r) { return std::string(1, static_cast<char>('A' + c)) + std::to_string(r); }

void make_xlsx(const std::string& path, uint64_t n) {
  Strings sst;
  std::string sheet =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<dimension ref=\"A1:H" + std::to_string(n + 1) + "\"/><sheetData>";
  // Every text cell goes through the shared-string table, so sst must be filled in row order
  // before sharedStrings.xml is built from it.
  auto str_cell = [&](int c, uint64_t r, const std::string& s) {
    sheet += "<c r=\"" + col_ref(c, r) + "\" t=\"s\"><v>" + std::to_string(sst.of(s)) + "</v></c>";
  };
  sheet += "<row r=\"1\">";
  for (int c = 0; c < 8; ++c) str_cell(c, 1, HEADER[c]);
  sheet += "</row>";
  for (uint64_t i = 0; i < n; ++i) {
    Line l = make_line(i, n);
    uint64_t r = i + 2;
    sheet += "<row r=\"" + std::to_string(r) + "\">";
    // Dates are written as the serial number with style 1, whose format id 14 is a built-in date
    // format; amounts use style 2, format id 4.
    sheet += "<c r=\"" + col_ref(0, r) + "\" s=\"1\"><v>" + std::to_string(l.serial) + "</v></c>";
    str_cell(1, r, l.voucher);
    str_cell(2, r, l.summary);
    str_cell(3, r, l.code);
    str_cell(4, r, l.name);
    if (l.debit) sheet += "<c r=\"" + col_ref(5, r) + "\" s=\"2\"><v>" + amount_text(l.debit) + "</v></c>";
    if (l.credit) sheet += "<c r=\"" + col_ref(6, r) + "\" s=\"2\"><v>" + amount_text(l.credit) + "</v></c>";
    if (!l.project.empty()) str_cell(7, r, l.project);
    sheet += "</row>";
  }
  sheet += "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/></worksheet>";

  // Built only after the sheet loop, since the indices and counts are assigned while cells are
  // written.
  std::string shared = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                       "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
                       std::to_string(sst.count) + "\" uniqueCount=\"" + std::to_string(sst.order.size()) + "\">";
  for (const std::string* s : sst.order) shared += "<si><t>" + *s + "</t></si>";
  shared += "</sst>";

  // The package parts; zip_source_buffer below does not copy or free these strings, so they must
  // live until zip_close reads them, which holds as both sit in this one scope.
  const std::string parts[][2] = {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
       "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
       "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
       "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
       "</Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
       "</Relationships>"},
      {"xl/workbook.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
       "<sheet name=\"序时账\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
       "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
       "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>"
       "</Relationships>"},
      {"xl/styles.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
       "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"宋体\"/></font></fonts><fills count=\"1\"><fill/></fills>"
       "<borders count=\"1\"><border/></borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\"/></cellStyleXfs>"
       "<cellXfs count=\"3\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\" applyNumberFormat=\"1\"/><xf numFmtId=\"4\" applyNumberFormat=\"1\"/></cellXfs>"
       "</styleSheet>"},
      {"xl/sharedStrings.xml", shared},
      {"xl/worksheets/sheet1.xml", sheet},
  };
  int err = 0;
  // Removes any earlier file before libzip creates a fresh archive.
  std::filesystem::remove(path);
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("cannot create " + path);
  for (const auto& [name, data] : parts) {
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_int64_t idx = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) throw std::runtime_error("zip_file_add");
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 6);
  }
  if (zip_close(z) != 0) throw std::runtime_error("cannot write " + path);
}

// ---------------------------------------------------------------------------------------------
// .xls (BIFF8 in a compound file)

void put16(std::string& s, uint32_t v) {
  // Little-endian, low byte first; put32 builds on it as two halves.
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
// Appends the double's eight bytes exactly as they are held in memory.
void put_double(std::string& s, double d) {
  char b[8];
  std::memcpy(b, &d, 8);
  s.append(b, 8);
}
// A record is id, payload length and payload; the length field is 16 bits, which is one reason the
// SST below is split into chunks of at most 8224 bytes.
void record(std::string& s, uint16_t id, const std::string& payload) {
  put16(s, id);
  put16(s, static_cast<uint32_t>(payload.size()));
  s += payload;
}

std::u16string utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    // The sequence length comes from the lead byte alone; input is taken as well-formed UTF-8.
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<size_t>(len);
    // Code points above 0xFFFF become surrogate pairs: 0x1F600 minus 0x10000 is 0xF600, giving
    // 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// XLUnicodeString body: flags and characters (compressed when every character fits a byte).
std::string unicode_body(const std::u16string& u) {
  // One flag for the whole string: a single character at or above 256 makes every character take
  // two bytes.
  bool narrow = true;
  for (char16_t c : u) narrow = narrow && c < 256;
  std::string s(1, narrow ? '\0' : '\1');
  for (char16_t c : u) {
    s += static_cast<char>(c & 0xFF);
    if (!narrow) s += static_cast<char>(c >> 8);
  }
  return s;
}

// dt is the only field that varies; sheets pass 0x0010 and the globals part 0x0005.
std::string bof(uint16_t dt) {
  std::string p;
  put16(p, 0x0600);
  put16(p, dt);
  put16(p, 0x0DBB);
  put16(p, 1997);
  put32(p, 0x000080C9);
  put32(p, 0x00000206);
  std::string r;
  record(r, 0x0809, p);
  return r;
}

std::string make_xls_stream(uint64_t n) {
  constexpr uint64_t PER_SHEET = 65535;
  // Rows per sheet stay at 65535 so the header plus data fit 65536 rows; n = 100000 gives 2 sheets
  // of 65535 and 34465 lines, and n = 0 still gives one sheet holding only the header.
  uint64_t nsheets = n == 0 ? 1 : (n + PER_SHEET - 1) / PER_SHEET;
  Strings sst;
  std::vector<std::string> sheets;
  // Text cells refer to the shared string table with XF 15; that table is shared by all sheets and
  // filled as cells are written.
  auto label = [&](std::string& s, uint16_t r, uint16_t c, const std::string& text) {
    std::string p;
    put16(p, r);
    put16(p, c);
    put16(p, 15);
    put32(p, static_cast<uint32_t>(sst.of(text)));
    record(s, 0x00FD, p);
  };
  // Numbers carry their XF index: 16 for dates and 15 for amounts, matching the two formatted
  // entries the globals part writes.
  auto number = [&](std::string& s, uint16_t r, uint16_t c, uint16_t xf, double v) {
    std::string p;
    put16(p, r);
    put16(p, c);
    put16(p, xf);
    put_double(p, v);
    record(s, 0x0203, p);
  };
  for (uint64_t k = 0; k < nsheets; ++k) {
    std::string s = bof(0x0010);
    uint64_t first = k * PER_SHEET, last = std::min(n, first + PER_SHEET);
    std::string dim;
    put32(dim, 0);
    // Row count is the data lines plus the header row; columns span 0 to 8, one past the last used
    // column.
    put32(dim, static_cast<uint32_t>(last - first + 1));
    put16(dim, 0);
    put16(dim, 8);
    put16(dim, 0);
    record(s, 0x0200, dim);
    for (int c = 0; c < 8; ++c) label(s, 0, static_cast<uint16_t>(c), HEADER[c]);
    for (uint64_t i = first; i < last; ++i) {
      Line l = make_line(i, n);
      // Fits 16 bits because a sheet holds at most 65535 data lines below the header at row 0.
      auto r = static_cast<uint16_t>(i - first + 1);
      number(s, r, 0, 16, l.serial);
      label(s, r, 1, l.voucher);
      label(s, r, 2, l.summary);
      label(s, r, 3, l.code);
      label(s, r, 4, l.name);
      if (l.debit) number(s, r, 5, 15, l.debit);
      if (l.credit) number(s, r, 6, 15, l.credit);
      if (!l.project.empty()) label(s, r, 7, l.project);
    }
    // Each sheet ends with an empty 0x000A record, as does the globals part.
    record(s, 0x000A, "");
    sheets.push_back(std::move(s));
  }

  // Shared strings; a string that does not fit the current record starts the next CONTINUE.
  std::string sst_recs;
  {
    std::string cur;
    // The SST payload starts with the total and unique counts, as in the .xlsx version.
    put32(cur, static_cast<uint32_t>(sst.count));
    put32(cur, static_cast<uint32_t>(sst.order.size()));
    uint16_t id = 0x00FC;
    for (const std::string* s : sst.order) {
      std::u16string u = utf16(*s);
      std::string item;
      // The length counts UTF-16 units, not bytes, ahead of the flag and characters.
      put16(item, static_cast<uint32_t>(u.size()));
      item += unicode_body(u);
      // Strings are never split: one that does not fit closes the current record, and every later
      // chunk uses id 0x003C instead of 0x00FC.
      if (cur.size() + item.size() > 8224) {
        record(sst_recs, id, cur);
        cur.clear();
        id = 0x003C;
      }
      cur += item;
    }
    record(sst_recs, id, cur);
  }

  // Each sheet record holds its sheet's absolute stream offset, so this is built twice: once with
  // zeros to measure it, then with the offsets known. Its size does not depend on the offset
  // values.
  auto globals = [&](const std::vector<uint32_t>& offsets) {
    std::string g = bof(0x0005);
    std::string p;
    put16(p, 1200);
    record(g, 0x0042, p);
    p.clear();
    put16(p, 0);
    record(g, 0x0022, p);
    for (int i = 0; i < 17; ++i) {
      std::string xf;
      put16(xf, 0);
      // Of the 17 XF records only 15 and 16 carry a number format, 4 and 14, the ones amount and
      // date cells point at.
      put16(xf, i == 16 ? 14 : i == 15 ? 4 : 0);
      xf.append(16, '\0');
      record(g, 0x00E0, xf);
    }
    for (uint64_t k = 0; k < nsheets; ++k) {
      std::string b;
      put32(b, offsets[k]);
      b += '\0';
      b += '\0';
      std::u16string name = utf16("序时账" + std::to_string(k + 1));
      // The name's length goes in one byte, counting UTF-16 units.
      b += static_cast<char>(name.size());
      b += unicode_body(name);
      record(g, 0x0085, b);
    }
    g += sst_recs;
    record(g, 0x000A, "");
    return g;
  };
  std::vector<uint32_t> offsets(nsheets, 0);
  // Sheets follow the globals part directly and in order, so each offset is the globals size plus
  // the sizes of the sheets before it.
  size_t pos = globals(offsets).size();
  for (uint64_t k = 0; k < nsheets; ++k) {
    offsets[k] = static_cast<uint32_t>(pos);
    pos += sheets[k].size();
  }
  std::string stream = globals(offsets);
  for (auto& s : sheets) stream += s;
  return stream;
}

// A version-3 compound file with one big stream named "Workbook".
std::string make_cfb(const std::string& stream) {
  // 512-byte sectors hold 128 four-byte FAT entries; END closes a chain and FREE marks unused
  // entries.
  constexpr uint32_t SS = 512, PER = SS / 4, END = 0xFFFFFFFE, FREE = 0xFFFFFFFF;
  size_t stream_secs = (stream.size() + SS - 1) / SS;
  size_t nfat = 1, ndifat = 0;
  // FAT and DIFAT sectors need FAT entries of their own, so the counts repeat until stable; a
  // 1,000,000-byte stream needs 1954 sectors, giving 16 FAT sectors on the first pass, and 16
  // again on the second. The header lists 109 FAT sectors and each DIFAT sector 127 more.
  for (;;) {
    size_t total = nfat + ndifat + 1 + stream_secs;
    size_t need_fat = (total + PER - 1) / PER;
    size_t need_difat = need_fat > 109 ? (need_fat - 109 + PER - 2) / (PER - 1) : 0;
    if (need_fat == nfat && need_difat == ndifat) break;
    nfat = need_fat;
    ndifat = need_difat;
  }
  std::vector<uint32_t> fat(nfat * PER, FREE);
  uint32_t next = 0;
  std::vector<uint32_t> fat_ids, difat_ids;
  // Layout in sector order: the FAT sectors, the DIFAT sectors, the one directory sector, then the
  // stream as one contiguous chain; FAT and DIFAT sectors get 0xFFFFFFFD and 0xFFFFFFFC in their
  // own entries.
  for (size_t i = 0; i < nfat; ++i) { fat_ids.push_back(next); fat[next++] = 0xFFFFFFFD; }
  for (size_t i = 0; i < ndifat; ++i) { difat_ids.push_back(next); fat[next++] = 0xFFFFFFFC; }
  uint32_t dir = next;
  fat[next++] = END;
  uint32_t first = next;
  for (size_t i = 0; i < stream_secs; ++i, ++next) fat[next] = i + 1 < stream_secs ? next + 1 : END;

  std::string h = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(16, '\0');
  put16(h, 0x3E);
  put16(h, 3);
  put16(h, 0xFFFE);
  put16(h, 9);
  put16(h, 6);
  h.append(6, '\0');
  put32(h, 0);
  put32(h, static_cast<uint32_t>(nfat));
  put32(h, dir);
  put32(h, 0);
  put32(h, 4096);
  put32(h, END);
  put32(h, 0);
  put32(h, ndifat ? difat_ids[0] : END);
  put32(h, static_cast<uint32_t>(ndifat));
  // The first 109 FAT sector ids live in the header; any beyond those go into the DIFAT sectors.
  for (size_t i = 0; i < 109; ++i) put32(h, i < nfat ? fat_ids[i] : FREE);

  std::string body;
  for (uint32_t v : fat) put32(body, v);
  for (size_t d = 0; d < ndifat; ++d) {
    for (size_t i = 0; i < PER - 1; ++i) {
      size_t k = 109 + d * (PER - 1) + i;
      put32(body, k < nfat ? fat_ids[k] : FREE);
    }
    // Each DIFAT sector ends with the id of the next one, or END in the last.
    put32(body, d + 1 < ndifat ? difat_ids[d + 1] : END);
  }
  auto entry = [&](const std::string& name, uint8_t type, uint32_t start, uint32_t size, uint32_t child) {
    std::string e;
    std::u16string u = utf16(name);
    for (char16_t c : u) put16(e, c);
    e.resize(64, '\0');
    // The name length is in bytes and includes the two-byte terminator.
    put16(e, static_cast<uint32_t>(u.size() * 2 + 2));
    e += static_cast<char>(type);
    e += '\1';
    put32(e, FREE);
    put32(e, FREE);
    put32(e, child);
    e.append(16 + 4 + 16, '\0');
    put32(e, start);
    put32(e, size);
    put32(e, 0);
    return e;
  };
  // Two entries: the root, whose child is entry 1, and the stream; together 256 bytes, padded to
  // fill the directory sector.
  std::string dirs = entry("Root Entry", 5, END, 0, 1) + entry("Workbook", 2, first, static_cast<uint32_t>(stream.size()), FREE);
  dirs.resize(SS, '\0');
  body += dirs;
  body += stream;
  // Pads the file to whole sectors; a stream already a multiple of 512 adds nothing.
  body.resize(body.size() + (SS - stream.size() % SS) % SS, '\0');
  (void)first;
  return h + body;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  // --all-rd is recognised only as the first argument; it changes make_line for every file written
  // in this run.
  if (argc > 1 && std::string(argv[1]) == "--all-rd") {
    all_rd = true;
    first = 2;
  }
  // Requires an output folder and at least one row count.
  if (argc < first + 2) {
    std::fprintf(stderr, "usage: %s [--all-rd] OUT_DIR ROWS...\n", argv[0]);
    return 2;
  }
  std::string dir = argv[first];
  std::filesystem::create_directories(dir);
  for (int a = first + 1; a < argc; ++a) {
    // A row count that is not a number makes std::stoull throw, ending the program.
    uint64_t n = std::stoull(argv[a]);
    std::string base = dir + (all_rd ? "/journal_allrd_" : "/journal_") + std::to_string(n);
    make_xlsx(base + ".xlsx", n);
    std::string csv = make_csv(n);
    write_file(base + ".csv", csv);
    // The CSV text is built once and reused; dropping its first three bytes leaves the GBK file
    // starting at the header row.
    write_file(base + "_gbk.csv", to_gbk(csv.substr(3)));
    write_file(base + ".xls", make_cfb(make_xls_stream(n)));
    std::printf("%s.{xlsx,csv,_gbk.csv,xls}: %llu lines\n", base.c_str(), static_cast<unsigned long long>(n));
  }
  return 0;
}
