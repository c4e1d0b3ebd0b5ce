/*
 * Turns catalog records that have already been read into printable text; it neither reads nor
 * changes the catalog. text_of picks the vector that belongs to a kind and passes it to lines,
 * which calls the line_of overload for the record type and ends each line with a newline. The
 * table kKinds drives both the words that kind_named accepts and the order in which the whole
 * export runs.
 */
#include "catalog_text.h"

#include <innkeep/guid.h>

#include <array>
#include <utility>

#include "escaped_text.h"

namespace catalog_text {
namespace {

using namespace innkeep::catalog;

std::string quoted(std::string_view text) { return '"' + innkeep::tools::escaped(text) + '"'; }
std::string id(const GUID& guid) { return innkeep::guid_to_string(guid); }
const char* yes_no(bool value) { return value ? "yes" : "no"; }

// Ordinary lookup finds line_of through the header, so a new record type needs its overload
// declared there, ahead of this template. An empty vector gives an empty string, and a kind
// without records therefore prints nothing.
template <typename Record>
std::string lines(const std::vector<Record>& records) {
  std::string text;
  for (const Record& record : records) text += line_of(record) + "\n";
  return text;
}

// The row count is spelled out: raising it without adding a row would leave a pair of
// Kind::applications and an empty word, and the export would print the applications twice.
constexpr std::array<std::pair<Kind, std::string_view>, 5> kKinds{{
    {Kind::applications, "applications"},
    {Kind::components, "components"},
    {Kind::queueable, "queueable"},
    {Kind::event_classes, "event-classes"},
    {Kind::subscriptions, "subscriptions"},
}};

}  // namespace

std::string line_of(const Application& application) {
  return "application " + quoted(application.name) + " activation=" + std::string(word_of(application.activation)) +
         " queued=" + yes_no(application.queued) + " listener=" + yes_no(application.listener) +
         " idle=" + std::to_string(application.idle_seconds);
}

std::string line_of(const Component& component) {
  const Pooling& pool = component.settings.pooling;
  // A disabled pool prints as no, whatever limits it still holds.
  return "component " + id(component.clsid) + " " + quoted(component.name) +
         " application=" + quoted(component.application) + " library=" + id(component.type_library) + " " +
         std::to_string(component.library_major) + "." + std::to_string(component.library_minor) +
         " transaction=" + std::string(word_of(component.settings.transaction)) +
         " pooling=" + (pool.enabled ? std::to_string(pool.minimum) + ".." + std::to_string(pool.maximum) : "no") +
         " object-control=" + yes_no(component.settings.object_control);
}

std::string line_of(const QueueableInterface& queueable) {
  return "queueable " + id(queueable.component) + " " + id(queueable.iid) + " " + quoted(queueable.name);
}

std::string line_of(const EventClass& event_class) {
  return "event-class " + id(event_class.clsid) + " " + id(event_class.iid) + " " + quoted(event_class.interface_name);
}

std::string line_of(const Subscription& subscription) {
  return "subscription " + quoted(subscription.name) + " event-class=" + id(subscription.event_class) +
         " interface=" + id(subscription.iid) + " subscriber=" + id(subscription.subscriber) +
         " enabled=" + yes_no(subscription.enabled) + " order=" + std::to_string(subscription.order);
}

std::optional<Kind> kind_named(std::string_view word) {
  for (const auto& [kind, name] : kKinds)
    if (name == word) return kind;
  return std::nullopt;
}

std::string text_of(const Contents& contents, Kind kind) {
  switch (kind) {
    case Kind::applications: return lines(contents.applications);
    case Kind::components: return lines(contents.components);
    case Kind::queueable: return lines(contents.queueable_interfaces);
    case Kind::event_classes: return lines(contents.event_classes);
    case Kind::subscriptions: return lines(contents.subscriptions);
  }
  // Reached only by a value that is none of the enumerators.
  return {};
}

std::string text_of(const Contents& contents) {
  std::string text;
  for (const auto& [kind, name] : kKinds) text += text_of(contents, kind);
  return text;
}

}  // namespace catalog_text
