#pragma once
// The frame of a local-server program: its command line, its registration switches, and its run
// as a server whose class objects other processes activate, until the shutdown monitor or the
// program itself posts the quit message. A program names its table once:
//
//   FRAME_LOCAL_SERVER((frame::LocalServer{classes, LIBID_ZULOQUENTLib, frame::MessageLoop::plain}))
#include <innkeep/command_line.h>

#include <new>
#include <string_view>

#include "message_loop.h"
#include "server_module.h"

namespace frame {

struct LocalServer {
  ClassEntry* classes;
  const GUID& libid;
  MessageLoop loop;
  // Runs once the class objects are registered, before the loop: a program with a window shows
  // it here. Null for none.
  void (*before_loop)() = nullptr;
};

// The program's main routine on `command_line`: registers or unregisters the program (AppID
// script 100, then its classes and type library) and answers that result, or runs as a server
// and answers S_OK once the quit message has come (and, when the monitor sent it, once what
// requests served after its decision made has gone again).
HRESULT run_local_server(ServerModule& module, const LocalServer& program, std::string_view command_line);

// Registers the class object of every class in the table with the platform, for every client
// (CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE), keeping each cookie in its entry; stops at the
// first failure. Answers how many of the table's first entries were registered.
size_t register_class_objects(ClassEntry* classes);
// Revokes the first `registered` entries' class objects; stops at the first failure.
void revoke_class_objects(ClassEntry* classes, size_t registered);

// The process exit status for the main routine's result. A process hands its parent only the
// low eight bits of its exit code, so a failure whose low byte is 0 exits with 1 instead of
// reading as success.
int exit_status(HRESULT result);

}  // namespace frame

#define FRAME_LOCAL_SERVER(program)                                                          \
  int main() {                                                                               \
    /* Never destroyed: the monitor thread may still wait on it while the process ends. */   \
    alignas(frame::ServerModule) static unsigned char storage[sizeof(frame::ServerModule)];  \
    auto* module = new (storage) frame::ServerModule;                                        \
    frame::set_this_module(*module);                                                         \
    return frame::exit_status(frame::run_local_server(*module, program, GetCommandLineA())); \
  }
