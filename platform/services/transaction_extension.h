#pragma once
// The services' extension of a call: the caller's transaction, so that an object made in another
// process (a server application's host) works in it. Its byte form: a version (u16, 1) and the
// transaction's identity (16 bytes), little-endian.
#include <innkeep/guid.h>
#include <innkeep/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace innkeep::services {

struct Context;

INNKEEP_GUID(kTransactionExtension, 0x3F2C9A41, 0x7B1E, 0x4D0C, 0x9A, 0x57, 0xC2, 0xE1, 0xB8, 0x4F, 0x0D, 0x63);

PLATFORM_API std::vector<uint8_t> encode_transaction_extension(const GUID& transaction);
// Refuses (DecodeError, RPC_E_INVALID_EXTENSION) any other length or version.
PLATFORM_API GUID decode_transaction_extension(std::span<const uint8_t> bytes);

// The context of the caller whose request this thread serves, when it works in a transaction:
// the creator of the objects the request makes. Null otherwise.
std::shared_ptr<Context> served_caller_context();

}  // namespace innkeep::services
