// Plain SMTP delivery to a relay: EHLO, MAIL FROM, RCPT TO, DATA (dot-stuffed), QUIT. One connection
// per message; every step has a time-out so a stuck relay cannot hold a request thread for long.
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "backend/ServiceError.h"
#include "backend/mail/Mailer.h"
#include "backend/util/Clock.h"
#include "backend/util/Crypto.h"

namespace backend::mail {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw ServiceError(ErrorKind::Internal, "mail: smtp: " + what);
}

class SmtpConnection {
  public:
    SmtpConnection(const std::string& host, std::uint16_t port) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        std::string service = std::to_string(port);
        if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
            fail(fmt::format("cannot resolve {}: {}", host, gai_strerror(rc)));
        for (addrinfo* a = found; a && _fd < 0; a = a->ai_next) {
            int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0)
                continue;
            timeval timeout{30, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0)
                _fd = fd;
            else
                ::close(fd);
        }
        ::freeaddrinfo(found);
        if (_fd < 0)
            fail(fmt::format("cannot connect to {}:{}", host, port));
    }
    ~SmtpConnection() {
        if (_fd >= 0)
            ::close(_fd);
    }
    SmtpConnection(const SmtpConnection&) = delete;
    SmtpConnection& operator=(const SmtpConnection&) = delete;

    void sendRaw(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::send(_fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail(fmt::format("send failed: {}", std::strerror(errno)));
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Reads one (possibly multi-line) reply and checks its code class.
    void expect(char firstDigit, const char* step) {
        for (;;) {
            std::string line = readLine();
            if (line.size() < 3)
                fail(fmt::format("malformed reply to {}", step));
            if (line.size() > 3 && line[3] == '-')
                continue;
            if (line[0] != firstDigit)
                fail(fmt::format("{} refused: {}", step, line));
            return;
        }
    }

    void command(const std::string& line, char firstDigit, const char* step) {
        sendRaw(line + "\r\n");
        expect(firstDigit, step);
    }

  private:
    std::string readLine() {
        for (;;) {
            if (auto pos = _buffer.find("\r\n"); pos != std::string::npos) {
                std::string line = _buffer.substr(0, pos);
                _buffer.erase(0, pos + 2);
                return line;
            }
            if (_buffer.size() > 64 * 1024)
                fail("reply too long");
            char chunk[1024];
            ssize_t n = ::recv(_fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail("connection closed or timed out");
            _buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    int _fd = -1;
    std::string _buffer;
};

// A line starting with "." gets a second one, so the body cannot end the DATA section early.
std::string dotStuff(const std::string& message) {
    std::string out;
    out.reserve(message.size() + 16);
    bool lineStart = true;
    for (char c : message) {
        if (lineStart && c == '.')
            out.push_back('.');
        out.push_back(c);
        lineStart = (c == '\n');
    }
    return out;
}

class SmtpMailer final : public Mailer {
  public:
    explicit SmtpMailer(MailSettings settings) : _settings(std::move(settings)) {}

    void send(const MailMessage& message) override {
        std::int64_t now = _clock();
        std::string id = fmt::format("{}.{}@{}", now, util::sha256Hex(util::randomBytes(16)).substr(0, 16),
                                     _settings.smtpHeloName);
        std::string text = renderMessage(_settings.fromAddress, message, now, id);
        SmtpConnection c(_settings.smtpHost, _settings.smtpPort);
        c.expect('2', "greeting");
        c.command("EHLO " + _settings.smtpHeloName, '2', "EHLO");
        c.command("MAIL FROM:<" + _settings.fromAddress + ">", '2', "MAIL FROM");
        c.command("RCPT TO:<" + message.to + ">", '2', "RCPT TO");
        c.command("DATA", '3', "DATA");
        c.sendRaw(dotStuff(text));
        c.command(".", '2', "message");
        c.sendRaw("QUIT\r\n");
        spdlog::info("mail to {} handed to {}:{}", message.to, _settings.smtpHost, _settings.smtpPort);
    }

  private:
    MailSettings _settings;
    util::Clock _clock = util::systemClock();
};

}  // namespace

std::unique_ptr<Mailer> makeSmtpMailer(MailSettings settings) {
    if (settings.fromAddress.find_first_of("\r\n<>") != std::string::npos ||
        settings.smtpHeloName.find_first_of("\r\n ") != std::string::npos)
        throw ServiceError(ErrorKind::InvalidArgument, "mail: bad sender address or HELO name");
    return std::make_unique<SmtpMailer>(std::move(settings));
}

}  // namespace backend::mail
