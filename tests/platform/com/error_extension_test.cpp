/*
 * Checks how a COM error object travels in a call's extension, first as bytes and then as thread
 * state. The codec tests pin the layout, the round trip, the cutting of long texts and the reasons
 * for refusal. The later tests run the server's and the caller's scope objects on one thread and
 * watch that thread's error object. Reading it with taken_description also removes it, so each
 * check leaves the thread without one for the next step.
 */
#include "error_extension.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "error_fields.h"
#include "wire_test_bytes.h"

namespace {

using namespace innkeep::com;
using innkeep::ComPtr;
using wire_test::decode_error;
using wire_test::hex;
using wire_test::join;

// No byte value occurs twice, so a field written in the wrong byte order shows: 0x11223344 must
// lie as 44 33 22 11.
constexpr GUID kGuid = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};

// The description is three UTF-16 units, as U+1F6CF takes the surrogate pair D83D DECF; its size
// on the wire is therefore 6 bytes. The empty help file still has a size, of 0.
const error_record kRecord = {kGuid, u"S", u"\u00e9\U0001F6CF", u"", 0x01020304};

// A 24-byte head holds the version, the GUID and the help context. Each text follows as a byte
// count and its little-endian units, with no terminator and no padding: the description's count
// starts right after the source's 2 bytes, at offset 30.
TEST(ErrorExtension, ARecordLiesAsLaidOut) {
  EXPECT_EQ(encode_error_record(kRecord),
            join({hex("01000000 44332211 6655 8877 99aabbccddeeff00 04030201"), hex("02000000 5300"),
                  hex("06000000 e900 3dd8 cfde"), hex("00000000")}));
}

TEST(ErrorExtension, RecordsComeBackAsTheyWent) {
  // The explicit length 3 keeps the text after the embedded null, and the last record fills two
  // texts to exactly the bound, which must not be cut.
  const error_record records[] = {
      {},
      kRecord,
      {kGuid, std::u16string(u"a\0b", 3), u"Z\u00fcrich", u"/usr/share/help/x.hlp", 0xFFFFFFFF},
      {GUID_NULL, std::u16string(error_text_max_units, u'x'), u"", std::u16string(error_text_max_units, u'y'), 0},
  };
  for (const auto& record : records) EXPECT_EQ(decode_error_record(encode_error_record(record)), record);
}

// Every text fits the bound, so that any error object fits an extension; a cut never splits a
// surrogate pair.
TEST(ErrorExtension, ATextPastTheBoundIsCutAtIt) {
  // The pair's first half would be the last unit within the bound and its second half the first
  // beyond it. The cut therefore drops both, leaving one unit less than the bound.
  std::u16string pair_at_the_cut(error_text_max_units - 1, u'x');
  pair_at_the_cut += u"\U0001F6CF tail";
  error_record long_texts = {kGuid, std::u16string(error_text_max_units + 7, u's'), pair_at_the_cut, u"h", 9};
  std::vector<uint8_t> bytes = encode_error_record(long_texts);
  EXPECT_LE(bytes.size(), orpc_max_extension_size);
  error_record back = decode_error_record(bytes);
  EXPECT_EQ(back.source, std::u16string(error_text_max_units, u's'));
  EXPECT_EQ(back.description, std::u16string(error_text_max_units - 1, u'x'));
  EXPECT_EQ(back.help_file, u"h");
  EXPECT_EQ(back.help_context, 9u);
}

TEST(ErrorExtension, DamagedRecordsAreRefusedWithTheReason) {
  const std::vector<uint8_t> good = encode_error_record(kRecord);
  // The offsets in the reasons count from this 24-byte head. A source's text starts at 28, after
  // its size; with two empty texts before it, the help file's starts at 36.
  const auto head = hex("01000000 44332211 6655 8877 99aabbccddeeff00 04030201");
  // The order of the decoder's checks shows in the reasons. A size of ffffffff is called odd
  // before it is called too long, and 0x4002 bytes, which are 8193 units, break the bound before
  // the absent text is noticed.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string reason;
  } cases[] = {
      {"version 0", join({hex("00000000"), std::vector<uint8_t>(good.begin() + 4, good.end())}),
       "version 0 where 1 was expected"},
      {"version 2", join({hex("02000000"), std::vector<uint8_t>(good.begin() + 4, good.end())}),
       "version 2 where 1 was expected"},
      {"a source past the bytes", join({head, hex("04000000 5300")}), "source at offset 28 runs past"},
      {"an odd size", join({head, hex("03000000 530000")}), "source of an odd 3 bytes"},
      {"a size of every bit", join({head, hex("ffffffff")}), "source of an odd 4294967295 bytes"},
      {"past the bound", join({head, hex("02400000")}), "source of 8193 units, past the bound of 8192"},
      {"a help file past the bytes", join({head, hex("00000000 00000000 02000000")}),
       "help file at offset 36 runs past"},
      {"a byte more", join({good, hex("00")}), "1 bytes after the help file"},
  };
  for (const auto& c : cases) {
    auto e = decode_error([&] { decode_error_record(c.bytes); });
    ASSERT_TRUE(e.has_value()) << c.name << ": decoded";
    EXPECT_EQ(e->code(), RPC_E_INVALID_DATA) << c.name;
    EXPECT_NE(std::string(e->what()).find(c.reason), std::string::npos) << c.name << ": " << e->what();
  }
  // Every shorter prefix must be refused, the empty one included, so no trailing field may be left
  // out.
  for (size_t size = 0; size < good.size(); ++size) {
    auto e = decode_error([&] { decode_error_record({good.data(), size}); });
    ASSERT_TRUE(e.has_value()) << "cut to " << size << " bytes: decoded";
    EXPECT_EQ(e->code(), RPC_E_INVALID_DATA) << "cut to " << size;
  }
}

// The thread's error objects around a call, without apartments: what each side's scope does.
ComPtr<IErrorInfo> error_object(const char16_t* description) {
  return error_test::error_object({GUID_NULL, u"", description, u"", 0});
}

// The thread's error object's description, taken; nothing when it has none.
std::optional<std::u16string> taken_description() {
  auto taken = error_test::taken_error();
  return taken ? std::optional(taken->description) : std::nullopt;
}

// The served scope sets the thread's error object aside while it lives and puts it back at its
// end.
TEST(ErrorExtension, AServedCallNeitherSeesNorKeepsTheThreadsOwn) {
  SetErrorInfo(0, error_object(u"the thread's own").Get());
  std::vector<orpc_extension> extensions;
  {
    served_error_object served;
    EXPECT_EQ(taken_description(), std::nullopt) << "the call starts without one";
    SetErrorInfo(0, error_object(u"the call's").Get());
    extensions = served.reply_extensions();
    EXPECT_EQ(taken_description(), std::nullopt) << "the reply took it";
  }
  ASSERT_EQ(extensions.size(), 1u);
  EXPECT_EQ(extensions[0].id, error_extension_id);
  EXPECT_EQ(decode_error_record(extensions[0].data).description, u"the call's");
  EXPECT_EQ(taken_description(), u"the thread's own");

  {
    // The check above took the thread's own object, so this scope has none to restore. What is set
    // after the reply was made must vanish with the scope.
    served_error_object served;
    EXPECT_TRUE(served.reply_extensions().empty()) << "a call that left none carries none";
    SetErrorInfo(0, error_object(u"left by a call whose reply never went").Get());
  }
  EXPECT_EQ(taken_description(), std::nullopt);
}

// What a settled reply leaves as the caller's error object, which was "stale" before the call.
TEST(ErrorExtension, TheCallersErrorObjectAfterAReply) {
  // An extension with another id comes first, so the error has to be found by its id and not by
  // its place.
  const std::vector<orpc_extension> carried = {{kGuid, {9}},
                                               {error_extension_id,
                                                encode_error_record({GUID_NULL, u"", u"the callee's", u"", 0})}};
  // The HRESULT is the last four bytes, little-endian, after one byte of other results: 05 02 04
  // 80 reads as 0x80040205, a failure.
  const std::vector<uint8_t> failed = hex("5a 05020480"), succeeded = hex("5a 00000000");
  const struct {
    const char* name;
    std::vector<orpc_extension> extensions;
    std::vector<uint8_t> results;
    std::optional<std::u16string> left;
  } cases[] = {
      {"a failure with one", carried, failed, u"the callee's"},
      {"a success with one", carried, succeeded, u"the callee's"},
      {"a failure without one", {}, failed, std::nullopt},
      {"results too short for an HRESULT", {}, hex("000000"), std::nullopt},
      {"a success without one", {}, succeeded, u"stale"},
  };
  for (const auto& c : cases) {
    SetErrorInfo(0, error_object(u"stale").Get());
    // The scope is a temporary that ends with this statement, so the check below also shows that
    // its destructor leaves a settled result alone.
    caller_error_object().settle(c.extensions, c.results);
    EXPECT_EQ(taken_description(), c.left) << c.name;
  }
}

TEST(ErrorExtension, ACallThatEndsUnsettledOrWithABadExtensionClearsTheCallers) {
  SetErrorInfo(0, error_object(u"stale").Get());
  { caller_error_object unsettled; }
  EXPECT_EQ(taken_description(), std::nullopt);

  SetErrorInfo(0, error_object(u"stale").Get());
  // The extension holds a version and nothing more, so decoding it fails. The stale object must go
  // even though the results say S_OK.
  auto e = decode_error([] { caller_error_object().settle({{error_extension_id, hex("01000000")}}, hex("00000000")); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->code(), RPC_E_INVALID_DATA);
  EXPECT_EQ(taken_description(), std::nullopt);
}

}  // namespace
