/*
 * Checks the life of registry keys: creating, opening, naming, access rights, closing and
 * deleting, in the narrow and the wide form. A test usually makes keys through the support
 * helpers, calls one function directly and then looks at the result through another handle or
 * through the list of subkeys. The tests that compare whole lists under the classes root need a
 * registry that holds nothing else when they start. Many of them go on after a refused call to
 * show that it changed nothing.
 */
#include <innkeep/registry.h>

#include <gtest/gtest.h>

#include <string>

#include "registry_test_support.h"

namespace {

using innkeep::test::create;
using innkeep::test::Key;
using innkeep::test::read_string;
using innkeep::test::set_string;
using innkeep::test::subkey_names;

TEST(RegistryKeys, CreateReportsDispositionAndOpenFindsTheKey) {
  DWORD disposition = 0;
  Key first;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{X}\\InprocServer32", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            first.out(), &disposition),
            ERROR_SUCCESS);
  // The path has three parts, but the disposition speaks of the last one, the key whose handle is
  // returned.
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  Key second;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{X}\\InprocServer32", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            second.out(), &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_NE(first.get(), second.get());  // every open is a handle of its own

  // Written through one handle and read through another opened afterwards, so both must reach the
  // same stored key.
  set_string(first, nullptr, "/lib/Quorvath.so");
  Key opened;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{X}\\InprocServer32", 0, KEY_READ, opened.out()), ERROR_SUCCESS);
  EXPECT_EQ(read_string(opened, nullptr), "/lib/Quorvath.so");
  // The intermediate keys were created on the way.
  Key middle;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{X}", 0, KEY_READ, middle.out()), ERROR_SUCCESS);
}

TEST(RegistryKeys, MissingKeyIsFileNotFoundAndClearsTheResult) {
  // A value other than null goes in, so the check below shows that the failed call cleared it.
  HKEY key = reinterpret_cast<HKEY>(0x1234);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "NoSuchKey\\Below", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
}

TEST(RegistryKeys, NamesCompareCaseInsensitivelyAndKeepTheirFirstCase) {
  Key created(create(HKEY_CLASSES_ROOT, "Telmundra.Reservation\\CurVer"));
  // The other spelling must open the first key and not make a second one. The value written
  // through this handle is then read through the first.
  Key again(create(HKEY_CLASSES_ROOT, "TELMUNDRA.reservation\\curver"));
  set_string(again, nullptr, "Telmundra.Reservation.1");
  EXPECT_EQ(read_string(created, nullptr), "Telmundra.Reservation.1");
  // One entry, spelled as it was first created: the later call in capitals does not rename it.
  EXPECT_EQ(subkey_names(HKEY_CLASSES_ROOT), std::vector<std::string>{"Telmundra.Reservation"});
  // Letters beyond ASCII fold too.
  Key accented(create(HKEY_CLASSES_ROOT, "Ärger\\Ωmega\\Жук"));
  Key folded;
  // Each part of this path has its case turned round, in Latin, Greek and Cyrillic letters, so
  // folding only ASCII would not find it.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "äRGER\\ωMEGA\\жУК", 0, KEY_READ, folded.out()), ERROR_SUCCESS);
}

TEST(RegistryKeys, ClassesRootIsMachineSoftwareClasses) {
  // The key is made by its full path under the machine root and then opened from the classes root,
  // which must be the same place and not a copy.
  Key through_machine(create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\AppID\\Zuloquent.EXE"));
  set_string(through_machine, "AppID", "{B1ACF4F9-1864-44BD-9AC2-B40B9F80364F}");
  Key through_classes;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "appid\\zuloquent.exe", 0, KEY_READ, through_classes.out()),
            ERROR_SUCCESS);
  EXPECT_EQ(read_string(through_classes, "AppID"), "{B1ACF4F9-1864-44BD-9AC2-B40B9F80364F}");

  Key classes_key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\classes", 0, KEY_READ, classes_key.out()), ERROR_SUCCESS);
  EXPECT_EQ(subkey_names(classes_key), subkey_names(HKEY_CLASSES_ROOT));
  // The name keeps its capitals although the key was also opened as "Software".
  EXPECT_EQ(subkey_names(HKEY_LOCAL_MACHINE), std::vector<std::string>{"SOFTWARE"});
}

TEST(RegistryKeys, EmptySubkeyOpensTheKeyItself) {
  Key parent(create(HKEY_CLASSES_ROOT, "Kelvadine.ReservationTransfer"));
  set_string(parent, nullptr, "ReservationTransfer Class");
  // A null subkey and an empty one mean the same here: a new handle to the parent itself.
  for (const char* same : {static_cast<const char*>(nullptr), ""}) {
    Key key;
    ASSERT_EQ(RegOpenKeyExA(parent, same, 0, KEY_READ, key.out()), ERROR_SUCCESS);
    EXPECT_EQ(read_string(key, nullptr), "ReservationTransfer Class");
  }
}

TEST(RegistryKeys, MalformedPathsAreRefusedAndCreateNothing) {
  // The limit is 255 characters for one part of a path, so 256 is the first length refused. In the
  // last row \xC3 starts a two-byte UTF-8 sequence, and the U after it cannot complete one.
  struct Case {
    std::string path;
    LONG expected;
  } cases[] = {
      {"\\Leading", ERROR_INVALID_NAME},
      {"Double\\\\Backslash", ERROR_INVALID_NAME},
      {"\\", ERROR_INVALID_NAME},
      {std::string(256, 'k'), ERROR_INVALID_PARAMETER},
      {"Bad\xC3UTF8", ERROR_NO_UNICODE_TRANSLATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, c.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              c.expected);
    EXPECT_EQ(key, nullptr);
  }
  // "Double" is a good name by itself, yet it was not created either: a path must be found good as
  // a whole before its first part is made.
  EXPECT_TRUE(subkey_names(HKEY_CLASSES_ROOT).empty());
  // A name of exactly 255 characters and one trailing backslash are fine.
  Key longest(create(HKEY_CLASSES_ROOT, (std::string(255, 'k') + "\\").c_str()));
  // The trailing backslash is dropped and does not count towards the 255 characters.
  EXPECT_EQ(subkey_names(HKEY_CLASSES_ROOT), std::vector<std::string>{std::string(255, 'k')});
}

TEST(RegistryKeys, ReadOnlyHandleRefusesEveryWrite) {
  Key writable(create(HKEY_CLASSES_ROOT, "Ostrupel.ReservationBilling\\CLSID"));
  set_string(writable, nullptr, "{9EDF6B8F-EBF3-48AA-82DD-8F320B83265C}");
  Key reader;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Ostrupel.ReservationBilling", 0, KEY_READ, reader.out()), ERROR_SUCCESS);
  // The size of this array includes the NUL, so the stored string is terminated.
  const BYTE data[] = "x";
  HKEY child = nullptr;
  EXPECT_EQ(RegSetValueExA(reader, "Name", 0, REG_SZ, data, sizeof data), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(reader, nullptr), ERROR_ACCESS_DENIED);
  // The subkey does not exist yet, so the call would have to write. The same function succeeds
  // further down, where the subkey is already there.
  EXPECT_EQ(RegCreateKeyExA(reader, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(child, nullptr);
  // Deleting a subkey is judged by the rights of the handle it is named from, so a reader may not
  // delete what lies below it.
  EXPECT_EQ(RegDeleteKeyA(reader, "CLSID"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeA(reader, nullptr), ERROR_ACCESS_DENIED);
  // Opening an existing subkey through a read-only handle is not a write.
  Key existing;
  EXPECT_EQ(RegCreateKeyExA(reader, "CLSID", 0, nullptr, 0, KEY_READ, nullptr, existing.out(), nullptr), ERROR_SUCCESS);
  EXPECT_EQ(read_string(existing, nullptr), "{9EDF6B8F-EBF3-48AA-82DD-8F320B83265C}");
  // The same single subkey shows that the refused create and deletes left the key as it was.
  EXPECT_EQ(subkey_names(reader), std::vector<std::string>{"CLSID"});

  // A handle for writing only may not read.
  Key writer;
  // The rights are separate: this handle can store a value that it may not read back.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Ostrupel.ReservationBilling\\CLSID", 0, KEY_WRITE, writer.out()),
            ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(writer, nullptr, nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetValueExA(writer, "Name", 0, REG_SZ, data, sizeof data), ERROR_SUCCESS);
}

TEST(RegistryKeys, BadAndClosedHandlesAreInvalid) {
  // Held as a plain HKEY because the test closes it itself and goes on using the stale value.
  HKEY key = create(HKEY_CLASSES_ROOT, "Closing");
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  HKEY bogus = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0xDEAD0));
  // A closed handle, one that was not handed out, a null one and a predefined root that this
  // registry does not carry must all be refused in the same way.
  for (HKEY bad : {key, bogus, static_cast<HKEY>(nullptr), HKEY_CURRENT_USER}) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(bad));
    HKEY out = nullptr;
    DWORD size = 0;
    char name[8];
    DWORD name_size = sizeof name;
    EXPECT_EQ(RegOpenKeyExA(bad, "x", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(bad, nullptr, nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegSetValueExA(bad, nullptr, 0, REG_BINARY, nullptr, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegEnumKeyExA(bad, 0, name, &name_size, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteTreeA(bad, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(bad), ERROR_INVALID_HANDLE);
  }
  // The predefined keys are always open; closing one changes nothing.
  EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
  Key still(create(HKEY_CLASSES_ROOT, "StillThere"));
  EXPECT_NE(still.get(), nullptr);
}

TEST(RegistryKeys, KeyDeletedUnderAnOpenHandleSaysSo) {
  // The handle is opened before its parent is deleted. It stays a known handle, so the calls below
  // report a deleted key and not an invalid handle.
  Key doomed(create(HKEY_CLASSES_ROOT, "Doomed\\Child"));
  ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Doomed"), ERROR_SUCCESS);
  DWORD size = 0;
  const BYTE data[] = "x";
  HKEY child = nullptr;
  EXPECT_EQ(RegQueryValueExA(doomed, nullptr, nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueExA(doomed, "v", 0, REG_SZ, data, sizeof data), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCreateKeyExA(doomed, "Grandchild", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
            ERROR_KEY_DELETED);
  // A key of the same name made afterwards is another key: the old handle stays dead.
  Key reborn(create(HKEY_CLASSES_ROOT, "Doomed\\Child"));
  EXPECT_EQ(RegQueryValueExA(doomed, nullptr, nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  // Taken out of its holder so that the test can close it and see the result: a handle to a
  // deleted key must still be closed, and closing it succeeds.
  HKEY handle = doomed.detach();
  EXPECT_EQ(RegCloseKey(handle), ERROR_SUCCESS);
}

TEST(RegistryKeys, DeleteKeyRemovesOnlyALeafKeyWithItsValues) {
  Key parent(create(HKEY_CLASSES_ROOT, "CLSID\\{Y}\\Programmable"));
  // The value does not stand in the way of the deletion below; only a subkey does.
  set_string(parent, "Named", "v");
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{Y}"), ERROR_ACCESS_DENIED);  // it has a subkey
  // The handle in parent is still open, and that does not stop the deletion. The path may be
  // written in another case.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "clsid\\{y}\\PROGRAMMABLE"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{Y}\\Programmable"), ERROR_FILE_NOT_FOUND);
  // A null subkey is refused here, although an empty one names the handle's own key, as the end of
  // this test shows.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, nullptr), ERROR_INVALID_PARAMETER);
  // Recreated, the key starts without the old value.
  Key again(create(HKEY_CLASSES_ROOT, "CLSID\\{Y}\\Programmable"));
  DWORD size = 0;
  // The key is there again but its value is not, so the error is about the missing value.
  EXPECT_EQ(RegQueryValueExA(again, "Named", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // Removed again so that {Y} has no subkey left and can itself be deleted below.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{Y}\\Programmable"), ERROR_SUCCESS);
  // An empty subkey deletes the key of the handle itself, given the right to.
  Key reader;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{Y}", 0, KEY_READ, reader.out()), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(reader, ""), ERROR_ACCESS_DENIED);
  Key itself;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{Y}", 0, KEY_ALL_ACCESS, itself.out()), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(itself, ""), ERROR_SUCCESS);
  // The deletion went through this very handle, which from now on refers to a deleted key.
  EXPECT_EQ(RegQueryValueExA(itself, nullptr, nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  // CLSID stays although its last subkey is gone: deleting a key does not clear away empty
  // parents.
  EXPECT_EQ(subkey_names(HKEY_CLASSES_ROOT), std::vector<std::string>{"CLSID"});
}

TEST(RegistryKeys, DeleteTreeRemovesEverythingBelowAndLeavesSiblings) {
  // One key has levels below it, and another differs only by the ending ".1", so the deletion must
  // match a whole name and not just its beginning.
  for (const char* path : {"Zuloquent.WebPageCache\\CLSID", "Zuloquent.WebPageCache\\CurVer\\Deep\\Deeper",
                           "Zuloquent.WebPageCache.1\\CLSID"}) {
    Key key(create(HKEY_CLASSES_ROOT, path));
    set_string(key, nullptr, path);
  }
  ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "ZULOQUENT.WEBPAGECACHE"), ERROR_SUCCESS);
  EXPECT_EQ(subkey_names(HKEY_CLASSES_ROOT), std::vector<std::string>{"Zuloquent.WebPageCache.1"});
  // The tree went with its top key, so a second deletion finds nothing to delete.
  EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Zuloquent.WebPageCache"), ERROR_FILE_NOT_FOUND);

  // Without a subkey the key itself stays, emptied of values and subkeys.
  Key sibling(create(HKEY_CLASSES_ROOT, "Zuloquent.WebPageCache.1"));
  set_string(sibling, nullptr, "WebPageCache Class");
  // A null subkey means the contents of the handle's key. RegDeleteKeyA above refuses the same
  // argument.
  ASSERT_EQ(RegDeleteTreeA(sibling, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(subkey_names(sibling).empty());
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(sibling, nullptr, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // The emptied key is still listed under its parent.
  EXPECT_EQ(subkey_names(HKEY_CLASSES_ROOT), std::vector<std::string>{"Zuloquent.WebPageCache.1"});
}

TEST(RegistryKeys, PredefinedKeysCannotBeDeleted) {
  // Gives the trees below something to lose, so a deletion that was refused only after it had
  // begun would show.
  Key entry(create(HKEY_CLASSES_ROOT, "AppID\\Pindrawell.EXE"));
  // SOFTWARE is not predefined itself, but the classes root lies inside it, so deleting it would
  // take a predefined key along.
  EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED);
  // Nothing was lost on the way.
  EXPECT_EQ(subkey_names(HKEY_CLASSES_ROOT), std::vector<std::string>{"AppID"});
  // Emptying the classes root itself is allowed.
  EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(subkey_names(HKEY_CLASSES_ROOT).empty());
}

TEST(RegistryKeys, WideCallsReachTheSameKeys) {
  Key wide;
  DWORD disposition = 0;
  // Made through the wide call, with letters outside ASCII and a surrogate pair. The narrow open
  // below must find it in UTF-8 and with the omega in the other case.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Interface\\{Ω-😀}", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, wide.out(),
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  Key narrow;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "interface\\{ω-😀}", 0, KEY_READ, narrow.out()), ERROR_SUCCESS);
  // 0xD800 is the first half of a surrogate pair, and the b after it is not a second half. The
  // text therefore has no UTF-8 form and is refused, not repaired.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  HKEY bad = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, lone, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &bad, nullptr),
            ERROR_NO_UNICODE_TRANSLATION);
  // Deletes only the last key of the path. Interface stays behind, and the next call removes it.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"INTERFACE\\{Ω-😀}"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"Interface"), ERROR_SUCCESS);
  // The empty list also shows that the refused name created nothing.
  EXPECT_TRUE(subkey_names(HKEY_CLASSES_ROOT).empty());
}

}  // namespace
