#pragma once
// platform/layers.txt: the platform's layers, lowest first, and the public headers each owns.
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace layercheck {

// The table cannot be read; the message names the file and line.
struct table_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class layer_table {
 public:
  // Throws table_error for a line that is neither a layer, its continuation, a comment nor
  // blank, for a layer named twice and for a header owned twice.
  static layer_table parse(std::string_view text, const std::string& file_name);
  static layer_table read(const std::filesystem::path& file);

  const std::vector<std::string>& order() const { return order_; }
  // The layer's position, lowest 0; -1 for a name that is no layer.
  int rank(std::string_view layer) const;
  // Headers (paths below platform/include/innkeep/) and the layer owning each.
  const std::map<std::string, std::string>& owners() const { return owners_; }
  // The owning layer of a header, or "" when the table does not list it.
  std::string owner(const std::string& header) const;

 private:
  std::vector<std::string> order_;
  std::map<std::string, std::string> owners_;
};

}  // namespace layercheck
