// A file that holds some disk space for the storage to give back when the disk fills. A full disk
// can otherwise lock SQLite's write-ahead log in place: truncating the log needs a checkpoint, and
// the checkpoint needs room to grow the database by the pages the log holds. Releasing the reserve
// gives that room; the reserve is taken again once there is space for it.
#pragma once

#include <cstdint>
#include <string>

namespace backend::storage {

class SpaceReserve {
  public:
    // Takes `bytes` at `file` now if it can (it may well not: the disk can be full at start).
    SpaceReserve(std::string file, std::int64_t bytes);
    SpaceReserve(const SpaceReserve&) = delete;
    SpaceReserve& operator=(const SpaceReserve&) = delete;

    // Gives the space back; false when it held none.
    bool release();
    // Takes the space again when it does not hold it; a disk without the room leaves it released.
    void restore();

  private:
    std::string _file;
    std::int64_t _bytes;
    bool _held = false;
};

}  // namespace backend::storage
