// The player's own records: "PayoutsScene" (every cashout with its state, the next allowed date and
// the balance against the minimum), "HistoryScene" (the ledger, newest first, page by page),
// "OddsScene" (the published odds, from the tables the server draws with) and "DrawsScene" (the
// server seed's hash, the client seed, rotation, and the recomputation of every past draw).
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/Widgets.h"

namespace app::records {

void BuildPayoutsScene(engine::Scene& scene);
void BuildHistoryScene(engine::Scene& scene);
void BuildOddsScene(engine::Scene& scene);
void BuildDrawsScene(engine::Scene& scene);

// Buttons to the records screens, for a screen that offers them.
void AddRecordsButtons(engine::Scene& scene, engine::Node& parent, int y);

class PayoutsScript : public engine::Component {
  public:
    std::weak_ptr<PayoutsScript> self;
    std::shared_ptr<engine::Text> progress, next, status;
    std::shared_ptr<engine::Text> support;  // the server's support address
    engine::Node* barFill = nullptr;
    std::vector<std::shared_ptr<engine::Text>> lines;  // three per payout shown

    void OnCreate() override;
    bool takesTaps() const override { return false; }
    void Show(const nlohmann::json& reply);
};

class HistoryScript : public engine::Component {
  public:
    std::weak_ptr<HistoryScript> self;
    std::shared_ptr<engine::Text> status;
    std::vector<std::shared_ptr<engine::Text>> what, detail;  // one pair per row

    void OnCreate() override;
    bool takesTaps() const override { return false; }
    void Older();
    void Newer();
    void Show(const nlohmann::json& reply);

  private:
    void load();
    std::vector<std::int64_t> _cursors{0};  // "before" of each page shown so far; 0 = newest
    std::int64_t _next = 0;                 // "before" of the next older page; 0 = none
};

class DrawsScript : public engine::Component {
  public:
    std::weak_ptr<DrawsScript> self;
    std::shared_ptr<engine::Text> hash, client, result;
    std::shared_ptr<engine::InputField> clientSeedField;

    void OnCreate() override;
    bool takesTaps() const override { return false; }
    void Rotate();
    void Verify();
    void ShowSeed(const nlohmann::json& reply);

  private:
    bool _busy = false;
};

}  // namespace app::records
