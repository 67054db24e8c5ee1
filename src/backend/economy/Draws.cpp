#include "backend/economy/Draws.h"

#include <random>

#include "rules/HighLow.h"
#include "rules/Wheel.h"

namespace backend::economy {

namespace {

class Generator final : public rules::Uniform {
  public:
    explicit Generator(std::uint64_t seed) : _engine(seed) {}
    std::int32_t between(std::int32_t lo, std::int32_t hi) override {
        return std::uniform_int_distribution<std::int32_t>(lo, hi)(_engine);
    }

  private:
    std::mt19937_64 _engine;
};

std::uint64_t osSeed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace

Draws::Draws(std::optional<std::uint64_t> seed) {
    if (seed)
        _seeded = std::make_unique<Generator>(*seed);
}

Draws::~Draws() = default;

template <class F>
std::int32_t Draws::draw(F&& use) {
    if (_seeded) {
        std::lock_guard lock(_mutex);
        return use(*_seeded);
    }
    thread_local Generator local(osSeed());
    return use(local);
}

std::int32_t Draws::wheelBase() {
    return draw([](rules::Uniform& u) { return rules::wheel::drawBase(u); });
}

std::int32_t Draws::highLowNumber() {
    return draw([](rules::Uniform& u) { return rules::highlow::drawNumber(u); });
}

}  // namespace backend::economy
