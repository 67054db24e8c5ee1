// The one exception type the backend throws across its API; the HTTP layer maps the kind to a status.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace backend {

enum class ErrorKind {
    InvalidArgument,
    NotFound,
    PermissionDenied,
    Unauthenticated,
    AlreadyExists,
    TooManyRequests,  // slow down: the error names when to try again
    QuotaExceeded,    // the account holds all it may; waiting does not help
    // The database's disk (or quota) is full: writes are refused until space is freed, reads go on.
    StorageFull,
    // The storage cannot be reached or is busy for now (a database restart, a locked file): nothing
    // was changed that a retry would repeat wrongly; try again after the error's delay.
    Unavailable,
    Internal,
};

// Stable lower-case name of a kind ("invalid-argument", ...), for wire formats and logs.
const char* errorKindName(ErrorKind kind);

class ServiceError : public std::runtime_error {
  public:
    ServiceError(ErrorKind kind, const std::string& message, std::int64_t retryAfterSeconds = 0)
        : std::runtime_error(message), _kind(kind), _retryAfterSeconds(retryAfterSeconds) {}
    ErrorKind kind() const noexcept { return _kind; }
    // For TooManyRequests and Unavailable: whole seconds after which a retry may succeed; 0 when not
    // known.
    std::int64_t retryAfterSeconds() const noexcept { return _retryAfterSeconds; }

  private:
    ErrorKind _kind;
    std::int64_t _retryAfterSeconds;
};

}  // namespace backend
