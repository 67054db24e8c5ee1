// Mail rendering and SMTP delivery to a relay on loopback.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "backend/ServiceError.h"
#include "backend/mail/Mailer.h"

namespace backend::test {
namespace {

TEST(Mail, RenderedMessageIsAStandardMessageAndRefusesHeaderInjection) {
    mail::MailMessage m{"to@x.example", "Hello ü", "line one\n.dot line\nlast"};
    std::string text = mail::renderMessage("from@x.example", m, 0, "id@host");
    EXPECT_EQ(text.rfind("Date: Thu, 01 Jan 1970 00:00:00 +0000\r\n", 0), 0u);
    EXPECT_NE(text.find("\r\nTo: <to@x.example>\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nSubject: =?UTF-8?B?SGVsbG8gw7w=?=\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n\r\nline one\r\n.dot line\r\nlast\r\n"), std::string::npos);
    for (auto bad : {mail::MailMessage{"to@x.example\r\nBcc: all@x.example", "s", "b"},
                     mail::MailMessage{"to@x.example", "s\nBcc: all@x.example", "b"}})
        EXPECT_THROW(mail::renderMessage("from@x.example", bad, 0, "id"), ServiceError);
}

// A one-connection SMTP relay on 127.0.0.1 that records what it was sent.
class FakeRelay {
  public:
    FakeRelay() {
        _listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(_listen, 1), 0);
        socklen_t len = sizeof addr;
        ::getsockname(_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        _thread = std::thread([this] { serve(); });
    }
    ~FakeRelay() {
        _thread.join();
        ::close(_listen);
    }
    std::string transcript() {
        _thread.join();
        _thread = std::thread([] {});
        return _log;
    }
    std::uint16_t port = 0;

  private:
    void serve() {
        int c = ::accept(_listen, nullptr, nullptr);
        if (c < 0)
            return;
        auto say = [&](const std::string& s) { (void)::send(c, s.data(), s.size(), MSG_NOSIGNAL); };
        say("220 relay ready\r\n");
        std::string buffer;
        bool inData = false;
        char chunk[512];
        for (;;) {
            auto pos = buffer.find("\r\n");
            if (pos == std::string::npos) {
                ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                buffer.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            std::string line = buffer.substr(0, pos);
            buffer.erase(0, pos + 2);
            _log += line + "\n";
            if (inData) {
                if (line == ".") {
                    inData = false;
                    say("250 queued\r\n");
                }
            } else if (line.rfind("EHLO", 0) == 0) {
                say("250-relay\r\n250 8BITMIME\r\n");
            } else if (line == "DATA") {
                inData = true;
                say("354 go ahead\r\n");
            } else if (line == "QUIT") {
                say("221 bye\r\n");
                break;
            } else {
                say("250 ok\r\n");
            }
        }
        ::close(c);
    }

    int _listen = -1;
    std::thread _thread;
    std::string _log;
};

TEST(Mail, SmtpHandsTheMessageToTheRelayDotStuffed) {
    FakeRelay relay;
    MailSettings settings;
    settings.transport = MailSettings::Transport::Smtp;
    settings.smtpHost = "127.0.0.1";
    settings.smtpPort = relay.port;
    settings.fromAddress = "service@x.example";
    auto mailer = mail::makeMailer(settings, "/nonexistent");
    mailer->send({"player@x.example", "Subject", "hello\n.starts with a dot"});
    std::string log = relay.transcript();
    EXPECT_NE(log.find("MAIL FROM:<service@x.example>\n"), std::string::npos) << log;
    EXPECT_NE(log.find("RCPT TO:<player@x.example>\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\nhello\n..starts with a dot\n.\nQUIT\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace backend::test
