/*
 * Exercises the resource functions on real modules: a sample library, the test program, a library
 * whose resource section is cut, and one without resources. The SampleResources tests run twice,
 * once with the module loaded and once with its file opened as data, and expect the same answers.
 * The ResourceReaders tests compare the two readers directly and check how a missing or malformed
 * section is reported; the last ones build ELF images in memory and search them for the resource
 * section by name. Errors are read from GetLastError and last_load_error, so several tests clear
 * the code first.
 */
#include <innkeep/locale.h>
#include <innkeep/module.h>
#include <innkeep/resource.h>
#include <innkeep/win32_error.h>

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "elf_sections.h"
#include "resource_image.h"
#include "sample_ids.h"

namespace {

// MAKELANGID puts the second number above the low ten bits: (1 << 10) | 7 is 0x0407.
constexpr LANGID kGerman = MAKELANGID(0x07, 0x01);  // German (Germany), the sample's second language

std::string file_contents(const std::string& name) {
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
  // string rather than an error.
  std::ifstream in(std::string(SAMPLE_SCRIPT_DIR) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string bytes_of(HMODULE module, HRSRC r) {
  auto* p = static_cast<const char*>(LockResource(LoadResource(module, r)));
  // A failed load gives an empty string and so looks like a resource of no bytes, which is why the
  // callers check the handle first.
  return p ? std::string(p, SizeofResource(module, r)) : std::string();
}

// The sample module opened both ways: loaded (its resources read in place from its memory) and
// as a data file (read from disk without loading it).
enum class opened { loaded, as_data };

class SampleResources : public ::testing::TestWithParam<opened> {
 protected:
  void SetUp() override {
    module_ = GetParam() == opened::loaded ? LoadLibraryA(SAMPLE_MODULE)
                                           : LoadLibraryExA(SAMPLE_MODULE, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr) << innkeep::last_load_error();
  }
  void TearDown() override { FreeLibrary(module_); }
  HMODULE module_ = nullptr;
};

// Each TEST_P below runs once per reader, and the name given here ends the test's name, so a
// failure tells which reader it was.
INSTANTIATE_TEST_SUITE_P(BothReaders, SampleResources, ::testing::Values(opened::loaded, opened::as_data),
                         [](const auto& p) { return p.param == opened::loaded ? "Loaded" : "AsData"; });

TEST_P(SampleResources, StringsReadBackAsWritten) {
  struct {
    UINT id;
    std::string text;
  } cases[] = {
      {IDS_NAME, "Sample"},
      {IDS_CITY, "Zürich \"Old Town\""},
      {IDS_LONG, "The date the guest will leave the hotel"},
      {IDS_FIRST_OF_BLOCK, "first of its block"},
      {IDS_LAST_OF_BLOCK, "last of its block"},
  };
  for (auto& c : cases) {
    char buffer[128];
    // The result counts UTF-8 bytes without the NUL: the city has 17 characters and gives 18,
    // because ü takes two.
    EXPECT_EQ(LoadStringA(module_, c.id, buffer, sizeof buffer), static_cast<int>(c.text.size())) << c.id;
    EXPECT_EQ(std::string(buffer), c.text) << c.id;
  }
}

TEST_P(SampleResources, LoadStringCutsToTheBufferWithoutSplittingCharacters) {
  // The capacity includes the NUL: 7 just holds "Sample" and 6 cuts it to five letters. The result
  // is the length copied, not that of the whole string.
  struct {
    UINT id;
    int capacity;
    std::string text;
  } cases[] = {
      {IDS_NAME, 7, "Sample"}, {IDS_NAME, 6, "Sampl"}, {IDS_NAME, 2, "S"},
      {IDS_NAME, 1, ""},       {IDS_CITY, 3, "Z"},  // "ü" takes two bytes and does not fit beside "Z" and the NUL
      {IDS_CITY, 4, "Zü"},
  };
  for (auto& c : cases) {
    // Four extra characters behind the stated capacity would show a write past it.
    std::string buffer(c.capacity + 4, '#');
    EXPECT_EQ(LoadStringA(module_, c.id, buffer.data(), c.capacity), static_cast<int>(c.text.size())) << c.capacity;
    EXPECT_EQ(std::string(buffer.c_str()), c.text) << c.capacity;
    EXPECT_EQ(buffer[c.capacity], '#') << "nothing past the buffer";
  }
  // Wide capacities count units, not bytes: 4 leaves room for three letters and the NUL.
  struct {
    int capacity;
    std::u16string text;
  } wide[] = {{7, u"Sample"}, {4, u"Sam"}, {1, u""}};
  for (auto& c : wide) {
    std::u16string buffer(c.capacity + 4, u'#');
    EXPECT_EQ(LoadStringW(module_, IDS_NAME, buffer.data(), c.capacity), static_cast<int>(c.text.size()));
    EXPECT_EQ(std::u16string(buffer.c_str()), c.text);
    EXPECT_EQ(buffer[c.capacity], u'#');
  }
}

TEST_P(SampleResources, MissingStringsGiveZeroAndAnEmptyBuffer) {
  // 99 shares a block with 100; 17 lies in a block with only 16 and 31; 5000's block is absent.
  for (UINT id : {99u, 17u, 5000u, 0xFFFFu}) {
    // Filled first, so an empty string afterwards proves that the call wrote the NUL.
    char buffer[16] = "untouched";
    EXPECT_EQ(LoadStringA(module_, id, buffer, sizeof buffer), 0) << id;
    EXPECT_STREQ(buffer, "") << id;
    char16_t wide[16] = u"untouched";
    EXPECT_EQ(LoadStringW(module_, id, wide, 16), 0) << id;
    EXPECT_EQ(wide[0], 0) << id;
  }
}

TEST_P(SampleResources, LoadStringWithNoCapacityPointsIntoTheResource) {
  const char16_t* text = nullptr;
  // With a capacity of 0 the buffer argument is taken as the address of a pointer, which receives
  // the place of the text in the resource. Nothing is copied, and the returned length is what
  // bounds the text, so it is checked before the view is made from it.
  int n = LoadStringW(module_, IDS_LONG, reinterpret_cast<LPWSTR>(&text), 0);
  ASSERT_EQ(n, 39);
  EXPECT_EQ(std::u16string_view(text, n), u"The date the guest will leave the hotel");
  // This holds for the loaded module alone; opened as data, the text lies in a copy of the file's
  // bytes.
  if (GetParam() == opened::loaded) {
    EXPECT_EQ(ModuleHandleFromAddress(text), module_) << "the text is the module's own memory";
  }
}

TEST_P(SampleResources, EmbeddedFilesAreCarriedVerbatim) {
  struct {
    LPCSTR type;
    LPCSTR name;
    std::string file;
  } cases[] = {
      {"TYPELIB", MAKEINTRESOURCEA(1), "sample.tlb"},
      {"typelib", "#1", "sample.tlb"},  // names compare without case; "#n" is the number n
      {"REGISTRY", MAKEINTRESOURCEA(IDR_CLASSES), "sample.rgs"},
  };
  for (auto& c : cases) {
    HRSRC r = FindResourceA(module_, c.name, c.type);
    ASSERT_NE(r, nullptr) << c.type << ": " << innkeep::last_load_error();
    EXPECT_EQ(bytes_of(module_, r), file_contents(c.file)) << c.type;
  }
  HRSRC inline_data = FindResourceA(module_, MAKEINTRESOURCEA(7), MAKEINTRESOURCEA(300));
  ASSERT_NE(inline_data, nullptr);
  // The literal is split because a hex escape takes in as many hex digits as follow it, and a and
  // b are hex digits. The length 8 is six escaped bytes and two letters.
  EXPECT_EQ(bytes_of(module_, inline_data), std::string("\x34\x12\xBC\x9A\x78\x56"
                                                        "ab",
                                                        8));
}

TEST_P(SampleResources, LanguagesAreChosenAsAsked) {
  // Without a language the en-US table answers; the German one only when asked for.
  char buffer[32];
  LoadStringA(module_, IDS_NAME, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Sample");
  // Strings are stored in blocks of 16 numbered from 1, so string 100 lies in block 100 / 16 + 1 =
  // 7. The block is fetched as a resource because LoadStringA has no language argument.
  HRSRC german = FindResourceExA(module_, RT_STRING, MAKEINTRESOURCEA(IDS_NAME / 16 + 1), kGerman);
  ASSERT_NE(german, nullptr);
  std::string block = bytes_of(module_, german);
  // Block 7 holds 96..111: four empty strings, then "Beispiel".
  EXPECT_EQ(block.substr(0, 10), std::string("\0\0\0\0\0\0\0\0\x08\0", 10));
  // Four zero lengths take 8 bytes and the length of "Beispiel" takes two more, so its text starts
  // at byte 10 and its 8 units fill 16 bytes.
  EXPECT_EQ(block.substr(10, 16), std::string("B\0e\0i\0s\0p\0i\0e\0l\0", 16));
}

TEST_P(SampleResources, AbsentResourcesSayWhichPartIsMissing) {
  // The error names the first missing part in the order type, name, language. The last row shows
  // that a language asked for explicitly is not replaced by another one.
  struct {
    LPCSTR type;
    LPCSTR name;
    WORD language;
    LONG error;
  } cases[] = {
      {"NOSUCHTYPE", MAKEINTRESOURCEA(1), 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"TYPELIB", MAKEINTRESOURCEA(2), 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"TYPELIB", "OTHER", 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"TYPELIB", MAKEINTRESOURCEA(1), kGerman, ERROR_RESOURCE_LANG_NOT_FOUND},
  };
  for (auto& c : cases) {
    // Cleared so that the error of the previous case cannot be taken for this one's.
    SetLastError(0);
    EXPECT_EQ(FindResourceExA(module_, c.type, c.name, c.language), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << c.type;
  }
}

TEST_P(SampleResources, AResourceHandleOfAnotherModuleIsRefused) {
  HRSRC mine = FindResourceA(module_, MAKEINTRESOURCEA(1), "TYPELIB");
  ASSERT_NE(mine, nullptr);
  // Null stands for the test program, which did not issue this handle.
  EXPECT_EQ(LoadResource(nullptr, mine), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(SizeofResource(nullptr, mine), 0u);
  // An address just beside a real handle must be refused as well, so a handle has to match
  // exactly.
  EXPECT_EQ(LoadResource(module_, reinterpret_cast<HRSRC>(reinterpret_cast<char*>(mine) + 1)), nullptr);
}

// Every entry of a module's directory, as text, so two readers can be compared whole.
std::string directory_listing(HMODULE module) {
  auto image = innkeep::resources_of(module);
  // A module without a directory lists as its error text. Two such listings could be equal, so the
  // tests that compare listings also look for a known entry.
  if (!image || !image->directory()) return "no directory: " + innkeep::last_load_error();
  std::string out;
  for (const auto& e : image->directory()->entries())
    out += e.type->describe() + " " + e.name->describe() + " " + std::to_string(e.language) + " " +
           std::string(reinterpret_cast<const char*>(e.data.data()), e.data.size()) + "\n";
  return out;
}

TEST(ResourceReaders, ALoadedModuleAndItsFileReadAlike) {
  HMODULE loaded = LoadLibraryA(SAMPLE_MODULE);
  HMODULE data = LoadLibraryExA(SAMPLE_MODULE, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(loaded, nullptr);
  ASSERT_NE(data, nullptr);
  std::string listing = directory_listing(loaded);
  // describe quotes names and puts # before numbers; 1033 is 0x0409 in decimal.
  EXPECT_NE(listing.find("\"TYPELIB\" #1 1033"), std::string::npos) << listing;
  EXPECT_EQ(listing, directory_listing(data));
  // The loaded reader reads the module's memory; the other reads a copy of the file's bytes.
  HRSRC in_memory = FindResourceA(loaded, MAKEINTRESOURCEA(1), "TYPELIB");
  HRSRC from_file = FindResourceA(data, MAKEINTRESOURCEA(1), "TYPELIB");
  // What LoadResource returns is the address of the data, so the module that owns this address
  // tells where the bytes were read.
  EXPECT_EQ(ModuleHandleFromAddress(LoadResource(loaded, in_memory)), loaded);
  EXPECT_NE(ModuleHandleFromAddress(LoadResource(data, from_file)), loaded);
  FreeLibrary(data);
  FreeLibrary(loaded);
}

TEST(ResourceReaders, TheProgramAndItsFileReadAlike) {
  char path[4096];
  ASSERT_GT(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
  HMODULE file = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(file, nullptr);
  // Null and GetModuleHandleA(nullptr) both mean the program itself, so their listings must agree
  // with that of its file.
  std::string listing = directory_listing(nullptr);
  EXPECT_NE(listing.find("\"TYPELIB\" #5"), std::string::npos) << listing;
  EXPECT_EQ(listing, directory_listing(file));
  EXPECT_EQ(listing, directory_listing(GetModuleHandleA(nullptr)));
  char buffer[32];
  EXPECT_EQ(LoadStringA(nullptr, 100, buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "Program");
  FreeLibrary(file);
}

TEST(ResourceReaders, AStringTableBlockCutShortServesWhatLiesBeforeTheCut) {
  char buffer[32];
  // String 112 is the first of block 8 (112 / 16 + 1); 113 and 127 lie past the cut. Those two
  // give 0 and an empty buffer, as absent strings do, and must also set ERROR_INVALID_DATA.
  EXPECT_EQ(LoadStringA(nullptr, 112, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "A");
  for (UINT id : {113u, 127u}) {
    SetLastError(0);
    EXPECT_EQ(LoadStringA(nullptr, id, buffer, sizeof buffer), 0) << id;
    EXPECT_STREQ(buffer, "") << id;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << id;
    EXPECT_NE(innkeep::last_load_error().find("string table block 8 is truncated"), std::string::npos)
        << innkeep::last_load_error();
  }
}

TEST(ResourceReaders, AModuleWithoutResourcesSaysSo) {
  // The platform library is found through the address of one of its own functions. Having no
  // resources at all has its own error, distinct from that of a missing type.
  HMODULE platform = ModuleHandleFromAddress(reinterpret_cast<const void*>(&FindResourceA));
  EXPECT_EQ(FindResourceA(platform, MAKEINTRESOURCEA(1), RT_STRING), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
  char buffer[8] = "x";
  EXPECT_EQ(LoadStringA(platform, 1, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
}

TEST(ResourceReaders, AModuleWithACutSectionIsRefusedByBothReaders) {
  HMODULE loaded = LoadLibraryA(BROKEN_MODULE);
  HMODULE data = LoadLibraryExA(BROKEN_MODULE, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(loaded, nullptr) << "the code loads; only its resources are unreadable";
  ASSERT_NE(data, nullptr);
  // Both readers must give the same error and reason, although one reads the module's memory and
  // the other the file.
  for (HMODULE m : {loaded, data}) {
    SetLastError(0);
    EXPECT_EQ(FindResourceA(m, MAKEINTRESOURCEA(1), "TYPELIB"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_NE(innkeep::last_load_error().find("resource section: the header gives a size of"), std::string::npos)
        << innkeep::last_load_error();
    char buffer[8] = "x";
    EXPECT_EQ(LoadStringA(m, 100, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
  }
  FreeLibrary(data);
  FreeLibrary(loaded);
}

TEST(ResourceReaders, AMalformedSectionIsAnErrorWithItsReason) {
  // The size field claims 200 bytes where 12 are given. The message must carry the name passed to
  // the image in front of the section's own error.
  std::vector<BYTE> bytes = {'I', 'K', 'R', 'S', 1, 0, 0, 0, 200, 0, 0, 0};
  innkeep::resource_image image("broken.so", bytes, {});
  EXPECT_EQ(image.directory(), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_NE(innkeep::last_load_error().find("broken.so: resource section:"), std::string::npos)
      << innkeep::last_load_error();
}

// An ELF image of `count` section headers after the null one, each naming `names` at
// `name_of(i)`, the last of them the name table; extended numbering carries counts past 16 bits.
std::string elf_image(const std::string& names, size_t count, uint32_t (*name_of)(size_t)) {
  // The image is the ELF header, the names, then the section headers. e_shnum stays 0 and
  // e_shstrndx is SHN_XINDEX, which tells a reader to take the number of sections from sh_size of
  // section 0 and the index of the name table from its sh_link.
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_shentsize = sizeof(Elf64_Shdr);
  header.e_shoff = sizeof header + names.size();
  header.e_shstrndx = SHN_XINDEX;
  std::vector<Elf64_Shdr> sections(count + 1);
  sections[0].sh_size = sections.size();
  sections[0].sh_link = static_cast<uint32_t>(count);
  for (size_t i = 1; i <= count; ++i) {
    sections[i].sh_type = SHT_PROGBITS;
    sections[i].sh_name = name_of(i);
    // sh_offset stays 0, so each of these sections covers the ELF header and lies within the file.
    sections[i].sh_size = sizeof header;
  }
  // The last section becomes the name table, so count must be at least 1 and the section sought
  // must come before it.
  sections[count].sh_type = SHT_STRTAB;
  sections[count].sh_offset = sizeof header;
  sections[count].sh_size = names.size();
  std::string image(reinterpret_cast<const char*>(&header), sizeof header);
  image += names;
  image.append(reinterpret_cast<const char*>(sections.data()), sections.size() * sizeof(Elf64_Shdr));
  return image;
}

std::optional<innkeep::elf_section> resource_section_of(const std::string& image) {
  auto read = [&](uint64_t offset, void* out, size_t length) {
    // The offset is tested first, since image.size() - offset would wrap round for an offset past
    // the end.
    if (offset > image.size() || length > image.size() - offset) return false;
    std::memcpy(out, image.data() + offset, length);
    return true;
  };
  return innkeep::find_elf_section(read, image.size(), ".innkeep_rsrc");
}

TEST(ResourceReaders, TheResourceSectionIsFoundByItsWholeName) {
  // Section 1 is named at offset 1; section 2 is the name table, named at 0.
  auto at_one = [](size_t i) { return i == 1 ? 1u : 0u; };
  // The lengths count the leading NUL, the name and its closing NUL, 1 + 13 + 1 for the first.
  // Neither a longer name that starts with the one sought nor a shorter one that begins it may
  // match.
  const struct {
    std::string names;
    bool found;
  } cases[] = {{std::string("\0.innkeep_rsrc\0", 15), true},
               {std::string("\0.innkeep_rsrc_old\0", 19), false},
               {std::string("\0.innkeep\0", 10), false},
               {std::string("\0.data\0", 7), false}};
  for (const auto& c : cases)
    EXPECT_EQ(resource_section_of(elf_image(c.names, 2, at_one)).has_value(), c.found) << c.names.substr(1);
  // The length 14 leaves out the closing NUL, so the name has no end within its table. That is an
  // error, not an absent section.
  EXPECT_THROW(resource_section_of(elf_image(std::string("\0.innkeep_rsrc", 14), 2, at_one)), innkeep::elf_format_error)
      << "a name that runs past the name table";
}

TEST(ResourceReaders, SectionsNamingOneLongTextAreReadInOnePass) {
  // 200000 sections named by one 8 MB text, the resource section last but one: looking for the
  // end of each section's name from its start would read the text once per section.
  std::string names(8 << 20, 'x');
  // The leading NUL ends the 8 MB text, so the name sought starts at (8 << 20) + 1.
  names += std::string("\0.innkeep_rsrc\0", 15);
  // More than 16 bits can count, so the image needs its extended numbering.
  constexpr size_t kCount = 200000;
  auto section = resource_section_of(
      elf_image(names, kCount, [](size_t i) { return i == kCount - 1 ? static_cast<uint32_t>((8u << 20) + 1) : 0u; }));
  ASSERT_TRUE(section.has_value());
  // elf_image gives an ordinary section the size of the ELF header, so this shows that the section
  // found is not the name table.
  EXPECT_EQ(section->size, sizeof(Elf64_Ehdr));
}

}  // namespace
