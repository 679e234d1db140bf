; The Windows installer: a per-user install without administrator rights into
; %LOCALAPPDATA%\Programs\Quorvix, Start-menu and desktop shortcuts, an entry in the installed
; apps, and an uninstaller that removes the program's own files only. The user's books, the
; decisions kept beside them and the rules under %APPDATA%\Quorvix are never touched.
;
;   makensis -DVERSION=2.0.1 -DSRC=<folder with the files> -DOUT=<setup.exe> -DICON=<quorvix.ico> quorvix.nsi
Unicode true
; 64-bit stubs: the program is 64-bit, and the x86 stub would need a 32-bit Wine in CI.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"

!define APP "Quorvix"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvix"

Name "Quorvix 研发费用归集与辅助账"
Caption "Quorvix ${VERSION} 安装"
OutFile "${OUT}"
InstallDir "$LOCALAPPDATA\Programs\Quorvix"
InstallDirRegKey HKCU "Software\Quorvix" "InstallDir"
BrandingText "Quorvix ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "Quorvix 研发费用归集与辅助账"
VIAddVersionKey /LANG=2052 "FileDescription" "Quorvix 安装程序"
VIAddVersionKey /LANG=2052 "CompanyName" "Quorvix"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "Quorvix"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\quorvix.exe"
!define MUI_FINISHPAGE_RUN_TEXT "打开 Quorvix"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

; The files of the program, by name: the uninstaller deletes exactly these.
!macro FILES DO
  ${DO} "quorvix.exe"
  ${DO} "quorvix-cli.exe"
  ${DO} "quorvix-unblock.exe"
  ${DO} "libwebview.dll"
  ${DO} "LICENSE-libwebview.txt"
  ${DO} "README.txt"
!macroend
!macro PUT NAME
  File "${SRC}\${NAME}"
!macroend
!macro DROP NAME
  Delete "$INSTDIR\${NAME}"
!macroend

Section "Quorvix"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  !insertmacro FILES "!insertmacro PUT"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\Quorvix"
  CreateShortcut "$SMPROGRAMS\Quorvix\Quorvix.lnk" "$INSTDIR\quorvix.exe" "" "$INSTDIR\quorvix.exe" 0
  CreateShortcut "$SMPROGRAMS\Quorvix\卸载 Quorvix.lnk" "$INSTDIR\uninstall.exe"
  CreateShortcut "$DESKTOP\Quorvix.lnk" "$INSTDIR\quorvix.exe" "" "$INSTDIR\quorvix.exe" 0
  WriteRegStr HKCU "Software\Quorvix" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "Quorvix 研发费用归集与辅助账"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "Quorvix"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\quorvix.exe,0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" 20000
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro FILES "!insertmacro DROP"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\Quorvix\Quorvix.lnk"
  Delete "$SMPROGRAMS\Quorvix\卸载 Quorvix.lnk"
  RMDir "$SMPROGRAMS\Quorvix"
  Delete "$DESKTOP\Quorvix.lnk"
  ; The web view's cache (never the user's data: books, decisions and rules live elsewhere).
  RMDir /r "$LOCALAPPDATA\Quorvix\WebView2"
  RMDir "$LOCALAPPDATA\Quorvix"
  ; Only when empty: whatever the user put there stays.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINST_KEY}"
  DeleteRegKey HKCU "Software\Quorvix"
SectionEnd
