// The HTML report: one self-contained page in Chinese (no external style sheet, script, font or
// image) that puts the conclusions first, then the computation, then the evidence. The desktop
// window shows it and inserts its bar right after the one `<body>` tag; the export writes it as
// "研发费用归集报告_{year}.html". Every text taken from the data passes through `esc`.
#pragma once
#include <array>
#include <string>
#include <string_view>

namespace rd_result {
struct Result;
}

namespace rd_report {

// The report's file name in the package: "研发费用归集报告_{year}.html".
std::string file_name(const std::string& year);

// One colour or font token of the style sheet (a custom property on :root).
struct Token {
  const char* name;
  const char* value;
};
// The fifteen tokens, in style-sheet order.
extern const std::array<Token, 15> TOKENS;

// The bar fill of one expense category in the composition chart.
struct BarColor {
  const char* cat;
  const char* fill;
};
// One per key of rd_classify::CATS, in that order.
extern const std::array<BarColor, 8> BAR_COLORS;
// The fill for a category key; the gold of `other` for a key that is not a category.
std::string_view bar_color(std::string_view cat);

// The whole style sheet written into the page's `style` element: the :root tokens, then the rules.
const std::string& style_sheet();

// The page for one analysis. Never throws on content: missing parts empty their block.
std::string build(const rd_result::Result& res);

// Text escaped for HTML: & < > " ' become &amp; &lt; &gt; &quot; &#x27;; invalid UTF-8 becomes
// U+FFFD.
std::string esc(std::string_view v);
// Characters of a long data text (a summary) shown in the page, and kept in its tooltip.
inline constexpr size_t LONG_TEXT_SHOWN = 200;
inline constexpr size_t LONG_TEXT_TITLE = 32767;
// esc(v) when v has at most `shown` characters; else its first `shown` characters and "…", with
// the text (cut at LONG_TEXT_TITLE) in a `title` attribute.
std::string clipped(std::string_view v, size_t shown = LONG_TEXT_SHOWN);

// Escaped like `esc`, with the emphasis marks of the program's own texts rendered: each
// "**…**" pair becomes <b>…</b>, a mark without its partner is dropped.
std::string rich(std::string_view v);

// An amount with comma thousands separators and two decimals, minus sign kept ("-1,234.50").
std::string money(double x);

// ---- Fragments: each returns the HTML placed under one block of the page (possibly ""). The
// page is built from them; they are published for the tests. ----
namespace detail {

// Level counts of the risk check and the dossier's to-prepare count as badges under the title.
std::string head_badges(const rd_result::Result& res);
// Four key-figure cards (form figures when there is a form, collection figures otherwise).
std::string kpis(const rd_result::Result& res);
// The levelled warnings, red first; an info line when there is none.
std::string alerts(const rd_result::Result& res);
// The lines still to confirm (and those the user settled) with their source and state, "" when
// there is none (the block is then left out); the window turns this table into a form.
std::string todo(const rd_result::Result& res);
// Bar chart of the category totals, largest first.
std::string cat_rank(const rd_result::Result& res);
// The explained steps of the other-expense limit.
std::string limit_steps(const rd_result::Result& res);
// The bridge from the booked R&D figure to the deduction, and its balance checks.
std::string caliber(const rd_result::Result& res);
// The key rows of A107012 and the form's checks.
std::string form_summary(const rd_result::Result& res);
// The "上年结转" block: what last year's carry-forward changed, and the amortisation schedule.
std::string carry(const rd_result::Result& res);
// Where the form's figures go when filing (version, row 51's destination, the A000000 item, the
// prepayment row), from the year table.
std::string filing_guidance(const rd_result::Result& res);
// One row per auxiliary ledger (project × expenditure type).
std::string projects(const rd_result::Result& res);
// The risk-check counts and one block per finding.
std::string findings(const rd_result::Result& res);
// The hours-based personnel split, or the missing-timesheet alert.
std::string alloc(const rd_result::Result& res);
// The high-tech indicators with their verdicts.
std::string hitech(const rd_result::Result& res);
// The retention checklist with its state counts.
std::string dossier(const rd_result::Result& res);
// Every sheet read with its detected kind (a head row only when none was read).
std::string detected(const rd_result::Result& res);
// The first 400 voucher entries with category, project and reason.
std::string entries(const rd_result::Result& res);
}  // namespace detail

// Voucher lines the page lists; the rest are in the exported ledgers.
inline constexpr std::size_t ENTRY_LIMIT = 400;

}  // namespace rd_report
