// Sheet kind detection: finds the header row of a sheet (also under title lines and as a
// two-layer header), maps the columns to field keys by their synonyms and decides, by score,
// which kind of table the sheet is. Nothing here raises on sheet content.
#pragma once
#include <cstdint>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/rd_io.h"

namespace rd_adapters {

// One column key and its header patterns, tried in this order (case-sensitive, searched in
// the trimmed header text; anchored patterns must match the whole text).
struct Synonyms {
  std::string_view key;
  std::vector<std::string_view> patterns;
  // Tried only after every pattern failed, on the texts and on their plain form: names such as
  // a line counter "序号" that stand in for the key only when nothing better exists.
  std::vector<std::string_view> fallback = {};
};
// The 27 column keys, in table order.
extern const std::vector<Synonyms> SYN;

// What a sheet is: one of the nine kinds detection tells apart, one the pipeline recognises by
// itself (the to-confirm list put back, the other-information sheet), or unknown.
enum class SheetKind : std::uint8_t {
  Voucher, Kmye, Payroll, Timesheet, Depr, Amort, Material, Contract, Project,
  Decisions, Unknown, Extra,
};

// One sheet kind: the keys it needs, the keys that raise its score and the words in the sheet
// name, file name or title lines that hint at it.
struct Kind {
  SheetKind kind;
  std::vector<std::string_view> required;
  std::vector<std::string_view> optional;
  std::vector<std::string_view> hints;
};
// The nine kinds, in the order that breaks equal scores.
extern const std::vector<Kind> KINDS;

// Every kind with its key (as text dumps and logs name it) and its display name, in enum order.
struct KindName {
  SheetKind kind;
  std::string_view key;
  std::string_view cn;
};
extern const std::vector<KindName> KIND_CN;
// The display name of a kind: "凭证序时簿 / 明细账".
std::string kind_cn(SheetKind kind);
// The key of a kind: "voucher".
std::string_view kind_key(SheetKind kind);

// Column key -> 0-based column index, or nullopt when no header matched the key.
using Cols = std::map<std::string, std::optional<size_t>>;

// What one sheet is and where its fields are.
struct Detection {
  SheetKind kind = SheetKind::Unknown;  // one of KINDS, Unknown, or one the pipeline sets
  std::string why;                   // reason shown to the user
  Cols cols;                         // all 27 keys once a kind was chosen; empty otherwise
  size_t hi = 0;                     // index of the last header row; data starts at hi + 1
  std::vector<std::string> header;   // header texts of the chosen candidate, one per column
  int score = 0;                     // winning score, 0 when nothing matched
  // The account code was found by the values of a column headed 科目 / 会计科目, whose names
  // beside it are then leaf names as a rule.
  bool code_from_values = false;

  // Column of a key, nullopt when unmapped or unknown.
  std::optional<size_t> col(std::string_view key) const;
};

// The kind and column map of a sheet. Deterministic; never raises.
Detection detect(const rd_io::Sheet& sheet);

// The data rows below the header (pointers into sheet.rows, sheet order), without blank rows and
// without total / subtotal / carried-forward rows (recognised by their first three cells).
std::vector<const rd_io::Row*> data_rows(const rd_io::Sheet& sheet, const Detection& det);
// The test data_rows applies to each row below the header: not blank, not a total row.
bool is_data_row(const rd_io::Row& row);

// The cell of `row` in the column mapped to `key`; an empty text cell when the key is unmapped
// or the row is too short. The reference stays valid as long as the row does.
const rd_io::CellValue& get(const rd_io::Row& row, const Detection& det, std::string_view key);

// Each key -> the column `detail::match` finds for it in the header texts, or nullopt.
Cols map_cols(const std::vector<std::string>& header, const std::vector<std::string_view>& keys);
// All 27 keys of SYN.
Cols map_cols(const std::vector<std::string>& header);

// ---- Steps of `detect`, exposed for testing and for readers of other sheet shapes. ----

// Index of the best-scoring row (detail::score_header) among the first `limit` rows; earlier
// wins ties; 0 if all are 0.
size_t find_header(const std::vector<rd_io::Row>& rows, size_t limit = 12);
// Rows hi and hi + 1 merged as a two-layer header ("借方" over "金额" -> "借方金额"), or nullopt
// when row hi has no holes between its labels or either row is missing/empty.
std::optional<std::vector<std::string>> merge_two_layer(const std::vector<rd_io::Row>& rows, size_t hi);

struct Candidate {
  std::vector<std::string> header;
  size_t hi = 0;
};
// The single-layer header at find_header(rows); then rows hi and hi + 1 merged (with hi one
// lower) when that recognises strictly more keys; then rows hi - 1 and hi merged (hi unchanged:
// the names stood in the row above) when that recognises at least one key and no fewer than the
// single layer, whose lower labels the merge prefixes away.
std::vector<Candidate> header_candidates(const std::vector<rd_io::Row>& rows);

// Steps of `detect` that only the tests call from outside the module.
namespace detail {

// Column of a key: patterns in list order, each scanning the headers left to right; the first
// non-empty header a pattern matches wins, so pattern order outranks column order. When none
// matches, the same again on the headers stripped of separators ("-", "_", "/", "·", blanks)
// and bracketed currency marks ("（本币）", "(元)"); then the key's fallback names.
std::optional<size_t> match(const std::vector<std::string>& header, std::string_view key);
// How much a row looks like a header: 0 with fewer than 3 non-empty cells, else the number of
// non-numeric texts of at most 14 characters.
int score_header(const rd_io::Row& row);
// Number of the 27 keys that `match` finds in the header.
int recognized(const std::vector<std::string>& header);

}  // namespace detail

}  // namespace rd_adapters
