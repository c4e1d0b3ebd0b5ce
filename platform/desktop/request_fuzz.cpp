// Feeds arbitrary bytes to what the desktop's web server reads from anyone on this machine: a
// request's head, its query, and the arguments and JSON body of the API. The first NUL splits
// the input into a head and an argument. Whatever is accepted is what it claims to be.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api_arguments.h"
#include "request_head.h"

namespace {

using namespace innkeep::desktop;

void require(bool condition) {
  if (!condition) std::abort();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void check_head(std::string_view bytes) {
  auto end = head_end(bytes);
  if (!end) return;
  ParsedHead head;
  try {
    head = parse_head(bytes.substr(0, *end));
  } catch (const HeadError& error) {
    require(error.status == 400 || error.status == 431);
    return;
  }
  require(!head.method.empty() && !head.target.empty() && head.target[0] == '/');
  require(head.target.find_first_of(" \r\n") == std::string::npos);
  for (const auto& [name, value] : head.fields) {
    require(!name.empty() && name.find_first_of(": \r\n") == std::string::npos);
    require(value.find_first_of("\r\n") == std::string::npos);
    require(value.empty() || (value.front() != ' ' && value.back() != ' '));
  }
  try {
    RequestHead parts = guarded_parts(head);
    require(parts.method == head.method);
  } catch (const HeadError& error) {
    require(error.status == 400);
  }
}

void check_argument(std::string_view text) {
  try {
    double seconds = seconds_argument(text, 3600, "the timeout");
    require(seconds >= 0 && seconds <= 3600);
    require(!text.empty() && is_digit(text.front()) && is_digit(text.back()));
    for (char c : text) require(is_digit(c) || c == '.');
  } catch (const ArgumentError&) {
  }
  try {
    bool flag = flag_argument(text, "gone");
    require(text == (flag ? "1" : "0"));
  } catch (const ArgumentError&) {
  }
  try {
    auto fields = body_fields(text, {"control", "text"});
    require(fields.size() == 2);
  } catch (const ArgumentError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  check_head(input.substr(0, split));
  if (split != std::string_view::npos) check_argument(input.substr(split + 1));
  return 0;
}
