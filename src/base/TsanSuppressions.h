// What ThreadSanitizer must not report in our programs: the packaged HTTP and logging libraries are
// not built for it, so some of their synchronisation is invisible to it. Every file that may be the
// only one of its kind in a program defines the (weak) hook with this one list.
#pragma once

#include "base/Sanitizers.h"

namespace base {

inline constexpr const char* kTsanSuppressions =
    // The HTTP library's lazily made statics are guarded by atomics the sanitizer cannot see; memory
    // calls made from inside that library are ignored, every access of our own code is still checked.
    "called_from_lib:libcpp-httplib.so\n"
    // The logging library's one-time registry set-up on one thread and a later log line on another.
    "race:spdlog::details::registry::registry\n"
    // A client's stop, inlined from the library's header into our destructor, unlocks a mutex the
    // library took inside itself, where the sanitizer does not look.
    "mutex:adapters::http::HttpTransport::~HttpTransport\n"
    // An error handed from one thread to another (std::exception_ptr) is counted by the standard
    // library's own atomics, which the sanitizer does not see: a thread letting go of the last share
    // after another read the error is ordered by that count.
    "race:std::__exception_ptr::exception_ptr::_M_release\n";

}  // namespace base
