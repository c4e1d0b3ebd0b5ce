// The interface compiler on arbitrary text: it writes a header and, for a library, a type library,
// or reports an Error. No file is read: the input up to its first NUL byte is the definition
// file, and what follows is the text of every file it imports or library it importlib's.
#include "header_writer.h"
#include "library_builder.h"
#include "parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string main_text = input.substr(0, split);
  const std::string imported = split == std::string::npos ? std::string() : input.substr(split + 1);
  const std::string main_path = "/fuzz/main.idl";
  idl::Parser parser({"/fuzz/include"}, {{"FUZZ_HELP", "a helpstring given on the command line"}},
                     [&](const std::string& path) -> std::optional<std::string> {
                       return path == main_path ? main_text : imported;
                     });
  try {
    const idl::FileDecl& file = parser.parse(main_path);
    idl::write_header(parser, file);
    if (file.library) {
      std::vector<std::string> files_read;
      innkeep::typelib::encode(idl::build_library(parser, file, {"/fuzz/lib"}, files_read));
    }
  } catch (const idl::Error&) {
  }
  return 0;
}
