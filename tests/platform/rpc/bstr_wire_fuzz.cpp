// The BSTR wire form on arbitrary bytes, read at each of the first four offsets: a BSTR read
// ends inside the bytes where its size says, and written again it reads back unit for unit.
#include <cstdlib>
#include <cstring>

#include <innkeep/bstr.h>
#include <innkeep/internal/bstr_wire.h>

namespace {

using namespace innkeep::rpc;

void require(bool condition) {
  if (!condition) std::abort();
}

void check(std::span<const uint8_t> bytes, size_t start) {
  ndr_reader r(bytes);
  r.bytes(start, "start");
  BSTR value = nullptr;
  try {
    value = read_bstr_wire(r);
  } catch (const ndr_error& e) {
    require(e.code() == RPC_X_BAD_STUB_DATA);
    return;
  }
  require(r.at() == bstr_wire_end(start, value) && r.at() <= bytes.size());
  innkeep::byte_writer w;
  ndr_referent_ids ids;
  write_bstr_wire(w, value, ids);
  ndr_reader again(w.bytes());
  BSTR copy = read_bstr_wire(again);
  require((copy == nullptr) == (value == nullptr));
  if (value) {
    require(SysStringByteLen(copy) == SysStringByteLen(value));
    require(std::memcmp(copy, value, SysStringByteLen(value)) == 0);
  }
  SysFreeString(copy);
  SysFreeString(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (size_t start = 0; start < 4 && start <= size; ++start) check({data, size}, start);
  return 0;
}
