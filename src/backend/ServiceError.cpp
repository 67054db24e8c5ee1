/*
 * Turns an error kind into a fixed lower-case text for wire formats and logs. The texts are string
 * literals, so the returned pointer stays valid for the whole run.
 */
#include "backend/ServiceError.h"

namespace backend {

const char* errorKindName(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::InvalidArgument:
            return "invalid-argument";
        case ErrorKind::NotFound:
            return "not-found";
        case ErrorKind::PermissionDenied:
            return "permission-denied";
        case ErrorKind::Unauthenticated:
            return "unauthenticated";
        case ErrorKind::AlreadyExists:
            return "already-exists";
        case ErrorKind::TooManyRequests:
            return "too-many-requests";
        case ErrorKind::StorageFull:
            return "storage-full";
        case ErrorKind::QuotaExceeded:
            return "quota-exceeded";
        case ErrorKind::Unavailable:
            return "unavailable";
        // Leaves the switch, so Internal and a value outside the enumerators both end as
        // "internal".
        case ErrorKind::Internal:
            break;
    }
    return "internal";
}

}  // namespace backend
