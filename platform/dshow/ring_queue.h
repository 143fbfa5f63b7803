// RingQueue: a first-in, first-out queue over one ring of slots that grows (doubling) when
// full and never shrinks. Unlike a deque it allocates nothing while it stays within the most
// it ever held, so one thread can add while another takes without a trip through the heap.
#pragma once

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

template <class T>
class RingQueue {
 public:
  template <class Queue, class Value>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = Value*;
    using reference = Value&;

    Iterator(Queue* queue, size_t index) : queue_(queue), index_(index) {}
    reference operator*() const { return queue_->At(index_); }
    pointer operator->() const { return &queue_->At(index_); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    Queue* queue_;
    size_t index_;
  };
  using iterator = Iterator<RingQueue, T>;
  using const_iterator = Iterator<const RingQueue, const T>;

  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  T& front() { return At(0); }
  const T& front() const { return At(0); }
  T& back() { return At(count_ - 1); }
  const T& back() const { return At(count_ - 1); }
  // The element `index` places behind the front.
  T& operator[](size_t index) { return At(index); }
  const T& operator[](size_t index) const { return At(index); }

  // May throw std::bad_alloc when the ring has to grow; the queue is unchanged then.
  void push_back(const T& value) {
    if (count_ == slots_.size()) Grow();
    slots_[(head_ + count_) & (slots_.size() - 1)] = value;
    ++count_;
  }
  void pop_front() {
    head_ = (head_ + 1) & (slots_.size() - 1);
    --count_;
  }
  void clear() {
    head_ = 0;
    count_ = 0;
  }
  void swap(RingQueue& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(head_, other.head_);
    std::swap(count_, other.count_);
  }

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, count_); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, count_); }

 private:
  T& At(size_t index) { return slots_[(head_ + index) & (slots_.size() - 1)]; }
  const T& At(size_t index) const { return slots_[(head_ + index) & (slots_.size() - 1)]; }

  // The slot count stays a power of two, so that an index wraps with a mask.
  void Grow() {
    std::vector<T> larger(slots_.empty() ? 16 : 2 * slots_.size());
    for (size_t i = 0; i < count_; ++i) larger[i] = At(i);
    slots_.swap(larger);
    head_ = 0;
  }

  std::vector<T> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
};
