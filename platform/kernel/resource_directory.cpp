/*
 * Reads and writes the binary resource section, a tree of tables in which types lead to names,
 * names to languages and languages to data. resource_directory::decode checks the header and hands
 * the declared part of the section to decoder, which walks the tree into one flat entry list or
 * throws resource_format_error. find searches that list and returns a pointer into it, and owns
 * tells whether an address is one of its entries. encode_resource_section lays a list of items out
 * in an order that meets the decoder's rules. table_string reads a single string out of a block's
 * data.
 */
#include <innkeep/internal/resource_directory.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include <innkeep/byte_reader.h>
#include <innkeep/byte_writer.h>
#include <innkeep/resource.h>
#include <innkeep/win32_error.h>

namespace innkeep {
namespace {

// Layout constants: see resource_format.md.
constexpr char kMagic[4] = {'I', 'K', 'R', 'S'};
constexpr WORD kVersion = 1;
// The header holds the magic at 0, the version at 4, the section size at 8, the root table's
// offset at 12 and the resource count at 16; the encoder ends it with a zero word at 20.
constexpr size_t kHeaderSize = 24;
// A row is a 32-bit key and the 32-bit offset of its child table; a language row is language, data
// offset and data size. Each table starts with a 32-bit row count.
constexpr size_t kKeyRowSize = 8;
constexpr size_t kLanguageRowSize = 12;
// Set in a key, it means the other 31 bits are the offset of a name; clear, the key is the number
// itself.
constexpr uint32_t kNameBit = 0x80000000u;
constexpr LANGID kEnglishUs = 0x0409;

// Folds ASCII letters only, so names that differ in the case of other letters are different keys.
char16_t upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

std::u16string upper(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = upper(c);
  return out;
}

// The ordering the encoder writes: names (case-blind) before numbers, as the platform sorts.
bool key_less(const resource_key& a, const resource_key& b) {
  // With one name and one number, `a` comes first when it is the name: "ZEBRA" sorts before 1.
  if (a.is_number != b.is_number) return !a.is_number;
  if (a.is_number) return a.number < b.number;
  return upper(a.name) < upper(b.name);
}

// Returns the exception rather than throwing it, so that both fail() and the reader's fault type
// can use it.
resource_format_error format_error(const std::string& message) {
  return resource_format_error("resource section: " + message);
}
[[noreturn]] void fail(const std::string& message) { throw format_error(message); }

// A read past the section names what it was reading and where.
struct section_fault {
  static resource_format_error error(const byte_read_fault& f) {
    return format_error(std::string(f.what) + " at offset " + std::to_string(f.offset) +
                        " runs past the end of the section (" + std::to_string(f.size) + " bytes)");
  }
};
using reader = byte_reader<section_fault>;

// A string table block shorter than its lengths say.
struct block_fault {
  static resource_format_error error(const byte_read_fault& f) {
    return resource_format_error("string table block: " + std::string(f.what) + " at offset " +
                                 std::to_string(f.offset) + " runs past its " + std::to_string(f.size) + " bytes");
  }
};

class decoder {
 public:
  explicit decoder(reader r) : r_(r) {}

  std::vector<resource_entry> run() {
    // The root's parent is given below as kHeaderSize - 1 = 23, so the lowest offset open_table
    // accepts is 24, just past the header.
    uint32_t root = r_.u32_at(12, "header");
    declared_leaves_ = r_.u32_at(16, "header");
    std::vector<resource_entry> out;
    for (auto& [type, names_at] : key_table(root, kHeaderSize - 1, "type table"))
      for (auto& [name, languages_at] : key_table(names_at, root, "name table"))
        language_table(languages_at, names_at, type, name, out);
    if (out.size() != declared_leaves_)
      fail("the header counts " + std::to_string(declared_leaves_) + " resources but the tables hold " +
           std::to_string(out.size()));
    return out;
  }

 private:
  // A table's offset must be aligned, lie after the table that points at it (so no table can
  // lead back to itself) and be used once (so shared tables cannot multiply the work).
  uint32_t open_table(uint32_t offset, uint64_t parent, size_t row_size, const char* what) {
    if (offset % 4 != 0) fail(std::string(what) + " at offset " + std::to_string(offset) + " is not 4-byte aligned");
    if (offset <= parent)
      fail(std::string(what) + " at offset " + std::to_string(offset) + " points back to offset " +
           std::to_string(parent));
    if (!visited_.insert(offset).second)
      fail(std::string(what) + " at offset " + std::to_string(offset) + " is referenced twice");
    uint32_t count = r_.u32_at(offset, what);
    // This check must come before a caller uses the count: key_table reserves that many rows, and
    // a false count could otherwise ask for gigabytes. The product is taken in 64 bits so it
    // cannot wrap.
    if (!r_.fits(offset + 4, uint64_t{count} * row_size))
      fail(std::string(what) + " at offset " + std::to_string(offset) + " lists " + std::to_string(count) +
           " rows, more than the section holds");
    return count;
  }

  std::shared_ptr<const resource_key> key(uint32_t raw) {
    // 0x00000010 is the number 16; 0x80000040 is a name at offset 64, with its 16-bit length there
    // and its units from 66.
    if ((raw & kNameBit) == 0) {
      if (raw > 0xFFFF) fail("numeric key " + std::to_string(raw) + " does not fit in 16 bits");
      return std::make_shared<const resource_key>(resource_key::of(static_cast<WORD>(raw)));
    }
    uint32_t at = raw & ~kNameBit;
    if (at % 2 != 0) fail("name at offset " + std::to_string(at) + " is not 2-byte aligned");
    uint16_t length = r_.u16_at(at, "name");
    if (length == 0) fail("name at offset " + std::to_string(at) + " is empty");
    auto units = r_.bytes_at(at + 2, uint64_t{length} * 2, "name");
    // Claimed once the bytes are known to be in the section and before they are copied. The range
    // covers the length field too: 3 units at offset 64 claim 64 up to, not including, 72.
    claim_name(at, at + 2 + size_t{length} * 2);
    std::u16string name(length, u'\0');
    std::memcpy(name.data(), units.data(), units.size());
    return std::make_shared<const resource_key>(resource_key::of(name));
  }

  // Names lie apart, so that rows pointing into one long name cannot copy it once each: all the
  // names together are no longer than the section.
  void claim_name(size_t start, size_t end) {
    // As the held ranges are disjoint, only the neighbours can overlap: the first name starting at
    // or after `start`, and the one before it. With 64 to 72 held, a name at 70 fails and one at
    // 72 passes. Two rows naming the same offset also fail, so a repeated name needs its own copy.
    auto next = names_.lower_bound(start);
    if ((next != names_.end() && next->first < end) || (next != names_.begin() && std::prev(next)->second > start))
      fail("name at offset " + std::to_string(start) + " overlaps another name");
    names_.emplace_hint(next, start, end);
  }

  using key_row = std::pair<std::shared_ptr<const resource_key>, uint32_t>;  // a key and its child table

  std::vector<key_row> key_table(uint32_t offset, uint64_t parent, const char* what) {
    uint32_t count = open_table(offset, parent, kKeyRowSize, what);
    std::vector<key_row> rows;
    rows.reserve(count);
    // A number is stored as a one-unit string; the flag keeps number 65 apart from the name "A".
    // Names are compared in upper case because find() could never reach the second of two that
    // differ only in ASCII case.
    std::set<std::pair<bool, std::u16string>> seen;
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t row = offset + 4 + uint64_t{i} * kKeyRowSize;
      auto k = key(r_.u32_at(row, what));
      if (!seen.insert({k->is_number, k->is_number ? std::u16string(1, k->number) : upper(k->name)}).second)
        fail(std::string(what) + " at offset " + std::to_string(offset) + " lists " + k->describe() + " twice");
      rows.emplace_back(std::move(k), r_.u32_at(row + 4, what));
    }
    return rows;
  }

  void language_table(uint32_t offset, uint64_t parent, const std::shared_ptr<const resource_key>& type,
                      const std::shared_ptr<const resource_key>& name, std::vector<resource_entry>& out) {
    uint32_t count = open_table(offset, parent, kLanguageRowSize, "language table");
    std::set<uint32_t> seen;
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t row = offset + 4 + uint64_t{i} * kLanguageRowSize;
      uint32_t language = r_.u32_at(row, "language table");
      uint32_t data_at = r_.u32_at(row + 4, "language table");
      uint32_t data_size = r_.u32_at(row + 8, "language table");
      if (language > 0xFFFF) fail("language " + std::to_string(language) + " does not fit in 16 bits");
      if (!seen.insert(language).second)
        fail(type->describe() + " " + name->describe() + " lists language " + std::to_string(language) + " twice");
      if (data_at % 4 != 0) fail("data at offset " + std::to_string(data_at) + " is not 4-byte aligned");
      // Stops at the first resource too many; run() catches a count that is too high once the walk
      // is over.
      if (out.size() >= declared_leaves_)
        fail("the tables hold more resources than the header's " + std::to_string(declared_leaves_));
      // The entries of a table share its type and name objects, which key_match relies on to
      // recognise a key by address.
      out.push_back({type, name, static_cast<WORD>(language), r_.bytes_at(data_at, data_size, "resource data")});
    }
  }

  reader r_;
  uint32_t declared_leaves_ = 0;
  std::set<uint32_t> visited_;
  std::map<size_t, size_t> names_;  // the bytes of each name read: start to end
};

// Whether keys are `wanted`. The entries of one key share it and follow each other, so each key
// is compared once, however many entries it has.
struct key_match {
  const resource_key& wanted;
  const resource_key* last = nullptr;
  bool matches = false;

  bool operator()(const resource_key& key) {
    // Compares addresses, not contents. An equal key held in another object is simply compared
    // again, so the answer stays right.
    if (&key != last) {
      last = &key;
      matches = key.matches(wanted);
    }
    return matches;
  }
};

// Writes `v` and says where, for a row filled in later.
size_t put32(byte_writer& w, uint32_t v) {
  size_t at = w.size();
  w.u32(v);
  return at;
}

// The offset of the next byte: offsets in the section must fit its 31-bit fields.
uint32_t here(const byte_writer& w) {
  if (w.size() > 0x7FFFFFFFu) throw std::invalid_argument("resource section exceeds 2 GiB");
  return static_cast<uint32_t>(w.size());
}

}  // namespace

// Accepts the three ways a key can be given: a small integer in place of a pointer, "#" with
// decimal digits, or a name. A null pointer counts as the integer 0, so callers that mean "not
// given" must test for it first.
resource_key resource_key::from_ansi(LPCSTR key) {
  if (IS_INTRESOURCE(key)) return of(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(key)));
  std::string_view text(key);
  // At most five digits get through, so stoul cannot overflow. "#123" becomes number 123, while
  // "#70000" is over 0xFFFF and falls through to be a name, as does a lone "#".
  if (text.size() > 1 && text[0] == '#' && text.size() <= 6 &&
      std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    unsigned long n = std::stoul(std::string(text.substr(1)));
    if (n <= 0xFFFF) return of(static_cast<WORD>(n));
  }
  // Resource names are ASCII in practice; other bytes are carried as their code units.
  std::u16string name;
  // The unsigned type matters: byte 0xE9 becomes U+00E9, where a signed char would be extended to
  // 0xFFE9.
  for (unsigned char c : text) name.push_back(c);
  return of(name);
}

bool resource_key::matches(const resource_key& other) const {
  if (is_number != other.is_number) return false;
  if (is_number) return number == other.number;
  // Comparing lengths first spares the two upper-case copies for most unequal names.
  return name.size() == other.name.size() && upper(name) == upper(other.name);
}

std::string resource_key::describe() const {
  if (is_number) return "#" + std::to_string(number);
  std::string out = "\"";
  // Meant for messages only: different names can give the same text, as units beyond ASCII all
  // become '?'.
  for (char16_t c : name) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out + "\"";
}

resource_directory resource_directory::decode(std::span<const BYTE> section) {
  reader whole(section);
  // Must come first: the memcmp below reads the section directly, without the reader's bounds
  // checks.
  whole.need(0, kHeaderSize, "header");
  if (std::memcmp(section.data(), kMagic, sizeof kMagic) != 0) fail("bad magic (not a resource section)");
  WORD version = whole.u16_at(4, "header");
  if (version != kVersion) fail("unsupported format version " + std::to_string(version));
  uint32_t declared = whole.u32_at(8, "header");
  // The section may be longer than declared, and the extra bytes are ignored: the decoder gets
  // only the declared part, so an offset into the tail counts as past the end.
  if (declared < kHeaderSize || declared > section.size())
    fail("the header gives a size of " + std::to_string(declared) + " bytes but " + std::to_string(section.size()) +
         " are there");
  resource_directory out;
  out.entries_ = decoder(reader(section.first(declared))).run();
  return out;
}

const resource_entry* resource_directory::find(const resource_key& type, const resource_key& name, WORD language,
                                               DWORD* why) const {
  bool type_seen = false;
  const resource_entry* neutral = nullptr;
  const resource_entry* english = nullptr;
  const resource_entry* first = nullptr;
  key_match type_match{type}, name_match{name};
  for (const auto& e : entries_) {
    if (!type_match(*e.type)) continue;
    type_seen = true;
    if (!name_match(*e.name)) continue;
    // A language asked for by number is matched exactly, with no fallback; `first` then only
    // records that the name exists, for the error below.
    if (language != 0) {
      if (e.language == language) return &e;
      if (!first) first = &e;
      continue;
    }
    if (e.language == 0 && !neutral) neutral = &e;
    if (e.language == kEnglishUs && !english) english = &e;
    if (!first) first = &e;
  }
  // Language 0 prefers neutral, then US English, then the first in section order: with 0x0407 and
  // 0x0409 present it picks 0x0409. For other languages all three choices come out null here.
  const resource_entry* found = neutral ? neutral : english ? english : language == 0 ? first : nullptr;
  if (!found && why)
    *why = !type_seen ? ERROR_RESOURCE_TYPE_NOT_FOUND
           : !first   ? ERROR_RESOURCE_NAME_NOT_FOUND
                      : ERROR_RESOURCE_LANG_NOT_FOUND;
  return found;
}

bool resource_directory::owns(const void* entry) const {
  if (entries_.empty()) return false;
  auto* p = static_cast<const resource_entry*>(entry);
  // Compare as integers: the pointer may be anything a caller passed.
  auto at = reinterpret_cast<uintptr_t>(p);
  auto begin = reinterpret_cast<uintptr_t>(entries_.data());
  auto end = reinterpret_cast<uintptr_t>(entries_.data() + entries_.size());
  // The remainder rejects addresses inside an entry: 8 bytes past the start of the list is in
  // range but is not an entry. Null fails the first comparison.
  return at >= begin && at < end && (at - begin) % sizeof(resource_entry) == 0;
}

std::u16string_view table_string(std::span<const BYTE> block, unsigned index) {
  // Strings have no index, so those before the wanted one are read and skipped. With lengths 2, 0
  // and 5, index 2 has its length at offset 8 and its text at 10. The loop ends by returning or by
  // the reader's fault, so callers must pass an index within the block.
  byte_reader<block_fault> strings(block);
  for (unsigned i = 0;; ++i) {
    uint16_t length = strings.u16("string length");
    auto units = strings.bytes(size_t{length} * 2, "string");
    if (i == index) return {reinterpret_cast<const char16_t*>(units.data()), length};
  }
}

std::vector<BYTE> encode_resource_section(const std::vector<resource_item>& items) {
  // Sorts the items into a type, name, language tree. Keys that differ only in ASCII case are one
  // node under the first spelling met, so "Icon" and "ICON" in the same language count as a
  // duplicate.
  auto less = [](const resource_key& a, const resource_key& b) { return key_less(a, b); };
  using names_t = std::map<resource_key, std::map<WORD, const resource_item*>, decltype(less)>;
  std::map<resource_key, names_t, decltype(less)> tree(less);
  for (const auto& item : items) {
    auto& names = tree.try_emplace(item.type, names_t(less)).first->second;
    auto& languages = names[item.name];
    if (!languages.emplace(item.language, &item).second)
      throw std::invalid_argument("resource " + item.type.describe() + " " + item.name.describe() + " in language " +
                                  std::to_string(item.language) + " is defined twice");
  }

  byte_writer w;
  w.raw(kMagic, 4);
  w.u32(kVersion);  // the version, and no flags
  // The size and the root offset are not known yet; put32 keeps their positions so u32_at can fill
  // them in.
  size_t size_at = put32(w, 0);
  size_t root_at = put32(w, 0);
  w.u32(static_cast<uint32_t>(items.size()));
  w.u32(0);

  // Tables first, in level order, so every child lies after its parent; then names; then data.
  struct pending_key {
    size_t row;
    const resource_key* key;
  };
  // These hold pointers to keys in `tree` and to elements of `items`, so neither may change before
  // the last loops have run.
  std::vector<pending_key> keys;
  struct pending_data {
    size_t row;
    const resource_item* item;
  };
  std::vector<pending_data> data;

  // With one type, one name and one language the tables start at 24, 36 and 48 and end at 64: two
  // of 4 + 8 bytes, then one of 4 + 12.
  w.u32_at(root_at, here(w));
  w.u32(static_cast<uint32_t>(tree.size()));
  std::vector<size_t> type_rows;
  for (auto& [type, names] : tree) {
    keys.push_back({put32(w, 0), &type});
    type_rows.push_back(put32(w, 0));
  }
  std::vector<size_t> name_rows;
  size_t t = 0;
  for (auto& [type, names] : tree) {
    // Fills in the child offset of this type's row. It works because the tree is walked in the
    // same order as when type_rows was built; the name_rows loop below depends on the same.
    w.u32_at(type_rows[t++], here(w));
    w.u32(static_cast<uint32_t>(names.size()));
    for (auto& [name, languages] : names) {
      keys.push_back({put32(w, 0), &name});
      name_rows.push_back(put32(w, 0));
    }
  }
  size_t n = 0;
  for (auto& [type, names] : tree)
    for (auto& [name, languages] : names) {
      w.u32_at(name_rows[n++], here(w));
      w.u32(static_cast<uint32_t>(languages.size()));
      for (auto& [language, item] : languages) {
        w.u32(language);
        data.push_back({put32(w, 0), item});
        // A size past 32 bits would be cut short here, but such a section never gets out: here()
        // throws once the data has been written.
        w.u32(static_cast<uint32_t>(item->data.size()));
      }
    }
  for (auto& k : keys) {
    if (k.key->is_number) {
      // A number goes into the row itself, with the name bit clear, and takes no further space.
      w.u32_at(k.row, k.key->number);
      continue;
    }
    if (k.key->name.empty() || k.key->name.size() > 0xFFFF)
      throw std::invalid_argument("resource names are 1 to 65535 characters");
    w.align(2);
    // Each row gets its own copy of its name, even when another type uses the same one, since the
    // decoder refuses names that overlap.
    w.u32_at(k.row, here(w) | kNameBit);
    w.u16(static_cast<uint16_t>(k.key->name.size()));
    w.utf16(k.key->name);
  }
  for (auto& d : data) {
    // Stricter than the 4 bytes the decoder asks for.
    w.align(8);
    w.u32_at(d.row, here(w));
    w.raw(d.item->data);
  }
  w.align(8);
  // Written last, after the final padding, so the declared size equals the number of bytes
  // returned.
  w.u32_at(size_at, here(w));
  return std::move(w).bytes();
}

}  // namespace innkeep
