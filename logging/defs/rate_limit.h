// A definition's flood limit (RateLimit=EVENTS/SECONDS, RateBurst=N): a
// token bucket that holds `burst` tokens and gains EVENTS of them every
// SECONDS. An event takes a token when one is there and is written;
// otherwise it is kept out and counted. The first event let through after
// some were kept out takes their count, which the definition writes as one
// summary line before it.
//
// Lock-free: any number of threads may ask at once (deferred writing
// delivers without the list's lock), and no event is miscounted.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include <uled/ledger.h>

namespace uled::defs {

struct RateLimitSettings {
  std::uint32_t events = 0;  // tokens gained every `seconds`
  std::uint32_t seconds = 0;
  std::uint32_t burst = 0;  // the bucket's size
};

// "EVENTS/SECONDS", two whole numbers from 1 to 2147483647 (spaces around
// either allowed); nothing otherwise.
std::optional<RateLimitSettings> ParseRateLimit(std::string_view text);
// A whole number from 1 to 2147483647; nothing otherwise.
std::optional<std::uint32_t> ParseRateBurst(std::string_view text);

// The summary line's message, "N events suppressed", and its source object.
class SuppressedMessage {
 public:
  explicit SuppressedMessage(std::uint64_t count) noexcept;
  std::string_view View() const noexcept { return std::string_view(text_, size_); }

 private:
  char text_[48];
  std::size_t size_ = 0;
};
constexpr std::string_view kSuppressedSource = "uLed";

class RateLimiter {
 public:
  explicit RateLimiter(const RateLimitSettings& settings);
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Events kept out and not reported yet: how many, and the most severe
  // (numerically lowest) level among them.
  struct Suppressed {
    std::uint64_t count = 0;
    TLogLevel level = 0;
  };

  // Whether an event of `level` may pass now. When it may, `summary` takes
  // the events kept out before it (count 0: none); when it may not, the
  // event is counted.
  bool Admit(TLogLevel level, Suppressed& summary) noexcept;
  // The events kept out and not reported yet, which the caller reports now
  // (at a reload or the process's end, when no event may follow).
  Suppressed TakeSuppressed() noexcept;
  // Every event kept out since the limiter was made.
  std::uint64_t TotalSuppressed() const noexcept { return total_.load(std::memory_order_relaxed); }

 private:
  // Pending events kept out, in one word so that a count and its level are
  // taken together: the count above the low 8 bits, the most severe level
  // in them (kNoLevel while the count is 0).
  static constexpr std::uint64_t kNoLevel = 0xFF;
  static constexpr std::uint64_t kOne = 0x100;

  // The time one token takes to come back, and the bucket's size, in
  // nanoseconds.
  const std::int64_t interval_ns_;
  const std::int64_t depth_ns_;
  // When the bucket would be full again (the cell-rate form of a token
  // bucket: one word for its whole state). An event passes when taking its
  // token leaves this no more than depth_ns_ ahead of now.
  std::atomic<std::int64_t> full_at_;
  std::atomic<std::uint64_t> pending_{kNoLevel};
  std::atomic<std::uint64_t> total_{0};
};

}  // namespace uled::defs
