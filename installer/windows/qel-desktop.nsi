; qel Desktop's installer: a per-user installation (no elevation) into the user's program
; folder, with a Start-menu shortcut, the `qel` URL scheme and an uninstall entry in the
; user's registry hive. Built by installer/windows/nsis.cmake, which defines on makensis's
; command line:
;   PRODUCT, PUBLISHER, IDENTIFIER, VERSION (as offered), VERSION_QUAD (a.b.c.d),
;   PROGRAM (the file installed as qel-desktop.exe), PAYLOAD_FILES and PAYLOAD_LIST (includes
;   with the files installed beside it), HELPER (qel-setup-helper.exe), ICON, OUTFILE.
; The switches are described in README.md; the helper reads them (helper/switches.hpp).

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!if "${IDENTIFIER}" == ""
  !error "IDENTIFIER must not be empty"
!endif

!define EXE "qel-desktop.exe"
!define SCHEME_KEY "Software\Classes\qel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define DEFAULT_FOLDER "$LOCALAPPDATA\Programs\${PRODUCT}"
; The WebView2 Runtime's client key, as its installers record it (README.md).
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://go.microsoft.com/fwlink/p/?LinkId=2124703"

; The helper's exit status for "switches" (helper/switches.hpp).
!define SW_SILENT 1
!define SW_PASSIVE 2
!define SW_RUN 4
!define SW_UPDATE 8
!define SW_FOLDER_GIVEN 32
!define SW_REMOVE_DATA 64
!define SW_FOLDER_REFUSED 128

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "${DEFAULT_FOLDER}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails hide
; A file that cannot be written fails the installation; it is never skipped.
AllowSkipFiles off
ShowUninstDetails hide

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "OriginalFilename" "qel-desktop-${VERSION}-setup.exe"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include TextFunc.nsh
!include Sections.nsh

Var Switches
Var Launched
Var Failure

; The subfolder the new version is written into before it is switched into place, and the
; file the program's next launch reads the installer's result from.
!define INCOMING "update.partial"
!define RESULT_FILE "$LOCALAPPDATA\${IDENTIFIER}\install-result.txt"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipDirectoryPage
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessInteractive
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram
!insertmacro MUI_PAGE_FINISH

!define MUI_PAGE_CUSTOMFUNCTION_PRE un.SkipUnlessInteractive
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Writes "failed VERSION" and $Failure into the result file (helper/report.hpp). The reason
; travels in the environment: it may hold quotes.
Function ReportFailure
  System::Call 'kernel32::SetEnvironmentVariableW(w "QEL_SETUP_FAILURE", w "$Failure")'
  nsExec::Exec '"$PLUGINSDIR\qel-setup-helper.exe" report "${RESULT_FILE}" "${VERSION}" failed'
  Pop $0
FunctionEnd

; Puts the helper into the temporary folder and reads the switches into $Switches.
!macro READ_SWITCHES
  InitPluginsDir
  File "/oname=$PLUGINSDIR\qel-setup-helper.exe" "${HELPER}"
  ; The command line as Windows gave it: NSIS's own copy ($CMDLINE) is cut at "/D=".
  System::Call 'kernel32::GetCommandLineW() p .r0'
  System::Call 'kernel32::SetEnvironmentVariableW(w "QEL_SETUP_COMMAND_LINE", p r0)'
  nsExec::Exec '"$PLUGINSDIR\qel-setup-helper.exe" switches'
  Pop $Switches
  ${If} $Switches == "error"
  ${OrIf} $Switches == "timeout"
  ${OrIf} $Switches == 255
    MessageBox MB_ICONSTOP "The command line of this program could not be read." /SD IDOK
    Abort
  ${EndIf}
!macroend

!macro SWITCH_SET bit result
  IntOp ${result} $Switches & ${bit}
!macroend

; Closes (then ends) the running copies of the installed program.
!macro CLOSE_RUNNING
  nsExec::ExecToLog '"$PLUGINSDIR\qel-setup-helper.exe" close "$INSTDIR\${EXE}" 10'
  Pop $0
  ${If} $0 != 0
    !insertmacro FAIL "${PRODUCT} is still running and could not be closed"
  ${EndIf}
!macroend

; Ends a failed installation: the reason goes into the result file, the new version's files
; go, and the installed version stays as it was (EndFailed).
!macro FAIL reason
  StrCpy $Failure "${reason}"
  Call ReportFailure
  Call EndFailed
!macroend

Function .onInit
  SetShellVarContext current
  !insertmacro READ_SWITCHES
  ; Only a /S before /ARGS makes the installer silent: the installer's own start-up code also
  ; takes a /S among the program's arguments for its switch.
  !insertmacro SWITCH_SET ${SW_SILENT} $0
  ${If} $0 != 0
    SetSilent silent
  ${Else}
    SetSilent normal
  ${EndIf}
  !insertmacro SWITCH_SET ${SW_FOLDER_REFUSED} $0
  ${If} $0 != 0
    MessageBox MB_ICONSTOP "The folder must be given last, as /D=FOLDER in capitals and without quotes, even when it holds spaces." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  ; One installer at a time for this user: a second one would write over the first one's
  ; files. The mutex is held until this installer ends.
  System::Call 'kernel32::CreateMutexW(p 0, i 1, w "Local\qel-setup-${IDENTIFIER}") p .r0 ?e'
  Pop $1
  ${If} $1 == 183
    MessageBox MB_ICONSTOP "Another installation of ${PRODUCT} is in progress." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  ; An installed copy is replaced where it is. Otherwise the folder is the default one, or
  ; the /D= given before /ARGS (one among the program's arguments is not the installer's).
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  !insertmacro SWITCH_SET ${SW_FOLDER_GIVEN} $0
  ${If} $1 != ""
    StrCpy $INSTDIR $1
  ${ElseIf} $0 == 0
    StrCpy $INSTDIR "${DEFAULT_FOLDER}"
  ${EndIf}
FunctionEnd

Function SkipDirectoryPage
  ; Passive and update runs ask nothing, and an installed copy stays where it is.
  IntOp $0 $Switches & ${SW_PASSIVE}
  IntOp $1 $Switches & ${SW_UPDATE}
  ReadRegStr $2 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != 0
  ${OrIf} $1 != 0
  ${OrIf} $2 != ""
    Abort
  ${EndIf}
FunctionEnd

Function SkipUnlessInteractive
  IntOp $0 $Switches & ${SW_PASSIVE}
  ${If} $0 != 0
    Abort
  ${EndIf}
FunctionEnd

; Pushes 1 when the WebView2 Runtime is installed (for the machine or for this user), else 0.
; A version ("pv") that is empty or 0.0.0.0 is a runtime that was removed.
Function WebView2RuntimeInstalled
  Push $0
  Push $1
  StrCpy $1 0
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    StrCpy $1 1
  ${EndIf}
  StrCpy $0 $1
  Pop $1
  Exch $0
FunctionEnd

Function StartProgram
  ${If} $Launched == ""
    StrCpy $Launched 1
    ; Without the engine the program cannot show anything: the user learns what is missing
    ; and where to get it, and qel is not started.
    Call WebView2RuntimeInstalled
    Pop $0
    ${If} $0 == 0
      MessageBox MB_ICONEXCLAMATION "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nGet it from ${WEBVIEW2_DOWNLOAD} and then start ${PRODUCT}." /SD IDOK
      Return
    ${EndIf}
    nsExec::ExecToLog '"$PLUGINSDIR\qel-setup-helper.exe" launch "$INSTDIR\${EXE}"'
    Pop $0
  ${EndIf}
FunctionEnd

Section "${PRODUCT}" SecProgram
  SectionIn RO
  ; Until it is done the result says "installing": an installer ended midway writes no more.
  nsExec::Exec '"$PLUGINSDIR\qel-setup-helper.exe" report "${RESULT_FILE}" "${VERSION}" installing'
  Pop $0
  IntOp $0 $Switches & ${SW_PASSIVE}
  ${If} $0 != 0
    SetAutoClose true
  ${EndIf}

  ; A running copy holds its files: it is asked to close, then ended. An interactive
  ; installation that is not an update asks first.
  IntOp $0 $Switches & ${SW_UPDATE}
  IntOp $1 $Switches & ${SW_PASSIVE}
  ${If} $0 == 0
  ${AndIf} $1 == 0
  ${AndIfNot} ${Silent}
    nsExec::Exec '"$PLUGINSDIR\qel-setup-helper.exe" running "$INSTDIR\${EXE}"'
    Pop $0
    ${If} $0 == 1
      MessageBox MB_OKCANCEL|MB_ICONINFORMATION "${PRODUCT} is running. It will be closed to continue." /SD IDOK IDOK close_it
      StrCpy $Failure "the installation was cancelled"
      Call ReportFailure
      Abort
      close_it:
    ${EndIf}
  ${EndIf}
  ; The new version is written beside the installed one, into update.partial, and switched
  ; into place only when all of it is there: a full disk or an ended installer leaves the
  ; installed version as it was. What an earlier attempt left there goes first.
  RMDir /r "$INSTDIR\${INCOMING}"
  ClearErrors
  SetOutPath "$INSTDIR\${INCOMING}"
  File "/oname=${EXE}" "${PROGRAM}"
  !include "${PAYLOAD_FILES}"
  WriteUninstaller "$INSTDIR\${INCOMING}\uninstall.exe"
  FileOpen $0 "$INSTDIR\${INCOMING}\installed-files.txt" w
  FileWriteUTF16LE /BOM $0 "${EXE}$\r$\n"
  !include "${PAYLOAD_LIST}"
  FileClose $0
  ${If} ${Errors}
    !insertmacro FAIL "the files of ${PRODUCT} ${VERSION} could not be written (is the disk full?)"
  ${EndIf}
  SetOutPath "$INSTDIR"

  !insertmacro CLOSE_RUNNING

  ; The installed version's files move into "previous" (kept for going back to it), the new
  ; ones into the folder; a file that cannot be moved undoes every move.
  nsExec::ExecToStack '"$PLUGINSDIR\qel-setup-helper.exe" switch-in "$INSTDIR"'
  Pop $0
  Pop $1
  ${If} $0 != 0
    ${TrimNewLines} $1 $1
    !insertmacro FAIL "the installed version was kept: $1"
  ${EndIf}

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  ; The URL scheme, as the program itself registers it at every start.
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${IDENTIFIER} protocol"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; The installed version stays; a run with /R starts it again, as it would have started the
; new one, so that the user is not left without the program.
Function StartInstalled
  ; The working folder may be the one that goes, which Windows would not remove. A file of
  ; it can stay in use for a moment after the program that used it has ended (the switch's
  ; helper), so removing is tried again for a few seconds.
  SetOutPath "$PLUGINSDIR"
  nsExec::Exec '"$PLUGINSDIR\qel-setup-helper.exe" remove-data 10 "$INSTDIR\${INCOMING}"'
  Pop $0
  IntOp $0 $Switches & ${SW_RUN}
  ${If} $0 != 0
  ${AndIf} ${FileExists} "$INSTDIR\${EXE}"
    Call StartProgram
  ${EndIf}
FunctionEnd

; A passive or silent run (an update) ends at once with status 2: the program's next launch
; tells the user, from the result file. An interactive one says why and shows that it ended.
Function EndFailed
  IntOp $0 $Switches & ${SW_PASSIVE}
  ${If} $0 != 0
  ${OrIf} ${Silent}
    Call StartInstalled
    SetErrorLevel 2
    Quit
  ${EndIf}
  MessageBox MB_ICONSTOP "${PRODUCT} ${VERSION} could not be installed: $Failure." /SD IDOK
  Abort
FunctionEnd

Function .onInstFailed
  ; A file that could not be written ends the installation without a reason of ours.
  ${If} $Failure == ""
    StrCpy $Failure "the files of ${PRODUCT} ${VERSION} could not be written (is the disk full?)"
    Call ReportFailure
  ${EndIf}
  Call StartInstalled
FunctionEnd

Function .onInstSuccess
  nsExec::Exec '"$PLUGINSDIR\qel-setup-helper.exe" report "${RESULT_FILE}" "${VERSION}" installed'
  Pop $0
  IntOp $0 $Switches & ${SW_RUN}
  ${If} $0 != 0
    Call StartProgram
  ${EndIf}
FunctionEnd

; --- uninstaller ------------------------------------------------------------------------------

Function un.SkipUnlessInteractive
  IntOp $0 $Switches & ${SW_PASSIVE}
  ${If} $0 != 0
    Abort
  ${EndIf}
FunctionEnd

Section "un.${PRODUCT}" SecUninstallProgram
  SectionIn RO
  nsExec::ExecToLog '"$PLUGINSDIR\qel-setup-helper.exe" close "$INSTDIR\${EXE}" 10'
  Pop $0
  ${If} $0 != 0
    MessageBox MB_ICONSTOP "${PRODUCT} is still running and could not be closed." /SD IDOK
    Abort
  ${EndIf}
  nsExec::ExecToLog '"$PLUGINSDIR\qel-setup-helper.exe" remove-files "$INSTDIR"'
  Pop $0
  Delete "$INSTDIR\installed-files.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; The copy of the version before, kept for going back to it, and an unfinished update.
  RMDir /r "$INSTDIR\previous"
  RMDir /r "$INSTDIR\previous.old"
  RMDir /r "$INSTDIR\${INCOMING}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; The scheme goes when it still opens this copy; another one may have taken it since.
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\${EXE}" "%1"'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.Your ${PRODUCT} data" SecData
  ; Settings, caches and the offline rows, in the user's local and roaming folders. The
  ; engine's processes hold files there for a moment after the program has ended.
  nsExec::ExecToStack '"$PLUGINSDIR\qel-setup-helper.exe" remove-data 30 "$LOCALAPPDATA\${IDENTIFIER}" "$APPDATA\${IDENTIFIER}"'
  Pop $0
  Pop $1
  ${If} $0 != 0
    DetailPrint "Not removed: $1"
    MessageBox MB_ICONEXCLAMATION "Some of your ${PRODUCT} data could not be removed:$\r$\n$1" /SD IDOK
    SetErrorLevel 2
  ${EndIf}
SectionEnd

; The data are kept unless /REMOVEDATA asks (or the user ticks them on the components page).
Function un.onInit
  SetShellVarContext current
  !insertmacro READ_SWITCHES
  !insertmacro SWITCH_SET ${SW_REMOVE_DATA} $0
  ${If} $0 != 0
    !insertmacro SelectSection ${SecData}
  ${EndIf}
FunctionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecUninstallProgram} "The program, its shortcut, its link handling and its uninstall entry."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecData} "Also remove your ${PRODUCT} data: settings, caches and the rows kept for offline use."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END
