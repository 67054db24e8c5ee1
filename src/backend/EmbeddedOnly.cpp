// What the app's embedded backend leaves out (rewards_backend_sqlite): the PostgreSQL engine and the
// SMTP transport, so that a player's install links neither libpq nor libcurl. Configurations that ask
// for them are refused with a clear message; the embedded backend uses SQLite and the mail outbox.
#include "backend/ServiceError.h"
#include "backend/mail/Mailer.h"
#include "backend/storage/Storage.h"

namespace backend::storage {

std::unique_ptr<Storage> openPostgresStorage(const std::string&, int) {
    throw ServiceError(ErrorKind::InvalidArgument,
                       "databaseUrl: this program has no PostgreSQL engine; use rewards-server for PostgreSQL");
}

}  // namespace backend::storage

namespace backend::mail {

std::unique_ptr<Mailer> makeSmtpMailer(MailSettings) {
    throw ServiceError(ErrorKind::InvalidArgument,
                       "mail: this program sends no mail over SMTP; use rewards-server for an SMTP relay");
}

}  // namespace backend::mail
