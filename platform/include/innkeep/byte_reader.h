#pragma once
// Bounds-checked little-endian reads over bytes that come from outside: resource sections,
// string tables, dialog templates, version records, type libraries. Every read checks that its
// bytes lie inside before it touches them; one that does not fit throws the error its decoder
// makes of it, so each decoder keeps its own exception type and message.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace innkeep {

// A read that did not fit: the decoder's name for what it was reading, the offset the read
// began at and how many bytes the reader holds.
struct byte_read_fault {
  const char* what;
  size_t offset;
  size_t size;
};

// Fault is the decoder's policy: `static E error(const byte_read_fault&)` makes the exception
// (of any type E) that a read which does not fit throws.
//
// Offsets are from the start of the reader's bytes. The reads at an offset leave the position
// alone; the others read at the position and move it past what they read.
template <class Fault>
class byte_reader {
  static_assert(std::endian::native == std::endian::little, "values are copied as they lie");

 public:
  byte_reader(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  explicit byte_reader(std::span<const uint8_t> bytes) : byte_reader(bytes.data(), bytes.size()) {}

  size_t size() const { return size_; }
  size_t at() const { return at_; }

  // Whether `length` bytes at `offset` lie inside, checked without a sum that could overflow.
  bool fits(size_t offset, size_t length) const { return offset <= size_ && length <= size_ - offset; }
  void need(size_t offset, size_t length, const char* what) const {
    if (!fits(offset, length)) [[unlikely]]
      fail(what, offset, size_);
  }

  uint8_t u8_at(size_t offset, const char* what) const { return value_at<uint8_t>(offset, what); }
  uint16_t u16_at(size_t offset, const char* what) const { return value_at<uint16_t>(offset, what); }
  uint32_t u32_at(size_t offset, const char* what) const { return value_at<uint32_t>(offset, what); }
  uint64_t u64_at(size_t offset, const char* what) const { return value_at<uint64_t>(offset, what); }
  std::span<const uint8_t> bytes_at(size_t offset, size_t length, const char* what) const {
    need(offset, length, what);
    return {data_ + offset, length};
  }
  // `length` bytes at `offset` as a reader of their own: its offsets and its end are theirs.
  byte_reader part(size_t offset, size_t length, const char* what) const {
    return byte_reader(bytes_at(offset, length, what));
  }

  uint8_t u8(const char* what) { return next<uint8_t>(what); }
  uint16_t u16(const char* what) { return next<uint16_t>(what); }
  uint32_t u32(const char* what) { return next<uint32_t>(what); }
  uint64_t u64(const char* what) { return next<uint64_t>(what); }
  std::span<const uint8_t> bytes(size_t length, const char* what) {
    need_next(length, what);
    std::span<const uint8_t> out(data_ + at_, length);
    at_ += length;
    return out;
  }
  // Moves the position on to the next multiple of `n`, or to the end when that lies past it.
  void align(size_t n) {
    size_t aligned = (at_ + n - 1) / n * n;
    at_ = aligned > size_ ? size_ : aligned;
  }

 private:
  // The value at `offset`, which the caller has checked.
  template <class T>
  T load(size_t offset) const {
    T v;
    std::memcpy(&v, data_ + offset, sizeof(T));
    return v;
  }
  template <class T>
  T value_at(size_t offset, const char* what) const {
    need(offset, sizeof(T), what);
    return load<T>(offset);
  }
  // The position never passes the end, so one compare is the whole check.
  void need_next(size_t length, const char* what) const {
    if (length > size_ - at_) [[unlikely]]
      fail(what, at_, size_);
  }
  template <class T>
  T next(const char* what) {
    need_next(sizeof(T), what);
    T v = load<T>(at_);
    at_ += sizeof(T);
    return v;
  }
  // Out of line and cold, so that a read inlines to its compares and one load; static, so that
  // no reader's address escapes into it and a reader can live in registers.
  [[noreturn, gnu::cold, gnu::noinline]] static void fail(const char* what, size_t offset, size_t size) {
    throw Fault::error(byte_read_fault{what, offset, size});
  }

  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace innkeep
