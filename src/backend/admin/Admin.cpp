#include "backend/admin/Admin.h"

#include <spdlog/spdlog.h>

#include "backend/ServiceParts.h"

namespace backend {

namespace {

class AdminImpl final : public Admin {
  public:
    explicit AdminImpl(ServiceParts& parts) : _p(parts) {}

    void setRemoteValue(const std::string& environmentId, const std::string& key,
                        std::int64_t value) override {
        _p.remoteConfig.setValue(environmentId, key, value);
        spdlog::info("admin: remote value {}/{} set to {}", environmentId, key, value);
    }

    std::map<std::string, std::int64_t> remoteValues(const std::string& environmentId) override {
        return _p.remoteConfig.fetch(environmentId);
    }

    std::vector<CashoutDecision> cashoutDecisions(std::size_t limit) override {
        return _p.storage->read([&](storage::Transaction& tx) { return tx.cashoutDecisions(limit); });
    }

    void markEmailVerified(const std::string& email) override {
        _p.accounts.markEmailVerified(email);
        spdlog::info("admin: address marked verified");
    }

    std::optional<nlohmann::json> read(const std::string& path) override { return _p.tree.adminRead(path); }

    void setSalt(const std::string& salt) override {
        _p.tree.adminWrite("HashValue", nlohmann::json(salt));
        spdlog::info("admin: salt replaced");
    }

  private:
    ServiceParts& _p;
};

}  // namespace

std::unique_ptr<Admin> makeAdmin(ServiceParts& parts) {
    return std::make_unique<AdminImpl>(parts);
}

}  // namespace backend
