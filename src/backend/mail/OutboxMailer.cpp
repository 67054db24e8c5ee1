// Writes each message as "<time>-<random>.eml" into the outbox directory (mode 0700, files 0600:
// messages carry sign-in links). A message is written to a temporary name and renamed when complete,
// so a reader of the outbox never sees half a message.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "backend/ServiceError.h"
#include "backend/mail/Mailer.h"
#include "backend/util/Clock.h"
#include "backend/util/Crypto.h"

namespace backend::mail {

namespace {

// write may take only part of the data, so the loop cuts off what was taken and goes on with the
// rest: if 4096 of 5000 bytes went out, 904 remain. A call interrupted by a signal is repeated;
// other errors throw, and closing fd stays the caller's job.
void writeAll(int fd, std::string_view data, const std::filesystem::path& file) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw ServiceError(ErrorKind::Internal,
                               fmt::format("mail: cannot write {}: {}", file.string(), std::strerror(errno)));
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// send renders, writes and renames; forget later reads the same files back and knows its messages
// by the To line that renderMessage writes. A change to that header or to the ".eml" ending has to
// be made on both sides.
class OutboxMailer final : public Mailer {
  public:
    OutboxMailer(std::filesystem::path dir, std::string from) : _dir(std::move(dir)), _from(std::move(from)) {
        std::error_code ec;
        // A directory that is already there is no error here, so a restart goes through.
        std::filesystem::create_directories(_dir, ec);
        if (ec)
            throw ServiceError(ErrorKind::Internal,
                               fmt::format("mail: cannot create outbox {}: {}", _dir.string(), ec.message()));
        std::filesystem::permissions(_dir, std::filesystem::perms::owner_all, ec);
    }

    void send(const MailMessage& message) override {
        std::int64_t now = _clock();
        // The random part, 16 hex digits, keeps two messages of the same millisecond apart. The
        // same id names the file and the Message-ID.
        std::string id = fmt::format("{}-{}", now, util::hexOf(util::randomBytes(8)));
        // Rendered before a file exists, so a refused header value leaves nothing behind.
        std::string text = renderMessage(_from, message, now, id + "@outbox");
        auto finalPath = _dir / (id + ".eml");
        auto tempPath = _dir / ("." + id + ".tmp");
        int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            throw ServiceError(ErrorKind::Internal, fmt::format("mail: cannot create {}: {}",
                                                                tempPath.string(), std::strerror(errno)));
        // On failure the descriptor and the temporary file are both released before the error goes
        // on. The close after this block is reached only on success, so fd is closed once on
        // either path.
        try {
            writeAll(fd, text, tempPath);
            if (::fsync(fd) != 0)
                throw ServiceError(ErrorKind::Internal,
                                   fmt::format("mail: cannot sync {}", tempPath.string()));
        } catch (...) {
            ::close(fd);
            ::unlink(tempPath.c_str());
            throw;
        }
        ::close(fd);
        // Both names lie in the same directory, so the rename stays within one file system.
        if (::rename(tempPath.c_str(), finalPath.c_str()) != 0) {
            ::unlink(tempPath.c_str());
            throw ServiceError(ErrorKind::Internal, fmt::format("mail: cannot store {}", finalPath.string()));
        }
        // The link inside is a secret; the log names only where the message is.
        spdlog::info("mail to {} written to {}", message.to, finalPath.string());
    }

    std::size_t forget(const std::string& address) override {
        const std::string header = "To: <" + address + ">";
        std::size_t removed = 0;
        std::error_code ec;
        // If the outbox cannot be opened, ec is set, the loop has no entries and the answer is 0.
        for (const auto& entry : std::filesystem::directory_iterator(_dir, ec)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".eml")
                continue;
            std::ifstream in(entry.path());
            std::string line;
            // Stops at the empty line after the headers, so a To line quoted in a body does not
            // count.
            while (std::getline(in, line) && !line.empty() && line != "\r") {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                // The sizes are compared first because std::equal reads as much of header as line
                // is long. Letter case is ignored.
                if (line.size() == header.size() &&
                    std::equal(line.begin(), line.end(), header.begin(), [](char a, char b) {
                        return std::tolower(static_cast<unsigned char>(a)) ==
                               std::tolower(static_cast<unsigned char>(b));
                    })) {
                    in.close();
                    removed += std::filesystem::remove(entry.path(), ec) ? 1 : 0;
                    break;
                }
            }
        }
        return removed;
    }

  private:
    std::filesystem::path _dir;
    std::string _from;
    util::Clock _clock = util::systemClock();
};

}  // namespace

std::unique_ptr<Mailer> makeOutboxMailer(std::filesystem::path outboxDir, std::string fromAddress) {
    return std::make_unique<OutboxMailer>(std::move(outboxDir), std::move(fromAddress));
}

}  // namespace backend::mail
