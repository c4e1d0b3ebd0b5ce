#pragma once
// Every window of every process of the root, as the desktop shows them, and what a person can
// do to them. Changes bump a version that the page's event stream and waits watch.
#include <innkeep/packet_connection.h>
#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace innkeep::desktop {

// One connected process. send() is safe from any thread; false once the process is gone.
class Process {
 public:
  Process(UniqueFd fd, pid_t pid);
  pid_t pid() const { return pid_; }
  bool send(const nlohmann::json& message);
  // The process's next message's payload; nothing once it has gone. Throws PacketError.
  std::optional<std::string> receive();
  // Ends the connection: a receive() waiting in another thread returns.
  void disconnect() { connection_.shutdown(); }
  std::string program() const;
  void set_program(std::string program);

 private:
  PacketConnection connection_;
  const pid_t pid_;
  mutable std::mutex mutex_;
  std::string program_;
};

// A person's request that cannot be done: the HTTP status to answer and why.
class ActionError : public std::runtime_error {
 public:
  ActionError(int http_status, const std::string& what) : std::runtime_error(what), status(http_status) {}
  int status;
};

class WindowStore {
 public:
  // Messages from a process (already checked by parse_process_message).
  void receive(const std::shared_ptr<Process>& process, const nlohmann::json& message);
  // The process has gone: its windows go with it.
  void forget(const std::shared_ptr<Process>& process);

  nlohmann::json list() const;
  uint64_t version() const;
  // Waits until the version differs from `seen`, the store stops, or the time passes.
  uint64_t wait_change(uint64_t seen, std::chrono::milliseconds limit) const;
  // The newest window whose caption is `caption` and whose text contains `text`.
  std::optional<nlohmann::json> find(const std::string& caption, const std::string& text) const;

  // What a person does. `window` is a window id or a caption (the newest window with it);
  // `control` a button's text or a control id; "close", unless a button has that text, is the
  // title bar's close box.
  nlohmann::json click(const std::string& window, const std::string& control);
  // The title bar's close box.
  nlohmann::json close(const std::string& window);
  nlohmann::json type(const std::string& window, const std::string& control, const std::string& text);
  nlohmann::json answer(const std::string& window, const std::string& word);

  void stop();
  bool stopped() const;

 private:
  struct Entry {
    int64_t id;
    std::shared_ptr<Process> process;
    int64_t handle;
    nlohmann::json window;
  };
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<int64_t, Entry> windows_;
  int64_t next_id_ = 1;
  uint64_t version_ = 0;
  bool stopped_ = false;

  Entry* entry_for(const std::shared_ptr<Process>& process, int64_t handle);
  Entry& resolve(const std::string& window);
  nlohmann::json describe(const Entry& entry) const;
  nlohmann::json answer_box(Entry& entry, int result);
  nlohmann::json close_box(Entry& entry);
  nlohmann::json command(Entry& entry, int command_id);
  void bump();
};

}  // namespace innkeep::desktop
