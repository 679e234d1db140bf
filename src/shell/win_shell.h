// What both Windows windows (the web view and the native one) need of the system: UTF-8 and
// UTF-16 conversion, the shell's file dialogs, opening a file or folder with the program Windows
// associates with it, the error message box. Windows only.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include "shell/webview.h"

namespace win_shell {

std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& w);
std::string utf8(const wchar_t* w);

// The folder dialog (IFileOpenDialog with FOS_PICKFOLDERS) owned by `owner`, titled `title`,
// opening at `start` when that is a folder. nullopt when cancelled; throws std::runtime_error when
// the dialog cannot be created. COM must be initialised on the calling thread (apartment).
webview::Paths folder_dialog(HWND owner, const std::string& title, const std::string& start);
// The same dialog for several files, with `filters` in order.
webview::Paths files_dialog(HWND owner, const std::string& title, const std::vector<webview::FileFilter>& filters,
                            const std::string& start);
// One file, with `filters` in order (the previous package, a workbook or a zip).
webview::Paths file_dialog(HWND owner, const std::string& title, const std::vector<webview::FileFilter>& filters,
                           const std::string& start);

// Opens `path` (a folder in Explorer, a page in the default browser, a workbook in Excel) with
// the shell's default verb. Returns false when the shell refused.
bool shell_open(const std::string& path);

// A modal prompt for one line of text owned by `owner`, `initial` filled in: the text entered, or
// nullopt when cancelled or closed.
std::optional<std::string> ask_text(HWND owner, const std::string& title, const std::string& prompt,
                                    const std::string& initial);

// The user interface font (Microsoft YaHei UI, else the system's message font) at `points` for
// `dpi`; the caller deletes it.
HFONT ui_font(int dpi, int points = 9, bool bold = false);
// The DPI of `hwnd`'s monitor (96 when the system cannot tell).
int dpi_of(HWND hwnd);

// A modal message box with the error icon and an OK button.
void error_box(HWND owner, const std::string& title, const std::string& text);

// The folder of the running executable ("" when unknown).
std::string exe_dir();

}  // namespace win_shell
