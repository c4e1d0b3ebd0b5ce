/*
 * Builds resource sections in memory, decodes them and checks both what is found and what is
 * refused. encode_resource_section turns a list of items into the bytes of a section, and
 * resource_directory::decode reads those bytes back into entries that find looks up by type, name
 * and language. The refusal tests take a well-formed section and shorten it or overwrite fields at
 * fixed offsets, so they depend on the exact layout the encoder writes. Decoded entries refer to
 * the section's bytes, so the section must outlive the directory.
 */
#include <innkeep/win32_error.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <innkeep/internal/resource_directory.h>

namespace {

using innkeep::resource_directory;
using innkeep::resource_format_error;
using innkeep::resource_item;
using innkeep::resource_key;

// Takes the characters as they are, without a closing NUL.
std::vector<BYTE> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(ResourceDirectory, EncodedItemsDecodeAsTheyWere) {
  // The items mix numbered and named keys, give one type and name two languages, and include an
  // empty resource, which must still be found.
  std::vector<resource_item> items = {
      {resource_key::of(6), resource_key::of(7), 0x0409, bytes("block seven")},
      {resource_key::of(u"TYPELIB"), resource_key::of(1), 0x0409, bytes("library")},
      {resource_key::of(u"REGISTRY"), resource_key::of(u"CLASSES"), 0x0407, bytes("")},
      {resource_key::of(6), resource_key::of(7), 0x0407, bytes("Block sieben")},
      {resource_key::of(16), resource_key::of(1), 0, bytes(std::string(1000, 'v'))},
  };
  auto section = innkeep::encode_resource_section(items);
  auto directory = resource_directory::decode(section);
  ASSERT_EQ(directory.entries().size(), items.size());
  for (const auto& item : items) {
    auto* e = directory.find(item.type, item.name, item.language);
    ASSERT_NE(e, nullptr) << item.type.describe() << " " << item.name.describe();
    EXPECT_EQ(std::string(e->data.begin(), e->data.end()), std::string(item.data.begin(), item.data.end()));
    // Compared with the section's own address, so that what is tested is the offset of the data
    // within the section: a multiple of 4, wherever the vector was allocated.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(e->data.data()) % 4, reinterpret_cast<uintptr_t>(section.data()) % 4);
  }
  EXPECT_NE(directory.find(resource_key::of(u"typelib"), resource_key::of(1), 0x0409), nullptr) << "names ignore case";
}

TEST(ResourceDirectory, WithoutALanguageNeutralThenEnglishThenTheFirstAnswers) {
  auto key = resource_key::of(1);
  // In the last row 0x0407 answers although 0x040C was given first, so "first" follows the
  // directory's order and not the caller's list.
  struct {
    std::vector<WORD> languages;
    WORD chosen;
  } cases[] = {{{0x0407, 0x0409, 0}, 0}, {{0x0407, 0x0409}, 0x0409}, {{0x040C, 0x0407}, 0x0407}};
  for (auto& c : cases) {
    std::vector<resource_item> items;
    for (WORD l : c.languages) items.push_back({key, key, l, bytes(std::to_string(l))});
    auto section = innkeep::encode_resource_section(items);
    auto directory = resource_directory::decode(section);
    // A language of 0 means that none was asked for.
    auto* e = directory.find(key, key, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->language, c.chosen);
  }
}

TEST(ResourceDirectory, EntriesShareTheirTypeAndName) {
  // Copied into every entry, a long type name with many languages would multiply the section:
  // 65535 languages of a 64 Ki-character name asked 8 GB of a 900 KB section.
  const std::u16string long_name(1000, u'T');
  // The 300 entries differ in language alone, so one type key and one name key should serve them
  // all.
  std::vector<resource_item> items;
  for (WORD language = 1; language <= 300; ++language)
    items.push_back({resource_key::of(long_name), resource_key::of(u"NOTE"), language, bytes("x")});
  auto section = innkeep::encode_resource_section(items);
  auto directory = resource_directory::decode(section);
  const auto& entries = directory.entries();
  ASSERT_EQ(entries.size(), items.size());
  EXPECT_TRUE(entries[0].type->matches(resource_key::of(long_name)));
  EXPECT_TRUE(entries[0].name->matches(resource_key::of(u"note")));
  for (const auto& e : entries) {
    // Pointers are compared, not contents: equal copies would fail.
    EXPECT_EQ(e.type.get(), entries[0].type.get()) << "language " << e.language;
    EXPECT_EQ(e.name.get(), entries[0].name.get()) << "language " << e.language;
  }
}

TEST(ResourceDirectory, DuplicatesAreRefusedWhenEncoding) {
  // Names fold case, so A and a are one key, and with the same name and language the two items
  // clash. The encoder reports this as invalid_argument, unlike the format error that decoding
  // throws.
  std::vector<resource_item> items = {{resource_key::of(u"A"), resource_key::of(1), 9, {}},
                                      {resource_key::of(u"a"), resource_key::of(1), 9, {}}};
  EXPECT_THROW(innkeep::encode_resource_section(items), std::invalid_argument);
}

// at + 4 must not pass the end of b. The value goes in with the machine's byte order.
void put32(std::vector<BYTE>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// One resource (type 6, name 1, language 0x409, 4 bytes): header at 0, type table at 24, name
// table at 36, language table at 48, data at 64; 72 bytes in all.
std::vector<BYTE> one_resource() {
  return innkeep::encode_resource_section({{resource_key::of(6), resource_key::of(1), 0x0409, bytes("abcd")}});
}

TEST(ResourceDirectory, MalformedSectionsAreRefusedWithTheirReason) {
  ASSERT_EQ(one_resource().size(), 72u);
  // Offsets used below: root table offset at 12, resource count at 16, the type table's row count
  // at 24, its key at 28 and its child at 32, data offset at 56 and data size at 60. A key with
  // the top bit set is the offset of a name, otherwise a 16-bit number, so 0x10000 is one too
  // large. A child of 38 points forward and fails on alignment. A size of 9 from offset 64 ends at
  // 73, one past the end.
  struct {
    const char* what;
    void (*damage)(std::vector<BYTE>&);
    const char* reason;
  } cases[] = {
      {"truncated", [](std::vector<BYTE>& b) { b.resize(40); }, "size of 72 bytes but 40 are there"},
      {"shorter than a header", [](std::vector<BYTE>& b) { b.resize(10); }, "header at offset 0 runs past"},
      {"bad magic", [](std::vector<BYTE>& b) { b[0] = 'X'; }, "bad magic"},
      {"unknown version", [](std::vector<BYTE>& b) { b[4] = 2; }, "unsupported format version 2"},
      {"root beyond the end", [](std::vector<BYTE>& b) { put32(b, 12, 1000); }, "runs past the end"},
      {"count beyond the end", [](std::vector<BYTE>& b) { put32(b, 24, 0x10000000); },
       "type table at offset 24 lists 268435456 rows"},
      {"table pointing back", [](std::vector<BYTE>& b) { put32(b, 32, 24); }, "points back to offset 24"},
      {"misaligned table", [](std::vector<BYTE>& b) { put32(b, 32, 38); }, "not 4-byte aligned"},
      {"name beyond the end", [](std::vector<BYTE>& b) { put32(b, 28, 0x80000000u | 1000); },
       "name at offset 1000 runs past"},
      {"numeric key too wide", [](std::vector<BYTE>& b) { put32(b, 28, 0x10000); }, "does not fit in 16 bits"},
      {"data beyond the end", [](std::vector<BYTE>& b) { put32(b, 56, 1000); },
       "resource data at offset 1000 runs past"},
      {"data longer than the section", [](std::vector<BYTE>& b) { put32(b, 60, 9); },
       "resource data at offset 64 runs past"},
      {"leaf count disagrees", [](std::vector<BYTE>& b) { put32(b, 16, 2); },
       "counts 2 resources but the tables hold 1"},
  };
  for (auto& c : cases) {
    // Each case damages a fresh section, so the damages do not add up.
    auto b = one_resource();
    c.damage(b);
    try {
      resource_directory::decode(b);
      ADD_FAILURE() << c.what << ": decoded";
    } catch (const resource_format_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

TEST(ResourceDirectory, ATableReachedTwiceIsRefused) {
  // Two types whose name tables are one: sharing would let a small section claim many entries.
  auto b = innkeep::encode_resource_section({{resource_key::of(5), resource_key::of(1), 0, bytes("x")},
                                             {resource_key::of(6), resource_key::of(1), 0, bytes("y")}});
  // With two types the rows of the type table lie at 28 and 36, each a key and then a child, so
  // the children are at 32 and 40. The copied child is aligned, inside the section and after the
  // type table, which leaves its reuse as the reason to refuse it.
  uint32_t first_child;
  std::memcpy(&first_child, b.data() + 32, 4);
  put32(b, 40, first_child);
  EXPECT_THROW(
      {
        try {
          resource_directory::decode(b);
        } catch (const resource_format_error& e) {
          EXPECT_NE(std::string(e.what()).find("referenced twice"), std::string::npos) << e.what();
          // Thrown again so that EXPECT_THROW sees it after the message has been checked.
          throw;
        }
      },
      resource_format_error);
}

TEST(ResourceDirectory, StringTableBlocksServeTheirStringsUpToACut) {
  // "A", absent, "BC", then the block ends: strings 3 to 15 lie past it.
  const std::vector<BYTE> block = {1, 0, 'A', 0, 0, 0, 2, 0, 'B', 0, 'C', 0};
  // Each string is a 16-bit length in units followed by its text, so these 12 bytes hold lengths
  // of 1, 0 and 2. An absent string is one of length 0 and reads as empty.
  EXPECT_EQ(innkeep::table_string(block, 0), u"A");
  EXPECT_EQ(innkeep::table_string(block, 1), u"");
  EXPECT_EQ(innkeep::table_string(block, 2), u"BC");
  // Half of the C is gone: string 2 asks for 4 bytes and 3 are left.
  const std::vector<BYTE> cut(block.begin(), block.end() - 1);
  // String 3 would start exactly at the end of the block, and that is an error, not an empty
  // string.
  for (auto [bytes, index] : {std::pair{block, 3u}, {block, 15u}, {cut, 2u}})
    EXPECT_THROW(innkeep::table_string(bytes, index), resource_format_error) << index << " of " << bytes.size();
  EXPECT_EQ(innkeep::table_string(cut, 0), u"A") << "what lies before the cut is served";
}

TEST(ResourceDirectory, ANameSharedByTwoRowsIsRefused) {
  // Rows pointing into one long name would each copy it: names must lie apart. Type table at
  // 24 (its row's key at 28), name table at 36 (its row's key at 40). The type's name is built
  // so that each unit read as a length gives a name inside it: {3, 2, 1, 'X'}, {2, 1, 'X'}, ...
  auto b = innkeep::encode_resource_section(
      {{resource_key::of(u"\x0003\x0002\x0001X"), resource_key::of(u"GUEST"), 0, bytes("x")}});
  // The section is accepted before the overwrite, so the refusals below come from the moved name.
  ASSERT_NO_THROW(resource_directory::decode(b));
  uint32_t type_name;
  std::memcpy(&type_name, b.data() + 28, 4);
  // The top bit marks the key as a name offset; adding a small shift keeps it set.
  ASSERT_NE(type_name & 0x80000000u, 0u);
  // A shift of 0 reuses the whole name. A shift of 2 reads the unit 3 as a length and takes {2, 1,
  // 'X'} as the name, and so on until 6, where the length 1 takes the 'X'. Each is a readable name
  // inside the section, so the overlap is what must be refused.
  for (uint32_t shift : {0u, 2u, 4u, 6u}) {
    put32(b, 40, type_name + shift);
    try {
      resource_directory::decode(b);
      ADD_FAILURE() << "a name " << shift << " bytes into another decoded";
    } catch (const resource_format_error& e) {
      EXPECT_NE(std::string(e.what()).find("overlaps another name"), std::string::npos) << shift << ": " << e.what();
    }
  }
}

}  // namespace
