// A player record found not to match its seal is not this app's to judge: the server hears of it
// ("reportRecordMismatch", with the coins the record held) and its books decide; the reply's wallet
// carries the server's flag, which is what counts. Main thread; the app's context owns the one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace app::services {

class CoinServer;
class SaveService;

class SealReport {
  public:
    // Sends what `saves` found since the last call, if anything; a report that got no answer is
    // sent again (with the same operation id) at a later call.
    void SendDue(SaveService& saves, CoinServer& coins);

  private:
    struct Due {
        int32_t coins = 0;
        std::string op;
    };
    std::optional<Due> _due;
    bool _sending = false;
};

}  // namespace app::services
