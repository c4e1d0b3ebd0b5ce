#pragma once
// What the cross-process tests share: the export server started in the test's root (and so with
// the same registry), the references it wrote, and a client thread in an STA of its own with
// the Reservation's module and the test proxy/stub library registered.
#include <innkeep/module.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <Quorvath.h>

#include "child_process.h"
#include "marshal_fixture.h"

namespace innkeep::test {

// What the server makes and how it hands it out (export_server.cpp says what each word means).
struct Served {
  std::string object = "gate";
  std::string apartment = "sta";
  std::string flags = "normal";
  int count = 1;
};

// An export server that has written its references. Ends with the test: its input closed, or
// killed when it does not end.
class ExportServer {
 public:
  explicit ExportServer(const Served& served);
  ~ExportServer();
  ExportServer(const ExportServer&) = delete;
  ExportServer& operator=(const ExportServer&) = delete;

  const std::string& reference_file() const { return file_; }
  // The file's reference `index` (from 0), and none, with a failure, when it has no such one.
  std::vector<uint8_t> reference(size_t index = 0) const;
  ChildProcess& process() { return process_; }
  // Sends a command and waits for its answer; fails the test on any other line.
  void command(const std::string& line, const std::string& answer);
  // Waits for the next line the server says; fails the test on any other.
  void expect(const std::string& line);
  // Kills it with SIGKILL and waits until it is gone.
  void kill();

 private:
  std::string file_;
  ChildProcess process_;
  std::vector<std::vector<uint8_t>> references_;
  bool killed_ = false;
};

// A server's reference (its first by default) unmarshaled here.
template <class Interface>
ComPtr<Interface> imported(const ExportServer& server, size_t index = 0) {
  ComPtr<Interface> object;
  EXPECT_EQ(unmarshal(server.reference(index), interface_id<Interface>::value, object.ReleaseAndGetVoidAddress()),
            S_OK);
  return object;
}

// The calling thread in an STA with everything the servers' objects need registered in the root.
class CrossProcess : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  HMODULE quorvath_ = nullptr;
};

}  // namespace innkeep::test
