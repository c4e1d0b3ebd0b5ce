#include <frame/local_server.h>
#include <frame/registration.h>
#include <frame/server_switch.h>

#include <innkeep/apartment.h>
#include <innkeep/class_registration.h>
#include <innkeep/module.h>
#include <innkeep/thread.h>

namespace frame {
namespace {

// The AppID script every program carries.
constexpr UINT kAppIdScript = 100;
// How long the program lets its other threads finish once its class objects are revoked.
constexpr DWORD kWindDown = 1000;

HRESULT update_registration(ServerModule& module, ServerSwitch action) {
  const bool registering = action == ServerSwitch::register_server;
  // The AppID script's own result is not part of the answer.
  run_script(module, kAppIdScript, registering);
  if (registering) return register_classes_and_type_library(module);
  unregister_classes_and_type_library(module);
  return S_OK;
}

void serve(ServerModule& module, const LocalServer& program) {
  // A program without its monitor runs on; it only never ends by itself.
  module.start_monitor();
  const size_t registered = register_class_objects(program.classes);
  if (program.before_loop != nullptr) program.before_loop();
  run_message_loop(program.loop);
  revoke_class_objects(program.classes, registered);
  // No new client finds the program now; what late requests made is served until it goes.
  while (module.keep_serving()) run_message_loop(program.loop);
  Sleep(kWindDown);
}

}  // namespace

HRESULT run_local_server(ServerModule& module, const LocalServer& program, std::string_view command_line) {
  CoInitialize(nullptr);
  module.start(GetModuleHandleA(nullptr), program.classes, program.libid);
  HRESULT result = S_OK;
  if (ServerSwitch action = scan_command_line(command_line); action != ServerSwitch::run)
    result = update_registration(module, action);
  else
    serve(module, program);
  module.end();
  CoUninitialize();
  return result;
}

size_t register_class_objects(ClassEntry* classes) {
  size_t registered = 0;
  for (ClassEntry* e = classes; e->clsid != nullptr; ++e, ++registered) {
    IUnknown* factory = nullptr;
    HRESULT hr = e->create_factory(e->create_instance, IID_IUnknown, reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr)) {
      hr = CoRegisterClassObject(*e->clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &e->registration);
      // The platform keeps the factory for as long as it is registered.
      factory->Release();
    }
    if (FAILED(hr)) break;
  }
  return registered;
}

void revoke_class_objects(ClassEntry* classes, size_t registered) {
  for (size_t i = 0; i < registered; ++i)
    if (FAILED(CoRevokeClassObject(classes[i].registration))) return;
}

int exit_status(HRESULT result) {
  const int low_byte = static_cast<int>(static_cast<uint32_t>(result) & 0xFF);
  return FAILED(result) && low_byte == 0 ? 1 : low_byte;
}

}  // namespace frame
