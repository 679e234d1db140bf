#!/usr/bin/env bash
# The window on Windows, under Wine and Xvfb, as a user gets it: installed by
# build-win/Quorvix-Setup-{version}-x64.exe into a fresh Wine prefix whose fonts map Microsoft
# YaHei UI to Noto Sans CJK. Called by scripts/test-windows.sh with the Linux quorvix-cli, whose
# summaries the window's result panel must equal.
#   bash scripts/test-windows-gui.sh build/quorvix-cli
# Pictures of the window (home, progress, result, batch) are left in build-win/screenshots/.
# Exits non-zero on any mismatch.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
LCLI=${1:?the Linux quorvix-cli}
OUT=$ROOT/build-win
VERSION=$(sed -nE 's/^project\(quorvix VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
SETUP=$OUT/Quorvix-Setup-$VERSION-x64.exe
SHOTS=$OUT/screenshots
[ -f "$SETUP" ] || { echo "no $SETUP: run scripts/build-windows.sh first" >&2; exit 1; }
wine=$(command -v wine64 || command -v wine)

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
ok() { echo "ok: $*"; }

T=$(mktemp -d)
XPID=""
cleanup() {
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi
  if [ -n "$XPID" ]; then kill "$XPID" 2>/dev/null || true; fi
  rm -rf "$T"
}
trap cleanup EXIT

# A display of its own.
for n in $(seq 71 99); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { DISPLAY_NUM=$n; break; }
done
Xvfb ":$DISPLAY_NUM" -screen 0 1280x900x24 -nolisten tcp >"$T/xvfb.log" 2>&1 &
XPID=$!
export DISPLAY=":$DISPLAY_NUM"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$DISPLAY_NUM" ] && break; sleep 0.1; done

# A fresh prefix: its user folders are folders of its own, not links to this machine's home,
# and no menu entries or desktop files are made for this machine.
export WINEPREFIX=$OUT/wineprefix-gui
export WINEDEBUG=-all
# No debugger waiting on a crash: the check fails instead of hanging.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;winedbg.exe=d;mscoree=d;mshtml=d"
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
timeout 300 "$wine" wineboot -i >/dev/null 2>&1 || true
wineserver -w
for link in "$WINEPREFIX"/drive_c/users/*/*; do
  if [ -L "$link" ]; then rm "$link" && mkdir -p "$link"; fi
done
cat >"$T/fonts.reg" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]
"Microsoft YaHei UI"="Noto Sans CJK SC"
"Microsoft YaHei"="Noto Sans CJK SC"
"MS Shell Dlg"="Noto Sans CJK SC"
"MS Shell Dlg 2"="Noto Sans CJK SC"
"Tahoma"="Noto Sans CJK SC"
REG
"$wine" regedit "$T/fonts.reg"
wineserver -w

winpath() { printf 'Z:%s' "${1//\//\\}"; }
USERDIR=$(ls -d "$WINEPREFIX"/drive_c/users/*/ | grep -v '/Public/$' | head -1)
INST=$USERDIR/AppData/Local/Programs/Quorvix
APPDATA_DIR=$USERDIR/AppData/Roaming/Quorvix
UNINST_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvix'
FILES=(quorvix.exe quorvix-cli.exe quorvix-unblock.exe libwebview.dll LICENSE-libwebview.txt README.txt uninstall.exe)
SHORTCUTS=("$USERDIR/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quorvix/Quorvix.lnk"
  "$USERDIR/Desktop/Quorvix.lnk")

# 1. Silent install, without administrator rights, into the user's programs folder.
"$wine" "$(winpath "$SETUP")" /S
wineserver -w
missing=()
for f in "${FILES[@]}"; do [ -f "$INST/$f" ] || missing+=("$f"); done
for s in "${SHORTCUTS[@]}"; do [ -f "$s" ] || missing+=("$(basename "$s") shortcut"); done
if [ ${#missing[@]} -eq 0 ]; then ok "installer: ${#FILES[@]} files in %LOCALAPPDATA%\\Programs\\Quorvix, Start-menu and desktop shortcuts"
else fail "installer: missing ${missing[*]}"; fi
if "$wine" reg query "$UNINST_KEY" /v UninstallString 2>/dev/null | tr -d '\r' | grep -q 'uninstall.exe'; then
  ok "installer: installed-apps entry with its uninstaller"
else
  fail "installer: no installed-apps entry"
fi
EXE=$(winpath "$INST/quorvix.exe")

# 2. The web view: the DLL loads, WebView2 is missing under Wine, and the line says so.
if "$wine" "$EXE" --selftest-gui >"$T/self.out" 2>"$T/self.err"; then
  fail "selftest: the web view reported ready under Wine"
elif grep -q '没有安装 Microsoft Edge WebView2 运行时' "$T/self.err" && grep -q '^这是简洁窗口：这台电脑没有「Microsoft Edge WebView2 运行时」' "$T/self.err"; then
  ok "web view: libwebview.dll loaded, no WebView2 runtime, fallback line given"
else
  fail "selftest: unexpected answer"; cat "$T/self.err"
fi
# Without the DLL the line names the missing file instead.
mkdir -p "$T/nodll"
cp "$INST/quorvix.exe" "$T/nodll/"
if ! "$wine" "$(winpath "$T/nodll/quorvix.exe")" --selftest-gui 2>"$T/nodll.err" >/dev/null &&
  grep -q '缺少 libwebview.dll' "$T/nodll.err"; then
  ok "web view: a missing libwebview.dll is told as such"
else
  fail "selftest without the DLL"; cat "$T/nodll.err"
fi

# The Linux summary as the panel writes it: year, rows 40 and 51, the saving, the findings by
# level and the lines that need handling.
expected_panel() {  # summary file
  python3 - "$1" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read().split("\n")
year = next(m.group(1) for l in text for m in [re.match(r"^(\d{4}) 年.*归集研发费用：", l)] if m)
def row(n):
    return next(l.split()[-1] for l in text if l.startswith("  第%d行 " % n))
saving = next(l.split()[-1] for l in text if l.startswith("  预计减免税额"))
counts = next((m.groups() for l in text for m in [re.search(r"：红 (\d+) · 黄 (\d+) · 绿 (\d+)$", l)] if m and l.startswith("风险体检")), ("0", "0", "0"))
todo, on = [], False
for l in text:
    if l == "需要处理：":
        on = True
        continue
    if on:
        if not l.startswith("  ["):
            break
        todo.append(l)
print("年度 " + year)
print("第40行 " + row(40))
print("第51行 " + row(51))
print("预计减免税额 " + saving)
print("风险体检 红 %s · 黄 %s · 绿 %s" % counts)
print("需要处理 %d" % len(todo))
for t in todo:
    print(t)
PY
}

mkdir -p "$SHOTS"
rm -f "$SHOTS"/*.bmp "$SHOTS"/*.png
# Runs the installed window on an action file; the record and the panels land in $T.
drive() {  # label, actions text
  local label=$1
  printf '%s\n' "$2" >"$T/$label.actions"
  if ! timeout 600 "$wine" "$EXE" --test-actions "$(winpath "$T/$label.actions")" --record "$(winpath "$T/$label.record")" \
    >"$T/$label.out" 2>"$T/$label.err"; then
    fail "$label: the window's actions failed"
    cat "$T/$label.record" "$T/$label.err" 2>/dev/null | head -20
    return 1
  fi
  return 0
}

# 3. A single run, for the demo books and for the rich fixture, against the Linux summary.
single_case() {  # label, books folder (already filled), with pictures (yes/no)
  local label=$1 books=$2 shots=$3
  local lin=$T/$label.lin
  mkdir -p "$lin"
  cp "$books"/* "$lin/"
  APPDATA=$T/none "$LCLI" "$lin" >"$T/$label.summary" 2>/dev/null || { fail "$label: the Linux build failed"; return; }
  expected_panel "$T/$label.summary" >"$T/$label.expected"
  local b
  b=$(winpath "$books")
  local acts="folder $b"
  if [ "$shots" = yes ]; then
    acts="snap $(winpath "$SHOTS/home.bmp")
folder $b
snap $(winpath "$SHOTS/progress.bmp")"
  fi
  acts="$acts
wait 300"
  [ "$shots" = yes ] && acts="$acts
snap $(winpath "$SHOTS/result.bmp")"
  local todo_file
  todo_file=$(find "$lin" -name '待确认凭证清单.xlsx' | head -1)
  acts="$acts
panel $(winpath "$T/$label.panel")
click 打开报告
click 打开申报包文件夹"
  [ -n "$todo_file" ] && acts="$acts
click 打开待确认凭证清单"
  acts="$acts
click 返回"
  drive "$label" "$acts" || return
  if grep -q '^提示 这是简洁窗口：这台电脑没有「Microsoft Edge WebView2 运行时」' "$T/$label.panel" &&
    grep -q '^webview 没有安装 Microsoft Edge WebView2 运行时' "$T/$label.record"; then
    ok "$label: the window fell back to the native one with its line at the top"
  else
    fail "$label: no fallback line"; head -3 "$T/$label.panel" "$T/$label.record"
  fi
  if diff <(grep -v '^提示 ' "$T/$label.panel") "$T/$label.expected" >"$T/$label.diff"; then
    ok "$label: result panel equals the Linux summary ($(sed -n 2p "$T/$label.expected"), $(sed -n 5p "$T/$label.expected"))"
  else
    fail "$label: result panel differs from the Linux summary"; head -20 "$T/$label.diff"
  fi
  local report
  report=$(sed -n 's/^open report //p' "$T/$label.record" | tr -d '\r')
  local unix_report=${report#Z:}
  unix_report=${unix_report//\\//}
  if [ -n "$report" ] && [ -f "$unix_report" ] && [[ "$unix_report" == */研发费用申报包_*/研发费用归集报告_*.html ]] &&
    grep -q '^open folder .*研发费用申报包_' "$T/$label.record"; then
    ok "$label: 打开报告 and 打开申报包文件夹 recorded with the package's files, nothing opened"
  else
    fail "$label: the buttons' actions were not recorded as expected"; cat "$T/$label.record"
  fi
  if [ -n "$todo_file" ]; then
    if grep -q '^open todo .*待确认凭证清单.xlsx' "$T/$label.record"; then ok "$label: 打开待确认凭证清单 recorded"
    else fail "$label: 打开待确认凭证清单 not recorded"; fi
  fi
  grep -q '^fail' "$T/$label.record" && { fail "$label: an action failed"; grep '^fail' "$T/$label.record"; }
  return 0
}

DEMO="$T/账套 演示"
mkdir -p "$DEMO"
cp examples/demo-books/* "$DEMO/"
single_case demo "$DEMO" yes
# The previous-package choice reaches the analysis: this year's own package given as last year's
# is named and refused, on the home page as with --previous.
APPDATA=$T/none "$LCLI" "$T/demo.lin" --previous "$T/demo.lin/研发费用申报包_2024" -o "$T/prev.pkg" >"$T/prev.summary" 2>/dev/null
expected_panel "$T/prev.summary" >"$T/prev.expected"
if drive prev "previous $(winpath "$DEMO/研发费用申报包_2024")
folder $(winpath "$DEMO")
wait 300
panel $(winpath "$T/prev.panel")"; then
  if grep -q '结转信息表「研发费用申报包_2024」' "$T/prev.expected" &&
    diff <(grep -v '^提示 ' "$T/prev.panel") "$T/prev.expected" >"$T/prev.diff"; then
    ok "previous package: the choice reaches the analysis, its warning as on the command line"
  else
    fail "previous package: the panel differs from the Linux summary with --previous"; head -10 "$T/prev.diff"
  fi
fi

# The period choice reaches the run: the October prepayment of the demo books, as --period q3.
APPDATA=$T/none "$LCLI" "$T/demo.lin" --period q3 -o "$T/q3.pkg" >"$T/q3.summary" 2>/dev/null
expected_panel "$T/q3.summary" >"$T/q3.expected"
if drive q3 "period q3
folder $(winpath "$DEMO")
wait 300
panel $(winpath "$T/q3.panel")
click 打开报告
period year"; then
  if ! cmp -s "$T/q3.expected" "$T/demo.expected" &&
    diff <(grep -v '^提示 ' "$T/q3.panel") "$T/q3.expected" >"$T/q3.diff" &&
    grep -q '^open report .*研发费用申报包_2024年前三季度' "$T/q3.record"; then
    ok "period: 10月预缴（前三季度） reaches the run, figures as with --period q3 ($(sed -n 2p "$T/q3.expected"))"
  else
    fail "period: the q3 panel differs from the Linux summary with --period q3"; head -10 "$T/q3.diff"; cat "$T/q3.record"
  fi
fi

RICH=$T/富余样例
mkdir -p "$RICH"
for f in golden_rich_journal.csv golden_rich_register.csv golden_rich_other_info.csv; do cp "tests/fixtures/$f" "$RICH/"; done
single_case fixture "$RICH" no

# A folder dropped on the program's icon arrives as its argument: the window opens on it and
# analyses it at once.
ICON_BOOKS="$T/拖到图标 上"
mkdir -p "$ICON_BOOKS"
cp examples/demo-books/* "$ICON_BOOKS/"
printf '%s\n' "wait 300" "panel $(winpath "$T/icon.panel")" >"$T/icon.actions"
if timeout 600 "$wine" "$EXE" --test-actions "$(winpath "$T/icon.actions")" --record "$(winpath "$T/icon.record")" \
  "$(winpath "$ICON_BOOKS")" >/dev/null 2>&1 &&
  diff <(grep -v '^提示 ' "$T/icon.panel") "$T/demo.expected" >/dev/null; then
  ok "a folder given as the argument (dropped on the icon) is analysed when the window opens"
else
  fail "a folder dropped on the icon"; cat "$T/icon.panel" "$T/icon.record" 2>/dev/null | head
fi

# 4. A batch of two clients: one line per client with the Linux figures, the roll-up recorded.
PARENT=$T/客户
mkdir -p "$PARENT/甲 演示" "$PARENT/乙 样例"
cp examples/demo-books/* "$PARENT/甲 演示/"
for f in golden_rich_journal.csv golden_rich_register.csv golden_rich_other_info.csv; do cp "tests/fixtures/$f" "$PARENT/乙 样例/"; done
if drive batch "batch $(winpath "$PARENT")
wait 300
snap $(winpath "$SHOTS/batch.bmp")
panel $(winpath "$T/batch.panel")
click 打开上级文件夹"; then
  bad=0
  for pair in "甲 演示:demo" "乙 样例:fixture"; do
    name=${pair%%:*}
    label=${pair##*:}
    line=$(grep "^$name　" "$T/batch.panel" || true)
    r40=$(sed -n 's/^第40行 //p' "$T/$label.expected")
    r51=$(sed -n 's/^第51行 //p' "$T/$label.expected")
    if [[ "$line" != *"已导出"* || "$line" != *"第40行 $r40"* || "$line" != *"第51行 $r51"* ]]; then
      bad=1
      echo "  $name: $line (expected rows 40 $r40, 51 $r51)"
    fi
  done
  if [ "$bad" = 0 ] && [ "$(grep -c . "$T/batch.panel")" -eq 3 ]; then ok "batch: one line per client with the Linux figures"
  else fail "batch: client lines differ"; cat "$T/batch.panel"; fi
  if grep -q '^open rollup .*客户汇总_.*\.html' "$T/batch.record" && grep -q '^open folder ' "$T/batch.record"; then
    ok "batch: the roll-up page opened in the browser (recorded)"
  else
    fail "batch: roll-up not opened"; cat "$T/batch.record"
  fi
fi

# Pictures, as PNG beside the build.
python3 - "$SHOTS" <<'PY'
import os, struct, sys, zlib
d = sys.argv[1]
for name in sorted(os.listdir(d)):
    if not name.endswith(".bmp"):
        continue
    b = open(os.path.join(d, name), "rb").read()
    off = struct.unpack_from("<I", b, 10)[0]
    w, h = struct.unpack_from("<ii", b, 18)
    top_down, h = h < 0, abs(h)
    rows = []
    for y in range(h):
        yy = y if top_down else h - 1 - y
        row = b[off + yy * w * 4: off + (yy + 1) * w * 4]
        px = bytearray(w * 3)
        px[0::3], px[1::3], px[2::3] = row[2::4], row[1::4], row[0::4]
        rows.append(b"\0" + bytes(px))
    def chunk(t, data):
        return struct.pack(">I", len(data)) + t + data + struct.pack(">I", zlib.crc32(t + data) & 0xFFFFFFFF)
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))
    open(os.path.join(d, name[:-4] + ".png"), "wb").write(png)
    os.remove(os.path.join(d, name))
PY
shots=$(cd "$SHOTS" && ls *.png 2>/dev/null | tr '\n' ' ')
if [ "$(cd "$SHOTS" && ls *.png 2>/dev/null | wc -l)" -eq 4 ]; then ok "pictures: $shots in build-win/screenshots"
else fail "pictures: only $shots"; fi

# 5. Uninstall: the program's files, shortcuts and entry go; the books, the decisions kept beside
#    them and %APPDATA%\Quorvix (rules, remembered folders) stay.
mkdir -p "$APPDATA_DIR"
printf '%s' '{"委托": "other"}' >"$APPDATA_DIR/rules_user.json"
printf '%s' '[]' >"$DEMO/quorvix-decisions.json"
kept=("$APPDATA_DIR/rules_user.json" "$DEMO/quorvix-decisions.json" "$DEMO/凭证序时簿_2024.xlsx")
"$wine" "$(winpath "$INST/uninstall.exe")" /S
wineserver -w
sleep 1
wineserver -w
left=()
for f in "${FILES[@]}"; do [ -e "$INST/$f" ] && left+=("$f"); done
for s in "${SHORTCUTS[@]}"; do [ -e "$s" ] && left+=("$(basename "$s") shortcut"); done
[ -d "$INST" ] && left+=("the folder")
if [ ${#left[@]} -eq 0 ]; then ok "uninstaller: files, folder and shortcuts removed"
else fail "uninstaller left: ${left[*]}"; fi
if "$wine" reg query "$UNINST_KEY" >/dev/null 2>&1; then fail "uninstaller: the installed-apps entry is still there"
else ok "uninstaller: installed-apps entry removed"; fi
gone=()
for f in "${kept[@]}"; do [ -f "$f" ] || gone+=("$f"); done
if [ ${#gone[@]} -eq 0 ]; then ok "uninstaller: books, decisions and %APPDATA%\\Quorvix kept"
else fail "uninstaller removed user files: ${gone[*]}"; fi

if [ "$failures" -gt 0 ]; then
  echo "$failures window check(s) failed"
  exit 1
fi
echo "all window checks passed"
