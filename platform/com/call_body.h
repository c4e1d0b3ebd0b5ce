#pragma once
// The pieces the hand-written calls' bodies share in NDR: an interface id as an argument, and
// the HRESULT that ends every reply. Private to com.
#include <innkeep/byte_reader.h>
#include <innkeep/byte_writer.h>
#include <innkeep/guid.h>
#include <innkeep/hresult.h>

#include <cstring>

namespace innkeep::com {

inline void write_iid(byte_writer& out, const IID& iid) {
  out.align(4);
  out.raw(&iid, sizeof iid);
}

template <class Fault>
IID read_iid(byte_reader<Fault>& in) {
  in.align(4);
  IID iid;
  std::memcpy(&iid, in.bytes(sizeof iid, "interface id").data(), sizeof iid);
  return iid;
}

inline void write_result(byte_writer& out, HRESULT result) {
  out.align(4);
  out.u32(static_cast<uint32_t>(result));
}

template <class Fault>
HRESULT read_result(byte_reader<Fault>& in) {
  in.align(4);
  return static_cast<HRESULT>(in.u32("HRESULT"));
}

}  // namespace innkeep::com
