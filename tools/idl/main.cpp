// idl: compiles an interface-definition file into a C++ header and, when the file holds a
// library, a type library in the platform's format (its usage is below). Faults in the files go
// to stderr as "file:line:column: error: message" with exit code 1.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "depfile.h"
#include "header_writer.h"
#include "library_builder.h"
#include "output_files.h"
#include "parser.h"
#include "tool_usage.h"

using innkeep::tools::usage_error;

namespace {

constexpr innkeep::tools::tool_usage kUsage{
    "idl",
    "usage: idl [-I dir]... [-L dir]... [-D NAME=text]... --header out.h [--tlb out.tlb] [--depfile out.d] file.idl\n"
    "-I: a folder of imported definition files; -L: a folder of the libraries importlib names;\n"
    "-D: a #define; --depfile: a make rule naming every file read.\n"};

struct Options {
  std::vector<std::string> include_dirs, library_dirs;
  std::map<std::string, std::string> defines;
  std::string header, tlb, depfile, input;
};

// Folders given by -I and -L keep their command-line order, while a repeated --header, --tlb or
// --depfile keeps the last value. A usage_error thrown here passes straight to run_tool, because
// compile and its catch block have not been entered yet.
Options parse_options(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-I") {
      options.include_dirs.push_back(innkeep::tools::option_value(args, i));
    } else if (arg == "-L") {
      options.library_dirs.push_back(innkeep::tools::option_value(args, i));
    } else if (arg == "-D") {
      const std::string& definition = innkeep::tools::option_value(args, i);
      // The split is at the first '=', so "A=b=c" defines A as "b=c" and "A=" defines it as an
      // empty text, while "=b" is refused for lack of a name.
      size_t equals = definition.find('=');
      if (equals == std::string::npos || equals == 0) throw usage_error("-D needs NAME=text");
      options.defines[definition.substr(0, equals)] = definition.substr(equals + 1);
    } else if (arg == "--header") {
      options.header = innkeep::tools::option_value(args, i);
    } else if (arg == "--tlb") {
      options.tlb = innkeep::tools::option_value(args, i);
    } else if (arg == "--depfile") {
      options.depfile = innkeep::tools::option_value(args, i);
    } else if (!arg.empty() && arg[0] == '-') {
      throw usage_error("unknown option " + arg);
    } else if (options.input.empty()) {
      options.input = arg;
    } else {
      throw usage_error("more than one input file");
    }
  }
  if (options.input.empty()) throw usage_error("no input file");
  // A --depfile alone is not enough, since its rule needs the header or the library as its target.
  if (options.header.empty() && options.tlb.empty()) throw usage_error("nothing to write: give --header and/or --tlb");
  return options;
}

int compile(const Options& options) {
  try {
    idl::Parser parser(options.include_dirs, options.defines);
    // The parser owns the declaration behind this reference, so it must stay alive until both the
    // library and the header have been built.
    const idl::FileDecl& file = parser.parse(options.input);
    // This is a copy because build_library appends the library files it reads. The dependency rule
    // has to be formed after that call or it would miss them.
    std::vector<std::string> depends = parser.files_read();
    // The library first: it checks every declaration it takes in more closely than the header.
    std::vector<uint8_t> library_bytes;
    if (!options.tlb.empty()) {
      if (!file.library)
        throw idl::Error(idl::Location{options.input, 1, 1}, "--tlb given but the file holds no library");
      library_bytes = innkeep::typelib::encode(idl::build_library(parser, file, options.library_dirs, depends));
    }
    // Faults found by build_library or write_header reach the catch block before outputs.write()
    // is called, so a faulty definition file does not get as far as writing.
    innkeep::tools::output_files outputs;
    if (!options.header.empty()) outputs.add(options.header, idl::write_header(parser, file));
    if (!options.tlb.empty()) outputs.add(options.tlb, std::string(library_bytes.begin(), library_bytes.end()));
    if (!options.depfile.empty()) {
      // The rule has a single target: the header when one is asked for, otherwise the type
      // library.
      outputs.add(options.depfile,
                  innkeep::tools::depfile_rule(options.header.empty() ? options.tlb : options.header, depends));
    }
    outputs.write();
  } catch (const idl::Error& error) {
    if (error.at.line > 0)
      std::fprintf(stderr, "%s:%d:%d: error: %s\n", error.at.file.c_str(), error.at.line, error.at.column,
                   error.what());
    else
      std::fprintf(stderr, "%s: error: %s\n", error.at.file.c_str(), error.what());
    return innkeep::tools::kExitFailed;
  }
  return innkeep::tools::kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  return innkeep::tools::run_tool(kUsage, argc, argv,
                                  [](const std::vector<std::string>& args) { return compile(parse_options(args)); });
}
