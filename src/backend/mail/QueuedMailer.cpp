// Keeps every message until its transport took it. A message is written to the queue directory
// (one "<time>-<random>.json" each, mode 0600, synced, renamed into place when whole) before it is
// first tried, and removed once sent; what failed is retried by a thread of its own, across
// restarts too. A message the queue cannot hold (a full disk) waits in memory. Another process on
// the same data directory (an operator's command) may load the same files: each is locked while it
// is sent, so only one process sends it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <list>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "backend/mail/Mailer.h"
#include "backend/util/Clock.h"
#include "backend/util/Crypto.h"

namespace backend::mail {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds firstRetry{1000};
constexpr std::chrono::milliseconds lastRetry{300000};

bool sameAddress(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

struct Entry {
    std::string name;  // the file's name in the queue; empty while it is held in memory only
    MailMessage message;
    std::int64_t createdMillis = 0;
    int attempts = 0;
    SteadyClock::time_point due;
};

class QueuedMailer final : public Mailer {
  public:
    QueuedMailer(std::unique_ptr<Mailer> transport, std::filesystem::path dir, std::chrono::hours maxAge)
        : _transport(std::move(transport)), _dir(std::move(dir)), _maxAge(maxAge) {
        std::error_code ec;
        std::filesystem::create_directories(_dir, ec);
        std::filesystem::permissions(_dir, std::filesystem::perms::owner_all, ec);
        loadQueue();
        _thread = std::thread([this] { retryLoop(); });
    }

    ~QueuedMailer() override {
        {
            std::lock_guard lock(_mutex);
            _stopping = true;
        }
        _wake.notify_all();
        _thread.join();
        std::lock_guard lock(_mutex);
        if (!_pending.empty())
            spdlog::warn("mail: {} messages wait to be sent{}", _pending.size(),
                         std::any_of(_pending.begin(), _pending.end(), [](const Entry& e) { return e.name.empty(); })
                             ? "; those the queue could not hold are lost"
                             : " at the next start");
    }

    void send(const MailMessage& message) override {
        Entry entry;
        entry.message = message;
        entry.createdMillis = _wallClock();
        store(entry);
        if (attempt(entry))
            return;
        entry.due = SteadyClock::now() + firstRetry;
        {
            std::lock_guard lock(_mutex);
            _pending.push_back(std::move(entry));
            ++_changes;
        }
        _wake.notify_all();
    }

    std::size_t forget(const std::string& address) override {
        std::size_t removed = _transport->forget(address);
        std::lock_guard lock(_mutex);
        for (auto it = _pending.begin(); it != _pending.end();) {
            if (sameAddress(it->message.to, address)) {
                unstore(*it);
                it = _pending.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
        return removed;
    }

  private:
    // Writes the entry's file; an entry that cannot be written stays in memory only.
    void store(Entry& entry) {
        const std::string name = fmt::format("{}-{}.json", entry.createdMillis, util::hexOf(util::randomBytes(8)));
        const std::string text = nlohmann::json{{"to", entry.message.to},
                                                {"subject", entry.message.subject},
                                                {"body", entry.message.textBody},
                                                {"createdMs", entry.createdMillis}}
                                     .dump();
        const auto temp = _dir / ("." + name + ".tmp");
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        bool ok = fd >= 0;
        for (std::string_view rest = text; ok && !rest.empty();) {
            ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            if (ok)
                rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ok = ok && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        ok = ok && ::rename(temp.c_str(), (_dir / name).c_str()) == 0;
        if (!ok) {
            spdlog::warn("mail: cannot keep the message to {} in {} ({}); it waits in memory", entry.message.to,
                         _dir.string(), std::strerror(errno));
            ::unlink(temp.c_str());
            return;
        }
        entry.name = name;
    }

    void unstore(const Entry& entry) {
        if (!entry.name.empty())
            ::unlink((_dir / entry.name).c_str());
    }

    // One try at handing the entry on; true when it is done with (sent, or sent by another
    // process). The file stays locked while it is sent.
    bool attempt(Entry& entry) {
        int fd = -1;
        if (!entry.name.empty()) {
            fd = ::open((_dir / entry.name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return errno == ENOENT;  // another process sent it
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                return false;  // another process is sending it now
            }
            struct stat st {};
            if (::fstat(fd, &st) == 0 && st.st_nlink == 0) {
                ::close(fd);
                return true;  // sent meanwhile
            }
        }
        bool sent = false;
        try {
            _transport->send(entry.message);
            sent = true;
        } catch (const std::exception& e) {
            ++entry.attempts;
            spdlog::warn("mail: the message to {} is not sent yet (attempt {}), kept to try again: {}",
                         entry.message.to, entry.attempts, e.what());
        }
        if (sent)
            unstore(entry);
        if (fd >= 0)
            ::close(fd);
        return sent;
    }

    void loadQueue() {
        std::error_code ec;
        for (const auto& file : std::filesystem::directory_iterator(_dir, ec)) {
            const std::string name = file.path().filename().string();
            if (!file.is_regular_file() || name.front() == '.' || file.path().extension() != ".json")
                continue;
            std::ifstream in(file.path());
            std::stringstream text;
            text << in.rdbuf();
            auto doc = nlohmann::json::parse(text.str(), nullptr, false);
            if (!doc.is_object() || !doc["to"].is_string()) {
                spdlog::error("mail: {} in the queue is not a message; left as it is", file.path().string());
                continue;
            }
            Entry entry;
            entry.name = name;
            entry.message = {doc["to"].get<std::string>(), doc.value("subject", ""), doc.value("body", "")};
            entry.createdMillis = doc.value("createdMs", std::int64_t{0});
            // A moment after the start: an operator's command on the same data directory ends
            // before it would try the server's mail.
            entry.due = SteadyClock::now() + firstRetry;
            _pending.push_back(std::move(entry));
        }
        if (!_pending.empty())
            spdlog::info("mail: {} messages from before the start wait to be sent", _pending.size());
    }

    void retryLoop() {
        std::unique_lock lock(_mutex);
        while (!_stopping) {
            auto next = SteadyClock::time_point::max();
            for (const auto& e : _pending)
                next = std::min(next, e.due);
            const std::uint64_t seen = _changes;
            auto woken = [&] { return _stopping || _changes != seen; };
            if (next == SteadyClock::time_point::max())
                _wake.wait(lock, woken);
            else
                _wake.wait_until(lock, next, woken);
            if (_stopping)
                break;
            // One entry at a time, outside the lock: a slow relay must not hold up send().
            auto due = std::find_if(_pending.begin(), _pending.end(),
                                    [](const Entry& e) { return e.due <= SteadyClock::now(); });
            if (due == _pending.end())
                continue;
            Entry entry = std::move(*due);
            _pending.erase(due);
            lock.unlock();
            bool done = false;
            const auto age = std::chrono::milliseconds(_wallClock() - entry.createdMillis);
            if (age > _maxAge) {
                spdlog::error("mail: the message to {} could not be sent for {} hours; dropped", entry.message.to,
                              std::chrono::duration_cast<std::chrono::hours>(age).count());
                unstore(entry);
                done = true;
            } else {
                if (entry.name.empty())
                    store(entry);
                done = attempt(entry);
                if (done && entry.attempts > 0)
                    spdlog::info("mail: the message to {} was sent after {} failed attempts", entry.message.to,
                                 entry.attempts);
            }
            lock.lock();
            if (!done) {
                auto delay = std::min<std::chrono::milliseconds>(lastRetry, firstRetry * (1 << std::min(entry.attempts, 12)));
                entry.due = SteadyClock::now() + delay;
                _pending.push_back(std::move(entry));
            }
        }
    }

    std::unique_ptr<Mailer> _transport;
    std::filesystem::path _dir;
    std::chrono::hours _maxAge;
    util::Clock _wallClock = util::systemClock();

    std::mutex _mutex;
    std::condition_variable _wake;
    std::list<Entry> _pending;  // guarded by _mutex
    bool _stopping = false;     // guarded by _mutex
    std::uint64_t _changes = 0; // guarded by _mutex; moved on by every new entry
    std::thread _thread;
};

}  // namespace

std::unique_ptr<Mailer> makeQueuedMailer(std::unique_ptr<Mailer> transport, std::filesystem::path queueDir,
                                         std::chrono::hours maxAge) {
    return std::make_unique<QueuedMailer>(std::move(transport), std::move(queueDir), maxAge);
}

}  // namespace backend::mail
