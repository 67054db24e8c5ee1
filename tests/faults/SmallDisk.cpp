// Runs a program with a small private file system mounted on one directory, and fills or frees that
// file system on demand, so a test can take a server's disk away and give it back while it runs.
// The mount lives in a mount namespace of our own (a user namespace too when not root): nothing
// outside sees it, and it goes away with this process.
//
//   small_disk SIZE DIR STATE_FILE PROGRAM [ARGS...]
//
// SIGUSR1 fills DIR to the last byte, SIGUSR2 frees 512 KiB of what that took (a small part of the
// disk, as an operator deleting an old file would); after each, STATE_FILE (which
// must lie outside DIR) holds "full N" or "room N", N counting the changes. SIGTERM and SIGINT are
// passed on to the program; this process exits with its exit status. Exits 77 when it cannot mount.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr off_t freedBytes = 512 * 1024;

bool writeFile(const std::string& path, const std::string& text, int flags = O_WRONLY) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

bool mountSmallDisk(const std::string& dir, const std::string& size) {
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        writeFile("/proc/self/setgroups", "deny");
        if (!writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) == 0;
}

void fill(const std::string& filler) {
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::vector<char> block(4096, 'x');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    if (fd >= 0)
        ::close(fd);
}

void report(const std::string& stateFile, const std::string& state) {
    std::string temporary = stateFile + ".new";
    writeFile(temporary, state, O_WRONLY | O_CREAT | O_TRUNC);
    ::rename(temporary.c_str(), stateFile.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s SIZE DIR STATE_FILE PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const std::string size = argv[1], dir = argv[2], stateFile = argv[3];
    ::mkdir(dir.c_str(), 0700);
    if (!mountSmallDisk(dir, size)) {
        std::perror("small_disk: cannot mount a small file system");
        return 77;
    }
    sigset_t handled;
    sigemptyset(&handled);
    for (int s : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGCHLD})
        sigaddset(&handled, s);
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &handled, &before);
    pid_t child = ::fork();
    if (child == 0) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test that kills us leaves no server behind
        ::execv(argv[4], argv + 4);
        std::perror("small_disk: cannot start the program");
        _exit(127);
    }
    if (child < 0) {
        std::perror("small_disk: fork");
        return 1;
    }
    const std::string filler = dir + "/.filler";
    int changes = 0;
    for (;;) {
        int s = ::sigwaitinfo(&handled, nullptr);
        if (s == SIGUSR1) {
            fill(filler);
            report(stateFile, "full " + std::to_string(++changes));
        } else if (s == SIGUSR2) {
            struct stat st {};
            if (::stat(filler.c_str(), &st) == 0)
                ::truncate(filler.c_str(), std::max<off_t>(st.st_size - freedBytes, 0));
            report(stateFile, "room " + std::to_string(++changes));
        } else if (s == SIGTERM || s == SIGINT) {
            ::kill(child, s);
        } else if (s == SIGCHLD) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
}
