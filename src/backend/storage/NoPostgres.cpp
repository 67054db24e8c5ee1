// The PostgreSQL engine of a build that carries SQLite alone (the app's embedded backend): a
// postgresql:// databaseUrl is refused with a clear message instead of linking libpq.
#include "backend/ServiceError.h"
#include "backend/storage/Storage.h"

namespace backend::storage {

std::unique_ptr<Storage> openPostgresStorage(const std::string&, int) {
    throw ServiceError(ErrorKind::InvalidArgument,
                       "databaseUrl: this program has no PostgreSQL engine; use rewards-server for PostgreSQL");
}

}  // namespace backend::storage
