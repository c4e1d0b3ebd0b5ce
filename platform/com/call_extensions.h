#pragma once
// The installed call extensions, as the channel writes them into a request's ORPC header and
// the exporter hands them to the thread that serves it.
#include <innkeep/call_extension.h>

#include <vector>

#include "orpc_header.h"

namespace innkeep::com {

// The extensions a request leaving this thread now carries.
std::vector<orpc_extension> outgoing_call_extensions();

// The served request's extensions, for `served_call_extension` while the scope lasts.
class ServedExtensions {
 public:
  explicit ServedExtensions(const std::vector<orpc_extension>& extensions);
  ~ServedExtensions();
  ServedExtensions(const ServedExtensions&) = delete;
  ServedExtensions& operator=(const ServedExtensions&) = delete;

 private:
  const std::vector<orpc_extension>* outer_;
};

}  // namespace innkeep::com
