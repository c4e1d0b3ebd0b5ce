#pragma once
// Little-endian writes into a growing buffer: the twin of byte_reader.h, for every byte form the
// platform writes (type libraries, resource sections and their records, packets, NDR bodies).
// Alignment counts from an origin, which is the start unless moved: NDR aligns from a body's
// start, wherever the body lies in its packet.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace innkeep {

class byte_writer {
  static_assert(std::endian::native == std::endian::little, "values are copied as they lie");

 public:
  size_t size() const { return bytes_.size(); }
  const std::vector<uint8_t>& bytes() const& { return bytes_; }
  std::vector<uint8_t> bytes() && { return std::move(bytes_); }

  // Room for `n` bytes in all, so that writing that many moves nothing.
  void reserve(size_t n) { bytes_.reserve(n); }

  void u8(uint8_t v) { bytes_.push_back(v); }
  void u16(uint16_t v) { raw(&v, sizeof v); }
  void u32(uint32_t v) { raw(&v, sizeof v); }
  void u64(uint64_t v) { raw(&v, sizeof v); }
  void raw(const void* data, size_t size) {
    auto* b = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), b, b + size);
  }
  void raw(std::span<const uint8_t> data) { raw(data.data(), data.size()); }
  // Appends `size` zero bytes for the caller to fill; valid until the next write.
  std::span<uint8_t> extend(size_t size) {
    size_t at = bytes_.size();
    bytes_.resize(at + size, 0);
    return {bytes_.data() + at, size};
  }
  // UTF-16 code units as they lie, without a terminator.
  void utf16(std::u16string_view text) { raw(text.data(), text.size() * sizeof(char16_t)); }

  // Overwrites a value written earlier (a size or an offset known only later).
  void u16_at(size_t offset, uint16_t v) { set(offset, &v, sizeof v); }
  void u32_at(size_t offset, uint32_t v) { set(offset, &v, sizeof v); }

  // Pads with zeros to the next multiple of `n` counted from the origin.
  void align(size_t n) {
    size_t from = size() - origin_;
    bytes_.resize(origin_ + (from + n - 1) / n * n, 0);
  }
  // From now on alignment counts from the current end.
  void set_origin() { origin_ = size(); }
  size_t origin() const { return origin_; }

 private:
  void set(size_t offset, const void* data, size_t size) {
    if (offset > bytes_.size() || size > bytes_.size() - offset)
      throw std::out_of_range("a value set past what was written");
    std::memcpy(bytes_.data() + offset, data, size);
  }

  std::vector<uint8_t> bytes_;
  size_t origin_ = 0;
};

}  // namespace innkeep
