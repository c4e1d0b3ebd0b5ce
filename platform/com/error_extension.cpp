#include "error_extension.h"

#include <innkeep/byte_reader.h>
#include <innkeep/byte_writer.h>

#include <cstring>
#include <string_view>

namespace innkeep::com {
namespace {

struct extension_fault {
  static error_extension_error error(const byte_read_fault& f) {
    return error_extension_error(std::string(f.what) + " at offset " + std::to_string(f.offset) +
                                 " runs past the extension's " + std::to_string(f.size) + " bytes");
  }
};
using reader = byte_reader<extension_fault>;

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

void write_text(byte_writer& out, std::u16string_view text) {
  if (text.size() > error_text_max_units)
    text = text.substr(0, error_text_max_units - (is_high_surrogate(text[error_text_max_units - 1]) ? 1 : 0));
  out.u32(static_cast<uint32_t>(text.size() * sizeof(char16_t)));
  out.utf16(text);
}

std::u16string read_text(reader& in, const char* what) {
  uint32_t size = in.u32(what);
  if (size % sizeof(char16_t) != 0)
    throw error_extension_error(std::string(what) + " of an odd " + std::to_string(size) + " bytes");
  if (size / sizeof(char16_t) > error_text_max_units)
    throw error_extension_error(std::string(what) + " of " + std::to_string(size / sizeof(char16_t)) +
                                " units, past the bound of " + std::to_string(error_text_max_units));
  auto bytes = in.bytes(size, what);
  std::u16string text(size / sizeof(char16_t), u'\0');
  std::memcpy(text.data(), bytes.data(), size);
  return text;
}

}  // namespace

std::vector<uint8_t> encode_error_record(const error_record& record) {
  byte_writer out;
  out.u32(error_extension_version);
  out.raw(&record.guid, sizeof record.guid);
  out.u32(record.help_context);
  write_text(out, record.source);
  write_text(out, record.description);
  write_text(out, record.help_file);
  return std::move(out).bytes();
}

error_record decode_error_record(std::span<const uint8_t> bytes) {
  reader in(bytes);
  uint32_t version = in.u32("version");
  if (version != error_extension_version)
    throw error_extension_error("version " + std::to_string(version) + " where " +
                                std::to_string(error_extension_version) + " was expected");
  error_record record;
  std::memcpy(&record.guid, in.bytes(sizeof record.guid, "GUID").data(), sizeof record.guid);
  record.help_context = in.u32("help context");
  record.source = read_text(in, "source");
  record.description = read_text(in, "description");
  record.help_file = read_text(in, "help file");
  if (in.at() != in.size())
    throw error_extension_error(std::to_string(in.size() - in.at()) + " bytes after the help file");
  return record;
}

}  // namespace innkeep::com
