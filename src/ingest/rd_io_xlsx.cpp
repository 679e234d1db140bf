// Office Open XML workbooks (.xlsx/.xlsm): cached cell values only, streamed.
// The small parts (relationships, workbook, styles) go through expat with its entity-amplification
// guard; the two big parts (worksheets, shared strings) through a pull scanner over the inflated
// stream, which is several times faster than callbacks and never holds a whole part in memory.

// The library is built with DTD support; the macro exposes its amplification guard.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>

#include "util/progress.h"
#include "ingest/rd_io.h"
#include "util/own_files.h"
#include "ingest/rd_io_internal.h"
#include "util/text.h"

namespace rd_io {

namespace {

using detail::Unreadable;

// Inflated bytes one part may produce; a part claiming less than it delivers is cut off here too.
constexpr uint64_t MAX_PART_BYTES = 2ull << 30;
// Cap for parts that `read_small` pulls wholly into one string (relationships, workbook, styles,
// custom properties). These parts are never charged against the workbook-wide budget.
constexpr uint64_t MAX_SMALL_PART_BYTES = 64ull << 20;
// Real sheets deflate to between a fifth and a hundredth of their size; deflate's own ceiling is
// about 1:1000. Parts above this size and ratio are refused unread.
constexpr uint64_t RATIO_CHECKED_FROM = 64ull << 20;
// All the big parts of one workbook together inflate to no more than one part may: a workbook of
// a thousand parts each just under the checks above would otherwise be scanned for minutes.
constexpr uint64_t MAX_BOOK_BYTES = MAX_PART_BYTES;
// Compared as inflated size divided by compressed size, and only for parts above
// RATIO_CHECKED_FROM. Example: a 100 MB part stored in 300 KB gives 341, which is over 256, so it
// is refused; a 50 MB part at any ratio is not ratio-checked.
constexpr uint64_t MAX_RATIO = 256;
// Longest single token (text run or tag) the scanner buffers.
constexpr size_t MAX_TOKEN = 64u << 20;
// Bytes asked of the inflater per read. The scanner's buffer starts at two of these and grows by
// doubling.
constexpr size_t CHUNK = 256u << 10;

// ---------------------------------------------------------------------------------------------
// Zip access

struct ZipCloser {
  // Discarding rather than closing means nothing is ever written back to the archive, which is
  // only opened read-only here.
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// One open part of the archive. It enforces a per-part size limit, the claimed-size limit and,
// optionally, a budget shared by several parts, so every byte the scanners see has already been
// counted.
class Entry {
 public:
  // `budget`, when given, is what the workbook's parts may still inflate to; this one spends it.
  Entry(zip_t* z, zip_uint64_t index, uint64_t limit, uint64_t* budget = nullptr) : limit_(limit), budget_(budget) {
    // The central directory entry is consulted first so oversized or suspicious parts fail before
    // any inflation; when the size is unknown, only the caller's limit applies.
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
      if (st.size > limit_) throw detail::TooLarge("工作簿的一个部件解压后超过 " + std::to_string(limit_ >> 20) + " MB");
      // The declared size must fit what remains of the shared budget; the budget itself is only
      // spent as bytes actually arrive in read().
      if (budget_ && st.size > *budget_) throw book_too_large();
      // A big part that deflate squeezed far beyond what any real sheet allows is a bomb: refused
      // before a byte is inflated.
      if ((st.valid & ZIP_STAT_COMP_SIZE) && st.size > RATIO_CHECKED_FROM &&
          st.size / std::max<zip_uint64_t>(st.comp_size, 1) > MAX_RATIO)
        throw detail::TooLarge("部件解压后超过压缩大小的 " + std::to_string(MAX_RATIO) + " 倍");
      // From here the part may deliver at most its declared size, which is no greater than the
      // caller's limit because of the check above.
      limit_ = st.size;  // a part delivering more than its directory entry claims is damaged
    }
    // Opening happens after all size checks, so the destructor's close only ever sees a handle
    // that was successfully opened.
    f_ = zip_fopen_index(z, index, 0);
    if (!f_) throw Unreadable("cannot open a workbook part");
  }
  // `f_` is never null here, since the constructor throws before an object exists without an open
  // handle.
  ~Entry() { zip_fclose(f_); }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

  // Reads up to n bytes into dst; 0 at the end of the part.
  size_t read(char* dst, size_t n) {
    // A negative count is a read or decompression error from the library.
    zip_int64_t r = zip_fread(f_, dst, n);
    if (r < 0) throw Unreadable("damaged workbook part");
    // Counting before the limit check means the overrun is caught on the read that crosses it, not
    // the one after.
    total_ += static_cast<uint64_t>(r);
    if (total_ > limit_) throw Unreadable("workbook part larger than it claims");
    if (budget_) {
      // Checked before subtracting so the unsigned budget cannot wrap below zero. Example: 100
      // bytes left and 256 KiB read throws instead of leaving a huge remainder.
      if (static_cast<uint64_t>(r) > *budget_) throw book_too_large();
      *budget_ -= static_cast<uint64_t>(r);
    }
    // Zero only at the end of the part; errors never reach here.
    return static_cast<size_t>(r);
  }
  // Returns the exception object rather than throwing it, so both the constructor and read() throw
  // the same message.
  static detail::TooLarge book_too_large() {
    return detail::TooLarge("工作簿解压后合计超过 " + std::to_string(MAX_BOOK_BYTES >> 20) + " MB");
  }
  // Bytes inflated so far.
  uint64_t total() const { return total_; }

 private:
  // Owned; closed by the destructor.
  zip_file_t* f_ = nullptr;
  // Starts as the caller's limit and is lowered to the declared size when the directory gives one.
  uint64_t limit_;
  // Null when the part is not charged against any workbook-wide budget.
  uint64_t* budget_;
  // Inflated bytes so far; worksheet reading passes this to the slot accounting.
  uint64_t total_ = 0;
};

// Lookup ignores case, so "XL/Workbook.xml" finds "xl/workbook.xml"; a negative index from the
// library means no such entry.
std::optional<zip_uint64_t> locate(zip_t* z, const std::string& name) {
  zip_int64_t i = zip_name_locate(z, name.c_str(), ZIP_FL_NOCASE);
  if (i < 0) return std::nullopt;
  return static_cast<zip_uint64_t>(i);
}

// Inflates a whole small part into memory, bounded by MAX_SMALL_PART_BYTES and its own declared
// size.
std::string read_small(zip_t* z, zip_uint64_t index) {
  Entry e(z, index, MAX_SMALL_PART_BYTES);
  std::string out;
  char buf[65536];
  for (size_t n; (n = e.read(buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Small parts through expat

std::string_view local_name(std::string_view qname) {
  // Scans from the end, so only the text after the last colon is kept: "a:b:c" gives "c", and a
  // name with no colon is returned whole.
  for (size_t i = qname.size(); i-- > 0;)
    if (qname[i] == ':') return qname.substr(i + 1);
  return qname;
}

using StartFn = std::function<void(std::string_view local, const XML_Char** attrs)>;
using EndFn = std::function<void(std::string_view local)>;

// Per-parse state reached from expat's C callbacks through the user-data pointer; `failed` records
// that a handler stopped the parse.
struct ExpatCtx {
  XML_Parser parser = nullptr;
  StartFn start;
  EndFn end;
  bool failed = false;
};

// Exceptions must not cross expat's C frames: a handler that fails stops the parser instead.
void stop(ExpatCtx* c) {
  // Setting the flag first matters: the suspended or stopped parse alone would not tell
  // parse_small that a handler failed.
  c->failed = true;
  // Non-resumable stop, so XML_Parse returns right after the current callback.
  XML_StopParser(c->parser, XML_FALSE);
}

// Parses one complete in-memory part, calling `start` and `end` with local element names. Any
// exception in a handler, or any document type declaration, becomes a single "malformed" error
// after parsing returns.
void parse_small(const std::string& xml, StartFn start, EndFn end = nullptr) {
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> p(XML_ParserCreate("UTF-8"),
                                                                                 &XML_ParserFree);
  if (!p) throw Unreadable("cannot create an XML parser");
  // Expat's amplification guard is set to a ratio of 100 for documents that expand beyond 1 MiB.
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(p.get(), 100.0f);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(p.get(), 1u << 20);
  // External and parameter entities are never loaded, in addition to refusing the document type
  // outright.
  XML_SetParamEntityParsing(p.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  // The context lives on this stack frame, and the parser only uses it during the XML_Parse call
  // below.
  ExpatCtx ctx{p.get(), std::move(start), std::move(end)};
  XML_SetUserData(p.get(), &ctx);
  XML_SetElementHandler(
      p.get(),
      [](void* ud, const XML_Char* name, const XML_Char** attrs) {
        auto* c = static_cast<ExpatCtx*>(ud);
        try {
          if (c->start) c->start(local_name(name), attrs);
        } catch (...) {
          stop(c);
        }
      },
      [](void* ud, const XML_Char* name) {
        auto* c = static_cast<ExpatCtx*>(ud);
        try {
          if (c->end) c->end(local_name(name));
        } catch (...) {
          stop(c);
        }
      });
  // Package parts never carry a document type; refusing one rules out entity tricks altogether.
  XML_SetStartDoctypeDeclHandler(p.get(), [](void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    stop(static_cast<ExpatCtx*>(ud));
  });
  // XML_Parse takes its length as an int; larger inputs cannot be passed in one call.
  if (xml.size() > static_cast<size_t>(INT32_MAX)) throw detail::TooLarge("工作簿的一个部件超过 2 GB");
  // A single final call, since the whole part is already in memory.
  auto st = XML_Parse(p.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  // A handler failure counts even when expat's own status is fine, because stopping makes it
  // report an abort instead.
  if (ctx.failed || st != XML_STATUS_OK) throw Unreadable("malformed workbook XML");
}

// Expat passes attributes as a null-terminated array of name/value pairs. Matching is on the local
// name, so "r:id" matches "id"; the first match wins.
std::optional<std::string> attr_of(const XML_Char** attrs, std::string_view local) {
  for (int i = 0; attrs[i]; i += 2)
    if (local_name(attrs[i]) == local) return std::string(attrs[i + 1]);
  return std::nullopt;
}

// Resolves a relationship target against the folder of the part that owns the relationship.
std::string resolve(const std::string& base_dir, const std::string& target) {
  // Example: base "xl/" and target "worksheets/sheet1.xml" give "xl/worksheets/sheet1.xml". Base
  // "xl/worksheets/" and "../media/a.png" give "xl/media/a.png". A leading slash means the package
  // root, and ".." at the root is dropped.
  std::string t = target;
  std::replace(t.begin(), t.end(), '\\', '/');
  std::string joined = !t.empty() && t[0] == '/' ? t.substr(1) : base_dir + t;
  std::vector<std::string> parts;
  size_t start = 0;
  // `<=` lets the segment after the last slash be processed, including an empty one, which the
  // empty check then skips.
  while (start <= joined.size()) {
    size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string seg = joined.substr(start, slash - start);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    start = slash + 1;
  }
  return text::join(parts, "/");
}

// One relationship with its target already resolved to a package path.
struct Rel {
  std::string type, target;
};

// Maps relationship Id to type and target. A missing relationships part gives an empty map.
// Entries lacking Id, Type or Target, and external targets, are skipped; for a repeated Id the
// later entry wins.
std::unordered_map<std::string, Rel> read_rels(zip_t* z, const std::string& rels_path, const std::string& base_dir) {
  std::unordered_map<std::string, Rel> rels;
  auto idx = locate(z, rels_path);
  if (!idx) return rels;
  parse_small(read_small(z, *idx), [&](std::string_view name, const XML_Char** attrs) {
    if (name != "Relationship") return;
    auto id = attr_of(attrs, "Id"), type = attr_of(attrs, "Type"), target = attr_of(attrs, "Target");
    auto mode = attr_of(attrs, "TargetMode");
    if (!id || !type || !target || (mode && *mode == "External")) return;
    rels[*id] = Rel{*type, resolve(base_dir, *target)};
  });
  return rels;
}

// Compares the last path segment of a relationship type URI. "…/relationships/worksheet" matches
// "worksheet", while "…/chartsheet" does not match "sheet" because the character before is not a
// slash.
bool type_is(const std::string& type, std::string_view last) {
  return type.size() > last.size() && text::ends_with(type, last) && type[type.size() - last.size() - 1] == '/';
}

// ---------------------------------------------------------------------------------------------
// Pull scanner for the big parts

void append_code_point(std::string& out, uint32_t cp) {
  // NUL, values past U+10FFFF and UTF-16 surrogate halves are rejected; anything else is encoded
  // as UTF-8.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) throw Unreadable("bad character reference");
  text::append_utf8(out, cp);
}

// Appends XML character data with its references resolved and line ends normalised.
void append_xml_text(std::string& out, std::string_view raw) {
  // Copies runs up to the next '&' or '\r' in one append. A "\r\n" pair or a lone '\r' becomes
  // '\n', and references are decoded. An unknown named entity throws, since no document type can
  // define one.
  size_t i = 0;
  while (i < raw.size()) {
    size_t j = i;
    while (j < raw.size() && raw[j] != '&' && raw[j] != '\r') ++j;
    out.append(raw.data() + i, j - i);
    if (j == raw.size()) break;
    if (raw[j] == '\r') {
      out.push_back('\n');
      i = j + 1;
      if (i < raw.size() && raw[i] == '\n') ++i;
      continue;
    }
    size_t semi = raw.find(';', j);
    // The semicolon must come within 12 bytes of the ampersand, which covers "&#x10FFFF;" and
    // bounds the search on broken input.
    if (semi == std::string_view::npos || semi - j > 12) throw Unreadable("bad entity reference");
    std::string_view ent = raw.substr(j + 1, semi - j - 1);
    if (ent == "amp") out.push_back('&');
    else if (ent == "lt") out.push_back('<');
    else if (ent == "gt") out.push_back('>');
    else if (ent == "quot") out.push_back('"');
    else if (ent == "apos") out.push_back('\'');
    else if (ent.size() > 1 && ent[0] == '#') {
      uint32_t cp = 0;
      bool hex = ent[1] == 'x';
      std::string_view digits = ent.substr(hex ? 2 : 1);
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      // All digits must be consumed and at least one present, so "&#;" and "&#12a;" fail.
      if (ec != std::errc() || p != digits.data() + digits.size() || digits.empty())
        throw Unreadable("bad character reference");
      append_code_point(out, cp);
    } else {
      throw Unreadable("undefined entity");
    }
    i = semi + 1;
  }
}

// One cell element read in a single step: raw attribute values and the raw text of <v>.
struct FastCell {
  // Views into the scanner's buffer, valid only until the scanner next reads more input; `has_v`
  // separates an empty <v/> from a missing <v>.
  std::string_view r, s, t, v;
  bool has_v = false;
};

// Pull scanner over one part's inflated bytes. next() yields start tags, end tags and text; name,
// attributes and text stay as offsets or views into one buffer that is refilled, compacted and
// grown as reading proceeds. fast_cell() may consume whole plain cells before next() is called.
class Pull {
 public:
  // DONE is returned once the part is exhausted; TEXT covers both character data and CDATA.
  enum Type { START, END, TEXT, DONE };

  // The part must outlive the scanner, which keeps only a reference to it.
  explicit Pull(Entry& in) : in_(in), cap_(CHUNK * 2), data_(new char[cap_]) {}

  // Declarations are checked for their encoding and skipped, and comments are skipped. CDATA is
  // returned as raw text; any other "<!" construct, such as a document type declaration, is
  // refused.
  Type next() {
    for (;;) {
      if (pos_ == len_ && !fill()) return DONE;
      if (data_[pos_] != '<') return scan_text();
      // A lone '<' at the end of the part is truncated markup.
      if (!ensure(2)) throw Unreadable("truncated XML");
      char c = data_[pos_ + 1];
      if (c == '?') {
        size_t e = find_seq("?>", pos_ + 2);
        check_declaration(view(pos_, e));
        pos_ = e + 2;
        continue;
      }
      if (c == '!') {
        // May deliver fewer than 9 bytes near the end; the view below is clipped to what is
        // buffered.
        ensure(9);
        std::string_view head = view(pos_, std::min(len_, pos_ + 9));
        if (head.substr(0, 4) == "<!--") {
          // find_seq returns an absolute offset, so skipping past the comment is a plain
          // assignment.
          pos_ = find_seq("-->", pos_ + 4) + 3;
          continue;
        }
        if (head == "<![CDATA[") {
          size_t e = find_seq("]]>", pos_ + 9);
          cdata_ = true;
          // Offsets rather than a view, so fill() can rebase them if the buffer moves.
          tok_ = {pos_ + 9, e};
          pos_ = e + 3;
          return TEXT;
        }
        // Also reached for any other "<!" form, such as a conditional section.
        throw Unreadable("document type declarations are not accepted");
      }
      return scan_tag();
    }
  }

  // Local name of the current tag (any namespace prefix dropped).
  std::string_view name() const { return name_; }
  // True when the current start tag ends in "/>"; such elements get no END token.
  bool self_closing() const { return self_closing_; }

  // Calls f(local name, raw value) for every attribute of the current start tag.
  template <class F>
  void attrs(F&& f) const {
    // Values are returned raw, with quotes stripped but entities left encoded. A missing '=' or
    // quote, or an unterminated value, throws.
    std::string_view s = attrs_;
    size_t i = 0;
    while (i < s.size()) {
      while (i < s.size() && is_ws(s[i])) ++i;
      size_t n0 = i;
      while (i < s.size() && s[i] != '=' && !is_ws(s[i])) ++i;
      std::string_view an = s.substr(n0, i - n0);
      while (i < s.size() && is_ws(s[i])) ++i;
      if (i >= s.size() || s[i] != '=') {
        // Trailing whitespace leaves an empty name with nothing after it: the normal end of the
        // list.
        if (an.empty()) return;
        throw Unreadable("malformed attribute");
      }
      ++i;
      while (i < s.size() && is_ws(s[i])) ++i;
      if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) throw Unreadable("malformed attribute");
      char q = s[i++];
      size_t v0 = i;
      while (i < s.size() && s[i] != q) ++i;
      if (i >= s.size()) throw Unreadable("malformed attribute");
      f(local_name(an), s.substr(v0, i - v0));
      ++i;
    }
  }

  // Reads the next element when it is a plain cell (<c> with optional <f> and <v>, no CDATA,
  // comments or entities in attributes) held wholly in the buffer, and returns true. Otherwise
  // nothing is consumed and the element goes through next(). This is the hot path of a sheet.
  bool fast_cell(FastCell& fc) {
    // Tops up only when under 1 KiB is left; at the end of the part fill() returns false, which is
    // harmless here.
    if (len_ - pos_ < 1024) fill();
    const char* d = data_.get();
    // Works on a local index and commits to pos_ only on success, so any bail-out leaves the
    // element for next().
    size_t i = pos_, end = len_;
    while (i < end && is_ws(d[i])) ++i;
    // The third character must end the name, so "<col", "<cfRule" and similar are left to next().
    if (end - i < 4 || d[i] != '<' || d[i + 1] != 'c' || (d[i + 2] != ' ' && d[i + 2] != '>' && d[i + 2] != '/'))
      return false;
    i += 2;
    // Clears fields from the previous cell; on a bail-out the caller ignores whatever was partly
    // set.
    fc = FastCell{};
    bool closed = false;
    for (;;) {
      while (i < end && is_ws(d[i])) ++i;
      if (i >= end) return false;
      if (d[i] == '>') {
        ++i;
        break;
      }
      if (d[i] == '/') {
        if (i + 1 >= end || d[i + 1] != '>') return false;
        i += 2;
        closed = true;
        break;
      }
      size_t n0 = i;
      while (i < end && d[i] != '=' && !is_ws(d[i]) && d[i] != '>' && d[i] != '/') ++i;
      // Unquoted values, or attributes cut off by the buffer end, are left to the general path.
      if (i >= end || d[i] != '=' || i + 1 >= end || (d[i + 1] != '"' && d[i + 1] != '\'')) return false;
      std::string_view an(d + n0, i - n0);
      char q = d[i + 1];
      i += 2;
      // The closing quote must already be in the buffer, or nothing is consumed.
      const void* qe = std::memchr(d + i, q, end - i);
      if (!qe) return false;
      size_t v1 = static_cast<size_t>(static_cast<const char*>(qe) - d);
      std::string_view av(d + i, v1 - i);
      i = v1 + 1;
      // Only the single-letter attributes are kept, and values containing '&' bail out because
      // they would need decoding.
      if (an.size() == 1) {
        if (av.find('&') != std::string_view::npos) return false;
        if (an[0] == 'r') fc.r = av;
        else if (an[0] == 's') fc.s = av;
        else if (an[0] == 't') fc.t = av;
      } else if (an.find(':') != std::string_view::npos && local_name(an).size() == 1) {
        return false;  // a prefixed r, s or t: leave it to the general path
      }
    }
    // A self-closing cell skips this loop; otherwise children are read until "</c>".
    while (!closed) {
      while (i < end && is_ws(d[i])) ++i;
      // Four bytes are needed to tell "<v>", "<v/>", "<f…" and "</c>" apart.
      if (end - i < 4 || d[i] != '<') return false;
      // The value ends at the first '<', which must be "</v>"; a CDATA section or comment inside
      // <v> fails that test and goes to the general path.
      if (d[i + 1] == 'v' && d[i + 2] == '>') {
        i += 3;
        const void* lt = std::memchr(d + i, '<', end - i);
        if (!lt) return false;
        auto e = static_cast<size_t>(static_cast<const char*>(lt) - d);
        // Example: "<v>42</v>" gives v "42". The text stays raw; the caller decodes it when it
        // holds '&' or '\r'.
        if (end - e < 4 || std::memcmp(d + e, "</v>", 4) != 0) return false;
        fc.v = std::string_view(d + i, e - i);
        fc.has_v = true;
        i = e + 4;
      } else if (d[i + 1] == 'v' && d[i + 2] == '/' && d[i + 3] == '>') {
        fc.has_v = true;
        fc.v = {};
        i += 4;
      } else if (d[i + 1] == 'f' && (d[i + 2] == ' ' || d[i + 2] == '>' || d[i + 2] == '/')) {
        // The formula itself is not wanted; its text cannot hold a raw '<'.
        size_t j = i + 2;
        char q = 0;
        while (j < end && (q || d[j] != '>')) {
          if (q ? d[j] == q : (d[j] == '"' || d[j] == '\'')) q = q ? 0 : d[j];
          ++j;
        }
        if (j >= end) return false;
        // Tag ends with "/>": a formula with no text.
        if (d[j - 1] == '/') {
          i = j + 1;
        } else {
          // The formula text runs to the first '<', which must be "</f>"; otherwise the general
          // path handles the cell.
          const void* lt = std::memchr(d + j, '<', end - j);
          if (!lt) return false;
          auto e = static_cast<size_t>(static_cast<const char*>(lt) - d);
          if (end - e < 4 || std::memcmp(d + e, "</f>", 4) != 0) return false;
          i = e + 4;
        }
      } else if (d[i + 1] == '/' && d[i + 2] == 'c' && d[i + 3] == '>') {
        i += 4;
        break;
      } else {
        return false;
      }
    }
    // Commits the consumed cell only now, after every check has passed.
    pos_ = i;
    return true;
  }

  // Appends the current text token, decoded.
  void text_into(std::string& out) const {
    // CDATA content is appended unchanged; other text has references and line ends decoded.
    std::string_view raw = view(tok_.first, tok_.second);
    if (cdata_) out.append(raw);
    else append_xml_text(out, raw);
  }

 private:
  // The four XML whitespace characters only.
  static bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  // Views must not be kept across fill(), which may move or replace the buffer.
  std::string_view view(size_t from, size_t to) const { return std::string_view(data_.get() + from, to - from); }

  // Reads more of the part behind what is buffered; false at its end. Consumed bytes are
  // dropped first, and the buffer only grows for a token longer than what it holds.
  bool fill() {
    // Once the end is seen, no further reads are attempted.
    if (eof_) return false;
    // Compacts only when the free tail is under one chunk and something has been consumed: the
    // unread bytes move to the front and token offsets are shifted by the same amount.
    if (pos_ > 0 && cap_ - len_ < CHUNK) {
      std::memmove(data_.get(), data_.get() + pos_, len_ - pos_);
      len_ -= pos_;
      tok_.first -= std::min(tok_.first, pos_);
      tok_.second -= std::min(tok_.second, pos_);
      pos_ = 0;
    }
    // Bounds buffer growth: when 64 MiB are still unconsumed, the current token is refused instead
    // of doubling the buffer again.
    if (len_ - pos_ >= MAX_TOKEN) throw detail::TooLarge("单个文本或标记超过 " + std::to_string(MAX_TOKEN >> 20) + " MB");
    if (cap_ - len_ < CHUNK) {
      // Doubling keeps at least one chunk free for the read below.
      size_t ncap = cap_ * 2;
      std::unique_ptr<char[]> nd(new char[ncap]);
      std::memcpy(nd.get(), data_.get(), len_);
      data_ = std::move(nd);
      cap_ = ncap;
    }
    // Each read is one chunk at most; Entry enforces the part and workbook limits on it.
    size_t n = in_.read(data_.get() + len_, CHUNK);
    len_ += n;
    if (n == 0) eof_ = true;
    // Only the very first bytes of the part are inspected for a byte-order mark: a UTF-8 mark is
    // skipped, UTF-16 marks are refused.
    if (first_ && n > 0) {
      first_ = false;
      std::string_view head = view(0, std::min<size_t>(len_, 3));
      if (head == "\xEF\xBB\xBF") pos_ += 3;
      else if (head.substr(0, 2) == "\xFF\xFE" || head.substr(0, 2) == "\xFE\xFF")
        throw Unreadable("only UTF-8 workbook parts are read");
    }
    return n > 0;
  }

  // At least k bytes available from pos_ (false at the end of the part).
  bool ensure(size_t k) {
    while (len_ - pos_ < k)
      if (!fill()) return false;
    return true;
  }

  // Offset of `seq` at or after `from`, reading more as needed.
  size_t find_seq(std::string_view seq, size_t from) {
    size_t rel = from - pos_;
    for (;;) {
      // Searches the whole buffer, but starts at pos_ plus the offset carried over.
      size_t at = view(0, len_).find(seq, pos_ + rel);
      if (at != std::string_view::npos) return at;
      // After a miss, the next search restarts seq.size() bytes before the old end, so a sequence
      // split across two reads is still found.
      rel = len_ - pos_ > seq.size() ? len_ - pos_ - seq.size() : 0;
      if (!fill()) throw Unreadable("truncated XML");
    }
  }

  // Text runs up to the next '<' without consuming it, reading more input when none is buffered
  // yet.
  Type scan_text() {
    size_t rel = 0;
    for (;;) {
      const char* b = data_.get() + pos_ + rel;
      const void* lt = std::memchr(b, '<', len_ - pos_ - rel);
      if (lt) {
        auto e = static_cast<size_t>(static_cast<const char*>(lt) - data_.get());
        cdata_ = false;
        tok_ = {pos_, e};
        pos_ = e;
        return TEXT;
      }
      rel = len_ - pos_;
      // At the end of the part, whatever remains is returned as one last text token.
      if (!fill()) {
        cdata_ = false;
        tok_ = {pos_, len_};
        pos_ = len_;
        return TEXT;  // trailing whitespace after the root element
      }
    }
  }

  // Finds the '>' that ends the tag, skipping over quoted attribute values so a '>' inside one
  // does not end the tag early.
  Type scan_tag() {
    static const auto STOP = [] {
      std::array<bool, 256> t{};
      t['>'] = t['"'] = t['\''] = true;
      return t;
    }();
    size_t i = pos_ + 1;
    char q = 0;
    for (;;) {
      const char* d = data_.get();
      if (!q) {
        while (i < len_ && !STOP[static_cast<unsigned char>(d[i])]) ++i;
      } else {
        // Inside quotes, only the matching quote character matters.
        const void* e = i < len_ ? std::memchr(d + i, q, len_ - i) : nullptr;
        i = e ? static_cast<size_t>(static_cast<const char*>(e) - d) : len_;
      }
      if (i >= len_) {
        // Position kept relative to pos_ because fill() may move the buffer.
        size_t rel = i - pos_;
        if (!fill()) throw Unreadable("truncated XML");
        i = pos_ + rel;
        continue;
      }
      char c = d[i];
      // A closing quote returns to unquoted scanning; otherwise '>' ends the tag and a quote
      // starts a value.
      if (q) q = 0;
      else if (c == '>') break;
      else q = c;
      ++i;
    }
    // The tag's text without its angle brackets, e.g. `c r="A1"/` for `<c r="A1"/>`.
    std::string_view tag = view(pos_ + 1, i);
    pos_ = i + 1;
    // End tag: the name runs up to the first whitespace.
    if (!tag.empty() && tag[0] == '/') {
      size_t e = 1;
      while (e < tag.size() && !is_ws(tag[e])) ++e;
      name_ = local_name(tag.substr(1, e - 1));
      return END;
    }
    // The trailing '/' is removed so that `attrs_` holds only attributes.
    self_closing_ = !tag.empty() && tag.back() == '/';
    if (self_closing_) tag.remove_suffix(1);
    size_t e = 0;
    while (e < tag.size() && !is_ws(tag[e])) ++e;
    // An empty name, as in "<>" or "< c", is malformed.
    if (e == 0) throw Unreadable("malformed tag");
    name_ = local_name(tag.substr(0, e));
    // Begins with whitespace or is empty; attrs() skips that leading whitespace.
    attrs_ = tag.substr(e);
    return START;
  }

  // Only an "<?xml" declaration naming an encoding is checked; with no encoding named, UTF-8 is
  // assumed and the part is accepted.
  static void check_declaration(std::string_view decl) {
    size_t at = decl.find("encoding");
    if (decl.substr(0, 5) != "<?xml" || at == std::string_view::npos) return;
    size_t q = decl.find_first_of("\"'", at);
    if (q == std::string_view::npos) return;
    size_t qe = decl.find(decl[q], q + 1);
    // Compared case-insensitively, so "UTF-8" and "utf8" both pass.
    std::string enc = text::ascii_lower(decl.substr(q + 1, qe - q - 1));
    if (enc != "utf-8" && enc != "utf8") throw Unreadable("only UTF-8 workbook parts are read");
  }

  // Source of bytes; each read is charged to its limits.
  Entry& in_;
  size_t cap_;
  // Raw storage holding `len_` valid bytes, of which bytes from `pos_` on are unconsumed.
  std::unique_ptr<char[]> data_;
  size_t len_ = 0, pos_ = 0;
  bool eof_ = false, first_ = true;
  std::string_view name_, attrs_;
  bool self_closing_ = false, cdata_ = false;
  // Start and end offsets of the current TEXT token within the buffer.
  std::pair<size_t, size_t> tok_{0, 0};
};

// Character data must be valid UTF-8; a parser would refuse the part otherwise.
void check_utf8(std::string_view s) {
  // Shared strings are checked once here, at read time; sheet cells that reuse them are not
  // checked again.
  if (!text::valid_utf8(s)) throw Unreadable("invalid UTF-8 in workbook text");
}

// "_x000D_" style escapes of characters XML cannot carry.
std::string decode_x_escapes(std::string s) {
  // Each escape is exactly "_x" plus four hex digits plus "_": "_x000D_" gives a carriage return.
  // A high and low surrogate pair such as "_xD83D__xDE00_" combines to U+1F600, a lone surrogate
  // becomes U+FFFD, and text without "_x" is returned untouched.
  if (s.find("_x") == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  auto hex4 = [&](size_t at, uint32_t& v) {
    // Needs seven characters from `at`, with underscores in first and last place.
    if (at + 7 > s.size() || s[at] != '_' || s[at + 1] != 'x' || s[at + 6] != '_') return false;
    auto [p, ec] = std::from_chars(s.data() + at + 2, s.data() + at + 6, v, 16);
    return ec == std::errc() && p == s.data() + at + 6;
  };
  size_t i = 0;
  while (i < s.size()) {
    uint32_t v = 0;
    if (s[i] == '_' && hex4(i, v)) {
      i += 7;
      uint32_t lo = 0;
      if (v >= 0xD800 && v <= 0xDBFF && hex4(i, lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
        v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
        i += 7;
      } else if (v >= 0xD800 && v <= 0xDFFF) {
        v = 0xFFFD;
      }
      text::append_utf8(out, v);
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Workbook pieces

std::vector<CellValue> read_shared_strings(zip_t* z, zip_uint64_t index, uint64_t* budget) {
  // Shared strings are charged to the workbook budget like worksheets. Each <si> becomes one
  // entry, in order, so a cell's index points straight into the result.
  Entry e(z, index, MAX_PART_BYTES, budget);
  Pull x(e);
  std::vector<CellValue> out;
  std::string cur;
  bool in_si = false, in_t = false;
  // Depth of open phonetic-run elements; their <t> text is left out of the string.
  int rph = 0;
  for (Pull::Type t; (t = x.next()) != Pull::DONE;) {
    if (t == Pull::START) {
      std::string_view n = x.name();
      if (n == "sst") {
        x.attrs([&](std::string_view a, std::string_view v) {
          size_t count = 0;
          // The declared count only reserves space, capped at 2^20 entries so that a large claim
          // cannot force a large allocation.
          if (a == "uniqueCount" && std::from_chars(v.data(), v.data() + v.size(), count).ec == std::errc())
            out.reserve(std::min<size_t>(count, 1u << 20));
        });
      } else if (n == "si") {
        in_si = true;
        cur.clear();
        // An empty "<si/>" still takes its index, as an empty string.
        if (x.self_closing()) {
          out.push_back(CellValue::text(""));
          in_si = false;
        }
      } else if (n == "rPh") {
        if (!x.self_closing()) ++rph;
      } else if (n == "t") {
        // Only <t> directly in the item, outside phonetic runs, contributes text.
        in_t = in_si && rph == 0 && !x.self_closing();
      }
    } else if (t == Pull::END) {
      std::string_view n = x.name();
      if (n == "t") in_t = false;
      else if (n == "rPh") rph = std::max(0, rph - 1);
      else if (n == "si" && in_si) {
        // Validation runs before the "_x" escapes are decoded, so it sees the text exactly as the
        // part stored it.
        check_utf8(cur);
        out.push_back(CellValue::text(decode_x_escapes(cur)));
        in_si = false;
      }
    } else if (in_t) {
      x.text_into(cur);
    }
  }
  return out;
}

// The returned vector is indexed by cell style number, the position of each <xf> in <cellXfs>; 1
// means the style's number format shows a date.
std::vector<uint8_t> read_date_styles(zip_t* z, zip_uint64_t index) {
  std::unordered_map<int, std::string> custom;
  std::vector<int> xf_fmt;
  // A counter rather than a flag, so <xf> elements of <cellStyleXfs> and elsewhere are not
  // counted.
  int depth_cell_xfs = 0;
  parse_small(
      read_small(z, index),
      [&](std::string_view name, const XML_Char** attrs) {
        if (name == "numFmt") {
          auto id = attr_of(attrs, "numFmtId"), code = attr_of(attrs, "formatCode");
          // A non-numeric id reads as 0.
          if (id && code) custom[std::atoi(id->c_str())] = *code;
        } else if (name == "cellXfs") {
          ++depth_cell_xfs;
        } else if (name == "xf" && depth_cell_xfs > 0) {
          auto id = attr_of(attrs, "numFmtId");
          // An <xf> without a format id counts as format 0.
          xf_fmt.push_back(id ? std::atoi(id->c_str()) : 0);
        }
      },
      [&](std::string_view name) {
        if (name == "cellXfs") --depth_cell_xfs;
      });
  std::vector<uint8_t> is_date(xf_fmt.size(), 0);
  for (size_t i = 0; i < xf_fmt.size(); ++i) {
    auto c = custom.find(xf_fmt[i]);
    // A custom code registered under an id takes precedence over the built-in meaning of that id.
    is_date[i] = c != custom.end() ? detail::is_date_format_code(c->second) : detail::is_builtin_date_format(xf_fmt[i]);
  }
  return is_date;
}

// "2023-01-31", "2023-01-31T08:30:00Z", "08:30:00" as the cell kinds they denote; none otherwise.
std::optional<CellValue> iso_cell(const std::string& s) {
  // The field must be exactly `len` characters and all of them must parse.
  auto num_at = [&](size_t at, size_t len, int& v) {
    if (at + len > s.size()) return false;
    auto [p, ec] = std::from_chars(s.data() + at, s.data() + at + len, v);
    return ec == std::errc() && p == s.data() + at + len;
  };
  // Accepts "HH:MM:SS" with an optional fraction and 'Z'. The fraction is truncated or padded to
  // microseconds: ".5" gives 500000 and ".1234567" gives 123456. A numeric offset such as "+02:00"
  // is rejected.
  auto parse_time = [&](size_t at, Time& t) {
    if (!num_at(at, 2, t.hour) || s.size() < at + 8 || s[at + 2] != ':' || !num_at(at + 3, 2, t.minute) ||
        s[at + 5] != ':' || !num_at(at + 6, 2, t.second))
      return false;
    size_t i = at + 8;
    if (i < s.size() && s[i] == '.') {
      size_t d0 = ++i;
      int us = 0, digits = 0;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        if (digits < 6) { us = us * 10 + (s[i] - '0'); ++digits; }
        ++i;
      }
      if (i == d0) return false;
      while (digits++ < 6) us *= 10;
      t.microsecond = us;
    }
    if (i < s.size() && s[i] == 'Z') ++i;
    // The parse must reach the end of the string, and each field must be within its clock range.
    return i == s.size() && t.hour < 24 && t.minute < 60 && t.second < 60;
  };
  Date d;
  bool has_date = s.size() >= 10 && num_at(0, 4, d.year) && s[4] == '-' && num_at(5, 2, d.month) && s[7] == '-' &&
                  num_at(8, 2, d.day);
  if (has_date) {
    // Dates outside these ranges make the whole value unparsed, so the caller keeps it as text.
    if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) return std::nullopt;
    // A bare date of exactly ten characters; anything longer must continue with 'T' and a time.
    if (s.size() == 10) return CellValue::date(d);
    Time t;
    if (s[10] != 'T' || !parse_time(11, t)) return std::nullopt;
    return CellValue::datetime(DateTime{d, t});
  }
  Time t;
  if (parse_time(0, t)) return CellValue::time(t);
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Worksheets

struct Book {
  // Shared state across all sheets of one workbook; worksheet reading updates the counters and
  // budget.
  std::string src;        // file name, for progress reports
  int64_t rows_done = 0;  // rows of the sheets already read
  std::vector<CellValue> sst;  // each cell that uses one shares its text
  // From read_date_styles; empty when the workbook has no styles part.
  std::vector<uint8_t> date_xf;
  // Chooses the serial-date epoch used when converting date-styled numbers.
  bool date1904 = false;
  // Cell and row slots allocated so far across all sheets, checked against the byte-based
  // allowance.
  size_t slots = 0;
  uint64_t inflated = 0;  // bytes of the worksheets read before the current one
  uint64_t budget = MAX_BOOK_BYTES;  // what the big parts may still inflate to
};

// "AB12" -> column 28 (1-based); throws outside Excel's grid.
int64_t ref_column(std::string_view r) {
  // Example "AB12": A gives 1, then 1*26 + 2 = 28. Lowercase letters map to the same columns. The
  // row digits are parsed only for validation; just the column is returned.
  int64_t col = 0;
  size_t i = 0;
  while (i < r.size() && ((r[i] >= 'A' && r[i] <= 'Z') || (r[i] >= 'a' && r[i] <= 'z'))) {
    col = col * 26 + ((r[i] & ~0x20) - 'A' + 1);
    if (col > detail::MAX_COLS) throw Unreadable("cell reference outside the grid");
    ++i;
  }
  // Requires at least one letter and at least one digit after them.
  if (i == 0 || i == r.size()) throw Unreadable("malformed cell reference");
  int64_t row = 0;
  for (; i < r.size(); ++i) {
    if (r[i] < '0' || r[i] > '9') throw Unreadable("malformed cell reference");
    row = row * 10 + (r[i] - '0');
    if (row > detail::MAX_ROWS) throw Unreadable("cell reference outside the grid");
  }
  if (row < 1) throw Unreadable("malformed cell reference");
  return col;
}

// Surrounding XML whitespace is ignored and the number must lie in 0..max. With an empty
// shared-string table, max is -1, so every index is refused.
int64_t parse_index(std::string_view v, int64_t max, const char* what) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\n' || v.front() == '\r')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
  int64_t n = -1;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || n < 0 || n > max) throw Unreadable(what);
  return n;
}

// A stored number: integer when written without point or exponent, else real; none if not a number.
std::optional<CellValue> number_cell(std::string_view v) {
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  const char* b = v.data();
  const char* e = b + v.size();
  if (v.find_first_of(".eE") == std::string_view::npos) {
    int64_t n = 0;
    auto [p, ec] = std::from_chars(b, e, n);
    if (ec == std::errc() && p == e) return CellValue::integer(n);
    // Only integer overflow falls through to the real parse; other failures mean the text is not a
    // number.
    if (ec != std::errc::result_out_of_range || p != e) return std::nullopt;
  }
  double d = 0;
  auto [p, ec] = std::from_chars(b, e, d);
  if (ec != std::errc() || p != e || !std::isfinite(d)) return std::nullopt;
  return CellValue::real(d);
}

// Counts `more` cell slots against what the bytes read so far allow.
void charge(Book& book, size_t more, uint64_t bytes) {
  book.slots += more;
  if (book.slots > detail::slot_budget(book.inflated + bytes)) throw detail::TooLarge(detail::slots_what());
}

// Only growth of the row is charged. Example: a row of 2 cells receiving column index 5 is charged
// 4 slots and resized to 6, leaving empty cells in between; writing into an existing slot costs
// nothing.
void place(Book& book, std::vector<Row>& rows, size_t r, size_t c, CellValue v, uint64_t bytes) {
  Row& row = rows[r];
  if (c >= row.size()) {
    charge(book, c + 1 - row.size(), bytes);
    if (c == row.size()) {
      row.push_back(std::move(v));
      return;
    }
    row.resize(c + 1);
  }
  row[c] = std::move(v);
}

// Kinds of stored cell value, chosen by the cell's t attribute.
enum CellType { NUM, SHARED, INLINE, STR, ERR, BOOL, ISO };

// Absent, "n" or unknown types all read as numbers.
CellType cell_type(std::string_view t) {
  if (t == "s") return SHARED;
  if (t == "str") return STR;
  if (t == "inlineStr") return INLINE;
  if (t == "e") return ERR;
  if (t == "b") return BOOL;
  if (t == "d") return ISO;
  return NUM;
}

// The value of one cell from its type, style and raw <v> text (already decoded) or inline text.
CellValue cell_value(const Book& book, CellType type, int64_t style, bool has_v, std::string_view v,
                     const std::string* inline_text) {
  CellValue val;
  switch (type) {
    case SHARED:
      if (has_v) {
        // The largest valid index is the table size minus one.
        auto i = parse_index(v, static_cast<int64_t>(book.sst.size()) - 1, "shared string index out of range");
        return book.sst[static_cast<size_t>(i)];
      }
      return val;
    case INLINE:
      // Inline <is> text wins over <v>; only inline text has its "_x" escapes decoded here.
      if (inline_text) val = CellValue::text(decode_x_escapes(*inline_text));
      else if (has_v) val = CellValue::text(std::string(v));
      break;
    case STR:
    case ERR:
      // Cached formula strings and error codes both come through as text.
      if (has_v) val = CellValue::text(std::string(v));
      break;
    case BOOL:
      if (has_v) {
        std::string t = text::trim(v);
        // After trimming, only "1" or "true" is true; any other value is false.
        val = CellValue::boolean(t == "1" || t == "true");
      }
      break;
    case ISO:
      if (has_v) {
        auto c = iso_cell(text::trim(v));
        // An ISO value that does not parse is kept as its original text.
        val = c ? *c : CellValue::text(std::string(v));
      }
      break;
    case NUM:
      if (has_v && !v.empty()) {
        auto n = number_cell(v);
        if (!n) {
          val = CellValue::text(std::string(v));
        } else if (style >= 0 && static_cast<size_t>(style) < book.date_xf.size() &&
                   book.date_xf[static_cast<size_t>(style)]) {
          double d = n->kind() == CellKind::Integer ? static_cast<double>(n->as_integer()) : n->as_real();
          auto dt = detail::ooxml_serial(d, book.date1904);
          // When the serial cannot be converted, the number is kept as it is.
          return dt ? *dt : *n;
        } else {
          return std::move(*n);
        }
      }
      break;
  }
  // Text from <v> or inline strings is validated here, after decoding.
  if (val.kind() == CellKind::Text) check_utf8(val.as_text());
  return val;
}

// Last row number of a <dimension ref="A1:H1000">, to size the row list once; 0 when unusable.
size_t dimension_rows(std::string_view ref) {
  // Example: "A1:H1000" gives 1000, and "B7" gives 7. The result only reserves row capacity,
  // clamped to the grid.
  size_t colon = ref.rfind(':');
  std::string_view last = colon == std::string_view::npos ? ref : ref.substr(colon + 1);
  size_t d = last.find_first_of("0123456789");
  if (d == std::string_view::npos) return 0;
  size_t n = 0;
  auto [p, ec] = std::from_chars(last.data() + d, last.data() + last.size(), n);
  return ec == std::errc() ? std::min<size_t>(n, detail::MAX_ROWS) : 0;
}

// Streams one worksheet part: fast_cell takes plain cells inside an open row, and everything else
// goes through next() with the flags below. Rows are numbered from 1 and stored at index row-1,
// with gaps as empty rows; slots are charged against the workbook as they are created.
Sheet read_worksheet(zip_t* z, zip_uint64_t index, Book& book) {
  Entry e(z, index, MAX_PART_BYTES, &book.budget);
  Pull x(e);
  Sheet sh;
  auto& rows = sh.rows;
  // Flags: inside <sheetData>, inside <c>, collecting <v> text, inside <is>, collecting <t> text,
  // and whether <v> or <is> appeared in the current cell.
  bool in_data = false, in_cell = false, in_v = false, in_is = false, in_t = false, has_v = false, has_is = false;
  int rph = 0;
  int64_t row_no = 0;  // 1-based number of the current row
  int64_t col_no = 0;  // 1-based column of the last cell
  bool in_row = false;
  CellType type = NUM;
  int64_t style = -1;
  // Buffers reused across cells: the <v> text, the inline-string text, and scratch space for
  // decoding fast-path values.
  std::string v, is_text, decoded;

  // Every cell goes through here, so position checks and slot charging happen once per cell.
  auto put = [&](CellValue val) {
    // A <row> opened inside a cell resets the position before the cell ends: no place for it.
    if (row_no < 1 || col_no < 1) throw Unreadable("cell outside a row");
    place(book, rows, static_cast<size_t>(row_no - 1), static_cast<size_t>(col_no - 1), std::move(val), e.total());
  };
  auto set_column = [&](std::string_view r) {
    // A cell without r takes the column after the previous cell, starting at 1 in a new row.
    col_no = r.empty() ? col_no + 1 : ref_column(r);
    if (col_no > detail::MAX_COLS) throw Unreadable("cell outside the grid");
  };

  size_t width_hint = 0;  // rows of one sheet tend to be alike: size each new row like the last
  auto start_row = [&](int64_t r) {
    // The width of the row being left updates the hint before switching rows.
    if (row_no > 0) width_hint = std::max(width_hint, rows[static_cast<size_t>(row_no - 1)].size());
    row_no = r;
    col_no = 0;
    // Rows up to r are created and charged; a row number below the current count reuses the
    // existing row.
    if (static_cast<size_t>(r) > rows.size()) {
      charge(book, static_cast<size_t>(r) - rows.size(), e.total());  // empty rows cost memory too
      rows.resize(static_cast<size_t>(r));
    }
    Row& row = rows[static_cast<size_t>(r - 1)];
    if (row.capacity() < width_hint) row.reserve(width_hint);
    // Reports progress every 16384 rows, numbered across all sheets read so far.
    if ((r & 0x3FFF) == 0) progress::reading(book.src, book.rows_done + r);
  };

  for (;;) {
    // The fast path runs only between cells of an open row; inside a cell, the general path must
    // finish it.
    if (in_row && !in_cell) {
      FastCell fc;
      while (x.fast_cell(fc)) {
        set_column(fc.r);
        std::string_view raw = fc.v;
        // Raw values are decoded only when they hold a reference or a carriage return, which is
        // rare for numbers and shared-string indexes.
        if (raw.find_first_of("&\r") != std::string_view::npos) {
          decoded.clear();
          append_xml_text(decoded, raw);
          raw = decoded;
        }
        put(cell_value(book, cell_type(fc.t), fc.s.empty() ? -1 : parse_index(fc.s, INT32_MAX, "bad style index"),
                       fc.has_v, raw, nullptr));
      }
    }
    Pull::Type t = x.next();
    if (t == Pull::DONE) break;
    if (t == Pull::TEXT) {
      // Text outside <v> and a collected <t> (whitespace, phonetic runs, formulas) is dropped.
      if (in_v) x.text_into(v);
      else if (in_t) x.text_into(is_text);
      continue;
    }
    std::string_view n = x.name();
    if (t == Pull::START) {
      // Before <sheetData>, only the sheet data start and the dimension hint matter.
      if (!in_data) {
        if (n == "sheetData") {
          // A self-closing <sheetData/> means the sheet has no rows.
          if (x.self_closing()) break;
          in_data = true;
        } else if (n == "dimension") {
          x.attrs([&](std::string_view a, std::string_view val) {
            if (a == "ref") rows.reserve(dimension_rows(val));
          });
        }
        continue;
      }
      if (n == "c") {
        // A cell is only accepted inside an open row.
        if (!in_row) throw Unreadable("cell outside a row");
        std::string_view r;
        type = NUM;
        style = -1;
        x.attrs([&](std::string_view a, std::string_view val) {
          if (a == "r") r = val;
          else if (a == "t") type = cell_type(val);
          else if (a == "s") style = parse_index(val, INT32_MAX, "bad style index");
        });
        set_column(r);
        v.clear();
        is_text.clear();
        has_v = has_is = false;
        rph = 0;
        // A self-closing cell still occupies its slot, as an empty value.
        if (x.self_closing()) put(CellValue());
        else in_cell = true;
      } else if (n == "row") {
        int64_t r = 0;
        x.attrs([&](std::string_view a, std::string_view val) {
          if (a == "r") {
            r = parse_index(val, detail::MAX_ROWS, "row number outside the grid");
            if (r < 1) throw Unreadable("row number outside the grid");
          }
        });
        // A row without r follows the previous one.
        if (!r) r = row_no + 1;
        if (r > detail::MAX_ROWS) throw Unreadable("row number outside the grid");
        start_row(r);
        // A self-closing row creates the row but leaves no row open for cells.
        in_row = !x.self_closing();
      } else if (in_cell) {
        if (n == "v") {
          has_v = true;
          in_v = !x.self_closing();
        } else if (n == "is") {
          has_is = true;
          in_is = !x.self_closing();
        } else if (n == "rPh" && in_is) {
          if (!x.self_closing()) ++rph;
        } else if (n == "t" && in_is && rph == 0) {
          in_t = !x.self_closing();
        }
      }
    } else {  // END
      // End tags before the sheet data are ignored.
      if (!in_data) continue;
      if (n == "v") in_v = false;
      else if (n == "t") in_t = false;
      else if (n == "rPh") rph = std::max(0, rph - 1);
      else if (n == "is") in_is = false;
      else if (n == "c" && in_cell) {
        // The cell is emitted at its end tag, once all of its children have been seen.
        put(cell_value(book, type, style, has_v, v, has_is ? &is_text : nullptr));
        in_cell = in_v = in_is = in_t = false;
      } else if (n == "row") {
        in_row = false;
      } else if (n == "sheetData") {
        // Stopping here leaves the rest of the part uninflated and uncharged.
        break;  // nothing after the cell data is needed
      }
    }
  }
  // Bytes of this sheet become part of the base that later sheets' slot allowance is measured
  // against.
  book.inflated += e.total();
  return sh;
}

}  // namespace

// Reads the custom property named by own_files::PROPERTY through a plain text search. It returns
// "" when the file cannot be opened, the property is absent or any error occurs, and "?" when the
// property exists with empty text.
std::string own_role(const std::string& path) {
  try {
    int err = 0;
    ZipPtr z(zip_open(path.c_str(), ZIP_RDONLY, &err));
    if (!z) return "";
    auto idx = locate(z.get(), "docProps/custom.xml");
    if (!idx) return "";
    const std::string xml = read_small(z.get(), *idx);
    // The workbook layer writes the property as one element:
    //   <property fmtid="…" pid="2" name="Quorvix"><vt:lpwstr>role</vt:lpwstr></property>
    const std::string name = std::string("name=\"") + own_files::PROPERTY + "\"";
    size_t at = xml.find(name);
    if (at == std::string::npos) return "";
    // The first '>' closes the property's start tag and the second closes its value element's
    // start tag; the value runs from there to the next "</".
    size_t open = xml.find('>', xml.find('>', at) + 1);
    size_t close = xml.find("</", open);
    if (open == std::string::npos || close == std::string::npos) return "";
    std::string role;
    append_xml_text(role, std::string_view(xml).substr(open + 1, close - open - 1));
    return role.empty() ? "?" : role;
  } catch (...) {
    return "";
  }
}

// Reads package relationships, then the workbook part for sheet names and the date system, then
// shared strings and styles. It then reads each listed worksheet in workbook order; chart sheets
// and other non-worksheet sheets are skipped.
std::vector<Sheet> detail::read_xlsx(const std::string& path) {
  int err = 0;
  ZipPtr z(zip_open(path.c_str(), ZIP_RDONLY, &err));
  if (!z) throw Unreadable("not a zip archive");

  // The workbook part is named by the package relationships; "xl/workbook.xml" when they are missing.
  std::string wb_path = "xl/workbook.xml";
  // The relationship of type officeDocument names the workbook part and replaces the default.
  for (const auto& [id, rel] : read_rels(z.get(), "_rels/.rels", ""))
    if (type_is(rel.type, "officeDocument")) wb_path = rel.target;
  auto wb_idx = locate(z.get(), wb_path);
  if (!wb_idx) throw Unreadable("no workbook part");
  size_t slash = wb_path.rfind('/');
  std::string wb_dir = slash == std::string::npos ? "" : wb_path.substr(0, slash + 1);
  // Example: "xl/workbook.xml" has its relationships in "xl/_rels/workbook.xml.rels".
  std::string wb_rels = wb_dir + "_rels/" + wb_path.substr(wb_dir.size()) + ".rels";
  auto rels = read_rels(z.get(), wb_rels, wb_dir);

  Book book;
  struct Listed {
    std::string name, rid;
  };
  std::vector<Listed> listed;
  parse_small(read_small(z.get(), *wb_idx), [&](std::string_view name, const XML_Char** attrs) {
    if (name == "workbookPr") {
      auto d = attr_of(attrs, "date1904");
      // Accepts "1" or any case of "true"; when absent, the 1900 date system applies.
      book.date1904 = d && (*d == "1" || text::ascii_lower(*d) == "true");
    } else if (name == "sheet") {
      auto n = attr_of(attrs, "name");
      std::optional<std::string> rid;
      // The sheet's relationship id is the prefixed attribute such as r:id; a bare "id" attribute
      // is not taken.
      for (int i = 0; attrs[i]; i += 2) {
        std::string_view an = attrs[i];
        if (an != "id" && local_name(an) == "id" && an.find(':') != std::string_view::npos) rid = attrs[i + 1];
      }
      // Sheets lacking a name or a relationship id are left out.
      if (n && rid) listed.push_back({*n, *rid});
    }
  });

  // Defaults in the workbook's folder apply when the relationships name no such parts.
  std::string sst_path = wb_dir + "sharedStrings.xml", styles_path = wb_dir + "styles.xml";
  for (const auto& [id, rel] : rels) {
    if (type_is(rel.type, "sharedStrings")) sst_path = rel.target;
    else if (type_is(rel.type, "styles")) styles_path = rel.target;
  }
  // Shared strings are read before any sheet, so they spend the workbook budget first.
  if (auto i = locate(z.get(), sst_path)) book.sst = read_shared_strings(z.get(), *i, &book.budget);
  if (auto i = locate(z.get(), styles_path)) book.date_xf = read_date_styles(z.get(), *i);

  std::string src = detail::base_name(path);
  book.src = src;
  std::vector<Sheet> out;
  // Archive indexes of worksheet parts already read.
  std::set<zip_uint64_t> taken;
  for (const auto& s : listed) {
    auto r = rels.find(s.rid);
    // Relationships that are missing or not of worksheet type are skipped silently.
    if (r == rels.end() || !type_is(r->second.type, "worksheet")) continue;  // chart and dialog sheets
    auto idx = locate(z.get(), r->second.target);
    if (!idx) throw Unreadable("missing worksheet part");
    // Each sheet has a part of its own; one part listed many times would be read as many times.
    if (!taken.insert(*idx).second) throw Unreadable("worksheet part listed twice");
    Sheet sh = read_worksheet(z.get(), *idx, book);
    // Feeds the progress numbering of the next sheet.
    book.rows_done += static_cast<int64_t>(sh.rows.size());
    sh.name = s.name;
    sh.src = src;
    out.push_back(std::move(sh));
  }
  return out;
}

}  // namespace rd_io
