// The sweep of the rows calls leave behind, so that what an account keeps stays bounded however
// fast it calls, and the database grows only by what must be kept (the ledger and its draws,
// payouts, accounts). The rules (settings in RetentionSettings):
//   - an operation's first reply: the newest `repliesPerAccount` of each account, none older than
//     `replyWindow` (a retry after that runs the call again, as a new one);
//   - a served ad or survey, a completion token and a survey wall's offer: gone once used (an ad
//     or survey ended by the next one served counts as used), or once the longest of their
//     lifetimes (economy.servedLifetime, tokenLifetime, surveyOfferLifetime) has passed unused; a
//     referral share once collected (the ledger keeps both sides of it);
//   - a refused cashout decision: the newest `refusedDecisionsPerAccount` of each account, none
//     older than `refusedDecisionWindow`;
//   - a revealed seed nothing was drawn under.
// Each pass first trims the accounts that stored something since the previous pass (so an account
// busy at its full request rate is brought back to its bounds every sweepInterval), then expires
// what aged anywhere. Every transaction removes at most about `sweepBatch` rows, through indexes,
// so the one SQLite writer is never held for long; the other writers' transactions run between.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "backend/ServiceConfig.h"
#include "backend/util/Clock.h"

namespace backend::storage {
class Storage;
}

namespace backend::retention {

class Sweep {
  public:
    Sweep(storage::Storage& storage, const ServiceConfig& config, util::Clock clock);

    // One pass; answers the rows it removed. Safe to call from any thread (passes do not overlap).
    std::size_t run();

  private:
    std::size_t trimActiveAccounts(std::int64_t now);
    std::size_t expireAged(std::int64_t now);

    storage::Storage& _storage;
    const ServiceConfig& _config;
    util::Clock _clock;

    std::mutex _mutex;  // one pass at a time; guards the cursors below
    // What earlier passes have looked at: activity before this time, decisions up to this id, and
    // grants up to this id have been seen (the grants' and decisions' ids grow with time).
    std::int64_t _activeSince = 0;
    std::int64_t _decisionsSeen = 0;
    std::string _grantsSeen;
    std::int64_t _refusedSeen = 0;
};

}  // namespace backend::retention
