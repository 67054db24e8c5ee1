// Outgoing mail. The default mailer writes each message as a standard e-mail file into an outbox
// directory; the SMTP mailer hands it to a relay.
#pragma once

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
    // Throws ServiceError(Internal) when the message cannot be delivered.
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
// The mailer the settings name, with the outbox under `dataDir` unless set.
std::unique_ptr<Mailer> makeMailer(const MailSettings& settings, const std::filesystem::path& dataDir);

}  // namespace backend::mail
