/*
 * Keeps callbacks in two lists, fixed and removable, and runs them in that order on Invoke. No
 * lock guards the lists, so each method starts with the main-thread check.
 */
#include "engine/Event.h"

#include <algorithm>

#include "base/Executors.h"

namespace engine {

void Event::AddFixedReaction(Listener reaction) {
    base::assertMainThread("Event::AddFixedReaction");
    if (reaction)
        _fixed.push_back(std::move(reaction));
}

ListenerId Event::AddListener(Listener listener) {
    base::assertMainThread("Event::AddListener");
    // An id is used up even for an empty listener, which is not stored; removing that id later
    // matches nothing and does no harm.
    const ListenerId id = _nextId++;
    if (listener)
        _listeners.emplace_back(id, std::move(listener));
    return id;
}

void Event::RemoveListener(ListenerId id) {
    base::assertMainThread("Event::RemoveListener");
    std::erase_if(_listeners, [id](const auto& entry) { return entry.first == id; });
}

void Event::RemoveAllListeners() {
    base::assertMainThread("Event::RemoveAllListeners");
    _listeners.clear();
}

void Event::Invoke() {
    base::assertMainThread("Event::Invoke");
    // Copies, so a reaction that changes the lists (or destroys the button) leaves this call intact.
    const auto fixed = _fixed;
    const auto listeners = _listeners;
    for (const auto& reaction : fixed)
        reaction();
    for (const auto& [id, listener] : listeners)
        listener();
}

}  // namespace engine
