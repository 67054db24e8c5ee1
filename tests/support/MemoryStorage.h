// In-memory files for tests, with faults on demand. A replace runs as a real one does, in two steps:
// the bytes go to a temporary entry ("write"), then the entry is renamed over the target ("rename").
// Either step can be made to fail on its Nth call from now. A failed write leaves a torn temporary
// entry behind, as a crash while the disk fills up would; the target keeps its old content in every case.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Storage.h"

namespace testsupport {

class MemoryStorage : public platform::Storage {
  public:
    bool Exists(const std::string& path) override;
    std::vector<uint8_t> ReadAll(const std::string& path) override;
    void ReplaceAtomically(const std::string& path, const std::vector<uint8_t>& bytes) override;
    void Rename(const std::string& from, const std::string& to) override;
    void Remove(const std::string& path) override;
    // Removes the entries directly in `directory` named as a replace names its temporary entry.
    void RemoveTemporaryFiles(const std::string& directory) override;

    // The nth write / rename step from now (1 = the next one) throws StorageError.
    void FailNthWrite(int n);
    void FailNthRename(int n);
    // Every read throws StorageError while set.
    void FailReads(bool fail);

    // Direct access for test setup and checks, without faults.
    void Put(const std::string& path, std::vector<uint8_t> bytes);
    std::optional<std::vector<uint8_t>> Get(const std::string& path) const;
    std::vector<std::string> Paths() const;

    int Writes() const;  // write steps begun
    int Reads() const;   // ReadAll calls
    // Most replaces that were running at one moment.
    int MaxConcurrentReplaces() const { return _maxConcurrent.load(); }

  private:
    mutable std::mutex _mutex;
    std::map<std::string, std::vector<uint8_t>> _files;
    int _writes = 0;
    int _reads = 0;
    int _renames = 0;
    std::optional<int> _failWriteAt;
    std::optional<int> _failRenameAt;
    bool _failReads = false;
    std::atomic<int> _running{0};
    std::atomic<int> _maxConcurrent{0};
};

}  // namespace testsupport
