// Which sanitizer this translation unit is built with. g++ says so with __SANITIZE_ADDRESS__ and
// __SANITIZE_THREAD__; clang 14 only through __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define REWARDS_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__)
#define REWARDS_THREAD_SANITIZER 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(REWARDS_ADDRESS_SANITIZER)
#define REWARDS_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer) && !defined(REWARDS_THREAD_SANITIZER)
#define REWARDS_THREAD_SANITIZER 1
#endif
#endif
