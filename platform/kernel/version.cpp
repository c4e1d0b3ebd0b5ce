// Version records. The buffer GetFileVersionInfoA fills holds the record, then a marker and an
// area where VerQueryValueA writes each text's UTF-8 form: at 3/2 of the text's own offset, so
// every text has a fixed place of its own and repeated queries give the same pointer.
#include <innkeep/version.h>

#include <cstring>
#include <string>

#include <innkeep/byte_reader.h>
#include <innkeep/codepage.h>
#include <innkeep/entry_guard.h>
#include <innkeep/failure.h>
#include <innkeep/module.h>
#include <innkeep/resource.h>
#include <innkeep/win32_error.h>

#include "resource_image.h"

namespace innkeep {
namespace {

constexpr char kMarker[4] = {'I', 'K', 'V', 'A'};
// Three 16-bit words, read at offsets 0, 2 and 4: the node's length, its value's length and its
// type. The key follows at 6.
constexpr size_t kNodeHeader = 6;

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
size_t align4(size_t n) { return (n + 3) / 4 * 4; }

// A length in the record that does not fit where it stands: the walk finds nothing.
struct record_cut : DecodeError {
  record_cut() : DecodeError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "a version record is cut short") {}
};
// Lets byte_reader report a read outside its range as record_cut, the one exception
// find_version_value() turns into "not found".
struct record_fault {
  static record_cut error(const byte_read_fault&) { return {}; }
};
using record_reader = byte_reader<record_fault>;

struct node {
  size_t start = 0, end = 0;  // the node's bytes
  std::u16string key;
  version_value value;
  size_t children = 0;  // where the first child may start
};

// The node at `start`, which must end by `limit`; throws record_cut when its lengths do not fit.
node read_node(const record_reader& record, size_t start, size_t limit) {
  // The reader starts at the record's first byte and ends at the parent's end, so offsets stay
  // absolute while a child cannot reach past its parent.
  record_reader room = record.part(0, limit, "record");
  room.need(start, kNodeHeader, "node header");
  WORD length = room.u16_at(start, "node length");
  // Besides covering the header, this minimum makes every node move the sibling walk forward; a
  // length of 0 would keep it at the same offset forever.
  if (length < kNodeHeader) throw record_cut{};
  record_reader bytes = room.part(start, length, "node");
  node n;
  n.start = start;
  n.end = start + length;
  n.value.value_length = bytes.u16_at(2, "value length");
  WORD type = bytes.u16_at(4, "value type");
  n.value.is_text = type == 1;
  size_t key_end = kNodeHeader;
  // The reader covers this node alone, so a key without its terminating NUL ends in record_cut and
  // does not run into the next node.
  for (WORD c; (c = bytes.u16_at(key_end, "key")) != 0; key_end += 2) n.key.push_back(c);
  // The value starts at the next 4-byte boundary after the key's NUL, counted from the record's
  // start. A root key of 15 characters ends at 36, its NUL at 38, and the value starts at 40. The
  // minimum keeps a node that ends without padding from pointing past itself.
  size_t at = std::min(align4(start + key_end + 2), n.end);
  n.value.offset = at;
  // A text's value length counts UTF-16 units, a binary one's counts bytes: 5 means 10 bytes of
  // text but 5 of binary.
  size_t value_bytes = n.value.is_text ? size_t{n.value.value_length} * 2 : n.value.value_length;
  n.value.size = std::min(value_bytes, n.end - at);  // a value longer than its node is cut at the node
  // A 52-byte value at 40 puts the first child at 92. A node without children gets its own end
  // here, and the walk over it stops at once.
  n.children = std::min(align4(at + n.value.size), n.end);
  return n;
}

// Only the letters a to z are folded; other characters must match exactly.
bool same_key(const std::u16string& a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto up = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// The rounded record, 8 bytes for the marker and the area's length, then the text area. A UTF-16
// unit of two bytes needs at most three in UTF-8, hence 3/2. A record of 100 bytes needs 100 + 8 +
// 150 + 4 = 262.
size_t buffer_size_for(size_t record_size) { return align4(record_size) + 8 + record_size * 3 / 2 + 4; }

// The record's version resource of `path`: its bytes (copied), or nullopt with the last error set.
std::optional<std::vector<BYTE>> version_resource(LPCSTR path) {
  if (path == nullptr) {
    set_load_error(ERROR_INVALID_PARAMETER, "no file name given");
    return std::nullopt;
  }
  HMODULE file = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!file) return std::nullopt;
  std::optional<std::vector<BYTE>> out;
  if (HRSRC r = FindResourceA(file, MAKEINTRESOURCEA(1), RT_VERSION)) {
    auto* data = static_cast<const BYTE*>(LockResource(LoadResource(file, r)));
    DWORD size = SizeofResource(file, r);
    record_reader resource(data, size);
    // A resource too short for a header counts as length 0, which the next check refuses along
    // with a length beyond the resource.
    WORD length = resource.fits(0, kNodeHeader) ? resource.u16_at(0, "record length") : 0;
    if (length < kNodeHeader || length > size)
      set_load_error(ERROR_INVALID_DATA, std::string(path) + ": the version record's length does not fit its resource");
    else
      out.emplace(data, data + length);
  }
  // FreeLibrary may change the last error, so the code and text of a failure are saved before it
  // and set again after it. The bytes were copied out above because they lie in the module.
  DWORD error = GetLastError();
  std::string text = last_load_error();
  FreeLibrary(file);
  if (!out) set_load_error(error, text);
  return out;
}

}  // namespace

// Goes down one level of the tree for each segment between backslashes, looking among the current
// node's children. Repeated, leading and trailing backslashes are skipped, so a path of
// backslashes alone answers the root's value.
std::optional<version_value> find_version_value(std::span<const BYTE> bytes, std::string_view path) {
  record_reader record(bytes);
  try {
    node current = read_node(record, 0, record.size());
    std::u16string wanted = to_utf16(path);
    size_t i = 0;
    while (i < wanted.size()) {
      if (wanted[i] == u'\\') {
        ++i;
        continue;
      }
      size_t next = wanted.find(u'\\', i);
      std::u16string_view segment =
          std::u16string_view(wanted).substr(i, next == std::u16string::npos ? std::u16string::npos : next - i);
      i = next == std::u16string::npos ? wanted.size() : next;
      std::optional<node> found;
      // Fewer than 6 bytes left cannot hold another header and end the walk. A malformed child
      // ends the whole lookup, even if a later sibling would match.
      for (size_t at = current.children; at + kNodeHeader <= current.end;) {
        node child = read_node(record, at, current.end);
        if (same_key(child.key, segment)) {
          found = std::move(child);
          break;
        }
        // A node's length leaves out the padding after it: a child ending at 94 is followed by one
        // at 96.
        at = align4(child.end);
      }
      if (!found) return std::nullopt;
      current = std::move(*found);
    }
    return current.value;
  } catch (const record_cut&) {
    return std::nullopt;
  }
}

}  // namespace innkeep

using namespace innkeep;

DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) {
  return innkeep::guarded_value<DWORD>(0, ERROR_INTERNAL_ERROR, [&]() -> DWORD {
    if (handle) *handle = 0;
    auto record = version_resource(path);
    return record ? static_cast<DWORD>(buffer_size_for(record->size())) : 0;
  });
}

BOOL GetFileVersionInfoA(LPCSTR path, DWORD, DWORD length, LPVOID data) {
  return innkeep::guarded_value<BOOL>(FALSE, ERROR_INTERNAL_ERROR, [&]() -> BOOL {
    if (data == nullptr) {
      set_load_error(ERROR_INVALID_PARAMETER, "GetFileVersionInfoA: no buffer");
      return FALSE;
    }
    auto record = version_resource(path);
    if (!record) return FALSE;
    size_t needed = buffer_size_for(record->size());
    if (length < needed) {
      set_load_error(ERROR_INSUFFICIENT_BUFFER,
                     "GetFileVersionInfoA: the buffer needs " + std::to_string(needed) + " bytes");
      return FALSE;
    }
    auto* out = static_cast<BYTE*>(data);
    std::memset(out, 0, needed);
    std::memcpy(out, record->data(), record->size());
    size_t marker_at = align4(record->size());
    std::memcpy(out + marker_at, kMarker, 4);
    // What remains is the text area alone: 262 - 100 - 8 = 154 bytes for a record of 100.
    // VerQueryValueA checks its writes against this number.
    DWORD area = static_cast<DWORD>(needed - marker_at - 8);
    std::memcpy(out + marker_at + 4, &area, 4);
    return TRUE;
  });
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, UINT* length) {
  return innkeep::guarded_value<BOOL>(FALSE, ERROR_INTERNAL_ERROR, [&]() -> BOOL {
    if (block == nullptr || sub_block == nullptr || buffer == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    auto* bytes = static_cast<const BYTE*>(block);
    // The record's first word is its length, and version_resource() copied exactly that many
    // bytes, so the marker's place works out the same here as when the buffer was filled.
    WORD record_size;
    std::memcpy(&record_size, bytes, 2);
    std::span<const BYTE> record(bytes, record_size);
    auto value = find_version_value(record, sub_block);
    if (!value) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return FALSE;
    }
    // A binary value is answered in place, so the pointer is good only as long as the caller's
    // buffer.
    auto* at = const_cast<BYTE*>(bytes + value->offset);
    if (!value->is_text) {
      *buffer = at;
      if (length) *length = static_cast<UINT>(value->size);
      return TRUE;
    }
    // Texts are answered in UTF-8, written into the buffer's own ANSI area.
    size_t marker_at = align4(record_size);
    if (std::memcmp(bytes + marker_at, kMarker, 4) != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);  // not a buffer that GetFileVersionInfoA filled
      return FALSE;
    }
    DWORD area_size;
    std::memcpy(&area_size, bytes + marker_at + 4, 4);
    std::u16string text;
    // The text ends at its first NUL or at the value's end, whichever comes first, so it needs no
    // terminator; an odd last byte is ignored.
    for (size_t i = 0; i + 2 <= value->size; i += 2) {
      char16_t c;
      std::memcpy(&c, bytes + value->offset + i, 2);
      if (c == 0) break;
      text.push_back(c);
    }
    std::string ansi = to_utf8(text);
    // A text at offset 40 goes to 60 in the area. Since UTF-8 grows a text by at most half,
    // scaling the offsets alike keeps one text from running into the next.
    size_t place = value->offset * 3 / 2;
    if (place + ansi.size() + 1 > area_size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    auto* area = const_cast<BYTE*>(bytes + marker_at + 8);
    std::memcpy(area + place, ansi.c_str(), ansi.size() + 1);
    *buffer = area + place;
    if (length) *length = static_cast<UINT>(ansi.size() + 1);
    return TRUE;
  });
}
