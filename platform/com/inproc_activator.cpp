// In-process servers: HKCR\CLSID\{clsid}\InprocServer32 names the module that serves the class
// and, in its ThreadingModel value, the apartment the class's objects belong in.
#include <innkeep/activator.h>
#include <innkeep/guid.h>

#include "inproc_servers.h"
#include "registry_text.h"

namespace innkeep::com {
namespace {

HRESULT find(const ClassQuery& query, FoundClass& found) {
  std::string key = "CLSID\\" + guid_to_string(query.clsid) + "\\InprocServer32";
  std::optional<std::string> path = registry_text(HKEY_CLASSES_ROOT, key);
  if (!path || path->empty()) return S_FALSE;
  std::optional<std::string> model = registry_text(HKEY_CLASSES_ROOT, key, "ThreadingModel");
  HRESULT hr = get_inproc_class_object(*path, query.clsid, query.iid, &found.object);
  if (SUCCEEDED(hr)) found.model = threading_model_from_text(model);
  return hr;
}

const Activator kInprocServers{ActivatorRank::inproc_server, CLSCTX_INPROC_SERVER, true, &find};
const bool installed = add_activator(kInprocServers);

}  // namespace
}  // namespace innkeep::com
