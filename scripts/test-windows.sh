#!/usr/bin/env bash
# Runs the Windows build (build-win/quorvix-cli.exe, from scripts/build-windows.sh) under Wine and
# holds it against the Linux build, which reads both packages back:
#   1. the demo books in a folder with a Chinese name and a space: the same summary (CRLF and the
#      line naming the output folder aside), the same workbooks with the same cell values, the
#      same zip entries;
#   2. the same books under a path longer than 200 characters: read and exported the same way;
#   3. a user rules file under %APPDATA%\Quorvix (a Chinese folder name) is found: the summary
#      equals the Linux one with the same file, and differs from the one without it.
#   4. the window, installed by its installer into a fresh prefix under Xvfb: the installer
#      installs silently (files, shortcuts, the installed-apps entry); the web-view backend loads
#      libwebview.dll, finds no WebView2 runtime and the native window says so in its top line;
#      the native window, driven by a file of actions, shows the figures of the Linux summary
#      for the demo books and a fixture and for a batch of both, and its buttons' actions are
#      recorded; pictures of its pages go to build-win/screenshots/; the uninstaller removes what
#      was installed and leaves the books, the decisions and %APPDATA%\Quorvix alone.
# Exits non-zero on any mismatch; prints "skipped: wine cannot start" and exits 0 only when Wine
# is missing or cannot start.
#   bash scripts/test-windows.sh
# Environment: QUORVIX_LINUX_BUILD (default build) is the Linux build folder; quorvix-cli and
# package_cells are built there when missing or out of date.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
LIN=${QUORVIX_LINUX_BUILD:-build}
EXE=$ROOT/build-win/quorvix-cli.exe
JOBS=${JOBS:-2}

[ -f "$EXE" ] || { echo "no $EXE: run scripts/build-windows.sh first" >&2; exit 1; }

wine=$(command -v wine64 || command -v wine || true)
if [ -z "$wine" ]; then
  echo "skipped: wine cannot start (not installed)"
  exit 0
fi
# A prefix of its own, kept beside the build: the first start creates it (some seconds).
export WINEPREFIX=${QUORVIX_WINEPREFIX:-$ROOT/build-win/wineprefix}
export WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
if ! timeout 300 "$wine" cmd /c echo wine-ok 2>/dev/null | tr -d '\r' | grep -qx wine-ok; then
  echo "skipped: wine cannot start"
  exit 0
fi

# The Linux side.
if [ ! -f "$LIN/CMakeCache.txt" ]; then
  cmake -S . -B "$LIN" -DCMAKE_BUILD_TYPE=Release -DQUORVIX_GUI=OFF -DQUORVIX_TESTS=ON >/dev/null
fi
cmake --build "$LIN" -j"$JOBS" --target quorvix-cli package_cells >/dev/null
LCLI=$ROOT/$LIN/quorvix-cli
CELLS=$ROOT/$LIN/package_cells
[[ "$LIN" = /* ]] && LCLI=$LIN/quorvix-cli && CELLS=$LIN/package_cells

T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
failures=0
mkdir -p "$T/none"  # APPDATA without a rules file, on both sides
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
ok() { echo "ok: $*"; }

# Z: is the Unix root in every Wine prefix.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
# Runs the .exe through cmd with APPDATA set (Wine sets its own from the prefix otherwise); an
# empty first argument leaves it as Wine has it. Standard output without the CRs.
RUN_BAT=$T/run.bat
printf '@echo off\r\nif not "%%~1"=="" set "APPDATA=%%~1"\r\n%%2 %%3 %%4 %%5 %%6 %%7 %%8 %%9\r\n' >"$RUN_BAT"
run_win() {  # appdata (Windows path or ""), arguments...
  local appdata=$1
  shift
  "$wine" cmd /c "$(winpath "$RUN_BAT")" "${appdata:-}" "$(winpath "$EXE")" "$@" 2>"$T/win.err" | tr -d '\r'
}
# The summary as compared: without the line naming the output folder.
summary() { grep -v '^已导出 ' "$1" || true; }

# Both sides of one case: the books copied to $1/lin/<name> and $1/win/<name>, exported there.
compare_case() {  # label, base folder, folder name
  local label=$1 base=$2 name=$3
  local lin_books=$base/lin/$name win_books=$base/win/$name
  mkdir -p "$lin_books" "$win_books"
  cp examples/demo-books/* "$lin_books/"
  cp examples/demo-books/* "$win_books/"
  local lout=$T/$label.lin.out wout=$T/$label.win.out
  if ! APPDATA=$T/none "$LCLI" "$lin_books" >"$lout" 2>"$T/$label.lin.err"; then
    fail "$label: the Linux build failed"
    cat "$T/$label.lin.err"
    return
  fi
  if ! run_win "$(winpath "$T/none")" "$(winpath "$win_books")" >"$wout"; then
    fail "$label: the Windows build failed under Wine"
    cat "$T/win.err"
    return
  fi
  if diff <(summary "$lout") <(summary "$wout") >"$T/$label.summary.diff"; then
    ok "$label: summary identical ($(wc -l <"$lout") lines)"
  else
    fail "$label: summaries differ"
    head -40 "$T/$label.summary.diff"
  fi
  grep -q '^已导出 ' "$wout" || fail "$label: the Windows build reported no export"

  local lpkg wpkg
  lpkg=$(find "$lin_books" -mindepth 1 -maxdepth 1 -type d -name '研发费用申报包_*' | head -1)
  wpkg=$(find "$win_books" -mindepth 1 -maxdepth 1 -type d -name '研发费用申报包_*' | head -1)
  if [ -z "$lpkg" ] || [ -z "$wpkg" ]; then
    fail "$label: package folder missing (Linux: ${lpkg:-none}, Windows: ${wpkg:-none})"
    return
  fi
  if diff <(cd "$lpkg" && find . -type f | LC_ALL=C sort) <(cd "$wpkg" && find . -type f | LC_ALL=C sort) \
    >"$T/$label.files.diff"; then
    ok "$label: same $(cd "$wpkg" && find . -type f | wc -l) files in the package"
  else
    fail "$label: the packages hold different files"
    cat "$T/$label.files.diff"
  fi
  if "$CELLS" "$lpkg" >"$T/$label.lin.cells" && "$CELLS" "$wpkg" >"$T/$label.win.cells"; then
    if cmp -s "$T/$label.lin.cells" "$T/$label.win.cells"; then
      ok "$label: every cell of $(grep -c '^== ' "$T/$label.win.cells") workbooks identical ($(wc -l <"$T/$label.win.cells") lines)"
    else
      fail "$label: workbook cells differ"
      diff "$T/$label.lin.cells" "$T/$label.win.cells" | head -40
    fi
  else
    fail "$label: a workbook could not be read back"
  fi
  local lzip wzip
  lzip=$(find "$lpkg" -maxdepth 1 -name '*.zip' | head -1)
  wzip=$(find "$wpkg" -maxdepth 1 -name '*.zip' | head -1)
  if [ -n "$lzip" ] && [ -n "$wzip" ] &&
    diff <(python3 -c 'import sys,zipfile; print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$lzip") \
      <(python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; print("\n".join(sorted(z.namelist())))' "$wzip") \
      >"$T/$label.zip.diff"; then
    ok "$label: zip entries identical, archive intact"
  else
    fail "$label: zip archives differ or are damaged"
    cat "$T/$label.zip.diff" 2>/dev/null | head -20
  fi
}

# 1. A Chinese folder name with a space.
compare_case demo "$T/one" "账套 演示"

# 2. A full path longer than 200 characters (counted as Windows counts them, in UTF-16 units).
long=$T/long
utf16_units() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | wc -c | awk '{print $1 / 2}'; }
parts=("研发费用 归集资料" "客户档案_2024年度_长路径测试" "一二三四五六七八九十一二三四五六七八九十"
  "some ascii folder name with spaces" "再深一层的文件夹 名称" "abcdefghijklmnopqrstuvwxyz0123456789")
k=0
while [ "$(utf16_units "$(winpath "$long/win/账套 演示")")" -le 200 ]; do
  long=$long/${parts[$((k % ${#parts[@]}))]}
  k=$((k + 1))
done
units=$(utf16_units "$(winpath "$long/win/账套 演示")")
if [ "$units" -le 200 ]; then
  fail "the long path is only $units characters"
else
  echo "long path: $units characters"
  compare_case long "$long" "账套 演示"
fi

# 3. The user rules file under %APPDATA%\Quorvix.
rule='{"委托": "other"}'
mkdir -p "$T/rules/lin/Quorvix" "$T/rules/应用 数据/Quorvix"
printf '%s' "$rule" >"$T/rules/lin/Quorvix/rules_user.json"
printf '%s' "$rule" >"$T/rules/应用 数据/Quorvix/rules_user.json"
books="$T/one/lin/账套 演示"
APPDATA=$T/rules/lin "$LCLI" --no-export "$books" >"$T/rules.lin.out"
APPDATA=$T/none "$LCLI" --no-export "$books" >"$T/norules.lin.out"
run_win "$(winpath "$T/rules/应用 数据")" --no-export "$(winpath "$T/one/win/账套 演示")" >"$T/rules.win.out" ||
  fail "rules: the Windows build failed under Wine"
if cmp -s "$T/rules.lin.out" "$T/norules.lin.out"; then
  fail "rules: the rule changes nothing, so the check would prove nothing"
elif diff "$T/rules.lin.out" "$T/rules.win.out" >"$T/rules.diff"; then
  ok "rules: %APPDATA%\\Quorvix\\rules_user.json applied, summary identical"
else
  fail "rules: summaries differ with the user rules file"
  head -20 "$T/rules.diff"
fi

# 4. The window.
gui_start=$(date +%s)
bash "$ROOT/scripts/test-windows-gui.sh" "$LCLI" || failures=$((failures + 1))
echo "window checks took $(($(date +%s) - gui_start)) s"

if [ "$failures" -gt 0 ]; then
  echo "$failures Windows check(s) failed"
  exit 1
fi
echo "all Windows checks passed"
