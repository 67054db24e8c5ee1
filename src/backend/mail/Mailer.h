// Outgoing mail. The default transport writes each message as a standard e-mail file into an
// outbox directory; the SMTP transport hands it to a relay. The service sends through a queue in
// front of its transport, so that no message that matters (a verification or reset link, a
// payout's confirmation) is lost when the transport fails for a while.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "backend/ServiceConfig.h"

namespace backend::mail {

struct MailMessage {
    std::string to;
    std::string subject;
    std::string textBody;  // UTF-8, lines separated by "\n"
};

class Mailer {
  public:
    virtual ~Mailer() = default;
    // A transport throws ServiceError(Internal) when the message cannot be delivered; the queue
    // does not: it keeps the message and tries again.
    virtual void send(const MailMessage& message) = 0;
    // Removes the messages to `address` not handed on yet (those in the outbox); answers how many.
    virtual std::size_t forget(const std::string& address) {
        (void)address;
        return 0;
    }
};

// The whole message in the standard internet message format (CRLF line ends), ready to store or send.
std::string renderMessage(const std::string& from, const MailMessage& message, std::int64_t nowMillis,
                          const std::string& messageId);

std::unique_ptr<Mailer> makeOutboxMailer(std::filesystem::path outboxDir, std::string fromAddress);
std::unique_ptr<Mailer> makeSmtpMailer(MailSettings settings);
// The transport the settings name, with the outbox under `dataDir` unless set.
std::unique_ptr<Mailer> makeMailer(const MailSettings& settings, const std::filesystem::path& dataDir);

// Keeps each message in `queueDir` (one file of mode 0600 each, synced) before handing it to
// `transport`, removes it once the transport took it, and tries what failed again, from 1 s after
// the failure, doubling up to 5 minutes, across restarts, for `maxAge`; then it is dropped with an
// error in the log. send() never throws for the transport's failures. A message the queue cannot
// hold (a full disk) waits in memory and is kept trying while the process runs.
std::unique_ptr<Mailer> makeQueuedMailer(std::unique_ptr<Mailer> transport, std::filesystem::path queueDir,
                                         std::chrono::hours maxAge = std::chrono::hours(72));

}  // namespace backend::mail
