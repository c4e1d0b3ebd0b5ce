// The type library byte form: what is written reads back the same, and damaged or foreign
// bytes are refused with the right TYPE_E_* code, never read past.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "innkeep/codepage.h"
#include "temp_root.h"
#include "typelib_sample.h"

using namespace innkeep::typelib;

namespace {

HRESULT decode_error(const std::vector<uint8_t>& bytes) {
  try {
    decode(bytes.data(), bytes.size());
    return S_OK;
  } catch (const FormatError& error) {
    EXPECT_NE(*error.what(), '\0') << "a refusal says why";
    return error.code();
  }
}

HRESULT load_error(const std::vector<uint8_t>& bytes) {
  ITypeLib* lib = reinterpret_cast<ITypeLib*>(1);
  HRESULT hr = innkeep::load_type_library(bytes.data(), bytes.size(), &lib);
  if (SUCCEEDED(hr)) {
    EXPECT_NE(lib, nullptr);
    lib->Release();
  } else {
    EXPECT_EQ(lib, nullptr) << "a failed load hands back nothing";
  }
  return hr;
}

uint32_t read32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void write32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void write16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

// Where section `s`'s first record starts (the section table is at byte 68).
size_t section(const std::vector<uint8_t>& b, int s) { return read32(b, 68 + 8 * s); }
enum { kStrings, kPool, kImports, kReferences, kTypes, kFunctions, kParams, kImplTypes, kCustoms };

TEST(TypeLibraryFormat, ReadsBackWhatWasWritten) {
  Library original = typelib_sample::library();
  std::vector<uint8_t> bytes = encode(original);
  EXPECT_EQ(decode(bytes.data(), bytes.size()), original);
  EXPECT_EQ(encode(original), bytes) << "writing is deterministic";
}

TEST(TypeLibraryFormat, EveryShortenedImageIsRefused) {
  std::vector<uint8_t> bytes = encode(typelib_sample::library());
  for (size_t size = 0; size < bytes.size(); ++size) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(size));
    EXPECT_EQ(load_error(cut), size < 8 ? TYPE_E_UNSUPFORMAT : TYPE_E_INVDATAREAD) << "size " << size;
  }
}

TEST(TypeLibraryFormat, DamagedFieldsAreRefused) {
  const struct {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    HRESULT expected;
  } cases[] = {
      {"another magic", [](auto& b) { b[0] = 'X'; }, TYPE_E_UNSUPFORMAT},
      {"format version 2", [](auto& b) { write16(b, 4, 2); }, TYPE_E_UNSUPFORMAT},
      {"format version 1.9 reads", [](auto& b) { write16(b, 6, 9); }, S_OK},
      {"recorded size too large", [](auto& b) { write32(b, 8, static_cast<uint32_t>(b.size() + 1)); },
       TYPE_E_INVDATAREAD},
      {"header size past the end", [](auto& b) { write32(b, 12, 0xFFFFFFF0); }, TYPE_E_INVDATAREAD},
      {"header size too small", [](auto& b) { write32(b, 12, 16); }, TYPE_E_INVDATAREAD},
      {"unknown system kind", [](auto& b) { write16(b, 36, 9); }, TYPE_E_INVDATAREAD},
      {"library name index out of range", [](auto& b) { write32(b, 44, 0x7FFFFFFF); }, TYPE_E_INVDATAREAD},
      {"section inside the header", [](auto& b) { write32(b, 68 + 8 * kTypes, 20); }, TYPE_E_INVDATAREAD},
      {"section count overflows", [](auto& b) { write32(b, 68 + 8 * kTypes + 4, 0x10000000); }, TYPE_E_INVDATAREAD},
      {"string runs past the pool", [](auto& b) { write32(b, section(b, kStrings) + 4, 0x40000000); },
       TYPE_E_INVDATAREAD},
      {"reference to a missing import", [](auto& b) { write16(b, section(b, kReferences), 5); }, TYPE_E_INVDATAREAD},
      {"reference to a missing type", [](auto& b) { write32(b, section(b, kReferences) + 24 + 4, 99); },
       TYPE_E_INVDATAREAD},
      {"unknown type kind", [](auto& b) { write32(b, section(b, kTypes), 8); }, TYPE_E_INVDATAREAD},
      {"function range past its section", [](auto& b) { write32(b, section(b, kTypes) + 40, 0xFFFFFFFF); },
       TYPE_E_INVDATAREAD},
      {"too many vtable slots", [](auto& b) { write16(b, section(b, kTypes) + 38, 4095); }, TYPE_E_INVDATAREAD},
      {"unknown invoke kind", [](auto& b) { write32(b, section(b, kFunctions) + 4, 3); }, TYPE_E_INVDATAREAD},
      {"pointer depth 9", [](auto& b) { b[section(b, kFunctions) + 24] = 9; }, TYPE_E_INVDATAREAD},
      {"unknown base type", [](auto& b) { write16(b, section(b, kParams) + 8 + 2, 0x77); }, TYPE_E_INVDATAREAD},
      {"user-defined type without its reference", [](auto& b) { write32(b, section(b, kParams) + 16 + 12, 50); },
       TYPE_E_INVDATAREAD},
      {"implemented type without its reference", [](auto& b) { write32(b, section(b, kImplTypes), 50); },
       TYPE_E_INVDATAREAD},
      {"custom data of another type", [](auto& b) { write16(b, section(b, kCustoms) + 16, VT_R8); },
       TYPE_E_INVDATAREAD},
      // Ranges sharing records would let a few bytes stand for types x functions x parameters.
      {"two types share functions",
       [](auto& b) {
         write32(b, section(b, kTypes) + 64 + 40, 0);
         write32(b, section(b, kTypes) + 64 + 44, 2);
       },
       TYPE_E_INVDATAREAD},
      {"two functions share parameters", [](auto& b) { write32(b, section(b, kFunctions) + 48 + 32, 2); },
       TYPE_E_INVDATAREAD},
      {"two types share implemented types", [](auto& b) { write32(b, section(b, kTypes) + 64 + 48, 0); },
       TYPE_E_INVDATAREAD},
      {"a function's custom data is its type's", [](auto& b) { write32(b, section(b, kFunctions) + 40, 1); },
       TYPE_E_INVDATAREAD},
  };
  const std::vector<uint8_t> good = encode(typelib_sample::library());
  ASSERT_EQ(load_error(good), S_OK);
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    EXPECT_EQ(load_error(bytes), c.expected) << c.what;
    EXPECT_EQ(decode_error(bytes), c.expected) << c.what;
  }
}

// Strings are shared, so every function naming one long help string costs its length again:
// the text a library decodes to is bounded (16 Mi characters), not the product of the two.
TEST(TypeLibraryFormat, TextSharedPastItsBoundIsRefused) {
  auto sharing = [](size_t functions) {
    Library lib = typelib_sample::library();
    Function function;
    function.name = u"Note";
    function.help = std::u16string(60000, u'n');
    function.result = Type{0, VT_HRESULT, 0};
    lib.types[0].functions.assign(functions, function);
    return encode(lib);
  };
  const std::vector<uint8_t> within = sharing(200), past = sharing(300);
  EXPECT_LT(past.size(), 200'000u) << "the image itself stays small";
  EXPECT_EQ(decode_error(within), S_OK);
  EXPECT_EQ(decode_error(past), TYPE_E_INVDATAREAD);
  EXPECT_EQ(load_error(past), TYPE_E_INVDATAREAD);
}

class TypeLibraryFiles : public ::testing::Test {
 protected:
  std::filesystem::path folder_ = std::filesystem::path(innkeep::test::temp_root()) / "typelib-files";
  void SetUp() override { std::filesystem::create_directories(folder_); }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string write(const char* name, const std::vector<uint8_t>& bytes) {
    std::string path = (folder_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::string fifo(const char* name) {
    std::string path = (folder_ / name).string();
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
  }
  static std::vector<uint8_t> read(const std::string& path) {
    if (!std::filesystem::is_regular_file(path)) return {};
    // In one read: the platform's own library is tens of megabytes in a sanitizer build.
    std::vector<uint8_t> bytes(std::filesystem::file_size(path));
    std::ifstream(path, std::ios::binary)
        .read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }
  static HRESULT load(const std::string& path) {
    ITypeLib* lib = nullptr;
    HRESULT hr = LoadTypeLib(innkeep::to_utf16(path).c_str(), &lib);
    if (lib) lib->Release();
    return hr;
  }
};

TEST_F(TypeLibraryFiles, BadFilesAreRefusedAndLeftAsTheyWere) {
  std::vector<uint8_t> good = encode(typelib_sample::library());
  std::vector<uint8_t> cut(good.begin(), good.begin() + 200);
  std::vector<uint8_t> prose{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'};
  const struct {
    const char* what;
    std::string path;
    HRESULT expected;
  } cases[] = {
      {"a good file", write("good.tlb", good), S_OK},
      {"a missing file", (folder_ / "missing.tlb").string(), TYPE_E_CANTLOADLIBRARY},
      {"a folder", folder_.string(), TYPE_E_CANTLOADLIBRARY},
      {"a cut file", write("cut.tlb", cut), TYPE_E_INVDATAREAD},
      {"a text file", write("prose.tlb", prose), TYPE_E_UNSUPFORMAT},
      {"an empty file", write("empty.tlb", {}), TYPE_E_UNSUPFORMAT},
      {"a module without a type library", PLATFORM_LIBRARY, TYPE_E_CANTLOADLIBRARY},
      {"a FIFO, which no one writes", fifo("pipe.tlb"), TYPE_E_CANTLOADLIBRARY},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> before = read(c.path);
    EXPECT_EQ(load(c.path), c.expected) << c.what;
    EXPECT_EQ(read(c.path), before) << c.what << " was changed";
  }
}

}  // namespace
