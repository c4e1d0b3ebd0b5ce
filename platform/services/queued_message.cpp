/*
 * Turns a QueuedMessage into one flat run of bytes and back. The encoder appends fields in a fixed
 * order and the decoder reads them in that same order through one Reader, so a change to either
 * side needs its match in the other. Counts precede what they count, and the decoder holds them
 * against the bytes left before it allocates. Both sides refuse by throwing, so no partial message
 * is returned.
 */
#include "queued_message.h"

#include <innkeep/byte_reader.h>
#include <innkeep/byte_writer.h>
#include <innkeep/failure.h>
#include <innkeep/hresult.h>
#include <innkeep/internal/variant_scalar_size.h>
#include <innkeep/variant.h>

#include <cstring>
#include <limits>

namespace innkeep::services {
namespace {

constexpr uint32_t kMagic = 0x4D514E49;  // "INQM"
constexpr uint16_t kVersion = 1;
// Stands where a text's byte count would, which keeps a null BSTR apart from an empty one, whose
// count is 0.
constexpr uint32_t kNullText = 0xFFFFFFFF;
constexpr uint32_t kFirstOwnSlot = 3;  // after QueryInterface, AddRef and Release
// The least bytes a call and an argument take, so that a count is checked against what is left
// before anything is reserved for it.
constexpr size_t kLeastCall = sizeof(GUID) + 4 + 2;
// Counts the u16 type alone. An accepted argument takes at least one byte more, so this only
// bounds the reserve; the reads themselves catch a shortfall.
constexpr size_t kLeastArgument = 2;

[[noreturn]] void damaged(const std::string& why, size_t offset) {
  throw DecodeError(COMQC_E_BAD_MESSAGE, "queued message damaged at byte " + std::to_string(offset) + ": " + why);
}

// Tells byte_reader what to throw when a read runs past the end, so that a truncated message fails
// with the same code as any other damage.
struct MessageFault {
  static DecodeError error(const byte_read_fault& fault) {
    return DecodeError(COMQC_E_BAD_MESSAGE, "queued message damaged at byte " + std::to_string(fault.offset) + ": " +
                                                fault.what + " runs past its " + std::to_string(fault.size) + " bytes");
  }
};
using Reader = byte_reader<MessageFault>;

bool is_object(VARTYPE type) { return type == VT_UNKNOWN || type == VT_DISPATCH; }

[[noreturn]] void unencodable(const std::string& why) {
  throw Failure(E_INVALIDARG, "a queued message cannot hold " + why);
}

// Narrows a size to the format's u32. 0xFFFFFFFF itself is refused too, since as a text's count it
// would read back as null.
uint32_t count_of(size_t bytes, const char* what) {
  if (bytes >= kNullText) unencodable(std::string("a ") + what + " of " + std::to_string(bytes) + " bytes");
  return static_cast<uint32_t>(bytes);
}

void encode_argument(const QueuedArgument& argument, byte_writer& out) {
  out.u16(argument.type);
  // A size of zero means the type is not a scalar, and the branches below decide it.
  if (size_t size = variant_scalar_size(argument.type)) {
    // Copies the first bytes of the uint64_t, which are its low ones on a little-endian machine: a
    // two-byte value of 0x0102 is written as 02 01.
    out.raw(&argument.scalar, size);
  } else if (argument.type == VT_BSTR) {
    if (!argument.text) return out.u32(kNullText);
    out.u32(count_of(argument.text->size() * sizeof(char16_t), "text"));
    out.utf16(*argument.text);
  } else if (is_object(argument.type)) {
    out.u8(argument.object ? 1 : 0);
    if (!argument.object) return;
    out.raw(&argument.object->clsid, sizeof(GUID));
    out.u32(count_of(argument.object->stream.size(), "stream"));
    out.raw(argument.object->stream);
  } else {
    unencodable("an argument of type " + std::to_string(argument.type));
  }
}

GUID read_guid(Reader& in, const char* what) {
  GUID guid;
  std::span<const uint8_t> bytes = in.bytes(sizeof guid, what);
  std::memcpy(&guid, bytes.data(), sizeof guid);
  return guid;
}

QueuedArgument decode_argument(Reader& in) {
  QueuedArgument argument;
  size_t start = in.at();
  argument.type = in.u16("an argument's type");
  if (size_t size = variant_scalar_size(argument.type)) {
    // scalar starts at zero, so a two-byte value leaves the other six bytes zero, as the defaulted
    // comparison of arguments needs.
    std::memcpy(&argument.scalar, in.bytes(size, "a scalar argument").data(), size);
  } else if (argument.type == VT_BSTR) {
    uint32_t count = in.u32("a text's byte count");
    if (count == kNullText) return argument;
    // The count has just been read, so it began four bytes back.
    if (count % sizeof(char16_t) != 0) damaged("a text of an odd " + std::to_string(count) + " bytes", in.at() - 4);
    // Taken before the string is sized, so that a count larger than the message throws here
    // instead of allocating.
    std::span<const uint8_t> bytes = in.bytes(count, "a text");
    argument.text.emplace(count / sizeof(char16_t), u'\0');
    std::memcpy(argument.text->data(), bytes.data(), count);
  } else if (is_object(argument.type)) {
    uint8_t present = in.u8("an object's presence");
    // Only 0 and 1 are accepted, so that a decoded object has a single byte form.
    if (present > 1) damaged("an object's presence of " + std::to_string(present), in.at() - 1);
    if (!present) return argument;
    ObjectByValue object;
    object.clsid = read_guid(in, "an object's class");
    uint32_t count = in.u32("an object's byte count");
    std::span<const uint8_t> bytes = in.bytes(count, "an object's stream");
    object.stream.assign(bytes.begin(), bytes.end());
    argument.object = std::move(object);
  } else {
    damaged("an argument of type " + std::to_string(argument.type), start);
  }
  return argument;
}

QueuedCall decode_call(Reader& in) {
  QueuedCall call;
  call.iid = read_guid(in, "a call's interface");
  size_t slot_at = in.at();
  call.method = in.u32("a call's method");
  if (call.method < kFirstOwnSlot) damaged("a call of IUnknown's slot " + std::to_string(call.method), slot_at);
  size_t count_at = in.at();
  uint16_t count = in.u16("a call's argument count");
  // Dividing the bytes left avoids a product that could overflow. With 10 bytes left, at most 5
  // arguments pass.
  if (count > (in.size() - in.at()) / kLeastArgument)
    damaged(std::to_string(count) + " arguments in the bytes left", count_at);
  call.arguments.reserve(count);
  for (uint16_t i = 0; i < count; ++i) call.arguments.push_back(decode_argument(in));
  return call;
}

}  // namespace

std::vector<uint8_t> encode_queued_message(const QueuedMessage& message) {
  byte_writer out;
  out.u32(kMagic);
  out.u16(kVersion);
  out.raw(&message.component, sizeof(GUID));
  out.u32(count_of(message.calls.size(), "call list"));
  for (const QueuedCall& call : message.calls) {
    // Checked here as in decode_call, so that a message which could not be replayed fails while it
    // is being recorded.
    if (call.method < kFirstOwnSlot) unencodable("a call of IUnknown's slot " + std::to_string(call.method));
    if (call.arguments.size() > std::numeric_limits<uint16_t>::max())
      unencodable(std::to_string(call.arguments.size()) + " arguments");
    out.raw(&call.iid, sizeof(GUID));
    out.u32(call.method);
    out.u16(static_cast<uint16_t>(call.arguments.size()));
    for (const QueuedArgument& argument : call.arguments) encode_argument(argument, out);
  }
  return std::move(out).bytes();
}

QueuedMessage decode_queued_message(std::span<const uint8_t> bytes) {
  Reader in(bytes);
  if (in.u32("the magic") != kMagic) damaged("not a queued message", 0);
  // Checked before the rest is read, because the layout that follows is known for this version
  // only. The version lies at byte 4, after the magic.
  if (uint16_t version = in.u16("the version"); version != kVersion)
    damaged("version " + std::to_string(version) + ", not " + std::to_string(kVersion), 4);
  QueuedMessage message;
  message.component = read_guid(in, "the component");
  size_t count_at = in.at();
  uint32_t count = in.u32("the call count");
  // A call takes at least 16 + 4 + 2 = 22 bytes, so 44 bytes left allow 2 calls and a count of 3
  // is refused before the reserve.
  if (count > (in.size() - in.at()) / kLeastCall) damaged(std::to_string(count) + " calls in the bytes left", count_at);
  message.calls.reserve(count);
  for (uint32_t i = 0; i < count; ++i) message.calls.push_back(decode_call(in));
  if (in.at() != in.size()) damaged(std::to_string(in.size() - in.at()) + " bytes after the last call", in.at());
  return message;
}

}  // namespace innkeep::services
