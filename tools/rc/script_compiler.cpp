/*
 * Turns the tokens of a resource script into finished resources, each with type, name, language
 * and bytes. compile_script() tokenizes the script and hands the tokens to a compiler object,
 * whose run() reads one statement after another by recursive descent, with pos_ as the shared
 * reading position. Most statements add their resource to out_ at once; strings wait in strings_
 * until the script ends, because one stored block may draw on several STRINGTABLE statements. The
 * first error throws script_error with its place in the script, so there is no partial result.
 */
#include "script_compiler.h"

#include <array>
#include <optional>

#include <innkeep/codepage.h>

#include "dialog_encoder.h"
#include "script_expression.h"
#include "terminated_text.h"
#include "version_record.h"

namespace innkeep::rc {
namespace {

// These are the platform's standard resource type numbers (RT_STRING, RT_DIALOG, RT_VERSION and
// RT_RCDATA).
constexpr WORD kStringType = 6;
constexpr WORD kDialogType = 5;
constexpr WORD kVersionType = 16;
constexpr WORD kRcDataType = 10;
constexpr LANGID kDefaultLanguage = 0x0409;  // English (United States), as the tool chain assumes
// Bounds the recursion of version_blocks(): the outermost body has depth 0, so eight BLOCK levels
// inside it pass and a ninth fails.
constexpr int kMaxBlockDepth = 8;

constexpr DWORD WS_POPUP = 0x80000000, WS_CHILD = 0x40000000, WS_VISIBLE = 0x10000000, WS_CAPTION = 0x00C00000,
                WS_BORDER = 0x00800000, WS_SYSMENU = 0x00080000, WS_GROUP = 0x00020000, WS_TABSTOP = 0x00010000,
                DS_SETFONT = 0x40;

// The control statements other than CONTROL: their class and the styles they start from.
struct control_kind {
  const char* word;
  // When false, the statement goes straight to the control id, as EDITTEXT does, and the control's
  // text stays empty.
  bool has_text;
  WORD class_ordinal;
  DWORD defaults;
};
// The low bits of the defaults are styles of the control's own class, the WS_ bits general window
// styles. control() adds WS_CHILD and WS_VISIBLE to each, so they are not repeated here.
constexpr control_kind kControls[] = {
    {"LTEXT", true, kStaticClass, 0x0000 | WS_GROUP},
    {"RTEXT", true, kStaticClass, 0x0002 | WS_GROUP},
    {"CTEXT", true, kStaticClass, 0x0001 | WS_GROUP},
    {"PUSHBUTTON", true, kButtonClass, 0x0000 | WS_TABSTOP},
    {"DEFPUSHBUTTON", true, kButtonClass, 0x0001 | WS_TABSTOP},
    {"GROUPBOX", true, kButtonClass, 0x0007},
    {"CHECKBOX", true, kButtonClass, 0x0002 | WS_TABSTOP},
    {"AUTOCHECKBOX", true, kButtonClass, 0x0003 | WS_TABSTOP},
    {"RADIOBUTTON", true, kButtonClass, 0x0004},
    {"AUTORADIOBUTTON", true, kButtonClass, 0x0009},
    {"EDITTEXT", false, kEditClass, WS_BORDER | WS_TABSTOP},
    {"LISTBOX", false, kListBoxClass, 0x0001 | WS_BORDER},
    {"COMBOBOX", false, kComboBoxClass, 0x0001 | WS_TABSTOP},
};

// These words are accepted wherever options() runs and have no effect on the output.
constexpr const char* kMemoryFlags[] = {"DISCARDABLE", "MOVEABLE",   "FIXED",  "PURE",     "IMPURE",
                                        "PRELOAD",     "LOADONCALL", "SHARED", "NONSHARED"};
// They are refused by name, since statement() would otherwise take a word such as ICON for a
// custom resource type and store the data unconverted.
constexpr const char* kUnsupportedTypes[] = {"ICON", "BITMAP",       "CURSOR",  "MENU",    "MENUEX",    "ACCELERATORS",
                                             "FONT", "MESSAGETABLE", "TOOLBAR", "DLGINIT", "ANICURSOR", "ANIICON"};

// Changes ASCII letters only; an accented letter keeps its case, so names that differ only there
// stay different.
std::u16string upper(std::u16string s) {
  for (auto& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return s;
}

// Case does not matter here: Button and BUTTON both give the ordinal. nullopt means the class
// keeps its name as text.
std::optional<WORD> predefined_class(std::u16string name) {
  static const std::pair<const char16_t*, WORD> classes[] = {
      {u"BUTTON", kButtonClass},   {u"EDIT", kEditClass},           {u"STATIC", kStaticClass},
      {u"LISTBOX", kListBoxClass}, {u"SCROLLBAR", kScrollBarClass}, {u"COMBOBOX", kComboBoxClass}};
  name = upper(name);
  for (auto& [n, ordinal] : classes)
    if (name == n) return ordinal;
  return std::nullopt;
}

// The token list must not be empty and must end with the end token: peek() clamps to the last
// element, so reading past the end keeps returning it. The list does not change while compiling,
// so a token reference taken before a parse step stays good for an error message after it.
class compiler {
 public:
  compiler(const std::vector<token>& tokens, file_source& files) : t_(tokens), files_(files) {}

  std::vector<resource_item> run() {
    while (peek().kind != token::end) statement();
    // This waits for the end of the script, since a later STRINGTABLE can still fill free slots of
    // an earlier block.
    flush_strings();
    return std::move(out_);
  }

 private:
  // --- tokens ---
  const token& peek(size_t ahead = 0) const { return t_[std::min(pos_ + ahead, t_.size() - 1)]; }
  // Does not step past the end token, so repeated calls at the end return it again.
  const token& take() {
    const token& t = peek();
    if (t.kind != token::end) ++pos_;
    return t;
  }
  // Consumes the token only when it matches. Callers use this both to test for optional parts and
  // to choose between alternatives without having to step back.
  bool accept(const char* punct) {
    if (!peek().is(token::punct, punct)) return false;
    ++pos_;
    return true;
  }
  bool accept_word(const char* word) {
    if (!peek().is_word(word)) return false;
    ++pos_;
    return true;
  }
  [[noreturn]] void fail(const token& at, const std::string& message) const { throw script_error(at.at, message); }
  static std::string found(const token& t) {
    if (t.kind == token::end) return "the end of the script";
    if (t.kind == token::string) return "a string";
    return "'" + t.text + "'";
  }
  void expect(const char* punct) {
    if (!accept(punct)) fail(peek(), std::string("expected '") + punct + "', found " + found(peek()));
  }
  void expect_begin() {
    if (!accept_word("BEGIN") && !accept("{")) fail(peek(), "expected BEGIN, found " + found(peek()));
  }
  // Consumes the closing word when it is there. Running out of script throws, which is what ends
  // the body loops when an END is missing.
  bool at_end_word() {
    if (accept_word("END") || accept("}")) return true;
    if (peek().kind == token::end) fail(peek(), "expected END, found the end of the script");
    return false;
  }
  // The first token is checked here so that the message can say what was expected. An identifier
  // is let through to evaluate(), which also moves pos_ past the expression.
  long long number(const char* what) {
    if (!starts_expression(peek()) && peek().kind != token::identifier)
      fail(peek(), std::string("expected ") + what + ", found " + found(peek()));
    return evaluate(t_, pos_).value;
  }
  // The token is remembered before the expression is read, so a range error points at its start.
  // Callers cast the result to a narrower type and rely on these bounds to keep the value intact.
  long long ranged(const char* what, long long lo, long long hi) {
    const token& at = peek();
    long long v = number(what);
    if (v < lo || v > hi) fail(at, std::string(what) + " " + std::to_string(v) + " is out of range");
    return v;
  }
  SHORT coordinate() { return static_cast<SHORT>(ranged("coordinate", -32768, 32767)); }
  std::u16string string(const char* what) {
    if (peek().kind != token::string)
      fail(peek(), std::string("expected ") + what + " in quotes, found " + found(peek()));
    std::u16string s = take().value;
    while (peek().kind == token::string) s += take().value;  // adjacent strings join
    return s;
  }
  // A style list: terms joined by '|', where NOT term clears the term's bits from what came before.
  DWORD style(DWORD start) {
    // Starting from WS_CHILD | WS_VISIBLE (0x50000000), the list NOT WS_VISIBLE | WS_TABSTOP gives
    // 0x40000000 and then 0x40010000. The order counts: a NOT does not affect terms that follow
    // it.
    DWORD v = start;
    do {
      bool clear = accept_word("NOT");
      // The operator level keeps evaluate() from consuming the '|', which this loop needs to see
      // so that NOT covers a single term.
      DWORD term = static_cast<DWORD>(evaluate(t_, pos_, false, operator_level::above_or).value);
      v = clear ? (v & ~term) : (v | term);
    } while (accept("|"));
    return v;
  }
  // Packs the sublanguage above the ten bits of the primary language: 9, 1 gives (1 << 10) | 9 =
  // 0x0409. The two ranges are exactly what the 6 and 10 bits hold.
  LANGID language_args() {
    LANGID primary = static_cast<LANGID>(ranged("language", 0, 0x3FF));
    expect(",");
    LANGID sub = static_cast<LANGID>(ranged("sublanguage", 0, 0x3F));
    return static_cast<LANGID>((sub << 10) | primary);
  }
  // The options a resource may carry between its header and its body.
  LANGID options() {
    // Begins with the script's current language; a LANGUAGE found here is returned for this one
    // resource and leaves language_ unchanged.
    LANGID language = language_;
    for (;;) {
      bool memory = false;
      // The || stops accepting after the first match, so one word is consumed per round and the
      // outer loop comes back for the next.
      for (const char* f : kMemoryFlags) memory = memory || accept_word(f);
      if (memory) continue;
      if (accept_word("LANGUAGE")) {
        language = language_args();
      } else if (accept_word("CHARACTERISTICS") || accept_word("VERSION")) {
        // The value has to be read to get past it, but it is not stored.
        number("a number");
      } else {
        return language;
      }
    }
  }

  // A number becomes an ordinal and a word or string a name. Names are put in upper case, so about
  // and ABOUT are the same resource and add() catches the pair.
  resource_key name_id(const char* what) {
    const token& t = peek();
    if (starts_expression(t)) return resource_key::of(static_cast<WORD>(ranged(what, 0, 0xFFFF)));
    if (t.kind == token::identifier || t.kind == token::string) {
      take();
      std::u16string name = t.kind == token::string ? t.value : to_utf16(t.text);
      if (name.empty()) fail(t, std::string("empty ") + what);
      return resource_key::of(upper(name));
    }
    fail(t, std::string("expected ") + what + ", found " + found(t));
  }

  // The same type and name may appear again in another language; only a match of all three is a
  // duplicate. The token at is the start of the statement, where the error is reported.
  void add(resource_key type, resource_key name, LANGID language, std::vector<BYTE> data, const token& at) {
    for (const auto& r : out_)
      if (r.type.matches(type) && r.name.matches(name) && r.language == language)
        fail(at, "resource " + type.describe() + " " + name.describe() + " is defined twice");
    out_.push_back({std::move(type), std::move(name), language, std::move(data)});
  }

  // --- statements ---
  void statement() {
    // Kept for errors about the resource as a whole, such as a duplicate, which come up only after
    // its body has been read.
    const token& first = peek();
    if (accept_word("LANGUAGE")) {
      language_ = language_args();
      return;
    }
    if (accept_word("STRINGTABLE")) {
      string_table();
      return;
    }
    // LANGUAGE and STRINGTABLE have no name in front and must be tried before this, or they would
    // be read as resource names.
    resource_key name = name_id("a resource name or number");
    const token& type = peek();
    if (accept_word("VERSIONINFO")) return version_info(name, first);
    if (accept_word("DIALOG")) return dialog(name, false, first);
    if (accept_word("DIALOGEX")) return dialog(name, true, first);
    for (const char* u : kUnsupportedTypes)
      if (type.is_word(u)) fail(type, std::string(u) + " resources are not supported");
    if (accept_word("RCDATA")) return user_resource(name, resource_key::of(kRcDataType), first);
    // Whatever type is left, word, string or number, is stored under that type with its data as
    // given.
    if (type.kind == token::identifier || type.kind == token::string || starts_expression(type))
      return user_resource(name, name_id("a resource type"), first);
    fail(type, "expected a resource type, found " + found(type));
  }

  void string_table() {
    LANGID language = options();
    expect_begin();
    while (!at_end_word()) {
      const token& at = peek();
      WORD id = static_cast<WORD>(ranged("string id", 0, 0xFFFF));
      // The comma between id and text is optional.
      accept(",");
      std::u16string text = string("the string");
      // The length is written as one WORD in flush_strings(), so a longer text could not be
      // represented.
      if (text.size() > 0xFFFF) fail(at, "string is too long");
      // Strings are stored in blocks of 16, with block numbers starting at 1: id 35 goes to block
      // 35 / 16 + 1 = 3, slot 35 % 16 = 3. The highest id, 0xFFFF, lands in block 4096, slot 15.
      auto& slot = strings_[language][id / 16 + 1][id % 16];
      // The test is whether the slot is set, not whether its text is empty, so defining an id
      // twice fails even if the first text was "". The same id in another language has its own
      // slot.
      if (slot) fail(at, "string " + std::to_string(id) + " is defined twice");
      slot = text;
    }
  }

  void flush_strings() {
    for (auto& [language, blocks] : strings_)
      for (auto& [block, texts] : blocks) {
        byte_writer w;
        for (auto& text : texts) {
          // All 16 entries are written, each as a length and then the text without a terminator.
          // An unused slot becomes length 0, because a reader finds an entry by stepping over
          // those before it.
          w.u16(text ? static_cast<WORD>(text->size()) : 0);
          if (text) w.utf16(*text);
        }
        out_.push_back({resource_key::of(kStringType), resource_key::of(block), language, std::move(w).bytes()});
      }
  }

  void user_resource(resource_key name, resource_key type, const token& at) {
    LANGID language = options();
    // A string directly after the options names a file whose whole content becomes the data;
    // otherwise the data stands in a BEGIN ... END body.
    if (peek().kind == token::string) {
      const token& file = peek();
      std::string path = to_utf8(string("a file name"));
      // The file holding the token is passed along with the path, so the lookup knows where the
      // name was written.
      auto found_file = files_.find(path, file.at.file, true);
      if (!found_file) fail(file, "cannot find file '" + path + "'");
      const std::string& bytes = found_file->second;
      add(std::move(type), std::move(name), language, std::vector<BYTE>(bytes.begin(), bytes.end()), at);
      return;
    }
    expect_begin();
    byte_writer w;
    while (!at_end_word()) {
      if (peek().kind == token::string) {
        const token& s = take();
        // A long string is stored as UTF-16 and a plain one as UTF-8. Neither gets a terminator,
        // so a script that needs one has to write it.
        if (s.is_long) {
          w.raw(s.value.data(), s.value.size() * 2);
        } else {
          std::string narrow = to_utf8(s.value);
          w.raw(narrow.data(), narrow.size());
        }
      } else {
        expression_value v = evaluate(t_, pos_);
        // A long value takes four bytes and a plain one two, of which only the low 16 bits are
        // kept: 0x12345 is stored as 0x2345.
        if (v.is_long)
          w.u32(static_cast<DWORD>(v.value));
        else
          w.u16(static_cast<WORD>(v.value));
      }
      // Commas between the elements are optional.
      accept(",");
    }
    add(std::move(type), std::move(name), language, std::move(w).bytes(), at);
  }

  // --- VERSIONINFO ---
  void version_pair(DWORD& ms, DWORD& ls) {
    // Parts left out stay 0. 1,2,3,4 gives ms 0x00010002 and ls 0x00030004, while 1,2 fills ms and
    // leaves ls at 0.
    DWORD parts[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      parts[i] = static_cast<DWORD>(ranged("version part", 0, 0xFFFF));
      if (!accept(",")) break;
    }
    ms = (parts[0] << 16) | parts[1];
    ls = (parts[2] << 16) | parts[3];
  }

  void version_info(resource_key name, const token& at) {
    fixed_version_info f;
    LANGID language = language_;
    for (;;) {
      LANGID l = options();
      // options() returns language_ when it finds no LANGUAGE, so only a different value is taken
      // over; otherwise the next round would undo a choice made earlier.
      if (l != language_) language = l;
      if (accept_word("FILEVERSION"))
        version_pair(f.file_version_ms, f.file_version_ls);
      else if (accept_word("PRODUCTVERSION"))
        version_pair(f.product_version_ms, f.product_version_ls);
      else if (accept_word("FILEFLAGSMASK"))
        f.flags_mask = static_cast<DWORD>(number("a number"));
      else if (accept_word("FILEFLAGS"))
        f.flags = static_cast<DWORD>(number("a number"));
      else if (accept_word("FILEOS"))
        f.os = static_cast<DWORD>(number("a number"));
      else if (accept_word("FILETYPE"))
        f.type = static_cast<DWORD>(number("a number"));
      else if (accept_word("FILESUBTYPE"))
        f.subtype = static_cast<DWORD>(number("a number"));
      else
        break;
    }
    // The loop above stops at the first word it does not know, which has to be the BEGIN of the
    // body.
    auto blocks = version_blocks(0);
    add(resource_key::of(kVersionType), std::move(name), language, encode_version_record(f, blocks), at);
  }

  // Reads one BEGIN ... END body and calls itself for a BLOCK inside it, so the returned nodes
  // mirror the nesting of the script.
  std::vector<version_node> version_blocks(int depth) {
    if (depth > kMaxBlockDepth) fail(peek(), "BLOCK nested too deeply");
    expect_begin();
    std::vector<version_node> nodes;
    while (!at_end_word()) {
      version_node node;
      if (accept_word("BLOCK")) {
        node.key = string("a block name");
        node.children = version_blocks(depth + 1);
      } else if (accept_word("VALUE")) {
        node.key = string("a value name");
        version_value(node);
      } else {
        fail(peek(), "expected BLOCK, VALUE or END, found " + found(peek()));
      }
      nodes.push_back(std::move(node));
    }
    return nodes;
  }

  // Reads the values after the name. Strings are joined into one text, whether commas separate
  // them or not; numbers are packed as two or four bytes, so 0x0409, 1200 makes four bytes. With
  // no value at all the node stays an empty text value.
  void version_value(version_node& node) {
    node.kind = version_node::text_value;
    byte_writer binary;
    bool any_text = false, any_number = false;
    while (accept(",")) {
      const token& at = peek();
      if (at.kind == token::string) {
        node.text += string("a value");
        any_text = true;
      } else {
        expression_value v = evaluate(t_, pos_);
        if (v.is_long)
          binary.u32(static_cast<DWORD>(v.value));
        else
          binary.u16(static_cast<WORD>(v.value));
        any_number = true;
      }
      // Checked after each value, so the error points at the first one that differs in kind from
      // those before it.
      if (any_text && any_number) fail(at, "a VALUE holds either text or numbers, not both");
    }
    // An explicit "\0" at the end is the terminator the record has anyway.
    while (!node.text.empty() && node.text.back() == u'\0') node.text.pop_back();
    if (any_number) {
      node.kind = version_node::binary_value;
      node.binary = std::move(binary).bytes();
    }
  }

  // --- DIALOG and DIALOGEX ---
  dialog_name name_or_ordinal(const char* what) {
    // An unquoted word is taken literally as the name and is not evaluated, unlike in number().
    // Anything else has to be a number that fits a WORD.
    dialog_name n;
    if (peek().kind == token::string) {
      n.text = string(what);
    } else if (peek().kind == token::identifier) {
      n.text = to_utf16(take().text);
    } else {
      n.is_ordinal = true;
      n.ordinal = static_cast<WORD>(ranged(what, 0, 0xFFFF));
    }
    return n;
  }

  // Reads the position and size, then the optional statements in whatever order they come, then
  // the controls, and stores the encoded template. If a statement such as CAPTION is repeated, the
  // last one counts.
  void dialog(resource_key name, bool extended, const token& at) {
    dialog_template d;
    d.extended = extended;
    LANGID language = options();
    d.x = coordinate();
    expect(",");
    d.y = coordinate();
    expect(",");
    d.cx = coordinate();
    expect(",");
    d.cy = coordinate();
    if (extended && accept(",")) d.help_id = static_cast<DWORD>(number("a help id"));
    bool has_style = false;
    for (;;) {
      // Options may also stand between the statements; as in version_info(), only a language other
      // than the current one replaces the choice so far.
      LANGID l = options();
      if (l != language_) language = l;
      if (accept_word("STYLE")) {
        d.style = style(0);
        // A separate flag is needed because STYLE 0 is a valid choice and must not bring in the
        // default style.
        has_style = true;
      } else if (accept_word("EXSTYLE")) {
        d.exstyle = style(0);
      } else if (accept_word("CAPTION")) {
        d.caption = string("the caption");
      } else if (accept_word("FONT")) {
        d.has_font = true;
        d.point_size = static_cast<WORD>(ranged("point size", 0, 0xFFFF));
        expect(",");
        d.typeface = string("the typeface");
        // Weight, italic and character set exist only in DIALOGEX, and each can be given only if
        // the one before it is.
        if (extended && accept(",")) {
          d.weight = static_cast<WORD>(ranged("weight", 0, 0xFFFF));
          if (accept(",")) {
            d.italic = static_cast<BYTE>(ranged("italic flag", 0, 0xFF));
            if (accept(",")) d.charset = static_cast<BYTE>(ranged("character set", 0, 0xFF));
          }
        }
      } else if (accept_word("MENU")) {
        d.menu = name_or_ordinal("a menu");
      } else if (accept_word("CLASS")) {
        d.window_class = name_or_ordinal("a class");
      } else {
        break;
      }
    }
    // These adjustments follow the loop because a STYLE after CAPTION or FONT would overwrite
    // them. Without STYLE the value is 0x80880000, and a caption makes it 0x80C80000.
    if (!has_style) d.style = WS_POPUP | WS_BORDER | WS_SYSMENU;
    if (!d.caption.empty()) d.style |= WS_CAPTION;
    // encode_dialog() writes the font only when this bit is set.
    if (d.has_font) d.style |= DS_SETFONT;
    expect_begin();
    while (!at_end_word()) d.items.push_back(control(extended));
    // The template counts its controls in one WORD.
    if (d.items.size() > 0xFFFF) fail(at, "too many controls");
    add(resource_key::of(kDialogType), std::move(name), language, encode_dialog(d), at);
  }

  // Also consumes the comma after the text, so the caller goes straight on to the control id.
  dialog_name control_text() {
    dialog_name text;
    if (peek().kind == token::string) {
      text.text = string("the control text");
    } else {
      text.is_ordinal = true;
      text.ordinal = static_cast<WORD>(ranged("control text ordinal", 0, 0xFFFF));
    }
    expect(",");
    return text;
  }

  DWORD control_id(bool extended) {
    // Negative ids are allowed for the usual -1, which becomes 0xFFFF in a DIALOG and 0xFFFFFFFF
    // in a DIALOGEX.
    long long id = ranged("control id", extended ? -0x80000000LL : -0x8000LL, extended ? 0xFFFFFFFFLL : 0xFFFFLL);
    return extended ? static_cast<DWORD>(id) : static_cast<WORD>(id);
  }

  // Leaves the comma after the height unread, since trailing_styles() takes it as the sign that
  // more fields follow.
  void geometry(dialog_item& item) {
    item.x = coordinate();
    expect(",");
    item.y = coordinate();
    expect(",");
    item.cx = coordinate();
    expect(",");
    item.cy = coordinate();
  }

  // [, style] [, extended style [, help id]] after the geometry; CONTROL gave its style before.
  void trailing_styles(dialog_item& item, bool extended, bool with_style) {
    if (with_style) {
      if (!accept(",")) return;
      // Builds on the defaults already in the item, so NOT WS_TABSTOP can take the tab stop away
      // from a push button.
      item.style = style(item.style);
    }
    if (!accept(",")) return;
    item.exstyle = style(0);
    if (extended && accept(",")) item.help_id = static_cast<DWORD>(number("a help id"));
  }

  // CONTROL spells out its class and style, while the short statements take both from kControls.
  // Either way the item starts out as a visible child window, and its style list can add or clear
  // bits.
  dialog_item control(bool extended) {
    dialog_item item;
    const token& statement = peek();
    if (accept_word("CONTROL")) {
      item.text = control_text();
      item.id = control_id(extended);
      expect(",");
      item.window_class = name_or_ordinal("a control class");
      // A predefined class given by name is stored as its ordinal, the same form the short
      // statements produce; other names stay as text.
      if (!item.window_class.is_ordinal)
        if (auto ordinal = predefined_class(item.window_class.text)) item.window_class = {true, *ordinal, {}};
      expect(",");
      item.style = style(WS_CHILD | WS_VISIBLE);
      expect(",");
      geometry(item);
      trailing_styles(item, extended, false);
      return item;
    }
    // No token is consumed until a word matches, so after the loop the statement token is still
    // the one to report.
    for (const auto& kind : kControls) {
      if (!accept_word(kind.word)) continue;
      if (kind.has_text) item.text = control_text();
      item.id = control_id(extended);
      expect(",");
      item.window_class = {true, kind.class_ordinal, {}};
      item.style = WS_CHILD | WS_VISIBLE | kind.defaults;
      geometry(item);
      trailing_styles(item, extended, true);
      return item;
    }
    fail(statement,
         "expected a control statement (CONTROL, LTEXT, RTEXT, CTEXT, PUSHBUTTON, DEFPUSHBUTTON, EDITTEXT, ...) or "
         "END, found " +
             found(statement));
  }

  // Only a reference: the token list belongs to the caller and must outlive the compiler.
  const std::vector<token>& t_;
  size_t pos_ = 0;
  file_source& files_;
  // Set by a LANGUAGE statement at the top level and in force for the resources after it, not for
  // those already read.
  LANGID language_ = kDefaultLanguage;
  // Language, then block number, then the 16 slots of the block. The maps are ordered, so the
  // blocks come out sorted by language and number, however the script arranged them.
  std::map<LANGID, std::map<WORD, std::array<std::optional<std::u16string>, 16>>> strings_;
  std::vector<resource_item> out_;
};

}  // namespace

std::vector<resource_item> compile_script(const std::string& path, file_source& files,
                                          const std::map<std::string, std::string>& defines) {
  // The tokens are held in a local variable because the compiler refers to them until run()
  // returns; the resources returned own their bytes.
  auto tokens = tokenize_script(path, files, defines);
  return compiler(tokens, files).run();
}

}  // namespace innkeep::rc
