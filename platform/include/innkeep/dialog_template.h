#pragma once
// Dialog templates: the standard DLGTEMPLATE and DLGTEMPLATEEX layouts that tools/rc writes for
// DIALOG and DIALOGEX resources, decoded for the window system.
#include <string>
#include <vector>

#include "failure.h"
#include "hresult.h"
#include "types.h"
#include "win32_error.h"

namespace innkeep {

// A menu, window class or control text as templates store it: a string or a 16-bit ordinal.
struct dialog_name {
  bool is_ordinal = false;
  WORD ordinal = 0;
  std::u16string text;

  bool empty() const { return !is_ordinal && text.empty(); }
};

// The ordinals of the predefined control classes.
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kEditClass = 0x0081;
constexpr WORD kStaticClass = 0x0082;
constexpr WORD kListBoxClass = 0x0083;
constexpr WORD kScrollBarClass = 0x0084;
constexpr WORD kComboBoxClass = 0x0085;

struct dialog_item {
  DWORD help_id = 0;  // DLGTEMPLATEEX only
  DWORD exstyle = 0;
  DWORD style = 0;
  SHORT x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;  // 16 bits in a DLGTEMPLATE
  dialog_name window_class;
  dialog_name text;
  std::vector<BYTE> creation_data;

  // "Button", "Edit", "Static", "ListBox", "ScrollBar" or "ComboBox" for a predefined class,
  // else the class's own name.
  PLATFORM_API std::u16string class_name() const;
};

struct dialog_template {
  bool extended = false;  // DLGTEMPLATEEX
  DWORD help_id = 0;
  DWORD exstyle = 0;
  DWORD style = 0;
  SHORT x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  dialog_name menu;
  dialog_name window_class;
  std::u16string caption;
  bool has_font = false;  // the style has DS_SETFONT
  WORD point_size = 0;
  WORD weight = 0;   // DLGTEMPLATEEX only
  BYTE italic = 0;   // DLGTEMPLATEEX only
  BYTE charset = 0;  // DLGTEMPLATEEX only
  std::u16string typeface;
  std::vector<dialog_item> items;
};

// The template's bytes are not a well-formed dialog template; the message says where.
struct dialog_template_error : DecodeError {
  explicit dialog_template_error(const std::string& what) : DecodeError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), what) {}
};

// Decodes a template of `size` bytes (as FindResourceA(..., RT_DIALOG) + LockResource give it).
// Alignment is counted from `data`, which must start on a 4-byte boundary.
PLATFORM_API dialog_template decode_dialog_template(const void* data, size_t size);

}  // namespace innkeep
