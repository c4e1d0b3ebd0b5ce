/*
 * Checks the text shown for an HRESULT, first through the lookup by code in its narrow and wide
 * forms, then through error_text_from, which is handed the system text directly so that line-break
 * trimming and the empty case can be tested without a table row.
 */
#include <innkeep/error_text.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ErrorText, ShowsSystemTextOrAMadeUpName) {
  // System text wins where there is one, as for 0x80040201. Otherwise codes from 0x80040201 to
  // 0x8004FFFF are numbered from 0x80040200: 0xFFFF - 0x0200 = 65023. The base itself and codes
  // outside that range show as hexadecimal without leading zeros.
  const std::vector<std::pair<uint32_t, std::string>> cases = {
      {0x00000000, "The operation completed successfully."},
      {0x00000001, "Incorrect function."},
      {0x80070005, "Access is denied."},
      {0x00000002, "The system cannot find the file specified."},  // a Win32 code
      {0x80040201, "An event was unable to invoke any of the subscribers"},
      {0x80040202, "IDispatch error #2"},
      {0x80040200, "Unknown error 0x80040200"},
      {0x8004FFFF, "IDispatch error #65023"},
      {0x80050000, "Unknown error 0x80050000"},
      {0xC00E0003, "Unknown error 0xC00E0003"},
      {0x00070002, "Unknown error 0x70002"},
      {0xFFFFFFFF, "Unknown error 0xFFFFFFFF"},
  };
  for (const auto& [code, text] : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << code);
    EXPECT_EQ(innkeep::error_text(static_cast<HRESULT>(code)), text);
  }
}

TEST(ErrorText, WideFormMatches) {
  EXPECT_EQ(innkeep::error_text_w(static_cast<HRESULT>(0x80004002)), u"No such interface supported");
  EXPECT_EQ(innkeep::error_text_w(static_cast<HRESULT>(0x8004FFFF)), u"IDispatch error #65023");
}

// Only a final line feed goes, with the carriage return before it, and never from a text of a
// single character.
TEST(ErrorText, TrimsOneClosingLineBreak) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Plain text without a break", "Plain text without a break"},
      {"Unix line\n", "Unix line"},
      {"Two lines\r\nsecond\r\n", "Two lines\r\nsecond"},
      {"Twice\r\n\r\n", "Twice\r\n"},
      {"Carriage return only\r", "Carriage return only\r"},
      {"\n", "\n"},
      {"\r\n", ""},
      {"x\n", "x"},
  };
  for (const auto& [system_text, shown] : cases) {
    SCOPED_TRACE(testing::PrintToString(system_text));
    EXPECT_EQ(innkeep::error_text_from(static_cast<HRESULT>(0x80004005), system_text), shown);
  }
  // Text that is empty from the start gets the made-up name, unlike "\r\n", which trims to an
  // empty result.
  EXPECT_EQ(innkeep::error_text_from(static_cast<HRESULT>(0x80004005), ""), "Unknown error 0x80004005");
}

}  // namespace
