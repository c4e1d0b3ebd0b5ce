// Reading a registry script: replacements first (on the raw text, as components expect: they
// double the quotes in what they give), then tokens and the tree. Every error names the place in
// the text as the caller gave it.
#include "registrar_script.h"

#include <innkeep/case_fold.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace innkeep {

// Lets %Module% and %MODULE% find the same entry.
bool replacement_name_less::operator()(std::string_view a, std::string_view b) const {
  return less_ignoring_case(a, b);
}

}  // namespace innkeep

namespace innkeep::registrar {
namespace {

// Scripts nest a few levels; the bound keeps hostile input from exhausting the stack.
constexpr size_t max_depth = 64;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The replaced text, with the offset in the original text that each character came from.
struct expanded_text {
  std::string text;
  // Always as long as `text`; the parser uses one offset for both.
  std::vector<size_t> origin;
};

// Turns an offset into a line and column by counting from the start, a cost paid only when a
// script fails. It keeps a view, so the original text must outlive it.
class position_finder {
 public:
  explicit position_finder(std::string_view original) : original_(original) {}
  [[noreturn]] void fail(const std::string& what, size_t original_offset) const {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < original_offset && i < original_.size(); ++i) {
      if (original_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    throw script_error(what, line, column);
  }

 private:
  std::string_view original_;
};

// Makes a single pass: what a replacement yields is appended without being scanned again, so a %
// inside it stays as it is and replacements cannot refer to one another.
expanded_text expand(std::string_view text, const registry_replacements& replacements, const position_finder& where) {
  expanded_text out;
  out.text.reserve(text.size());
  out.origin.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') where.fail("the script holds a NUL character", i);
    if (text[i] != '%') {
      out.text.push_back(text[i]);
      out.origin.push_back(i);
      continue;
    }
    size_t close = text.find('%', i + 1);
    if (close == std::string_view::npos) where.fail("a % that starts a replacement has no closing %", i);
    std::string_view name = text.substr(i + 1, close - i - 1);
    // Stays in force for an empty name, so "100%%" becomes "100%".
    std::string_view replacement = "%";
    if (!name.empty()) {
      auto found = replacements.find(name);
      if (found == replacements.end()) where.fail("unknown replacement %" + std::string(name) + "%", i);
      replacement = found->second;
    }
    out.text.append(replacement);
    // Every character of a replacement points back to its opening %. With X standing for foo, "a
    // %X% b" gets the origins 0, 1, 2, 2, 2, 5, 6, and an error inside foo is reported at the %.
    out.origin.insert(out.origin.end(), replacement.size(), i);
    i = close;
  }
  return out;
}

enum class token_kind { word, quoted, end };

struct token {
  token_kind kind;
  std::string text;
  size_t offset;  // in the replaced text
};

// Reads by recursive descent with one token of lookahead: `current_` is the next token not yet
// consumed, and `position_` lies just behind it. The constructor's advance() sets this up, and
// each reading method leaves it so for the next.
class parser {
 public:
  parser(expanded_text text, const position_finder& where) : text_(std::move(text)), where_(where) { advance(); }

  script read_script() {
    script result;
    while (current_.kind != token_kind::end) {
      script_root root{read_root_key(), {}};
      expect_open("after the root key");
      read_keys(root.keys, 1);
      result.push_back(std::move(root));
    }
    return result;
  }

 private:
  [[noreturn]] void fail(const std::string& what, size_t offset) const {
    // An error at the end of the text has no character of its own, so it is placed one past the
    // origin of the last one, or at 0 when the text is empty.
    where_.fail(what, offset < text_.origin.size() ? text_.origin[offset]
                      : text_.origin.empty()       ? 0
                                                   : text_.origin.back() + 1);
  }
  [[noreturn]] void fail_here(const std::string& what) const { fail(what, current_.offset); }

  void advance() {
    const std::string& s = text_.text;
    size_t i = position_;
    while (i < s.size() && is_space(s[i])) ++i;
    if (i == s.size()) {
      current_ = {token_kind::end, {}, i};
    } else if (s[i] == '\'') {
      std::string value;
      size_t start = i++;
      for (;;) {
        if (i == s.size()) fail("a quoted string is not closed", start);
        if (s[i] == '\'') {
          // A doubled quote stands for one: 'it''s' reads as it's.
          if (i + 1 < s.size() && s[i + 1] == '\'') {
            value.push_back('\'');
            i += 2;
            continue;
          }
          // The token ends at the quote itself, with no white space required after it.
          ++i;
          break;
        }
        value.push_back(s[i++]);
      }
      current_ = {token_kind::quoted, std::move(value), start};
    } else {
      size_t start = i;
      // Only white space or the end closes a bare word, so braces and = are punctuation only when
      // they stand alone: Key{ is a single word and opens no block.
      while (i < s.size() && !is_space(s[i])) {
        if (s[i] == '\'') fail("a quote inside a bare word (put white space before the string)", i);
        ++i;
      }
      current_ = {token_kind::word, s.substr(start, i - start), start};
    }
    position_ = i;
  }

  bool at_word(std::string_view word) const {
    // The kind is compared as well as the text, so a quoted '{' or 'val' remains a plain name.
    return current_.kind == token_kind::word && equal_ignoring_case(current_.text, word);
  }
  bool at_open() const { return at_word("{"); }
  bool at_close() const { return at_word("}"); }

  void expect_open(const std::string& context) {
    if (!at_open()) fail_here("expected { " + context);
    advance();
  }

  HKEY read_root_key() {
    struct root_name {
      std::string_view short_name, long_name;
      HKEY key;
    };
    static const root_name roots[] = {
        {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    };
    if (current_.kind == token_kind::word) {
      for (const root_name& r : roots) {
        if (at_word(r.short_name) || at_word(r.long_name)) {
          advance();
          return r.key;
        }
      }
    }
    fail_here("expected a root key (HKCR, HKLM, HKCU or their long names)");
  }

  // A key or value name: a quoted string, or a bare word that is not punctuation.
  std::string read_name(const char* what) {
    if (current_.kind == token_kind::end || at_open() || at_close() || at_word("=")) {
      fail_here(std::string("expected ") + what);
    }
    // Copied first, because advance() overwrites the current token.
    std::string name = current_.text;
    advance();
    return name;
  }

  std::string read_key_name() {
    // Saved before the name is consumed, so that both errors below point at the name and not at
    // the token after it.
    size_t offset = current_.offset;
    std::string name = read_name("a key name");
    if (name.empty()) fail("a key name is empty", offset);
    // The registry functions take a backslash as a path separator, so one such name would make
    // several levels while unregistering deleted only the last.
    if (name.find('\\') != std::string::npos) fail("a key name holds a backslash; nest the keys instead", offset);
    return name;
  }

  static void append_dword(std::vector<BYTE>& data, uint32_t value) {
    // Lowest byte first, the order of REG_DWORD: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<BYTE>(value >> (8 * i)));
  }

  static std::optional<uint32_t> parse_number(const std::string& text) {
    // A bare "0x" is too short to count as hexadecimal and then fails at the x as a decimal
    // number.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    size_t start = hex ? 2 : 0;
    if (text.size() == start) return std::nullopt;
    uint64_t value = 0;
    for (size_t i = start; i < text.size(); ++i) {
      int digit;
      char c = ascii_lower(text[i]);
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else {
        return std::nullopt;
      }
      value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
      // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
      // 4294967295 passes and 4294967296 is refused.
      if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
  }

  static std::optional<std::vector<BYTE>> parse_bytes(const std::string& text) {
    // Two digits make a byte, so "0aFF" gives 0A FF. Empty text passes and gives a value of no
    // bytes.
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<BYTE> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
      auto nibble = [](char c) -> int {
        c = ascii_lower(c);
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
      };
      int high = nibble(text[i]), low = nibble(text[i + 1]);
      if (high < 0 || low < 0) return std::nullopt;
      bytes.push_back(static_cast<BYTE>(high * 16 + low));
    }
    return bytes;
  }

  // After '=': a type letter and a quoted string.
  script_value read_typed_value(std::string name) {
    if (!at_word("=")) fail_here("expected = before the value");
    advance();
    if (current_.kind != token_kind::word) fail_here("expected a value type (s, d, b or m)");
    std::string type = current_.text;
    size_t type_offset = current_.offset;
    advance();
    if (current_.kind != token_kind::quoted) fail_here("expected a quoted value after the type " + type);
    std::string text = current_.text;
    size_t value_offset = current_.offset;
    advance();

    script_value value{std::move(name), REG_SZ, {}};
    if (equal_ignoring_case(type, "s")) {
      value.data.assign(text.begin(), text.end());
      // The terminator is part of the stored data, so 'ab' takes three bytes.
      value.data.push_back(0);
    } else if (equal_ignoring_case(type, "d")) {
      auto number = parse_number(text);
      if (!number) fail("a d value must be a 32-bit number, decimal or 0x hexadecimal", value_offset);
      value.type = REG_DWORD;
      append_dword(value.data, *number);
    } else if (equal_ignoring_case(type, "b")) {
      auto bytes = parse_bytes(text);
      if (!bytes) fail("a b value must be pairs of hexadecimal digits", value_offset);
      value.type = REG_BINARY;
      value.data = std::move(*bytes);
    } else if (equal_ignoring_case(type, "m")) {
      // Items are separated by the two characters \0; each is stored with its NUL, then one more.
      value.type = REG_MULTI_SZ;
      // The text a\0b, four characters, gives the items a and b and is stored as a, NUL, b, NUL,
      // NUL. Empty text still gives one empty item and so two NULs.
      for (size_t start = 0;;) {
        size_t end = text.find("\\0", start);
        std::string_view item = std::string_view(text).substr(start, end == std::string::npos ? end : end - start);
        value.data.insert(value.data.end(), item.begin(), item.end());
        value.data.push_back(0);
        if (end == std::string::npos) break;
        start = end + 2;
      }
      value.data.push_back(0);
    } else {
      fail("unknown value type '" + type + "': expected s, d, b or m", type_offset);
    }
    return value;
  }

  static std::optional<key_disposition> disposition_word(const token& t) {
    // A quoted word is no disposition, so a key that is really called Delete can be written in
    // quotes.
    if (t.kind != token_kind::word) return std::nullopt;
    if (equal_ignoring_case(t.text, "NoRemove")) return key_disposition::keep_shared;
    if (equal_ignoring_case(t.text, "ForceRemove")) return key_disposition::force_remove;
    if (equal_ignoring_case(t.text, "Delete")) return key_disposition::delete_only;
    return std::nullopt;
  }

  // The entries of a block up to and including its closing brace.
  void read_keys(std::vector<script_key>& keys, size_t depth, script_key* owner = nullptr) {
    // The block under a root key has depth 1, so 64 nested blocks are accepted and the 65th is
    // refused.
    if (depth > max_depth) fail_here("keys are nested too deeply");
    for (;;) {
      if (current_.kind == token_kind::end) fail_here("a block is not closed: expected }");
      if (at_close()) {
        advance();
        return;
      }
      if (at_word("val")) {
        // `owner` is null only for the block directly under a root key, where there is no script
        // key to hold the value.
        if (!owner) fail_here("a named value must stand inside a key, not directly under a root key");
        advance();
        std::string name = read_name("a value name");
        owner->values.push_back(read_typed_value(std::move(name)));
        continue;
      }
      script_key key;
      if (auto disposition = disposition_word(current_)) {
        key.disposition = *disposition;
        advance();
        if (disposition_word(current_)) fail_here("a key takes only one of NoRemove, ForceRemove and Delete");
      }
      key.name = read_key_name();
      if (at_word("=")) {
        key.has_default = true;
        key.default_value = read_typed_value({});
      }
      if (at_open()) {
        advance();
        // The nested block writes its values through the pointer to this local key, which is why
        // the key is moved into the list only after the block has been read.
        read_keys(key.subkeys, depth + 1, &key);
      }
      keys.push_back(std::move(key));
    }
  }

  expanded_text text_;
  const position_finder& where_;
  size_t position_ = 0;
  // Initialized before the constructor's body runs, which the advance() there relies on.
  token current_{token_kind::end, {}, 0};
};

}  // namespace

script parse(std::string_view text, const registry_replacements& replacements) {
  // Declared before the parser, which keeps a reference to it for reporting errors.
  position_finder where(text);
  parser p(expand(text, replacements, where), where);
  return p.read_script();
}

}  // namespace innkeep::registrar
