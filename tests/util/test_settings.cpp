/*
 * Checks how the settings file is read. Vendor name, address and phone each fall back to a
 * placeholder default. given() lists only what a file supplied. settings_path takes the file from
 * the QUORVIX_SETTINGS environment variable or else beside the executable. vendor() reads the file
 * once and keeps the result. ledger_notes_from is resolved against the settings file's folder.
 */
#include "util/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

using test_support::TempDir;
using test_support::write_file;

TEST(Settings, LoadTakesNonBlankTextsAndKeepsPlaceholdersOtherwise) {
  const settings::Vendor d = settings::defaults();
  struct Case {
    const char* what;
    const char* json;  // nullptr: no file at all
    settings::Vendor want;
  };
  // A missing file, malformed JSON or a non-object gives all defaults. Otherwise each field is
  // replaced only by a trimmed, non-blank string, and a leading UTF-8 byte order mark is skipped.
  const Case cases[] = {
      {"no file", nullptr, d},
      {"broken json", "{\"vendor_name\": ", d},
      {"not an object", "[\"甲\"]", d},
      {"all three",
       "{\"vendor_name\":\"甲服务社\",\"vendor_address\":\"某市某路 1 号\",\"vendor_phone\":\"400-000-0000\"}",
       {"甲服务社", "某市某路 1 号", "400-000-0000"}},
      {"only the phone, trimmed", "{\"vendor_phone\":\"  010-1 \"}", {d.name, d.address, "010-1"}},
      {"blank and non-text values ignored", "{\"vendor_name\":\"　 \",\"vendor_address\":12,\"vendor_phone\":null}", d},
      {"byte order mark", "\xEF\xBB\xBF{\"vendor_name\":\"乙\"}", {"乙", d.address, d.phone}},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh folder, so the no-file case cannot see a file left by another case.
    TempDir dir;
    const auto path = dir / "quorvix-settings.json";
    if (c.json) write_file(path, c.json);
    const settings::Vendor got = settings::load(path.string());
    EXPECT_EQ(got.name, c.want.name) << c.what;
    EXPECT_EQ(got.address, c.want.address) << c.what;
    EXPECT_EQ(got.phone, c.want.phone) << c.what;
  }
  // An empty path also yields the defaults.
  EXPECT_EQ(settings::load("").name, d.name);
}

TEST(Settings, PlaceholdersAreNeutralAndNotEmpty) {
  const settings::Vendor d = settings::defaults();
  for (const std::string& s : {d.name, d.address, d.phone}) {
    EXPECT_FALSE(s.empty());
    // rfind with position 0 only tests for a prefix: every placeholder starts with a full-width
    // opening parenthesis.
    EXPECT_EQ(s.rfind("（", 0), 0u) << s;
  }
}

TEST(Settings, GivenListsOnlyWhatAFileGaveInLineOrder) {
  const settings::Vendor d = settings::defaults();
  struct Case {
    settings::Vendor v;
    std::vector<std::string> given;
  } cases[] = {
      {d, {}},
      {{"甲公司", d.address, d.phone}, {"甲公司"}},
      {{d.name, "北京市", "400-1"}, {"北京市", "400-1"}},
      {{"甲公司", "北京市", "400-1"}, {"甲公司", "北京市", "400-1"}},
      {{"", "", ""}, {}},
  };
  // given keeps the fields that differ from the placeholders, in name, address, phone order, and
  // leaves empty strings out.
  for (const auto& c : cases) EXPECT_EQ(settings::given(c.v), c.given) << c.v.name << c.v.address << c.v.phone;
}

TEST(Settings, EnvironmentNamesTheFileAndVendorReadsItOnce) {
  TempDir dir;
  const auto path = dir / "mine.json";
  write_file(path, "{\"vendor_name\":\"丙科技\"}");
  ::setenv("QUORVIX_SETTINGS", path.c_str(), 1);
  // The environment variable is taken as the path exactly as given.
  EXPECT_EQ(settings::settings_path(), path.string());
  const settings::Vendor& first = settings::vendor();
  EXPECT_EQ(first.name, "丙科技");
  // Later changes to the file do not reach a running program.
  write_file(path, "{\"vendor_name\":\"丁\"}");
  EXPECT_EQ(settings::vendor().name, "丙科技");
  // vendor() returns the same object on every call, so the file rewritten above has no effect.
  EXPECT_EQ(&settings::vendor(), &first);
  ::unsetenv("QUORVIX_SETTINGS");
}

TEST(Settings, DefaultPathIsBesideTheExecutable) {
  ::unsetenv("QUORVIX_SETTINGS");
  const std::string p = settings::settings_path();
  ASSERT_FALSE(p.empty());
  const std::filesystem::path got(p);
  EXPECT_EQ(got.filename(), "quorvix-settings.json");
  // equivalent compares the folders as filesystem entries, so different spellings of the same
  // folder still match.
  EXPECT_TRUE(std::filesystem::equivalent(got.parent_path(), QUORVIX_BINARY_DIR));
}

TEST(Settings, LedgerNotesFromIsTakenBesideTheSettingsFile) {
  struct Case {
    const char* what;
    const char* json;  // nullptr: no file at all
    std::string want;  // "{dir}" stands for the settings file's folder
  };
  // An absolute path is kept as is. A relative one is trimmed and joined to the settings file's
  // folder. Anything else gives "".
  const Case cases[] = {
      {"no file", nullptr, ""},
      {"broken json", "{\"ledger_notes_from\": ", ""},
      {"key missing", "{\"vendor_name\":\"甲\"}", ""},
      {"blank", "{\"ledger_notes_from\":\"  \"}", ""},
      {"not a text", "{\"ledger_notes_from\":1}", ""},
      {"absolute", "{\"ledger_notes_from\":\"/srv/样式/研发支出辅助账样式.xlsx\"}", "/srv/样式/研发支出辅助账样式.xlsx"},
      {"relative, trimmed", "{\"ledger_notes_from\":\" 样式/附件.xls \"}", "{dir}/样式/附件.xls"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / "quorvix-settings.json";
    if (c.json) write_file(path, c.json);
    std::string want = c.want;
    // "{dir}" is five characters long, so substr(5) keeps the rest starting at its slash.
    if (want.rfind("{dir}", 0) == 0) want = dir.str() + want.substr(5);
    EXPECT_EQ(settings::load_ledger_notes_from(path.string()), want) << c.what;
  }
  EXPECT_EQ(settings::load_ledger_notes_from(""), "");
}
