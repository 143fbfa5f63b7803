// BSTR strings: the length in front of the characters, the terminator after them, embedded
// zero characters, and the null cases.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/automation.h"

namespace {

TEST(BstrTest, AStringCarriesItsLengthAndATerminator) {
  BSTR text = SysAllocString(WSTR("Norvane"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 7u);
  EXPECT_EQ(SysStringByteLen(text), 14u);
  EXPECT_EQ(std::u16string(text), u"Norvane");
  uint32_t prefix = 0;
  std::memcpy(&prefix, reinterpret_cast<BYTE*>(text) - 4, 4);
  EXPECT_EQ(prefix, 14u);  // the byte count sits right in front of the characters
  SysFreeString(text);
}

TEST(BstrTest, ALengthGivenKeepsZeroCharactersAndMayLeaveTheContentToTheCaller) {
  const OLECHAR withZero[] = {'a', 0, 'b'};
  BSTR text = SysAllocStringLen(withZero, 3);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 3u);
  EXPECT_EQ(std::u16string(text, 3), std::u16string(u"a\0b", 3));
  EXPECT_EQ(text[3], 0);
  SysFreeString(text);

  BSTR blank = SysAllocStringLen(nullptr, 5);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(SysStringLen(blank), 5u);
  EXPECT_EQ(blank[5], 0);
  SysFreeString(blank);

  BSTR empty = SysAllocString(WSTR(""));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

TEST(BstrTest, NullStandsForTheEmptyString) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  // A length whose byte count cannot be held.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
}

}  // namespace
