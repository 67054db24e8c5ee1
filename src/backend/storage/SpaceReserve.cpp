#include "backend/storage/SpaceReserve.h"

#include <fcntl.h>
#include <unistd.h>

namespace backend::storage {

SpaceReserve::SpaceReserve(std::string file, std::int64_t bytes) : _file(std::move(file)), _bytes(bytes) {
    restore();
}

bool SpaceReserve::release() {
    if (!_held)
        return false;
    ::unlink(_file.c_str());
    _held = false;
    return true;
}

void SpaceReserve::restore() {
    if (_held || _bytes <= 0)
        return;
    int fd = ::open(_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // Allocated blocks, not a sparse file: the point is that the space is really taken.
    _held = ::posix_fallocate(fd, 0, _bytes) == 0;
    ::close(fd);
    if (!_held)
        ::unlink(_file.c_str());  // a part of the reserve would only take space the writes need
}

}  // namespace backend::storage
