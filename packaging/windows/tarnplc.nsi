; The Windows installer: the programs under Program Files, a Start-menu entry
; that runs tarnplc with the settings in the user's own %APPDATA%\tarnplc
; (Program Files is not writable, and settings there would be lost), and an
; uninstaller registered with Windows. scripts/package.sh builds it:
;   makensis -INPUTCHARSET UTF8 -DVERSION=x.y.z -DSTAGE=folder -DOUTFILE=file tarnplc.nsi
; STAGE holds tarnplc.exe, tarnplc.ico, README.md, copyright.txt, licences\
; (licences of libraries linked into the programs) and, when it was built,
; tarnplc-sim.exe. /S installs and uninstalls silently.
; "开机自动运行" (off unless ticked; /AUTOSTART ticks it, also with /S) starts
; the program at the installing user's logon without a window, through the
; user's Run key; a start from the menu then opens a window on it.

Unicode true
Target amd64-unicode  ; the programs are 64-bit; so are the folders and the registry view
SetCompressor /SOLID lzma
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

!define TITLE "TARN-PLC全智能远程控制系统"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\tarnplc"
!define SHORTCUT "$SMPROGRAMS\${TITLE}.lnk"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${TITLE}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\tarnplc"
RequestExecutionLevel admin

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${TITLE}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${TITLE} ${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "© 2026 tarnplc maintainers"

!define MUI_ICON "${STAGE}\tarnplc.ico"
!define MUI_UNICON "${STAGE}\tarnplc.ico"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Section
  SetOutPath "$INSTDIR"
  File "${STAGE}\tarnplc.exe"
!if /FileExists "${STAGE}\tarnplc-sim.exe"
  File "${STAGE}\tarnplc-sim.exe"
!endif
  File "${STAGE}\tarnplc.ico"
  File "${STAGE}\README.md"
  File "${STAGE}\copyright.txt"
  SetOutPath "$INSTDIR\licences"
  File "${STAGE}\licences\*.txt"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\tarnplc.exe" "--user-settings" "$INSTDIR\tarnplc.ico" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${TITLE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "tarnplc maintainers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tarnplc.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; At the installing user's logon, with that user's settings, and no window.
Section /o "开机自动运行" AUTOSTART
  WriteRegStr HKCU "${RUN_KEY}" "tarnplc" '"$INSTDIR\tarnplc.exe" --user-settings --no-browser'
SectionEnd

; The Start-menu entry is for every user of the machine.
Function .onInit
  SetShellVarContext all
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AUTOSTART" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${AUTOSTART}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

; Removes what was installed, and the uninstalling user's start at logon;
; each user's settings in %APPDATA%\tarnplc stay.
Section "Uninstall"
  Delete "${SHORTCUT}"
  Delete "$INSTDIR\tarnplc.exe"
  Delete "$INSTDIR\tarnplc-sim.exe"
  Delete "$INSTDIR\tarnplc.ico"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\copyright.txt"
  Delete "$INSTDIR\licences\*.txt"
  RMDir "$INSTDIR\licences"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegValue HKCU "${RUN_KEY}" "tarnplc"
SectionEnd
