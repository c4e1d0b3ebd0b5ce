#include "error_extension.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "wire_test_bytes.h"

namespace {

using namespace innkeep::com;
using wire_test::decode_error;
using wire_test::hex;
using wire_test::join;

constexpr GUID kGuid = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};

const error_record kRecord = {kGuid, u"S", u"\u00e9\U0001F6CF", u"", 0x01020304};

TEST(ErrorExtension, ARecordLiesAsLaidOut) {
  EXPECT_EQ(encode_error_record(kRecord),
            join({hex("01000000 44332211 6655 8877 99aabbccddeeff00 04030201"), hex("02000000 5300"),
                  hex("06000000 e900 3dd8 cfde"), hex("00000000")}));
}

TEST(ErrorExtension, RecordsComeBackAsTheyWent) {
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
  const auto head = hex("01000000 44332211 6655 8877 99aabbccddeeff00 04030201");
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
  for (size_t size = 0; size < good.size(); ++size) {
    auto e = decode_error([&] { decode_error_record({good.data(), size}); });
    ASSERT_TRUE(e.has_value()) << "cut to " << size << " bytes: decoded";
    EXPECT_EQ(e->code(), RPC_E_INVALID_DATA) << "cut to " << size;
  }
}

}  // namespace
