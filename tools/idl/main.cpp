// idl: compiles an interface-definition file into a C++ header and, when the file holds a
// library, a type library in the platform's format.
//
//   idl [-I dir]... [-L dir]... [-D NAME=text]... --header out.h [--tlb out.tlb] [--depfile out.d] file.idl
//
// -I: folders searched for imported definition files; -L: folders searched for importlib'd
// libraries; -D: a #define given on the command line. Errors go to stderr as
// "file:line:column: error: message", exit code 1; a wrong command line gives exit code 2.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "depfile.h"
#include "header_writer.h"
#include "library_builder.h"
#include "parser.h"

namespace fs = std::filesystem;

namespace {

int usage(const char* problem) {
  std::fprintf(stderr, "idl: %s\nusage: idl [-I dir]... [-L dir]... [-D NAME=text]... --header out.h "
                       "[--tlb out.tlb] [--depfile out.d] file.idl\n", problem);
  return 2;
}

// Writes through a temporary file and a rename, so that a reader never sees half a file.
void write_file(const std::string& path, const std::string& bytes) {
  if (fs::path(path).has_parent_path()) fs::create_directories(fs::path(path).parent_path());
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + temporary);
  }
  fs::rename(temporary, path);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> include_dirs, library_dirs;
  std::map<std::string, std::string> defines;
  std::string header, tlb, depfile, input;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* option) -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(std::string(option) + " needs a value");
      return argv[++i];
    };
    try {
      if (arg == "-I") include_dirs.push_back(value("-I"));
      else if (arg == "-L") library_dirs.push_back(value("-L"));
      else if (arg == "-D") {
        std::string definition = value("-D");
        size_t equals = definition.find('=');
        if (equals == std::string::npos || equals == 0) return usage("-D needs NAME=text");
        defines[definition.substr(0, equals)] = definition.substr(equals + 1);
      } else if (arg == "--header") header = value("--header");
      else if (arg == "--tlb") tlb = value("--tlb");
      else if (arg == "--depfile") depfile = value("--depfile");
      else if (!arg.empty() && arg[0] == '-') return usage(("unknown option " + arg).c_str());
      else if (input.empty()) input = arg;
      else return usage("more than one input file");
    } catch (const std::invalid_argument& error) {
      return usage(error.what());
    }
  }
  if (input.empty()) return usage("no input file");
  if (header.empty() && tlb.empty()) return usage("nothing to write: give --header and/or --tlb");

  try {
    idl::Parser parser(include_dirs, defines);
    const idl::FileDecl& file = parser.parse(input);
    std::vector<std::string> depends = parser.files_read();
    // The library first: it checks every declaration it takes in more closely than the header.
    std::vector<uint8_t> library_bytes;
    if (!tlb.empty()) {
      if (!file.library) throw idl::Error(idl::Location{input, 1, 1}, "--tlb given but the file holds no library");
      library_bytes = innkeep::typelib::encode(idl::build_library(parser, file, library_dirs, depends));
    }
    std::string header_text = header.empty() ? std::string() : idl::write_header(parser, file);
    if (!header.empty()) write_file(header, header_text);
    if (!tlb.empty()) write_file(tlb, std::string(library_bytes.begin(), library_bytes.end()));
    if (!depfile.empty()) {
      write_file(depfile, innkeep::tools::depfile_rule(header.empty() ? tlb : header, depends));
    }
  } catch (const idl::Error& error) {
    if (error.at.line > 0)
      std::fprintf(stderr, "%s:%d:%d: error: %s\n", error.at.file.c_str(), error.at.line, error.at.column, error.what());
    else
      std::fprintf(stderr, "%s: error: %s\n", error.at.file.c_str(), error.what());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "idl: error: %s\n", error.what());
    return 1;
  }
  return 0;
}
