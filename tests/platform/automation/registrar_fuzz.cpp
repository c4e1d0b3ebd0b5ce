// Fuzzes the registry-script reader with arbitrary text: it must answer S_OK or DISP_E_EXCEPTION
// with a place inside the text (never crash, hang or throw), and answer the same way twice.
#include <innkeep/registrar.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view script(reinterpret_cast<const char*>(data), size);
  const innkeep::registry_replacements replacements{{"MODULE", "/opt/innkeep/bin/It''s.so"}, {"APPID", "{1}"}};
  innkeep::registry_script_result first = innkeep::check_registry_script(script, replacements);
  require(first.code == S_OK || first.code == DISP_E_EXCEPTION);
  if (first.code == DISP_E_EXCEPTION) {
    require(!first.message.empty());
    require(first.line >= 1 && first.column >= 1);
    require(first.line <= size + 1 && first.column <= size + 1);
  }
  innkeep::registry_script_result again = innkeep::check_registry_script(script, replacements);
  require(again.code == first.code && again.message == first.message && again.line == first.line &&
          again.column == first.column);
  return 0;
}
