#pragma once
// Dialogs made from DIALOG and DIALOGEX resources: a window with its controls, shown on the
// desktop at the template's geometry. Button presses arrive as WM_COMMAND in the owning
// thread's queue; texts typed on the desktop are pushed to this process, so reading a
// control's text needs no round trip.
#include "message_queue.h"
#include "resource.h"
#include "window.h"

typedef INT_PTR (*DLGPROC)(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Dialog styles.
constexpr DWORD DS_SETFONT = 0x0040;
constexpr DWORD DS_MODALFRAME = 0x0080;
constexpr DWORD DS_CENTER = 0x0800;
// Button styles and notifications.
constexpr DWORD BS_PUSHBUTTON = 0x0000;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
constexpr DWORD BS_TYPEMASK = 0x000F;
constexpr WORD BN_CLICKED = 0;
// Edit styles.
constexpr DWORD ES_LEFT = 0x0000;
constexpr DWORD ES_MULTILINE = 0x0004;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
// Static styles.
constexpr DWORD SS_LEFT = 0x0000;
constexpr DWORD SS_CENTER = 0x0001;
constexpr DWORD SS_RIGHT = 0x0002;
constexpr DWORD SS_SUNKEN = 0x1000;

// Fails (null, last error set) when the template is missing (the resource error), malformed
// (ERROR_INVALID_DATA) or the desktop cannot be reached (ERROR_NOT_READY). The procedure gets
// WM_INITDIALOG (wparam: the first tab-stop control, lparam: `init`) before the dialog is
// shown; a template without WS_VISIBLE stays hidden until ShowWindow.
PLATFORM_C HWND CreateDialogParamA(HINSTANCE instance, LPCSTR template_name, HWND parent, DLGPROC procedure,
                                   LPARAM init);
inline HWND CreateDialogA(HINSTANCE instance, LPCSTR template_name, HWND parent, DLGPROC procedure) {
  return CreateDialogParamA(instance, template_name, parent, procedure, 0);
}
// A modal dialog: shown, pumped until EndDialog, destroyed; the EndDialog result, or -1.
PLATFORM_C INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR template_name, HWND parent, DLGPROC procedure,
                                   LPARAM init);
// Ends a modal dialog's loop with `result`; a modeless dialog is hidden.
PLATFORM_C BOOL EndDialog(HWND dialog, INT_PTR result);

// Missing controls fail with ERROR_CONTROL_ID_NOT_FOUND.
PLATFORM_C HWND GetDlgItem(HWND dialog, int id);
PLATFORM_C BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
// As GetWindowTextA: at most capacity - 1 characters and a NUL; the number copied.
PLATFORM_C UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int capacity);
// Dispatches a message meant for the dialog or one of its controls (TRUE), turning Enter into
// the default button's command and Escape into IDCANCEL; FALSE for other windows' messages.
PLATFORM_C BOOL IsDialogMessageA(HWND dialog, LPMSG message);
