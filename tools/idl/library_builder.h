#pragma once
// Turns a parsed library block into a type library: its classes, the interfaces they and the
// block name (pulled in with the interfaces those refer to), references to imported libraries.
#include <string>
#include <vector>

#include <innkeep/internal/typelib_model.h>
#include "ast.h"
#include "parser.h"

namespace idl {

// `library_dirs` are searched for importlib'd files (after the definition file's own folder);
// every library file read is appended to `files_read`. Throws Error.
innkeep::typelib::Library build_library(const Parser& parser, const FileDecl& file,
                                        const std::vector<std::string>& library_dirs,
                                        std::vector<std::string>& files_read);

// The C++ and automation meaning of a parameter or result type name.
struct TypeMapping {
  const char* idl;
  const char* cpp;
  VARTYPE vt;
};
const TypeMapping* find_type(const std::string& idl_name);

}  // namespace idl
