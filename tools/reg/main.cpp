// reg: looks at and changes the registry of the current root ($INNKEEP_ROOT).
//   reg query KEY [/v NAME | /ve] [/s]
//   reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/s SEPARATOR] [/f]
//   reg delete KEY [/v NAME | /ve | /va] [/f]
//   reg export KEY [FILE]
// Exits 0, 1 with the reason on stderr, or 2 for a wrong command line (the reason and the usage).
// It never asks: /f is accepted and changes nothing.
#include <innkeep/case_fold.h>
#include <innkeep/format_message.h>
#include <innkeep/registry.h>
#include <innkeep/registry_key.h>
#include <innkeep/registry_transaction.h>
#include <innkeep/registry_tree.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "export_format.h"
#include "key_path.h"
#include "tool_usage.h"
#include "value_data.h"

namespace {

using innkeep::tools::usage_error;

constexpr innkeep::tools::tool_usage kUsage{
    "reg",
    "usage: reg query KEY [/v NAME | /ve] [/s]\n"
    "       reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/s SEPARATOR] [/f]\n"
    "       reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "       reg export KEY [FILE]\n"
    "KEY begins with HKCR, HKEY_CLASSES_ROOT, HKLM or HKEY_LOCAL_MACHINE.\n"};

// A failure of the work that ends the command with a message.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Builds the text for an error code: the system's message, or "error N" when there is none, with
// the registry's own detail in brackets if it has any.
std::string describe(LONG code) {
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  std::string message = length != 0 ? std::string(text, length) : "error " + std::to_string(code);
  // System messages can end in a line break, which would separate the detail from the message.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  std::string detail = innkeep::registry_failure_detail();
  if (!detail.empty()) message += " (" + detail + ")";
  return message;
}

void check(LONG code, const std::string& what) {
  if (code != ERROR_SUCCESS) throw Failure(what + ": " + describe(code));
}

// The options after KEY: /v NAME, /ve, /va, /t TYPE, /d DATA, /s [SEPARATOR], /f.
struct Options {
  // Absent and empty differ: an empty name is the default value, while an absent one means that no
  // value was named and the command works on the key.
  std::optional<std::string> value;  // "" for /ve
  bool all_values = false;
  bool recursive = false;
  std::optional<std::string> type;
  std::optional<std::string> data;
  std::optional<std::string> separator;
  // Words that are not options. Only export takes one, as its FILE; run refuses them for the other
  // commands.
  std::vector<std::string> positional;
};

// Compares the whole word after the / or -, so "-VE" matches "ve" but not "v", and parse_options
// can test the two in either order.
bool is_option(const std::string& arg, const char* name) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return false;
  return innkeep::equal_ignoring_case(std::string_view(arg).substr(1), name);
}

// Which options exist depends on the command: /s takes an operand for add, is a plain switch for
// query, and is an unknown option for delete and export.
Options parse_options(const std::string& command, const std::vector<std::string>& args) {
  Options options;
  // Moves the caller's index onto the operand, so the loop doesn't read it as an option: in "/d
  // /s" the data is "/s".
  auto operand = [&](size_t& i, const char* option) {
    if (i + 1 >= args.size()) throw usage_error(std::string("/") + option + " needs a value");
    return args[++i];
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Tests whether the field is set, not whether it is empty. As /v and /ve share one field, "/v
    // A /ve" is refused as well.
    auto once = [&](auto& field, std::string v) {
      if (field) throw usage_error("an option is given twice: " + arg);
      field = std::move(v);
    };
    if (is_option(arg, "v")) {
      once(options.value, operand(i, "v"));
    } else if (is_option(arg, "ve")) {
      once(options.value, std::string());
    } else if (is_option(arg, "va") && command == "delete") {
      options.all_values = true;
    } else if (is_option(arg, "t") && command == "add") {
      once(options.type, operand(i, "t"));
    } else if (is_option(arg, "d") && command == "add") {
      once(options.data, operand(i, "d"));
    } else if (is_option(arg, "s") && command == "add") {
      once(options.separator, operand(i, "s"));
    } else if (is_option(arg, "s") && command == "query") {
      options.recursive = true;
    } else if (is_option(arg, "f") && command != "export") {
      // Nothing to confirm: reg never asks.
    } else if (arg.size() > 1 && (arg[0] == '/' || arg[0] == '-') && arg.find('/', 1) == std::string::npos) {
      // "/tmp/x" is a path, not an option.
      throw usage_error("unknown option for reg " + command + ": " + arg);
    } else {
      options.positional.push_back(arg);
    }
  }
  if (options.all_values && options.value) throw usage_error("/va cannot be combined with /v or /ve");
  return options;
}

// Opens (or creates) KEY for the command; a missing key fails with its name.
innkeep::RegistryKey open_key(const reg::KeyPath& path, const std::string& shown, REGSAM access, bool create) {
  innkeep::RegistryKey key;
  check(create ? innkeep::RegistryKey::create(path.root, path.subkey, access, key)
               : innkeep::RegistryKey::open(path.root, path.subkey, access, key),
        shown);
  return key;
}

// query without /s passes false for whole_subtree and still lists tree.subkeys, so it relies on
// the direct subkeys being there in that case.
innkeep::RegistryTree read_tree(const reg::KeyPath& path, const std::string& shown, bool whole_subtree) {
  innkeep::RegistryTree tree;
  check(innkeep::read_registry_tree(path.root, path.subkey.c_str(), tree, whole_subtree), shown);
  return tree;
}

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Prints one value's line, the whole subtree, or the key with its values and one line for each
// direct subkey. The tree is read before anything is printed, so a missing key gives no output.
void query(const reg::KeyPath& path, const std::string& shown, const Options& options) {
  innkeep::RegistryTree tree = read_tree(path, shown, options.recursive);
  std::string key_line = reg::format_key_line(path.root_name, tree);
  if (options.value) {
    for (const innkeep::RegistryValue& value : tree.values) {
      // Names are compared by the registry's own rule, not with ==. /ve finds the default value by
      // its empty name.
      if (innkeep::registry_names_equal(value.name, *options.value)) {
        print(reg::format_value_line(key_line, value) + "\n");
        return;
      }
    }
    // The read itself succeeded, so the code for a missing value is supplied by hand.
    throw Failure(shown + " value \"" + *options.value + "\": " + describe(ERROR_FILE_NOT_FOUND));
  }
  if (options.recursive) {
    print(reg::format_tree(path.root_name, tree));
    return;
  }
  print(reg::format_key(path.root_name, tree));
  for (const innkeep::RegistryTree& subkey : tree.subkeys) print(reg::format_key_line(path.root_name, subkey) + "\n");
}

// Works out type and bytes before opening the key, so a wrong /t, /d or /s ends the command before
// the key is touched. With none of /v, /ve, /t and /d, only the key is created.
void add(const reg::KeyPath& path, const std::string& shown, const Options& options) {
  std::optional<std::string> value = options.value;
  if (!value && (options.data || options.type)) value = std::string();  // data without a name: the default value
  DWORD type = REG_SZ;
  if (options.type) {
    std::optional<DWORD> named = reg::type_from_name(*options.type);
    if (!named) throw usage_error("unknown value type: " + *options.type);
    type = *named;
  }
  // The type is REG_SZ unless /t says otherwise, so /s without /t is refused here too.
  if (options.separator && type != REG_MULTI_SZ) throw usage_error("/s applies to REG_MULTI_SZ data only");
  std::string bytes;
  if (value) {
    // parse_value_data refuses empty text for a REG_DWORD, so missing data becomes "0" there. The
    // other types take empty text: a REG_SZ becomes a single NUL.
    std::string text = options.data.value_or(type == REG_DWORD ? "0" : "");
    try {
      bytes = reg::parse_value_data(type, text, options.separator.value_or("\\0"));
    } catch (const std::invalid_argument& e) {
      // Rethrown as a usage error, since bad data is a wrong command line and not a failure of the
      // work.
      throw usage_error(e.what());
    }
  }
  innkeep::RegistryKey key = open_key(path, shown, KEY_WRITE, true);
  // The bytes already hold their terminators, so their size is the full count to store: "abc" as
  // REG_SZ is 4.
  if (value)
    check(RegSetValueExA(key, value->c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                         static_cast<DWORD>(bytes.size())),
          shown);
}

// Deletes one value, all values of the key, or, when no option names values, the key with
// everything below it. /va keeps the key and its subkeys.
void remove(const reg::KeyPath& path, const std::string& shown, const Options& options) {
  if (options.value) {
    innkeep::RegistryKey key = open_key(path, shown, KEY_SET_VALUE, false);
    check(RegDeleteValueA(key, options.value->c_str()), shown + " value \"" + *options.value + "\"");
  } else if (options.all_values) {
    // The names are collected first, so the deletes below don't disturb an enumeration that is
    // still running.
    innkeep::RegistryTree tree = read_tree(path, shown, false);
    innkeep::RegistryKey key = open_key(path, shown, KEY_SET_VALUE, false);
    for (const innkeep::RegistryValue& value : tree.values)
      check(RegDeleteValueA(key, value.name.c_str()), shown + " value \"" + value.name + "\"");
  } else {
    check(RegDeleteTreeA(path.root, path.subkey.c_str()), shown);
  }
}

void export_tree(const reg::KeyPath& path, const std::string& shown, const Options& options) {
  if (options.positional.size() > 1) throw usage_error("reg export takes one FILE at most");
  // The text is complete before the file is opened, so a missing key throws without truncating an
  // existing FILE.
  std::string text = reg::format_tree(path.root_name, read_tree(path, shown, true));
  if (options.positional.empty()) {
    print(text);
    return;
  }
  const std::string& file = options.positional[0];
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing writes out what is still buffered, so the stream is tested only afterwards; a test
  // before it could miss a failed last write.
  out.close();
  if (!out) throw Failure("cannot write " + file);
}

// Checks the command line, then carries out the one command. Problems leave as exceptions,
// usage_error for the command line and Failure for the work, so 0 is the only value returned.
int run(const std::vector<std::string>& args) {
  if (args.empty()) throw usage_error("a command and a KEY are needed");
  const std::string& command = args[0];
  if (command != "query" && command != "add" && command != "delete" && command != "export")
    throw usage_error("unknown command: " + command);
  if (args.size() < 2) throw usage_error("reg " + command + " needs a KEY");
  reg::KeyPath path;
  try {
    path = reg::parse_key_path(args[1]);
  } catch (const std::invalid_argument& e) {
    throw usage_error(e.what());
  }
  // The size check above guarantees two arguments, so begin() + 2 is at most end().
  Options options = parse_options(command, std::vector<std::string>(args.begin() + 2, args.end()));
  if (command != "export" && !options.positional.empty())
    throw usage_error("unexpected argument for reg " + command + ": " + options.positional[0]);
  // Error messages show the key as the user typed it, while output lines begin with the short root
  // name: hkey_classes_root\X is printed as HKCR\X.
  const std::string& shown = args[1];
  // query and export only read, so they run outside the transaction.
  if (command == "query") query(path, shown, options);
  if (command == "export") export_tree(path, shown, options);
  if (command == "add" || command == "delete") {
    // A change is made wholly or not at all: one that fails leaves no key it made.
    innkeep::RegistryTransaction transaction;
    // Checked before any change, so that nothing is written if the transaction could not begin.
    check(transaction.status(), shown);
    if (command == "add") add(path, shown, options);
    if (command == "delete") remove(path, shown, options);
    // An exception from add or remove skips this line, and the transaction is destroyed without a
    // commit.
    check(transaction.commit(), shown);
  }
  // Pushes out what stdout still buffers, so that a failure to write it is reported instead of
  // being lost at exit.
  if (std::fflush(stdout) != 0) throw Failure("cannot write the output");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return innkeep::tools::run_tool(kUsage, argc, argv, run); }
