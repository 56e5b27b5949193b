; The installer of Колорица for 64-bit Windows, for the current user (no administrator
; rights needed): the program under %LOCALAPPDATA%\Programs, a Start-menu entry, an entry
; under installed programs, and an uninstaller. Made by scripts/windows.sh:
;   makensis -DVERSION=1.0 -DEXE=kolorica.exe -DREADME=README.txt -DLICENSE=LICENSE.txt
;            -DICON=kolorica.ico -DOUTFILE=setup.exe kolorica.nsi
; /S installs and uninstalls silently.
;
; Both close a running Колорица first (asking, unless silent), by the named mutex that the
; program holds and its window. One that does not close, or a file that cannot be replaced or
; removed, ends them with status 2 and a message (on the console's standard error when
; silent); the uninstaller then keeps itself and its entry, so that it can be run again.
; A 64-bit installer, like the program it carries.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"
!include "x64.nsh"
!include "LogicLib.nsh"

!define APP_NAME "Колорица"
!define APP_ID "org.kolorica.Kolorica"
!define PUBLISHER "The Колорица developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; Created by the running program (src/platform/win32/win32_desktop.cpp); its main window's title.
!define RUNNING_MUTEX "org.kolorica.Kolorica"
!define WINDOW_TITLE "Колорица v1.0"
; Tenths of a second that a running program is given to close.
!define CLOSE_WAIT 100

Name "${APP_NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
; A file that cannot be written ends the installation instead of being skipped.
AllowSkipFiles off

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1049 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=1049 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка программы ${APP_NAME} ${VERSION}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "© ${PUBLISHER}, MIT License"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\kolorica.exe"
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP|MB_OK "${APP_NAME} работает только в 64-разрядной Windows."
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

!macro RUNNING_PROGRAM un
; $0: 1 while a Колорица holds its mutex, else 0.
Function ${un}ProgramRuns
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p .r1'
  ${If} $1 == 0
    StrCpy $0 0
  ${Else}
    System::Call 'kernel32::CloseHandle(p r1)'
    StrCpy $0 1
  ${EndIf}
FunctionEnd

; Asks every window of the program to close and waits for the mutex to go.
; $0: 0 once none runs, 1 when one still runs after CLOSE_WAIT.
Function ${un}CloseProgram
  StrCpy $2 0
  ${Do}
    Call ${un}ProgramRuns
    ${If} $0 == 0
    ${OrIf} $2 >= ${CLOSE_WAIT}
      ${Break}
    ${EndIf}
    StrCpy $3 0
    ${Do}
      System::Call 'user32::FindWindowExW(p 0, p r3, p 0, w "${WINDOW_TITLE}") p .r3'
      ${If} $3 == 0
        ${Break}
      ${EndIf}
      System::Call 'user32::PostMessageW(p r3, i ${WM_CLOSE}, p 0, p 0)'
    ${Loop}
    Sleep 100
    IntOp $2 $2 + 1
  ${Loop}
FunctionEnd

; $R0: a line for the console, in ASCII; shown in a message box too unless silent.
Function ${un}Fail
  ${If} ${Silent}
    System::Call 'kernel32::AttachConsole(i -1)'
    System::Call 'kernel32::GetStdHandle(i -12) p .r1'
    ${If} $1 != 0
    ${AndIf} $1 != -1
      StrCpy $R1 "$R0$\r$\n"
      StrLen $2 $R1
      System::Call 'kernel32::WriteFile(p r1, m R1, i r2, *i .r3, p 0)'
    ${EndIf}
  ${EndIf}
  SetErrorLevel 2
FunctionEnd

; Closes a running program before files are replaced or removed; one that does not close
; ends the installer or the uninstaller with status 2, nothing changed.
Function ${un}CloseRunningProgram
  Call ${un}ProgramRuns
  ${If} $0 == 0
    Return
  ${EndIf}
  ${IfNot} ${Silent}
    MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION "${APP_NAME} запущена. Закрыть её и продолжить?" IDOK close
    StrCpy $R0 "kolorica: the program runs; nothing was changed"
    Call ${un}Fail
    Quit
  ${EndIf}
  close:
  Call ${un}CloseProgram
  ${If} $0 == 1
    MessageBox MB_RETRYCANCEL|MB_ICONSTOP "${APP_NAME} не закрывается. Закройте её и нажмите «Повтор»." /SD IDCANCEL IDRETRY close
    StrCpy $R0 "kolorica: the program runs and did not close; nothing was changed"
    Call ${un}Fail
    Quit
  ${EndIf}
FunctionEnd
!macroend
!insertmacro RUNNING_PROGRAM ""
!insertmacro RUNNING_PROGRAM "un."

; Ends the uninstallation, reporting what $R0 names, when anything could not be removed.
!macro STOP_IF_LEFT
  ${If} $R0 != ""
    ; The uninstaller and its entry stay, to be run again.
    MessageBox MB_OK|MB_ICONSTOP "Не удалось удалить:$R0$\r$\nЗакройте то, что их держит, и запустите удаление снова." /SD IDOK
    StrCpy $R0 "kolorica: could not remove:$R0; run the uninstaller again"
    Call un.Fail
    Abort
  ${EndIf}
!macroend

!macro REMOVE_FILE file
  ClearErrors
  Delete "${file}"
  ${If} ${Errors}
  ${OrIf} ${FileExists} "${file}"
    DetailPrint "Не удалось удалить ${file}"
    StrCpy $R0 "$R0 ${file}"
  ${EndIf}
!macroend

Section
  Call CloseRunningProgram
  SetOutPath "$INSTDIR"
  File "/oname=kolorica.exe" "${EXE}"
  File "/oname=README.txt" "${README}"
  File "/oname=LICENSE.txt" "${LICENSE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The program writes its exported files into the current directory: the shortcut starts
  ; it in the user's documents, not in the program's folder.
  SetOutPath "$DOCUMENTS"
  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\kolorica.exe" "" \
    "$INSTDIR\kolorica.exe" 0 SW_SHOWNORMAL "" "Цвет под указателем: RGB, HLS, CMYK, HEX, лупа"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kolorica.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
  Call un.CloseRunningProgram
  ; Only what the installer put there: a folder the user chose keeps anything else in it.
  ; $R0 collects what could not be removed.
  StrCpy $R0 ""
  !insertmacro REMOVE_FILE "$INSTDIR\kolorica.exe"
  !insertmacro REMOVE_FILE "$INSTDIR\README.txt"
  !insertmacro REMOVE_FILE "$INSTDIR\LICENSE.txt"
  !insertmacro REMOVE_FILE "$SMPROGRAMS\${APP_NAME}.lnk"
  !insertmacro STOP_IF_LEFT
  !insertmacro REMOVE_FILE "$INSTDIR\uninstall.exe"
  !insertmacro STOP_IF_LEFT
  ; Not empty: the folder holds files of the user's own, which it keeps.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
