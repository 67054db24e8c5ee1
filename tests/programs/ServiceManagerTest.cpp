// rewards-server as a service manager runs it: readiness, reload and stop notifications and the
// watchdog over a notification socket the test holds, journal priorities on standard error, a log
// file reopened on SIGHUP while requests keep coming, and --check-config on the files a
// configuration names.
#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ServerProcess.h"
#include "support/SelfSignedCertificate.h"

extern char** environ;

namespace programs_test {
namespace {

using namespace std::chrono_literals;

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls `done` until it holds or `limit` passes.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A datagram socket bound to a path, as the service manager holds one.
class NotifySocket {
  public:
    explicit NotifySocket(std::filesystem::path path) : _path(std::move(path)) {
        _fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", _path.c_str());
        if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind the notification socket");
        timeval wait{0, 100000};
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~NotifySocket() { ::close(_fd); }
    const std::filesystem::path& path() const { return _path; }

    // Collects messages until one equals `wanted` or `limit` passes; true when it came.
    bool waitFor(const std::string& wanted, std::chrono::milliseconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            char buffer[4096];
            ssize_t n = ::recv(_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                continue;
            std::string message(buffer, static_cast<std::size_t>(n));
            received.push_back(message);
            std::istringstream lines(message);
            for (std::string line; std::getline(lines, line);) {
                if (line == wanted)
                    return true;
            }
        }
        return false;
    }
    std::vector<std::string> received;

  private:
    std::filesystem::path _path;
    int _fd = -1;
};

TEST(ServiceManager, TellsReadyReloadingStoppingAndFeedsTheWatchdogOverTheNotifySocket) {
    wiretest::TempDir dir;
    NotifySocket manager(dir.path() / "notify");
    wiretest::ServerProcess server(dir.path());
    // A 400 ms watchdog: a message every 200 ms.
    server.runUnder({"/usr/bin/env", "NOTIFY_SOCKET=" + manager.path().string(), "WATCHDOG_USEC=400000"});
    server.start();
    ASSERT_TRUE(manager.waitFor("READY=1")) << server.log();
    int watchdogs = 0;
    for (int i = 0; i < 3; ++i)
        watchdogs += manager.waitFor("WATCHDOG=1", 2s);
    EXPECT_EQ(watchdogs, 3) << "the watchdog was not fed";

    ::kill(server.pid(), SIGHUP);
    ASSERT_TRUE(manager.waitFor("RELOADING=1")) << server.log();
    EXPECT_TRUE(manager.waitFor("READY=1")) << "no READY=1 after the reload";
    // Still serving after the reload.
    httplib::Client client("127.0.0.1", server.port());
    auto res = client.Get("/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);

    ::kill(server.pid(), SIGTERM);
    EXPECT_TRUE(manager.waitFor("STOPPING=1")) << server.log();
    EXPECT_EQ(server.stop(), 0);
}

// Under the journal (JOURNAL_STREAM names standard error's device and inode) each line starts with
// its syslog priority; a configuration that stops loading is an error on reload, and nothing else
// changes.
TEST(ServiceManager, LinesCarryJournalPrioritiesUnderTheJournal) {
    wiretest::TempDir dir;
    wiretest::ServerProcess server(dir.path(), {{"log", {{"level", "debug"}}}});
    // The server's standard error is this file (ServerProcess appends to it).
    const auto stderrFile = dir.path() / "server.log";
    std::ofstream(stderrFile).close();
    struct stat st {};
    ASSERT_EQ(::stat(stderrFile.c_str(), &st), 0);
    server.runUnder({"/usr/bin/env", fmt::format("JOURNAL_STREAM={}:{}", st.st_dev, st.st_ino)});
    server.start();
    httplib::Client client("127.0.0.1", server.port());
    ASSERT_TRUE(client.Get("/health"));        // logged at debug
    ASSERT_TRUE(client.Get("/identity/keys"));  // logged at info
    std::ofstream(dir.path() / "server.json") << "{ not json";
    ::kill(server.pid(), SIGHUP);
    ASSERT_TRUE(eventually([&] { return server.log().find("reload:") != std::string::npos; })) << server.log();
    auto res = client.Get("/health");
    ASSERT_TRUE(res) << "the server stopped on a configuration that does not load";
    EXPECT_EQ(server.stop(), 0);

    bool sawDebug = false, sawInfo = false, sawError = false;
    std::istringstream lines(server.log());
    for (std::string line; std::getline(lines, line);) {
        if (line.empty())
            continue;
        ASSERT_EQ(line[0], '<') << "a line without its priority: " << line;
        sawDebug = sawDebug || (line.rfind("<7>", 0) == 0 && line.find("path=/health") != std::string::npos);
        sawInfo = sawInfo || (line.rfind("<6>", 0) == 0 && line.find("path=/identity/keys") != std::string::npos);
        sawError = sawError || (line.rfind("<3>", 0) == 0 && line.find("does not load") != std::string::npos);
    }
    EXPECT_TRUE(sawDebug && sawInfo && sawError) << server.log();
}

// logrotate's way: the file is moved away, then SIGHUP. Requests keep coming throughout; none
// fails, the lines before the signal stay in the moved file and those after it go to a new file.
// The new log level of the configuration applies too.
TEST(ServiceManager, SighupUnderLoadReopensTheLogFileAndAppliesTheLevel) {
    wiretest::TempDir dir;
    const auto logFile = dir.path() / "rewards.log";
    wiretest::ServerProcess server(dir.path(), {{"log", {{"file", logFile.string()}}}});
    server.start();
    std::atomic<bool> loading{true};
    std::atomic<int> answered{0}, failed{0};
    std::vector<std::thread> players;
    for (int i = 0; i < 4; ++i) {
        players.emplace_back([&] {
            httplib::Client client("127.0.0.1", server.port());
            for (int n = 0; loading && n < 20000; ++n) {
                auto res = client.Get("/identity/keys");
                (res && res->status == 200 ? answered : failed)++;
            }
        });
    }
    auto stopLoad = [&] {
        loading = false;
        for (auto& t : players)
            t.join();
        players.clear();
    };
    ASSERT_TRUE(eventually([&] { return answered > 50; })) << server.log();
    const auto rotated = dir.path() / "rewards.log.1";
    std::filesystem::rename(logFile, rotated);
    ::kill(server.pid(), SIGHUP);
    bool reopened = eventually([&] {
        return fileText(logFile).find("reloaded log_file=reopened") != std::string::npos;
    });
    const int before = answered;
    bool moreAfter = eventually([&] { return answered > before + 50; });
    stopLoad();
    ASSERT_TRUE(reopened) << server.log();
    EXPECT_TRUE(moreAfter);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_NE(fileText(rotated).find("path=/identity/keys"), std::string::npos);
    EXPECT_NE(fileText(logFile).find("path=/identity/keys"), std::string::npos)
        << "no request line reached the new file";

    // A new level from the file: warn hides the request lines.
    auto config = nlohmann::json::parse(fileText(dir.path() / "server.json"));
    config["log"]["level"] = "warn";
    std::ofstream(dir.path() / "server.json") << config.dump();
    ::kill(server.pid(), SIGHUP);
    // The reload's own line is at info, so hidden too: wait until a request is no longer logged.
    httplib::Client client("127.0.0.1", server.port());
    ASSERT_TRUE(eventually([&] {
        const auto size = std::filesystem::file_size(logFile);
        client.Get("/identity/keys?after-warn");
        std::this_thread::sleep_for(1200ms);  // the log is flushed within a second
        return std::filesystem::file_size(logFile) == size;
    }, 15s)) << fileText(logFile);
    EXPECT_EQ(server.stop(), 0);
}

// A quiet server's info lines reach the file soon (within a second, plus a slow machine's slack),
// not when a buffer fills or the process ends.
TEST(ServiceManager, InfoLinesReachTheLogFileWhileTheServerRuns) {
    wiretest::TempDir dir;
    const auto logFile = dir.path() / "rewards.log";
    wiretest::ServerProcess server(dir.path(), {{"log", {{"file", logFile.string()}}}});
    server.start();
    httplib::Client client("127.0.0.1", server.port());
    ASSERT_TRUE(client.Get("/identity/keys?one-request"));
    EXPECT_TRUE(eventually([&] { return fileText(logFile).find("one-request") != std::string::npos ||
                                        fileText(logFile).find("path=/identity/keys") != std::string::npos; },
                           3s))
        << fileText(logFile);
    EXPECT_EQ(server.stop(), 0);
}

// Runs the server's --check-config on `config`; its exit status and output.
int checkConfig(const std::filesystem::path& dir, const nlohmann::json& config, std::string* output) {
    const auto file = dir / "check.json";
    std::ofstream(file) << config.dump();
    const auto outFile = dir / "check.out";
    std::string command = fmt::format("'{}' --config '{}' --check-config >'{}' 2>&1", wiretest::serverBinary().string(),
                                      file.string(), outFile.string());
    int status = std::system(command.c_str());
    *output = fileText(outFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CheckConfig, LoadsTheFilesItNamesAndWarnsAboutWhatProductionMustSet) {
    wiretest::TempDir dir;
    const auto cert = dir.path() / "cert.pem", key = dir.path() / "key.pem";
    const auto otherCert = dir.path() / "other-cert.pem", otherKey = dir.path() / "other-key.pem";
    testsupport::writeSelfSignedCertificate(cert, key);
    testsupport::writeSelfSignedCertificate(otherCert, otherKey);
    std::ofstream(dir.path() / "password") << "relay secret\n";
    std::ofstream(dir.path() / "empty-password").close();
    std::ofstream(dir.path() / "not-pem") << "hello\n";

    const nlohmann::json production = {
        {"publicBaseUrl", "https://rewards.example.com"},
        {"oauthClientId", "our-own-client.apps.example.com"},
        {"http", {{"tlsCertFile", cert.string()}, {"tlsKeyFile", key.string()}}},
        {"mail",
         {{"transport", "smtp"}, {"smtpUser", "rewards"}, {"smtpPasswordFile", (dir.path() / "password").string()}}}};
    std::string output;
    ASSERT_EQ(checkConfig(dir.path(), production, &output), 0) << output;
    auto answer = nlohmann::json::parse(output);
    EXPECT_TRUE(answer["valid"].get<bool>());
    EXPECT_TRUE(answer["warnings"].empty()) << output;

    // Each broken file fails the check and is named.
    const struct {
        const char* what;
        nlohmann::json change;
        const char* named;
    } broken[] = {
        {"a missing certificate", {{"http", {{"tlsCertFile", (dir.path() / "missing.pem").string()}}}}, "tlsCertFile"},
        {"a certificate that is not PEM", {{"http", {{"tlsCertFile", (dir.path() / "not-pem").string()}}}},
         "tlsCertFile"},
        {"a key of another certificate", {{"http", {{"tlsKeyFile", otherKey.string()}}}}, "does not belong"},
        {"a missing password file", {{"mail", {{"smtpPasswordFile", (dir.path() / "missing").string()}}}},
         "smtpPasswordFile"},
        {"an empty password file", {{"mail", {{"smtpPasswordFile", (dir.path() / "empty-password").string()}}}},
         "smtpPasswordFile"},
        {"a CA file that is not PEM", {{"mail", {{"smtpCaFile", (dir.path() / "not-pem").string()}}}}, "smtpCaFile"},
        {"a console key of another certificate",
         {{"console", {{"tlsCertFile", cert.string()}, {"tlsKeyFile", otherKey.string()}}}}, "does not belong"},
        {"a console certificate without its key", {{"console", {{"tlsCertFile", cert.string()}}}},
         "console.tlsKeyFile"},
    };
    for (const auto& b : broken) {
        auto config = production;
        config.merge_patch(b.change);
        EXPECT_EQ(checkConfig(dir.path(), config, &output), 2) << b.what << ": " << output;
        EXPECT_NE(output.find(b.named), std::string::npos) << b.what << ": " << output;
    }

    // What a production server should not run with: each warned about, the file still valid.
    const struct {
        nlohmann::json change;
        const char* warning;
    } risky[] = {
        {{{"publicBaseUrl", nullptr}}, "publicBaseUrl is empty"},
        {{{"publicBaseUrl", "http://rewards.example.com"}}, "plain http"},
        {{{"mail", {{"transport", "outbox"}}}}, "outbox"},
        {{{"oauthClientId", nullptr}}, "sample id"},
    };
    for (const auto& r : risky) {
        auto config = production;
        config.merge_patch(r.change);
        ASSERT_EQ(checkConfig(dir.path(), config, &output), 0) << r.warning << ": " << output;
        auto warnings = nlohmann::json::parse(output)["warnings"].dump();
        EXPECT_NE(warnings.find(r.warning), std::string::npos) << output;
    }
}

}  // namespace
}  // namespace programs_test
