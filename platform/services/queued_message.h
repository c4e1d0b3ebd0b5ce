#pragma once
// A queued message: the calls one recorder recorded, replayed in order on one new object of the
// component. Its byte form, version 1, little-endian, every count checked against what is left:
//
//   magic       u32    "INQM" (49 4E 51 4D)
//   version     u16    1
//   component   16     the class whose object plays the calls
//   calls       u32    then each call:
//     interface 16     the queueable interface called
//     method    u32    its vtable slot (3 and up: IUnknown's three are never recorded)
//     arguments u16    then each in-parameter, in the method's order:
//       type    u16    its VARTYPE, then by type:
//         VT_I1 ... VT_DATE (the scalars)  the value as it lies in memory, 1, 2, 4 or 8 bytes
//         VT_BSTR                          u32 byte count, 0xFFFFFFFF for a null BSTR, then the
//                                          UTF-16LE text without terminator (an even count)
//         VT_UNKNOWN, VT_DISPATCH          u8 0 for a null pointer, or 1, then the object by
//                                          value: its class (16), u32 byte count and the bytes
//                                          its IPersistStream::Save wrote
//
// Nothing may follow the last call. Any other version, type or length is a damaged message.
#include <innkeep/guid.h>
#include <innkeep/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace innkeep::services {

// An interface pointer passed by value: what rebuilds an equal object on delivery.
struct ObjectByValue {
  GUID clsid{};
  std::vector<uint8_t> stream;
  bool operator==(const ObjectByValue&) const = default;
};

struct QueuedArgument {
  VARTYPE type = 0;
  uint64_t scalar = 0;                  // a scalar's bytes, zero-extended
  std::optional<std::u16string> text;   // VT_BSTR; none for a null BSTR
  std::optional<ObjectByValue> object;  // VT_UNKNOWN, VT_DISPATCH; none for a null pointer
  bool operator==(const QueuedArgument&) const = default;
};

struct QueuedCall {
  GUID iid{};
  uint32_t method = 0;
  std::vector<QueuedArgument> arguments;
  bool operator==(const QueuedCall&) const = default;
};

struct QueuedMessage {
  GUID component{};
  std::vector<QueuedCall> calls;
  bool operator==(const QueuedMessage&) const = default;
};

// Refuses (Failure, E_INVALIDARG) what the decoder would refuse: a type not listed above, a slot
// below 3, more than 65535 arguments, a text or stream longer than a u32 count holds.
PLATFORM_API std::vector<uint8_t> encode_queued_message(const QueuedMessage& message);
// Refuses (DecodeError, COMQC_E_BAD_MESSAGE, saying what and where) every damaged message.
PLATFORM_API QueuedMessage decode_queued_message(std::span<const uint8_t> bytes);

}  // namespace innkeep::services
