/*
 * Runs PostgreSQL's own programs as child processes to build and serve a temporary cluster. The
 * constructor prepares the directory, password files and data with initdb, and only if that
 * succeeds calls Start, which launches the server and polls until it reports ready. A positive
 * _pid means a server was started and not yet stopped here; Crash resets it but keeps the port and
 * data, so Start can follow. The children go through spawnChild; the ones that should finish by
 * themselves are collected by waitFor. Setup failures end up as text in _problem, while
 * CreateDatabase throws.
 */
#include "support/PgCluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// What the child does to itself between fork and exec. It is filled by position at the call sites,
// so the order of the fields matters.
struct ChildSetup {
    bool changeUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
    bool dieWithParent = false;
    std::string cwd;
    std::string logPath;
};

// fork + exec with the child's output in a log file. Only async-signal-safe calls run between the
// two, since the test process may have other threads.
pid_t spawnChild(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const ChildSetup& setup) {
    // Both pointer arrays are built before the fork, because allocating memory in the child could
    // deadlock on a lock held by another thread. They borrow the strings of args and env, which
    // outlive the exec.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // The parent opens the log, so the child writes through the inherited descriptor even after it
    // has become a user who could not open the file. Appending keeps the output of earlier starts.
    int log = ::open(setup.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log < 0 || devNull < 0) {
        if (log >= 0)
            ::close(log);
        if (devNull >= 0)
            ::close(devNull);
        return -1;
    }
    // Taken before the fork for the child to compare with getppid(): if the parent died before
    // prctl ran, no death signal would ever come, so the child exits instead.
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(devNull, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        // Leave none of the test's sockets or pipes open in the server.
        ::syscall(SYS_close_range, 3U, ~0U, 0U);
        // Groups go first and the user last, since after setuid the process no longer has the
        // right to change its groups.
        if (setup.changeUser &&
            (::setgroups(0, nullptr) != 0 || ::setgid(setup.gid) != 0 || ::setuid(setup.uid) != 0))
            ::_exit(126);
        // After the change of user: a change of credentials clears the setting.
        if (setup.dieWithParent && (::prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || ::getppid() != parent))
            ::_exit(125);
        if (!setup.cwd.empty() && ::chdir(setup.cwd.c_str()) != 0)
            ::_exit(124);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(log);
    ::close(devNull);
    // A positive pid only says that the fork worked. A failed step in the child shows up later as
    // exit status 124 to 127.
    return pid;
}

// Waits for `pid` until the deadline; kills it (ours) when it is still running then.
int waitFor(pid_t pid, std::chrono::seconds limit) {
    // Returns the raw wait status, or -1 on a timeout or a waitpid error. A child killed at the
    // deadline is also reaped, so no zombie remains.
    auto deadline = Clock::now() + limit;
    int status = 0;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status;
        if (r < 0 && errno != EINTR)
            return -1;
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(pause);
        // Sleeps of 1, 2, 4, 8, 16, 32 and then 50 ms: short commands return quickly and long ones
        // cost little polling.
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

// The sign is tested first because -1 from waitFor is not a wait status and must not reach the
// macros.
bool exitedCleanly(int status) {
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Below the range the kernel hands out to outgoing connections (net.ipv4.ip_local_port_range), so
// that a client socket of a load run never holds the port when the server starts again on it.
int freeLoopbackPort() {
    int low = 32768;
    if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(range, "%d", &low) != 1)
            low = 32768;
        std::fclose(range);
    }
    // With low at 32768 the draw is from 20768 to 32767. With low at 1024 both bounds become 1024,
    // so the distribution never gets a reversed range.
    const int first = std::max(1024, low - 12000);
    std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(first, std::max(first, low - 1));
    for (int attempt = 0; attempt < 200; ++attempt) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int port = pick(random);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        // The bind is only a probe: the socket is closed again, so the returned port is not
        // reserved.
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (free)
            return port;
    }
    return 0;
}

// Gives two digits per byte, high half first: 0xa7 becomes "a7", and 24 bytes make 48 characters.
std::string randomHex(std::size_t bytes) {
    std::random_device rd;
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        auto b = static_cast<unsigned>(rd()) & 0xffU;
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

bool writePrivateFile(const std::filesystem::path& path, const std::string& text, uid_t uid, gid_t gid) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // A short write counts as failure. The owner changes last and through the open descriptor, so
    // the file already has its full content when it is handed over.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ok && ::fchown(fd, uid, gid) == 0;
    ::close(fd);
    return ok;
}

const std::vector<std::string> baseEnv = {"PATH=/usr/bin:/bin", "LC_ALL=C", "TZ=UTC"};

}  // namespace

// The environment variable wins without a check of what it points to. Otherwise versions compare
// as numbers, so 16 beats 9.6 (read as 9), which a text comparison would get wrong. Names that are
// not numbers read as 0 and never win, and a missing directory leaves the result empty.
std::filesystem::path PgCluster::BinDir() {
    if (const char* dir = std::getenv("REWARDS_PG_BIN"); dir && *dir)
        return dir;
    std::filesystem::path best;
    int bestVersion = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        int version = std::atoi(entry.path().filename().c_str());
        if (version > bestVersion && std::filesystem::exists(entry.path() / "bin" / "initdb")) {
            bestVersion = version;
            best = entry.path() / "bin";
        }
    }
    return best;
}

PgCluster::PgCluster(Options options) : _options(std::move(options)) {
    if (initialise())
        Start();
}

bool PgCluster::initialise() {
    _bin = BinDir();
    if (_bin.empty()) {
        _problem = "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb)";
        return false;
    }
    _uid = ::getuid();
    _gid = ::getgid();
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("postgres");
        if (!pw) {
            _problem = "running as root and there is no postgres user to own the cluster";
            return false;
        }
        // From here on, _uid and _gid are the user that initdb and the server run as.
        _uid = pw->pw_uid;
        _gid = pw->pw_gid;
    }
    std::string templ = (std::filesystem::temp_directory_path() / "pgcluster-XXXXXX").string();
    if (!::mkdtemp(templ.data())) {
        _problem = "cannot make a temporary directory";
        return false;
    }
    // Set only once mkdtemp has made the directory, because the destructor deletes whatever _dir
    // names and Start takes an empty _dir as nothing to run.
    _dir = templ;
    if (::chown(_dir.c_str(), _uid, _gid) != 0) {
        _problem = "cannot hand the temporary directory to the cluster's owner";
        return false;
    }
    _password = randomHex(24);
    auto pwfile = _dir / "pwfile";
    // The two files have different readers: initdb reads pwfile as the cluster's owner, while
    // createdb reads pgpass as the calling user. The port in pgpass is a wildcard because none is
    // chosen yet, and a hex password needs no escaping there.
    if (!writePrivateFile(pwfile, _password + "\n", _uid, _gid) ||
        !writePrivateFile(_dir / "pgpass", "127.0.0.1:*:*:rewards:" + _password + "\n", ::getuid(),
                          ::getgid())) {
        _problem = "cannot write the password files";
        return false;
    }
    ChildSetup setup{::geteuid() == 0, _uid, _gid, false, _dir.string(), (_dir / "initdb.log").string()};
    pid_t pid = spawnChild({(_bin / "initdb").string(), "-D", (_dir / "data").string(), "-U", "rewards",
                            "--pwfile=" + pwfile.string(), "-A", "scram-sha-256", "-E", "UTF8", "--locale=C",
                            "--no-sync", "--no-instructions"},
                           baseEnv, setup);
    bool ok = pid > 0 && exitedCleanly(waitFor(pid, std::chrono::seconds(120)));
    // Only initdb needs this file, so it goes whether or not initdb succeeded.
    std::filesystem::remove(pwfile);
    if (!ok) {
        std::ifstream in(_dir / "initdb.log");
        std::stringstream text;
        text << in.rdbuf();
        _problem = "initdb failed: " + text.str();
    }
    return ok;
}

bool PgCluster::Start() {
    // A second call while a server is running changes nothing and returns true; without a
    // directory it returns false.
    if (_dir.empty() || _pid > 0)
        return _pid > 0;
    ChildSetup setup{::geteuid() == 0, _uid, _gid, true, _dir.string(), (_dir / "server.log").string()};
    auto pidFile = _dir / "data" / "postmaster.pid";
    // Another process may take the port between our probe and the server's bind: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Only the first attempt reuses the earlier port. If the server exits on it, later
        // attempts draw new ones, so URLs made before may no longer match.
        int port = _port > 0 && attempt == 0 ? _port : freeLoopbackPort();
        std::vector<std::string> args = {(_bin / "postgres").string(),
                                         "-D",
                                         (_dir / "data").string(),
                                         "-p",
                                         std::to_string(port),
                                         "-k",
                                         _dir.string(),
                                         "-c",
                                         "listen_addresses=127.0.0.1"};
        // These follow the built-in arguments, and PostgreSQL lets the last -c for a name win.
        for (const auto& s : _options.settings) {
            args.push_back("-c");
            args.push_back(s);
        }
        pid_t pid = spawnChild(args, baseEnv, setup);
        if (pid <= 0)
            break;
        auto deadline = Clock::now() + std::chrono::seconds(60);
        bool exited = false;
        while (Clock::now() < deadline) {
            int status = 0;
            // An exit before readiness, such as on a taken port, leads to the next attempt. It has
            // been reaped here, so it must not be killed below.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                break;
            }
            std::ifstream in(pidFile);
            std::string line, last;
            // The server keeps its state on the eighth line of postmaster.pid, padded with blanks,
            // hence the prefix test. A file still being written has fewer lines and does not
            // match.
            for (int i = 0; i < 8 && std::getline(in, line); ++i)
                last = line;
            if (last.rfind("ready", 0) == 0) {
                _pid = pid;
                _port = port;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A server still running but not ready after 60 seconds is not a port clash, so it is
        // killed and no further port is tried.
        if (!exited) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            break;
        }
    }
    _problem = "the PostgreSQL server did not start: " + logTail();
    return false;
}

void PgCluster::Crash() {
    if (_pid <= 0)
        return;
    // Immediate shutdown: the server ends its sessions and exits without a checkpoint.
    ::kill(_pid, SIGQUIT);
    // Waiting matters before a restart or the removal of the directory; after 30 seconds waitFor
    // turns to SIGKILL.
    waitFor(_pid, std::chrono::seconds(30));
    _pid = -1;
}

PgCluster::~PgCluster() {
    Crash();
    if (!_dir.empty()) {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(_dir, ec);
    }
}

std::string PgCluster::Url(const std::string& database) const {
    return "postgresql://rewards:" + _password + "@127.0.0.1:" + std::to_string(_port) + "/" + database;
}

std::string PgCluster::CreateDatabase(const std::string& name) {
    // The accepted characters need no quoting in the URL, and a name cannot begin with a dash and
    // be taken for an option.
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            throw std::invalid_argument("database names here are lower-case letters, digits and _");
    }
    std::vector<std::string> env = baseEnv;
    // The cluster demands a password even on loopback, and createdb finds it through this file
    // instead of prompting.
    env.push_back("PGPASSFILE=" + (_dir / "pgpass").string());
    ChildSetup setup{false, 0, 0, false, _dir.string(), (_dir / "client.log").string()};
    pid_t pid = spawnChild(
        {(_bin / "createdb").string(), "-h", "127.0.0.1", "-p", std::to_string(_port), "-U", "rewards", name},
        env, setup);
    if (pid <= 0 || !exitedCleanly(waitFor(pid, std::chrono::seconds(60))))
        throw std::runtime_error("createdb " + name + " failed; see " + (_dir / "client.log").string());
    return Url(name);
}

std::string PgCluster::logTail() const {
    std::ifstream in(_dir / "server.log");
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    // Keeps the last 2000 bytes, where the reason for a failed start is normally found.
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

}  // namespace testsupport
