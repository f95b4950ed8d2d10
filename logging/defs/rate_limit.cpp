#include "defs/rate_limit.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "platform/platform.h"

namespace uled::defs {

namespace {

// Decimal digits only, 1 .. 2147483647.
std::optional<std::uint32_t> ParseCount(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n < 1 || n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A bucket deeper than this (about 31 years) is as good as endless, and
// keeps every sum of times far from overflow.
constexpr std::int64_t kMaxDepthNs = 1000000000000000000;

std::int64_t IntervalNs(const RateLimitSettings& settings) {
  // seconds <= 2^31 - 1, so the product stays below 2^63.
  const std::uint64_t ns = static_cast<std::uint64_t>(settings.seconds) * 1000000000u / settings.events;
  return static_cast<std::int64_t>(std::max<std::uint64_t>(ns, 1));
}

std::int64_t DepthNs(const RateLimitSettings& settings, std::int64_t interval) {
  const std::int64_t burst = std::max<std::int64_t>(settings.burst, 1);
  return interval > kMaxDepthNs / burst ? kMaxDepthNs : interval * burst;
}

}  // namespace

std::optional<RateLimitSettings> ParseRateLimit(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto events = ParseCount(Trimmed(text.substr(0, slash)));
  const auto seconds = ParseCount(Trimmed(text.substr(slash + 1)));
  if (!events || !seconds) return std::nullopt;
  return RateLimitSettings{*events, *seconds, *events};
}

std::optional<std::uint32_t> ParseRateBurst(std::string_view text) { return ParseCount(Trimmed(text)); }

SuppressedMessage::SuppressedMessage(std::uint64_t count) noexcept {
  static constexpr char kTail[] = " events suppressed";
  const std::to_chars_result r = std::to_chars(text_, text_ + 20, count);  // 20 digits hold any count
  std::memcpy(r.ptr, kTail, sizeof kTail - 1);
  size_ = static_cast<std::size_t>(r.ptr - text_) + sizeof kTail - 1;
}

RateLimiter::RateLimiter(const RateLimitSettings& settings)
    : interval_ns_(IntervalNs(settings)),
      depth_ns_(DepthNs(settings, interval_ns_)),
      full_at_(std::numeric_limits<std::int64_t>::min()) {}

bool RateLimiter::Admit(TLogLevel level, Suppressed& summary) noexcept {
  const std::int64_t now = platform::SteadyNanos();
  std::int64_t full = full_at_.load(std::memory_order_relaxed);
  for (;;) {
    // A bucket that filled up meanwhile holds no more than its size.
    const std::int64_t next = std::max(full, now) + interval_ns_;
    if (next - now > depth_ns_) break;
    if (full_at_.compare_exchange_weak(full, next, std::memory_order_relaxed)) {
      summary = TakeSuppressed();
      return true;
    }
  }
  // Kept out: counted with its level, in one step, so that a thread taking
  // the count meanwhile gets the event entirely or not at all.
  total_.fetch_add(1, std::memory_order_relaxed);
  std::uint64_t old = pending_.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint64_t severest = std::min<std::uint64_t>(old & kNoLevel, level);
    const std::uint64_t want = ((old & ~kNoLevel) + kOne) | severest;
    if (pending_.compare_exchange_weak(old, want, std::memory_order_relaxed)) return false;
  }
}

RateLimiter::Suppressed RateLimiter::TakeSuppressed() noexcept {
  // Most events find nothing pending: a load, no write to the shared word.
  if (pending_.load(std::memory_order_relaxed) == kNoLevel) return Suppressed{};
  const std::uint64_t taken = pending_.exchange(kNoLevel, std::memory_order_relaxed);
  return Suppressed{taken / kOne, static_cast<TLogLevel>(taken & kNoLevel)};
}

}  // namespace uled::defs
