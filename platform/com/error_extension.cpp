/*
 * Carries a COM error object from callee to caller as the bytes of a reply extension. On the
 * serving side, constructing served_error_object empties the thread's error slot, the call runs,
 * reply_extensions reads what it left into a record and encodes it, and the destructor puts the
 * earlier object back. On the calling side, settle decodes the record, builds a new error object
 * from it and sets that on the thread; a caller_error_object destroyed before settle has finished
 * clears the slot.
 */
#include "error_extension.h"

#include <innkeep/bstr.h>
#include <innkeep/byte_reader.h>
#include <innkeep/byte_writer.h>
#include <innkeep/com_ptr.h>

#include <algorithm>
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
  // The cut drops one unit more when it would leave a high surrogate last: 9000 units with one at
  // index 8191 travel as 8191 units, a byte count of 16382.
  if (text.size() > error_text_max_units)
    text = text.substr(0, error_text_max_units - (is_high_surrogate(text[error_text_max_units - 1]) ? 1 : 0));
  out.u32(static_cast<uint32_t>(text.size() * sizeof(char16_t)));
  out.utf16(text);
}

std::u16string read_text(reader& in, const char* what) {
  uint32_t size = in.u32(what);
  // The count is in bytes: 6 gives three units, 5 is refused as odd, and 16386 is refused as 8193
  // units. Both checks come before the string is made, so an oversized count cannot dictate its
  // allocation.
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

// What an error object cannot tell travels empty: the reply matters more than its details.
std::u16string text_of(IErrorInfo& info, HRESULT (STDMETHODCALLTYPE IErrorInfo::*get)(BSTR*)) {
  BSTR text = nullptr;
  if (FAILED((info.*get)(&text))) return {};
  std::u16string out(text != nullptr ? text : u"", SysStringLen(text));
  SysFreeString(text);
  return out;
}

error_record record_of(IErrorInfo& info) {
  error_record record;
  // A getter that fails may still have written to its output, so the default is put back.
  if (FAILED(info.GetGUID(&record.guid))) record.guid = GUID_NULL;
  record.source = text_of(info, &IErrorInfo::GetSource);
  record.description = text_of(info, &IErrorInfo::GetDescription);
  record.help_file = text_of(info, &IErrorInfo::GetHelpFile);
  if (FAILED(info.GetHelpContext(&record.help_context))) record.help_context = 0;
  return record;
}

void require(HRESULT hr, const char* what) {
  if (FAILED(hr)) throw Failure(hr, std::string("error object extension: ") + what);
}

// Only the texts there are: an empty one stays null, as the callee's was or may have been.
void set_text(ICreateErrorInfo& made, HRESULT (STDMETHODCALLTYPE ICreateErrorInfo::*set)(LPOLESTR),
              const std::u16string& text) {
  if (!text.empty()) require((made.*set)(const_cast<LPOLESTR>(text.c_str())), "setting a text");
}

ComPtr<IErrorInfo> error_object_of(const error_record& record) {
  ComPtr<ICreateErrorInfo> made;
  require(CreateErrorInfo(&made), "making the caller's error object");
  require(made->SetGUID(record.guid), "setting its GUID");
  set_text(*made, &ICreateErrorInfo::SetSource, record.source);
  set_text(*made, &ICreateErrorInfo::SetDescription, record.description);
  set_text(*made, &ICreateErrorInfo::SetHelpFile, record.help_file);
  require(made->SetHelpContext(record.help_context), "setting its help context");
  ComPtr<IErrorInfo> info;
  require(made->QueryInterface(IID_IErrorInfo, info.ReleaseAndGetVoidAddress()), "reading it");
  return info;
}

// Every reply ends with its call's HRESULT; results too short to hold one are a failure.
HRESULT closing_result(std::span<const uint8_t> results) {
  if (results.size() < sizeof(HRESULT)) return RPC_E_INVALID_DATA;
  HRESULT result;
  // Copied with memcpy because the results may end at an unaligned address; of 12 bytes, the last
  // four are read from offset 8.
  std::memcpy(&result, results.data() + results.size() - sizeof result, sizeof result);
  return result;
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
  // The reads must keep the order encode_error_record writes in: 4 bytes of version, 16 of GUID
  // and 4 of help context, then the texts. The source's count is thus at offset 24, and a record
  // with three empty texts takes 36 bytes.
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

served_error_object::served_error_object() : set_aside_(nullptr) { GetErrorInfo(0, &set_aside_); }

served_error_object::~served_error_object() {
  // SetErrorInfo takes a reference of its own, so the one the constructor got from GetErrorInfo is
  // still released below. With nothing set aside this clears the slot, dropping whatever the call
  // left there.
  SetErrorInfo(0, set_aside_);
  if (set_aside_ != nullptr) set_aside_->Release();
}

std::vector<orpc_extension> served_error_object::reply_extensions() {
  ComPtr<IErrorInfo> left;
  if (GetErrorInfo(0, &left) != S_OK) return {};
  return {orpc_extension{error_extension_id, encode_error_record(record_of(*left))}};
}

caller_error_object::~caller_error_object() {
  if (!settled_) SetErrorInfo(0, nullptr);
}

// The first extension with the error's id decides, and the results are looked at only when there
// is none. If decoding or rebuilding throws, settled_ stays false and the destructor clears the
// thread's error object.
void caller_error_object::settle(const std::vector<orpc_extension>& extensions, std::span<const uint8_t> results) {
  auto carried = std::find_if(extensions.begin(), extensions.end(),
                              [](const orpc_extension& e) { return e.id == error_extension_id; });
  if (carried != extensions.end())
    SetErrorInfo(0, error_object_of(decode_error_record(carried->data)).Get());
  else if (FAILED(closing_result(results)))
    SetErrorInfo(0, nullptr);
  settled_ = true;
}

}  // namespace innkeep::com
