/*
 * Replaces the program's global operator new and delete with versions over malloc and free that
 * count each request and can be told to fail. The counter and the refusal switch are shared by all
 * threads, while the exemption from refusal belongs to each thread. In a sanitizer's build the
 * replacements are left out, so the count stays at zero.
 */
#include "support/counted_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "support/sanitized.h"

namespace {
std::atomic<std::size_t> allocations{0};
std::atomic<bool> refusing{false};
thread_local bool allocating = false;
}  // namespace

#ifndef CORVANEX_SANITIZED
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (refusing.load(std::memory_order_relaxed) && !allocating) throw std::bad_alloc();
  // malloc(0) may return null, which would look like exhausted memory, so an empty request asks
  // for one byte.
  if (void* memory = std::malloc(size > 0 ? size : 1)) return memory;
  throw std::bad_alloc();
}
// GCC takes the free below for one of memory from new, which these are the pair of.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

namespace test {

bool allocations_counted() {
#ifdef CORVANEX_SANITIZED
  return false;
#else
  return true;
#endif
}

std::size_t allocations_so_far() {
  return allocations.load(std::memory_order_relaxed);
}

NoMemoryForOtherThreads::NoMemoryForOtherThreads() {
  // Exempts this thread before the switch goes on, so that its own allocations do not start to
  // fail.
  allocating_thread();
  refusing.store(true);
}

NoMemoryForOtherThreads::~NoMemoryForOtherThreads() {
  refusing.store(false);
}

void NoMemoryForOtherThreads::allocating_thread() {
  allocating = true;
}

}  // namespace test
