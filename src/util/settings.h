// Program settings shown to users: the service vendor's name, postal address and telephone
// (home page, report footer, start-up failure message). They are read once from the JSON file
// "quorvix-settings.json" beside the executable, or from the file named by $QUORVIX_SETTINGS,
// with the keys "vendor_name", "vendor_address" and "vendor_phone" (and "ledger_notes_from", the
// official ledger-style workbook the ledgers' fill-in notes come from). Anything missing, empty or
// unreadable keeps its neutral placeholder; reading never throws.
#pragma once
#include <string>
#include <vector>

namespace settings {

struct Vendor {
  std::string name;
  std::string address;
  std::string phone;
};

// Placeholders used when no settings file gives a value.
Vendor defaults();

// The values of `v` that a settings file gave (name, address, telephone, in this order),
// without the placeholders: a vendor line shows these, or nothing when the list is empty.
std::vector<std::string> given(const Vendor& v);

// The settings file in force: $QUORVIX_SETTINGS when set and not empty, else
// "quorvix-settings.json" in the executable's folder ("" when that folder is unknown).
std::string settings_path();

// The vendor read from `path`: each key that holds a non-blank text replaces its placeholder.
// A missing file, broken JSON or a non-object document gives the placeholders.
Vendor load(const std::string& path);

// The vendor of this process, read from settings_path() on first use and kept.
const Vendor& vendor();

// The official ledger-style workbook named by the key "ledger_notes_from" of the settings file at
// `path` (the fill-in notes under every ledger are copied from it): a relative path is taken from
// the settings file's folder; "" when the file, the key or a non-blank text is missing.
std::string load_ledger_notes_from(const std::string& path);

// The same for this process, read from settings_path() on first use and kept.
const std::string& ledger_notes_from();

}  // namespace settings
