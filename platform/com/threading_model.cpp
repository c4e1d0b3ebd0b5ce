/*
 * Maps a threading model's name, matched whole and in any letter case, to its enum value; absent
 * text and an unknown name both give main.
 */
#include <innkeep/threading_model.h>

#include <strings.h>

#include <cstring>

namespace innkeep {

ThreadingModel threading_model_from_text(std::optional<std::string_view> text) {
  if (!text) return ThreadingModel::main;
  struct Named {
    const char* name;
    ThreadingModel model;
  };
  static constexpr Named kNames[] = {
      {"Apartment", ThreadingModel::apartment},
      {"Free", ThreadingModel::free},
      {"Both", ThreadingModel::both},
      {"Neutral", ThreadingModel::neutral},
  };
  // Lengths are compared first, so "FreeX" does not match "Free".
  for (const Named& named : kNames)
    if (text->size() == std::strlen(named.name) && strncasecmp(text->data(), named.name, text->size()) == 0)
      return named.model;
  return ThreadingModel::main;
}

}  // namespace innkeep
