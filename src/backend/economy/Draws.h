// The server's draws: wheel base amounts and High-Low numbers, by the shared rules. Thread-safe.
// Without a seed each thread draws from a generator of its own, seeded from the operating system;
// with a fixed seed (tests, benchmarks) one shared generator makes the sequence repeatable.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace rules {
class Uniform;
}

namespace backend::economy {

class Draws {
  public:
    explicit Draws(std::optional<std::uint64_t> seed = std::nullopt);
    ~Draws();
    Draws(const Draws&) = delete;
    Draws& operator=(const Draws&) = delete;

    std::int32_t wheelBase();
    std::int32_t highLowNumber();

  private:
    template <class F>
    std::int32_t draw(F&& use);

    std::mutex _mutex;
    std::unique_ptr<rules::Uniform> _seeded;  // null: per-thread generators
};

}  // namespace backend::economy
