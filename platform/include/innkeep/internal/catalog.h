#pragma once
// The COM+ catalog (root/catalog.db): applications, the components installed in them with their
// settings, the queueable interfaces of components, event classes and their subscriptions. Every
// write is one store transaction, so a refused command changes nothing; a refusal is a Failure
// whose message names what was wrong.
#include <innkeep/guid.h>
#include <innkeep/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace innkeep::catalog {

// Where an application's components run: in the creating process, or in a host process of the
// application's own.
enum class Activation { library, server };

// How a component takes part in its creator's transaction.
enum class TransactionSetting { not_supported, supported, required, requires_new };

struct Application {
  std::string name;  // unique without regard to case
  Activation activation = Activation::library;
  bool queued = false;          // its queueable interfaces may be called through a queue
  bool listener = false;        // its host reads the application's queue
  uint32_t idle_seconds = 180;  // how long a server application's host lives without work
};

struct Pooling {
  bool enabled = false;
  uint32_t minimum = 0;
  uint32_t maximum = 1;
};

// What an administrator may change of an installed component.
struct ComponentSettings {
  TransactionSetting transaction = TransactionSetting::not_supported;
  Pooling pooling;
  bool object_control = false;  // the services call the object's IObjectControl around activations
};

// A change of some of a component's settings; what is unset stays as it is.
struct SettingsChange {
  std::optional<TransactionSetting> transaction;
  std::optional<Pooling> pooling;
  std::optional<bool> object_control;
};

struct Component {
  CLSID clsid{};
  std::string name;  // the class's name in its type library
  std::string application;
  GUID type_library{};  // the library that describes the class, and its version
  uint16_t library_major = 0;
  uint16_t library_minor = 0;
  ComponentSettings settings;
};

struct QueueableInterface {
  CLSID component{};
  IID iid{};
  std::string name;
};

// An installed component whose objects the services make: calls on its interface go to its
// subscriptions.
struct EventClass {
  CLSID clsid{};
  IID iid{};
  std::string interface_name;
};

struct Subscription {
  std::string name;  // unique without regard to case
  CLSID event_class{};
  IID iid{};
  CLSID subscriber{};  // an installed component
  bool enabled = true;
  int64_t order = 0;  // deliveries go in ascending order, then by name
};

// The whole catalog, each list sorted: applications by name, the rest by class identity (and
// subscriptions by name).
struct Contents {
  std::vector<Application> applications;
  std::vector<Component> components;
  std::vector<QueueableInterface> queueable_interfaces;
  std::vector<EventClass> event_classes;
  std::vector<Subscription> subscriptions;
};

// What one installation adds: components, the queueable interfaces among theirs, and the event
// classes among them.
struct Installation {
  std::vector<Component> components;
  std::vector<QueueableInterface> queueable_interfaces;
  std::vector<EventClass> event_classes;
};

// The words the catalog's text uses for settings ("library", "requires-new", ...), and back;
// nullopt for a word it does not know.
PLATFORM_API std::string_view word_of(Activation activation);
PLATFORM_API std::string_view word_of(TransactionSetting setting);
PLATFORM_API std::optional<Activation> activation_named(std::string_view word);
PLATFORM_API std::optional<TransactionSetting> transaction_named(std::string_view word);

PLATFORM_API Contents read_contents();
PLATFORM_API std::optional<Application> find_application(std::string_view name);
PLATFORM_API std::optional<Component> find_component(REFCLSID clsid);
// The installed component `reference` names: its {CLSID}, or its class's name (without regard to
// case) when exactly one installed class has it. Refuses any other reference.
PLATFORM_API Component component_named(std::string_view reference);
PLATFORM_API std::optional<EventClass> find_event_class(REFCLSID clsid);

// What activation needs of an installed class, read in one transaction.
struct Configuration {
  Component component;
  Activation activation = Activation::library;  // its application's
  bool event_class = false;
};
// Whether the root has a catalog: activation asks first, so that a root is not given one by it.
PLATFORM_API bool catalog_exists();
// Nullopt for a class that is not installed.
PLATFORM_API std::optional<Configuration> configuration_of(REFCLSID clsid);
// The enabled subscriptions to one event interface, in delivery order.
PLATFORM_API std::vector<Subscription> deliveries(REFCLSID event_class, REFIID iid);

PLATFORM_API void create_application(const Application& application);
// Removes the application with its components and everything that refers to them.
PLATFORM_API void delete_application(std::string_view name);
// Adds the installation's records, all or nothing: a class already installed refuses the whole.
PLATFORM_API void install(const Installation& installation);
PLATFORM_API void configure_component(REFCLSID clsid, const SettingsChange& change);
PLATFORM_API void remove_component(REFCLSID clsid);
// The subscriber must be an installed component that is no event class, and its class must
// implement the event class's interface.
PLATFORM_API void add_subscription(const Subscription& subscription);
PLATFORM_API void enable_subscription(std::string_view name, bool enabled);
PLATFORM_API void remove_subscription(std::string_view name);

}  // namespace innkeep::catalog
