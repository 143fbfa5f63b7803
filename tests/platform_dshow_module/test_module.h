// The module these tests stand in for: two class templates over a small framework object
// whose creation can be told to fail in each of the ways a creation function can.
#pragma once

#include <atomic>

#include "platform/dshow/class_factory.h"

// {5E1C4A40-2B7D-4C9E-9A0B-6F3D2E1A7C01}
NORVANE_DEFINE_GUID(CLSID_TestFilter, 0x5e1c4a40, 0x2b7d, 0x4c9e, 0x9a, 0x0b, 0x6f, 0x3d, 0x2e,
                    0x1a, 0x7c, 0x01);
// {5E1C4A40-2B7D-4C9E-9A0B-6F3D2E1A7C02}: a class without a setup record.
NORVANE_DEFINE_GUID(CLSID_TestHelper, 0x5e1c4a40, 0x2b7d, 0x4c9e, 0x9a, 0x0b, 0x6f, 0x3d, 0x2e,
                    0x1a, 0x7c, 0x02);
// {5E1C4A40-2B7D-4C9E-9A0B-6F3D2E1A7C10}: served by no one.
NORVANE_DEFINE_GUID(CLSID_NotServed, 0x5e1c4a40, 0x2b7d, 0x4c9e, 0x9a, 0x0b, 0x6f, 0x3d, 0x2e,
                    0x1a, 0x7c, 0x10);
// {5E1C4A40-2B7D-4C9E-9A0B-6F3D2E1A7C20}
NORVANE_DEFINE_GUID(IID_ITestValue, 0x5e1c4a40, 0x2b7d, 0x4c9e, 0x9a, 0x0b, 0x6f, 0x3d, 0x2e,
                    0x1a, 0x7c, 0x20);
// {5E1C4A40-2B7D-4C9E-9A0B-6F3D2E1A7C30}: the subtype the test filter's setup record names.
NORVANE_DEFINE_GUID(MEDIASUBTYPE_TestAmr, 0x5e1c4a40, 0x2b7d, 0x4c9e, 0x9a, 0x0b, 0x6f, 0x3d,
                    0x2e, 0x1a, 0x7c, 0x30);

struct ITestValue : public IUnknown {
  STDMETHOD_(LONG, Value)() = 0;

 protected:
  ~ITestValue() = default;
};

// What the test class's creation function does next.
enum class Creation {
  Succeeds,
  ConstructorFails,     // the object is built but reports E_UNEXPECTED
  NullWithFailure,      // no object, *result = E_ACCESSDENIED
  NullWithoutFailure,   // no object, *result untouched
};

struct TestModuleState {
  std::atomic<Creation> creation{Creation::Succeeds};
  std::atomic<int> creations{0};   // calls of the creation function
  std::atomic<int> destroyed{0};   // test objects destroyed
  std::atomic<int> initLoading{0};  // init routine calls with TRUE
  std::atomic<int> initUnloading{0};
  std::atomic<bool> initClassRight{true};  // every init call named the template's class
};

TestModuleState& TestModule();

// The setup record of the test filter: an output pin "Out" with two media types and a
// rendered input pin "In" with one.
extern const AMOVIESETUP_FILTER kTestFilterSetup;
