// The one exception type the backend throws across its API; the HTTP layer maps the kind to a status.
#pragma once

#include <stdexcept>
#include <string>

namespace backend {

enum class ErrorKind {
    InvalidArgument,
    NotFound,
    PermissionDenied,
    Unauthenticated,
    AlreadyExists,
    TooManyRequests,
    // The database's disk (or quota) is full: writes are refused until space is freed, reads go on.
    StorageFull,
    Internal,
};

// Stable lower-case name of a kind ("invalid-argument", ...), for wire formats and logs.
const char* errorKindName(ErrorKind kind);

class ServiceError : public std::runtime_error {
  public:
    ServiceError(ErrorKind kind, const std::string& message) : std::runtime_error(message), _kind(kind) {}
    ErrorKind kind() const noexcept { return _kind; }

  private:
    ErrorKind _kind;
};

}  // namespace backend
