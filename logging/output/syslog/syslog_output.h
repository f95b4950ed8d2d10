// SyslogOutput: the engine of one collector. A ledger's CollectorOutput
// hands it the events of its definition; it sends them over a connection
// that it keeps open, and queues them for its own sender thread while
// deferred writing is on.
//
// Writing in the calling thread, an event is formatted under the definition
// list's lock and sent once the caller has let go of that lock (a lock of
// the output's own keeps the order on the wire); a connection found broken
// is made again once, and an event that still cannot be sent raises
// ELogWriteError with the URL as the file name and the system's reason.
//
// With deferred writing on, events are formatted in the calling thread
// (their header time is the time of the call) and queued; the sender
// delivers them in batches, reconnecting with a back-off while the collector
// is down and keeping the queued events meanwhile. Over RELP an event counts
// as delivered once the collector has acknowledged it. The queue is bounded
// in events and in bytes; when it is full the overflow policy decides: wait
// for room (after the list's lock is let go, for at most a deadline, after
// which the newest events are dropped until there is room again), or drop
// the newest at once. Either way the drops are counted. The library's own
// threads never wait: their events go past the bound.
//
// An event that the collector refuses for itself (RELP's answer other than
// 200, a datagram refused as too long) is sent again on the live
// connection, and given up after kRefusedAttempts: counted lost and
// reported (raised by its call, in the calling thread), while the events
// after it go on. A refused connection or session is no such refusal. The
// link finds the refusals (output/syslog/link.h); the engine counts and
// reports them.
//
// The engine is not tied to syslog: what it sends over is a Link
// (output/syslog/link.h), a syslog connection by default, the systemd
// journal's socket for a Journal definition (output/journal/), whose output
// formats its entries and hands them in with Submit.
//
// The engine is shared: the definition's CollectorOutput holds it, and so
// do the sender thread and the events waiting to be sent. A definition that
// goes away retires its engine, whose sender delivers what is queued and
// ends; the engine leaves the output registry then.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <uled/errors.h>
#include "output/registry.h"
#include "output/syslog/link.h"
#include "output/syslog/syslog_message.h"
#include "output/syslog/syslog_target.h"
#include "platform/socket.h"
#include "platform/wall_clock.h"
#include "sync/mutex.h"

namespace uled {
namespace syslog {

// The longest message sent by default, header included: what an rsyslogd
// keeps whole at its default limit (global(maxMessageSize), 8096 bytes).
// A longer message is cut, never split into two events.
constexpr std::size_t kDefaultMaxMessageSize = 8096;
// The bounds of the MaxMessageSize key: RFC 5424's smallest size that every
// receiver takes (which holds the longest header and the cut's marker), and
// a bound on what one event may hold in memory.
constexpr std::size_t kMinMaxMessageSize = 480;
constexpr std::size_t kMaxMaxMessageSize = 16 * 1024 * 1024;
// What ends a message that was cut.
constexpr const char* kCutMarker = "[cut]";
// What a collector does with an event that finds its queue full.
struct OverflowPolicy {
  bool drop = false;  // drop the newest at once, or wait for room
  // How long a caller waits for room before its event and the next ones are
  // dropped (until there is room again).
  std::chrono::milliseconds wait{10000};
  std::size_t lines = 0;  // 0: the deferred queue's capacity (SetDeferredQueueCapacity)
  std::size_t bytes = 16 * 1024 * 1024;
};

struct CollectorSettings {
  std::string url;  // as configured, the name in errors
  Target target;
  int facility = 1;      // user
  std::string app_name;  // empty: the executable's base name
  platform::TlsSettings tls;
  OverflowPolicy overflow;
  std::size_t max_message_size = kDefaultMaxMessageSize;  // bytes, header included
  std::string sd_id = kDefaultSdId;  // the SD-ID of the element that carries an event's fields
  // The deadline of each network call, in milliseconds: a connection
  // attempt, a TLS handshake, the send of one frame (of many events at
  // once, deferred) and the wait for one RELP response.
  int connect_timeout_ms = 5000;
  int handshake_timeout_ms = 10000;
  int send_timeout_ms = 10000;
  int ack_timeout_ms = 10000;
  // Written in the calling thread, whether every failed send raises
  // ELogWriteError (a collector), or only the first of an outage, the
  // next ones being counted as lost until a send gets through (the
  // journal, which a process may log to on every call).
  bool report_each_failure = true;
  // The journal instead of a collector (Journal=1): its socket's path.
  bool journal = false;
  std::string journal_socket;
};

// The application name that a collector's header or the journal's
// SYSLOG_IDENTIFIER carries unless AppName is set: the executable's base
// name, "uled" when it cannot be had.
std::string DefaultAppName();

// Parses the Overflow, QueueLines and QueueBytes keys ("" keeps the
// default); false with the reason in `why`.
bool ParseOverflow(const std::string& value, OverflowPolicy& overflow, std::string& why);
bool ParseQueueLimit(const std::string& value, std::size_t& limit, std::string& why);

// The largest UDP datagram sent; longer messages are cut (at a UTF-8
// character boundary, with the marker).
constexpr std::size_t kMaxDatagram = 2048;

class SyslogOutput final : public output::Sink, public std::enable_shared_from_this<SyslogOutput> {
 public:
  // Made and registered as an output: the engine lives as long as somebody
  // holds it.
  static std::shared_ptr<SyslogOutput> Make(CollectorSettings settings);
  // The same over another link, made from the engine's settings.
  using LinkMaker = std::unique_ptr<Link> (*)(const CollectorSettings& settings);
  static std::shared_ptr<SyslogOutput> Make(CollectorSettings settings, LinkMaker make_link);
  ~SyslogOutput() override;
  SyslogOutput(const SyslogOutput&) = delete;
  SyslogOutput& operator=(const SyslogOutput&) = delete;

  const CollectorSettings& Settings() const { return settings_; }

  // One event whose rendered line is `line`: queued when `deferred`, sent
  // otherwise (at the end of the delivery under way, see above). A send
  // that fails raises ELogWriteError.
  // `extras` (or null) are the event's fields, sent as structured data.
  void Write(int level, std::string_view sobject, std::string_view host, std::string_view line, bool deferred,
             const uled::detail::EventExtras* extras = nullptr);
  // One finished message, as its link sends it: queued when `deferred`,
  // sent otherwise, as Write.
  void Submit(std::string message, bool deferred);

  // The message of one event as it goes on the wire, unframed.
  void Format(std::string& out, int level, std::string_view sobject, std::string_view host,
              std::string_view line, const uled::detail::EventExtras* extras,
              const platform::WallClock& time) const;

  // The definition that owned the engine is gone: the sender delivers what
  // is queued and ends.
  void Retire();

  // Events delivered by the sender thread so far (acknowledged, for RELP).
  std::uint64_t Delivered();

  // output::Sink
  std::optional<ELogWriteError> WaitDelivered() override;
  void ShutDown() noexcept override;
  void ForkPrepare() override;
  void ForkParent() override;
  void ForkChild() override;
  void Stats(OutputStats& out) override;
  bool Finished() noexcept override;

 private:
  SyslogOutput(CollectorSettings settings, LinkMaker make_link);
  class RoomWait;
  class SyncSend;

  // Cuts the message that begins at `start` of `out` to `max_bytes`, with
  // the marker, when it is longer, and counts the cut. Whether it cut.
  bool CutToFit(std::string& out, std::size_t start, std::size_t max_bytes) const;
  // The error of events given up as refused, with `reason`.
  ELogWriteError RefusalError(const std::string& reason) const;
  void SenderLoop();
  // Sends the events written in the calling thread, in their order, up to
  // and including `mine`; the io lock held.
  void SendSync(SyncSend* mine) ULED_REQUIRES(io_);
  // Waits for room after an event that found the queue full.
  void WaitForRoom();
  bool Full() const ULED_REQUIRES(mutex_);
  std::size_t LineLimit() const;
  void NoteError(const ELogWriteError& error) ULED_REQUIRES(mutex_);

  CollectorSettings settings_;
  std::string app_;  // APP-NAME in header form

  // The connection: the calling thread's or the sender's, one at a time.
  // Held across network waits, so never taken at a fork: a child makes a
  // new one instead (the parent's is left as it was).
  sync::Mutex* io_;
  std::unique_ptr<Link> link_ ULED_PT_GUARDED_BY(io_);
  bool sync_down_ ULED_GUARDED_BY(io_) = false;  // the latest send in the calling thread failed

  // The queues. Never held across a wait for anything but the condition
  // variables.
  sync::Mutex mutex_;
  sync::CondVar wake_;      // the sender waits for events
  sync::CondVar progress_;  // callers wait for room and delivery
  std::deque<std::string> queue_ ULED_GUARDED_BY(mutex_);
  std::size_t queue_bytes_ ULED_GUARDED_BY(mutex_) = 0;
  std::uint64_t queued_ ULED_GUARDED_BY(mutex_) = 0;     // events ever queued
  std::uint64_t delivered_ ULED_GUARDED_BY(mutex_) = 0;  // events ever delivered from the queue
  std::uint64_t settled_ ULED_GUARDED_BY(mutex_) = 0;    // ... delivered or given up as refused
  std::uint64_t refused_ ULED_GUARDED_BY(mutex_) = 0;    // events ever given up as refused
  std::uint64_t failures_ ULED_GUARDED_BY(mutex_) = 0;   // failed deliveries of the sender, ever
  bool down_ ULED_GUARDED_BY(mutex_) = false;            // the latest delivery failed
  bool dropping_ ULED_GUARDED_BY(mutex_) = false;        // a wait for room ran out: drop until room
  bool stop_ ULED_GUARDED_BY(mutex_) = false;            // shut down or retired: deliver and end
  bool retired_ ULED_GUARDED_BY(mutex_) = false;
  bool retry_now_ ULED_GUARDED_BY(mutex_) = false;  // somebody waits: cut the back-off short
  bool sender_running_ ULED_GUARDED_BY(mutex_) = false;
  std::optional<ELogWriteError> last_error_ ULED_GUARDED_BY(mutex_);  // of the latest failed delivery
  // The events written in the calling thread and not yet sent, in the
  // order of the list's lock.
  std::deque<SyncSend*> sync_ ULED_GUARDED_BY(mutex_);
  // Counters (OutputStats).
  std::uint64_t sent_bytes_ ULED_GUARDED_BY(mutex_) = 0;
  std::uint64_t sent_sync_ ULED_GUARDED_BY(mutex_) = 0;
  std::uint64_t dropped_ ULED_GUARDED_BY(mutex_) = 0;
  std::uint64_t dropped_bytes_ ULED_GUARDED_BY(mutex_) = 0;
  std::uint64_t lost_ ULED_GUARDED_BY(mutex_) = 0;
  std::uint64_t waiting_ ULED_GUARDED_BY(mutex_) = 0;
  std::string error_text_ ULED_GUARDED_BY(mutex_);
  std::int64_t error_time_ ULED_GUARDED_BY(mutex_) = 0;
  // Events cut to fit: by Format where the cut is made, and those the link
  // cut on their way once its delivery is over (Progress::cut).
  mutable std::atomic<std::uint64_t> cut_{0};
};

}  // namespace syslog
}  // namespace uled
