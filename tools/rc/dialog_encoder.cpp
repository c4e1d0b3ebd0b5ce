/*
 * Writes a parsed dialog in the order the standard templates fix: header, menu, class, caption,
 * optional font, then the controls. The extended form puts the help id and extended style ahead of
 * the style and widens control ids to 32 bits.
 */
#include "dialog_encoder.h"

#include "terminated_text.h"

namespace innkeep::rc {
namespace {

constexpr DWORD kSetFont = 0x40;  // DS_SETFONT: the template carries a font

// 0xFFFF announces an ordinal in the next WORD; otherwise the name itself is written.
void name(byte_writer& w, const dialog_name& n) {
  if (n.is_ordinal) {
    w.u16(0xFFFF);
    w.u16(n.ordinal);
  } else {
    terminated_text(w, n.text);
  }
}

}  // namespace

std::vector<BYTE> encode_dialog(const dialog_template& d) {
  byte_writer w;
  if (d.extended) {
    w.u16(1);       // dlgVer
    w.u16(0xFFFF);  // signature
    w.u32(d.help_id);
    w.u32(d.exstyle);
    w.u32(d.style);
  } else {
    w.u32(d.style);
    w.u32(d.exstyle);
  }
  w.u16(static_cast<WORD>(d.items.size()));
  for (SHORT v : {d.x, d.y, d.cx, d.cy}) w.u16(static_cast<WORD>(v));
  name(w, d.menu);
  name(w, d.window_class);
  terminated_text(w, d.caption);
  // The style bit decides, not has_font, because a reader of the template goes by that bit too.
  if (d.style & kSetFont) {
    w.u16(d.point_size);
    if (d.extended) {
      w.u16(d.weight);
      w.u8(d.italic);
      w.u8(d.charset);
    }
    terminated_text(w, d.typeface);
  }
  for (const auto& item : d.items) {
    // Controls start on a DWORD boundary, and the strings before them may end off one.
    w.align(4);
    if (d.extended) {
      w.u32(item.help_id);
      w.u32(item.exstyle);
      w.u32(item.style);
    } else {
      w.u32(item.style);
      w.u32(item.exstyle);
    }
    for (SHORT v : {item.x, item.y, item.cx, item.cy}) w.u16(static_cast<WORD>(v));
    if (d.extended)
      w.u32(item.id);
    else
      w.u16(static_cast<WORD>(item.id));
    name(w, item.window_class);
    name(w, item.text);
    w.u16(static_cast<WORD>(item.creation_data.size()));
    w.raw(item.creation_data.data(), item.creation_data.size());
  }
  return std::move(w).bytes();
}

}  // namespace innkeep::rc
