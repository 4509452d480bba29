// LUMPWELD_TEST_ASAN is defined when the tests, and so the binary, which is
// built with the same flags, run under AddressSanitizer: its own memory hides
// the program's, and it cannot start under a limit of the address space.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define LUMPWELD_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMPWELD_TEST_ASAN 1
#endif
#endif
