#pragma once
// FixedQueue: a first-in first-out queue of at most N values in place, oldest first; it never
// allocates.

#include <array>
#include <cstddef>

namespace brellix {

template <class T, std::size_t N>
class FixedQueue {
 public:
  static constexpr std::size_t capacity() { return N; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == N; }

  // k = 0 is the oldest value.
  const T& operator[](std::size_t k) const { return values_[(head_ + k) % N]; }
  const T& front() const { return values_[head_]; }

  // Appends; when full, the oldest value leaves first.
  void push(const T& value) {
    if (count_ == N)
      pop();
    values_[(head_ + count_) % N] = value;
    ++count_;
  }
  T pop() {
    T oldest = values_[head_];
    head_ = (head_ + 1) % N;
    --count_;
    return oldest;
  }
  void clear() {
    head_ = 0;
    count_ = 0;
  }

 private:
  std::array<T, N> values_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace brellix
