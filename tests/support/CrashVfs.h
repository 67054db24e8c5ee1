// A SQLite VFS for power-loss tests. It wraps the default VFS and keeps every write and truncation
// a file has not synced yet apart from the real file: reads see them, a sync applies them, and a
// simulated crash drops them, or lets a random part of them reach the disk (a write may be torn at a
// 512-byte boundary), the way a disk's cache loses what was not flushed when the power goes.
//
// All file operations of all connections run under one mutex, so a crash happens between two of
// them, never inside one. After install(), every connection the process opens uses this VFS.
#pragma once

#include <cstdint>

namespace testsupport::crashvfs {

// Registers the VFS as the process's default. Call once, before the first connection is opened.
void install();

enum class Loss {
    Everything,  // no unsynced write reaches the disk
    RandomPart,  // each unsynced write reaches it or not, at random
    RandomTorn,  // as RandomPart, and the last write that reaches it may stop short
};

// Applies what survives of the unsynced writes to the real files, as `loss` and `seed` choose, and
// ends the process at once with `exitCode`: no connection is closed, no thread runs on.
[[noreturn]] void crash(Loss loss, std::uint64_t seed, int exitCode);

}  // namespace testsupport::crashvfs
