// The queued message's byte form: every kind of argument survives the round trip, the layout is
// the documented one, and each kind of damage is refused as a bad message.
#include <gtest/gtest.h>
#include <innkeep/failure.h>
#include <innkeep/hresult.h>
#include <innkeep/variant.h>

#include <cstring>

#include "queued_message.h"

namespace {

using innkeep::services::decode_queued_message;
using innkeep::services::encode_queued_message;
using innkeep::services::ObjectByValue;
using innkeep::services::QueuedArgument;
using innkeep::services::QueuedCall;
using innkeep::services::QueuedMessage;
using Bytes = std::vector<uint8_t>;

// Builds messages by hand and checks the encoder and decoder against each other and against
// literal bytes. One message mixing many argument types goes out and back, a small one is compared
// byte by byte, and messages the decoder would refuse must already fail to encode. The damage
// cases all but one start from the same good message and spoil it at fixed offsets, so the offsets
// hold only for its exact contents. A separate test of the undamaged bytes keeps the two in step.
constexpr GUID kComponent = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
constexpr GUID kInterface = {0xA1A2A3A4, 0xB1B2, 0xC1C2, {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8}};
constexpr GUID kRecordClass = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};

// Scalars travel in the bits field; the empty braces leave both the text and the object absent.
QueuedArgument scalar(VARTYPE type, uint64_t bits) { return {type, bits, {}, {}}; }
QueuedArgument text(std::u16string value) { return {VT_BSTR, 0, std::move(value), {}}; }
QueuedArgument object(VARTYPE type, Bytes stream) { return {type, 0, {}, ObjectByValue{kRecordClass, stream}}; }

QueuedMessage every_kind() {
  QueuedCall first{kInterface, 7, {}};
  for (VARTYPE type : {VT_I1, VT_UI1, VT_I2, VT_UI2, VT_BOOL, VT_I4, VT_UI4, VT_INT, VT_UINT, VT_R4, VT_ERROR, VT_R8,
                       VT_CY, VT_DATE}) {
    // The scalar's low bytes only, as large as its type holds.
    size_t bytes = type == VT_I1 || type == VT_UI1                      ? 1
                   : type == VT_I2 || type == VT_UI2 || type == VT_BOOL ? 2
                   : type == VT_R8 || type == VT_CY || type == VT_DATE  ? 8
                                                                        : 4;
    // Distinct bytes reveal a wrong width or order: one byte gives 0x11, two give 0x2211, four
    // give 0x44332211. Eight is handled apart because shifting a 64-bit value by 64 is undefined.
    first.arguments.push_back(scalar(type, 0x8877665544332211ull & (bytes == 8 ? ~0ull : (1ull << (8 * bytes)) - 1)));
  }
  first.arguments.push_back(text(u"Reservation, with commas and \u00e9"));
  first.arguments.push_back(text(u""));
  // An absent string, as opposed to the empty one before it. Message equality has to tell them
  // apart for the round trip to prove that the difference is kept.
  first.arguments.push_back({VT_BSTR, 0, std::nullopt, std::nullopt});
  first.arguments.push_back(object(VT_UNKNOWN, {0x00, 0x03, 0x00, 0x00, 0x08, 0x00}));
  // An object whose stream is empty, followed by no object at all; the presence byte is what
  // separates these two in the encoded form.
  first.arguments.push_back(object(VT_DISPATCH, {}));
  first.arguments.push_back({VT_UNKNOWN, 0, std::nullopt, std::nullopt});
  // A call without arguments, at method 3, the lowest slot after the three of IUnknown.
  QueuedCall second{kInterface, 3, {}};
  return {kComponent, {first, second}};
}

TEST(QueuedMessage, EveryKindOfArgumentSurvivesTheRoundTrip) {
  QueuedMessage message = every_kind();
  EXPECT_EQ(decode_queued_message(encode_queued_message(message)), message);
  // With no calls the message ends right after its call count of zero.
  QueuedMessage empty{kComponent, {}};
  EXPECT_EQ(decode_queued_message(encode_queued_message(empty)), empty);
}

TEST(QueuedMessage, LaysOutTheDocumentedBytes) {
  QueuedMessage message{kComponent, {{kInterface, 4, {text(u"Hi"), object(VT_UNKNOWN, {0xEE})}}}};
  Bytes expected{'I', 'N', 'Q', 'M', 1, 0};
  // Appends the GUID as it lies in memory, so the expected bytes assume a little-endian machine:
  // kComponent begins 44 33 22 11.
  auto guid = [&](const GUID& g) {
    const auto* p = reinterpret_cast<const uint8_t*>(&g);
    expected.insert(expected.end(), p, p + sizeof g);
  };
  guid(kComponent);
  expected.insert(expected.end(), {1, 0, 0, 0});
  guid(kInterface);
  expected.insert(expected.end(), {4, 0, 0, 0, 2, 0});
  // Type 8 is VT_BSTR. The four-byte count is in bytes, not characters: "Hi" is two UTF-16 units,
  // hence 4.
  expected.insert(expected.end(), {8, 0, 4, 0, 0, 0, 'H', 0, 'i', 0});
  // Type 13 is VT_UNKNOWN, and the 1 after it says that an object follows: its class, a four-byte
  // stream length and the stream.
  expected.insert(expected.end(), {13, 0, 1});
  guid(kRecordClass);
  expected.insert(expected.end(), {1, 0, 0, 0, 0xEE});
  EXPECT_EQ(encode_queued_message(message), expected);
}

// Each message breaks one rule: method 2 is still an IUnknown slot, VT_VARIANT is not an accepted
// type, and 65536 arguments are one more than the two-byte count can hold.
TEST(QueuedMessage, RefusesToEncodeWhatCannotBeDecoded) {
  for (const QueuedMessage& message :
       {QueuedMessage{kComponent, {{kInterface, 2, {}}}},
        QueuedMessage{kComponent, {{kInterface, 3, {scalar(VT_VARIANT, 0)}}}},
        QueuedMessage{kComponent, {{kInterface, 3, std::vector<QueuedArgument>(65536, scalar(VT_I4, 1))}}}}) {
    try {
      encode_queued_message(message);
      ADD_FAILURE() << "encoded a message the decoder refuses";
    } catch (const innkeep::Failure& e) {
      EXPECT_EQ(e.code(), E_INVALIDARG) << e.what();
    }
  }
}

// A good message of one call with a text and an object, and the damage done to it.
Bytes good() {
  return encode_queued_message({kComponent, {{kInterface, 4, {text(u"Hi"), object(VT_UNKNOWN, {0xEE, 0xFF})}}}});
}
// Offsets into good(). The magic, version and component take 4 + 2 + 16 = 22 bytes, then the call
// count 4 and the interface 16, which puts the method at 42. The text's four bytes run from 54 to
// 57, so the object's type is at 58; its presence byte at 60 and class of 16 bytes put the stream
// count at 77. Changing good() moves these.
constexpr size_t kCalls = 22, kMethod = 42, kArguments = 46, kTextType = 48, kTextCount = 50, kObjectType = 58,
                 kPresence = 60, kStreamCount = 77;

struct Damage {
  const char* case_name;
  Bytes (*make)();
};

// Overwrites four bytes in place without a bounds check, so the offset must leave room for them
// within good().
Bytes with_u32(size_t at, uint32_t v) {
  Bytes b = good();
  std::memcpy(b.data() + at, &v, sizeof v);
  return b;
}
Bytes cut_to(size_t size) {
  Bytes b = good();
  b.resize(size);
  return b;
}
// On the one-byte presence field this also overwrites the first byte of the class that follows.
Bytes with_u16(size_t at, uint16_t v) {
  Bytes b = good();
  std::memcpy(b.data() + at, &v, sizeof v);
  return b;
}

// The counts are tried both just past the data and near the top of their range, where adding them
// to a position could wrap. The lambdas capture nothing, which lets them convert to the plain
// function pointer in Damage.
const Damage kDamaged[] = {
    {"Empty", [] { return Bytes{}; }},
    {"OtherMagic", [] { return with_u32(0, 0x4D514E4A); }},
    {"OtherVersion", [] { return with_u16(4, 2); }},
    {"CutInTheHeader", [] { return cut_to(10); }},
    {"CallCountPastTheEnd", [] { return with_u32(kCalls, 2); }},
    {"HugeCallCount", [] { return with_u32(kCalls, 0xFFFFFFFF); }},
    {"IUnknownSlot", [] { return with_u32(kMethod, 1); }},
    {"ArgumentCountPastTheEnd", [] { return with_u16(kArguments, 3); }},
    {"HugeArgumentCount", [] { return with_u16(kArguments, 0xFFFF); }},
    {"UnknownType", [] { return with_u16(kTextType, VT_VARIANT); }},
    {"ByReferenceType", [] { return with_u16(kTextType, VT_BSTR | 0x4000); }},
    {"OddTextCount", [] { return with_u32(kTextCount, 3); }},
    {"TextPastTheEnd", [] { return with_u32(kTextCount, 0x7FFFFFFE); }},
    {"PresenceNeitherZeroNorOne", [] { return with_u16(kPresence, 2); }},
    {"StreamPastTheEnd", [] { return with_u32(kStreamCount, 3); }},
    {"StreamCountWrapping", [] { return with_u32(kStreamCount, 0xFFFFFFFF); }},
    {"CutInTheStream", [] { return cut_to(good().size() - 1); }},
    {"CutInAnObjectClass", [] { return cut_to(kPresence + 5); }},
    {"TrailingByte",
     [] {
       // Everything before the extra byte decodes, so the refusal must come from checking that no
       // input is left over.
       Bytes b = good();
       b.push_back(0);
       return b;
     }},
    {"ScalarCutShort",
     [] {
       Bytes b = encode_queued_message({kComponent, {{kInterface, 3, {scalar(VT_R8, 1)}}}});
       b.pop_back();
       return b;
     }},
};

TEST(QueuedMessage, TheGoodMessageOfTheDamageTableDecodes) {
  QueuedMessage decoded = decode_queued_message(good());
  ASSERT_EQ(decoded.calls.size(), 1u);
  ASSERT_EQ(decoded.calls[0].arguments.size(), 2u);
  EXPECT_EQ(decoded.calls[0].arguments[1].object->stream, (Bytes{0xEE, 0xFF}));
  // The offsets the table damages are where the fields lie.
  Bytes b = good();
  // Comparing one byte is enough here, since the type's low byte comes first and VT_UNKNOWN fits
  // in it.
  EXPECT_EQ(b[kObjectType], VT_UNKNOWN);
  EXPECT_EQ(b[kPresence], 1);
  EXPECT_EQ(b[kStreamCount], 2);
  // 77 + 4 + 2 = 83 bytes: the stream is the last field, which is why cutting one byte off damages
  // the stream.
  EXPECT_EQ(b.size(), kStreamCount + 4 + 2);
}

class DamagedMessage : public testing::TestWithParam<Damage> {};

TEST_P(DamagedMessage, IsRefusedAsABadMessage) {
  Bytes bytes = GetParam().make();
  try {
    QueuedMessage decoded = decode_queued_message(bytes);
    ADD_FAILURE() << "decoded " << decoded.calls.size() << " calls";
  } catch (const innkeep::DecodeError& e) {
    EXPECT_EQ(e.code(), COMQC_E_BAD_MESSAGE) << e.what();
  }
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Damage, DamagedMessage, testing::ValuesIn(kDamaged),
                         [](const auto& named) { return std::string(named.param.case_name); });

}  // namespace
