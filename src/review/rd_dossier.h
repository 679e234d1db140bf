// The retention dossier: the documents an enterprise must keep for inspection when it claims the
// super deduction, each with what this run already produced or backs up, and the package zip.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace rd_result {
struct Result;
}

namespace rd_dossier {

// One line of the checklist. state is "已生成", "有依据", "需准备" or "不适用".
struct Item {
  std::string code;   // A1 ... C5
  std::string group;  // the situation it applies to
  std::string name;   // the document
  std::string state;
  std::string note;   // what this run found
  std::string basis;  // the policy clause
  std::string how;    // how to prepare it
};

// The fixed part of an item, as the policy guide lists it.
struct ItemDef {
  const char* code;
  const char* group;
  const char* name;
  const char* basis;
  const char* how;
};
extern const ItemDef ITEMS_A[7];  // own, entrusted, cooperative and centralised R&D
extern const ItemDef ITEMS_B[7];  // overseas entrustment
extern const ItemDef ITEMS_C[5];  // general requirements
// ITEMS_A, ITEMS_B, ITEMS_C joined, 19 items.
extern const std::vector<ItemDef> ALL_ITEMS;

// The retention period statement (its ** emphasis marks are part of the text).
extern const char* const RETENTION;

// The 19 items in table order, each with its state and note decided from the result's facts.
std::vector<Item> assess(const rd_result::Result& res);

struct Stats {
  std::vector<std::pair<std::string, int>> by_state;  // states in order of first appearance
  int to_prepare = 0;                                 // items in state "需准备"
};
Stats stats(const std::vector<Item>& items);

// Writes the checklist workbook "备查资料清单" to `path` (folders created, file replaced);
// returns the path. The export puts it under "备查" as checklist_name(year).
std::string checklist_name(const std::string& year);
std::string write_checklist(const std::string& path, const std::vector<Item>& items,
                            const std::string& year = "", const std::string& company = "");

// The archive's name: "研发费用申报包_{year}.zip" (or "研发费用申报包.zip" without a year).
std::string zip_name(const std::string& year);
// Packs every file under `outdir` (subfolders included, paths relative with "/") into
// zip_name(year) inside `outdir`, replacing an earlier
// archive and leaving it out of itself; returns the archive's path. Temporary files of writes
// cut short and symbolic links are never packed. `written` are the files this export wrote: each
// must go in, else std::runtime_error names it. With `only_written`, the archive holds those files
// and whatever else lies in the subfolders they were written into, nothing more of `outdir`.
// File-system errors throw.
std::string zip_package(const std::string& outdir, const std::string& year = "",
                        const std::vector<std::string>& written = {}, bool only_written = false);

}  // namespace rd_dossier
