#include <innkeep/dialog_template.h>

#include <algorithm>
#include <cstring>

namespace innkeep {
namespace {

// A bounds-checked cursor over the template; alignment is counted from its start.
class cursor {
 public:
  cursor(const BYTE* data, size_t size) : data_(data), size_(size) {}

  [[noreturn]] void fail(const std::string& what) const {
    throw dialog_template_error("dialog template: " + what + " at offset " + std::to_string(at_) + " runs past its " +
                                std::to_string(size_) + " bytes");
  }
  void need(size_t n, const char* what) const {
    if (n > size_ - at_) fail(what);
  }
  WORD u16(const char* what) {
    need(2, what);
    WORD v;
    std::memcpy(&v, data_ + at_, 2);
    at_ += 2;
    return v;
  }
  DWORD u32(const char* what) {
    need(4, what);
    DWORD v;
    std::memcpy(&v, data_ + at_, 4);
    at_ += 4;
    return v;
  }
  BYTE u8(const char* what) {
    need(1, what);
    return data_[at_++];
  }
  SHORT s16(const char* what) { return static_cast<SHORT>(u16(what)); }
  std::u16string text(const char* what) {
    std::u16string s;
    for (WORD c = u16(what); c != 0; c = u16(what)) s.push_back(c);
    return s;
  }
  // 0x0000: none; 0xFFFF then an ordinal; else a NUL-terminated string.
  dialog_name name(const char* what) {
    dialog_name n;
    need(2, what);
    WORD first;
    std::memcpy(&first, data_ + at_, 2);
    if (first == 0xFFFF) {
      at_ += 2;
      n.is_ordinal = true;
      n.ordinal = u16(what);
    } else {
      n.text = text(what);
    }
    return n;
  }
  void align4() {
    size_t aligned = (at_ + 3) / 4 * 4;
    at_ = aligned > size_ ? size_ : aligned;
  }
  std::vector<BYTE> bytes(size_t n, const char* what) {
    need(n, what);
    std::vector<BYTE> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }

 private:
  const BYTE* data_;
  size_t size_;
  size_t at_ = 0;
};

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
  cursor c(static_cast<const BYTE*>(data), size);
  dialog_template d;
  c.need(4, "header");
  WORD first[2];
  std::memcpy(first, data, 4);
  d.extended = first[0] == 1 && first[1] == 0xFFFF;
  if (d.extended) {
    c.u32("header");
    d.help_id = c.u32("header");
    d.exstyle = c.u32("header");
    d.style = c.u32("header");
  } else {
    d.style = c.u32("header");
    d.exstyle = c.u32("header");
  }
  WORD count = c.u16("header");
  d.x = c.s16("header");
  d.y = c.s16("header");
  d.cx = c.s16("header");
  d.cy = c.s16("header");
  d.menu = c.name("menu");
  d.window_class = c.name("class");
  d.caption = c.text("caption");
  d.has_font = (d.style & kSetFont) != 0;
  if (d.has_font) {
    d.point_size = c.u16("font");
    if (d.extended) {
      d.weight = c.u16("font");
      d.italic = c.u8("font");
      d.charset = c.u8("font");
    }
    d.typeface = c.text("typeface");
  }
  d.items.reserve(std::min<size_t>(count, size / 24));  // every item needs at least 24 bytes
  for (WORD i = 0; i < count; ++i) {
    c.align4();
    dialog_item item;
    if (d.extended) {
      item.help_id = c.u32("control");
      item.exstyle = c.u32("control");
      item.style = c.u32("control");
    } else {
      item.style = c.u32("control");
      item.exstyle = c.u32("control");
    }
    item.x = c.s16("control");
    item.y = c.s16("control");
    item.cx = c.s16("control");
    item.cy = c.s16("control");
    item.id = d.extended ? c.u32("control") : c.u16("control");
    item.window_class = c.name("control class");
    item.text = c.name("control text");
    WORD extra = c.u16("creation data");
    item.creation_data = c.bytes(extra, "creation data");
    d.items.push_back(std::move(item));
  }
  return d;
}

}  // namespace innkeep
