#pragma once
// Ties a call that IAsyncRpcChannelBuffer::Send sent to the ISynchronize it was given: the
// platform's own completion (create_call_completion) takes the call, so that its
// ICancelMethodCalls can end it and its ISynchronize is signalled when it ends; any other
// ISynchronize is held and signalled when the call ends.
#include <innkeep/async_call.h>

#include <memory>

#include "sent_call.h"

namespace innkeep::com {

void attach_completion(ISynchronize* sync, const std::shared_ptr<SentCall>& sent);

}  // namespace innkeep::com
