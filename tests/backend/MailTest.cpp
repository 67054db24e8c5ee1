// Mail rendering and SMTP delivery to a relay on loopback: plain, and with STARTTLS and AUTH.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <fstream>
#include <functional>
#include <thread>

#include "TestService.h"  // TempDir
#include "backend/ServiceError.h"
#include "backend/mail/Mailer.h"
#include "support/SelfSignedCertificate.h"

namespace backend::test {
namespace {

// Checks how mail is rendered, handed over by SMTP, and kept on disk when it cannot be delivered.
// The SMTP cases talk over real sockets to FakeRelay, which serves one connection on its own
// thread and logs each line it reads. A test builds the relay first, takes its port into the
// settings, sends, and then calls transcript(), which joins that thread before the log is read.
// The SecureRelay fixture adds certificates and a password file for the STARTTLS and AUTH cases.
// The queue test uses an outbox directory as its transport and breaks and repairs it on disk.
TEST(Mail, RenderedMessageIsAStandardMessageAndRefusesHeaderInjection) {
    mail::MailMessage m{"to@x.example", "Hello ü", "line one\n.dot line\nlast"};
    std::string text = mail::renderMessage("from@x.example", m, 0, "id@host");
    // Time 0 makes the date predictable, and rfind with position 0 matches only at the very start,
    // so Date is also pinned as the first header.
    EXPECT_EQ(text.rfind("Date: Thu, 01 Jan 1970 00:00:00 +0000\r\n", 0), 0u);
    EXPECT_NE(text.find("\r\nTo: <to@x.example>\r\n"), std::string::npos);
    // The ü is two bytes in UTF-8, so the subject is 8 bytes and becomes 12 base64 characters with
    // one "=" of padding.
    EXPECT_NE(text.find("\r\nSubject: =?UTF-8?B?SGVsbG8gw7w=?=\r\n"), std::string::npos);
    // Bare newlines become CRLF and the last line gains one. The leading dot stays single here,
    // because doubling it belongs to the SMTP transfer and not to the message.
    EXPECT_NE(text.find("\r\n\r\nline one\r\n.dot line\r\nlast\r\n"), std::string::npos);
    // Once with CRLF in the recipient and once with a bare LF in the subject: either would let the
    // value begin a Bcc header of its own.
    for (auto bad : {mail::MailMessage{"to@x.example\r\nBcc: all@x.example", "s", "b"},
                     mail::MailMessage{"to@x.example", "s\nBcc: all@x.example", "b"}})
        EXPECT_THROW(mail::renderMessage("from@x.example", bad, 0, "id"), ServiceError);
}

// A one-connection SMTP relay on 127.0.0.1 that records what it was sent. It can offer STARTTLS
// (with `certFile` and `keyFile`) and ask for AUTH PLAIN with one user and password.
struct RelayOptions {
    // serve() looks at certFile alone to decide whether to offer STARTTLS, so clearing that one
    // path turns the offer off.
    std::filesystem::path certFile, keyFile;  // both set: offers STARTTLS
    std::string user, password;               // set: asks for AUTH PLAIN before mail
};

class FakeRelay {
  public:
    explicit FakeRelay(RelayOptions options = {}) : _options(std::move(options)) {
        ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test
        _listen = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed port asks the kernel for a free one, which getsockname reads back below, so
        // tests running side by side do not fight over a number.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(_listen, 1), 0);
        socklen_t len = sizeof addr;
        ::getsockname(_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        // Started last, when the socket already listens and port is filled in. A client that
        // connects before accept runs waits in the backlog.
        _thread = std::thread([this] { serve(); });
    }
    ~FakeRelay() {
        ::shutdown(_listen, SHUT_RDWR);  // a client that never came ends the accept
        _thread.join();
        ::close(_listen);
    }
    // Everything said to the relay, one line each; "[tls]" marks where the connection went secure.
    std::string transcript() {
        ::shutdown(_listen, SHUT_RDWR);  // the client is done: a connection it made is accepted already
        // serve() appends to _log without a lock, so the log may be read only after this join. It
        // returns once the client quits or hangs up, so the client must be finished by now.
        _thread.join();
        // An empty thread takes the place of the joined one, because the destructor joins again
        // and join on a thread that is not joinable throws.
        _thread = std::thread([] {});
        return _log;
    }
    // The credentials of the AUTH PLAIN exchange, decoded: "\0user\0password".
    std::string credentials() const { return _credentials; }
    std::uint16_t port = 0;

  private:
    // Goes through TLS from the moment _ssl is set. Failures are not reported here; a lost
    // connection shows in the next receive().
    void say(const std::string& s) {
        if (_ssl)
            SSL_write(_ssl, s.data(), static_cast<int>(s.size()));
        else
            (void)::send(_client, s.data(), s.size(), MSG_NOSIGNAL);
    }
    // Zero or a negative result means the end of the connection or an error in both modes, and
    // serve() stops on either.
    ssize_t receive(char* into, std::size_t size) {
        if (_ssl)
            return SSL_read(_ssl, into, static_cast<int>(size));
        return ::recv(_client, into, size, 0);
    }
    // Whatever was created before a failure stays in _ctx and _ssl, and serve() frees it at its
    // end. A false result ends the connection.
    bool startTls() {
        _ctx = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_file(_ctx, _options.certFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(_ctx, _options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            return false;
        _ssl = SSL_new(_ctx);
        SSL_set_fd(_ssl, _client);
        return SSL_accept(_ssl) == 1;
    }
    bool acceptCredentials(const std::string& encoded) {
        // Decoding turns 4 characters into 3 bytes, so a buffer as long as the input is large
        // enough.
        std::string decoded(encoded.size(), '\0');
        int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                reinterpret_cast<const unsigned char*>(encoded.data()),
                                static_cast<int>(encoded.size()));
        if (n < 0)
            return false;
        // EVP_DecodeBlock counts padding as data: 4 bytes encode to 8 characters ending in "==", n
        // is 6, and taking off 2 leaves 4. For empty input the subtraction wraps round to 0.
        std::size_t padding = encoded.size() - encoded.find_last_not_of('=') - 1;  // decoded as NULs
        decoded.resize(static_cast<std::size_t>(n) - std::min<std::size_t>(padding, n));
        // Kept even when the credentials are wrong, so a test can look at what the client really
        // sent.
        _credentials = decoded;
        // The leading NUL needs the counted constructor, since a literal beginning with NUL would
        // convert to an empty string.
        return decoded == std::string(1, '\0') + _options.user + '\0' + _options.password;
    }

    // Handles one complete line per turn and reads more only when the buffer holds none, so
    // commands may arrive split over several reads or several in one.
    void serve() {
        // Fails when the listening socket is shut down, which is how transcript() and the
        // destructor release this thread if no client ever came.
        _client = ::accept(_listen, nullptr, nullptr);
        if (_client < 0)
            return;
        const bool offersTls = !_options.certFile.empty();
        const bool asksAuth = !_options.user.empty();
        say("220 relay ready\r\n");
        std::string buffer;
        bool inData = false, awaitingCredentials = false, authenticated = false;
        char chunk[512];
        for (;;) {
            auto pos = buffer.find("\r\n");
            if (pos == std::string::npos) {
                ssize_t n = receive(chunk, sizeof chunk);
                if (n <= 0)
                    break;
                buffer.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            std::string line = buffer.substr(0, pos);
            buffer.erase(0, pos + 2);
            // Logged before it is interpreted, with LF in place of CRLF, so message lines, dots
            // and credentials appear just as they were sent.
            _log += line + "\n";
            // Tested before the commands, so that a body line reading QUIT or DATA is taken as
            // text.
            if (inData) {
                if (line == ".") {
                    inData = false;
                    say("250 queued\r\n");
                }
            } else if (awaitingCredentials || line.rfind("AUTH PLAIN ", 0) == 0) {
                awaitingCredentials = false;
                // The credentials come either on the command line, after the 11 characters of
                // "AUTH PLAIN ", or as the line that follows the 334 prompt.
                authenticated = acceptCredentials(line.rfind("AUTH PLAIN ", 0) == 0 ? line.substr(11) : line);
                say(authenticated ? "235 accepted\r\n" : "535 credentials refused\r\n");
            } else if (line == "AUTH PLAIN") {
                awaitingCredentials = true;
                say("334 \r\n");
            } else if (line.rfind("EHLO", 0) == 0) {
                // A dash after the code announces another line, a space marks the last. The EHLO
                // repeated inside TLS no longer lists STARTTLS, because _ssl is set by then.
                std::string reply = "250-relay\r\n";
                if (offersTls && !_ssl)
                    reply += "250-STARTTLS\r\n";
                if (asksAuth)
                    reply += "250-AUTH PLAIN\r\n";
                say(reply + "250 8BITMIME\r\n");
            } else if (line == "STARTTLS" && offersTls && !_ssl) {
                // Must be sent before startTls() sets _ssl, as the client still expects this reply
                // in plain text.
                say("220 go ahead\r\n");
                // Drops plain text that arrived behind STARTTLS, which would otherwise be carried
                // out as if it had come through TLS.
                buffer.clear();
                if (!startTls())
                    break;
                _log += "[tls]\n";
            } else if (line.rfind("MAIL FROM", 0) == 0 && asksAuth && !authenticated) {
                // Only MAIL FROM is refused. RCPT TO and DATA would still be answered, so a client
                // that ignored the refusal would leave its traces in the transcript.
                say("530 authentication required\r\n");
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
        if (_ssl)
            SSL_free(_ssl);
        if (_ctx)
            SSL_CTX_free(_ctx);
        ::close(_client);
    }

    RelayOptions _options;
    int _listen = -1;
    int _client = -1;
    SSL_CTX* _ctx = nullptr;
    SSL* _ssl = nullptr;
    std::thread _thread;
    std::string _log;
    // Written by the relay's thread, so credentials() is to be called after transcript() has
    // joined it.
    std::string _credentials;
};

MailSettings smtpTo(const FakeRelay& relay) {
    MailSettings settings;
    settings.transport = MailSettings::Transport::Smtp;
    settings.smtpHost = "127.0.0.1";
    settings.smtpPort = relay.port;
    settings.fromAddress = "service@x.example";
    return settings;
}

TEST(Mail, SmtpHandsTheMessageToTheRelayDotStuffed) {
    FakeRelay relay;
    // The second path does not exist, so the delivery below also shows that the SMTP transport
    // does not depend on it.
    auto mailer = mail::makeMailer(smtpTo(relay), "/nonexistent");
    mailer->send({"player@x.example", "Subject", "hello\n.starts with a dot"});
    std::string log = relay.transcript();
    EXPECT_NE(log.find("MAIL FROM:<service@x.example>"), std::string::npos) << log;
    EXPECT_NE(log.find("RCPT TO:<player@x.example>\n"), std::string::npos) << log;
    // The relay does not undo the doubling, so the second dot is visible. The lone dot and QUIT
    // show that the message was ended and the session closed in order.
    EXPECT_NE(log.find("\nhello\n..starts with a dot\n.\nQUIT\n"), std::string::npos) << log;
}

class SecureRelay : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::writeSelfSignedCertificate(_dir.path() / "cert.pem", _dir.path() / "key.pem");
        // A second, unrelated certificate, for the case where the client trusts a different one
        // from the relay's.
        testsupport::writeSelfSignedCertificate(_dir.path() / "stranger.pem",
                                                _dir.path() / "stranger-key.pem");
        // The file ends in a newline while the relay expects the password without it, so the
        // mailer has to strip it. The temporary stream closes at the end of the statement, which
        // flushes the file.
        std::ofstream(_dir.path() / "password") << "relay secret\n";
    }
    RelayOptions options() const {
        return {_dir.path() / "cert.pem", _dir.path() / "key.pem", "rewards", "relay secret"};
    }
    MailSettings secure(const FakeRelay& relay) const {
        MailSettings settings = smtpTo(relay);
        settings.smtpTls = MailSettings::SmtpTls::StartTls;
        // A self-signed certificate is its own issuer, so the relay's certificate also serves as
        // the CA file.
        settings.smtpCaFile = _dir.path() / "cert.pem";
        settings.smtpUser = "rewards";
        settings.smtpPasswordFile = _dir.path() / "password";
        return settings;
    }
    TempDir _dir;
};

TEST_F(SecureRelay, StartsTlsThenAuthenticatesThenSends) {
    FakeRelay relay(options());
    auto mailer = mail::makeMailer(secure(relay), "/nonexistent");
    mailer->send({"player@x.example", "Subject", "over tls"});
    std::string log = relay.transcript();
    auto tls = log.find("[tls]");
    ASSERT_NE(tls, std::string::npos) << log;
    // The first AUTH in the whole log equals the first one after the marker only if none came
    // before it. The relay offers AUTH before TLS too, so the client does have the chance to go
    // wrong.
    EXPECT_EQ(log.find("AUTH"), log.find("AUTH", tls)) << "credentials went out before TLS:\n" << log;
    // The length is given because the literal holds NULs: 1 + 7 + 1 + 12 = 21 bytes.
    EXPECT_EQ(relay.credentials(), std::string("\0rewards\0relay secret", 21));
    EXPECT_NE(log.find("\nover tls\n.\n"), std::string::npos) << log;
}

TEST_F(SecureRelay, RefusesToSendWhenTheRelayFallsShortOfTheSettings) {
    struct Case {
        const char* what;
        std::function<void(RelayOptions&)> relay;
        std::function<void(MailSettings&)> settings;
    };
    // Each case spoils one thing and leaves the rest of a working setup alone, so the refusal can
    // be put down to that one thing.
    const Case cases[] = {
        {"a relay without STARTTLS", [](RelayOptions& r) { r.certFile.clear(); }, [](MailSettings&) {}},
        {"a certificate nobody vouches for", [](RelayOptions&) {},
         [this](MailSettings& s) { s.smtpCaFile = _dir.path() / "stranger.pem"; }},
        {"a wrong password", [](RelayOptions& r) { r.password = "another secret"; }, [](MailSettings&) {}},
    };
    for (const auto& c : cases) {
        RelayOptions relayOptions = options();
        c.relay(relayOptions);
        FakeRelay relay(relayOptions);
        // The relay has to be running first, since secure() copies its port. The case then changes
        // these otherwise valid settings.
        MailSettings settings = secure(relay);
        c.settings(settings);
        auto mailer = mail::makeMailer(settings, "/nonexistent");
        try {
            mailer->send({"player@x.example", "Subject", "must not go out"});
            ADD_FAILURE() << c.what << ": sent";
        } catch (const ServiceError& e) {
            // The configured password must not leak into the error text, which may end up in a
            // log.
            EXPECT_EQ(std::string(e.what()).find("relay secret"), std::string::npos)
                << c.what << ": " << e.what();
        }
        std::string log = relay.transcript();
        EXPECT_EQ(log.find("must not go out"), std::string::npos) << c.what << ":\n" << log;
        EXPECT_EQ(log.find("RCPT TO"), std::string::npos) << c.what << ":\n" << log;
    }
}

TEST(Mail, AnSmtpUserWithoutAReadablePasswordIsRefusedAtStart) {
    MailSettings settings;
    settings.transport = MailSettings::Transport::Smtp;
    settings.smtpUser = "rewards";
    // The refusal comes from building the mailer, before any message is sent.
    EXPECT_THROW(mail::makeMailer(settings, "/nonexistent"), ServiceError);  // neither file nor variable
    settings.smtpPasswordEnv = "REWARDS_TEST_SMTP_PASSWORD_UNSET";
    EXPECT_THROW(mail::makeMailer(settings, "/nonexistent"), ServiceError);
    ::setenv("REWARDS_TEST_SMTP_PASSWORD", "from the environment", 1);
    settings.smtpPasswordEnv = "REWARDS_TEST_SMTP_PASSWORD";
    EXPECT_NO_THROW(mail::makeMailer(settings, "/nonexistent"));
}

// Polls every 20 ms for up to 10 seconds and returns at the first success. The last check covers a
// condition that came true during the final sleep.
bool eventually(const std::function<bool()>& condition) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(20)))
        if (condition())
            return true;
    return condition();
}

// With the error code, a directory that is missing or is really a file yields an empty list
// instead of an exception, which the broken outbox relies on. The order of the result is
// unspecified.
std::vector<std::filesystem::path> filesIn(const std::filesystem::path& dir, const char* extension) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(dir, ec))
        if (f.path().extension() == extension)
            out.push_back(f.path());
    return out;
}

// A message the transport cannot take now is kept on disk and sent once it can, by the same
// process or the next one; one no longer wanted (its account deleted) is forgotten.
TEST(Mail, TheQueueKeepsWhatTheTransportCannotTakeAndSendsItOnceItCan) {
    TempDir dir;
    const auto outbox = dir.path() / "outbox", queue = dir.path() / "queue";
    // Each call builds a new mailer over the same two paths, which stands for a restart of the
    // process.
    auto queued = [&] { return mail::makeQueuedMailer(mail::makeOutboxMailer(outbox, "s@x.example"), queue); };
    auto breakOutbox = [&] {  // a file where the outbox was: every write of the transport fails
        std::filesystem::remove_all(outbox);
        std::ofstream(outbox) << "not a directory";
    };
    {
        auto mailer = queued();
        breakOutbox();
        EXPECT_NO_THROW(mailer->send({"player@x.example", "Verify", "the link"}));
        EXPECT_NO_THROW(mailer->send({"gone@x.example", "Reset", "another link"}));
        EXPECT_EQ(filesIn(queue, ".json").size(), 2u);
        // The address is matched without regard to case, and the result is the number of messages
        // dropped.
        EXPECT_EQ(mailer->forget("GONE@x.example"), 1u);
        EXPECT_EQ(filesIn(queue, ".json").size(), 1u);
    }  // the process ends with the transport still failing
    EXPECT_EQ(filesIn(queue, ".json").size(), 1u);

    // Only the blocking file is removed; the newly built mailer has to bring the directory back
    // itself. Further down the mailer keeps running, and there the test creates the directory.
    std::filesystem::remove(outbox);
    auto mailer = queued();  // the next start: the outbox can be written again
    // Kept messages are sent in the background, hence the polling. This is an ASSERT because
    // front() below needs at least one file.
    ASSERT_TRUE(eventually([&] { return filesIn(outbox, ".eml").size() == 1; }))
        << "the kept message was not sent once the transport could take it";
    // Waited for separately, since the message can appear in the outbox shortly before its queue
    // file is gone.
    EXPECT_TRUE(eventually([&] { return filesIn(queue, ".json").empty(); }));
    std::ifstream in(filesIn(outbox, ".eml").front());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("To: <player@x.example>"), std::string::npos) << text;
    EXPECT_NE(text.find("the link"), std::string::npos) << text;
    EXPECT_EQ(text.find("another link"), std::string::npos);

    // A message the transport takes at once leaves nothing in the queue.
    mailer->send({"player@x.example", "Again", "at once"});
    // Checked without waiting: when the transport works, send() delivers before it returns.
    EXPECT_EQ(filesIn(outbox, ".eml").size(), 2u);
    EXPECT_TRUE(filesIn(queue, ".json").empty());

    // The same process tries again by itself once the transport recovers.
    breakOutbox();
    mailer->send({"player@x.example", "Later", "a while later"});
    EXPECT_EQ(filesIn(queue, ".json").size(), 1u);
    std::filesystem::remove(outbox);
    std::filesystem::create_directories(outbox);
    // Breaking the outbox deleted the two earlier messages, so the single file counted here is the
    // retried one.
    EXPECT_TRUE(eventually([&] { return filesIn(outbox, ".eml").size() == 1 && filesIn(queue, ".json").empty(); }));
}

}  // namespace
}  // namespace backend::test
