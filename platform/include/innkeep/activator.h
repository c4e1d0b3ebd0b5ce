#pragma once
// Activators: the ways a class's object is found. CoGetClassObject asks them in the order of
// their ranks until one serves the class, so each kind of server is an activator of its own, and
// a higher layer (the services' catalog) adds one without com knowing it.
#include <string_view>

#include "activation.h"
#include "threading_model.h"

namespace innkeep {

// Where an activator stands in the order, first asked first. A stand-in is a process's own
// answer for classes, asked before the services' catalog: the platform installs none (a test puts
// the fakes of classes that no registry or catalog knows there).
enum class ActivatorRank { stand_in, catalog, inproc_server, local_server };
constexpr int kActivatorRanks = 4;

struct ClassQuery {
  const CLSID& clsid;
  DWORD context;  // the CLSCTX bits the caller allows
  const IID& iid;
};

// What an activator found: the class object (answering the query's interface) and the apartment
// the class's objects belong in.
struct FoundClass {
  void* object = nullptr;
  ThreadingModel model = ThreadingModel::main;
};

struct Activator {
  ActivatorRank rank;
  DWORD contexts;  // the CLSCTX bits it serves; it is not asked when the caller allows none
  // S_FALSE when the class is not its to serve: the next one is asked. Any other result ends the
  // search; a failure leaves `found` empty.
  HRESULT (*find)(const ClassQuery& query, FoundClass& found);
};

// What CoGetClassObject does, with the threading model of the class found: the activators that
// serve the query's context, asked in order. REGDB_E_CLASSNOTREG when none serves the class.
PLATFORM_API HRESULT find_class_object(const ClassQuery& query, FoundClass& found);
// The same search among the activators ranked after `rank` only: how an activator finds the
// server that it stands in front of (the services' catalog, the module of an installed class).
PLATFORM_API HRESULT find_class_object_after(ActivatorRank rank, const ClassQuery& query, FoundClass& found);

// What the local-server activator does for a class whose server is the program `command` (split
// as a LocalServer32 value is, "-Embedding" appended), whatever the registry says of the class:
// the class object a process offers for it, or the program started and waited for. How the
// services start a server application's host.
PLATFORM_API HRESULT find_local_class_object(const ClassQuery& query, std::string_view command, FoundClass& found);

// Installs an activator at its rank, once at start-up; false when the rank is taken. The
// activator must live as long as the process.
PLATFORM_API bool add_activator(const Activator& activator);

}  // namespace innkeep
