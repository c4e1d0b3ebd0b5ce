/*
 * Turns a script and the files it includes into one flat token list, with directives carried out
 * and macro names replaced. A scanner cuts one file into raw tokens; preprocessor::run() hands
 * whole '#' lines to directive() and sends the other active tokens through expand() into out_. An
 * #include calls run() again on the same preprocessor, so macros, output and the work count are
 * shared by all files, while open #if blocks belong to a single run(). tokenize_script() calls
 * finish() last, because it adds the end token and moves the output away.
 */
#include "script_lexer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include <innkeep/case_fold.h>
#include <innkeep/codepage.h>

#include "builtin_symbols.h"
#include "script_expression.h"
#include "source_cursor.h"

namespace innkeep::rc {
namespace {

// The script itself is depth 0, so a chain of 32 nested includes is accepted and the next one is
// an error.
constexpr int kMaxIncludeDepth = 32;
// A macro cannot expand inside itself, so this limit concerns long chains of different names, each
// defined by the next.
constexpr int kMaxExpansionDepth = 64;
// Names that each expand to several others, and files included several times by files that are
// themselves included several times, grow the work exponentially even when little comes out.
// Every token read from a file or visited while expanding counts; no real script comes near this.
constexpr size_t kMaxWork = 1 << 18;

bool ends_with_any(const std::string& name, std::initializer_list<const char*> suffixes) {
  std::string lower = innkeep::lower_case(name);
  return std::any_of(suffixes.begin(), suffixes.end(), [&](const char* s) {
    std::string_view v(s);
    // The size test comes first because the unsigned subtraction would wrap for a name shorter
    // than the suffix.
    return lower.size() >= v.size() && lower.compare(lower.size() - v.size(), v.size(), v) == 0;
  });
}

// Headers of the original tool chain whose names are built in here, so including them is a no-op.
bool is_system_header(const std::string& name) {
  static const char* names[] = {"windows.h", "winres.h",  "winresrc.h", "afxres.h", "winuser.h",
                                "winver.h",  "verrsrc.h", "commctrl.h", "winnt.h",  "dlgs.h"};
  // Only the last path component is compared, so "sdk/windows.h" matches too.
  std::string leaf = std::filesystem::path(name).filename().string();
  return std::any_of(std::begin(names), std::end(names),
                     [&](const char* n) { return innkeep::equal_ignoring_case(leaf, n); });
}

// Raw tokens of one file, newlines included (as punctuation "\n").
class scanner {
 public:
  scanner(std::string file, const std::string& text) : file_(std::move(file)), cursor_(text) {}

  token next() {
    skip_space();
    token t;
    // Taken after the blanks are skipped, so errors point at the token's first character.
    t.at = here();
    if (cursor_.at_end()) return t;
    char c = peek(0);
    // Line ends are kept as tokens because directives stop at them; run() drops them from the
    // output.
    if (c == '\n') {
      advance();
      t.kind = token::punct;
      t.text = "\n";
      return t;
    }
    // Must come before the identifier test, or the L of L"text" would be read as a name.
    if ((c == 'L' || c == 'l') && peek(1) == '"') {
      advance();
      return string_token(t, true);
    }
    if (c == '"') return string_token(t, false);
    if (std::isdigit(static_cast<unsigned char>(c))) return number_token(t);
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      t.kind = token::identifier;
      while (std::isalnum(static_cast<unsigned char>(peek(0))) || peek(0) == '_') t.text += advance();
      return t;
    }
    // Non-ASCII bytes are accepted inside strings and comments only.
    if (static_cast<unsigned char>(c) >= 0x80 || (!std::isprint(static_cast<unsigned char>(c)) && c != '\t'))
      throw script_error(t.at, "unexpected character (byte 0x" + hex(static_cast<unsigned char>(c)) + ")");
    t.kind = token::punct;
    // Always a single character; the expression evaluator joins pairs such as "<<" by their
    // columns.
    t.text = std::string(1, advance());
    return t;
  }

 private:
  static std::string hex(unsigned v) {
    const char* digits = "0123456789ABCDEF";
    return {digits[v >> 4], digits[v & 15]};
  }
  source_position here() const { return {file_, cursor_.line(), cursor_.column()}; }
  char peek(size_t ahead) const { return cursor_.peek(ahead); }
  char advance() { return cursor_.next(); }

  // Stops at a plain newline, which next() must report. Newlines inside a block comment or after a
  // backslash are swallowed, so a directive can run on over several lines that way.
  void skip_space() {
    while (!cursor_.at_end()) {
      char c = peek(0);
      if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        advance();
      } else if (c == '\\' && (peek(1) == '\n' || (peek(1) == '\r' && peek(2) == '\n'))) {
        while (peek(0) != '\n') advance();
        advance();  // a continued line
      } else if (c == '/' && peek(1) == '/') {
        while (!cursor_.at_end() && peek(0) != '\n') advance();
      } else if (c == '/' && peek(1) == '*') {
        source_position start = here();
        advance();
        advance();
        while (!cursor_.at_end() && !cursor_.looking_at("*/")) advance();
        if (cursor_.at_end()) throw script_error(start, "comment is not closed");
        advance();
        advance();
      } else {
        return;
      }
    }
  }

  token number_token(token& t) {
    // Takes the whole run of letters and digits, so "12abc" is one bad number instead of a number
    // followed by a name.
    t.kind = token::number;
    while (std::isalnum(static_cast<unsigned char>(peek(0)))) t.text += advance();
    std::string digits = t.text;
    // Strips suffixes in any order and number: "10UL" loses L, which sets is_long, then U, leaving
    // "10".
    while (!digits.empty() &&
           (digits.back() == 'L' || digits.back() == 'l' || digits.back() == 'U' || digits.back() == 'u')) {
      if (digits.back() == 'L' || digits.back() == 'l') t.is_long = true;
      digits.pop_back();
    }
    bool is_hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    std::string body = is_hex ? digits.substr(2) : digits;
    bool ok = !body.empty() && std::all_of(body.begin(), body.end(), [&](char c) {
      return is_hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                    : std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
    // The length limit keeps std::stoull from overflowing. Ten decimal digits can still exceed 32
    // bits, as 9999999999 does, and the next test catches that.
    if (!ok || body.size() > (is_hex ? 8u : 10u)) throw script_error(t.at, "bad number '" + t.text + "'");
    unsigned long long v = std::stoull(body, nullptr, is_hex ? 16 : 10);
    if (v > 0xFFFFFFFFull) throw script_error(t.at, "number '" + t.text + "' does not fit in 32 bits");
    // Stored as signed 32-bit, so 0xFFFFFFFF becomes -1.
    t.integer = static_cast<int32_t>(static_cast<uint32_t>(v));
    return t;
  }

  // Collects ordinary bytes in plain and converts them in runs, so a multi-byte UTF-8 character is
  // never split. Escapes are appended directly as UTF-16 units. The result goes into value; text
  // stays empty.
  token string_token(token& t, bool wide) {
    t.kind = token::string;
    t.is_long = wide;
    advance();  // the opening quote
    std::string plain;
    // Must run before an escape's unit is appended, or the order would change: for "ab\ncd" it
    // adds "ab", then the newline unit follows, then "cd".
    auto flush = [&] {
      t.value += to_utf16(plain);
      plain.clear();
    };
    for (;;) {
      if (cursor_.at_end() || peek(0) == '\n') throw script_error(t.at, "string is not closed on its line");
      char c = advance();
      if (c == '"') {
        if (peek(0) == '"') {  // "" stands for one quote
          advance();
          plain += '"';
          continue;
        }
        break;
      }
      if (c != '\\') {
        plain += c;
        continue;
      }
      if (cursor_.at_end()) throw script_error(t.at, "string is not closed");
      source_position escape_at = here();
      char e = advance();
      char16_t unit = 0;
      switch (e) {
        case 'n': unit = u'\n'; break;
        case 'r': unit = u'\r'; break;
        case 't': unit = u'\t'; break;
        case 'a': unit = 0x07; break;
        case 'b': unit = 0x08; break;
        case 'f': unit = 0x0C; break;
        case 'v': unit = 0x0B; break;
        case '\\': unit = u'\\'; break;
        case '"': unit = u'"'; break;
        case '\'': unit = u'\''; break;
        case 'x':
        case 'X': {
          unsigned v = 0;
          int n = 0;
          // Narrow strings take up to two digits and wide ones up to four: "\x414" is 0x41
          // followed by the character 4, while L"\x0414" is the single unit 0x0414.
          while (n < (wide ? 4 : 2) && std::isxdigit(static_cast<unsigned char>(peek(0)))) {
            char d = advance();
            v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(d))
                                                   ? d - '0'
                                                   : innkeep::ascii_lower(d) - 'a' + 10);
            ++n;
          }
          if (n == 0) throw script_error(escape_at, "\\x needs hexadecimal digits");
          unit = static_cast<char16_t>(v);
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            unsigned v = static_cast<unsigned>(e - '0');
            // Reads at most three octal digits in all: "\101" is 65, and the largest, "\777", is
            // 511.
            for (int n = 1; n < 3 && peek(0) >= '0' && peek(0) <= '7'; ++n)
              v = v * 8 + static_cast<unsigned>(advance() - '0');
            unit = static_cast<char16_t>(v);
            break;
          }
          throw script_error(escape_at, std::string("unknown escape '\\") + e + "'");
      }
      flush();
      t.value += unit;
    }
    flush();
    return t;
  }

  std::string file_;
  innkeep::tools::source_cursor cursor_;
};

// One open #if. They form a stack in which active already takes the enclosing blocks into account,
// so testing the top entry is enough.
struct condition {
  bool active;         // this branch's lines count
  bool taken;          // some branch of this #if has been taken
  bool parent_active;  // the lines around the #if count
  bool else_seen;
  source_position at;
};

class preprocessor {
 public:
  preprocessor(file_source& files, const std::map<std::string, std::string>& defines) : files_(files) {
    // Loaded before the command-line defines, so a define of the same name replaces the built-in
    // one.
    for (const auto& [name, value] : builtin_symbols()) {
      token t;
      t.kind = token::number;
      t.integer = value;
      t.text = std::to_string(value);
      macros_[name] = {t};
    }
    for (const auto& [name, value] : defines) {
      std::vector<token> body;
      scanner s("<command line>", value);
      // An empty value leaves an empty body: the name counts as defined but expands to nothing.
      for (token t = s.next(); t.kind != token::end; t = s.next())
        if (!t.is(token::punct, "\n")) body.push_back(t);
      macros_[name] = body;
    }
  }

  void run(const std::string& path, const std::string& text, int depth) {
    // In these files directives take effect but other tokens are dropped, so a C header can supply
    // macros without its declarations reaching the script compiler.
    bool header = ends_with_any(path, {".h", ".hh", ".hpp", ".hxx", ".c", ".cpp"});
    scanner s(path, text);
    std::vector<condition> conditions;
    bool line_start = true;
    for (;;) {
      token t = s.next();
      if (t.kind == token::end) break;
      // Counts tokens in skipped branches and headers as well, since reading them costs work too.
      spend(t);
      if (t.is(token::punct, "\n")) {
        line_start = true;
        continue;
      }
      if (t.is(token::punct, "#") && line_start) {
        // The whole line is collected before it is acted on, so an #include starts the other file
        // with this scanner already past the directive.
        std::vector<token> line;
        for (token d = s.next(); d.kind != token::end && !d.is(token::punct, "\n"); d = s.next()) {
          spend(d);
          line.push_back(d);
        }
        directive(t, line, conditions, path, depth);
        line_start = true;
        continue;
      }
      line_start = false;
      if (header || !active(conditions)) continue;
      expand(t, out_, 0);
    }
    // Conditions are local to this call, so each file has to close its own #if blocks; the
    // innermost open one is reported.
    if (!conditions.empty()) throw script_error(conditions.back().at, "#if is not closed by #endif");
  }

  std::vector<token> finish(const source_position& end_at) {
    token e;
    e.at = end_at;
    out_.push_back(e);
    return std::move(out_);
  }

 private:
  static bool active(const std::vector<condition>& c) { return c.empty() || c.back().active; }

  void spend(const token& at) {
    if (++work_ > kMaxWork) throw script_error(at.at, "the script expands to too many tokens");
  }

  // Appends t, or its full expansion, to into. A name already being expanded is copied as it
  // stands, so with A defined as B and B as A, the use of A yields A instead of looping.
  void expand(const token& t, std::vector<token>& into, int depth) {
    spend(t);
    if (t.kind != token::identifier || !macros_.count(t.text) || expanding_.count(t.text)) {
      into.push_back(t);
      return;
    }
    if (depth > kMaxExpansionDepth) throw script_error(t.at, "'" + t.text + "' expands too deeply");
    expanding_.insert(t.text);
    // Works on a copy, so setting the position leaves the stored macro body unchanged.
    for (token m : macros_.at(t.text)) {
      m.at = t.at;  // errors point at the use, which is what the author wrote
      expand(m, into, depth + 1);
    }
    // Lets the same name expand again later, for instance twice in one line.
    expanding_.erase(t.text);
  }

  bool evaluate_condition(const token& at, const std::vector<token>& line, size_t from) {
    std::vector<token> expanded;
    for (size_t i = from; i < line.size(); ++i) {
      // Handled before expansion: with FOO defined as 3, "defined FOO" would otherwise turn into
      // "defined 3".
      if (line[i].kind == token::identifier && line[i].text == "defined") {
        size_t j = i + 1;
        bool paren = j < line.size() && line[j].is(token::punct, "(");
        if (paren) ++j;
        if (j >= line.size() || line[j].kind != token::identifier)
          throw script_error(line[i].at, "expected a name after 'defined'");
        token n = line[j];
        n.kind = token::number;
        n.integer = macros_.count(n.text) ? 1 : 0;
        expanded.push_back(n);
        i = j;
        if (paren) {
          if (i + 1 >= line.size() || !line[i + 1].is(token::punct, ")"))
            throw script_error(line[j].at, "expected ')'");
          ++i;
        }
        continue;
      }
      expand(line[i], expanded, 0);
    }
    if (expanded.empty()) throw script_error(at.at, "#if needs an expression");
    // The evaluator needs an end token to stop at, and errors about a missing operand take their
    // position from it.
    token e;
    e.at = expanded.back().at;
    expanded.push_back(e);
    size_t pos = 0;
    auto v = evaluate(expanded, pos, true);
    if (expanded[pos].kind != token::end)
      throw script_error(expanded[pos].at, "unexpected text after the #if expression");
    return v.value != 0;
  }

  void directive(const token& hash, const std::vector<token>& line, std::vector<condition>& conditions,
                 const std::string& path, int depth) {
    if (line.empty()) return;  // a lone '#'
    const token& name = line[0];
    if (name.kind != token::identifier) throw script_error(name.at, "expected a directive name after '#'");
    const std::string& d = name.text;
    bool on = active(conditions);
    if (d == "if" || d == "ifdef" || d == "ifndef") {
      bool value = false;
      if (on) {
        if (d == "if") {
          value = evaluate_condition(name, line, 1);
        } else {
          if (line.size() < 2 || line[1].kind != token::identifier)
            throw script_error(name.at, "#" + d + " needs a name");
          value = macros_.count(line[1].text) != 0;
          if (d == "ifndef") value = !value;
        }
      }
      // An #if in skipped lines is pushed without evaluating its condition, so that its #endif
      // pairs with it and not with the outer block.
      conditions.push_back({on && value, value, on, false, hash.at});
      return;
    }
    if (d == "elif" || d == "else" || d == "endif") {
      if (conditions.empty()) throw script_error(name.at, "#" + d + " without #if");
      condition& c = conditions.back();
      if (d == "endif") {
        conditions.pop_back();
        return;
      }
      if (c.else_seen) throw script_error(name.at, "#" + d + " after #else");
      bool value = false;
      if (d == "else") {
        c.else_seen = true;
        value = !c.taken;
      } else {
        // The order matters: once a branch has been taken, or when the surrounding lines are
        // skipped, the expression is not evaluated and cannot raise an error.
        value = !c.taken && c.parent_active && evaluate_condition(name, line, 1);
      }
      // For #if 0, #elif 1, #else, active goes false, true, false; taken stays true from the #elif
      // on, which shuts out the #else.
      c.active = c.parent_active && value;
      c.taken = c.taken || value;
      return;
    }
    // Placed after the conditional directives, which must be followed even in skipped lines.
    // Everything else there is ignored, unknown names included.
    if (!on) return;
    if (d == "define") {
      if (line.size() < 2 || line[1].kind != token::identifier) throw script_error(name.at, "#define needs a name");
      const token& n = line[1];
      // Only a "(" touching the name means parameters: "#define A(x)" is refused, while "#define A
      // (1)" has the body "(1)".
      if (line.size() > 2 && line[2].is(token::punct, "(") &&
          line[2].at.column == n.at.column + static_cast<int>(n.text.size()))
        throw script_error(line[2].at, "macros with parameters are not supported");
      // The body is stored unexpanded and replaces any earlier one. Names in it are looked up at
      // each use, so a later redefinition of them takes effect.
      macros_[n.text] = std::vector<token>(line.begin() + 2, line.end());
    } else if (d == "undef") {
      if (line.size() < 2 || line[1].kind != token::identifier) throw script_error(name.at, "#undef needs a name");
      macros_.erase(line[1].text);
    } else if (d == "include") {
      include(name, line, path, depth);
    } else if (d == "pragma" || d == "line") {
      // #pragma code_page and the like: the script is read as UTF-8 whatever it says.
    } else if (d == "error") {
      throw script_error(name.at, "#error" + rest_of(line));
    } else {
      throw script_error(name.at, "unknown directive #" + d);
    }
  }

  static std::string rest_of(const std::vector<token>& line) {
    std::string out;
    // String tokens carry their content in value, not text, so they are converted back to UTF-8
    // for the message.
    for (size_t i = 1; i < line.size(); ++i)
      out += " " + (line[i].kind == token::string ? to_utf8(line[i].value) : line[i].text);
    return out;
  }

  void include(const token& name, const std::vector<token>& line, const std::string& path, int depth) {
    std::string file;
    bool quoted = false;
    if (line.size() >= 2 && line[1].kind == token::string) {
      file = to_utf8(line[1].value);
      quoted = true;
    } else if (line.size() >= 2 && line[1].is(token::punct, "<")) {
      size_t i = 2;
      // The name arrives as separate tokens and is glued together: "sys", "/", "defs", ".", "h"
      // gives "sys/defs.h". Blanks between them are lost.
      for (; i < line.size() && !line[i].is(token::punct, ">"); ++i) file += line[i].text;
      if (i == line.size()) throw script_error(line[1].at, "#include <...> is not closed");
    } else {
      throw script_error(name.at, "#include needs a file name in quotes or <>");
    }
    if (depth + 1 > kMaxIncludeDepth)
      throw script_error(name.at, "#include nested too deeply (does a file include itself?)");
    auto found = files_.find(file, path, quoted);
    // The search comes first, so a real file named like a built-in header is read in preference to
    // being skipped.
    if (!found) {
      if (is_system_header(file)) return;
      throw script_error(line[1].at, "cannot find include file '" + file + "'");
    }
    // Passes the path that was found, so quoted includes inside that file are looked up beside it.
    run(found->first, found->second, depth + 1);
  }

  file_source& files_;
  // Unexpanded bodies by name. Presence is what "defined" and #ifdef test, so an empty body still
  // counts.
  std::map<std::string, std::vector<token>> macros_;
  std::set<std::string> expanding_;
  std::vector<token> out_;
  size_t work_ = 0;
};

}  // namespace

// Ignores case, unlike macro and directive names, which are compared exactly.
bool token::is_word(std::string_view word) const {
  return kind == identifier && innkeep::equal_ignoring_case(text, word);
}

// Tries the including file's directory first when asked, then include_dirs in order; the first
// candidate that can be read wins. An absolute name is tried only as it stands. Each success is
// added to files_read, so a file included twice is listed twice.
std::optional<std::pair<std::string, std::string>> file_source::find(const std::string& name,
                                                                     const std::string& including_file,
                                                                     bool beside_first) {
  std::vector<std::string> candidates;
  std::filesystem::path p(name);
  if (p.is_absolute()) {
    candidates.push_back(name);
  } else {
    if (beside_first) candidates.push_back((std::filesystem::path(including_file).parent_path() / p).string());
    for (const auto& dir : include_dirs) candidates.push_back((std::filesystem::path(dir) / p).string());
  }
  for (const auto& c : candidates) {
    if (auto text = read(c)) {
      files_read.push_back(c);
      return std::make_pair(c, std::move(*text));
    }
  }
  return std::nullopt;
}

std::vector<token> tokenize_script(const std::string& path, file_source& files,
                                   const std::map<std::string, std::string>& defines) {
  auto text = files.read(path);
  if (!text) throw script_error({path, 1, 1}, "cannot read the script");
  files.files_read.push_back(path);
  preprocessor pp(files, defines);
  pp.run(path, *text, 0);
  // The end token sits after the last line, where "unexpected end" errors point.
  int lines = 1 + static_cast<int>(std::count(text->begin(), text->end(), '\n'));
  return pp.finish({path, lines, 1});
}

}  // namespace innkeep::rc
