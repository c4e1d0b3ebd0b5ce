#pragma once
// Writes the C++ header of a definition file: its interfaces as structs of pure virtual
// methods in slot order, their IIDs, and the LIBID and CLSIDs of its library.
#include <string>

#include "ast.h"
#include "parser.h"

namespace idl {

std::string write_header(const Parser& parser, const FileDecl& file);

}  // namespace idl
