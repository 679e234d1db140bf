// Removal of internet-zone marks, on marks stored as ordinary "{file}:Zone.Identifier" files.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/rd_unblock.h"
#include "test_support.h"

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

namespace {

// The file gets placeholder content, and its mark sits beside it under the same name plus the
// suffix.
void mark(const fs::path& file) {
  write_file(file, "MZ");
  fs::path m = file;
  m += ":Zone.Identifier";
  write_file(m, "[ZoneTransfer]\nZoneId=3\n");
}

// A file counts as marked only while that sibling mark file exists.
bool marked(const fs::path& file) {
  fs::path m = file;
  m += ":Zone.Identifier";
  return fs::exists(m);
}

}  // namespace

TEST(Unblock, DeletesMarksOfAssembliesInTheSearchedFoldersOnly) {
  TempDir root;
  struct Case {
    const char* file;
    bool removed;
  };
  // Extensions match regardless of case, subfolders of a searched folder count at any depth, and
  // only the listed folders are walked.
  const Case cases[] = {
      {"lib/a.dll", true},
      {"lib/deep/er/B.DLL", true},
      {"lib/tool.Exe", true},
      {"lib/readme.txt", false},    // not an assembly
      {"lib/dll", false},           // no extension at all
      {"loader/x64/c.dll", true},
      {"other/d.dll", false},       // folder not searched
      {"e.exe", false},             // root itself not searched
  };
  for (const auto& c : cases) {
    fs::create_directories((root / c.file).parent_path());
    mark(root / c.file);
  }
  // An assembly without a mark adds nothing to the count.
  write_file(root / "lib/f.dll", "MZ");  // an assembly without a mark counts for nothing

  // The folder "missing" does not exist and must be skipped without failing.
  int count = rd_unblock::unblock_in(root.path(), {"lib", "loader", "missing"});

  int expected = 0;
  for (const auto& c : cases) {
    // The bool adds 1 per removed case, so five true entries make the expected count 5.
    expected += c.removed;
    EXPECT_EQ(marked(root / c.file), !c.removed) << c.file;
    EXPECT_TRUE(fs::exists(root / c.file)) << "the file itself must stay: " << c.file;
  }
  EXPECT_EQ(count, expected);
  // Marks already removed are not counted again.
  EXPECT_EQ(rd_unblock::unblock_in(root.path(), {"lib", "loader"}), 0) << "second run finds nothing";
}

TEST(Unblock, NeverFailsAndSearchesNothingForThisBackend) {
  // This backend searches no folders, so unblock has nothing to do and returns 0.
  EXPECT_TRUE(rd_unblock::interop_dirs().empty());
  EXPECT_EQ(rd_unblock::unblock(), 0);
  // An empty root, a nonexistent root, and a file standing where a folder is expected all give 0
  // rather than throwing.
  EXPECT_EQ(rd_unblock::unblock_in("", {"lib"}), 0);
  EXPECT_EQ(rd_unblock::unblock_in("/nonexistent/quorvix-root", {"lib"}), 0);
  TempDir root;
  write_file(root / "lib", "a file where a folder was expected");
  EXPECT_EQ(rd_unblock::unblock_in(root.path(), {"lib"}), 0);
  // report puts the count into one fixed sentence.
  EXPECT_EQ(rd_unblock::report(3), "解除了 3 个文件的网络来源标记");
}

TEST(Unblock, FolderLosesTheMarksOfAllItsFilesAtAnyDepth) {
  TempDir root;
  // Here every marked file loses its mark, whatever its extension, including a file with no
  // extension.
  const char* files[] = {"quorvix-cli.exe", "说明.txt", "sub/deeper/book.xlsx", "sub/plain"};
  for (const char* f : files) {
    fs::create_directories((root / f).parent_path());
    mark(root / f);
  }
  write_file(root / "unmarked.dll", "MZ");

  // Four marked files give 4; the unmarked dll is not counted.
  EXPECT_EQ(rd_unblock::unblock_folder(root.path()), 4);
  for (const char* f : files) {
    EXPECT_FALSE(marked(root / f)) << f;
    EXPECT_TRUE(fs::exists(root / f)) << "the file itself must stay: " << f;
  }
  EXPECT_TRUE(fs::exists(root / "unmarked.dll"));
  EXPECT_EQ(rd_unblock::unblock_folder(root.path()), 0) << "second run finds nothing";
  // A missing path and a plain file both give 0.
  EXPECT_EQ(rd_unblock::unblock_folder(root / "missing"), 0);
  EXPECT_EQ(rd_unblock::unblock_folder(root / "unmarked.dll"), 0) << "a file is no folder";
}
