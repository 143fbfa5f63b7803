// The recursive registry key delete.
#include "module_test_support.h"
#include "platform/dshow/register.h"
#include "registry_probe.h"

namespace {

// Exercises EliminateSubKey against a registry seeded through the probe helpers and then inspects
// what is left. Seeding has to come first, because a missing key counts as success and a delete
// that did nothing would otherwise look right. The last test deletes inside a child process that
// sees the registry read-only and brings its findings back as text, where an empty string means no
// complaint.
class EliminateSubKeyTest : public norvane::test::RegistryTest {};

TEST_F(EliminateSubKeyTest, DeletesTheKeyWithEverythingBelowItAndNothingBeside) {
  const char16_t* written[] = {
      u"Tree\\Doomed\\A\\B\\C", u"Tree\\Doomed\\A\\D", u"Tree\\Doomed\\E", u"Tree\\Doomed",
      u"Tree\\Kept\\F",         u"TreeSibling",
  };
  for (const char16_t* path : written) {
    ASSERT_EQ(probe::SetString(path, u"value", u"data"), ERROR_SUCCESS);
  }
  // Many children on one level: each pass takes the first until none is left.
  for (int i = 0; i < 40; ++i) {
    // The two letters keep all 40 names distinct: i = 0 gives childAa, 25 gives childZa, 26 gives
    // childAb and 39 gives childNb.
    ASSERT_EQ(probe::SetString(u"Tree\\Doomed\\Many\\child" + std::u16string(1, u'A' + i % 26) +
                                   std::u16string(1, u'a' + i / 26),
                               nullptr, u"x"),
              ERROR_SUCCESS);
  }

  EXPECT_EQ(EliminateSubKey(HKEY_CLASSES_ROOT, u"Tree\\Doomed"), S_OK);
  EXPECT_FALSE(probe::KeyExists(u"Tree\\Doomed"));
  EXPECT_EQ(probe::Value(u"Tree\\Kept\\F", u"value"), u"data");
  EXPECT_TRUE(probe::KeyExists(u"Tree"));
  EXPECT_TRUE(probe::KeyExists(u"TreeSibling"));

  // Through an open parent key as well.
  HKEY tree = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Tree", 0, KEY_ALL_ACCESS, &tree), ERROR_SUCCESS);
  // Only the named subkey goes; the parent handle stays open and is closed by the caller.
  EXPECT_EQ(EliminateSubKey(tree, u"Kept"), S_OK);
  RegCloseKey(tree);
  EXPECT_FALSE(probe::KeyExists(u"Tree\\Kept"));
  EXPECT_TRUE(probe::KeyExists(u"Tree"));
}

TEST_F(EliminateSubKeyTest, AMissingKeyIsDoneAndAnEmptyNameIsRefused) {
  ASSERT_EQ(probe::SetString(u"Present", nullptr, u"x"), ERROR_SUCCESS);
  EXPECT_EQ(EliminateSubKey(HKEY_CLASSES_ROOT, u"Absent"), S_OK);
  EXPECT_EQ(EliminateSubKey(HKEY_CLASSES_ROOT, u"Absent\\Below"), S_OK);
  // An empty subkey name addresses the parent key itself in the registry API, so accepting it
  // would aim the delete at all of HKEY_CLASSES_ROOT. Present must survive both refusals.
  EXPECT_EQ(EliminateSubKey(HKEY_CLASSES_ROOT, u""), E_FAIL);
  EXPECT_EQ(EliminateSubKey(HKEY_CLASSES_ROOT, nullptr), E_FAIL);
  EXPECT_TRUE(probe::KeyExists(u"Present"));
}

TEST_F(EliminateSubKeyTest, AKeyThatCannotBeDeletedIsAFailureNotAHang) {
  ASSERT_EQ(probe::SetString(u"Locked\\Child\\Grandchild", nullptr, u"x"), ERROR_SUCCESS);
  std::string report = InReadOnlyChild(Dir().path().string(), [] {
    std::string r;
    // A loop that takes the first child until none is left would never end if a failed delete were
    // ignored.
    HRESULT hr = EliminateSubKey(HKEY_CLASSES_ROOT, u"Locked");
    Check(r, FAILED(hr), "deleting from a read-only registry reported success");
    Check(r, EliminateSubKey(HKEY_CLASSES_ROOT, u"Absent") == S_OK,
          "a missing key is not done on a read-only registry");
    return r;
  });
  if (report == "skip") GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(report, "");
  EXPECT_TRUE(probe::KeyExists(u"Locked\\Child\\Grandchild"));
}

}  // namespace
