#include "output/syslog/syslog_output.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <utility>

#include "output/delivery.h"

#include "output/deferred_writer.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "text/ascii.h"
#include "write/error_handler.h"

namespace uled {
namespace syslog {

namespace {

constexpr std::size_t kRelpWindow = 1024;  // RELP commands awaiting their responses
constexpr std::size_t kBatch = 1024;       // events per delivery of the sender
constexpr int kFirstBackoffMs = 100;
constexpr int kLastBackoffMs = 30000;
constexpr int kWaitedBackoffMs = 250;

std::string ExecutableBaseName() {
  const std::string path = platform::ExecutablePath();
  std::string name = path.substr(path.find_last_of(platform::kPathDelim) + 1);
  const std::string suffix = platform::kExecutableSuffix;
  if (!suffix.empty() && name.size() > suffix.size() &&
      UpperAscii(name.substr(name.size() - suffix.size())) == UpperAscii(suffix))
    name.resize(name.size() - suffix.size());
  return name.empty() ? std::string("uled") : name;
}

// The process id for message headers, read once and again in a forked
// child.
std::atomic<long> g_pid{0};
void ForgetPid() { g_pid.store(0, std::memory_order_relaxed); }
// Registered while the process starts: a registration made on first use
// could be under way at a fork, and leave the child waiting for it.
[[maybe_unused]] const bool g_pid_fork_handler = (platform::AtFork(nullptr, nullptr, &ForgetPid), true);
long CurrentPid() {
  long pid = g_pid.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  pid = platform::ProcessId();
  g_pid.store(pid, std::memory_order_relaxed);
  return pid;
}

// The engine whose sender thread this is, if any.
thread_local const SyslogOutput* t_sending = nullptr;

std::int64_t UnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool ParseOverflow(const std::string& value, TOverflow& overflow, std::string& why) {
  std::string v = value;
  for (char& c : v) c = LowerAscii(c);
  if (v.empty() || v == "block") {
    overflow.drop = false;
    return true;
  }
  if (v == "drop") {
    overflow.drop = true;
    return true;
  }
  // block:SECONDS
  if (v.compare(0, 6, "block:") == 0 && v.size() > 6 && v.size() <= 11 &&
      v.find_first_not_of("0123456789", 6) == std::string::npos) {
    overflow.drop = false;
    overflow.wait = std::chrono::milliseconds(std::stoll(v.substr(6)) * 1000);
    return true;
  }
  why = "block, block:SECONDS or drop";
  return false;
}

bool ParseQueueLimit(const std::string& value, std::size_t& limit, std::string& why) {
  if (value.empty()) return true;
  if (value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos ||
      std::stoull(value) == 0) {
    why = "a whole number above 0";
    return false;
  }
  limit = static_cast<std::size_t>(std::stoull(value));
  return true;
}

// An event written in the calling thread: formatted under the list's lock,
// sent once the delivery is over. Whoever holds the io lock first sends
// every event waiting, in order, and leaves each its result.
class SyslogOutput::SyncSend final : public output::AfterDelivery {
 public:
  explicit SyncSend(std::shared_ptr<SyslogOutput> out) : out_(std::move(out)) {}
  void Run() override {
    {
      std::lock_guard<std::mutex> io(*out_->io_);
      out_->SendSync(this);
    }
    if (error) throw *error;
  }
  std::string message;
  bool done = false;  // sent, or failed: under the io lock
  std::optional<ELogWriteError> error;

 private:
  std::shared_ptr<SyslogOutput> out_;
};

// A deferred event that found the queue full: its thread waits for room
// once the delivery is over.
class SyslogOutput::RoomWait final : public output::AfterDelivery {
 public:
  explicit RoomWait(std::shared_ptr<SyslogOutput> out) : out_(std::move(out)) {}
  void Run() override { out_->WaitForRoom(); }

 private:
  std::shared_ptr<SyslogOutput> out_;
};

std::shared_ptr<SyslogOutput> SyslogOutput::Make(TSettings settings) {
  std::shared_ptr<SyslogOutput> output(new SyslogOutput(std::move(settings)));
  output::Register(output);
  return output;
}

SyslogOutput::SyslogOutput(TSettings settings)
    : settings_(std::move(settings)),
      app_(HeaderField(settings_.app_name.empty() ? ExecutableBaseName() : settings_.app_name, 48)),
      io_(new std::mutex) {}

SyslogOutput::~SyslogOutput() {
  {
    std::lock_guard<std::mutex> io(*io_);
    CloseSession();
  }
  delete io_;
}

void SyslogOutput::CloseSession() {
  if (relp_open_ && connection_pid_ == CurrentPid()) {
    // Ends the session politely; the collector's answer is not awaited long.
    frame_.clear();
    txnr_ = NextRelpTxnr(txnr_);
    AppendRelpFrame(frame_, txnr_, "close", std::string_view());
    std::string why;
    if (connection_.Send(frame_.data(), frame_.size(), why)) {
      char buffer[256];
      (void)connection_.Receive(buffer, sizeof buffer, 200, why);
    }
  }
  CloseConnection();
}

void SyslogOutput::Retire() {
  MutexLock lock(mutex_);
  retired_ = true;
  stop_ = true;
  wake_.NotifyAll();
}

bool SyslogOutput::Finished() noexcept {
  MutexLock lock(mutex_);
  return retired_ && !sender_running_ && sync_.empty();
}

void SyslogOutput::Format(std::string& out, int level, std::string_view sobject, std::string_view host,
                          std::string_view line, const uled::detail::EventExtras* extras,
                          const platform::WallClock& time) const {
  TWallTime t;
  t.year = time.year;
  t.month = time.month;
  t.day = time.day;
  t.hour = time.hour;
  t.minute = time.minute;
  t.second = time.second;
  t.microsecond = time.microsecond;
  t.utc_offset_minutes = time.utc_offset_minutes;
  const int pri = Priority(settings_.facility, level);
  const std::size_t start = out.size();
  if (settings_.target.transport == TTransport::Unix) {
    AppendLocalMessage(out, pri, t, app_, CurrentPid(), line);
  } else {
    thread_local std::string sd;
    sd.clear();
    if (extras != nullptr) AppendStructuredData(sd, settings_.sd_id, *extras);
    AppendRfc5424(out, pri, t, HeaderField(host, 255), app_, CurrentPid(), HeaderField(sobject, 32), sd, line);
  }
  // A longer message is cut, with a marker: sent whole, a receiver would
  // cut it at its own limit and take the rest for an event of its own. A
  // UDP datagram is cut to what every receiver takes.
  std::size_t limit = settings_.max_message_size;
  if (settings_.target.transport == TTransport::Udp) limit = std::min(limit, kMaxDatagram);
  CutToFit(out, start, limit);
}

bool SyslogOutput::CutToFit(std::string& out, std::size_t start, std::size_t max_bytes, bool count) const {
  if (!CutMarked(out, start, max_bytes, kCutMarker)) return false;
  if (count) cut_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

ELogWriteError SyslogOutput::RefusalError(const std::string& reason) const {
  return ELogWriteError(settings_.url, reason + " (the event was given up after " +
                                           std::to_string(kRefusedAttempts) + " attempts)");
}

std::size_t SyslogOutput::LineLimit() const {
  return settings_.overflow.lines != 0 ? settings_.overflow.lines : output::deferred::QueueCapacity();
}

bool SyslogOutput::Full() const { return queue_.size() >= LineLimit() || queue_bytes_ >= settings_.overflow.bytes; }

void SyslogOutput::NoteError(const ELogWriteError& error) {
  last_error_ = error;
  error_text_ = error.Details().empty() ? std::string(error.what()) : error.Details();
  error_time_ = UnixSeconds();
}

void SyslogOutput::Write(int level, std::string_view sobject, std::string_view host, std::string_view line,
                         bool deferred, const uled::detail::EventExtras* extras) {
  const platform::WallClock now = platform::WallClockNow();
  if (deferred) {
    std::string message;
    Format(message, level, sobject, host, line, extras, now);
    bool wait = false;
    {
      MutexLock lock(mutex_);
      if (!stop_) {
        // The library's own threads never wait, not even for themselves:
        // their events go past the bound.
        if (Full() && !output::OnLibraryThread()) {
          if (settings_.overflow.drop || dropping_) {
            ++dropped_;
            dropped_bytes_ += message.size();
            return;
          }
          wait = true;  // this event goes in; its thread waits once it has let go of the list
        }
        queue_bytes_ += message.size();
        queue_.push_back(std::move(message));
        ++queued_;
        if (!sender_running_) {
          sender_running_ = true;
          std::thread([self = shared_from_this()] { self->SenderLoop(); }).detach();
        } else if (queue_.size() == 1) {
          wake_.NotifyOne();
        }
      } else {
        deferred = false;  // the library has shut down, or the definition is gone: sent now
      }
    }
    if (deferred) {
      if (wait) output::Defer(new RoomWait(shared_from_this()));
      return;
    }
  }
  auto* send = new SyncSend(shared_from_this());
  Format(send->message, level, sobject, host, line, extras, now);
  {
    MutexLock lock(mutex_);
    sync_.push_back(send);
  }
  output::Defer(send);
}

void SyslogOutput::SendSync(SyncSend* mine) {
  if (mine->done) return;
  std::vector<SyncSend*> sends;
  {
    MutexLock lock(mutex_);
    sends.assign(sync_.begin(), sync_.end());
    sync_.clear();
  }
  std::vector<const std::string*> messages;
  messages.reserve(sends.size());
  for (const SyncSend* s : sends) messages.push_back(&s->message);
  TProgress progress;
  std::string why;
  const bool ok = Deliver(messages, progress, why);
  std::optional<ELogWriteError> error;
  if (!ok) error.emplace(settings_.url, why);
  std::optional<ELogWriteError> refusal;
  if (!progress.refused.empty()) refusal = RefusalError(progress.refusal);
  std::vector<char> refused(sends.size(), 0);
  for (std::size_t i : progress.refused) refused[i] = 1;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < sends.size(); ++i) {
    if (refused[i] != 0)
      sends[i]->error = refusal;
    else if (i < progress.done)
      bytes += sends[i]->message.size();
    else
      sends[i]->error = error;
    sends[i]->done = true;
  }
  MutexLock lock(mutex_);
  sent_sync_ += progress.done - progress.refused.size();
  sent_bytes_ += bytes;
  lost_ += progress.refused.size();
  if (refusal) NoteError(*refusal);
  if (error) {
    lost_ += sends.size() - progress.done;
    NoteError(*error);
  }
}

void SyslogOutput::WaitForRoom() {
  MutexLock lock(mutex_);
  if (!Full() || stop_) return;
  ++waiting_;
  // A sender waiting out its back-off tries again now: the collector may
  // be back.
  retry_now_ = true;
  wake_.NotifyOne();
  const bool room = progress_.WaitFor(lock, settings_.overflow.wait, [this]() ULED_NO_THREAD_SAFETY_ANALYSIS {
    return !Full() || stop_ || !sender_running_;
  });
  --waiting_;
  if (!room) dropping_ = true;  // the next events are dropped until there is room
}

bool SyslogOutput::Connect(std::string& why) {
  CloseConnection();
  if (!stalled_.empty()) {
    // The send over the connection open before timed out: the collector is
    // there but takes nothing, and another connection would wait as long.
    why = std::move(stalled_);
    stalled_.clear();
    return false;
  }
  const TTarget& t = settings_.target;
  const int connect_ms = settings_.connect_timeout_ms;
  bool ok = false;
  switch (t.transport) {
    case TTransport::Unix: ok = connection_.ConnectUnix(t.path, why); break;
    case TTransport::Udp: ok = connection_.ConnectUdp(t.host, t.port, why); break;
    case TTransport::Tcp:
    case TTransport::Relp: ok = connection_.ConnectTcp(t.host, t.port, connect_ms, why); break;
    case TTransport::Tls:
      ok = connection_.ConnectTcp(t.host, t.port, connect_ms, why) &&
           connection_.StartTls(t.host, settings_.tls, settings_.handshake_timeout_ms, why);
      break;
  }
  if (ok) {
    connection_pid_ = CurrentPid();
    connection_.SetSendTimeout(settings_.send_timeout_ms);
    fresh_ = true;
  }
  if (!ok || t.transport != TTransport::Relp) return ok;
  // The RELP session: an open command with our offers, answered by 200.
  reader_.Reset();
  txnr_ = 1;
  frame_.clear();
  AppendRelpFrame(frame_, txnr_, "open", "relp_version=0\nrelp_software=uLed\ncommands=syslog");
  std::string data;
  if (!connection_.Send(frame_.data(), frame_.size(), why) || !RelpAwait(txnr_, why, &data)) {
    CloseConnection();
    return false;
  }
  TRelpOffers offers;
  if (!ParseRelpOffers(data, offers, why)) {
    // The session is ended as the protocol asks; the answer is not awaited.
    frame_.clear();
    txnr_ = NextRelpTxnr(txnr_);
    AppendRelpFrame(frame_, txnr_, "close", std::string_view());
    std::string ignored;
    (void)connection_.Send(frame_.data(), frame_.size(), ignored);
    CloseConnection();
    return false;
  }
  relp_open_ = true;
  return true;
}

void SyslogOutput::CloseConnection() {
  connection_.Close();
  relp_open_ = false;
  reader_.Reset();
}

// Reads frames until the response to `txnr` has come; earlier responses
// cannot be pending (the caller awaits them in order). The wait for it has
// one deadline, however the collector dribbles other frames.
bool SyslogOutput::RelpAwait(std::uint32_t txnr, std::string& why, std::string* data, bool* refused) {
  TRelpFrame frame;
  char buffer[4096];
  const int timeout_ms = settings_.ack_timeout_ms;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    switch (reader_.Next(frame)) {
      case RelpReader::Result::Malformed: why = "malformed RELP frame from the collector"; return false;
      case RelpReader::Result::TooLong:
        why = "RELP frame from the collector declares more than " + std::to_string(kMaxRelpResponseData) +
              " bytes of data";
        return false;
      case RelpReader::Result::Frame:
        if (frame.command == "serverclose") {
          why = "the collector closed the RELP session";
          return false;
        }
        if (frame.command != "rsp") continue;
        if (frame.txnr != txnr) {
          why = "RELP response out of order";
          return false;
        }
        if (RelpResponseCode(frame.data) != 200) {
          why = "the collector refused: " + frame.data.substr(0, frame.data.find('\n'));
          if (refused != nullptr) *refused = true;
          return false;
        }
        if (data != nullptr) *data = std::move(frame.data);
        return true;
      case RelpReader::Result::NeedMore: break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now() + std::chrono::microseconds(999));
    const long n =
        connection_.Receive(buffer, sizeof buffer, std::max<int>(0, static_cast<int>(left.count())), why);
    if (n <= 0) {
      if (n == 0) why = "Connection closed by the collector";
      if (n < 0 && connection_.TimedOut())
        why = platform::TimedOutText("waiting for the collector's RELP response", timeout_ms);
      return false;
    }
    reader_.Feed(buffer, static_cast<std::size_t>(n));
  }
}

bool SyslogOutput::RelpExchange(const std::vector<const std::string*>& messages, TProgress& progress,
                                std::string& why) {
  // Commands go out in runs that fill the window again once half of it is
  // answered; an event counts once its own response (200) is in, and
  // `progress.done` counts the events from the first on that all have
  // theirs. An event the collector refuses (a response other than 200,
  // after which the session goes on) is sent once more, after those already
  // in flight, which keep their acknowledgements: only what was not
  // acknowledged is sent again. Refused a second time, it is given up (a
  // collector that refuses the same event twice over a live session refuses
  // it for what it is) and the exchange goes on with the next events.
  struct InFlight {
    std::uint32_t txnr;
    std::size_t index;
  };
  enum : char { kWaiting, kAcknowledged, kRefusedOnce, kGivenUp };
  std::deque<InFlight> pending;
  std::deque<std::size_t> again;                          // refused once, to be sent again
  std::vector<char> answered(messages.size(), kWaiting);  // from progress.done on
  std::size_t& done = progress.done;
  std::size_t next = done;
  // A failed exchange settles only what comes before `done`: an event given
  // up after it goes again with the others (each attempt counts afresh).
  auto fail = [&]() {
    progress.refused.erase(std::remove_if(progress.refused.begin(), progress.refused.end(),
                                          [done](std::size_t i) { return i >= done; }),
                           progress.refused.end());
    return false;
  };
  while (done < messages.size()) {
    const bool more = next < messages.size() || !again.empty();
    if (more && (pending.size() <= kRelpWindow / 2)) {
      frame_.clear();
      while (pending.size() < kRelpWindow && (next < messages.size() || !again.empty())) {
        std::size_t index;
        if (!again.empty()) {
          index = again.front();
          again.pop_front();
        } else {
          index = next++;
        }
        txnr_ = NextRelpTxnr(txnr_);
        AppendRelpFrame(frame_, txnr_, "syslog", *messages[index]);
        pending.push_back({txnr_, index});
      }
      if (!connection_.Send(frame_.data(), frame_.size(), why)) return fail();
    }
    const InFlight sent = pending.front();
    bool refused = false;
    if (RelpAwait(sent.txnr, why, nullptr, &refused)) {
      answered[sent.index] = kAcknowledged;
    } else {
      if (!refused) return fail();
      if (answered[sent.index] == kWaiting) {
        answered[sent.index] = kRefusedOnce;
        again.push_back(sent.index);
      } else {
        answered[sent.index] = kGivenUp;
        progress.refused.push_back(sent.index);
        progress.refusal = why;
      }
    }
    pending.pop_front();
    while (done < messages.size() && (answered[done] == kAcknowledged || answered[done] == kGivenUp)) ++done;
  }
  std::sort(progress.refused.begin(), progress.refused.end());
  return true;
}

bool SyslogOutput::SendLocal(std::string_view message, bool& refused, std::string& why) {
  refused = false;
  std::string_view m = message;
  if (connection_.IsStream()) {
    // A stream socket's receiver ends a record at a NUL: each message goes
    // with one, and a NUL inside it escaped. The escapes may make it longer
    // than MaxMessageSize: it is cut again.
    frame_.clear();
    AppendLocalStreamFrame(frame_, m);
    if (frame_.size() - 1 > settings_.max_message_size) {
      frame_.pop_back();
      CutToFit(frame_, 0, settings_.max_message_size);
      frame_ += '\0';
    }
    return connection_.Send(frame_.data(), frame_.size(), why);
  }
  // A datagram longer than the socket takes would fail each time: it is
  // cut, as Format cuts a message longer than MaxMessageSize.
  bool cut = false;  // by this call: counted once
  if (m.size() > connection_.MaxDatagram()) {
    frame_.assign(m);
    cut = CutToFit(frame_, 0, connection_.MaxDatagram());
    m = frame_;
  }
  for (int attempt = 1;; ++attempt) {
    if (connection_.Send(m.data(), m.size(), why)) return true;
    if (!connection_.TooLong()) return false;
    if (attempt == kRefusedAttempts) break;
    // The socket takes less than its buffer suggested: half as much, cut
    // with the marker, is tried next.
    if (!cut) frame_.assign(m);
    cut = CutToFit(frame_, 0, std::max(frame_.size() / 2, std::string_view(kCutMarker).size()), !cut) || cut;
    m = frame_;
  }
  refused = true;
  return false;
}

bool SyslogOutput::SendMessages(const std::vector<const std::string*>& messages, TProgress& progress,
                                std::string& why) {
  const bool reused = !fresh_;
  fresh_ = false;
  bool ok = false;
  switch (settings_.target.transport) {
    case TTransport::Relp: ok = RelpExchange(messages, progress, why); break;
    case TTransport::Tcp:
    case TTransport::Tls: {
      frame_.clear();
      for (std::size_t i = progress.done; i < messages.size(); ++i) AppendOctetCounted(frame_, *messages[i]);
      ok = connection_.Send(frame_.data(), frame_.size(), why);
      if (ok) progress.done = messages.size();
      break;
    }
    case TTransport::Unix:
    case TTransport::Udp:
      ok = true;
      for (; progress.done < messages.size(); ++progress.done) {
        bool refused = false;
        if (SendLocal(*messages[progress.done], refused, why)) continue;
        if (!refused) {
          ok = false;
          break;
        }
        // Given up: the next events go on.
        progress.refused.push_back(progress.done);
        progress.refusal = why;
      }
      break;
  }
  if (!ok && reused && connection_.TimedOut()) stalled_ = why;
  return ok;
}

bool SyslogOutput::Deliver(const std::vector<const std::string*>& messages, TProgress& progress,
                           std::string& why) {
  // A connection that the collector has closed since the last send is made
  // again before anything is sent: that is the one reconnect allowed.
  // A child process does not share its parent's connection.
  if (connection_.IsOpen() && connection_pid_ != CurrentPid()) {
    connection_.Abandon();
    relp_open_ = false;
    reader_.Reset();
  }
  bool may_reconnect = connection_.IsOpen() && !connection_.PeerClosed();
  if (!may_reconnect && !Connect(why)) return false;
  for (;;) {
    if (SendMessages(messages, progress, why)) return true;
    CloseConnection();
    if (!may_reconnect) return false;
    may_reconnect = false;
    if (!Connect(why)) return false;
  }
}

void SyslogOutput::SenderLoop() {
  output::MarkLibraryThread();
  platform::NameThisThread("uled-sender");
  t_sending = this;
  std::vector<const std::string*> batch;
  int backoff_ms = 0;
  MutexLock lock(mutex_);
  for (;;) {
    while (!stop_ && queue_.empty()) wake_.Wait(lock);
    if (queue_.empty()) break;  // stopped, everything delivered
    batch.clear();
    // std::deque keeps its elements in place while others are appended.
    for (std::size_t i = 0; i < queue_.size() && i < kBatch; ++i) batch.push_back(&queue_[i]);
    lock.Unlock();
    TProgress progress;
    std::string why;
    bool ok;
    {
      std::lock_guard<std::mutex> io(*io_);
      ok = Deliver(batch, progress, why);
    }
    lock.Lock();
    std::size_t next_refused = 0;  // progress.refused is in order
    for (std::size_t i = 0; i < progress.done; ++i) {
      if (next_refused < progress.refused.size() && progress.refused[next_refused] == i)
        ++next_refused;
      else
        sent_bytes_ += queue_[i].size();
      queue_bytes_ -= queue_[i].size();
    }
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(progress.done));
    delivered_ += progress.done - progress.refused.size();
    if (!Full()) dropping_ = false;
    if (!progress.refused.empty()) {
      // Given up so that the queue goes on: lost, and told, before a flush
      // that waits for these events returns.
      const std::size_t lost = progress.refused.size();
      lost_ += lost;
      refused_ += lost;
      const ELogWriteError refusal = RefusalError(progress.refusal);
      NoteError(refusal);
      lock.Unlock();
      reporting::ReportWriteError(refusal, lost);
      lock.Lock();
    }
    settled_ += progress.done;
    if (ok) {
      down_ = false;
      backoff_ms = 0;
      progress_.NotifyAll();
      continue;
    }
    ++failures_;
    const bool new_outage = !down_;
    down_ = true;
    const ELogWriteError error(settings_.url, why);
    NoteError(error);
    progress_.NotifyAll();
    if (stop_) {
      // Shutting down, or the definition is gone, with the collector
      // unreachable: the rest is lost.
      const std::size_t lost = queue_.size();
      lost_ += lost;
      settled_ += lost;
      queue_.clear();
      queue_bytes_ = 0;
      dropping_ = false;
      lock.Unlock();
      reporting::ReportWriteError(error, lost);
      lock.Lock();
      break;
    }
    if (new_outage) {
      // One report per outage; the events stay queued.
      lock.Unlock();
      reporting::ReportWriteError(error, 0);
      lock.Lock();
    }
    backoff_ms = backoff_ms == 0 ? kFirstBackoffMs : std::min(kLastBackoffMs, backoff_ms * 2);
    // While a caller waits for room, the back-off stays short: the
    // collector may be back any moment, and the caller is held up.
    const int wait_ms = waiting_ != 0 ? std::min(backoff_ms, kWaitedBackoffMs) : backoff_ms;
    if (!retry_now_)
      wake_.WaitFor(lock, std::chrono::milliseconds(wait_ms),
                    [this]() ULED_NO_THREAD_SAFETY_ANALYSIS { return stop_ || retry_now_; });
    retry_now_ = false;
  }
  sender_running_ = false;
  progress_.NotifyAll();
  t_sending = nullptr;
}

std::optional<ELogWriteError> SyslogOutput::WaitDelivered() {
  MutexLock lock(mutex_);
  // The sender itself (an error handler that flushes) would wait for itself.
  if (t_sending == this) return last_error_;
  const std::uint64_t target = queued_;
  const std::uint64_t failures = failures_;
  const std::uint64_t refused = refused_;
  // A sender waiting out its back-off tries again now: the collector may be
  // back.
  retry_now_ = true;
  wake_.NotifyOne();
  // A retired engine's sender ends after its last attempt, reports
  // included: waited for whole, so that nothing of it comes later.
  while (sender_running_ && (stop_ || !(settled_ >= target || failures_ > failures))) progress_.Wait(lock);
  // Not delivered: still queued, or given up as refused meanwhile.
  std::optional<ELogWriteError> error;
  if (settled_ < target || refused_ > refused) error = last_error_;
  return error;
}

void SyslogOutput::ShutDown() noexcept {
  MutexLock lock(mutex_);
  stop_ = true;
  wake_.NotifyAll();
  // exit() called on the sender itself (by an error handler): it cannot
  // wait for itself, so it makes the last attempt at the queue here.
  if (t_sending == this) {
    std::vector<std::string> rest(queue_.begin(), queue_.end());
    queue_.clear();
    queue_bytes_ = 0;
    lock.Unlock();
    std::vector<const std::string*> messages;
    for (const std::string& m : rest) messages.push_back(&m);
    TProgress progress;
    std::string why;
    if (!messages.empty()) {
      std::lock_guard<std::mutex> io(*io_);
      (void)Deliver(messages, progress, why);
    }
    lock.Lock();
    const std::size_t delivered = progress.done - progress.refused.size();
    delivered_ += delivered;
    settled_ += rest.size();
    lost_ += rest.size() - delivered;
    std::vector<char> refused(rest.size(), 0);
    for (std::size_t i : progress.refused) refused[i] = 1;
    for (std::size_t i = 0; i < progress.done; ++i)
      if (refused[i] == 0) sent_bytes_ += rest[i].size();
    return;
  }
  // The sender delivers what is queued, or gives it up at its first failure;
  // each attempt has its own deadlines.
  progress_.WaitFor(lock, std::chrono::seconds(30),
                    [this]() ULED_NO_THREAD_SAFETY_ANALYSIS { return !sender_running_; });
}

// The queue's lock is never held across anything but a short change, so a
// fork may wait for it. The io lock may be held across a network wait: the
// child does not take it over, but makes its own, with its own connection.
void SyslogOutput::ForkPrepare() ULED_NO_THREAD_SAFETY_ANALYSIS { mutex_.lock(); }

void SyslogOutput::ForkParent() ULED_NO_THREAD_SAFETY_ANALYSIS { mutex_.unlock(); }

void SyslogOutput::ForkChild() ULED_NO_THREAD_SAFETY_ANALYSIS {
  // The parent's io lock, connection and sender thread stay as they were in
  // this copy of its memory, never used again: the lock may be held by a
  // thread the child does not have. The queued events are the parent's to
  // deliver.
  io_ = new std::mutex;
  // A condition variable that the parent's threads were waiting on is no
  // use here (its waiters are counted, and never come): new ones, the old
  // never destroyed.
  new (&wake_) CondVar();
  new (&progress_) CondVar();
  connection_.Abandon();
  relp_open_ = false;
  reader_.Reset();
  connection_pid_ = 0;
  queue_.clear();
  queue_bytes_ = 0;
  settled_ = queued_;
  sync_.clear();
  sender_running_ = false;
  stop_ = retired_;
  down_ = false;
  dropping_ = false;
  retry_now_ = false;
  waiting_ = 0;
  mutex_.unlock();
}

void SyslogOutput::Stats(OutputStats& out) {
  MutexLock lock(mutex_);
  out.Name = settings_.url;
  out.QueuedLines = queue_.size() + sync_.size();
  out.QueuedBytes = queue_bytes_;
  out.WrittenLines = delivered_ + sent_sync_;
  out.WrittenBytes = sent_bytes_;
  out.DroppedLines = dropped_;
  out.DroppedBytes = dropped_bytes_;
  out.LostLines = lost_;
  out.CutLines = cut_.load(std::memory_order_relaxed);
  out.WaitingCallers = waiting_;
  out.LastError = error_text_;
  out.LastErrorTime = error_time_;
}

std::uint64_t SyslogOutput::Delivered() {
  MutexLock lock(mutex_);
  return delivered_;
}

}  // namespace syslog
}  // namespace uled
