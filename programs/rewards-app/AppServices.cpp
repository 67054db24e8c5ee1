/*
 * Builds the app's long-lived objects in one constructor: folders and logs first, then an
 * in-process server if no address is configured, then the adapters that talk to it. The objects
 * sit in Parts, whose member order decides the order they are destroyed in, and platform::Install
 * receives plain pointers to them. The backend address must be settled before the HTTP adapters
 * are made, because they all take it from one options object. From then on Tick drives the ads and
 * surveys once per frame, and Finish has to run while the services still exist.
 */
#include "AppServices.h"

#include "adapters/ads/LocalAdNetwork.h"
#include "adapters/device/BrowserOpener.h"
#include "adapters/device/FileLog.h"
#include "adapters/device/SystemClock.h"
#include "adapters/device/SystemRandom.h"
#include "adapters/files/PosixPaths.h"
#include "adapters/files/PosixStorage.h"
#include "adapters/http/HttpBackendApp.h"
#include "adapters/http/HttpReachability.h"
#include "adapters/http/HttpRemoteConfig.h"
#include "adapters/http/IdentityProviderClient.h"
#include "adapters/keystore/FileKeyStore.h"
#include "adapters/signin/AccountPicker.h"
#include "adapters/signin/HttpIdentityClient.h"
#include "adapters/surveys/SurveyWall.h"
#include "app/accounts/AuthenticationScript.h"
#include "app/cashout/WithdrawHandlerScript.h"
#include "app/models/Constants.h"
#include "app/repositories/RealTimeDatabase.h"
#include "app/services/SaveService.h"
#include "app/surveys/SurveyHandlerScript.h"
#include "backend/Service.h"
#include "backend/http/EmbeddedServer.h"
#include "platform/Platform.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace rewardsapp {

// Members are destroyed in reverse order of declaration, so one that refers to another must stand
// below it. The picker, for example, is built from identity, storage and keyStore and comes after
// all three, and ads comes after clock and random.
struct AppServices::Parts {
    std::unique_ptr<adapters::FileLog> log;
    std::unique_ptr<backend::http::EmbeddedServer> embedded;
    std::string backendUrl;
    std::filesystem::path outbox;
    adapters::SystemClock clock;
    adapters::SystemRandom random;
    adapters::PosixStorage storage;
    std::unique_ptr<adapters::PosixPaths> paths;
    std::unique_ptr<adapters::HttpReachability> network;
    std::unique_ptr<adapters::BrowserOpener> web;
    std::unique_ptr<adapters::HttpBackendApp> backend;
    std::unique_ptr<adapters::LocalAdNetwork> ads;
    std::unique_ptr<adapters::SurveyWall> surveys;
    std::unique_ptr<adapters::HttpRemoteConfig> remoteConfig;
    std::unique_ptr<adapters::IdentityProviderClient> provider;
    std::unique_ptr<adapters::signin::HttpIdentityClient> identity;
    std::unique_ptr<adapters::FileKeyStore> keyStore;
    std::unique_ptr<adapters::signin::AccountPicker> picker;
    // Last, so it goes first: the work its services started ends while the facilities it uses are
    // still there.
    app::AppContext context;
};

// The context is created together with Parts, before any facility exists; only its settings are
// filled in, at the end. If a step throws, Parts is already owned by _parts, so whatever has been
// built is released before the exception reaches the caller.
AppServices::AppServices(const AppConfig& config, bool logToStderr) : _parts(std::make_unique<Parts>()) {
    Parts& p = *_parts;
    std::filesystem::create_directories(config.dataDir);
    // Replace sets the mode to exactly 0700, which also drops group and other bits from a folder
    // that already existed. In main the folder always exists by now, since InstanceLock creates it
    // first.
    std::filesystem::permissions(config.dataDir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    std::filesystem::create_directories(config.logDir);
    p.log = std::make_unique<adapters::FileLog>(config.logDir / "app.log", logToStderr, logFileBytes,
                                                logFilesKept);
    // The embedded backend logs through spdlog's default logger: into a file of its own, so its lines
    // never mix with what the console shows the player.
    auto backendLog = spdlog::rotating_logger_mt("backend", (config.logDir / "backend.log").string(),
                                                 logFileBytes, logFilesKept);
    // Lines of level info and above reach the file at once. Lower levels may stay buffered until
    // Finish flushes every logger.
    backendLog->flush_on(spdlog::level::info);
    // Has to happen before the embedded server is made, or its first lines would go to the
    // previous default logger. spdlog registers the name "backend" process-wide and throws when it
    // is registered twice.
    spdlog::set_default_logger(backendLog);

    if (config.backendUrl.empty()) {
        backend::ServiceConfig service;
        service.dataDir = config.dataDir / "backend";
        service.oauthClientId = config.oauthWebClientId;
        // One support contact: the one the app names after a grant is the one the server's mails
        // and held payouts name.
        service.payouts.supportContact = config.supportContact;
        // The in-process backend is the house ad network's server half too: a view counts after the
        // viewing time the app's ads are configured with.
        service.economy.adMinimumView =
            std::chrono::milliseconds(static_cast<int64_t>(config.adMinimumViewSeconds * 1000));
        // The service settings must be complete at this point, since the server is built from
        // them. The address is then asked of the server instead of being put together here.
        p.embedded = std::make_unique<backend::http::EmbeddedServer>(service);
        p.backendUrl = p.embedded->baseUrl();
        // An outbox folder set in the server's own configuration wins; otherwise it is
        // backend/outbox below the data directory. With a configured backend address this stays
        // empty, which main takes as the sign to print no mail hint.
        p.outbox = p.embedded->service().config().mail.outboxDir.empty()
                       ? service.dataDir / "outbox"
                       : p.embedded->service().config().mail.outboxDir;
    } else {
        p.backendUrl = config.backendUrl;
    }

    // Reachability, backend calls, remote configuration and the identity provider all get these
    // same options, so they share one address and one timeout.
    adapters::HttpClientOptions http;
    http.baseUrl = p.backendUrl;
    http.requestTimeout = std::chrono::milliseconds(config.requestTimeoutMs);

    p.paths = std::make_unique<adapters::PosixPaths>((config.dataDir / "records").string());
    p.network = std::make_unique<adapters::HttpReachability>(http);
    p.network->WaitForFirstProbe(std::chrono::seconds(3));
    p.web = std::make_unique<adapters::BrowserOpener>(p.log.get());
    p.backend = std::make_unique<adapters::HttpBackendApp>(http);
    adapters::LocalAdSettings ad;
    ad.FillRate = config.adFillRate;
    // Seconds become whole milliseconds: 2 s gives 2000 ms, and a fraction of a millisecond is cut
    // off.
    ad.LoadTime = std::chrono::milliseconds(static_cast<int64_t>(config.adLoadSeconds * 1000));
    // Comes from the same setting as the embedded server's adMinimumView, with the same rounding,
    // so the two sides agree on when a view counts. Changing one conversion means changing the
    // other.
    ad.MinimumViewingTime =
        std::chrono::milliseconds(static_cast<int64_t>(config.adMinimumViewSeconds * 1000));
    p.ads = std::make_unique<adapters::LocalAdNetwork>(p.clock, p.random, ad);
    p.surveys = std::make_unique<adapters::SurveyWall>(p.clock, p.random);
    p.remoteConfig = std::make_unique<adapters::HttpRemoteConfig>(http, config.dataDir);
    p.provider = std::make_unique<adapters::IdentityProviderClient>(http);
    p.identity = std::make_unique<adapters::signin::HttpIdentityClient>(*p.provider);
    p.keyStore = std::make_unique<adapters::FileKeyStore>((config.dataDir / "keys").string());
    p.picker = std::make_unique<adapters::signin::AccountPicker>(*p.identity, p.storage, *p.keyStore,
                                                                 (config.dataDir / "accounts.klmn").string());

    // These are plain pointers; Parts keeps the ownership. They are valid only while this
    // AppServices lives, so nothing may use the platform after it is gone.
    platform::Platform platform;
    platform.clock = &p.clock;
    platform.random = &p.random;
    platform.storage = &p.storage;
    platform.paths = p.paths.get();
    platform.network = p.network.get();
    platform.web = p.web.get();
    platform.log = p.log.get();
    platform.backend = p.backend.get();
    platform.ads = p.ads.get();
    platform.surveys = p.surveys.get();
    platform.remoteConfig = p.remoteConfig.get();
    platform.signIn = p.picker.get();
    platform.keyStore = p.keyStore.get();
    platform::Install(platform);

    p.context.settings.gameId = config.gameId;
    p.context.settings.environmentId = config.environmentId;
    p.context.settings.oauthWebClientId = config.oauthWebClientId;
    p.context.settings.surveyApiKey = config.surveyApiKey;
    p.context.settings.supportContact = config.supportContact;
}

// Defaulted here and not in the header because deleting Parts through unique_ptr needs its full
// definition.
AppServices::~AppServices() = default;

const std::string& AppServices::BackendUrl() const {
    return _parts->backendUrl;
}

std::filesystem::path AppServices::OutboxDir() const {
    return _parts->outbox;
}

// The overlays still belong to Parts, so a front end given these pointers must be gone before the
// services are.
std::vector<platform::OverlaySource*> AppServices::Overlays() {
    return {_parts->ads.get(), _parts->surveys.get(), _parts->picker.get()};
}

// Settling comes before flushing, so that lines logged by the work as it ends are flushed too.
// Running out of time is only logged; the app still goes on to end.
void Finish(AppServices& services) {
    if (!services.Context().Settle(std::chrono::seconds(5)))
        services.LogInfo("the app ends with work still under way after 5 s");
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::cout.flush();
    std::cerr.flush();
}

void AppServices::LogInfo(const std::string& line) {
    _parts->log->Info(line);
}

app::AppContext& AppServices::Context() {
    return _parts->context;
}

// The picker is an overlay as well but takes no part in the frame tick; a new service that needs
// time to pass has to be added here.
void AppServices::Tick() {
    _parts->ads->Tick();
    _parts->surveys->Tick();
}

}  // namespace rewardsapp
