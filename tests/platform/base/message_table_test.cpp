/*
 * Checks FormatMessageA and FormatMessageW against the built-in system message table, then the
 * local memory calls that own the buffers they allocate. Most lookups go through message_of, which
 * turns a call into either a text or a last error; tests about buffer sizes and allocation call
 * the entries directly. Known rows are spelled out here, and a later test walks the whole data
 * file so that the table and its source cannot drift apart.
 */
#include <innkeep/format_message.h>
#include <innkeep/local_memory.h>
#include <innkeep/locale.h>
#include <innkeep/win32_error.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Inserts are ignored by default because some rows contain %1, and asking for those without this
// flag fails.
constexpr DWORD kSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
// Works out to 0x0400: sublanguage 1 shifted left by ten bits, over primary language 0.
constexpr DWORD kDefaultLanguage = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);

// The message of a code through FormatMessageA into a caller buffer, or nothing with the error.
struct Answer {
  std::optional<std::string> text;
  DWORD error;
};

// Clears the last error first, so that an error in the answer comes from this call. A returned
// length of 0 means failure; otherwise it counts the characters before the NUL, which is checked
// to be in place. A message that did not fit in 1024 bytes would come back as an error and not as
// a shortened text.
Answer message_of(DWORD code, DWORD language = kDefaultLanguage, DWORD flags = kSystem) {
  char buffer[1024];
  SetLastError(0);
  const DWORD length = FormatMessageA(flags, nullptr, code, language, buffer, sizeof buffer, nullptr);
  if (length == 0) return {std::nullopt, GetLastError()};
  EXPECT_EQ(buffer[length], '\0');
  return {std::string(buffer, length), 0};
}

// Texts are compared whole, including the closing CR LF, which belongs to the message.
TEST(MessageTable, AnswersRowsExactly) {
  const std::vector<std::pair<DWORD, std::string>> rows = {
      {0x00000000, "The operation completed successfully.\r\n"},
      {0x00040200, "An event was able to invoke some but not all of the subscribers\r\n"},
      {0x80004005, "Unspecified error\r\n"},
      {0x80040201, "An event was unable to invoke any of the subscribers\r\n"},
      {0x80040212, "TabletPC inking error code. No default tablet\r\n"},  // a recalled row
      {0x8004D080, "XACT_E_CLERKNOTFOUND\r\n"},
      {0x8004E02F,
       "The TxIsolation Level property for the COM+ component being created is stronger than the "
       "TxIsolationLevel for the \"root\" component for the transaction. The creation failed.\r\n"},
      {0x80070005, "Access is denied.\r\n"},
      {0x800706BA, "The RPC server is unavailable.\r\n"},
      {0x800700C1, "%1 is not a valid Win32 application.\r\n"},  // an insert, left as written
      {0x80110600, "Only COM+ Applications marked \"queued\" can be invoked using the \"queue\" moniker\r\n"},
      {0x80110601,
       "At least one interface must be marked \"queued\" in order to create a queued component "
       "instance with the \"queue\" moniker\r\n"},
      {0x80110602, "MSMQ is required for the requested operation and is not installed\r\n"},
      {0x80110603, "Unable to marshal an interface that does not support IPersistStream\r\n"},
      {0x80110604, "The message is improperly formatted or was damaged in transit\r\n"},
      {0x80110605,
       "An unauthenticated message was received by an application that accepts only authenticated "
       "messages\r\n"},
  };
  for (const auto& [code, text] : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << code);
    const Answer answer = message_of(code);
    EXPECT_EQ(answer.text, text);
  }
}

// A bare Win32 code and its HRESULT form must find the same row: ERROR_CANCELLED is 1223, or
// 0x4C7, which pairs with 0x800704C7.
TEST(MessageTable, Win32CodesAnswerWithTheirHresultRow) {
  const std::vector<std::pair<DWORD, DWORD>> pairs = {{ERROR_FILE_NOT_FOUND, 0x80070002},
                                                      {ERROR_ACCESS_DENIED, 0x80070005},
                                                      {ERROR_INVALID_PARAMETER, 0x80070057},
                                                      {ERROR_CANCELLED, 0x800704C7},
                                                      {ERROR_BAD_EXE_FORMAT, 0x800700C1}};
  for (const auto& [win32, hr] : pairs) {
    SCOPED_TRACE(win32);
    const Answer direct = message_of(win32);
    // Without this, two failed lookups would compare equal as empty optionals and the pair would
    // pass.
    ASSERT_TRUE(direct.text.has_value());
    EXPECT_EQ(direct.text, message_of(hr).text);
  }
  EXPECT_EQ(message_of(ERROR_FILE_NOT_FOUND).text, "The system cannot find the file specified.\r\n");
}

TEST(MessageTable, CodesWithoutTextAreNotFound) {
  const std::vector<DWORD> codes = {
      0x80040200,  // listed without a message
      0x80040202, 0x8004FFFF, 0xC00E0003, 0xC00E0005,
      0x00070002,  // a Win32 row's code without its severity bit is another code
      0x80070004,  // a FACILITY_WIN32 code the table does not list
      0x0000FFFF, 0x12345678, 0xFFFFFFFF,
  };
  for (DWORD code : codes) {
    SCOPED_TRACE(testing::Message() << std::hex << code);
    const Answer answer = message_of(code);
    EXPECT_FALSE(answer.text.has_value());
    EXPECT_EQ(answer.error, static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  }
}

TEST(MessageTable, OnlyTheDefaultLanguagesAnswer) {
  // These come to 0, 0x0400, 0x0800 and 0x0409: neutral, the two default sublanguages, and US
  // English.
  const std::vector<DWORD> answering = {0, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                        MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT),
                                        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)};
  for (DWORD language : answering)
    EXPECT_EQ(message_of(0x80004002, language).text, "No such interface supported\r\n") << language;
  // en-GB shares its primary language with en-US, so this also shows that the sublanguage has to
  // match and not just the language.
  const std::vector<DWORD> others = {0x040C /* fr-FR */, 0x0809 /* en-GB */, 0x0407 /* de-DE */};
  for (DWORD language : others) {
    const Answer answer = message_of(0x80004002, language);
    EXPECT_FALSE(answer.text.has_value()) << language;
    EXPECT_EQ(answer.error, static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND)) << language;
  }
  // A code with no text at all is not found in any language.
  EXPECT_EQ(message_of(0x8004FFFF, 0x040C).error, static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
}

// The size passed in counts the NUL but the returned length does not. This text has 19 characters,
// so a size of 20 succeeds and 19 fails.
TEST(MessageTable, CallerBufferMustHoldTextAndNul) {
  const std::string text = "Access is denied.\r\n";
  const DWORD length = static_cast<DWORD>(text.size());
  std::string exact(text.size() + 1, '#');
  EXPECT_EQ(FormatMessageA(kSystem, nullptr, 5, 0, exact.data(), length + 1, nullptr), length);
  // Compares all 20 characters, so the terminator is checked as well as the text.
  EXPECT_EQ(exact, text + '\0');

  std::string short_buffer(text.size(), '#');
  SetLastError(0);
  EXPECT_EQ(FormatMessageA(kSystem, nullptr, 5, 0, short_buffer.data(), length, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // A refused call leaves the buffer untouched; no cut-off text is written.
  EXPECT_EQ(short_buffer, std::string(text.size(), '#'));

  // For the wide entry the size is in characters, not bytes, so the same numbers apply.
  std::u16string wide(text.size() + 1, u'#');
  EXPECT_EQ(FormatMessageW(kSystem, nullptr, 5, 0, wide.data(), length + 1, nullptr), length);
  EXPECT_EQ(wide, u"Access is denied.\r\n" + std::u16string(1, u'\0'));
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(kSystem, nullptr, 5, 0, wide.data(), length, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(MessageTable, AllocatesTheBufferWhenAsked) {
  constexpr DWORD flags = kSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER;
  LPSTR narrow = nullptr;
  // With the allocate flag the buffer argument is really the address of the caller's pointer,
  // hence the cast, and the size becomes a minimum that may be 0.
  const DWORD length = FormatMessageA(flags, nullptr, 0x80004001, 0, reinterpret_cast<LPSTR>(&narrow), 0, nullptr);
  ASSERT_NE(narrow, nullptr);
  EXPECT_EQ(std::string(narrow, length), "Not implemented\r\n");
  EXPECT_EQ(narrow[length], '\0');
  // LocalFree returns null when it has released the block. The caller owns the buffer and must
  // free it this way.
  EXPECT_EQ(LocalFree(narrow), nullptr);

  LPWSTR wide = nullptr;
  // A minimum size larger than the text is honoured; the text still ends at its NUL.
  const DWORD wide_length =
      FormatMessageW(flags, nullptr, 0x80004001, 0, reinterpret_cast<LPWSTR>(&wide), 200, nullptr);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::u16string(wide), u"Not implemented\r\n");
  // 15 characters and CR LF: the length describes the text, not the 200 characters asked for.
  EXPECT_EQ(wide_length, 17u);
  EXPECT_EQ(LocalFree(wide), nullptr);

  // On failure the caller's pointer is left null, so freeing it is always safe.
  char stale = 'x';
  // Points at a stack variable, so a null afterwards can only have been written by the failing
  // call.
  narrow = &stale;
  SetLastError(0);
  EXPECT_EQ(FormatMessageA(flags, nullptr, 0x8004FFFF, 0, reinterpret_cast<LPSTR>(&narrow), 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  EXPECT_EQ(narrow, nullptr);
}

// This row has no insert, so leaving out the ignore flag makes no difference to it.
TEST(MessageTable, InsertsFlagDoesNotChangeTheText) {
  EXPECT_EQ(message_of(0x80020009, 0, FORMAT_MESSAGE_FROM_SYSTEM).text, "Exception occurred.\r\n");
}

TEST(MessageTable, ATextWithAnInsertNeedsTheInsertsIgnored) {
  // No arguments are ever read to fill %1, so only a caller that ignores inserts gets the text.
  const Answer unfilled = message_of(0x800700C1, 0, FORMAT_MESSAGE_FROM_SYSTEM);
  EXPECT_FALSE(unfilled.text.has_value());
  EXPECT_EQ(unfilled.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The bare Win32 code reaches the same row and is refused in the same way.
  EXPECT_EQ(message_of(ERROR_BAD_EXE_FORMAT, 0, FORMAT_MESSAGE_FROM_SYSTEM).error,
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Each entry either lacks the system source or adds an option to it that is not supported.
TEST(MessageTable, SourcesOtherThanTheSystemAreRefused) {
  const std::vector<DWORD> flags = {
      0,
      FORMAT_MESSAGE_IGNORE_INSERTS,
      kSystem | 0x00000400,  // from a string
      kSystem | 0x00000800,  // from a module
      kSystem | 0x00002000,  // argument array
      kSystem | 0x0000004F,  // a maximum line width
  };
  for (DWORD f : flags) {
    // Code 0 has a text, so the refusal can only be due to the flags.
    const Answer answer = message_of(0, 0, f);
    EXPECT_FALSE(answer.text.has_value()) << std::hex << f;
    EXPECT_EQ(answer.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << std::hex << f;
  }
  SetLastError(0);
  // A null buffer is refused even when a size is given with it.
  EXPECT_EQ(FormatMessageA(kSystem, nullptr, 0, 0, nullptr, 100, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Every row of the checked-in table, read here independently of the build step that compiles
// it, answers its text (with CR LF where marked) or, marked n/a, nothing.
TEST(MessageTable, EveryRowOfTheDataFileAnswers) {
  std::ifstream in(MESSAGE_TABLE_TSV);
  ASSERT_TRUE(in) << MESSAGE_TABLE_TSV;
  std::string line;
  // Skips the first line, which is not treated as a row.
  std::getline(in, line);
  int rows = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string code, crlf, text;
    std::getline(fields, code, '\t');
    std::getline(fields, crlf, '\t');
    // Reads to the end of the line and not to a tab, so the text column may contain tabs itself.
    std::getline(fields, text);
    SCOPED_TRACE(code);
    // The code column is hexadecimal, with or without a 0x prefix.
    const Answer answer = message_of(static_cast<DWORD>(std::stoul(code, nullptr, 16)));
    if (crlf == "n/a") {
      EXPECT_EQ(answer.error, static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    } else {
      EXPECT_EQ(answer.text, crlf == "yes" ? text + "\r\n" : text);
    }
    ++rows;
  }
  // Keeps the test from passing on an empty or badly truncated file, where the loop would check
  // little or nothing.
  EXPECT_GT(rows, 200);
}

// LPTR memory must arrive zeroed, a request for zero bytes still yields a block that has to be
// freed, and freeing null succeeds.
TEST(LocalMemory, FixedBlocksOnly) {
  auto* zeroed = static_cast<unsigned char*>(LocalAlloc(LPTR, 64));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(zeroed[i], 0) << i;
  EXPECT_EQ(LocalFree(zeroed), nullptr);

  HLOCAL empty = LocalAlloc(LMEM_FIXED, 0);
  EXPECT_NE(empty, nullptr);
  EXPECT_EQ(LocalFree(empty), nullptr);
  EXPECT_EQ(LocalFree(nullptr), nullptr);

  // Moveable blocks are refused with an error, so a handle from LocalAlloc can be used directly as
  // a pointer.
  SetLastError(0);
  EXPECT_EQ(LocalAlloc(0x0002 /* moveable */, 16), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
