/*
 * Reads the layer table line by line and answers which layer owns a header and how high a layer
 * stands. parse() fills order_ in file order and rank() returns the position there, so moving a
 * layer's line changes which includes are allowed. A line that breaks the format throws
 * table_error with the file name and line number.
 */
#include "layer_table.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace layercheck {
namespace {

bool lower_word(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> result;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

}  // namespace

layer_table layer_table::parse(std::string_view text, const std::string& file_name) {
  layer_table table;
  std::istringstream in{std::string(text)};
  int number = 0;
  std::string current;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // This throws on each call, so the code after a check can rely on the condition it tested.
    auto fail = [&](const std::string& why) {
      throw table_error(file_name + ":" + std::to_string(number) + ": " + why);
    };
    // Counting \r as blank lets the empty lines of a CRLF file be skipped.
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    std::string_view rest = line;
    if (first == 0) {
      size_t colon = line.find(':');
      if (colon == std::string::npos || !lower_word(std::string_view(line).substr(0, colon)))
        fail("a layer line begins with the layer's name in lower case and a colon");
      current = line.substr(0, colon);
      if (table.rank(current) >= 0) fail("the layer " + current + " is named twice");
      table.order_.push_back(current);
      // Headers may follow the colon directly; indented lines then add more to the same layer.
      rest = rest.substr(colon + 1);
    } else if (current.empty()) {
      fail("an indented line continues a layer, but none came before it");
    }
    for (const std::string& header : words(rest)) {
      // emplace leaves an existing entry alone, so at points to the first owner for the message.
      // Repeating a header under the same layer fails too.
      auto [at, added] = table.owners_.emplace(header, current);
      if (!added) fail(header + " is owned by " + at->second + " already");
    }
  }
  return table;
}

layer_table layer_table::read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw table_error("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str(), file.string());
}

int layer_table::rank(std::string_view layer) const {
  auto at = std::find(order_.begin(), order_.end(), layer);
  return at == order_.end() ? -1 : static_cast<int>(at - order_.begin());
}

std::string layer_table::owner(const std::string& header) const {
  auto at = owners_.find(header);
  return at == owners_.end() ? std::string() : at->second;
}

}  // namespace layercheck
