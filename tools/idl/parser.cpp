// The definition-file reader: a character scanner that knows its line and column, and a
// recursive-descent parser over it.
#include "parser.h"

#include "source_cursor.h"

#include <cctype>
#include <filesystem>
#include <sstream>

namespace idl {
namespace {

namespace fs = std::filesystem;

// Files a chain of imports may pass through; more is taken for a cycle the paths hide.
constexpr int kMaxImportDepth = 64;

// An import of one of these is answered by declare_builtins without opening a file, so it need not
// exist in an include folder and does not appear in files_read().
const char* const kBaseFiles[] = {"oaidl.idl", "ocidl.idl", "objidl.idl", "unknwn.idl", "wtypes.idl"};

// The comparison is exact, so "sub/oaidl.idl" or a different letter case is looked up as an
// ordinary import.
bool is_base_file(const std::string& name) {
  for (const char* base : kBaseFiles)
    if (name == base) return true;
  return false;
}

// Blanks out preprocessor lines and the lines they switch off, keeping every line in place so
// that positions stay true; records #define'd texts into `defines`.
std::string preprocess(const std::string& text, const std::string& file, std::map<std::string, std::string>& defines) {
  std::istringstream in(text);
  std::string out, line;
  // One entry per open #ifdef or #ifndef, innermost last. parent_active remembers whether the
  // surrounding lines were on, which #else cannot work out from its own branch.
  struct Branch {
    bool active;
    bool parent_active;
    bool seen_else;
  };
  std::vector<Branch> branches;
  int number = 0;
  auto active = [&] { return branches.empty() || branches.back().active; };
  while (std::getline(in, line)) {
    ++number;
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] != '#') {
      out += active() ? line : std::string();
      out += '\n';
      continue;
    }
    std::istringstream directive(line.substr(first + 1));
    std::string word, name;
    directive >> word >> name;
    Location at{file, number, static_cast<int>(first) + 1};
    if (word == "ifdef" || word == "ifndef") {
      if (name.empty()) throw Error(at, "#" + word + " needs a name");
      bool defined = defines.count(name) > 0;
      // Both calls to active() run before the push and so describe the enclosing block.
      branches.push_back({active() && (word == "ifdef" ? defined : !defined), active(), false});
    } else if (word == "else") {
      if (branches.empty() || branches.back().seen_else) throw Error(at, "#else without #ifdef or #ifndef");
      // After an #ifdef of an undefined name in active text, active is false and parent_active
      // true, so #else gives true. Inside a switched-off block parent_active is false, and both
      // halves stay off.
      branches.back().active = branches.back().parent_active && !branches.back().active;
      branches.back().seen_else = true;
    } else if (word == "endif") {
      if (branches.empty()) throw Error(at, "#endif without #ifdef or #ifndef");
      branches.pop_back();
    } else if (word == "define") {
      // A #define in a switched-off block is skipped unchecked, but conditionals are still tracked
      // there and an unknown directive is still an error.
      if (active()) {
        if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
          throw Error(at, "#define needs a name");
        std::string rest;
        std::getline(directive, rest);
        // The text runs from the first quote to the last, with only blanks allowed around it:
        // #define V "1.0" stores 1.0. A single quote mark gives close == open and is refused.
        // Backslashes are kept as they are, unlike in string_literal.
        size_t open = rest.find('"'), close = rest.rfind('"');
        if (open == std::string::npos || close == open || rest.find_first_not_of(" \t") != open ||
            rest.find_first_not_of(" \t", close + 1) != std::string::npos)
          throw Error(at, "#define " + name + " must be followed by one quoted text");
        // A later #define replaces an earlier text, including one handed to the Parser's
        // constructor. The map belongs to the Parser, so the text is also seen by files read
        // afterwards.
        defines[name] = rest.substr(open + 1, close - open - 1);
      }
    } else {
      throw Error(at, "unsupported preprocessor directive #" + word);
    }
    out += '\n';
  }
  if (!branches.empty()) throw Error(Location{file, number, 1}, "missing #endif");
  return out;
}

}  // namespace

// Parses one preprocessed file into its FileDecl. What must be visible across files (interfaces,
// defined texts, import depth) is kept in the owning Parser, and an import re-enters the Parser,
// which creates another FileParser for the imported file.
class Parser::FileParser {
 public:
  FileParser(Parser& owner, FileDecl& file, std::string text)
      : owner_(owner), file_(file), text_(std::move(text)), dir_(fs::path(file.path).parent_path().string()) {}

  // Attributes come before the word that says what they belong to, so they are read first and then
  // moved into the declaration. An import with attributes matches no branch and is reported as
  // unexpected.
  void run() {
    for (;;) {
      skip();
      if (at_end()) return;
      Location start = here();
      Attributes attrs;
      if (peek() == '[') attrs = attributes();
      std::string word = identifier("a declaration");
      if (word == "import" && attrs.list.empty()) {
        import_files(start);
      } else if (word == "interface") {
        interface_decl(std::move(attrs), start);
      } else if (word == "library") {
        library_decl(std::move(attrs), start);
      } else if (word == "cpp_quote") {
        throw Error(start, "cpp_quote is not supported");
      } else {
        throw Error(start, "unexpected '" + word + "': expected import, interface or library");
      }
    }
  }

 private:
  // ---- scanning ----
  bool at_end() const { return cursor_.at_end(); }
  char peek() const { return cursor_.peek(); }
  Location here() const { return Location{file_.path, cursor_.line(), cursor_.column()}; }
  char next() { return cursor_.next(); }
  void skip() {
    while (!at_end()) {
      if (std::isspace(static_cast<unsigned char>(peek()))) {
        next();
      } else if (cursor_.looking_at("//")) {
        while (!at_end() && peek() != '\n') next();
      } else if (cursor_.looking_at("/*")) {
        Location start = here();
        next();
        next();
        while (!at_end() && !cursor_.looking_at("*/")) next();
        if (at_end()) throw Error(start, "unterminated comment");
        next();
        next();
      } else {
        return;
      }
    }
  }
  [[noreturn]] void fail(const std::string& expected) {
    std::string found = at_end() ? "end of file" : std::string("'") + peek() + "'";
    throw Error(here(), "expected " + expected + ", found " + found);
  }
  void expect(char c) {
    skip();
    if (peek() != c) fail(std::string("'") + c + "'");
    next();
  }
  // Even when it returns false, blanks and comments have been consumed, so callers can use peek(),
  // at_end() and here() directly afterwards.
  bool accept(char c) {
    skip();
    if (peek() != c) return false;
    next();
    return true;
  }
  static bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
  std::string identifier(const std::string& what) {
    skip();
    if (!(std::isalpha(static_cast<unsigned char>(peek())) || peek() == '_')) fail(what);
    std::string word;
    while (!at_end() && ident_char(peek())) word += next();
    return word;
  }
  std::string string_literal() {
    skip();
    if (peek() != '"') fail("a quoted text");
    Location start = here();
    next();
    std::string value;
    while (!at_end() && peek() != '"') {
      if (peek() == '\n') throw Error(start, "unterminated text");
      if (peek() == '\\') {
        next();
        if (at_end()) break;
        char c = next();
        // Only n and t have a special meaning after a backslash; another character stands for
        // itself, which is how a quote or a backslash gets into the text.
        value += c == 'n' ? '\n' : c == 't' ? '\t' : c;
      } else {
        value += next();
      }
    }
    if (at_end()) throw Error(start, "unterminated text");
    next();
    return value;
  }
  // A text given directly or through a #define'd name.
  std::string text_value() {
    skip();
    if (peek() == '"') return string_literal();
    Location at = here();
    std::string name = identifier("a quoted text or a #define'd name");
    auto found = owner_.defines_.find(name);
    if (found == owner_.defines_.end()) throw Error(at, "'" + name + "' is not #define'd");
    return found->second;
  }
  // Takes the longest run of hex digits and hyphens, then adds the braces that guid_from_string is
  // given. The GUID is therefore written bare in the definition file.
  GUID guid_value() {
    skip();
    Location at = here();
    std::string text;
    while (!at_end() && (std::isxdigit(static_cast<unsigned char>(peek())) || peek() == '-')) text += next();
    auto guid = innkeep::guid_from_string("{" + text + "}");
    if (!guid) throw Error(at, "expected a GUID of the form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX");
    return *guid;
  }
  int64_t number_value() {
    skip();
    Location at = here();
    bool negative = accept('-');
    skip();
    std::string digits;
    while (!at_end() && std::isalnum(static_cast<unsigned char>(peek()))) digits += next();
    size_t used = 0;
    int64_t value = 0;
    try {
      // Base 0 lets the prefix choose: "0x10" is 16 and "010" is 8. For "12ab" the conversion
      // stops with used at 2 of 4 characters, which the check below refuses; a value out of range
      // throws and ends in the same error.
      value = std::stoll(digits, &used, 0);
    } catch (const std::exception&) {
      used = 0;
    }
    if (digits.empty() || used != digits.size()) throw Error(at, "expected a number");
    return negative ? -value : value;
  }

  // ---- attributes ----
  Attributes attributes() {
    Attributes attrs;
    expect('[');
    do {
      Attribute attr;
      // Blanks are skipped before the position is taken, so that errors point at the name and not
      // at the gap before it. The same comma expression is used for this throughout the parser.
      attr.at = (skip(), here());
      attr.name = identifier("an attribute");
      if (accept('(')) {
        attribute_args(attr);
        expect(')');
      }
      attrs.list.push_back(std::move(attr));
    } while (accept(','));
    expect(']');
    return attrs;
  }

  // The attribute's name decides how its arguments are read. attributes() has already consumed the
  // opening parenthesis and checks the closing one, so a branch must stop right after its last
  // argument.
  void attribute_args(Attribute& attr) {
    auto arg_at = [&] { return (skip(), here()); };
    const std::string& n = attr.name;
    if (n == "uuid") {
      Argument a{Argument::kGuid, "", 0, {}, arg_at()};
      a.guid = guid_value();
      attr.args.push_back(a);
    } else if (n == "custom") {
      Argument g{Argument::kGuid, "", 0, {}, arg_at()};
      g.guid = guid_value();
      attr.args.push_back(g);
      expect(',');
      Argument v{Argument::kNumber, "", 0, {}, arg_at()};
      // A quote or a letter starts a text, the letter being that of a #define'd name; the rest is
      // read as a number. arg_at() has already skipped blanks, so peek() sees the first character
      // of the value.
      if (peek() == '"' || std::isalpha(static_cast<unsigned char>(peek()))) {
        v.kind = Argument::kString;
        v.text = text_value();
      } else {
        v.number = number_value();
      }
      attr.args.push_back(v);
    } else if (n == "helpstring") {
      Argument a{Argument::kString, "", 0, {}, arg_at()};
      a.text = text_value();
      attr.args.push_back(a);
    } else if (n == "version") {
      // The version stays as text, and its shape is not checked here beyond being made of digits
      // and dots.
      Argument a{Argument::kVersion, "", 0, {}, arg_at()};
      while (!at_end() && (std::isdigit(static_cast<unsigned char>(peek())) || peek() == '.')) a.text += next();
      attr.args.push_back(a);
    } else if (n == "id" || n == "lcid" || n == "helpcontext") {
      Argument a{Argument::kNumber, "", 0, {}, arg_at()};
      a.number = number_value();
      attr.args.push_back(a);
    } else if (n == "pointer_default") {
      Argument a{Argument::kIdentifier, "", 0, {}, arg_at()};
      a.text = identifier("ptr, ref or unique");
      if (a.text != "ptr" && a.text != "ref" && a.text != "unique") throw Error(a.at, "expected ptr, ref or unique");
      attr.args.push_back(a);
    } else {
      throw Error(attr.at, "attribute '" + n + "' takes no arguments here");
    }
  }

  // ---- declarations ----
  void import_files(const Location&) {
    do {
      Location at = (skip(), here());
      std::string name = string_literal();
      if (is_base_file(name)) {
        file_.imports_base = true;
        owner_.declare_builtins();
        // In a do-while loop, continue goes to the accept(',') test, so a list may mix base files
        // with ordinary ones.
        continue;
      }
      // The first file runs at depth 1, so the 64th file of a chain can still import base files
      // but no others.
      if (owner_.depth_ >= kMaxImportDepth) throw Error(at, "imports nested too deeply");
      auto [path, text] = owner_.locate(name, at, dir_);
      // The imported file is parsed to its end before this one goes on, so its interfaces and
      // #define'd texts are available to the declarations that follow.
      const FileDecl& imported = owner_.parse_text(path, std::move(text));
      file_.includes.push_back(imported.stem);
    } while (accept(','));
    expect(';');
  }

  TypeName type_name() {
    TypeName t;
    t.at = (skip(), here());
    t.name = identifier("a type");
    // The two words become one type name with a single space, as in "unsigned long", however they
    // are spaced in the file.
    if (t.name == "unsigned") t.name += " " + identifier("a type");
    while (accept('*')) ++t.pointers;
    return t;
  }

  MethodDecl method() {
    MethodDecl m;
    m.at = (skip(), here());
    if (peek() == '[') m.attrs = attributes();
    m.result = type_name();
    m.name = identifier("a method name");
    expect('(');
    skip();
    // Tells an empty list written (void) from a parameter whose type starts with void. For (void*
    // p) the closing parenthesis does not follow, so the cursor goes back and the list is parsed
    // normally. The look at the fifth character keeps a name such as voidish out of this branch.
    if (cursor_.looking_at("void") && !ident_char(cursor_.peek(4))) {
      innkeep::tools::source_cursor saved = cursor_;
      identifier("void");
      if (accept(')')) return finish_method(std::move(m));
      cursor_ = saved;
    }
    if (peek() != ')') {
      do {
        ParamDecl p;
        p.at = (skip(), here());
        if (peek() == '[') p.attrs = attributes();
        p.type = type_name();
        skip();
        // Parameter names are optional; without one, p.name stays as ParamDecl sets it up.
        if (std::isalpha(static_cast<unsigned char>(peek())) || peek() == '_') p.name = identifier("a parameter name");
        m.params.push_back(std::move(p));
      } while (accept(','));
    }
    expect(')');
    return finish_method(std::move(m));
  }
  MethodDecl finish_method(MethodDecl m) {
    expect(';');
    return m;
  }

  // Handles both "interface X;" and a full definition. The first is only noted in forward_refs_;
  // the second must name a base, which is stored by name without being looked up here.
  void interface_decl(Attributes attrs, const Location& start) {
    skip();
    Location name_at = here();
    std::string name = identifier("an interface name");
    if (accept(';')) {  // a reference to an interface declared elsewhere
      if (!attrs.list.empty()) throw Error(start, "a forward declaration takes no attributes");
      forward_refs_.push_back({name, name_at});
      return;
    }
    auto decl = std::make_unique<InterfaceDecl>();
    decl->attrs = std::move(attrs);
    decl->name = name;
    decl->at = name_at;
    expect(':');
    decl->base_at = (skip(), here());
    decl->base = identifier("a base interface");
    expect('{');
    while (!accept('}')) {
      if (at_end()) fail("'}'");
      decl->methods.push_back(method());
    }
    accept(';');
    // One name table serves all files of the parse, so a second definition is an error even when
    // it comes from another file. Forward declarations do not enter the table.
    if (owner_.by_name_.count(name)) throw Error(name_at, "interface '" + name + "' is declared twice");
    owner_.by_name_[name] = decl.get();
    file_.interfaces.push_back(decl.get());
    if (in_library_) file_.library->items.push_back({LibraryItem::kInterfaceRef, name, nullptr, name_at});
    // The raw pointers stored above stay valid, because moving the unique_ptr leaves the
    // declaration itself where it is. They must be taken before this move.
    owner_.interfaces_.push_back(std::move(decl));
  }

  void coclass_decl(Attributes attrs, const Location&) {
    auto decl = std::make_unique<CoclassDecl>();
    decl->attrs = std::move(attrs);
    decl->at = (skip(), here());
    decl->name = identifier("a class name");
    expect('{');
    while (!accept('}')) {
      ClassInterface entry;
      entry.at = (skip(), here());
      if (at_end()) fail("'}'");
      if (peek() == '[') entry.attrs = attributes();
      Location word_at = (skip(), here());
      if (identifier("interface") != "interface") throw Error(word_at, "expected 'interface'");
      // Replaces the position taken at the start of the entry, so that later errors about it point
      // at the interface name.
      entry.at = (skip(), here());
      entry.name = identifier("an interface name");
      expect(';');
      decl->interfaces.push_back(std::move(entry));
    }
    accept(';');
    LibraryDecl& library = *file_.library;
    // The items list keeps classes, interfaces and imported libraries in source order. It holds a
    // plain pointer, while library.coclasses takes ownership on the next line.
    library.items.push_back({LibraryItem::kCoclass, decl->name, decl.get(), decl->at});
    library.coclasses.push_back(std::move(decl));
  }

  void library_decl(Attributes attrs, const Location&) {
    if (file_.library) throw Error(here(), "a file holds one library");
    file_.library.emplace();
    LibraryDecl& library = *file_.library;
    library.attrs = std::move(attrs);
    library.at = (skip(), here());
    library.name = identifier("a library name");
    expect('{');
    // While this is set, interface_decl adds each interface defined in the block to the library's
    // items.
    in_library_ = true;
    while (!accept('}')) {
      if (at_end()) fail("'}'");
      Location start = here();
      Attributes item_attrs;
      if (peek() == '[') item_attrs = attributes();
      std::string word = identifier("importlib, interface or coclass");
      if (word == "importlib" && item_attrs.list.empty()) {
        expect('(');
        Location at = (skip(), here());
        std::string name = string_literal();
        expect(')');
        expect(';');
        library.items.push_back({LibraryItem::kImportLib, name, nullptr, at});
      } else if (word == "coclass") {
        coclass_decl(std::move(item_attrs), start);
      } else if (word == "interface") {
        size_t before = forward_refs_.size();
        interface_decl(std::move(item_attrs), start);
        // Growth of forward_refs_ shows that interface_decl met "interface X;" and not a
        // definition. The reference becomes a library item here and is then removed; a definition
        // has already added its own item, so neither is listed twice.
        if (forward_refs_.size() > before) {
          library.items.push_back(
              {LibraryItem::kInterfaceRef, forward_refs_.back().first, nullptr, forward_refs_.back().second});
          forward_refs_.pop_back();
        }
      } else {
        throw Error(start, "unexpected '" + word + "' in a library: expected importlib, interface or coclass");
      }
    }
    in_library_ = false;
    accept(';');
  }

  Parser& owner_;
  FileDecl& file_;
  std::string text_;
  std::string dir_;
  // Built from text_, so it must stay declared after it: members are initialised in declaration
  // order.
  innkeep::tools::source_cursor cursor_{text_};
  bool in_library_ = false;
  std::vector<std::pair<std::string, Location>> forward_refs_;
};

Parser::Parser(std::vector<std::string> include_dirs, std::map<std::string, std::string> defines,
               innkeep::tools::source_reader reader)
    : reader_(std::move(reader)), include_dirs_(std::move(include_dirs)), defines_(std::move(defines)) {}

Parser::~Parser() = default;

std::optional<std::string> Parser::read(const std::string& path, const Location& at) const {
  try {
    return reader_(path);
  } catch (const innkeep::tools::source_refused& refused) {
    // When the error is placed in the refused file itself, its location already names the path and
    // the bare reason is enough.
    throw Error(at, at.file == path ? refused.reason : refused.what());
  }
}

// Looks beside the importing file first, then in the include folders in their given order, and the
// first file found wins. A candidate that the reader refuses ends the search with an error instead
// of passing on to the next folder.
std::pair<std::string, std::string> Parser::locate(const std::string& name, const Location& at,
                                                   const std::string& from_dir) const {
  std::vector<std::string> dirs{from_dir};
  dirs.insert(dirs.end(), include_dirs_.begin(), include_dirs_.end());
  for (const auto& dir : dirs) {
    std::string candidate = (fs::path(dir) / name).lexically_normal().string();
    if (auto text = read(candidate, at)) return {candidate, std::move(*text)};
  }
  throw Error(at, "cannot find imported file \"" + name + "\"");
}

const FileDecl& Parser::parse(const std::string& path) {
  Location whole_file{path, 0, 0};
  std::optional<std::string> text = read(path, whole_file);
  if (!text) throw Error(whole_file, "cannot read the file");
  return parse_text(path, std::move(*text));
}

const FileDecl& Parser::parse_text(const std::string& path, std::string text) {
  // The key by which an import cycle is found; a path the system cannot resolve keys as written.
  std::error_code unresolved;
  // Resolving the path makes different spellings of one file, such as "a/../b.idl" and "b.idl",
  // share a key. Without that, a file reached by two routes would be parsed twice and its
  // interfaces reported as duplicates.
  fs::path resolved = fs::weakly_canonical(path, unresolved);
  std::string key = (unresolved ? fs::path(path).lexically_normal() : resolved).string();
  if (auto found = files_.find(key); found != files_.end()) {
    if (!found->second) throw Error(Location{path, 1, 1}, "\"" + path + "\" imports itself");
    return *found->second;
  }
  // Runs only for a file not met before, so one imported from several places is listed once.
  files_read_.push_back(path);
  files_[key] = nullptr;  // being read: an import cycle finds it so
  auto file = std::make_unique<FileDecl>();
  file->path = path;
  file->stem = fs::path(path).stem().string();
  ++depth_;  // an Error ends the whole parse, so it need not come down again
  // The whole text is preprocessed before parsing starts. An #ifdef here therefore does not see
  // names from files this one is the first to import, whereas text_value, which looks names up
  // during parsing, does.
  FileParser(*this, *file, preprocess(text, path, defines_)).run();
  --depth_;
  files_[key] = std::move(file);
  return *files_[key];
}

// Returns null for a name known only from a forward declaration, and for IUnknown and IDispatch
// until a base file has been imported or a file defines them.
const InterfaceDecl* Parser::find_interface(const std::string& name) const {
  auto found = by_name_.find(name);
  return found == by_name_.end() ? nullptr : found->second;
}

void Parser::declare_builtins() {
  // Several files may import base files; without this guard each import would replace the entries
  // in by_name_ with new declarations.
  if (builtins_declared_) return;
  builtins_declared_ = true;
  for (const char* name : {"IUnknown", "IDispatch"}) {
    auto decl = std::make_unique<InterfaceDecl>();
    decl->name = name;
    decl->builtin = true;
    by_name_[name] = decl.get();
    interfaces_.push_back(std::move(decl));
  }
}

}  // namespace idl
