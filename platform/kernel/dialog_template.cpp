/*
 * Decodes a binary dialog template in one forward pass: header, optional font, then the controls.
 * The first four bytes select the plain or the extended layout, which sets the order and width of
 * later fields. Each read starts where the last one ended, so the order of the calls is the format
 * itself, and a read past the end throws dialog_template_error.
 */
#include <innkeep/dialog_template.h>

#include <algorithm>

#include <innkeep/byte_reader.h>

namespace innkeep {
namespace {

// A read that runs past the template names what it was reading and where.
struct template_fault {
  static dialog_template_error error(const byte_read_fault& f) {
    return dialog_template_error("dialog template: " + std::string(f.what) + " at offset " + std::to_string(f.offset) +
                                 " runs past its " + std::to_string(f.size) + " bytes");
  }
};
// Alignment is counted from the template's start.
using cursor = byte_reader<template_fault>;

// Positions are signed: 0xFFFF reads as -1.
SHORT s16(cursor& c, const char* what) { return static_cast<SHORT>(c.u16(what)); }

std::u16string text(cursor& c, const char* what) {
  std::u16string s;
  for (WORD u = c.u16(what); u != 0; u = c.u16(what)) s.push_back(u);
  return s;
}

// 0x0000: none; 0xFFFF then an ordinal; else a NUL-terminated string.
dialog_name name(cursor& c, const char* what) {
  dialog_name n;
  // Looks at the first word without consuming it, because for a string that word is its first
  // character and text() must read it. A leading 0 makes text() return an empty string.
  if (c.u16_at(c.at(), what) == 0xFFFF) {
    c.u16(what);
    n.is_ordinal = true;
    n.ordinal = c.u16(what);
  } else {
    n.text = text(c, what);
  }
  return n;
}

constexpr DWORD kSetFont = 0x40;  // DS_SETFONT

}  // namespace

std::u16string dialog_item::class_name() const {
  if (!window_class.is_ordinal) return window_class.text;
  switch (window_class.ordinal) {
    case kButtonClass: return u"Button";
    case kEditClass: return u"Edit";
    case kStaticClass: return u"Static";
    case kListBoxClass: return u"ListBox";
    case kScrollBarClass: return u"ScrollBar";
    case kComboBoxClass: return u"ComboBox";
    default: {
      std::string n = "#" + std::to_string(window_class.ordinal);  // an atom of no predefined class
      return std::u16string(n.begin(), n.end());
    }
  }
}

dialog_template decode_dialog_template(const void* data, size_t size) {
  if (data == nullptr) throw dialog_template_error("dialog template: no data");
  cursor c(data, size);
  dialog_template d;
  c.need(0, 4, "header");
  // In the plain layout these four bytes are the style, so a style of 0xFFFF0001 is what marks the
  // extended one.
  d.extended = c.u16_at(0, "header") == 1 && c.u16_at(2, "header") == 0xFFFF;
  if (d.extended) {
    // Steps over the marker words tested above.
    c.u32("header");
    d.help_id = c.u32("header");
    d.exstyle = c.u32("header");
    d.style = c.u32("header");
  } else {
    d.style = c.u32("header");
    d.exstyle = c.u32("header");
  }
  WORD count = c.u16("header");
  d.x = s16(c, "header");
  d.y = s16(c, "header");
  d.cx = s16(c, "header");
  d.cy = s16(c, "header");
  d.menu = name(c, "menu");
  d.window_class = name(c, "class");
  d.caption = text(c, "caption");
  d.has_font = (d.style & kSetFont) != 0;
  // Without the style bit the font fields are absent and the controls follow the caption directly.
  if (d.has_font) {
    d.point_size = c.u16("font");
    if (d.extended) {
      d.weight = c.u16("font");
      d.italic = c.u8("font");
      d.charset = c.u8("font");
    }
    d.typeface = text(c, "typeface");
  }
  // The count is only the template's claim, so the size caps the reservation: 240 bytes claiming
  // 65,535 controls reserve 10. The 24 bytes are 18 fixed ones in the plain layout plus three
  // words for class, text and data length.
  d.items.reserve(std::min<size_t>(count, size / 24));  // every item needs at least 24 bytes
  for (WORD i = 0; i < count; ++i) {
    // Strings and creation data can end at any offset; a control ending at 50 puts the next at 52.
    c.align(4);
    dialog_item item;
    if (d.extended) {
      item.help_id = c.u32("control");
      item.exstyle = c.u32("control");
      item.style = c.u32("control");
    } else {
      item.style = c.u32("control");
      item.exstyle = c.u32("control");
    }
    item.x = s16(c, "control");
    item.y = s16(c, "control");
    item.cx = s16(c, "control");
    item.cy = s16(c, "control");
    item.id = d.extended ? c.u32("control") : c.u16("control");
    item.window_class = name(c, "control class");
    item.text = name(c, "control text");
    WORD extra = c.u16("creation data");
    auto creation_data = c.bytes(extra, "creation data");
    item.creation_data.assign(creation_data.begin(), creation_data.end());
    d.items.push_back(std::move(item));
  }
  return d;
}

}  // namespace innkeep
