#include "app/models/WithdrawInfo.h"

#include <nlohmann/json.hpp>

namespace app::models {

std::string WithdrawInfo::ToJson() const {
    // ordered_json keeps the members in the order the record declares them.
    nlohmann::ordered_json json;
    json["Coins"] = Coins;
    json["CoinsFromRef"] = CoinsFromRef;
    json["AdsWatched"] = AdsWatched;
    json["CashoutDate"] = CashoutDate;
    json["DisplayName"] = DisplayName;
    json["WithdrawEmail"] = WithdrawEmail;
    json["UserEmail"] = UserEmail;
    json["CoinsFromPoll"] = CoinsFromPoll;
    json["AmountEur"] = AmountEur;
    json["AmountBtc"] = AmountBtc;
    // Replace rather than throw on a text that is not valid UTF-8: the record is stored either way.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace app::models
