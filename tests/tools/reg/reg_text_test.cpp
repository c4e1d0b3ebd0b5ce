// The text side of reg: key arguments, /d data and the lines of the export format.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "export_format.h"
#include "key_path.h"
#include "value_data.h"

namespace {

using namespace std::string_literals;

// Well-formed UTF-8 passes through, and bytes that are not part of it are escaped one by one. C3
// is a lead byte with no continuation, so the bracket after it stays; ED A0 80 encodes a surrogate
// and F4 90 80 80 lies past U+10FFFF. E2 82 is a character cut off by the end of the text.
TEST(RegText, EscapesWhatWouldBreakALine) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"plain /path/x.so", "plain /path/x.so"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\dir", "C:\\\\dir"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x01\x1F\x7F", "\\x01\\x1F\\x7F"},
      {"\0"s, "\\x00"},
      {"Grüße 😀 Ω", "Grüße 😀 Ω"},
      {"bad \xFF \xC3( \xED\xA0\x80 \xF4\x90\x80\x80", "bad \\xFF \\xC3( \\xED\\xA0\\x80 \\xF4\\x90\\x80\\x80"},
      {"cut \xE2\x82", "cut \\xE2\\x82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reg::escaped(c.text), c.expected);
  }
}

// The closing NUL is storage and is not shown. A DWORD is read as little-endian, so 10 00 00 A0
// prints as 0xA0000010, but only when it has four bytes. An empty list is stored as a lone NUL.
TEST(RegText, FormatsEachTypesData) {
  struct Case {
    DWORD type;
    std::string data;
    std::string expected;
  } cases[] = {
      {REG_SZ, "Apartment\0"s, "\"Apartment\""},
      {REG_SZ, "\0"s, "\"\""},
      {REG_EXPAND_SZ, "%ROOT%\\x\0"s, "\"%ROOT%\\\\x\""},
      {REG_MULTI_SZ, "a\0b c\0\0"s, "[\"a\", \"b c\"]"},
      {REG_MULTI_SZ, "\0"s, "[]"},
      {REG_DWORD, "\x10\x00\x00\xA0"s, "0xA0000010"},
      {REG_DWORD, "\x01\x02"s, "hex:0102"},  // a damaged DWORD shows its bytes
      {REG_BINARY, "\x00\xFF\x1B"s, "hex:00ff1b"},
      {REG_BINARY, ""s, "hex:"},
      {REG_NONE, "\x7F"s, "hex:7f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(reg::format_data(c.type, c.data), c.expected);
  }
}

// The default value has no name and states its type only when that is not REG_SZ; the named values
// here state even REG_SZ. A backslash in a name is doubled, which tells it from the single one
// between key names.
TEST(RegText, ValueLinesMarkTheDefaultValueAndTypes) {
  struct Case {
    innkeep::RegistryValue value;
    std::string expected;
  } cases[] = {
      {{"", REG_SZ, "/lib/Quorvath.so\0"s}, "HKCR\\K = \"/lib/Quorvath.so\""},
      {{"", REG_DWORD, "\x01\0\0\0"s}, "HKCR\\K = (REG_DWORD) 0x00000001"},
      {{"ThreadingModel", REG_SZ, "Both\0"s}, "HKCR\\K\\ThreadingModel (REG_SZ) = \"Both\""},
      {{"a\\b", REG_BINARY, ""}, "HKCR\\K\\a\\\\b (REG_BINARY) = hex:"},
      {{"odd", 11, "\x01"s}, "HKCR\\K\\odd (REG_TYPE_11) = hex:01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(reg::format_value_line("HKCR\\K", c.value), c.expected);
  }
}

// In a list the two characters \0 separate strings. Each string gets its NUL, and one more ends
// the list; an empty text gives that last NUL alone.
TEST(RegText, ParsesValueData) {
  struct Case {
    DWORD type;
    std::string text;
    std::string expected;
  } cases[] = {
      {REG_SZ, "Apartment", "Apartment\0"s},
      {REG_SZ, "", "\0"s},
      {REG_EXPAND_SZ, "%ROOT%\\bin", "%ROOT%\\bin\0"s},
      {REG_MULTI_SZ, "a\\0b c", "a\0b c\0\0"s},
      {REG_MULTI_SZ, "", "\0"s},
      {REG_DWORD, "16", "\x10\0\0\0"s},
      {REG_DWORD, "0x0000A010", "\x10\xA0\0\0"s},
      {REG_DWORD, "4294967295", "\xFF\xFF\xFF\xFF"s},
      {REG_BINARY, "00ff1B", "\x00\xFF\x1B"s},
      {REG_BINARY, "hex:0a", "\x0A"s},
      {REG_BINARY, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reg::parse_value_data(c.type, c.text), c.expected);
  }
  // The third argument replaces \0 as the separator.
  EXPECT_EQ(reg::parse_value_data(REG_MULTI_SZ, "a|b", "|"), "a\0b\0\0"s);
}

// 4294967296 is 2^32, one more than a DWORD holds. An empty string inside a list is refused
// because it would mark the list's end. The REG_SZ case holds a real NUL character, unlike the
// backslash and 0 of the lists.
TEST(RegText, RefusesMalformedValueData) {
  struct Case {
    DWORD type;
    std::string text;
    const char* complaint;
  } cases[] = {
      {REG_DWORD, "", "needs a number"},
      {REG_DWORD, "0x", "not a number"},
      {REG_DWORD, "12a", "not a number"},
      {REG_DWORD, "-1", "not a number"},
      {REG_DWORD, "4294967296", "too large"},
      {REG_DWORD, "0x100000000", "too large"},
      {REG_BINARY, "abc", "pairs"},
      {REG_BINARY, "zz", "hexadecimal"},
      {REG_MULTI_SZ, "a\\0\\0b", "empty string"},
      {REG_MULTI_SZ, "a\\0", "empty string"},
      {REG_SZ, "a\0b"s, "NUL"},
      {11, "1", "cannot write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      reg::parse_value_data(c.type, c.text);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.complaint), std::string::npos) << e.what();
    }
  }
}

TEST(RegText, KnowsTypesByName) {
  EXPECT_EQ(reg::type_from_name("reg_multi_sz"), REG_MULTI_SZ);
  EXPECT_EQ(reg::type_from_name("REG_DWORD"), REG_DWORD);
  EXPECT_FALSE(reg::type_from_name("REG_QWORD"));
  EXPECT_FALSE(reg::type_from_name("REG_SZX"));
  // type_name and type_from_name have to agree for each of these types.
  for (DWORD type : {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ})
    EXPECT_EQ(reg::type_from_name(reg::type_name(type)), type);
}

// Root names match in either case, short or long, and come back in the short form. One closing
// backslash is dropped.
TEST(RegText, ParsesKeyArguments) {
  struct Case {
    std::string text;
    HKEY root;
    std::string root_name;
    std::string subkey;
  } cases[] = {
      {"HKCR", HKEY_CLASSES_ROOT, "HKCR", ""},
      {"hkey_classes_root\\CLSID\\{X}", HKEY_CLASSES_ROOT, "HKCR", "CLSID\\{X}"},
      {"HKLM\\SOFTWARE\\Classes\\", HKEY_LOCAL_MACHINE, "HKLM", "SOFTWARE\\Classes"},
      {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE, "HKLM", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    reg::KeyPath path = reg::parse_key_path(c.text);
    EXPECT_EQ(path.root, c.root);
    EXPECT_EQ(path.root_name, c.root_name);
    EXPECT_EQ(path.subkey, c.subkey);
  }
  // Refused are an empty text, a root other than the two accepted, a longer word beginning with a
  // root's name, a path without a root, and an empty name between backslashes.
  for (const char* bad : {"", "HKCU\\Software", "HKCRX\\a", "CLSID\\{X}", "HKCR\\\\a", "HKCR\\a\\\\b"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(reg::parse_key_path(bad), std::invalid_argument);
  }
}

}  // namespace
