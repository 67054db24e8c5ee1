/*
 * Keeps a first-in, first-out queue of messages behind one mutex, held for the whole of each
 * operation, so threads can post while the frame loop takes.
 */
#include "app/shell/Announcements.h"

#include <deque>
#include <mutex>
#include <utility>

namespace Assets::Scripts {
namespace {

// Built on first use, so a caller running during static initialisation still finds it ready.
std::mutex& lock() {
    static std::mutex m;
    return m;
}

std::deque<Announcements::Message>& queue() {
    static std::deque<Announcements::Message> q;
    return q;
}

}  // namespace

void Announcements::Post(Message message) {
    std::lock_guard guard(lock());
    queue().push_back(std::move(message));
}

std::optional<Announcements::Message> Announcements::Take() {
    std::lock_guard guard(lock());
    if (queue().empty())
        return std::nullopt;
    Message m = std::move(queue().front());
    queue().pop_front();
    return m;
}

bool Announcements::Waiting() {
    std::lock_guard guard(lock());
    return !queue().empty();
}

void Announcements::ResetForTests() {
    std::lock_guard guard(lock());
    queue().clear();
}

}  // namespace Assets::Scripts
