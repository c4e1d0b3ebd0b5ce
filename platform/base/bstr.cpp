/*
 * Allocates, resizes, measures and frees BSTRs on the C heap. The allocating calls all end in
 * allocate, which stores a byte count ahead of the text; the length and free calls step back over
 * that prefix, so they accept only pointers made here.
 */
#include <innkeep/bstr.h>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The allocation holds the 32-bit byte length, the characters and a two-byte NUL; a BSTR
// points at the first character.
constexpr size_t kPrefix = sizeof(uint32_t);

BSTR allocate(const void* source, size_t byte_length) {
  // Keeps the total within 32 bits, so neither the stored length nor the sum for malloc can wrap.
  if (byte_length > std::numeric_limits<uint32_t>::max() - kPrefix - sizeof(OLECHAR) - 1) return nullptr;
  // Round up so an odd byte length still leaves a whole, aligned terminator.
  size_t total = kPrefix + byte_length + sizeof(OLECHAR) + 1;
  auto* block = static_cast<char*>(std::malloc(total));
  if (block == nullptr) return nullptr;
  uint32_t length = static_cast<uint32_t>(byte_length);
  std::memcpy(block, &length, kPrefix);
  char* text = block + kPrefix;
  if (source != nullptr)
    std::memcpy(text, source, byte_length);
  else
    std::memset(text, 0, byte_length);
  // For 3 bytes the zeros cover offsets 3 to 5, which leaves a whole NUL character at offset 4.
  std::memset(text + byte_length, 0, sizeof(OLECHAR) + 1);
  return reinterpret_cast<BSTR>(text);
}

size_t length_of(const OLECHAR* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

char* block_of(BSTR text) { return reinterpret_cast<char*>(text) - kPrefix; }

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  return allocate(text, length_of(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // Widened before multiplying: with a 64-bit size_t, 0x80000000 characters become 0x100000000
  // bytes, which allocate refuses.
  return allocate(text, static_cast<size_t>(length) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length) { return allocate(bytes, length); }

INT SysReAllocString(BSTR* target, const OLECHAR* text) {
  if (target == nullptr) return FALSE;
  BSTR fresh = SysAllocString(text);
  // Null text is no failure: the target is freed and becomes null.
  if (fresh == nullptr && text != nullptr) return FALSE;
  SysFreeString(*target);
  *target = fresh;
  return TRUE;
}

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) {
  if (target == nullptr) return FALSE;
  // `text` may point into *target, so copy before freeing.
  BSTR fresh = SysAllocStringLen(text, length);
  // Even zero characters get a block, so null can only mean a failed allocation; the old string is
  // then kept.
  if (fresh == nullptr) return FALSE;
  SysFreeString(*target);
  *target = fresh;
  return TRUE;
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(block_of(text));
}

UINT SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t length;
  std::memcpy(&length, block_of(text), kPrefix);
  return length;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }
