// Risk check ("风险体检"): a registry of 24 policy rules run over one finished analysis.
// Each rule reads a flattened, read-only view of the Result and returns at most one Finding:
// a conclusion, its specifics, the policy basis and the corrective action.
#pragma once
#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "util/level.h"

namespace rd_result {
struct Result;
}

namespace rd_check {

// One hit of one rule. `level` is red, yellow or green; `code` is the rule's code
// (R01 ... G24). Texts are Chinese and may hold "**" emphasis pairs, which belong to the text.
struct Finding {
  level::Level level = level::Level::Yellow;
  std::string code;
  std::string title;
  std::string detail;
  std::string basis;
  std::string action;

  Finding() = default;
  Finding(level::Level level_, std::string code_, std::string title_, std::string detail_ = {},
          std::string basis_ = {}, std::string action_ = {})
      : level(level_),
        code(std::move(code_)),
        title(std::move(title_)),
        detail(std::move(detail_)),
        basis(std::move(basis_)),
        action(std::move(action_)) {}

  // Text form for logs: "<RED R01 title>".
  std::string str() const;
  bool operator==(const Finding&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Finding& f);

// The check context, built once per run from the Result (defined in rd_check.cpp).
struct Context;

// A rule reads the context and returns a finding or nothing.
using RuleFn = std::optional<Finding> (*)(const Context&);

// One registry entry. `level` documents the rule's usual severity; run() does not use it.
struct RuleEntry {
  std::string code;
  level::Level level;
  RuleFn fn;
};

// The registration wrapper: `rule("R01", Level::Red)(r_industry)` appends the entry to the
// registry and hands the function back unchanged. Rules register once, in code order.
struct Registrar {
  std::string code;
  level::Level level;
  RuleFn operator()(RuleFn fn) const;
};
Registrar rule(std::string code, level::Level level);

// The registry in execution order (R01..R10, Y11..Y20, G21..G24).
const std::vector<RuleEntry>& registry();

// Number of rules in force; always equal to registry().size().
inline constexpr int TOTAL_RULES = 24;

// Runs every registered rule over the Result and returns the findings sorted stably by
// (level rank, code). A rule that throws becomes the yellow "规则 {code} 执行失败" finding
// under its own code, and the other rules still run. Never throws because of a rule.
std::vector<Finding> run(const rd_result::Result& res);

// Same as run() over a given list of rules (the engine without the built-in registry).
std::vector<Finding> run_rules(const rd_result::Result& res, const std::vector<RuleEntry>& rules);

// How many findings of each level.
level::Counts summary(const std::vector<Finding>& findings);

// The risk-check workbook of the package, "风险体检报告_{year}.xlsx": every finding with its
// level, specifics, basis and action, printed landscape. Returns the path written.
std::string file_name(const std::string& year);
std::string write_workbook(const std::string& path, const std::vector<Finding>& findings, const std::string& year);

}  // namespace rd_check
