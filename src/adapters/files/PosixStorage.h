// Files of the persistent data directory on a POSIX file system. A replace writes a temporary file in
// the same directory, flushes it to disk, renames it over the target and flushes the directory, so a
// crash or a full disk at any moment leaves the old content or the new one, never a torn file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Storage.h"

namespace adapters {

// The system calls a replace makes, each returning what the call returns (-1 with errno set on
// failure). The defaults are the real calls; fault tests override one to fail it on demand.
class FileCalls {
  public:
    virtual ~FileCalls() = default;
    // mkostemp: `pattern` ends in "XXXXXX", which becomes the unique part of the name.
    virtual int MakeTemporary(std::string& pattern);
    virtual int OpenDirectory(const std::string& path);
    virtual ssize_t Write(int fd, const uint8_t* data, std::size_t size);
    virtual int Sync(int fd);
    virtual int Close(int fd);
    virtual int Rename(const std::string& from, const std::string& to);

    static FileCalls& Real();
};

class PosixStorage : public platform::Storage {
  public:
    explicit PosixStorage(FileCalls& calls = FileCalls::Real()) : _calls(calls) {}

    bool Exists(const std::string& path) override;
    std::vector<uint8_t> ReadAll(const std::string& path) override;
    // New files are readable and writable by the user only. The temporary file is named
    // `path` + ".tmp-" + six characters.
    void ReplaceAtomically(const std::string& path, const std::vector<uint8_t>& bytes) override;
    void Rename(const std::string& from, const std::string& to) override;
    void Remove(const std::string& path) override;
    void RemoveTemporaryFiles(const std::string& directory) override;

    // Whether a file name is one that ReplaceAtomically gives its temporary files.
    static bool IsTemporaryName(const std::string& fileName);

  private:
    FileCalls& _calls;
};

}  // namespace adapters
