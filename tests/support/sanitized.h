// CORVANEX_SANITIZED is defined in a build under AddressSanitizer or ThreadSanitizer, with GCC
// or Clang: their runtimes take descriptors, address space and the allocator for their own.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CORVANEX_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORVANEX_SANITIZED 1
#endif
