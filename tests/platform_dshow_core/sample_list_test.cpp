// CSampleList: the intrusive free list that allocators, including derived ones, walk and edit.
#include <vector>

#include "platform/dshow/allocator.h"
#include "test_support.h"

namespace {

std::vector<CMediaSample*> Walk(const CSampleList& list) {
  std::vector<CMediaSample*> order;
  for (CMediaSample* s = list.Head(); s != nullptr; s = CSampleList::Next(s)) order.push_back(s);
  return order;
}

class SampleListTest : public ::testing::Test {
 protected:
  SampleListTest() : owner_("owner", nullptr, &hr_) {
    for (CMediaSample& s : samples_) s.m_pNext = nullptr;
  }
  HRESULT hr_ = S_OK;
  CMemAllocator owner_;
  CMediaSample samples_[4] = {{"a", &owner_, &hr_}, {"b", &owner_, &hr_}, {"c", &owner_, &hr_},
                              {"d", &owner_, &hr_}};
  CSampleList list_;
};

TEST_F(SampleListTest, AddPutsAtTheHeadAndRemoveHeadTakesFromIt) {
  EXPECT_EQ(list_.RemoveHead(), nullptr);
  for (CMediaSample& s : samples_) list_.Add(&s);
  EXPECT_EQ(list_.GetCount(), 4);
  EXPECT_EQ(Walk(list_), (std::vector<CMediaSample*>{&samples_[3], &samples_[2], &samples_[1],
                                                &samples_[0]}));
  EXPECT_EQ(list_.RemoveHead(), &samples_[3]);
  EXPECT_EQ(samples_[3].m_pNext, nullptr);
  EXPECT_EQ(list_.GetCount(), 3);
}

TEST_F(SampleListTest, RemoveUnlinksFromAnyPosition) {
  struct Case {
    const char* name;
    int removed;
    std::vector<int> left;
  };
  // Added 0..3, so the walk runs 3, 2, 1, 0.
  const Case cases[] = {
      {"head", 3, {2, 1, 0}},
      {"middle", 1, {3, 2, 0}},
      {"tail", 0, {3, 2, 1}},
  };
  for (const Case& c : cases) {
    CSampleList list;
    for (CMediaSample& s : samples_) list.Add(&s);
    EXPECT_TRUE(list.Remove(&samples_[c.removed])) << c.name;
    EXPECT_EQ(list.GetCount(), 3) << c.name;
    std::vector<CMediaSample*> expected;
    for (int i : c.left) expected.push_back(&samples_[i]);
    EXPECT_EQ(Walk(list), expected) << c.name;
    EXPECT_FALSE(list.Remove(&samples_[c.removed])) << c.name;
    EXPECT_EQ(list.GetCount(), 3) << c.name;
    while (list.RemoveHead() != nullptr) {
    }
    EXPECT_EQ(list.GetCount(), 0) << c.name;
  }
}

// AddTail keeps arrival order; the end it appends at must follow every removal, or a sample
// added after the last one was taken off would hang from a sample no longer on the list.
TEST_F(SampleListTest, AddTailKeepsArrivalOrderAcrossRemovals) {
  CSampleList list;
  list.AddTail(&samples_[0]);
  list.AddTail(&samples_[1]);
  list.Add(&samples_[2]);
  EXPECT_EQ(Walk(list), (std::vector<CMediaSample*>{&samples_[2], &samples_[0], &samples_[1]}));

  // The last one removed: the next AddTail follows the new last.
  EXPECT_TRUE(list.Remove(&samples_[1]));
  list.AddTail(&samples_[3]);
  EXPECT_EQ(Walk(list), (std::vector<CMediaSample*>{&samples_[2], &samples_[0], &samples_[3]}));

  // Emptied from the head, then added to at the tail: the sample is the whole list.
  while (list.RemoveHead() != nullptr) {
  }
  list.AddTail(&samples_[1]);
  EXPECT_EQ(Walk(list), (std::vector<CMediaSample*>{&samples_[1]}));
  EXPECT_EQ(list.GetCount(), 1);

  // Emptied by removing its only sample.
  EXPECT_TRUE(list.Remove(&samples_[1]));
  list.AddTail(&samples_[0]);
  list.AddTail(&samples_[2]);
  EXPECT_EQ(Walk(list), (std::vector<CMediaSample*>{&samples_[0], &samples_[2]}));
  while (list.RemoveHead() != nullptr) {
  }
}

}  // namespace
