/*
 * Reads a queue display name in one left-to-right pass. parse_queue_name checks the prefix first,
 * because Reader starts just past it without looking. From there take_key and take_value move the
 * shared offset at_ forward over each pair, and what follows "/new:" becomes the ProgID. A refusal
 * throws with the name and the offset reached.
 */
#include "queue_name.h"

#include <innkeep/case_fold.h>
#include <innkeep/codepage.h>
#include <innkeep/failure.h>
#include <innkeep/hresult.h>

#include <optional>

namespace innkeep::services {
namespace {

constexpr std::u16string_view kPrefix = u"queue:";
constexpr std::u16string_view kNew = u"/new:";

bool starts_with_ignoring_case(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  return true;
}

bool is_blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

class Reader {
 public:
  // name_ is a view, so the caller's text must outlive the Reader.
  explicit Reader(std::u16string_view name) : name_(name), at_(kPrefix.size()) {}

  QueueName parse() {
    QueueName parsed;
    std::optional<std::u16string> computer, label;
    // In "queue:Label=a,/new:X.Y", at_ goes from 6 to 12 past "Label=", to 13 past the value and
    // to 14 past the comma, where the loop ends. "/new:" is looked for only at at_, so one inside
    // a quoted value does not end the list.
    while (!starts_with_ignoring_case(rest(), kNew)) {
      std::u16string_view key = take_key();
      std::optional<std::u16string>& slot = slot_for(key, computer, label);
      if (slot) fail("the key " + to_utf8(key) + " is given twice");
      slot = take_value();
      if (at_ < name_.size() && name_[at_] == u',')
        ++at_;
      else if (!starts_with_ignoring_case(rest(), kNew))
        fail("a comma or \"/new:\" must follow a value");
    }
    at_ += kNew.size();
    std::u16string_view progid = rest();
    if (progid.empty()) fail("no ProgID after \"/new:\"");
    for (char16_t c : progid)
      if (is_blank(c) || c == u',' || c == u'/' || c == u'"' || c == u'=')
        fail("a ProgID cannot hold blanks or separators");
    parsed.computer = computer.value_or(u"");
    parsed.label = label.value_or(u"");
    parsed.progid = std::u16string(progid);
    return parsed;
  }

 private:
  std::u16string_view rest() const { return name_.substr(at_); }

  [[noreturn]] void fail(const std::string& why) const {
    throw Failure(MK_E_SYNTAX, "queue display name \"" + to_utf8(name_) + "\" at " + std::to_string(at_) + ": " + why);
  }

  std::u16string_view take_key() {
    // Takes everything up to the next '=', stray commas included; slot_for then refuses such a key
    // because it matches neither name.
    size_t equals = name_.find(u'=', at_);
    if (equals == std::u16string_view::npos) fail("a key=value pair or \"/new:\" expected");
    std::u16string_view key = name_.substr(at_, equals - at_);
    at_ = equals + 1;
    return key;
  }

  std::optional<std::u16string>& slot_for(std::u16string_view key, std::optional<std::u16string>& computer,
                                          std::optional<std::u16string>& label) const {
    if (equal_ignoring_case(to_utf8(key), "ComputerName")) return computer;
    if (equal_ignoring_case(to_utf8(key), "Label")) return label;
    fail("the key \"" + to_utf8(key) + "\" is not ComputerName or Label");
  }

  std::u16string take_value() {
    if (at_ < name_.size() && name_[at_] == u'"') {
      // There is no escape: the next quote closes the value.
      size_t close = name_.find(u'"', at_ + 1);
      if (close == std::u16string_view::npos) fail("a quoted value is not closed");
      std::u16string value(name_.substr(at_ + 1, close - at_ - 1));
      at_ = close + 1;
      if (value.empty()) fail("an empty value");
      return value;
    }
    size_t end = at_;
    // Any slash ends a bare value, so "a/b" yields "a" and parse then refuses "/b" because it is
    // not "/new:".
    while (end < name_.size() && name_[end] != u',' && name_[end] != u'/') {
      if (is_blank(name_[end]) || name_[end] == u'"' || name_[end] == u'=') {
        // Moves at_ so that the failure reports the offending character, not the start of the
        // value.
        at_ = end;
        fail("a bare value cannot hold blanks, quotes or '='; quote it");
      }
      ++end;
    }
    if (end == at_) fail("an empty value");
    std::u16string value(name_.substr(at_, end - at_));
    at_ = end;
    return value;
  }

  std::u16string_view name_;
  // Counts UTF-16 units and must not pass name_.size(), or substr in rest() throws
  // std::out_of_range.
  size_t at_;
};

}  // namespace

bool is_queue_name(std::u16string_view name) { return starts_with_ignoring_case(name, kPrefix); }

QueueName parse_queue_name(std::u16string_view name) {
  if (!is_queue_name(name)) throw Failure(MK_E_SYNTAX, "not a queue display name: " + to_utf8(name));
  return Reader(name).parse();
}

}  // namespace innkeep::services
