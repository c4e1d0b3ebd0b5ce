// GUID text parsing, narrow and wide. Whatever parses must be exactly the registry form: it
// writes back as the same text, upper-cased.
#include <innkeep/guid.h>
#include <innkeep/hresult.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view narrow(reinterpret_cast<const char*>(data), size);
  if (auto guid = innkeep::guid_from_string(narrow)) require(innkeep::guid_to_string(*guid) == upper(narrow));

  // The same bytes as UTF-16LE code units, NUL-terminated as the platform calls expect.
  std::u16string wide(size / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  CLSID clsid;
  IID iid;
  HRESULT as_class = CLSIDFromString(wide.c_str(), &clsid);
  HRESULT as_interface = IIDFromString(wide.c_str(), &iid);
  require(as_class == S_OK || as_class == CO_E_CLASSSTRING);
  require((as_class == S_OK) == (as_interface == S_OK));
  if (as_class == S_OK) {
    require(clsid == iid);
    OLECHAR written[39];
    require(StringFromGUID2(clsid, written, 39) == 39);
    std::u16string_view prefix(wide.c_str());
    for (size_t i = 0; i < 38; ++i) {
      char16_t c = prefix[i];
      char16_t expected = c >= u'a' && c <= u'f' ? static_cast<char16_t>(c - 0x20) : c;
      require(written[i] == expected);
    }
  } else {
    require(clsid == GUID_NULL && iid == GUID_NULL);
  }
  return 0;
}
