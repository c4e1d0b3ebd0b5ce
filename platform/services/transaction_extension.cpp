/*
 * Passes a caller's transaction along with its calls as an 18-byte extension. Static
 * initialization registers outgoing, which encodes the current context's transaction; on the
 * serving side served_caller_context decodes those bytes into a new Context.
 */
#include "transaction_extension.h"

#include <innkeep/call_extension.h>
#include <innkeep/failure.h>
#include <innkeep/hresult.h>

#include <cstring>

#include "call_context.h"
#include "transaction.h"

namespace innkeep::services {
namespace {

constexpr uint16_t kVersion = 1;
constexpr size_t kSize = 2 + sizeof(GUID);

// Empty when there is no transaction, which served_caller_context answers with null.
std::vector<uint8_t> outgoing() {
  std::shared_ptr<Context> context = current_context();
  if (!context || !context->transaction) return {};
  return encode_transaction_extension(context->transaction->id());
}

const CallExtension kExtension{kTransactionExtension, &outgoing};
// Must follow kExtension, since initialization within a file runs in order.
const bool added = add_call_extension(kExtension);

}  // namespace

std::vector<uint8_t> encode_transaction_extension(const GUID& transaction) {
  std::vector<uint8_t> bytes(kSize);
  bytes[0] = static_cast<uint8_t>(kVersion & 0xFF);
  bytes[1] = static_cast<uint8_t>(kVersion >> 8);
  std::memcpy(bytes.data() + 2, &transaction, sizeof transaction);
  return bytes;
}

GUID decode_transaction_extension(std::span<const uint8_t> bytes) {
  // Comes first: the indexing and the copy below rely on exactly 18 bytes.
  if (bytes.size() != kSize)
    throw DecodeError(RPC_E_INVALID_EXTENSION, "a transaction extension of " + std::to_string(bytes.size()) +
                                                   " bytes, not " + std::to_string(kSize));
  uint16_t version = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  if (version != kVersion)
    throw DecodeError(RPC_E_INVALID_EXTENSION, "a transaction extension of version " + std::to_string(version));
  GUID transaction{};
  std::memcpy(&transaction, bytes.data() + 2, sizeof transaction);
  return transaction;
}

std::shared_ptr<Context> served_caller_context() {
  std::vector<uint8_t> bytes = served_call_extension(kTransactionExtension);
  if (bytes.empty()) return nullptr;
  // A fresh Context holding only the joined identity; malformed bytes throw instead of passing for
  // no transaction.
  auto caller = std::make_shared<Context>();
  caller->transaction = Transaction::joined(decode_transaction_extension(bytes));
  return caller;
}

}  // namespace innkeep::services
