// Program settings shown to users: the service vendor's name, postal address and telephone
// (home page, report footer, start-up failure message). They are read once from the JSON file
// "quorvix-settings.json" beside the executable, or from the file named by $QUORVIX_SETTINGS,
// with the keys "vendor_name", "vendor_address" and "vendor_phone". Anything missing, empty or
// unreadable keeps its neutral placeholder; reading never throws.
#pragma once
#include <string>

namespace settings {

struct Vendor {
  std::string name;
  std::string address;
  std::string phone;
};

// Placeholders used when no settings file gives a value.
Vendor defaults();

// The settings file in force: $QUORVIX_SETTINGS when set and not empty, else
// "quorvix-settings.json" in the executable's folder ("" when that folder is unknown).
std::string settings_path();

// The vendor read from `path`: each key that holds a non-blank text replaces its placeholder.
// A missing file, broken JSON or a non-object document gives the placeholders.
Vendor load(const std::string& path);

// The vendor of this process, read from settings_path() on first use and kept.
const Vendor& vendor();

}  // namespace settings
