#pragma once
// A registry script read into a tree, so that it is checked whole before the registry changes.
#include <innkeep/failure.h>
#include <innkeep/hresult.h>
#include <innkeep/registrar.h>
#include <innkeep/registry.h>

#include <string>
#include <vector>

namespace innkeep::registrar {

struct script_value {
  std::string name;  // empty for the default value
  DWORD type = REG_SZ;
  std::vector<BYTE> data;  // as RegSetValueExA takes it (REG_SZ with its NUL)
};

enum class key_disposition { keep_shared, plain, force_remove, delete_only };

struct script_key {
  std::string name;
  key_disposition disposition = key_disposition::plain;
  bool has_default = false;
  script_value default_value;
  std::vector<script_value> values;
  std::vector<script_key> subkeys;
};

struct script_root {
  HKEY root;
  std::vector<script_key> keys;
};

using script = std::vector<script_root>;

// A script that cannot be read: where (line and column from 1, in the text as given) and why.
struct script_error : DecodeError {
  script_error(const std::string& what, size_t at_line, size_t at_column)
      : DecodeError(DISP_E_EXCEPTION, what), line(at_line), column(at_column) {}
  size_t line;
  size_t column;
};

// Replaces %NAME% and reads the text; throws script_error.
script parse(std::string_view text, const registry_replacements& replacements);

// Applies a parsed script; returns S_OK or the first failing registry call's error.
HRESULT apply(const script& parsed, registry_script_mode mode);

}  // namespace innkeep::registrar
