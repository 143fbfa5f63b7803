// GUID strings: the exact registry form, round trips, and a parser that refuses anything else
// without reading past the end of the string.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "platform/com/com.h"

namespace {

// Checks conversion between GUIDs and their 38-character braced text in both directions. One
// sample value, with its matching literal, anchors the formatting, parsing and refusal tests, and
// random values cover the round trip. The refusal tests start from a filled GUID or a cut string,
// so they show both the error code and what is left in the output.
NORVANE_DEFINE_GUID(kSample, 0x4A3B2C1D, 0x5E6F, 0x7081, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8,
                    0x09);
const std::u16string kSampleText = u"{4A3B2C1D-5E6F-7081-92A3-B4C5D6E7F809}";

std::u16string ToString(REFGUID g) {
  LPOLESTR text = nullptr;
  EXPECT_EQ(StringFromCLSID(g, &text), S_OK);
  // The text is copied first because the block belongs to the caller and is freed on the next
  // line.
  std::u16string s(text);
  CoTaskMemFree(text);
  return s;
}

TEST(GuidStringTest, FormatsBracedUpperCase) {
  EXPECT_EQ(ToString(kSample), kSampleText);
  EXPECT_EQ(ToString(IID_IClassFactory), u"{00000001-0000-0000-C000-000000000046}");
  EXPECT_EQ(ToString(GUID_NULL), u"{00000000-0000-0000-0000-000000000000}");

  OLECHAR buffer[40];
  EXPECT_EQ(StringFromGUID2(kSample, buffer, 38), 0);  // no room for the terminator
  // Sizes and the result count characters with the terminator: 38 for the braced text plus 1 gives
  // 39.
  EXPECT_EQ(StringFromGUID2(kSample, buffer, 39), 39);
  EXPECT_EQ(std::u16string(buffer), kSampleText);
  EXPECT_EQ(StringFromCLSID(kSample, nullptr), E_INVALIDARG);
}

TEST(GuidStringTest, RoundTripsAndAcceptsEitherCase) {
  // The fixed seed makes the 200 values the same on every run, so a failure can be reproduced.
  std::mt19937 random(12345);
  for (int i = 0; i < 200; ++i) {
    GUID g;
    auto* bytes = reinterpret_cast<unsigned char*>(&g);
    for (size_t b = 0; b < sizeof g; ++b) bytes[b] = static_cast<unsigned char>(random());
    OLECHAR text[39];
    ASSERT_EQ(StringFromGUID2(g, text, 39), 39);
    GUID back{};
    ASSERT_EQ(CLSIDFromString(text, &back), S_OK);
    EXPECT_EQ(back, g);
  }
  GUID g{};
  EXPECT_EQ(CLSIDFromString(u"{4a3b2c1d-5e6f-7081-92a3-b4c5d6e7f809}", &g), S_OK);
  EXPECT_EQ(g, kSample);
  // Cleared so that the comparison below can't pass on the value left by the previous parse.
  g = GUID{};
  EXPECT_EQ(CLSIDFromString(u"{4a3B2c1D-5e6F-7081-92A3-b4c5D6E7f809}", &g), S_OK);
  EXPECT_EQ(g, kSample);
}

TEST(GuidStringTest, RefusesEverythingButTheBracedForm) {
  const std::u16string rejected[] = {
      u"",
      u"{",
      u"4A3B2C1D-5E6F-7081-92A3-B4C5D6E7F809",
      u"{4A3B2C1D-5E6F-7081-92A3-B4C5D6E7F809",
      u"{4A3B2C1D-5E6F-7081-92A3-B4C5D6E7F809}x",
      u"{4A3B2C1D-5E6F-7081-92A3-B4C5D6E7F80}",
      u"{4A3B2C1D-5E6F-7081-92A3-B4C5D6E7F8091}",
      u"{4A3B2C1D5E6F-7081-92A3-B4C5D6E7F809-}",
      u"{4A3B2C1D-5E6F-708192A3-B4C5D6E7F809-}",
      u"{4A3B2C1G-5E6F-7081-92A3-B4C5D6E7F809}",
      u"{4A3B2C1D-5E6F-7081-92A3-B4C5D6E7F80 }",
      u"{ 4A3B2C1D-5E6F-7081-92A3-B4C5D6E7F809}",
      u"(4A3B2C1D-5E6F-7081-92A3-B4C5D6E7F809)",
      u"{4A3B2C1D-5E6F-7081-92A3B4C5D6E7F809}",
      u"{0x4A3B2C1D-5E6F-7081-92A3-B4C5D6E7F809}",
      u"{-4A3B2C1D-5E6F-7081-92A3-B4C5D6E7F809}",
      u"CLSID_FilterMapper2",
  };
  for (const auto& text : rejected) {
    // Starts as a valid non-null value, so the GUID_NULL check proves that a failed parse
    // overwrites the output.
    GUID g = kSample;
    EXPECT_EQ(CLSIDFromString(text.c_str(), &g), CO_E_CLASSSTRING);
    EXPECT_EQ(g, GUID_NULL);
  }
  GUID g = kSample;
  EXPECT_EQ(CLSIDFromString(nullptr, &g), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString(kSampleText.c_str(), nullptr), E_INVALIDARG);
}

TEST(GuidStringTest, NeverReadsPastTheTerminator) {
  // Every cut of a valid string, in a heap block of exactly its size: the address sanitizer
  // reports a read past the terminator.
  for (size_t length = 0; length < kSampleText.size(); ++length) {
    // One element more than the cut, for the terminator: a cut of 5 characters gets a block of 6,
    // and index 6 already lies outside it.
    auto text = std::make_unique<OLECHAR[]>(length + 1);
    std::copy_n(kSampleText.data(), length, text.get());
    text[length] = 0;
    GUID g;
    EXPECT_EQ(CLSIDFromString(text.get(), &g), CO_E_CLASSSTRING) << length;
  }
}

}  // namespace
