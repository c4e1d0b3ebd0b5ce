#pragma once
// What this process has read from the registry, kept for as long as no connection anywhere has
// committed since (innkeep/internal/store_change_watch.h).
#include <innkeep/internal/store_change_watch.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "registry_store.h"

namespace innkeep::registry {

using store::ChangeMark;
using store::ChangeWatch;

struct NamedEntry {
  KeyId key;
  std::string folded;
  bool operator==(const NamedEntry&) const = default;
};
struct IndexedEntry {
  KeyId key;
  DWORD index;
  bool operator==(const IndexedEntry&) const = default;
};
struct EntryHash {
  size_t operator()(KeyId id) const { return std::hash<KeyId>()(id); }
  size_t operator()(const NamedEntry& e) const {
    return std::hash<std::string>()(e.folded) ^ std::hash<KeyId>()(e.key);
  }
  size_t operator()(const IndexedEntry& e) const { return std::hash<KeyId>()(e.key) * 31 + e.index; }
};

// Answers of earlier calls, each a lookup by its arguments. Absent keys and values are kept
// too: activation asks for optional ones often.
template <class Question, class Answer>
class Memo {
 public:
  const Answer* find(const Question& question) const {
    auto found = answers_.find(question);
    return found == answers_.end() ? nullptr : &found->second;
  }
  void keep(Question question, Answer answer) {
    // Bounded, so a process that walks a large registry does not keep all of it.
    if (answers_.size() >= kLimit) answers_.clear();
    answers_.insert_or_assign(std::move(question), std::move(answer));
  }
  void clear() { answers_.clear(); }

 private:
  static constexpr size_t kLimit = 4096;
  std::unordered_map<Question, Answer, EntryHash> answers_;
};

class ReadCache {
 public:
  // Starts a call that read `mark`: answers kept under another one are dropped.
  void begin(const ChangeMark& mark) {
    if (mark_ != mark) {
      clear();
      mark_ = mark;
    }
  }
  void clear() {
    mark_.reset();
    live.clear();
    children.clear();
    values.clear();
    subkeys_at.clear();
    values_at.clear();
  }
  const std::optional<ChangeMark>& mark() const { return mark_; }

  Memo<KeyId, bool> live;
  Memo<NamedEntry, std::optional<KeyId>> children;
  Memo<NamedEntry, std::optional<Value>> values;
  Memo<IndexedEntry, std::optional<Subkey>> subkeys_at;
  Memo<IndexedEntry, std::optional<Value>> values_at;

 private:
  std::optional<ChangeMark> mark_;
};

}  // namespace innkeep::registry
