// The registry's file: several processes writing at once, a damaged or foreign file, and a
// process whose root changes.
#include <innkeep/registry.h>
#include <innkeep/registry_tree.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "registry_process.h"
#include "registry_test_support.h"
#include "temp_root.h"

namespace {

using innkeep::test::create;
using innkeep::test::Key;
using innkeep::test::read_string;
using innkeep::test::set_string;

std::filesystem::path registry_file() { return std::filesystem::path(innkeep::test::temp_root()) / "registry.db"; }

// Six writers with 150 values each must leave 6 * 150 = 900 distinct names under one key; a write
// lost to a race shows up as a smaller count.
TEST(RegistryStore, ConcurrentWritersFromSeveralProcessesLoseNothing) {
  constexpr int kWriters = 6;
  constexpr int kValuesEach = 150;
  std::string helper = innkeep::test::sibling_program("registry_writer");
  std::string count = std::to_string(kValuesEach);
  std::vector<pid_t> children;
  // All start on a root with no registry file yet, so they also race to create it.
  ASSERT_FALSE(std::filesystem::exists(registry_file()));
  // All writers are started before the first is waited for, otherwise they would run one after
  // another and never contend.
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = innkeep::test::spawn(helper, {"Shared\\Values", "writer" + std::to_string(w), count});
    ASSERT_GT(pid, 0) << helper;
    children.push_back(pid);
  }
  // EXPECT instead of ASSERT, so one failed writer does not keep the others from being waited for.
  for (pid_t pid : children) EXPECT_EQ(innkeep::test::wait_for_exit(pid, 120), 0);

  Key key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Shared\\Values", 0, KEY_READ, key.out()), ERROR_SUCCESS);
  std::vector<std::string> names = innkeep::test::value_names(key);
  EXPECT_EQ(names.size(), static_cast<size_t>(kWriters * kValuesEach));
  for (int w = 0; w < kWriters; ++w) {
    // Steps of 37 sample the indexes 0, 37, 74, 111 and 148 of each writer, enough to tie names to
    // their own numbers without reading all 900.
    for (int i = 0; i < kValuesEach; i += 37) {
      std::string name = "writer" + std::to_string(w) + "-" + std::to_string(i);
      DWORD value = 0, size = sizeof value;
      ASSERT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
                ERROR_SUCCESS)
          << name;
      EXPECT_EQ(value, static_cast<DWORD>(i));
    }
  }
  // Every writer creates the same key path, so racing creators must end up sharing one "Shared"
  // key, not adding duplicates.
  EXPECT_EQ(innkeep::test::subkey_names(HKEY_CLASSES_ROOT), std::vector<std::string>{"Shared"});
}

TEST(RegistryStore, ThreadsOfOneProcessWriteAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kValuesEach = 100;
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the vector never grows, so no lock is needed; the
  // main thread reads the codes after the joins.
  std::vector<LONG> failures(kThreads, ERROR_SUCCESS);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      // A thread stops at its first failure, which keeps that error code from being overwritten by
      // a later success.
      for (int i = 0; i < kValuesEach && failures[t] == ERROR_SUCCESS; ++i) {
        // The key is created or opened again for every value, so handle opening and closing
        // contend between threads as well as the writes.
        HKEY key = nullptr;
        failures[t] =
            RegCreateKeyExA(HKEY_CLASSES_ROOT, "Threads", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (failures[t] != ERROR_SUCCESS) break;
        std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
        failures[t] = RegSetValueExA(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(name.data()),
                                     static_cast<DWORD>(name.size()));
        RegCloseKey(key);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<LONG>(kThreads, ERROR_SUCCESS));
  Key key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Threads", 0, KEY_READ, key.out()), ERROR_SUCCESS);
  EXPECT_EQ(innkeep::test::value_names(key).size(), static_cast<size_t>(kThreads * kValuesEach));
}

// The child writes through a handle it inherited over fork, then the parent reads that value and
// writes again, showing that its own connection survived the child's use and exit.
TEST(RegistryStore, ForkedChildUsesAConnectionOfItsOwn) {
  Key key(create(HKEY_CLASSES_ROOT, "Forked"));
  set_string(key, "parent", "before");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child must not drive the parent's SQLite connection; it writes through its own.
    const BYTE data[] = "child";
    LONG rc = RegSetValueExA(key, "child", 0, REG_SZ, data, sizeof data);
    // _exit skips destructors and exit handlers, so the child neither closes the parent's objects
    // nor carries on as a second test runner.
    _exit(rc == ERROR_SUCCESS ? 0 : 1);
  }
  EXPECT_EQ(innkeep::test::wait_for_exit(child, 60), 0);
  EXPECT_EQ(read_string(key, "child"), "child");
  set_string(key, "parent", "after");
  EXPECT_EQ(read_string(key, "parent"), "after");
}

// A failed read fails the test and, if nothing was stored, returns 0, so the expectation inside is
// what tells a missing value from a stored 0.
DWORD read_number(HKEY key, const char* name) {
  DWORD value = 0, size = sizeof value;
  EXPECT_EQ(RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS)
      << name;
  return value;
}

// Covers three kinds of kept answer that another process makes stale: a value (99 becomes 1), an
// absence (w-0 appears) and a listing (one name becomes three).
TEST(RegistryStore, ReadsSeeWhatAnotherProcessWroteSince) {
  Key key(create(HKEY_CLASSES_ROOT, "Watched"));
  const DWORD mine = 99;
  ASSERT_EQ(RegSetValueExA(key, "w-1", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mine), sizeof mine), ERROR_SUCCESS);
  // Read twice each, so that the answers are ones this process has kept.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(read_number(key, "w-1"), mine);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "w-0", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(innkeep::test::value_names(key), std::vector<std::string>{"w-1"});
  }
  // The helper writes w-0, w-1 and w-2, each holding its own index, so it overwrites this
  // process's w-1.
  pid_t writer = innkeep::test::spawn(innkeep::test::sibling_program("registry_writer"), {"Watched", "w", "3"});
  ASSERT_GT(writer, 0);
  ASSERT_EQ(innkeep::test::wait_for_exit(writer, 60), 0);
  EXPECT_EQ(read_number(key, "w-0"), 0u);
  EXPECT_EQ(read_number(key, "w-1"), 1u);
  EXPECT_EQ(innkeep::test::value_names(key), (std::vector<std::string>{"w-0", "w-1", "w-2"}));
}

TEST(RegistryStore, KeyDeletedByAnotherProcessIsDeletedUnderAnOpenHandle) {
  Key child(create(HKEY_CLASSES_ROOT, "Doomed\\Child"));
  set_string(child, nullptr, "here");
  // Asking twice lets the second pass be answered from what the first one kept, which the deletion
  // below must then invalidate.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(read_string(child, nullptr), "here");
    EXPECT_EQ(innkeep::test::subkey_names(HKEY_CLASSES_ROOT), std::vector<std::string>{"Doomed"});
  }
  pid_t deleter = fork();
  ASSERT_GE(deleter, 0);
  // The deletion runs in a forked child, so this process learns of it only through the registry's
  // file.
  if (deleter == 0) _exit(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Doomed") == ERROR_SUCCESS ? 0 : 1);
  ASSERT_EQ(innkeep::test::wait_for_exit(deleter, 60), 0);
  DWORD size = 0;
  // The open handle reports that its key was deleted, whereas opening the same path anew reports
  // that nothing is there.
  EXPECT_EQ(RegQueryValueExA(child, nullptr, nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  HKEY again = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Doomed\\Child", 0, KEY_READ, &again), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(innkeep::test::subkey_names(HKEY_CLASSES_ROOT).empty());
}

// A valid SQLite file with somebody else's table. The ASSERTs need a void function and on failure
// leave only this helper, not the calling test.
void make_foreign_database(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE guests(name TEXT); INSERT INTO guests VALUES('Ada');", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

// Each case must fail with ERROR_BADDB and leave the bytes as they were, so a file that is not a
// registry is never overwritten or repaired. The second case has a correct 16-byte SQLite header,
// so looking at the header alone would not catch it.
TEST(RegistryStore, DamagedOrForeignFileIsRefusedUntouched) {
  struct Case {
    const char* what;
    std::string bytes;  // empty: a foreign SQLite database
  } cases[] = {
      {"garbage", std::string("this is not a database at all\n") + std::string(4000, '\x5A')},
      {"database header over garbage", std::string("SQLite format 3\0", 16) + std::string(4080, '\xFF')},
      {"foreign database", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file of the previous case goes first; otherwise the foreign database would be opened
    // over leftover garbage.
    std::filesystem::remove(registry_file());
    if (c.bytes.empty()) {
      make_foreign_database(registry_file());
    } else {
      // The temporary stream closes at the end of this statement, so the bytes are in the file
      // before they are read back as the reference.
      std::ofstream(registry_file(), std::ios::binary) << c.bytes;
    }
    std::string before = innkeep::test::file_contents(registry_file());
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_BADDB);
    EXPECT_EQ(key, nullptr);
    // The detail text has to name the file, since the error code alone does not say which one was
    // refused.
    EXPECT_NE(innkeep::registry_failure_detail().find(registry_file().string()), std::string::npos)
        << innkeep::registry_failure_detail();
    DWORD size = 0;
    // A plain read must be refused as well, not just the creating call above.
    EXPECT_EQ(RegQueryValueExA(HKEY_CLASSES_ROOT, nullptr, nullptr, nullptr, nullptr, &size), ERROR_BADDB);
    EXPECT_EQ(innkeep::test::file_contents(registry_file()), before);
  }
  // Once the file is gone, the same process gets a fresh registry.
  std::filesystem::remove(registry_file());
  Key key(create(HKEY_CLASSES_ROOT, "CLSID"));
  EXPECT_NE(key.get(), nullptr);
  // A success after the failures must also clear the detail, or a later reader would be told of a
  // problem that is over.
  EXPECT_TRUE(innkeep::registry_failure_detail().empty());
}

TEST(RegistryStore, KeysLoopedByADamagedFileEndInAnErrorNotAHang) {
  Key a(create(HKEY_CLASSES_ROOT, "LoopA"));
  Key b(create(a, "LoopB"));
  set_string(b, "v", "x");
  // The damage is done through a separate SQLite connection, because the Reg* calls offer no way
  // to give a key another parent.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(registry_file().c_str(), &db), SQLITE_OK);
  // Waits up to ten seconds for a lock held by another connection instead of failing at once with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db, 10000);
  // LoopA becomes a child of its own child.
  ASSERT_EQ(sqlite3_exec(db, "UPDATE keys SET parent = (SELECT id FROM keys WHERE name = 'LoopB') WHERE name = 'LoopA'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  innkeep::RegistryTree tree;
  // Walking down from LoopA now gives LoopB, then LoopA again without end, so the reader has to
  // notice the loop and report it.
  EXPECT_EQ(innkeep::read_registry_tree(a, nullptr, tree), ERROR_REGISTRY_CORRUPT);
  // A null subkey deletes what lies below the handle's key and keeps the key itself, so the handle
  // can still be listed afterwards; here the walk must also end despite the loop.
  EXPECT_EQ(RegDeleteTreeA(a, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(innkeep::test::subkey_names(a).empty());
}

TEST(RegistryStore, FollowsTheRootWhenItChanges) {
  std::string first = innkeep::test::temp_root();
  // The second root lies inside the first but gets a registry file of its own.
  std::string second = first + "/other-root";
  Key in_first(create(HKEY_CLASSES_ROOT, "WhereAmI"));
  set_string(in_first, nullptr, "first");

  ASSERT_EQ(setenv("INNKEEP_ROOT", second.c_str(), 1), 0);
  HKEY missing = nullptr;
  // The same path is absent here, so neither the old connection nor an answer kept from the first
  // root may be used.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "WhereAmI", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  DWORD size = 0;
  // A handle opened on another root's registry is not valid here.
  EXPECT_EQ(RegQueryValueExA(in_first, nullptr, nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  {
    // The inner scope closes this handle while the second root is still set, since a handle
    // belongs to the registry it was opened on.
    Key in_second(create(HKEY_CLASSES_ROOT, "WhereAmI"));
    set_string(in_second, nullptr, "second");
  }
  EXPECT_TRUE(std::filesystem::exists(second + "/registry.db"));

  ASSERT_EQ(setenv("INNKEEP_ROOT", first.c_str(), 1), 0);
  Key again;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "WhereAmI", 0, KEY_READ, again.out()), ERROR_SUCCESS);
  // The second root holds a key of the same name with the text "second", so reading "first" proves
  // which file answered.
  EXPECT_EQ(read_string(again, nullptr), "first");
  // Back on its own registry, the first handle works again.
  EXPECT_EQ(read_string(in_first, nullptr), "first");
}

// Keys are created in mixed case and asked for in lower case; the tree must report paths as they
// were stored, not as they were asked for.
TEST(RegistryStore, TreeIsReadInStoredCaseAndOrder) {
  Key cls(create(HKEY_CLASSES_ROOT, "CLSID\\{B8EDD5E0-0BA2-4C16-B30D-DA6EA5679E49}"));
  set_string(cls, nullptr, "Reservation Class");
  Key server(create(cls, "InprocServer32"));
  set_string(server, "ThreadingModel", "Apartment");
  // The default value is written after ThreadingModel yet expected before it below, because its
  // name is empty and sorts first; the order of writing does not count.
  set_string(server, nullptr, "/lib/Quorvath.so");
  // The unnamed Key closes its handle at once; the key itself stays in the registry, with no
  // values.
  Key(create(cls, "Programmable"));
  innkeep::RegistryTree tree;
  ASSERT_EQ(innkeep::read_registry_tree(HKEY_CLASSES_ROOT, "clsid\\{b8edd5e0-0ba2-4c16-b30d-da6ea5679e49}", tree),
            ERROR_SUCCESS);
  EXPECT_EQ(tree.path, "CLSID\\{B8EDD5E0-0BA2-4C16-B30D-DA6EA5679E49}");
  ASSERT_EQ(tree.values.size(), 1u);
  // 17 characters plus the terminating NUL make 18: the tree carries the stored bytes, not a
  // trimmed string.
  EXPECT_EQ(tree.values[0].data, std::string("Reservation Class", 18));
  ASSERT_EQ(tree.subkeys.size(), 2u);
  EXPECT_EQ(tree.subkeys[0].path, "CLSID\\{B8EDD5E0-0BA2-4C16-B30D-DA6EA5679E49}\\InprocServer32");
  ASSERT_EQ(tree.subkeys[0].values.size(), 2u);
  EXPECT_EQ(tree.subkeys[0].values[0].name, "");
  EXPECT_EQ(tree.subkeys[0].values[1].name, "ThreadingModel");
  EXPECT_EQ(tree.subkeys[1].path, "CLSID\\{B8EDD5E0-0BA2-4C16-B30D-DA6EA5679E49}\\Programmable");
  EXPECT_EQ(innkeep::read_registry_tree(HKEY_CLASSES_ROOT, "CLSID\\{nothing}", tree), ERROR_FILE_NOT_FOUND);
}

}  // namespace
