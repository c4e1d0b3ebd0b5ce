/*
 * Runs an export server as a child process and speaks to it in lines, each command answered by one
 * line. The server writes its marshaled references to a file named here, and the constructor reads
 * that file only after the server has said "ready". Wrong or late answers are recorded as test
 * failures, not thrown, so a test goes on unless it checks.
 */
#include "cross_process_fixture.h"

#include <innkeep/apartment.h>
#include <innkeep/builtin_classes.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "object_reference.h"
#include "temp_root.h"

namespace innkeep::test {
namespace {

std::string next_reference_file() {
  static int made = 0;
  return temp_root() + "/references-" + std::to_string(++made);
}

std::vector<std::vector<uint8_t>> split_references(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<uint8_t>> references;
  // References lie back to back without a count, so each one's decoded size is the step to the
  // next: sizes 80 and 100 move the offset from 0 to 80 to 180, the end.
  for (size_t at = 0; at < bytes.size();) {
    size_t size = com::decode_object_reference(std::span(bytes).subspan(at)).size;
    references.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(at),
                            bytes.begin() + static_cast<ptrdiff_t>(at + size));
    at += size;
  }
  return references;
}

}  // namespace

// The path must be made before the process starts, as it is one of its arguments; the members'
// declaration order ensures that.
ExportServer::ExportServer(const Served& served)
    : file_(next_reference_file()),
      process_(EXPORT_SERVER_PATH,
               {served.object, served.apartment, served.flags, std::to_string(served.count), file_}) {
  expect("ready");
  if (!::testing::Test::HasFailure()) references_ = split_references(file_);
}

ExportServer::~ExportServer() {
  if (killed_) return;
  process_.close_input();
  // An exception leaving a destructor would end the whole test program, so it becomes a failure
  // instead.
  try {
    EXPECT_EQ(process_.wait(kBound), 0) << "the export server's exit status";
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what();
  }
}

std::vector<uint8_t> ExportServer::reference(size_t index) const {
  if (index < references_.size()) return references_[index];
  ADD_FAILURE() << "the export server wrote no reference " << index;
  return {};
}

void ExportServer::command(const std::string& line, const std::string& answer) {
  process_.write_line(line);
  expect(answer);
}

void ExportServer::expect(const std::string& line) {
  try {
    EXPECT_EQ(process_.read_line(kBound), line);
  } catch (const std::exception& error) {
    ADD_FAILURE() << "waiting for \"" << line << "\" from the export server: " << error.what();
  }
}

void ExportServer::kill() {
  process_.kill();
  process_.wait(kBound);
  // Keeps the destructor from expecting exit status 0 of a killed process.
  killed_ = true;
}

void CrossProcess::SetUp() {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  register_test_proxy_stub();
  ASSERT_EQ(register_builtin_classes(), S_OK);  // the automation marshaler, IReservation's proxy and stub
  quorvath_ = LoadLibraryA(QUORVATH_PATH);
  ASSERT_NE(quorvath_, nullptr);
  auto register_server = reinterpret_cast<HRESULT (*)()>(GetProcAddress(quorvath_, "DllRegisterServer"));
  ASSERT_NE(register_server, nullptr);
  ASSERT_EQ(register_server(), S_OK);
}

void CrossProcess::TearDown() {
  if (quorvath_) FreeLibrary(quorvath_);
  CoUninitialize();
}

}  // namespace innkeep::test
