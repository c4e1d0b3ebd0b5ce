#pragma once
// Reads interface-definition files: a small preprocessor (#define of a text, #ifdef, #ifndef,
// #else, #endif), then `import`, `interface`, `library`, `coclass` and `importlib`.
// Imported definition files are read once each; the platform's base files ("oaidl.idl",
// "ocidl.idl", "objidl.idl", "unknwn.idl", "wtypes.idl") declare IUnknown and IDispatch.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ast.h"
#include "source_file.h"

namespace idl {

class Parser {
 public:
  // Every file (definition files and the libraries the library builder imports) is read through
  // `reader`.
  explicit Parser(std::vector<std::string> include_dirs, std::map<std::string, std::string> defines = {},
                  innkeep::tools::source_reader reader = innkeep::tools::read_source);
  ~Parser();

  // Parses `path` and, on the way, every file it imports. Throws Error.
  const FileDecl& parse(const std::string& path);
  // Reads `path` through the reader: nullopt when nothing is there; Error at `at` when something
  // is there that is no file to read.
  std::optional<std::string> read(const std::string& path, const Location& at) const;
  // An interface declared by any file read so far (or a built-in base interface once imported).
  const InterfaceDecl* find_interface(const std::string& name) const;
  // Every file read, for dependency lists.
  const std::vector<std::string>& files_read() const { return files_read_; }

 private:
  class FileParser;
  // The imported file `name`, found beside the importing file or in an include folder: its
  // path and its text.
  std::pair<std::string, std::string> locate(const std::string& name, const Location& at,
                                             const std::string& from_dir) const;
  const FileDecl& parse_text(const std::string& path, std::string text);
  void declare_builtins();

  innkeep::tools::source_reader reader_;
  std::vector<std::string> include_dirs_;
  std::map<std::string, std::string> defines_;
  std::map<std::string, std::unique_ptr<FileDecl>> files_;  // by resolved path
  std::vector<std::unique_ptr<InterfaceDecl>> interfaces_;
  std::map<std::string, const InterfaceDecl*> by_name_;
  std::vector<std::string> files_read_;
  bool builtins_declared_ = false;
  int depth_ = 0;  // of the file being parsed, in the chain of imports
};

}  // namespace idl
