#pragma once
// CWebPageCache: fetches nothing. GetPage holds its caller until a person dismisses a box on the
// server's desktop, then answers a null page; calls arriving meanwhile run nested in that box.
#include <frame/interface_map.h>
#include <frame/object.h>

#include <Zuloquent.h>

class CWebPageCache : public frame::ObjectRoot<frame::SingleThreaded>, public IWebPageCache {
 public:
  // Aggregated, a query the outer object cannot answer is answered from this class's table.
  static constexpr bool answers_after_outer = true;

  static const char* class_name() { return "CWebPageCache"; }
  static const frame::InterfaceEntry* interfaces();

  // IWebPageCache
  HRESULT STDMETHODCALLTYPE GetPage(BSTR url, BSTR* html_text) override;
};
