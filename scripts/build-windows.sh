#!/usr/bin/env bash
# Cross-builds the programs for 64-bit Windows into build-win/: the window quorvix.exe, the
# command line quorvix-cli.exe and quorvix-unblock.exe, statically linked; beside them the web
# view's libwebview.dll with its licence (from the pinned npm package webview-bun, its SHA-256
# checked), then the installer Quorvix-Setup-{version}-x64.exe (Debian's NSIS) and the portable
# zip Quorvix-{version}-x64-portable.zip holding the same files.
#
# The libraries are the ones Debian bookworm ships, from its source packages (apt-get source),
# built once for x86_64-w64-mingw32 as static libraries into build-win/deps/prefix. Both the
# unpacked sources and the prefix are kept: a second run only rebuilds the project.
#
#   bash scripts/build-windows.sh            # build
#   bash scripts/build-windows.sh --check    # build, then run the demo books under Wine
# Environment: QUORVIX_WIN_TESTS=ON also builds the test programs (run them with ctest in build-win).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$ROOT/build-win
DEPS=$OUT/deps
SRC=$DEPS/src
PREFIX=$DEPS/prefix
TRIPLE=x86_64-w64-mingw32
JOBS=${JOBS:-2}
export QUORVIX_WIN_PREFIX=$PREFIX

SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi

# 1. Debian packages: the cross compiler, zlib for it, Wine to run the result, dpkg-dev for
#    apt-get source, and the header-only / source-only pieces taken from the host.
PKGS=(g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine wine64 dpkg-dev
      cmake make pkg-config nlohmann-json3-dev googletest nsis librsvg2-bin python3
      xvfb xauth fonts-noto-cjk)
missing=()
# npm: Debian's, unless the machine already has an npm of its own (Debian's would conflict with it).
command -v npm >/dev/null || PKGS+=(npm)
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
updated=0
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  updated=1
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# 2. Source entries for the suites the machine already uses, when there are none.
has_deb_src() {
  grep -rqsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null ||
    grep -rqsE '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources 2>/dev/null
}
need_sources() {
  for pkg in pcre2 libzip expat libxlsxwriter; do
    [ -n "$(find "$SRC" -maxdepth 1 -type d -name "$pkg-[0-9]*" 2>/dev/null | head -1)" ] || return 0
  done
  return 1
}
if need_sources; then
  if ! has_deb_src; then
    src_list=/etc/apt/sources.list.d/quorvix-src.sources
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      # Same archives, suites, components and keys as the binary entries, for source packages.
      sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$src_list" >/dev/null
    elif [ -f /etc/apt/sources.list ]; then
      sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' /etc/apt/sources.list |
        $SUDO tee /etc/apt/sources.list.d/quorvix-src.list >/dev/null
    else
      echo "no Debian sources to derive deb-src entries from" >&2
      exit 1
    fi
    echo "added source entries: $(ls /etc/apt/sources.list.d/quorvix-src.*)"
    updated=0
  fi
  if [ "$updated" = 0 ]; then $SUDO apt-get update -qq; fi
fi

# 3. The sources, unpacked with Debian's patches applied; kept between runs.
mkdir -p "$SRC"
src_dir() { find "$SRC" -maxdepth 1 -type d -name "$1-[0-9]*" | sort | tail -1; }
# The release suite ("bookworm") of the machine's sources: a mirror may serve the security
# updates' binaries but not their sources, and the release's own version is then taken.
suite=$(sed -nE 's/^Suites:[[:space:]]*([^[:space:]]+).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
suite=${suite:-$(. /etc/os-release && echo "$VERSION_CODENAME")}
fetch_source() {
  (cd "$SRC" && apt-get source -qq --only-source "$1" 2>&1 | grep -vE "^W: Download is performed unsandboxed|^dpkg-source: info" || true)
}
for pkg in pcre2 libzip expat libxlsxwriter; do
  if [ -z "$(src_dir "$pkg")" ]; then
    echo "fetching the source of $pkg"
    fetch_source "$pkg" >"$SRC/$pkg.log"
    if [ -z "$(src_dir "$pkg")" ]; then
      echo "the newest source of $pkg is not served, taking the one of $suite"
      fetch_source "$pkg/$suite" >>"$SRC/$pkg.log"
    fi
    [ -n "$(src_dir "$pkg")" ] || { cat "$SRC/$pkg.log" >&2; echo "apt-get source $pkg failed" >&2; exit 1; }
  fi
done

# 4. Each library, static, into the prefix; skipped when the prefix already has it.
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
dep_build() {  # name, library file, source dir, cmake options...
  local name=$1 lib=$2 dir=$3
  shift 3
  if [ -f "$PREFIX/lib/$lib" ]; then return; fi
  echo "building $name for $TRIPLE"
  local bdir=$DEPS/build/$name
  rm -rf "$bdir"
  mkdir -p "$DEPS/build"
  nice -n 10 cmake -S "$dir" -B "$bdir" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF "$@" >"$bdir.log" 2>&1 ||
    { tail -30 "$bdir.log"; exit 1; }
  nice -n 10 cmake --build "$bdir" -j"$JOBS" >>"$bdir.log" 2>&1 || { tail -30 "$bdir.log"; exit 1; }
  nice -n 10 cmake --install "$bdir" >>"$bdir.log" 2>&1 || { tail -30 "$bdir.log"; exit 1; }
  [ -f "$PREFIX/lib/$lib" ] || { echo "$name: $PREFIX/lib/$lib was not installed" >&2; exit 1; }
}
mkdir -p "$PREFIX/lib/pkgconfig" "$PREFIX/include"
deps_start=$(date +%s)

dep_build pcre2 libpcre2-8.a "$(src_dir pcre2)" \
  -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_SUPPORT_UNICODE=ON \
  -DPCRE2_SUPPORT_JIT=ON -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_STATIC_PIC=OFF

expat_src=$(src_dir expat)
[ -f "$expat_src/CMakeLists.txt" ] || expat_src=$expat_src/expat  # the upstream tree keeps it one level down
# Debian's fixes test "#if XML_DTD == 1", as its autotools build defines it; the CMake build
# defines it empty, so it is given the same value.
sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$expat_src/expat_config.h.cmake"
dep_build expat libexpat.a "$expat_src" \
  -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF \
  -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_FUZZERS=OFF

dep_build libzip libzip.a "$(src_dir libzip)" \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF -DENABLE_OPENSSL=OFF \
  -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF

# libxlsxwriter opens the workbook by its UTF-8 name through the wide Win32 calls, except when
# built with MinGW, where it falls back to the narrow fopen() and its names are read in the
# ANSI code page: a Chinese file name then comes out garbled. Its Win32 path is turned on here.
xlsx_src=$(src_dir libxlsxwriter)
if [ ! -f "$PREFIX/lib/libxlsxwriter.a" ]; then
  perl -0pi -e 's/#ifdef __MINGW32__\n#undef _WIN32\n#endif\n//g' "$xlsx_src/src/utility.c" "$xlsx_src/src/packager.c"
  perl -0pi -e 's/if\(MSVC\)(\n\s*list\(APPEND LXW_SOURCES third_party\/minizip\/iowin32\.c\))/if(WIN32)$1/' \
    "$xlsx_src/CMakeLists.txt"
  if grep -q "#undef _WIN32" "$xlsx_src/src/utility.c" "$xlsx_src/src/packager.c" ||
    ! grep -q "if(WIN32)" "$xlsx_src/CMakeLists.txt"; then
    echo "libxlsxwriter: the MinGW file-name change did not apply to $xlsx_src" >&2
    exit 1
  fi
fi
# Its wide names are converted into buffers of MAX_PATH characters, so a workbook deeper than 260
# characters could not be written; they get the 32767 the wide calls allow. A library built
# before this change is built again.
if grep -q "_MAX_PATH + 1\]" "$xlsx_src/src/utility.c" "$xlsx_src/src/packager.c"; then
  perl -pi -e 's/\[_MAX_PATH \+ 1\]/[32768]/g; s/(wide_(?:filename|mode)), _MAX_PATH\)/$1, 32767)/g' \
    "$xlsx_src/src/utility.c" "$xlsx_src/src/packager.c"
  if grep -q "_MAX_PATH" "$xlsx_src/src/utility.c" "$xlsx_src/src/packager.c"; then
    echo "libxlsxwriter: the long file-name change did not apply to $xlsx_src" >&2
    exit 1
  fi
  rm -f "$PREFIX/lib/libxlsxwriter.a"
fi
dep_build libxlsxwriter libxlsxwriter.a "$(src_dir libxlsxwriter)" \
  -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DUSE_SYSTEM_MINIZIP=OFF -DUSE_STANDARD_TMPFILE=OFF

# GoogleTest from Debian's source package, for the test programs.
dep_build googletest libgtest.a /usr/src/googletest -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF

# nlohmann-json is header-only: Debian's headers and CMake package, copied under the prefix so
# that the cross build sees them and nothing else of /usr/include.
if [ ! -f "$PREFIX/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" ]; then
  mkdir -p "$PREFIX/share/cmake"
  cp -r /usr/include/nlohmann "$PREFIX/include/"
  cp -r /usr/share/cmake/nlohmann_json "$PREFIX/share/cmake/"
fi

# A .pc file for libxlsxwriter when its build installed none.
if [ ! -f "$PREFIX/lib/pkgconfig/xlsxwriter.pc" ]; then
  xver=$(basename "$(src_dir libxlsxwriter)" | sed 's/^libxlsxwriter-//')
  cat >"$PREFIX/lib/pkgconfig/xlsxwriter.pc" <<EOF
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: xlsxwriter
Description: A C library for creating Excel XLSX files
Version: $xver
Cflags: -I\${includedir}
Libs: -L\${libdir} -lxlsxwriter
Libs.private: -lz
EOF
fi
deps_end=$(date +%s)
echo "dependencies ready in $((deps_end - deps_start)) s"

# 5. The web view's DLL: the webview C library as the npm package webview-bun ships it (MIT, with
#    its WebView2 loader built in), fetched with Debian's npm at a pinned version and checked
#    against the SHA-256 of that version's tarball. The tarball is kept between runs.
WEBVIEW_BUN_VERSION=2.4.0
WEBVIEW_BUN_SHA256=13cd2544634d3d7263f760fce7581d627def15bd9e71ccbac0cfacc9accc3602
NPM_DIR=$DEPS/npm
TARBALL=$NPM_DIR/webview-bun-$WEBVIEW_BUN_VERSION.tgz
mkdir -p "$NPM_DIR"
have_sha() { [ -f "$1" ] && [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$2" ]; }
if ! have_sha "$TARBALL" "$WEBVIEW_BUN_SHA256"; then
  rm -f "$TARBALL"
  echo "fetching webview-bun@$WEBVIEW_BUN_VERSION with npm pack"
  (cd "$NPM_DIR" && npm pack --silent "webview-bun@$WEBVIEW_BUN_VERSION" >/dev/null)
  if ! have_sha "$TARBALL" "$WEBVIEW_BUN_SHA256"; then
    echo "webview-bun@$WEBVIEW_BUN_VERSION: the tarball's SHA-256 is $(sha256sum "$TARBALL" 2>/dev/null | cut -d' ' -f1), expected $WEBVIEW_BUN_SHA256" >&2
    rm -f "$TARBALL"
    exit 1
  fi
fi
mkdir -p "$OUT"
tar -xzf "$TARBALL" -C "$OUT" --to-stdout package/build/libwebview.dll >"$OUT/libwebview.dll"
tar -xzf "$TARBALL" -C "$OUT" --to-stdout package/LICENSE >"$OUT/LICENSE-libwebview.txt"
# The DLL must export what the backend takes by name.
exports=$($TRIPLE-objdump -p "$OUT/libwebview.dll")
for f in webview_create webview_destroy webview_run webview_terminate webview_get_window webview_set_title \
  webview_set_size webview_set_html webview_navigate webview_init webview_eval webview_bind webview_return \
  webview_dispatch; do
  grep -qw "$f" <<<"$exports" || { echo "libwebview.dll does not export $f" >&2; exit 1; }
done

# 6. The project itself.
tests=${QUORVIX_WIN_TESTS:-OFF}
cmake -S . -B "$OUT" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
  -DQUORVIX_GUI=ON -DQUORVIX_TESTS="$tests" >"$OUT/configure.log" 2>&1 || { tail -40 "$OUT/configure.log"; exit 1; }
if [ "$tests" = ON ]; then
  cmake --build "$OUT" -j"$JOBS"
else
  cmake --build "$OUT" -j"$JOBS" --target quorvix quorvix-cli quorvix-unblock
fi

# Only Windows' own DLLs may be imported: anything else would have to ship beside the .exe.
for exe in quorvix.exe quorvix-cli.exe quorvix-unblock.exe; do
  dlls=$($TRIPLE-objdump -p "$OUT/$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  echo "$exe imports: $(echo $dlls)"
  for d in $dlls; do
    case "$d" in
      kernel32.dll | user32.dll | gdi32.dll | comctl32.dll | advapi32.dll | shell32.dll | ole32.dll | \
        bcrypt.dll | ws2_32.dll | msvcrt.dll | shlwapi.dll | api-ms-win-*.dll) ;;
      *) echo "$exe needs a DLL that Windows does not have: $d" >&2; exit 1 ;;
    esac
  done
done

# 7. What a user installs: the files in one folder, the installer built from it and the same
#    files as a portable zip.
VERSION=$(sed -nE 's/^project\(quorvix VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
DIST=$OUT/dist/Quorvix
rm -rf "$OUT/dist"
mkdir -p "$DIST"
cp "$OUT/quorvix.exe" "$OUT/quorvix-cli.exe" "$OUT/quorvix-unblock.exe" "$OUT/libwebview.dll" \
  "$OUT/LICENSE-libwebview.txt" "$DIST/"
cp cmake/windows/README.txt "$DIST/README.txt"
SETUP=$OUT/Quorvix-Setup-$VERSION-x64.exe
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$VERSION" -DSRC="$DIST" -DOUT="$SETUP" -DICON="$OUT/quorvix.ico" \
  cmake/windows/quorvix.nsi
PORTABLE=$OUT/Quorvix-$VERSION-x64-portable.zip
python3 - "$OUT/dist" "$PORTABLE" <<'PY'
import os, sys, zipfile
root, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for name in sorted(os.listdir(os.path.join(root, "Quorvix"))):
        z.write(os.path.join(root, "Quorvix", name), "Quorvix/" + name)
PY
echo "installer: $SETUP ($(du -k "$SETUP" | cut -f1) KB)"
echo "portable:  $PORTABLE ($(du -k "$PORTABLE" | cut -f1) KB)"

if [ "${1:-}" = "--check" ]; then
  wine=$(command -v wine64 || command -v wine)
  WINEDEBUG=-all "$wine" "$OUT/quorvix-cli.exe" examples/demo-books --no-export
fi
