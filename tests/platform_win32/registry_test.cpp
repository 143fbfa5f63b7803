// The registry API: keys found without regard to case and kept as created, values of every
// type byte for byte, the size protocol, enumeration, deletion rules, access rights, and
// handles whose key has gone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "tests/platform_win32/test_support.h"

namespace {

using norvane::test::RegistryTest;
using norvane::test::SzBytes;

// Owns one registry handle and closes it on destruction. Copying is disabled because two copies
// would close the same handle twice.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Gives API calls the slot to write the new handle into. Nothing held before is closed, so a Key
  // should receive at most one successful open; after a failed one that left it null it can be
  // used again.
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The defaults give full access on a non-volatile key, so tests name only what they vary. A null
// disposition means the caller does not care whether the key was new.
LSTATUS Create(HKEY parent, const std::u16string& path, Key& key, DWORD* disposition = nullptr,
               REGSAM sam = KEY_ALL_ACCESS, DWORD options = REG_OPTION_NON_VOLATILE) {
  return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, options, sam, nullptr, key.out(),
                         disposition);
}

// Passes exactly the bytes given and adds no terminator, which lets tests store strings that are
// odd-sized or unterminated.
LSTATUS SetBytes(HKEY key, const WCHAR* name, DWORD type, const std::string& bytes) {
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                        static_cast<DWORD>(bytes.size()));
}

// The value's type and bytes, or the failure.
struct Read {
  LSTATUS status;
  DWORD type;
  std::string bytes;
};

// Asks for the size first, then fetches into a buffer of that size. If the first call fails, its
// status comes back with no bytes, so callers that expect an error compare status alone.
Read Query(HKEY key, const WCHAR* name) {
  Read r{ERROR_SUCCESS, 0, {}};
  DWORD size = 0;
  r.status = RegQueryValueExW(key, name, nullptr, &r.type, nullptr, &size);
  if (r.status != ERROR_SUCCESS) return r;
  std::vector<BYTE> data(size);
  r.status = RegQueryValueExW(key, name, nullptr, &r.type, data.data(), &size);
  r.bytes.assign(reinterpret_cast<char*>(data.data()), size);
  return r;
}

// Walks the indices from 0 until the call fails, so the result is in enumeration order, which the
// callers compare.
std::vector<std::u16string> SubkeyNames(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    // Room for the longest key name accepted, 255 characters, plus the terminator.
    WCHAR name[256];
    DWORD chars = 256;
    LSTATUS status = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) {
      // Running out of items is the one proper end. This is EXPECT and not ASSERT because ASSERT
      // returns without a value, which a function returning a vector does not allow.
      EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
      return names;
    }
    names.emplace_back(name, chars);
  }
}

TEST_F(RegistryTest, KeysAreFoundWithoutRegardToCaseAndKeepTheirCase) {
  Key first;
  DWORD disposition = 0;
  // One call creates all three levels of the path; the disposition speaks of the last one.
  ASSERT_EQ(Create(HKEY_CLASSES_ROOT, u"CLSID\\{AbC}\\InprocServer32", first, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));

  Key second;
  // Differs from the first path in case and by a trailing backslash, and must still reach the same
  // key.
  ASSERT_EQ(Create(HKEY_CLASSES_ROOT, u"clsid\\{ABC}\\INPROCSERVER32\\", second, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  // Written through one handle and read through the other, which shows that both name one key and
  // not two that differ in case.
  ASSERT_EQ(SetBytes(second.get(), nullptr, REG_SZ, SzBytes(u"/lib/x.so")), ERROR_SUCCESS);
  EXPECT_EQ(Query(first.get(), u"").bytes, SzBytes(u"/lib/x.so"));

  Key clsid;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"cLsId", 0, KEY_READ, clsid.out()), ERROR_SUCCESS);
  // The spelling of the first creation stays, although the second call wrote "{ABC}".
  EXPECT_EQ(SubkeyNames(clsid.get()), std::vector<std::u16string>{u"{AbC}"});
  EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT), std::vector<std::u16string>{u"CLSID"});

  Key missing;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{nothing}", 0, KEY_READ, missing.out()),
            ERROR_FILE_NOT_FOUND);
  // A failed open leaves the handle null, so the destructor has nothing to close.
  EXPECT_EQ(missing.get(), nullptr);
}

TEST_F(RegistryTest, ValuesOfEveryTypeKeepTheirBytes) {
  Key key;
  ASSERT_EQ(Create(HKEY_CLASSES_ROOT, u"Values", key), ERROR_SUCCESS);
  // Named objects, because the table copies their raw memory to get the data in the machine's byte
  // order.
  const DWORD dword = 0xDEADBEEF;
  const uint64_t qword = 0x0123456789ABCDEFULL;
  // The type is a label and does not shape the data: a two-byte REG_DWORD, a three-byte REG_SZ and
  // a type with no name all have to come back unchanged. "multi" is the strings "a" and "bc" and
  // the empty string that ends the list, 12 bytes. Names must differ by more than case, or one
  // entry would replace another. Keep "text" first, since cases[0] is used below.
  struct Case {
    const WCHAR* name;
    DWORD type;
    std::string bytes;
  } cases[] = {
      {u"text", REG_SZ, SzBytes(u"t\u00EBst \u65E5\u672C \U0001F3B5")},
      {u"unterminated", REG_SZ, std::string("a\0b\0", 4)},
      {u"odd bytes", REG_SZ, std::string("abc", 3)},
      {u"inner null", REG_SZ, SzBytes(std::u16string(u"a\0b", 3))},
      {u"unpaired surrogate", REG_SZ, SzBytes(u"\xD800x")},
      {u"expand", REG_EXPAND_SZ, SzBytes(u"%SystemRoot%\\x")},
      {u"binary", REG_BINARY, std::string("\0\x01\xFF\0", 4)},
      {u"empty binary", REG_BINARY, ""},
      {u"dword", REG_DWORD, std::string(reinterpret_cast<const char*>(&dword), 4)},
      {u"short dword", REG_DWORD, std::string("\x01\x02", 2)},
      {u"qword", REG_QWORD, std::string(reinterpret_cast<const char*>(&qword), 8)},
      {u"multi", REG_MULTI_SZ, std::string("a\0\0\0b\0c\0\0\0\0\0", 12)},
      {u"empty multi", REG_MULTI_SZ, std::string("\0\0", 2)},
      {u"multi without end", REG_MULTI_SZ, std::string("a\0", 2)},
      {u"none", REG_NONE, ""},
      {u"unnamed type", 0x1234, "xyz"},
      {u"", REG_SZ, SzBytes(u"the default value")},
      {u"\u00C9t\u00E9", REG_SZ, SzBytes(u"non-ASCII name")},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SetBytes(key.get(), c.name, c.type, c.bytes), ERROR_SUCCESS);
  }
  // Read back through a fresh handle, so from the file.
  Key again;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"VALUES", 0, KEY_READ, again.out()), ERROR_SUCCESS);
  for (const Case& c : cases) {
    // Names the entry in a failure message, since the assertions in this loop are the same for
    // every case.
    SCOPED_TRACE(norvane::test::Narrow(c.name));
    Read r = Query(again.get(), c.name);
    ASSERT_EQ(r.status, ERROR_SUCCESS);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.bytes, c.bytes);
  }
  // A null name is the default value, and value names ignore case too.
  EXPECT_EQ(Query(again.get(), nullptr).bytes, SzBytes(u"the default value"));
  EXPECT_EQ(Query(again.get(), u"TEXT").bytes, cases[0].bytes);
  // Setting again replaces type and data under the name first given.
  ASSERT_EQ(SetBytes(key.get(), u"TeXt", REG_DWORD, std::string(4, '\0')), ERROR_SUCCESS);
  // Read through a handle opened before the change, so an open handle must show what was later
  // written through another one.
  Read replaced = Query(again.get(), u"text");
  EXPECT_EQ(replaced.type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(replaced.bytes, std::string(4, '\0'));
}

TEST_F(RegistryTest, QueryValueSizeProtocol) {
  Key key;
  ASSERT_EQ(Create(HKEY_CLASSES_ROOT, u"K", key), ERROR_SUCCESS);
  const std::string bytes = SzBytes(u"Both");  // 10 bytes
  ASSERT_EQ(SetBytes(key.get(), u"ThreadingModel", REG_SZ, bytes), ERROR_SUCCESS);

  DWORD type = 0;
  DWORD size = 0;
  // A null buffer turns the call into a size question: it succeeds and does not report
  // ERROR_MORE_DATA, although nothing could be copied.
  EXPECT_EQ(RegQueryValueExW(key.get(), u"ThreadingModel", nullptr, &type, nullptr, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // Without the size pointer too: just "does it exist".
  EXPECT_EQ(RegQueryValueExW(key.get(), u"ThreadingModel", nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);

  BYTE buffer[16];
  // A fill pattern that differs from the data, so a write beyond the value's 10 bytes can be seen.
  std::memset(buffer, 0xAA, sizeof buffer);
  // One byte less than the value needs, the closest failing case.
  size = 9;
  EXPECT_EQ(RegQueryValueExW(key.get(), u"ThreadingModel", nullptr, &type, buffer, &size),
            ERROR_MORE_DATA);
  // On ERROR_MORE_DATA size is raised from 9 to the 10 required, so a caller can allocate and try
  // again.
  EXPECT_EQ(size, 10u);
  size = sizeof buffer;
  EXPECT_EQ(RegQueryValueExW(key.get(), u"ThreadingModel", nullptr, &type, buffer, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 10), bytes);
  EXPECT_EQ(buffer[10], 0xAA);  // nothing written past the value

  EXPECT_EQ(RegQueryValueExW(key.get(), u"Missing", nullptr, &type, buffer, &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(key.get(), nullptr, nullptr, &type, nullptr, &size),
            ERROR_FILE_NOT_FOUND);  // no default value was set
  // A buffer without a size is refused because its capacity is unknown; leaving out both, as
  // above, is fine.
  EXPECT_EQ(RegQueryValueExW(key.get(), u"ThreadingModel", nullptr, &type, buffer, nullptr),
            ERROR_INVALID_PARAMETER);
  // The reserved pointer itself must be null; pointing it at a zero is still an error.
  DWORD reserved = 0;
  EXPECT_EQ(RegQueryValueExW(key.get(), u"ThreadingModel", &reserved, &type, nullptr, &size),
            ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, SetValueWCreatesTheSubkeyAndStoresTheWholeString) {
  Key key;
  ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"CLSID", key.out()), ERROR_SUCCESS);
  // The size argument is ignored, as on Windows: the string and its terminator are stored.
  ASSERT_EQ(RegSetValueW(key.get(), u"{X}\\InprocServer32", REG_SZ, u"/lib/m.so", 3),
            ERROR_SUCCESS);
  Key server;
  ASSERT_EQ(RegOpenKeyExW(key.get(), u"{x}\\inprocserver32", 0, KEY_READ, server.out()),
            ERROR_SUCCESS);
  Read r = Query(server.get(), nullptr);
  EXPECT_EQ(r.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(r.bytes, SzBytes(u"/lib/m.so"));

  // A null subkey name addresses the key of the handle itself and sets its default value.
  ASSERT_EQ(RegSetValueW(key.get(), nullptr, REG_SZ, u"Classes", 0), ERROR_SUCCESS);
  EXPECT_EQ(Query(key.get(), u"").bytes, SzBytes(u"Classes"));
  // This older call takes only REG_SZ, and it needs a string to store.
  EXPECT_EQ(RegSetValueW(key.get(), nullptr, REG_BINARY, u"x", 2), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueW(key.get(), nullptr, REG_SZ, nullptr, 0), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, EnumerationOrderAndBuffers) {
  Key key;
  ASSERT_EQ(Create(HKEY_CLASSES_ROOT, u"E", key), ERROR_SUCCESS);
  // Created out of order and in mixed case: sorting by raw character codes would put "C" and
  // "Delta" ahead of "a".
  for (const char16_t* name : {u"b", u"C", u"a", u"Delta"}) {
    // Scoped to the loop body, so each new key's handle is closed before the next one is created.
    Key sub;
    ASSERT_EQ(Create(key.get(), name, sub), ERROR_SUCCESS);
  }
  // Keys come in name order, case ignored.
  EXPECT_EQ(SubkeyNames(key.get()), (std::vector<std::u16string>{u"a", u"b", u"C", u"Delta"}));

  WCHAR name[8];
  // Going in, chars counts the terminator; coming out, it does not. "Delta" therefore needs 6 and
  // reports 5.
  DWORD chars = 5;  // "Delta" needs 6 with its terminator
  EXPECT_EQ(RegEnumKeyExW(key.get(), 3, name, &chars, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  chars = 6;
  // Filled with text beforehand, so that the checks below prove the class was set to an empty
  // string and not merely left alone.
  WCHAR keyClass[4] = {u'x', u'x', 0, 0};
  DWORD classChars = 4;
  FILETIME time{1, 1};
  EXPECT_EQ(RegEnumKeyExW(key.get(), 3, name, &chars, nullptr, keyClass, &classChars, &time),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Delta");
  EXPECT_EQ(chars, 5u);
  EXPECT_EQ(classChars, 0u);
  EXPECT_EQ(keyClass[0], 0);
  // Four subkeys have the indices 0 to 3, so 4 is the first one past the end.
  EXPECT_EQ(RegEnumKeyExW(key.get(), 4, name, &chars, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);

  // Values come in name order too, case ignored.
  ASSERT_EQ(SetBytes(key.get(), u"zeta", REG_SZ, SzBytes(u"1")), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(key.get(), u"Alpha", REG_BINARY, "\x01\x02\x03"), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(key.get(), u"beta", REG_SZ, SzBytes(u"22")), ERROR_SUCCESS);
  DWORD type = 0;
  BYTE data[8];
  DWORD size = sizeof data;
  chars = 8;
  // In sorted order the values are Alpha 0, beta 1 and zeta 2, whatever the order they were set
  // in. "1" with its terminator takes 4 bytes.
  ASSERT_EQ(RegEnumValueW(key.get(), 2, name, &chars, nullptr, &type, data, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, chars), u"zeta");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 4u);
  chars = 8;
  // The name fits here but the three bytes of "Alpha" do not; the error must still report the size
  // needed.
  size = 2;
  EXPECT_EQ(RegEnumValueW(key.get(), 0, name, &chars, nullptr, &type, data, &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 3u);
  chars = 8;
  // As with a query, a null data pointer asks for the size and succeeds, and the name and type are
  // filled in as usual.
  EXPECT_EQ(RegEnumValueW(key.get(), 0, name, &chars, nullptr, &type, nullptr, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, chars), u"Alpha");
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(size, 3u);
  chars = 8;
  // Data and size can both be left out when just the names are wanted.
  ASSERT_EQ(RegEnumValueW(key.get(), 1, name, &chars, nullptr, &type, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, chars), u"beta");
  chars = 4;  // "beta" needs 5 with its terminator
  EXPECT_EQ(RegEnumValueW(key.get(), 1, name, &chars, nullptr, &type, nullptr, nullptr),
            ERROR_MORE_DATA);
  chars = 8;
  EXPECT_EQ(RegEnumValueW(key.get(), 3, name, &chars, nullptr, &type, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, DeleteKeyRefusesKeysWithSubkeys) {
  Key leaf;
  ASSERT_EQ(Create(HKEY_CLASSES_ROOT, u"Top\\Middle\\Leaf", leaf), ERROR_SUCCESS);
  // A key that still has a subkey cannot be deleted, at whatever depth; deletion works from the
  // leaves up.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Top\\Middle"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Top"), ERROR_ACCESS_DENIED);
  Key still;
  // The refusals must have removed nothing on the way, so the deepest key still opens.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Top\\Middle\\Leaf", 0, KEY_READ, still.out()),
            ERROR_SUCCESS);

  // Deletion ignores case, and the handle still open in leaf does not prevent it.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"top\\middle\\LEAF"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Top\\Middle\\Leaf"), ERROR_FILE_NOT_FOUND);
  // A missing parent gives the same answer as a missing last component.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Nowhere\\Leaf"), ERROR_FILE_NOT_FOUND);
  // An empty name deletes the key the handle names; a root is never deleted.
  Key middle;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Top\\Middle", 0, KEY_ALL_ACCESS, middle.out()),
            ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(middle.get(), u""), ERROR_SUCCESS);
  // The empty string names the root itself, which is denied, whereas a null name is an invalid
  // argument.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, nullptr), ERROR_INVALID_PARAMETER);
  // Deleting "Middle" through its own handle leaves the parent in place.
  EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT), std::vector<std::u16string>{u"Top"});

  Key values;
  // "Top" still exists, so this opens it and does not make a new key.
  ASSERT_EQ(Create(HKEY_CLASSES_ROOT, u"Top", values), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(values.get(), u"v", REG_SZ, SzBytes(u"x")), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(values.get(), u"V"), ERROR_SUCCESS);
  // The value "v" was already removed as "V", so the original spelling now finds nothing.
  EXPECT_EQ(RegDeleteValueW(values.get(), u"v"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Query(values.get(), u"v").status, ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, HandleOfADeletedKeyAnswersKeyDeleted) {
  Key old;
  ASSERT_EQ(Create(HKEY_CLASSES_ROOT, u"Gone", old), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(old.get(), u"v", REG_SZ, SzBytes(u"x")), ERROR_SUCCESS);
  // Deleted by path while the handle in old stays open, which is the situation the calls below
  // examine.
  ASSERT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Gone"), ERROR_SUCCESS);

  Key sub;
  WCHAR name[8];
  DWORD chars = 8;
  // Reading a value that existed before the deletion must report the lost key and not a missing
  // value.
  EXPECT_EQ(Query(old.get(), u"v").status, ERROR_KEY_DELETED);
  EXPECT_EQ(SetBytes(old.get(), u"v", REG_SZ, SzBytes(u"y")), ERROR_KEY_DELETED);
  // Creating below a deleted key must fail as well; if it succeeded, it would bring the parent
  // path back.
  EXPECT_EQ(Create(old.get(), u"Sub", sub), ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumKeyExW(old.get(), 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteValueW(old.get(), u"v"), ERROR_KEY_DELETED);
  // Nothing was brought back by those calls.
  EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT), std::vector<std::u16string>{});
}

TEST_F(RegistryTest, BadHandlesAreRefused) {
  Key closed;
  ASSERT_EQ(Create(HKEY_CLASSES_ROOT, u"K", closed), ERROR_SUCCESS);
  // Keeps the raw handle value for use after closing. The slot inside closed is then set to null,
  // so that its destructor does not close the handle a second time.
  HKEY stale = closed.get();
  ASSERT_EQ(RegCloseKey(stale), ERROR_SUCCESS);
  *closed.out() = nullptr;
  // A handle already closed, null, a number that was not handed out here, and a value that is
  // sign-extended through LONG, giving 0xFFFFFFFF80000003 where pointers have 64 bits.
  for (HKEY bad : {stale, static_cast<HKEY>(nullptr), reinterpret_cast<HKEY>(0x5555),
                   reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(0x80000003)))}) {
    // The calls that take it fail, so k stays null and can be passed to one after another.
    Key k;
    EXPECT_EQ(RegCloseKey(bad), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Create(bad, u"X", k), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExW(bad, u"X", 0, KEY_READ, k.out()), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetBytes(bad, u"v", REG_SZ, SzBytes(u"x")), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Query(bad, u"v").status, ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteKeyW(bad, u"X"), ERROR_INVALID_HANDLE);
  }
  // In contrast to the handles above, closing a predefined root is accepted.
  EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
}

TEST_F(RegistryTest, AccessRightsOfTheHandleAreEnforced) {
  Key created;
  ASSERT_EQ(Create(HKEY_CLASSES_ROOT, u"Rights\\Existing", created), ERROR_SUCCESS);
  Key reader;
  // A handle for reading only; the refusals that follow come from the rights it was opened with,
  // since the key itself can be written through other handles.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Rights", 0, KEY_READ, reader.out()),
            ERROR_SUCCESS);
  Key sub;
  EXPECT_EQ(SetBytes(reader.get(), u"v", REG_SZ, SzBytes(u"x")), ERROR_ACCESS_DENIED);
  // No value "v" exists yet, so the answer shows that rights are checked before the value is
  // looked up.
  EXPECT_EQ(RegDeleteValueW(reader.get(), u"v"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Create(reader.get(), u"New", sub), ERROR_ACCESS_DENIED);
  // Opening what exists needs no right to create.
  EXPECT_EQ(Create(reader.get(), u"existing", sub), ERROR_SUCCESS);

  Key writer;
  // Can set values and nothing else, the reverse of the reader.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Rights", 0, KEY_SET_VALUE, writer.out()),
            ERROR_SUCCESS);
  EXPECT_EQ(SetBytes(writer.get(), u"v", REG_SZ, SzBytes(u"x")), ERROR_SUCCESS);
  // The value was stored just above, so this refusal is about the handle's rights; the reader
  // finds it on the next line.
  EXPECT_EQ(Query(writer.get(), u"v").status, ERROR_ACCESS_DENIED);
  EXPECT_EQ(Query(reader.get(), u"v").status, ERROR_SUCCESS);
}

TEST_F(RegistryTest, MalformedPathsAreRefused) {
  // One character over the limit; 255 is accepted further down.
  const std::u16string tooLong(256, u'k');
  // A leading separator, an empty component, an overlong component and an unpaired surrogate. A
  // single trailing backslash is not in this list: the first test shows that it is accepted.
  for (const std::u16string& path :
       {std::u16string(u"\\Leading"), std::u16string(u"Double\\\\Slash"), tooLong,
        std::u16string(u"Bad\xDC00Name")}) {
    Key k;
    EXPECT_EQ(Create(HKEY_CLASSES_ROOT, path, k), ERROR_INVALID_PARAMETER);
    // Opening reports the malformed path too, and does not fall back on ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, k.out()),
              ERROR_INVALID_PARAMETER);
  }
  Key longest;
  EXPECT_EQ(Create(HKEY_CLASSES_ROOT, std::u16string(255, u'k'), longest), ERROR_SUCCESS);
  // With no place to put the new handle the call is refused, although the path is valid.
  EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"K", 0, nullptr, 0, KEY_READ, nullptr, nullptr,
                            nullptr),
            ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, RootsAreSeparateTrees) {
  Key user;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Norvane", user), ERROR_SUCCESS);
  Key k;
  // The key made under the current user must not show up under the other roots, while the last
  // check finds it again in its own tree.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Software", 0, KEY_READ, k.out()),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, k.out()),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\norvane", 0, KEY_READ, k.out()),
            ERROR_SUCCESS);
}

}  // namespace
