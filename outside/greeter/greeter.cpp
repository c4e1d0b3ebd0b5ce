/*
 * Keeps one owned BSTR and gives callers new ones. PutText replaces the kept copy and GetText
 * copies it out. ExchangeText builds a reply, keeps the sentence through PutText, then swaps it
 * for the reply.
 */
#include "greeter.h"

#include <innkeep/bstr.h>

#include <algorithm>
#include <string_view>

namespace {

constexpr std::u16string_view kReplyOpening = u"Thank you for telling me: ";

// A null text has length 0 and yields an empty string, so a null result means out of memory.
BSTR copy_of(BSTR text) { return SysAllocStringLen(text, SysStringLen(text)); }

BSTR reply_to(BSTR sentence) {
  const auto opening = static_cast<UINT>(kReplyOpening.size());
  const UINT length = SysStringLen(sentence);
  // The opening is 26 units, so a 5-unit sentence asks for 31.
  BSTR reply = SysAllocStringLen(nullptr, opening + length);
  if (reply == nullptr) return nullptr;
  std::copy(kReplyOpening.begin(), kReplyOpening.end(), reply);
  std::copy(sentence, sentence + length, reply + opening);
  return reply;
}

}  // namespace

CGreeter::~CGreeter() { SysFreeString(last_); }

const frame::InterfaceEntry* CGreeter::interfaces() {
  static const frame::InterfaceEntry map[] = {
      frame::entry<CGreeter, IGreeter>(IID_IUnknown),
      frame::entry<CGreeter, IGreeter>(IID_IGreeter),
      frame::end_of_interfaces(),
  };
  return map;
}

HRESULT CGreeter::PutText(BSTR text) {
  // Copying before freeing leaves last_ intact on failure.
  BSTR kept = copy_of(text);
  if (kept == nullptr) return E_OUTOFMEMORY;
  SysFreeString(last_);
  last_ = kept;
  return S_OK;
}

HRESULT CGreeter::GetText(BSTR* text) {
  if (text == nullptr) return E_POINTER;
  *text = copy_of(last_);
  return *text != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CGreeter::ExchangeText(BSTR* text) {
  if (text == nullptr) return E_POINTER;
  // The reply comes first because it can still be freed if PutText fails.
  BSTR reply = reply_to(*text);
  if (reply == nullptr) return E_OUTOFMEMORY;
  if (HRESULT hr = PutText(*text); FAILED(hr)) {
    SysFreeString(reply);
    return hr;
  }
  SysFreeString(*text);
  *text = reply;
  return S_OK;
}
