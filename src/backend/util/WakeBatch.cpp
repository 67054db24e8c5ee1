/*
 * Collects wake-ups per thread through a pointer to the innermost live batch; batches nest and
 * must end in reverse order on the thread that made them.
 */
#include "backend/util/WakeBatch.h"

#include <algorithm>

namespace backend::util {

namespace {

thread_local WakeBatch* current = nullptr;

}  // namespace

WakeBatch::WakeBatch() : _outer(current) {
    current = this;
}

WakeBatch::~WakeBatch() {
    // Restored first, so a wake-up requested by these callbacks cannot grow the list being walked.
    current = _outer;
    for (auto& [target, wake] : _waiting)
        wake(target);
}

void WakeBatch::wake(void* target, Wake wake) {
    WakeBatch* batch = current;
    if (!batch) {
        wake(target);
        return;
    }
    auto& waiting = batch->_waiting;
    if (std::none_of(waiting.begin(), waiting.end(),
                     [&](const auto& w) { return w.first == target && w.second == wake; }))
        waiting.emplace_back(target, wake);
}

}  // namespace backend::util
