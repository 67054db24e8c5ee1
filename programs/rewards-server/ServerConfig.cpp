/*
 * Turns the JSON text of a configuration into a ServerConfig that starts from its built-in
 * defaults and is overwritten member by member. A Section wraps one JSON object: its readers look
 * a member up, check type and range, store the value and note the name as taken, and child() opens
 * a nested object under a dotted name. Each section has to be read completely before its finish(),
 * which refuses leftover names. A failed check throws ConfigError out of parseConfig(), so a
 * half-filled result never reaches the caller. An optional set, handed down to child sections,
 * gathers the names that were absent.
 */
#include "ServerConfig.h"

#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace rewardsserver {

namespace {

using nlohmann::json;

// One object of the file: members are taken by name and checked for type and range; finish()
// refuses whatever was not taken.
class Section {
  public:
    // Keeps references to the node and the base directory, so both must outlive the section and
    // its children; parseConfig() holds them until it returns.
    Section(const json& node, std::string where, const std::filesystem::path& baseDir,
            std::set<std::string>* unset = nullptr)
        : _node(node), _where(std::move(where)), _baseDir(baseDir), _unset(unset) {
        // The lookups by name below need an object, so "http": 8080 stops here, with the section's
        // name in the message.
        if (!_node.is_object())
            fail("", "must be an object");
    }

    // Leaves `out` alone when the key is absent, so what the caller put there stays as the
    // default. Both bounds are inclusive, and a bound not given falls back to the limit of Int,
    // which keeps the final cast from cutting a value short.
    template <class Int>
    void integer(const char* key, Int& out, Int min = std::numeric_limits<Int>::min(),
                 Int max = std::numeric_limits<Int>::max()) {
        const json* v = take(key);
        if (!v)
            return;
        // 8080.0 is refused too: the parser stores it as a floating-point number.
        if (!v->is_number_integer())
            fail(key, "must be a whole number");
        bool fits = false;
        if (v->is_number_unsigned()) {
            // Non-negative numbers parse as unsigned: compare as such, against both bounds.
            auto u = v->get<std::uint64_t>();
            // A negative minimum must not reach the cast, where -1 would become
            // 18446744073709551615 and refuse nearly everything; `min <= 0` settles the test
            // first. With the port's bounds of 0 and 65535, 8080 fits and 70000 does not.
            fits = u <= static_cast<std::uint64_t>(max) && (min <= 0 || u >= static_cast<std::uint64_t>(min));
        } else {
            auto n = v->get<std::int64_t>();
            // Negative numbers arrive here and are compared as signed, so -1 fails a minimum of 0
            // instead of wrapping to a huge unsigned value.
            fits = n >= static_cast<std::int64_t>(min) && n <= static_cast<std::int64_t>(max);
        }
        if (!fits)
            fail(key, fmt::format("must be between {} and {}", min, max));
        // Both arms need one common type, so unsigned values pass through int64_t; for a 64-bit
        // unsigned Int the outer cast restores a value above the signed maximum.
        out = static_cast<Int>(v->is_number_unsigned() ? static_cast<std::int64_t>(v->get<std::uint64_t>())
                                                       : v->get<std::int64_t>());
    }

    // The minimum itself is accepted, and so are whole numbers: 5 is stored as 5.0. The type is
    // tested before the value is read, because get<double>() on a text would throw the JSON
    // library's exception rather than ConfigError.
    void number(const char* key, double& out, double min) {
        const json* v = take(key);
        if (!v)
            return;
        if (!v->is_number() || v->get<double>() < min)
            fail(key, fmt::format("must be a number of at least {}", min));
        out = v->get<double>();
    }

    void boolean(const char* key, bool& out) {
        const json* v = take(key);
        if (!v)
            return;
        if (!v->is_boolean())
            fail(key, "must be true or false");
        out = v->get<bool>();
    }

    // Returns whether the member was present, which `out` alone cannot tell: a file may set the
    // same text as the default. Callers that translate the text or require it depend on this.
    bool text(const char* key, std::string& out) {
        const json* v = take(key);
        if (!v)
            return false;
        if (!v->is_string())
            fail(key, "must be text");
        out = v->get<std::string>();
        return true;
    }

    void path(const char* key, std::filesystem::path& out) {
        std::string s;
        if (!text(key, s))
            return;
        std::filesystem::path p(s);
        // With a base directory of /etc/rewards, "tls/cert.pem" becomes /etc/rewards/tls/cert.pem.
        // An empty text stays empty; joined to the base it would name the directory and no longer
        // count as unset.
        out = p.empty() || p.is_absolute() ? p : _baseDir / p;
    }

    template <class Rep, class Period>
    void duration(const char* key, std::chrono::duration<Rep, Period>& out) {
        // Starts from the present count so that an absent key writes the same duration back. The
        // number in the file is taken in the unit of the target's type; zero is accepted, negative
        // values are refused.
        std::int64_t count = out.count();
        integer<std::int64_t>(key, count, 0);
        out = std::chrono::duration<Rep, Period>(count);
    }

    void textList(const char* key, std::vector<std::string>& out) {
        const json* v = take(key);
        if (!v)
            return;
        if (!v->is_array())
            fail(key, "must be a list of texts");
        // The file's list replaces the default instead of adding to it, so [] empties it.
        out.clear();
        for (const auto& item : *v) {
            if (!item.is_string())
                fail(key, "must be a list of texts");
            out.push_back(item.get<std::string>());
        }
    }

    // The member as a section, or nothing when absent.
    std::optional<Section> child(const char* key) {
        const json* v = take(key);
        if (!v)
            return std::nullopt;
        // The child shares the set of absent names and carries the full dotted name, so a missing
        // member of "review" inside "payouts" is recorded as "payouts.review." plus its key.
        return Section(*v, name(key), _baseDir, _unset);
    }
    // For members that are not objects or simple values. The name counts as taken, but checking
    // the type is left to the caller.
    const json* raw(const char* key) { return take(key); }
    // A setting that no longer does anything: accepted when present, never missed when absent.
    bool retired(const char* key) {
        if (!_node.contains(key))
            return false;
        _taken.insert(key);
        return true;
    }

    // Looks at this object's own names only, so each nested section needs its own call. It must
    // come after the last read: a member not yet taken would be reported as unknown.
    void finish() const {
        for (const auto& [key, value] : _node.items()) {
            if (!_taken.count(key))
                throw ConfigError(fmt::format("configuration: unknown setting \"{}\"", name(key.c_str())));
        }
    }

    const std::filesystem::path& baseDir() const { return _baseDir; }
    std::string name(const char* key) const { return _where.empty() ? key : _where + "." + key; }
    [[noreturn]] void fail(const char* key, const std::string& why) const {
        // An empty key makes the message name the section itself, as the constructor needs.
        throw ConfigError(fmt::format("configuration: \"{}\" {}", *key ? name(key) : _where, why));
    }

  private:
    // Every reader except retired() comes through here, so marking a name as taken and recording
    // it as absent happen in one place. A member set to null is present: it is returned and then
    // fails the reader's type check instead of selecting the default. A missing section is
    // recorded once under its own name, since its members are then never looked up.
    const json* take(const char* key) {
        auto it = _node.find(key);
        if (it == _node.end()) {
            if (_unset)
                _unset->insert(name(key));
            return nullptr;
        }
        _taken.insert(key);
        return &*it;
    }

    const json& _node;
    std::string _where;
    const std::filesystem::path& _baseDir;
    std::set<std::string>* _unset;  // when set, collects the settings the file leaves at their default
    std::set<std::string> _taken;
};

// Works on its own copy of the section. The names taken gather in that copy, so finish() has to be
// called here; on the caller's copy it would refuse every member.
void readHttp(Section s, backend::http::HttpSettings& h) {
    s.text("address", h.address);
    s.integer("port", h.port, 0, 65535);
    s.integer("ioThreads", h.ioThreads, 0, 1024);
    s.integer("quickThreads", h.quickThreads, 0, 1024);
    s.integer("threads", h.threads, 0, 4096);
    // The type is spelled out because the bound is an int literal: deduced from both a std::size_t
    // target and an int bound, Int would be ambiguous.
    s.integer<std::size_t>("maxBodyBytes", h.maxBodyBytes, 1024);
    s.integer<std::size_t>("maxHeaderBytes", h.maxHeaderBytes, 1024);
    s.duration("readTimeoutMs", h.readTimeout);
    s.integer<std::size_t>("minBodyBytesPerSecond", h.minBodyBytesPerSecond, 1);
    s.duration("writeTimeoutMs", h.writeTimeout);
    s.duration("keepAliveTimeoutMs", h.keepAliveTimeout);
    s.integer<std::size_t>("keepAliveMaxRequests", h.keepAliveMaxRequests, 1);
    s.integer<std::size_t>("maxConnections", h.maxConnections, 1);
    s.integer("listenBacklog", h.listenBacklog, 1, 65535);
    s.path("tlsCertFile", h.tlsCertFile);
    s.path("tlsKeyFile", h.tlsKeyFile);
    s.boolean("logRequests", h.logRequests);
    s.textList("trustedProxies", h.trustedProxies);
    s.finish();
}

void readMail(Section s, backend::MailSettings& m) {
    std::string transport;
    // Only a text that is present is translated, so an absent key keeps the default transport. The
    // match is exact: "SMTP" is refused.
    if (s.text("transport", transport)) {
        if (transport == "outbox")
            m.transport = backend::MailSettings::Transport::Outbox;
        else if (transport == "smtp")
            m.transport = backend::MailSettings::Transport::Smtp;
        else
            s.fail("transport", "must be \"outbox\" or \"smtp\"");
    }
    s.path("outboxDir", m.outboxDir);
    s.text("fromAddress", m.fromAddress);
    s.text("smtpHost", m.smtpHost);
    // No maximum is needed: the limit of uint16_t, 65535, applies, and the minimum refuses port 0.
    s.integer<std::uint16_t>("smtpPort", m.smtpPort, 1);
    s.text("smtpHeloName", m.smtpHeloName);
    std::string tls;
    if (s.text("smtpTls", tls)) {
        if (tls == "none")
            m.smtpTls = backend::MailSettings::SmtpTls::None;
        else if (tls == "starttls")
            m.smtpTls = backend::MailSettings::SmtpTls::StartTls;
        else if (tls == "implicit")
            m.smtpTls = backend::MailSettings::SmtpTls::Implicit;
        else
            s.fail("smtpTls", "must be \"none\", \"starttls\" or \"implicit\"");
    }
    s.path("smtpCaFile", m.smtpCaFile);
    s.text("smtpUser", m.smtpUser);
    // Only the path is stored; unlike an issuer's key file, the password file is not opened while
    // the configuration is read.
    s.path("smtpPasswordFile", m.smtpPasswordFile);
    s.text("smtpPasswordEnv", m.smtpPasswordEnv);
    s.finish();
}

// Used for the configuration and for issuers' key files. An empty file gives an empty text, which
// the callers then refuse, as invalid JSON or as a missing key.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw ConfigError(fmt::format("configuration: cannot read {}", file.string()));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void readTrustedIssuers(Section& root, std::vector<backend::TrustedIssuer>& out) {
    const json* list = root.raw("trustedIssuers");
    if (!list)
        return;
    if (!list->is_array())
        root.fail("trustedIssuers", "must be a list");
    // Reached only when the file has the list, which then replaces the default issuers entirely,
    // even when it is empty.
    out.clear();
    for (std::size_t i = 0; i < list->size(); ++i) {
        // The index goes into the name, so a message points at "trustedIssuers[0].issuer". The set
        // of absent names is not passed on, so an entry's optional members are not listed as left
        // at their defaults.
        Section s((*list)[i], fmt::format("trustedIssuers[{}]", i), root.baseDir());
        backend::TrustedIssuer issuer;
        std::filesystem::path keyFile;
        if (!s.text("issuer", issuer.issuer))
            s.fail("issuer", "is required");
        s.text("keyId", issuer.keyId);
        s.text("publicKeyPem", issuer.publicKeyPem);
        s.path("publicKeyPemFile", keyFile);
        // A key file wins over a key given inline, and is read at once, so an unreadable one stops
        // the configuration from loading.
        if (!keyFile.empty())
            issuer.publicKeyPem = readFile(keyFile);
        // fail() puts the quoted name in front, so the message reads:
        // "trustedIssuers[0].publicKeyPem" or "publicKeyPemFile" is required.
        if (issuer.publicKeyPem.empty())
            s.fail("publicKeyPem", "or \"publicKeyPemFile\" is required");
        s.finish();
        out.push_back(std::move(issuer));
    }
}

// Reads the service's settings from the top level of the file, which also holds "http", "log",
// "console" and "portFile". It therefore leaves finish() to parseConfig(); called here, it would
// refuse those as unknown.
void readService(Section& s, ServerConfig& config) {
    auto& c = config.service;
    s.path("dataDir", c.dataDir);
    s.text("databaseUrl", c.databaseUrl);
    // An empty text counts as not set, although the member is present.
    config.publicBaseUrlSet = s.text("publicBaseUrl", c.publicBaseUrl) && !c.publicBaseUrl.empty();
    s.text("oauthClientId", c.oauthClientId);
    s.text("issuer", c.issuer);
    s.duration("sessionLifetimeSeconds", c.sessionLifetime);
    s.duration("verificationLifetimeSeconds", c.verificationLifetime);
    s.duration("passwordResetLifetimeSeconds", c.passwordResetLifetime);
    s.duration("unverifiedAccountLifetimeSeconds", c.unverifiedAccountLifetime);
    s.duration("maintenanceIntervalSeconds", c.maintenanceInterval);
    s.integer("maxSessionsPerAccount", c.maxSessionsPerAccount, 1, 100000);
    s.duration("idTokenLifetimeSeconds", c.idTokenLifetime);
    s.duration("idTokenClockSkewSeconds", c.idTokenClockSkew);
    s.path("signingKeyFile", c.signingKeyFile);
    s.integer("connections", c.connections, 1, 256);
    s.textList("seedEnvironments", c.seedEnvironments);
    readTrustedIssuers(s, c.trustedIssuers);
    if (auto a = s.child("argon2")) {
        a->integer<std::uint32_t>("timeCost", c.argon2.timeCost, 1);
        a->integer<std::uint32_t>("memoryKiB", c.argon2.memoryKiB, 8);
        a->integer<std::uint32_t>("parallelism", c.argon2.parallelism, 1, 64);
        a->integer("maxConcurrent", c.argon2.maxConcurrent, 0, 1024);
        a->integer("maxWaiting", c.argon2.maxWaiting, 0, 100000);
        a->finish();
    }
    if (auto t = s.child("throttle")) {
        t->integer("freeFailures", c.throttle.freeFailures, 0);
        t->integer("lockoutFailures", c.throttle.lockoutFailures, 1);
        t->duration("baseDelayMs", c.throttle.baseDelay);
        t->duration("maxDelayMs", c.throttle.maxDelay);
        t->duration("windowSeconds", c.throttle.window);
        t->integer("accountFailures", c.throttle.accountFailures, 1);
        t->integer("clientFailures", c.throttle.clientFailures, 1);
        t->finish();
    }
    if (auto a = s.child("abuse")) {
        a->integer("accountsPerClient", c.abuse.accountsPerClient, 1);
        a->integer("mailsPerAddress", c.abuse.mailsPerAddress, 1);
        a->integer("mailsPerClient", c.abuse.mailsPerClient, 1);
        a->duration("windowSeconds", c.abuse.window);
        a->finish();
    }
    if (auto q = s.child("quotas")) {
        q->integer<std::size_t>("maxTreeBytes", c.quotas.maxTreeBytes, 1);
        q->integer<std::size_t>("maxTreeChildren", c.quotas.maxTreeChildren, 1);
        q->number("requestsPerSecond", c.quotas.requestsPerSecond, 0);
        q->number("requestBurst", c.quotas.requestBurst, 1);
        q->finish();
    }
    if (auto m = s.child("mail"))
        readMail(*m, c.mail);
    if (auto k = s.child("cashout")) {
        k->boolean("onLedger", c.cashout.onLedger);
        // number() accepts its minimum, so a bound of 0 would let zero through; the tiny bound
        // keeps both rates above it.
        k->number("coinsPerEuro", c.cashout.coinsPerEuro, 1e-9);
        k->number("eurosPerBitcoin", c.cashout.eurosPerBitcoin, 1e-9);
        k->number("waitingDays", c.cashout.waitingDays, 0);
        k->finish();
    }
    if (auto e = s.child("economy")) {
        e->text("environmentId", c.economy.environmentId);
        // duration() has a fixed minimum of 0, so these go through integer() with a minimum of
        // their own: adMinimumViewMs may be 0, servedLifetimeMs must be at least 1.
        std::int64_t ms = c.economy.adMinimumView.count();
        e->integer<std::int64_t>("adMinimumViewMs", ms, 0);
        c.economy.adMinimumView = std::chrono::milliseconds(ms);
        // `ms` is reused, so it must be loaded from the next member before each read; otherwise an
        // absent key would take over the value of the setting before it.
        ms = c.economy.servedLifetime.count();
        e->integer<std::int64_t>("servedLifetimeMs", ms, 1);
        c.economy.servedLifetime = std::chrono::milliseconds(ms);
        ms = c.economy.tokenLifetime.count();
        e->integer<std::int64_t>("tokenLifetimeMs", ms, 1);
        c.economy.tokenLifetime = std::chrono::milliseconds(ms);
        ms = c.economy.surveyMinimum.count();
        e->integer<std::int64_t>("surveyMinimumMs", ms, 0);
        c.economy.surveyMinimum = std::chrono::milliseconds(ms);
        e->number("surveyMinimumFraction", c.economy.surveyMinimumFraction, 0);
        ms = c.economy.surveyOfferLifetime.count();
        e->integer<std::int64_t>("surveyOfferLifetimeMs", ms, 1);
        c.economy.surveyOfferLifetime = std::chrono::milliseconds(ms);
        e->finish();
    }
    if (auto p = s.child("payouts")) {
        p->duration("destinationCooldownSeconds", c.payouts.destinationCooldown);
        p->integer("retentionDays", c.payouts.retentionDays, 0, 36500);
        p->text("supportContact", c.payouts.supportContact);
        // Taken from `p`, not from the root, and before p->finish(), which would otherwise refuse
        // "review" as unknown.
        if (auto r = p->child("review")) {
            r->integer("accountsPerNetwork", c.payouts.review.accountsPerNetwork, 0);
            r->duration("networkWindowSeconds", c.payouts.review.networkWindow);
            r->number("nearEarningBound", c.payouts.review.nearEarningBound, 0);
            r->finish();
        }
        p->finish();
    }
    if (auto r = s.child("retention")) {
        auto& k = c.retention;
        r->duration("replyWindowSeconds", k.replyWindow);
        r->integer<std::size_t>("repliesPerAccount", k.repliesPerAccount, 1);
        r->duration("refusedDecisionWindowSeconds", k.refusedDecisionWindow);
        r->integer<std::size_t>("refusedDecisionsPerAccount", k.refusedDecisionsPerAccount, 1);
        std::int64_t ms = k.sweepInterval.count();
        // The minimum of 100 is in milliseconds: 50 is refused, and so is 0, which duration()
        // would accept.
        r->integer<std::int64_t>("sweepIntervalMs", ms, 100);
        k.sweepInterval = std::chrono::milliseconds(ms);
        r->integer<std::size_t>("sweepBatch", k.sweepBatch, 1, 100000);
        r->finish();
    }
    if (auto t = s.child("tree")) {
        auto& l = c.tree;
        t->integer<std::size_t>("maxKeyBytes", l.maxKeyBytes, 1);
        t->integer<std::size_t>("maxDepth", l.maxDepth, 1);
        t->integer<std::size_t>("maxPathBytes", l.maxPathBytes, 1);
        t->integer<std::size_t>("maxStringBytes", l.maxStringBytes, 1);
        t->integer<std::size_t>("maxRawJsonBytes", l.maxRawJsonBytes, 1);
        t->integer<std::size_t>("maxLeavesPerWrite", l.maxLeavesPerWrite, 1);
        // Bounded a referral channel that no longer exists; older files still name it.
        if (t->retired("maxContribution"))
            config.ignored.push_back(t->name("maxContribution"));
        t->finish();
    }
}

}  // namespace

// Either returns a configuration that passed all the checks or throws, so a caller reloading it
// can keep the one it has.
ServerConfig parseConfig(const std::string& jsonText, const std::filesystem::path& baseDir,
                         std::set<std::string>* unset) {
    json root;
    try {
        root = json::parse(jsonText);
    } catch (const json::exception& e) {
        // Translated so that callers meet one exception type for a bad file; main() turns
        // ConfigError into exit status 2.
        throw ConfigError(fmt::format("configuration: not valid JSON: {}", e.what()));
    }
    ServerConfig config;
    // The empty name gives top-level settings no prefix: "http", then "http.port" below it.
    Section s(root, "", baseDir, unset);
    readService(s, config);
    if (auto h = s.child("http"))
        readHttp(*h, config.http);
    if (auto l = s.child("log")) {
        l->text("level", config.log.level);
        l->path("file", config.log.file);
        l->text("format", config.log.format);
        l->finish();
    }
    if (auto k = s.child("console")) {
        k->text("listen", config.console.listen);
        k->text("publicUrl", config.console.publicUrl);
        k->path("tlsCertFile", config.console.tlsCertFile);
        k->path("tlsKeyFile", config.console.tlsKeyFile);
        k->textList("trustedProxies", config.console.trustedProxies);
        k->path("portFile", config.console.portFile);
        // These two lifetimes sit in the "console" section of the file but belong to the service's
        // settings, not to the listener's.
        k->duration("sessionLifetimeSeconds", config.service.console.sessionLifetime);
        k->duration("setupLinkLifetimeSeconds", config.service.console.setupLinkLifetime);
        k->finish();
    }
    s.path("portFile", config.portFile);
    // Has to stay last: by now each known top-level name has been looked up, so whatever is left
    // is unknown.
    s.finish();
    return config;
}

ServerConfig loadConfig(const std::filesystem::path& file, std::set<std::string>* unset) {
    // Made absolute first because a bare "server.json" has no parent path. Started in /srv,
    // "conf/server.json" gives the base /srv/conf, and relative paths in the file no longer depend
    // on the working directory.
    return parseConfig(readFile(file), std::filesystem::absolute(file).parent_path(), unset);
}

}  // namespace rewardsserver
