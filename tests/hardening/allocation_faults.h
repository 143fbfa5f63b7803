// Test-only failures of the nothrow forms of operator new, which the product uses wherever it
// handles running out of memory: this test executable replaces those two operators, counts
// the calls and makes the chosen one answer null. Nothing else allocates differently.
#pragma once

#include <cstddef>

namespace allocation_faults {

// Lets `successes` nothrow allocations made on the calling thread through, then fails the
// next `failures` of them; the other threads are not affected.
void FailOnThisThread(int successes, int failures = 1);
// Lets `successes` nothrow allocations of exactly `bytes` made on other threads than the
// calling one through, then fails the next `failures` of them.
void FailOfSizeElsewhere(size_t bytes, int successes, int failures = 1);
// Every allocation succeeds again.
void Reset();
// Allocations made to fail since the last arming.
int Failed();

}  // namespace allocation_faults
