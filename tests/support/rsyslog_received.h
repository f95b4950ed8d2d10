// Events as the test rsyslogd stored them (one line each, every parsed
// header field tab-separated), read back by the collector tests of every
// platform.
#pragma once

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace uled_test {

// One event as rsyslog stored it.
struct Received {
  std::string pri, time, host, app, procid, msgid, msg;  // msg JSON-escaped
};

inline std::vector<Received> ReadReceived(const std::string& file) {
  std::vector<Received> out;
  const std::string text = ReadFile(file);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) break;  // a line still being written
    std::vector<std::string> f;
    std::size_t start = pos;
    for (int i = 0; i < 6; ++i) {
      const std::size_t tab = text.find('\t', start);
      if (tab == std::string::npos || tab > eol) break;
      f.push_back(text.substr(start, tab - start));
      start = tab + 1;
    }
    f.push_back(text.substr(start, eol - start));
    if (f.size() == 7) out.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6]});
    pos = eol + 1;
  }
  return out;
}

// Waits until `file` holds at least `count` events, or `seconds` have
// passed; the events read last.
inline std::vector<Received> AwaitReceived(const std::string& file, std::size_t count, int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<Received> got;
  for (;;) {
    got = ReadReceived(file);
    if (got.size() >= count || std::chrono::steady_clock::now() > deadline) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Messages "T<thread> <n>", checked for each thread: every number once, in
// order. Returns what is wrong, empty when nothing is.
inline std::string CheckPerThread(const std::vector<Received>& got, int threads, int events) {
  std::vector<int> next(threads, 0);
  for (const Received& r : got) {
    int t = -1, n = -1;
    if (std::sscanf(r.msg.c_str(), "T%d %d", &t, &n) != 2 || t < 0 || t >= threads)
      return "unexpected message " + r.msg;
    if (n != next[t])
      return "thread " + std::to_string(t) + ": " + std::to_string(n) + " where " + std::to_string(next[t]) +
             " was due";
    ++next[t];
  }
  for (int t = 0; t < threads; ++t)
    if (next[t] != events) return "thread " + std::to_string(t) + " ended at " + std::to_string(next[t]);
  return std::string();
}

// Whether `t` is an RFC 3339 time with microseconds and the zone of
// `offset_minutes` ("Z" for UTC is taken as well).
inline bool Rfc3339WithMicroseconds(const std::string& t, int offset_minutes) {
  char zone[32];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+',
                std::abs(offset_minutes) / 60, std::abs(offset_minutes) % 60);
  // Digits where the pattern has 9.
  const std::string pattern = "9999-99-99T99:99:99.999999";
  if (t.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != pattern[i])
      return false;
  const std::string rest = t.substr(pattern.size());
  return rest == zone || (offset_minutes == 0 && rest == "Z");
}

}  // namespace uled_test
