// Removal of the internet-zone marks ("Zone.Identifier" streams) that a browser download puts on
// files and an unpacker passes on to everything it unpacks. A web-view backend built on .NET
// refuses to load marked assemblies, so the marks must go before the backend loads.
//
// Where the file system has no alternate data streams, an archive unpacked from a Windows machine
// carries the marks as ordinary files named "{file}:Zone.Identifier"; the same scan removes those.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace rd_unblock {

// Folders under the root that hold the backend's .NET interop assemblies. The GTK + WebKitGTK
// backend loads no .NET assembly, so there is nothing to search.
const std::vector<std::string>& interop_dirs();

// The root of the search: the folder that holds the running program ("" when unknown).
std::string root();

// Searches `dirs` under `root` (each with all its sub-folders; a missing folder is skipped) and,
// for every file ending in ".dll" or ".exe" (case ignored), deletes "{file}:Zone.Identifier"
// when it exists. Returns how many marks were deleted. Never throws: a mark that cannot be
// deleted is passed over, any other failure ends the search with the count so far.
int unblock_in(const std::filesystem::path& root, const std::vector<std::string>& dirs);

// unblock_in(root(), interop_dirs()).
int unblock();

// Deletes the mark of every file in `dir` and its sub-folders, whatever the kind of file: what an
// unpacked download of the program holds, or a folder a user names. Returns how many marks were
// deleted; never throws, and a missing folder counts 0.
int unblock_folder(const std::filesystem::path& dir);

// The line printed by the maintenance command: "解除了 {count} 个文件的网络来源标记".
std::string report(int count);

}  // namespace rd_unblock
