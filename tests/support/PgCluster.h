// A throwaway PostgreSQL cluster for tests and load runs: initdb in a fresh temporary directory, the
// server on a free loopback port with its socket in that directory, password authentication with
// a random password. Run as root (as CI is), the cluster runs as the `postgres` system user, since
// initdb refuses root. The server is our child and dies with the thread that started it, so a test
// that crashes leaves no cluster behind; the destructor stops it and removes the directory.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class PgCluster {
  public:
    struct Options {
        // Extra server settings, "name=value" each (max_connections=300, ...).
        std::vector<std::string> settings;
    };

    PgCluster() : PgCluster(Options{}) {}
    explicit PgCluster(Options options);
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // False when the PostgreSQL programs are missing or the cluster did not come up; Problem() says why.
    bool Available() const { return _pid > 0; }
    const std::string& Problem() const { return _problem; }

    int Port() const { return _port; }
    pid_t ServerPid() const { return _pid; }

    // A new empty database and its postgresql:// URL.
    std::string CreateDatabase(const std::string& name);
    std::string Url(const std::string& database) const;

    // Ends the server at once, as a crash would (no checkpoint; recovery at the next start), and
    // starts it again on the same port and data.
    void Crash();
    bool Start();

    // Where initdb and the server live (the newest version installed), or empty.
    static std::filesystem::path BinDir();

  private:
    bool initialise();
    std::string logTail() const;

    Options _options;
    std::filesystem::path _dir;
    std::filesystem::path _bin;
    std::string _password;
    int _port = 0;
    pid_t _pid = -1;
    uid_t _uid = 0;  // the cluster's owner (postgres when we are root, else ourselves)
    gid_t _gid = 0;
    std::string _problem;
};

}  // namespace testsupport
