#pragma once
// The text `catalog list` and `catalog export` print: one line per record, stable so that people
// and tests can compare it. Records come in the catalog's order (applications by name, the rest
// by class identity, subscriptions by name), each kind after the one before it:
//
//   application "Front Desk" activation=server queued=yes listener=yes idle=180
//   component {CLSID} "Name" application="Front Desk" library={LIBID} 1.0 transaction=required
//       pooling=no object-control=no                                  (one line; pooling=2..8 when on)
//   queueable {CLSID} {IID} "IName"
//   event-class {CLSID} {IID} "IName"
//   subscription "Name" event-class={CLSID} interface={IID} subscriber={CLSID} enabled=yes order=0
//
// Texts are quoted and escaped (tools/support/escaped_text.h).
#include <innkeep/internal/catalog.h>

#include <optional>
#include <string>
#include <string_view>

namespace catalog_text {

std::string line_of(const innkeep::catalog::Application& application);
std::string line_of(const innkeep::catalog::Component& component);
std::string line_of(const innkeep::catalog::QueueableInterface& queueable);
std::string line_of(const innkeep::catalog::EventClass& event_class);
std::string line_of(const innkeep::catalog::Subscription& subscription);

// The kinds of record, as `catalog list` names them.
enum class Kind { applications, components, queueable, event_classes, subscriptions };
// nullopt for a word that names no kind.
std::optional<Kind> kind_named(std::string_view word);

// The lines of one kind, or of every kind (the export).
std::string text_of(const innkeep::catalog::Contents& contents, Kind kind);
std::string text_of(const innkeep::catalog::Contents& contents);

}  // namespace catalog_text
