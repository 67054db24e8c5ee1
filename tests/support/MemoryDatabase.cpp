/*
 * Stores a tree of nodes and serves it through tasks whose outcome and timing a test can steer.
 * Paths are split into keys and joined again, so differently written forms of one path meet in the
 * same node, script and read count. The four platform calls go through run, which settles the
 * verdict at once and leaves the tree work to a worker job. Put, PutJson and SnapshotAt reach the
 * same State directly. State's own methods take no lock, so callers hold its mutex.
 */
#include "support/MemoryDatabase.h"

#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace testsupport {
namespace {

using platform::DbValue;
using platform::Scalar;
using platform::Snapshot;
using Node = MemoryDatabase::Node;

// Empty segments are dropped: "/a//b/" gives {"a", "b"}, and "" or "/" gives no keys, which means
// the root. When no slash is left, the end of the path acts as one, and the step past it ends the
// loop.
std::vector<std::string> keysOf(const std::string& path) {
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start) {
            keys.push_back(path.substr(start, slash - start));
        }
        start = slash + 1;
    }
    return keys;
}

std::string pathOf(const std::vector<std::string>& keys) {
    std::string path;
    for (const auto& k : keys) {
        path += (path.empty() ? "" : "/") + k;
    }
    return path;
}

// A monostate leaves the node empty, and put takes an empty node as a deletion.
Node nodeOf(const DbValue& value) {
    Node node;
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (!std::is_same_v<V, std::monostate>) {
                node.value = Scalar(v);
            }
        },
        value);
    return node;
}

// Empty children are left out at each level, so {"a":null,"b":{"c":1}} keeps only b/c, and {} or
// null gives an empty node. Arrays become maps keyed by index: [5,null,7] keeps "0" and "2".
Node nodeOf(const nlohmann::json& json) {
    Node node;
    if (json.is_object()) {
        for (const auto& [key, child] : json.items()) {
            Node c = nodeOf(child);
            if (!c.empty()) {
                node.children.emplace(key, std::move(c));
            }
        }
    } else if (json.is_array()) {
        for (std::size_t i = 0; i < json.size(); ++i) {
            Node c = nodeOf(json[i]);
            if (!c.empty()) {
                node.children.emplace(std::to_string(i), std::move(c));
            }
        }
    } else if (json.is_string()) {
        node.value = Scalar(json.get<std::string>());
    } else if (json.is_boolean()) {
        // Integers are tested before numbers in general, since is_number is true for both: 3 is
        // stored as int64_t, 3.0 as double.
        node.value = Scalar(json.get<bool>());
    } else if (json.is_number_integer()) {
        node.value = Scalar(json.get<int64_t>());
    } else if (json.is_number()) {
        node.value = Scalar(json.get<double>());
    }
    return node;
}

Node parseJson(const std::string& text) {
    try {
        return nodeOf(nlohmann::json::parse(text));
    } catch (const nlohmann::json::exception& e) {
        throw std::invalid_argument(fmt::format("not JSON: {}", e.what()));
    }
}

// Children come in the map's string order, so "10" stands before "2". Children of the root get a
// path without a leading slash.
Snapshot snapshotOf(const Node& node, const std::string& key, const std::string& path) {
    Snapshot s;
    s.Key = key;
    s.Path = path;
    s.Value = node.value;
    for (const auto& [childKey, child] : node.children) {
        s.Children.push_back(snapshotOf(child, childKey, path.empty() ? childKey : path + "/" + childKey));
    }
    return s;
}

}  // namespace

void MemoryDatabase::Script(const std::string& operation, Outcome outcome, std::string message,
                            std::optional<std::string> path) {
    std::lock_guard lock(_s->mutex);
    if (path) {
        // Brought to the form run compares with, so a script for "/a/b/" matches a call at "a/b".
        path = pathOf(keysOf(*path));
    }
    _s->scripts.push_back({operation, std::move(path), {outcome, std::move(message)}});
}

void MemoryDatabase::SetDecider(Decider decider) {
    std::lock_guard lock(_s->mutex);
    _s->decider = std::move(decider);
}

void MemoryDatabase::Hold(const std::string& operation) {
    std::lock_guard lock(_s->mutex);
    // Each Hold keeps one call back; run uses one up per call, so two Holds are needed to hold two
    // calls.
    ++_s->holds[operation];
}

void MemoryDatabase::Release(const std::string& operation) {
    std::vector<std::function<void()>> held;
    {
        std::lock_guard lock(_s->mutex);
        // The swap takes the held calls out under the lock, so each is started once. Holds that no
        // call has used yet are dropped as well.
        held.swap(_s->held[operation]);
        _s->holds[operation] = 0;
    }
    for (auto& start : held) {
        start();
    }
}

int MemoryDatabase::Calls(const std::string& operation) const {
    std::lock_guard lock(_s->mutex);
    const auto it = _s->calls.find(operation);
    return it == _s->calls.end() ? 0 : it->second;
}

int MemoryDatabase::Reads(const std::string& path) const {
    std::lock_guard lock(_s->mutex);
    const auto it = _s->reads.find(pathOf(keysOf(path)));
    return it == _s->reads.end() ? 0 : it->second;
}

// Replaces the whole subtree at keys; nothing is merged with what was there. An empty node deletes
// instead, and no keys means the root.
void MemoryDatabase::State::put(const std::vector<std::string>& keys, Node node) {
    if (keys.empty()) {
        root = std::move(node);
        return;
    }
    if (node.empty()) {
        // Delete, then drop every parent the deletion leaves empty.
        std::vector<Node*> chain{&root};
        for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
            auto it = chain.back()->children.find(keys[i]);
            if (it == chain.back()->children.end()) {
                // A missing parent means there is nothing to delete, and none is created on the
                // way.
                return;
            }
            chain.push_back(&it->second);
        }
        chain.back()->children.erase(keys.back());
        // Walks up from the deepest parent and stops at the first that still holds something. With
        // only a/b/c stored, deleting it makes the chain root, a, b: b is empty and is erased from
        // a, then a from the root.
        for (std::size_t i = chain.size() - 1; i > 0 && chain[i]->empty(); --i) {
            chain[i - 1]->children.erase(keys[i - 1]);
        }
        return;
    }
    Node* at = &root;
    for (const auto& key : keys) {
        at->value.reset();  // a scalar on the way becomes a map
        at = &at->children[key];
    }
    *at = std::move(node);
}

Snapshot MemoryDatabase::State::snapshot(const std::vector<std::string>& keys) const {
    const Node* at = &root;
    static const Node absent;
    for (const auto& key : keys) {
        const auto it = at->children.find(key);
        // Once a key is missing, at stays on absent, which has no children, so the result is an
        // empty snapshot that still carries the key and path asked for.
        at = it == at->children.end() ? &absent : &it->second;
    }
    return snapshotOf(*at, keys.empty() ? "" : keys.back(), pathOf(keys));
}

void MemoryDatabase::Put(const std::string& path, DbValue value) {
    std::lock_guard lock(_s->mutex);
    _s->put(keysOf(path), nodeOf(value));
}

void MemoryDatabase::PutJson(const std::string& path, const std::string& json) {
    // Parsed before the lock and the write, so bad text throws with the tree unchanged.
    Node node = parseJson(json);
    std::lock_guard lock(_s->mutex);
    _s->put(keysOf(path), std::move(node));
}

Snapshot MemoryDatabase::SnapshotAt(const std::string& path) const {
    std::lock_guard lock(_s->mutex);
    return _s->snapshot(keysOf(path));
}

std::optional<Scalar> MemoryDatabase::ValueAt(const std::string& path) const {
    return SnapshotAt(path).Value;
}

// Counts the call, takes the first matching script, then asks the decider, and last applies a
// hold. The verdict is therefore fixed when the call is made, while work sees the tree as it is
// when the job runs: a held read shows writes made before its release.
template <class T>
base::Task<T> MemoryDatabase::run(const std::string& operation, const std::string& path,
                                  std::function<T(State&)> work) {
    base::Completion<T> done;
    std::optional<Verdict> verdict;
    Decider decider;
    bool hold = false;
    {
        std::lock_guard lock(_s->mutex);
        ++_s->calls[operation];
        for (auto it = _s->scripts.begin(); it != _s->scripts.end(); ++it) {
            // Scripts for other operations or paths are skipped and stay queued for a later call.
            if (it->operation == operation && (!it->path || *it->path == path)) {
                verdict = it->verdict;
                _s->scripts.erase(it);
                break;
            }
        }
        decider = _s->decider;
        if (_s->holds[operation] > 0) {
            --_s->holds[operation];
            hold = true;
        }
    }
    // Asked outside the lock, so a decider may itself use the database, for example ValueAt. A
    // scripted Complete also counts as a verdict and keeps the decider out.
    if (!verdict && decider) {
        verdict = decider(operation, path);
    }
    std::function<void()> job = [s = _s, done, work = std::move(work), verdict] {
        if (verdict && verdict->outcome == Outcome::Cancel) {
            done.SetCanceled();
            return;
        }
        if (verdict && verdict->outcome == Outcome::Fault) {
            done.SetError(verdict->message);
            return;
        }
        // Exceptions from work end the task as an error, which is how bad text given to SetRawJson
        // reaches the caller.
        try {
            if constexpr (std::is_void_v<T>) {
                work(*s);
                done.SetResult();
            } else {
                done.SetResult(work(*s));
            }
        } catch (const std::exception& e) {
            done.SetError(e.what());
        }
    };
    if (hold) {
        std::lock_guard lock(_s->mutex);
        _s->held[operation].push_back([job] { base::workerPool().Post(job); });
    } else {
        base::workerPool().Post(job);
    }
    return done.GetTask();
}

base::Task<Snapshot> MemoryDatabase::ReadOnce(const std::string& path) {
    const std::vector<std::string> keys = keysOf(path);
    {
        // This scope must end before run, which locks the same mutex. Reads that are scripted to
        // fail are counted too.
        std::lock_guard lock(_s->mutex);
        ++_s->reads[pathOf(keys)];
    }
    return run<Snapshot>("ReadOnce", pathOf(keys), [keys](State& s) {
        std::lock_guard lock(s.mutex);
        return s.snapshot(keys);
    });
}

base::Task<void> MemoryDatabase::Set(const std::string& path, DbValue value) {
    const std::vector<std::string> keys = keysOf(path);
    return run<void>("Set", pathOf(keys), [keys, value = std::move(value)](State& s) {
        std::lock_guard lock(s.mutex);
        s.put(keys, nodeOf(value));
    });
}

base::Task<std::string> MemoryDatabase::NewKey(const std::string& parentPath) {
    return run<std::string>("NewKey", pathOf(keysOf(parentPath)), [](State& s) {
        // One counter serves all parents, and the key is not written to the tree. The number is
        // taken when the job runs, so a canceled or faulted call uses none up.
        std::lock_guard lock(s.mutex);
        // Fixed width, so keys made later sort after earlier ones.
        return fmt::format("-K{:018d}", s.nextKey++);
    });
}

base::Task<void> MemoryDatabase::SetRawJson(const std::string& path, const std::string& json) {
    const std::vector<std::string> keys = keysOf(path);
    return run<void>("SetRawJson", pathOf(keys), [keys, json](State& s) {
        Node node = parseJson(json);
        std::lock_guard lock(s.mutex);
        s.put(keys, std::move(node));
    });
}

}  // namespace testsupport
