/*
 * Turns the raw bytes of a request's head into the few parts the guard judges. head_end tells when
 * the head is whole, parse_head then splits it into a request line and fields, and guarded_parts
 * picks the path, tokens, Host, Origin and cookies out of those. Malformed input ends in a
 * HeadError that carries the HTTP status to answer with. Nothing is kept between calls.
 */
#include "request_head.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>

namespace innkeep::desktop {
namespace {

constexpr size_t max_fields = 100;

// The cast matters: std::isalnum is undefined for a negative char, which a byte above 0x7F may be.
bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char); }

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

[[noreturn]] void bad(const std::string& what) { throw HeadError(400, what); }

// The only value of a field the guard reads, or nothing when it is not sent.
std::optional<std::string> single(const ParsedHead& head, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& [field, value] : head.fields) {
    if (!same_name(field, name)) continue;
    // Two equal values are refused as well: the count decides, not the content.
    if (found) bad("the request sends " + std::string(name) + " twice");
    found = value;
  }
  return found;
}

}  // namespace

std::optional<size_t> head_end(std::string_view bytes) {
  size_t at = bytes.find("\r\n\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  // The 4 is the blank line's own bytes: in "GET / HTTP/1.1\r\n\r\n" the match is at 14 and the
  // head is 18 bytes long.
  return at + 4;
}

ParsedHead parse_head(std::string_view head) {
  if (head.size() > max_head_size) throw HeadError(431, "the request's head is too long");
  if (head.size() < 4 || head.substr(head.size() - 4) != "\r\n\r\n") bad("the request's head does not end");
  // Half of the closing CR LF CR LF is dropped, so `rest` runs empty just after the last field.
  std::string_view rest = head.substr(0, head.size() - 2);  // every line ends with CR LF
  // Needs a `rest` that is not empty: without a CR LF, `end` would be npos and the + 2 would wrap
  // round.
  auto next_line = [&rest] {
    size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    return line;
  };
  ParsedHead parsed;
  std::string_view line = next_line();
  size_t first = line.find(' ');
  size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos)
    bad("the request line is not METHOD TARGET VERSION");
  std::string_view method = line.substr(0, first), target = line.substr(first + 1, second - first - 1),
                   version = line.substr(second + 1);
  if (!is_token(method)) bad("the request's method is not a word");
  if (target.empty() || target.front() != '/' || std::any_of(target.begin(), target.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
      }))
    bad("the request's target is not a path");
  if (version != "HTTP/1.1" && version != "HTTP/1.0") bad("the request is not HTTP/1.0 or 1.1");
  parsed.method = method;
  parsed.target = target;
  while (!rest.empty()) {
    line = next_line();
    size_t colon = line.find(':');
    // A space is no token character, so a folded line and a name with a space before its colon are
    // both refused here.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) bad("a header line is not NAME: VALUE");
    std::string_view value = trimmed(line.substr(colon + 1));
    // Lines are split at the CR LF pair, so a lone CR or LF can still sit inside a value.
    if (std::any_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }))
      bad("a header's value holds a line break or NUL");
    if (parsed.fields.size() == max_fields) bad("the request has more than " + std::to_string(max_fields) + " headers");
    parsed.fields.emplace_back(line.substr(0, colon), value);
  }
  return parsed;
}

RequestHead guarded_parts(const ParsedHead& head) {
  RequestHead parts;
  parts.method = head.method;
  size_t query = head.target.find('?');
  // The target is cut at the ? before it is decoded, so a %3F stays part of the path; false leaves
  // a + as it is.
  parts.path = httplib::detail::decode_url(head.target.substr(0, query), false);
  if (query != std::string::npos) {
    httplib::Params params;
    httplib::detail::parse_query_text(head.target.substr(query + 1), params);
    if (auto token = params.find("token"); token != params.end()) parts.query_token = token->second;
  }
  parts.host = single(head, "Host");
  parts.origin = single(head, "Origin");
  parts.header_token = single(head, token_header).value_or("");
  for (const auto& [field, value] : head.fields) {
    if (!same_name(field, "Cookie")) continue;
    // Several Cookie fields are allowed, unlike several Hosts, and are joined with the separator
    // the guard's cookie search splits at.
    if (!parts.cookie.empty()) parts.cookie += "; ";
    parts.cookie += value;
  }
  return parts;
}

}  // namespace innkeep::desktop
