// The VARIANT wire form on arbitrary bytes, read at each of the first eight offsets (its
// alignment is 8): a VARIANT read ends inside the bytes, and written again it reads back to the
// same bytes. Object references name the one object of a table.
#include <cstdlib>

#include <innkeep/internal/variant_wire.h>

#include "object_table.h"

namespace {

using namespace innkeep::rpc;

void require(bool condition) {
  if (!condition) std::abort();
}

std::vector<uint8_t> written(const VARIANT& value, interface_wire& objects) {
  innkeep::byte_writer w;
  ndr_referent_ids ids;
  write_variant_wire(w, value, ids, objects);
  return std::move(w).bytes();
}

void check(std::span<const uint8_t> bytes, size_t start, wire_test::object_table& objects) {
  ndr_reader r(bytes);
  r.bytes(start, "start");
  VARIANT value;
  try {
    read_variant_wire(r, value, objects);
  } catch (const innkeep::DecodeError&) {
    require(value.vt == VT_EMPTY);
    return;
  }
  require(r.at() <= bytes.size());
  auto once = written(value, objects);
  free_variant_wire(value);
  ndr_reader again(once);
  read_variant_wire(again, value, objects);
  require(again.at() == once.size() && written(value, objects) == once);
  free_variant_wire(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wire_test::object_table objects;
  auto* object = new wire_test::blank_object;
  objects.marshal(object, IID_IUnknown);
  object->Release();
  for (size_t start = 0; start < 8 && start <= size; ++start) check({data, size}, start, objects);
  return 0;
}
