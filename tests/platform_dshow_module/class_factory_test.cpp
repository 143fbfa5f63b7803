// The class factory, DllGetClassObject and DllCanUnloadNow as the test module's exports would
// call them.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/dshow/class_factory.h"
#include "test_module.h"

namespace {

// Calls the functions behind the DLL exports directly and checks the class factories they return,
// the objects those create, and whether the module may unload. A test gets a factory, creates or
// locks through it, and asks FrameworkCanUnloadNow at points where one known reference or lock
// should decide the answer. TestModule holds shared state: creation selects how the next object
// creation behaves, while creations and destroyed count the outcomes. The fixture resets that
// state and demands a module with no live objects before a test and none after it.
class ModuleServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts from a module that could be unloaded.
    ASSERT_EQ(CBaseObject::ObjectsActive(), 0);
    // S_OK also requires that no server lock is held, so a lock left behind by an earlier test
    // shows up here. A failed ASSERT in SetUp keeps the test body from running.
    ASSERT_EQ(FrameworkCanUnloadNow(), S_OK);
    TestModule().creation = Creation::Succeeds;
    TestModule().creations = 0;
    TestModule().destroyed = 0;
  }
  void TearDown() override { EXPECT_EQ(CBaseObject::ObjectsActive(), 0); }

  // The caller owns the returned reference. A non-void function cannot use ASSERT, so a failure is
  // only recorded and null can come back, which is why callers check the result.
  IClassFactory* Factory(REFCLSID clsid = CLSID_TestFilter) {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(FrameworkGetClassObject(clsid, IID_IClassFactory,
                                      reinterpret_cast<void**>(&factory)),
              S_OK);
    return factory;
  }
};

// An outer object that aggregates the test object: it keeps the inner unknown and answers
// ITestValue through it, counting its own references.
class Outer : public IUnknown {
 public:
  // The outer object answers IUnknown itself to keep a single COM identity. Other requests go to
  // inner, which must be set by then.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  // Never deletes at zero, because the tests keep this object on the stack and only read its
  // count.
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }

  IUnknown* inner = nullptr;
  LONG refs = 1;
};

struct ClassObjectCase {
  const char* what;
  const CLSID* clsid;
  const IID* iid;
  HRESULT expected;
};

// The interface is judged before the class: an unserved class asked for IID_IPersist gives
// E_NOINTERFACE, and only with a supported interface does it give CLASS_E_CLASSNOTAVAILABLE.
TEST_F(ModuleServerTest, GetClassObjectAnswersByInterfaceThenClass) {
  const ClassObjectCase cases[] = {
      {"served class, IClassFactory", &CLSID_TestFilter, &IID_IClassFactory, S_OK},
      {"served class, IUnknown", &CLSID_TestFilter, &IID_IUnknown, S_OK},
      {"second served class", &CLSID_TestHelper, &IID_IClassFactory, S_OK},
      {"class not served", &CLSID_NotServed, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {"other interface, served class", &CLSID_TestFilter, &IID_ITestValue, E_NOINTERFACE},
      {"other interface, class not served", &CLSID_NotServed, &IID_IPersist, E_NOINTERFACE},
  };
  for (const ClassObjectCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts out non-null so that the null check on a failed call proves the output was cleared.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(FrameworkGetClassObject(*c.clsid, *c.iid, &object), c.expected);
    if (c.expected != S_OK) {
      EXPECT_EQ(object, nullptr);
      continue;
    }
    ASSERT_NE(object, nullptr);
    // The IUnknown row takes this cast too, so the factory must answer both interfaces with the
    // same address.
    auto* factory = static_cast<IClassFactory*>(object);
    // The factory is a live framework object until its one reference goes.
    EXPECT_EQ(FrameworkCanUnloadNow(), S_FALSE);
    IClassFactory* again = nullptr;
    EXPECT_EQ(factory->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&again)), S_OK);
    // The count goes from 1 to 2 with QueryInterface, back to 1 here and to 0 on the next line, so
    // GetClassObject handed out exactly one reference.
    EXPECT_EQ(again->Release(), 1u);
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(FrameworkCanUnloadNow(), S_OK);
  }
  EXPECT_EQ(FrameworkGetClassObject(CLSID_TestFilter, IID_IClassFactory, nullptr), E_POINTER);
}

#ifdef NORVANE_FAULT_INJECTION
TEST_F(ModuleServerTest, FactoryThatCannotBeAllocatedGivesOutOfMemory) {
  // Arms a single failure, which the next call uses up. Factory() below must then succeed, and
  // nothing is left armed for later tests.
  FrameworkFailFactoryAllocations(1);
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(FrameworkGetClassObject(CLSID_TestFilter, IID_IClassFactory, &object), E_OUTOFMEMORY);
  EXPECT_EQ(object, nullptr);
  // Only that one allocation failed.
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  factory->Release();
}
#endif

TEST_F(ModuleServerTest, CreateInstanceHandsOutOneReference) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  ITestValue* value = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestValue, reinterpret_cast<void**>(&value)),
            S_OK);
  // The new object must survive its factory. With the factory gone, the S_FALSE below can only
  // come from the object.
  factory->Release();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->Value(), 42);
  EXPECT_EQ(TestModule().destroyed, 0);
  EXPECT_EQ(FrameworkCanUnloadNow(), S_FALSE);
  // Zero on the first Release shows that creation left no extra reference behind.
  EXPECT_EQ(value->Release(), 0u);
  EXPECT_EQ(TestModule().destroyed, 1);
  EXPECT_EQ(FrameworkCanUnloadNow(), S_OK);
}

TEST_F(ModuleServerTest, AggregatedCreationAnswersTheInnerUnknown) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  Outer outer;
  // Aggregation has to ask for IUnknown, because this is the only way for the outer object to get
  // the inner unknown that controls the object's lifetime.
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
            S_OK);
  ASSERT_NE(outer.inner, nullptr);
  EXPECT_EQ(outer.refs, 1) << "creating the inner object must not count on the outer one";

  // The inner unknown answers the object's own interfaces; they count on the outer object.
  ITestValue* value = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IID_ITestValue, reinterpret_cast<void**>(&value)), S_OK);
  EXPECT_EQ(outer.refs, 2);
  EXPECT_EQ(value->Value(), 42);
  IUnknown* owner = nullptr;
  // The request is passed to the outer object and raises its count from 2 to 3; the two releases
  // below bring it back to 1.
  ASSERT_EQ(value->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&owner)), S_OK);
  EXPECT_EQ(owner, static_cast<IUnknown*>(&outer)) << "IUnknown from a part is the outer's";
  owner->Release();
  value->Release();
  EXPECT_EQ(outer.refs, 1);

  EXPECT_EQ(TestModule().destroyed, 0);
  // This reference is counted separately from outer.refs, so dropping it destroys the inner object
  // while the outer one lives on.
  outer.inner->Release();
  EXPECT_EQ(TestModule().destroyed, 1);
  factory->Release();
}

TEST_F(ModuleServerTest, AggregationWithAnotherInterfaceIsRefusedBeforeCreation) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  Outer outer;
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(&outer, IID_ITestValue, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // A count of zero shows that the request was refused before the creation function ran, not that
  // an object was built and thrown away.
  EXPECT_EQ(TestModule().creations, 0);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestValue, nullptr), E_POINTER);
  EXPECT_EQ(TestModule().creations, 0);
  factory->Release();
}

struct CreationCase {
  const char* what;
  Creation creation;
  const IID* iid;
  HRESULT expected;
  // Separates the rows where an object existed and had to be cleaned up (1) from those where
  // creation returned none (0).
  int destroyed;  // objects built and destroyed again
};

TEST_F(ModuleServerTest, FailedCreationNeverReachesTheCaller) {
  // A null object without an error code is reported as E_OUTOFMEMORY, while a code that was set is
  // passed on. In the last row construction succeeds, the query for IID_IPersist fails, and the
  // object must be destroyed again.
  const CreationCase cases[] = {
      {"constructor reports a failure", Creation::ConstructorFails, &IID_ITestValue, E_UNEXPECTED,
       1},
      {"no object, failure set", Creation::NullWithFailure, &IID_ITestValue, E_ACCESSDENIED, 0},
      {"no object, nothing set", Creation::NullWithoutFailure, &IID_ITestValue, E_OUTOFMEMORY, 0},
      {"object without the interface", Creation::Succeeds, &IID_IPersist, E_NOINTERFACE, 1},
  };
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  for (const CreationCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestModule().creation = c.creation;
    // Reset for each row, since the expected numbers are per creation and not running totals.
    TestModule().destroyed = 0;
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, *c.iid, &object), c.expected);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(TestModule().destroyed, c.destroyed);
    // Only the factory is left alive.
    EXPECT_EQ(CBaseObject::ObjectsActive(), 1);
  }
  factory->Release();
}

TEST_F(ModuleServerTest, ServerLockAndLiveObjectsKeepTheModule) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  // Locks belong to the module, not to the factory that took them, so they outlast this Release.
  factory->Release();
  EXPECT_EQ(FrameworkCanUnloadNow(), S_FALSE) << "locked twice, no object alive";

  factory = Factory();
  // A different factory undoes both locks, taking the shared count from 2 to 0.
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  IUnknown* object = nullptr;
  // Created before the factory is released, so that the object alone then keeps the module loaded.
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)),
            S_OK);
  factory->Release();
  EXPECT_EQ(FrameworkCanUnloadNow(), S_FALSE) << "unlocked, one object alive";
  object->Release();
  EXPECT_EQ(FrameworkCanUnloadNow(), S_OK);
}

TEST_F(ModuleServerTest, UnmatchedUnlockDoesNotHideALaterLock) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  // An unlock without a lock is accepted but must not drive the count below zero. At -1 the
  // following lock would only reach 0, and the module would look ready to unload while locked.
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(FrameworkCanUnloadNow(), S_FALSE) << "the lock taken after a stray unlock counts";
  factory = Factory();
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(FrameworkCanUnloadNow(), S_OK);
}

TEST_F(ModuleServerTest, FactoriesLocksAndObjectsFromManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  // Worker threads count problems here and the main thread asserts once at the end.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failures] {
      for (int i = 0; i < kRounds; ++i) {
        IClassFactory* factory = nullptr;
        if (FrameworkGetClassObject(CLSID_TestFilter, IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory)) != S_OK) {
          ++failures;
          continue;
        }
        factory->LockServer(TRUE);
        ITestValue* value = nullptr;
        // Value() is called only if creation answered S_OK, so a null pointer is not dereferenced.
        if (factory->CreateInstance(nullptr, IID_ITestValue, reinterpret_cast<void**>(&value)) !=
                S_OK ||
            value->Value() != 42) {
          ++failures;
        }
        // The thread still holds its own lock and factory here, so the answer must be S_FALSE
        // whatever the other threads are doing.
        if (FrameworkCanUnloadNow() != S_FALSE) ++failures;
        if (value != nullptr) value->Release();
        factory->LockServer(FALSE);
        factory->Release();
      }
    });
  }
  // The counters and the unload state are final only once all threads have ended.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // 8 threads with 200 rounds each make 1600 objects, each destroyed exactly once. A lost update
  // or a leaked object would change the number.
  EXPECT_EQ(TestModule().destroyed, kThreads * kRounds);
  EXPECT_EQ(FrameworkCanUnloadNow(), S_OK);
}

}  // namespace
