// What the Service facade is made of; private to the backend.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "backend/ServiceConfig.h"
#include "backend/accounts/Accounts.h"
#include "backend/admin/Admin.h"
#include "backend/console/Console.h"
#include "backend/economy/Economy.h"
#include "backend/functions/FunctionRegistry.h"
#include "backend/identity/BuiltInProvider.h"
#include "backend/identity/IdTokens.h"
#include "backend/mail/Mailer.h"
#include "backend/payouts/Payouts.h"
#include "backend/remoteconfig/RemoteConfig.h"
#include "backend/retention/Sweep.h"
#include "backend/storage/Storage.h"
#include "backend/storage/StorageClock.h"
#include "backend/tree/TreeService.h"
#include "backend/util/Clock.h"

namespace backend {

struct ServiceParts {
    explicit ServiceParts(ServiceConfig cfg);
    ~ServiceParts();

    ServiceConfig config;
    std::unique_ptr<storage::Storage> storage;
    // The rules' one clock (StorageClock.h), unless the configuration brings its own (tests).
    std::unique_ptr<storage::StorageClock> storageClock;
    util::Clock clock;
    std::unique_ptr<mail::Mailer> mailer;
    accounts::PasswordHasher hasher;
    accounts::RateWindows windows;
    accounts::RequestRate requestRate;
    accounts::Accounts accounts;
    identity::BuiltInProvider provider;
    identity::IdTokenVerifier verifier;
    tree::TreeService tree;
    remoteconfig::RemoteConfig remoteConfig;
    economy::Economy economy;
    payouts::Payouts payouts;
    tree::PushKeyGenerator withdrawKeys;
    functions::FunctionRegistry functions;
    std::unique_ptr<Admin> admin;
    std::unique_ptr<console::Console> console;
    retention::Sweep sweep;

    void maintain();
    void sweepExpired();  // the expiring rows, every retention.sweepInterval
    // Why the data directory's (or the SQLite file's) disk has no room for writes, if it has none.
    std::optional<std::string> fullDisk() const;
    std::atomic<bool> diskFullAtStart{false};

    // The periodic sweep; last, so it stops before anything it uses goes.
    std::mutex maintenanceMutex;
    std::condition_variable maintenanceWake;
    bool stopping = false;  // guarded by maintenanceMutex
    std::thread maintenance;
    std::thread sweeper;
};

std::unique_ptr<Admin> makeAdmin(ServiceParts& parts);

}  // namespace backend
