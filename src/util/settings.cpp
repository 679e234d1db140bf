/*
 * Reads vendor details and a workbook path from the JSON settings file that settings_path locates
 * (environment variable, else beside the executable). load and load_ledger_notes_from each open
 * and parse the file on their own, without exceptions, and _take keeps only trimmed, non-blank
 * strings. vendor() and ledger_notes_from() cache their result in a function-local static on first
 * call.
 */
#include "util/settings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <windows.h>
#endif

#include "util/text.h"
#include "util/text_path.h"

namespace settings {

namespace {

const char* const FILE_NAME = "quorvix-settings.json";

// Leaves `into` untouched when the key is absent, not a string, or trims to nothing, so a value
// like "  " keeps the placeholder.
void _take(const nlohmann::json& doc, const char* key, std::string& into) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return;
  std::string v = text::trim(it->get<std::string>());
  if (!v.empty()) into = std::move(v);
}

}  // namespace

Vendor defaults() { return Vendor{"（服务商名称）", "（服务商地址）", "（服务电话）"}; }

std::vector<std::string> given(const Vendor& v) {
  const Vendor d = defaults();
  std::vector<std::string> out;
  // A value equal to its placeholder counts as not given: a file repeating the default name yields
  // only address and phone.
  for (const auto& [value, placeholder] : {std::pair{&v.name, &d.name}, {&v.address, &d.address}, {&v.phone, &d.phone}})
    if (!value->empty() && *value != *placeholder) out.push_back(*value);
  return out;
}

#ifdef _WIN32
// The environment and the program's own name in UTF-16, as UTF-8 text.
std::string settings_path() {
  if (const wchar_t* env = ::_wgetenv(L"QUORVIX_SETTINGS"); env && *env) return text::path_str(env);
  // Starts at MAX_PATH characters and doubles while the name fills the whole buffer, since n equal
  // to the size means truncation; n of 0 is failure.
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0) return "";
    if (n < exe.size()) {
      exe.resize(n);
      break;
    }
    exe.resize(exe.size() * 2);
  }
  return text::path_str(std::filesystem::path(exe).parent_path() / FILE_NAME);
}
#else
std::string settings_path() {
  if (const char* env = std::getenv("QUORVIX_SETTINGS"); env && *env) return env;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return "";
  return (exe.parent_path() / FILE_NAME).string();
}
#endif

Vendor load(const std::string& path) {
  Vendor v = defaults();
  if (path.empty()) return v;
  std::ifstream in(text::to_path(path), std::ios::binary);
  if (!in) return v;
  // Without exceptions: a broken file must not stop the program from starting.
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  // With exceptions off a parse error shows as a discarded value; a top-level array or number is
  // refused as well.
  if (doc.is_discarded() || !doc.is_object()) return v;
  _take(doc, "vendor_name", v.name);
  _take(doc, "vendor_address", v.address);
  _take(doc, "vendor_phone", v.phone);
  return v;
}

const Vendor& vendor() {
  // Read once per process; later edits to the file or environment are not seen.
  static const Vendor v = load(settings_path());
  return v;
}

std::string load_ledger_notes_from(const std::string& path) {
  if (path.empty()) return "";
  std::ifstream in(text::to_path(path), std::ios::binary);
  if (!in) return "";
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return "";
  std::string from;
  _take(doc, "ledger_notes_from", from);
  if (from.empty()) return "";
  const std::filesystem::path p = text::to_path(from);
  // A relative name like "notes/a.xlsx" resolves against the settings file's folder, not the
  // working directory.
  return p.is_relative() ? text::path_str(text::to_path(path).parent_path() / p) : from;
}

const std::string& ledger_notes_from() {
  static const std::string from = load_ledger_notes_from(settings_path());
  return from;
}

}  // namespace settings
