// Transport failures as the app sees them: a server that does not answer in time, one that is not
// there, and the background reachability probe.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "WireTestSupport.h"
#include "adapters/http/HttpBackendApp.h"
#include "adapters/http/HttpReachability.h"

namespace wiretest {
namespace {

// A loopback port whose connections the kernel accepts but nobody ever answers.
class SilentListener {
  public:
    // Lets the kernel choose a free port and stops at the first step that fails. The listen queue
    // takes up to about 16 connections. Since accept is never called, a client connects, sends its
    // request and then waits.
    SilentListener() {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which asks for any free one. getsockname then
        // writes the chosen port back into the same structure.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(_fd, 16) != 0 ||
            ::getsockname(_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot open a loopback listener");
        // The port is stored in network byte order and has to be converted before it goes into a
        // URL.
        _port = ntohs(addr.sin_port);
    }
    ~SilentListener() { close(); }
    void close() {
        if (_fd >= 0)
            ::close(_fd);
        // Makes a second close do nothing, so the destructor can follow an explicit close without
        // closing a number that another socket may have by then.
        _fd = -1;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(_port); }

  private:
    int _fd = -1;
    int _port = 0;
};

// 300 ms keeps the tests short, and only a client that is meant to fail or to poll loopback uses
// it.
adapters::HttpClientOptions at(const std::string& url) {
    adapters::HttpClientOptions o;
    o.baseUrl = url;
    o.requestTimeout = std::chrono::milliseconds(300);
    o.connectTimeout = std::chrono::milliseconds(300);
    return o;
}

// The connection itself succeeds, so it is the request timeout that ends these tasks. Running out
// of time counts as canceled, not as faulted.
TEST(Transport, ARequestThatTimesOutEndsCanceled) {
    SilentListener silent;
    adapters::HttpBackendApp app(at(silent.url()));
    auto signIn = app.DefaultAuth().SignInWithPassword("ann@example.com", "anns password");
    auto read = app.DefaultDatabase().ReadOnce("HashValue");
    auto check = app.CheckDependencies();
    EXPECT_TRUE(settled(signIn).IsCanceled());
    EXPECT_TRUE(settled(read).IsCanceled());
    EXPECT_TRUE(settled(check).IsCanceled());
}

TEST(Transport, NoServerFaultsAndTheCheckReportsUnavailable) {
    std::string url;
    {
        // The inner scope closes the listener before any client is made, so connections to its
        // port are refused at once.
        SilentListener gone;  // a port that was free a moment ago and is closed now
        url = gone.url();
    }
    adapters::HttpBackendApp app(at(url));
    // The dependency check turns an unreachable server into a status and succeeds, while the
    // sign-in below faults.
    EXPECT_EQ(resultOf(app.CheckDependencies()), platform::DependencyStatus::UnavailableOther);
    auto signIn = app.DefaultAuth().SignInWithPassword("ann@example.com", "anns password");
    settled(signIn);
    ASSERT_TRUE(signIn.IsFaulted());
    EXPECT_NE(signIn.Error().find("cannot reach the backend"), std::string::npos) << signIn.Error();
}

TEST(Transport, ClosingTheClientCancelsWhatIsInFlight) {
    SilentListener silent;
    auto options = at(silent.url());
    // Far longer than the test should take, so the cancellation comes from closing the client and
    // not from the timeout.
    options.requestTimeout = std::chrono::seconds(60);
    // Declared outside the scope because the task has to outlive the client that started it.
    base::Task<platform::Snapshot> read;
    {
        adapters::HttpBackendApp app(options);
        read = app.DefaultDatabase().ReadOnce("HashValue");
    }
    EXPECT_TRUE(settled(read).IsCanceled());
}

TEST(Transport, ReachabilityFollowsTheServer) {
    TempDir dir;
    ServerProcess server(dir.path());
    server.start();
    // Probes every 20 ms in the background. The waits below are needed because a change shows only
    // after a later probe.
    adapters::HttpReachability probe(at(server.baseUrl()), std::chrono::milliseconds(20));
    EXPECT_TRUE(waitUntil([&] { return probe.IsReachable(); }));
    ASSERT_EQ(server.stop(), 0) << server.log();
    EXPECT_TRUE(waitUntil([&] { return !probe.IsReachable(); }));
    // The probe keeps its URL, so the server has to return on the same port.
    server.start(server.port());
    EXPECT_TRUE(waitUntil([&] { return probe.IsReachable(); }));
}

}  // namespace
}  // namespace wiretest
