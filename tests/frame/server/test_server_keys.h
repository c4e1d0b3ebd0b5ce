#pragma once
// What the test program's registration writes under HKEY_CLASSES_ROOT, and the checks that it
// is all there or all gone.
#include <filesystem>
#include <string>

namespace frame::test {

extern const std::string kClassKey;
extern const std::string kAppIdKey;
extern const std::string kProgramAppIdKey;
extern const std::string kLibraryKey;

bool key_exists(const std::string& path);

// Every key and value the program `program` registers, with its own path where it names one.
void expect_registered(const std::filesystem::path& program);
// None of the program's keys.
void expect_unregistered();

}  // namespace frame::test
