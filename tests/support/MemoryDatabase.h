// An in-memory JSON tree database for app tests, implementing the platform database: read once (with
// snapshots), set (nothing deletes the node and any parents it leaves empty), new key, set raw JSON.
// Every call completes on a worker thread, as the real client's do, and any call can be scripted to end
// completed, canceled or faulted, or held until the test releases it. Reads are counted per path.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Backend.h"
#include "support/FakeBackend.h"  // Outcome

namespace testsupport {

class MemoryDatabase : public platform::Database {
  public:
    // Operation names: "ReadOnce", "Set", "NewKey", "SetRawJson".
    //
    // The next call of `operation` (at `path` when one is given) ends with `outcome` instead of doing
    // its work; Outcome::Complete lets it do its work. Scripts are used up in the order given.
    void Script(const std::string& operation, Outcome outcome, std::string message = "scripted failure",
                std::optional<std::string> path = std::nullopt);
    // Consulted for every call that no script took: an outcome (with its message) for the call, or
    // nothing to let it do its work.
    struct Verdict {
        Outcome outcome;
        std::string message = "scripted failure";
    };
    using Decider =
        std::function<std::optional<Verdict>(const std::string& operation, const std::string& path)>;
    void SetDecider(Decider decider);
    // Keeps the next calls of `operation` pending until Release(operation) lets them run.
    void Hold(const std::string& operation);
    void Release(const std::string& operation);

    int Calls(const std::string& operation) const;
    int Reads(const std::string& path) const;  // ReadOnce calls at `path`

    // Direct access for test setup and checks: the same rules as Set / SetRawJson, at once, with no
    // task, script or count. PutJson throws std::invalid_argument for text that is not JSON.
    void Put(const std::string& path, platform::DbValue value);
    void PutJson(const std::string& path, const std::string& json);
    // What a read at `path` would see now.
    platform::Snapshot SnapshotAt(const std::string& path) const;
    std::optional<platform::Scalar> ValueAt(const std::string& path) const;

    base::Task<platform::Snapshot> ReadOnce(const std::string& path) override;
    base::Task<void> Set(const std::string& path, platform::DbValue value) override;
    base::Task<std::string> NewKey(const std::string& parentPath) override;
    base::Task<void> SetRawJson(const std::string& path, const std::string& json) override;

    struct Node {
        std::optional<platform::Scalar> value;
        std::map<std::string, Node> children;
        bool empty() const { return !value && children.empty(); }
    };

  private:
    struct Scripted {
        std::string operation;
        std::optional<std::string> path;
        Verdict verdict;
    };

    // Shared with the calls in flight, so a call that completes after the test dropped the database
    // still finds live state.
    struct State {
        mutable std::mutex mutex;
        Node root;
        std::deque<Scripted> scripts;
        Decider decider;
        std::map<std::string, int> holds;
        std::map<std::string, std::vector<std::function<void()>>> held;
        std::map<std::string, int> calls;
        std::map<std::string, int> reads;
        int64_t nextKey = 1;

        void put(const std::vector<std::string>& keys, Node node);  // caller holds mutex
        platform::Snapshot snapshot(const std::vector<std::string>& keys) const;
    };

    template <class T>
    base::Task<T> run(const std::string& operation, const std::string& path, std::function<T(State&)> work);

    std::shared_ptr<State> _s = std::make_shared<State>();
};

}  // namespace testsupport
