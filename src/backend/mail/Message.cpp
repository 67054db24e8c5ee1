/*
 * Turns a MailMessage into the full text that both mailers store or send, and picks the mailer the
 * settings ask for. renderMessage first refuses header values that hold a line break, then writes
 * the headers, an empty line and the body with CRLF line ends. The subject is encoded when it is
 * not plain ASCII; the body goes out as the UTF-8 bytes it came in.
 */
#include <ctime>

#include <fmt/format.h>

#include "backend/ServiceError.h"
#include "backend/mail/Mailer.h"

namespace backend::mail {

namespace {

// A header value must stay on its line: CR or LF would let a value add headers of its own.
void requireSingleLine(const std::string& value, const char* what) {
    if (value.find_first_of("\r\n") != std::string::npos)
        throw ServiceError(ErrorKind::InvalidArgument, fmt::format("mail: {} holds a line break", what));
}

bool isAscii(const std::string& s) {
    for (unsigned char c : s) {
        if (c >= 0x80)
            return false;
    }
    return true;
}

// RFC 2047 encoded word for a non-ASCII subject.
std::string encodeHeader(const std::string& value) {
    if (isAscii(value))
        return value;
    static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    std::size_t i = 0;
    // Base64: three bytes form one 24-bit number, read out as four 6-bit indexes into the table.
    // The euro sign (E2 82 AC) gives 56, 40, 10, 44, so "4oKs".
    for (; i + 2 < value.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(value[i]) << 16) |
                     (static_cast<unsigned char>(value[i + 1]) << 8) |
                     static_cast<unsigned char>(value[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            b64.push_back(table[(v >> s) & 63]);
    }
    // One or two bytes are left over and padded with "=" to four characters: the two bytes C3 A9
    // give "w6k=", a single byte gives two characters and "==".
    if (std::size_t rest = value.size() - i; rest > 0) {
        unsigned v = static_cast<unsigned char>(value[i]) << 16;
        if (rest == 2)
            v |= static_cast<unsigned char>(value[i + 1]) << 8;
        b64.push_back(table[(v >> 18) & 63]);
        b64.push_back(table[(v >> 12) & 63]);
        b64.push_back(rest == 2 ? table[(v >> 6) & 63] : '=');
        b64.push_back('=');
    }
    return "=?UTF-8?B?" + b64 + "?=";
}

}  // namespace

std::string renderMessage(const std::string& from, const MailMessage& message, std::int64_t nowMillis,
                          const std::string& messageId) {
    requireSingleLine(from, "sender");
    requireSingleLine(message.to, "recipient");
    requireSingleLine(message.subject, "subject");
    std::time_t seconds = static_cast<std::time_t>(nowMillis / 1000);
    std::tm tm{};
    // The fixed "+0000" below holds because this gives UTC, whatever the server's time zone.
    gmtime_r(&seconds, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);

    std::string out;
    out += fmt::format("Date: {}\r\n", date);
    out += fmt::format("From: <{}>\r\n", from);
    out += fmt::format("To: <{}>\r\n", message.to);
    out += fmt::format("Subject: {}\r\n", encodeHeader(message.subject));
    out += fmt::format("Message-ID: <{}>\r\n", messageId);
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Transfer-Encoding: 8bit\r\n";
    out += "\r\n";
    std::size_t start = 0;
    // The test is <= so that the text after the last "\n" is written too: "a\nb" gives
    // "a\r\nb\r\n", and an empty body gives one empty line. A "\r" already before the "\n" is
    // dropped, or it would be doubled.
    while (start <= message.textBody.size()) {
        std::size_t end = message.textBody.find('\n', start);
        if (end == std::string::npos)
            end = message.textBody.size();
        std::string line = message.textBody.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out += line;
        out += "\r\n";
        start = end + 1;
    }
    return out;
}

std::unique_ptr<Mailer> makeMailer(const MailSettings& settings, const std::filesystem::path& dataDir) {
    if (settings.transport == MailSettings::Transport::Smtp)
        return makeSmtpMailer(settings);
    auto dir = settings.outboxDir.empty() ? dataDir / "outbox" : settings.outboxDir;
    return makeOutboxMailer(dir, settings.fromAddress);
}

}  // namespace backend::mail
