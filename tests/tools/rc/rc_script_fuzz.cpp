// The resource-script compiler on arbitrary text: it compiles or reports a script_error. No file
// is read: every include and embedded file has the same small made-up contents.
#include "script_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  innkeep::rc::file_source files;
  files.read = [&](const std::string& path) -> std::optional<std::string> {
    if (path == "fuzz.rc") return text;
    return std::string("#define FROM_INCLUDE 1\n");
  };
  try {
    auto items = innkeep::rc::compile_script("fuzz.rc", files);
    innkeep::encode_resource_section(items);
  } catch (const innkeep::rc::script_error&) {
  } catch (const std::invalid_argument&) {
  } catch (const std::length_error&) {
  }
  return 0;
}
