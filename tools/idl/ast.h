#pragma once
// The parsed form of interface-definition files, before it becomes a header and a library.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bounded_message.h"
#include "innkeep/guid.h"

namespace idl {

struct Location {
  std::string file;
  int line = 0;
  int column = 0;
};

// Any fault in the input: printed as "file:line:column: error: message".
struct Error : std::runtime_error {
  Error(Location where, const std::string& message)
      : std::runtime_error(innkeep::tools::bounded_message(message)), at(std::move(where)) {}
  Location at;
};

// One argument of an attribute, kept in the form it was written in.
struct Argument {
  enum Kind { kString, kNumber, kGuid, kIdentifier, kVersion } kind = kString;
  std::string text;    // string contents, identifier, or version "1.0"
  int64_t number = 0;  // kNumber
  GUID guid{};         // kGuid
  Location at;
};

struct Attribute {
  std::string name;
  std::vector<Argument> args;
  Location at;
};

struct Attributes {
  std::vector<Attribute> list;
  const Attribute* find(const std::string& name) const {
    for (const auto& a : list)
      if (a.name == name) return &a;
    return nullptr;
  }
  bool has(const std::string& name) const { return find(name) != nullptr; }
};

struct TypeName {
  std::string name;
  int pointers = 0;
  Location at;
};

struct ParamDecl {
  Attributes attrs;
  TypeName type;
  std::string name;  // may be empty
  Location at;
};

struct MethodDecl {
  Attributes attrs;
  TypeName result;
  std::string name;
  std::vector<ParamDecl> params;
  Location at;
};

struct InterfaceDecl {
  Attributes attrs;
  std::string name;
  std::string base;
  Location base_at;
  std::vector<MethodDecl> methods;
  Location at;
  bool builtin = false;  // IUnknown and IDispatch of the platform's base files
};

struct ClassInterface {
  Attributes attrs;
  std::string name;
  Location at;
};

struct CoclassDecl {
  Attributes attrs;
  std::string name;
  std::vector<ClassInterface> interfaces;
  Location at;
};

// A statement of a library block, in order.
struct LibraryItem {
  enum Kind { kImportLib, kCoclass, kInterfaceRef } kind;
  std::string text;  // importlib file name, or the referenced interface's name
  const CoclassDecl* coclass = nullptr;
  Location at;
};

struct LibraryDecl {
  Attributes attrs;
  std::string name;
  std::vector<LibraryItem> items;
  std::vector<std::unique_ptr<CoclassDecl>> coclasses;
  Location at;
};

struct FileDecl {
  std::string path;
  std::string stem;                              // file name without folder and extension
  std::vector<std::string> includes;             // stems of imported definition files (not the base files)
  bool imports_base = false;                     // imported one of the platform's base files
  std::vector<const InterfaceDecl*> interfaces;  // defined in this file, in order
  std::optional<LibraryDecl> library;
};

}  // namespace idl
