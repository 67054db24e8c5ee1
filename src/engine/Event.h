// Event: a click event with fixed reactions (wired by a layout) and attached listeners (app code).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace engine {

using ListenerId = std::uint64_t;

class Event {
  public:
    using Listener = std::function<void()>;

    // Wired by the layout; always run first and never removed.
    void AddFixedReaction(Listener reaction);
    // Attached by app code at run time; the id removes it again.
    ListenerId AddListener(Listener listener);
    void RemoveListener(ListenerId id);
    // Removes the attached listeners only; the fixed reactions stay.
    void RemoveAllListeners();

    // Fixed reactions in order, then attached listeners in order. Runs over a copy taken at the call,
    // so a reaction may add or remove listeners (the change counts from the next Invoke).
    void Invoke();

    std::size_t fixedReactionCount() const { return _fixed.size(); }
    std::size_t listenerCount() const { return _listeners.size(); }

  private:
    std::vector<Listener> _fixed;
    std::vector<std::pair<ListenerId, Listener>> _listeners;
    ListenerId _nextId = 1;
};

}  // namespace engine
