// A thread that hands many results on at once (the storage writer's answering thread, with the answers
// of one commit) marks that span with a WakeBatch. A wake-up asked for inside it, through
// WakeBatch::wake, is made once at the span's end, one per target however many results went there:
// the woken thread then finds all of its results waiting instead of being woken again for each of
// those that came after it had run.
#pragma once

#include <utility>
#include <vector>

namespace backend::util {

class WakeBatch {
  public:
    WakeBatch();
    // Makes the wake-ups asked for meanwhile, in the order first asked.
    ~WakeBatch();
    WakeBatch(const WakeBatch&) = delete;
    WakeBatch& operator=(const WakeBatch&) = delete;

    using Wake = void (*)(void* target);
    // Inside a WakeBatch on this thread: wake(target) runs at its end, unless it is waiting to
    // already. Outside one: it runs now.
    static void wake(void* target, Wake wake);

  private:
    std::vector<std::pair<void*, Wake>> _waiting;
    WakeBatch* _outer;
};

}  // namespace backend::util
