#include "output/syslog/syslog_output.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <utility>

#include "output/delivery.h"
#include "output/syslog/syslog_link.h"

#include "output/deferred_writer.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "platform/wall_clock.h"
#include "text/ascii.h"
#include "write/error_handler.h"

namespace uled {
namespace syslog {

namespace {

constexpr std::size_t kBatch = 1024;       // events per delivery of the sender
constexpr int kFirstBackoffMs = 100;
constexpr int kLastBackoffMs = 30000;
constexpr int kWaitedBackoffMs = 250;

}  // namespace

std::string DefaultAppName() {
  const std::string name = platform::ExecutableBaseName(platform::ExecutablePath());
  return name.empty() ? std::string("uled") : name;
}

namespace {

// The process id for message headers, read once and again in a forked
// child.
std::atomic<long> g_pid{0};
void ForgetPid() { g_pid.store(0, std::memory_order_relaxed); }
// Registered while the process starts: a registration made on first use
// could be under way at a fork, and leave the child waiting for it.
[[maybe_unused]] const bool g_pid_fork_handler = (platform::AtFork(nullptr, nullptr, &ForgetPid), true);

}  // namespace

long CurrentPid() {
  long pid = g_pid.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  pid = platform::ProcessId();
  g_pid.store(pid, std::memory_order_relaxed);
  return pid;
}

namespace {

// The engine whose sender thread this is, if any.
thread_local const SyslogOutput* t_sending = nullptr;

std::int64_t UnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool ParseOverflow(const std::string& value, OverflowPolicy& overflow, std::string& why) {
  std::string v = value;
  for (char& c : v) c = text::LowerAscii(c);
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
      sync::MutexLock io(*out_->io_);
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

std::shared_ptr<SyslogOutput> SyslogOutput::Make(CollectorSettings settings) {
  std::shared_ptr<SyslogOutput> output(new SyslogOutput(std::move(settings), nullptr));
  output::Register(output);
  return output;
}

std::shared_ptr<SyslogOutput> SyslogOutput::Make(CollectorSettings settings, LinkMaker make_link) {
  std::shared_ptr<SyslogOutput> output(new SyslogOutput(std::move(settings), make_link));
  output::Register(output);
  return output;
}

SyslogOutput::SyslogOutput(CollectorSettings settings, LinkMaker make_link)
    : settings_(std::move(settings)),
      app_(HeaderField(settings_.app_name.empty() ? DefaultAppName() : settings_.app_name, 48)),
      io_(new sync::Mutex) {
  // The link keeps a reference to the settings: made once they are in place.
  if (make_link != nullptr)
    link_ = make_link(settings_);
  else
    link_ = std::make_unique<SyslogLink>(settings_);
}

SyslogOutput::~SyslogOutput() {
  {
    sync::MutexLock io(*io_);
    link_->Close();
  }
  delete io_;
}

void SyslogOutput::Retire() {
  sync::MutexLock lock(mutex_);
  retired_ = true;
  stop_ = true;
  wake_.NotifyAll();
}

bool SyslogOutput::Finished() noexcept {
  sync::MutexLock lock(mutex_);
  return retired_ && !sender_running_ && sync_.empty();
}

void SyslogOutput::Format(std::string& out, int level, std::string_view sobject, std::string_view host,
                          std::string_view line, const uled::detail::EventExtras* extras,
                          const platform::WallClock& time) const {
  const int pri = Priority(settings_.facility, level);
  const std::size_t start = out.size();
  if (settings_.target.transport == Transport::Unix) {
    AppendLocalMessage(out, pri, time, app_, CurrentPid(), line);
  } else {
    thread_local std::string sd;
    sd.clear();
    if (extras != nullptr) AppendStructuredData(sd, settings_.sd_id, *extras);
    AppendRfc5424(out, pri, time, HeaderField(host, 255), app_, CurrentPid(), HeaderField(sobject, 32), sd,
                  line);
  }
  // A longer message is cut, with a marker: sent whole, a receiver would
  // cut it at its own limit and take the rest for an event of its own. A
  // UDP datagram is cut to what every receiver takes.
  std::size_t limit = settings_.max_message_size;
  if (settings_.target.transport == Transport::Udp) limit = std::min(limit, kMaxDatagram);
  CutToFit(out, start, limit);
}

bool SyslogOutput::CutToFit(std::string& out, std::size_t start, std::size_t max_bytes) const {
  if (!CutMarked(out, start, max_bytes, kCutMarker)) return false;
  cut_.fetch_add(1, std::memory_order_relaxed);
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
  std::string message;
  Format(message, level, sobject, host, line, extras, platform::WallClockNow());
  Submit(std::move(message), deferred);
}

void SyslogOutput::Submit(std::string message, bool deferred) {
  if (deferred) {
    bool wait = false;
    {
      sync::MutexLock lock(mutex_);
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
  send->message = std::move(message);
  {
    sync::MutexLock lock(mutex_);
    sync_.push_back(send);
  }
  output::Defer(send);
}

void SyslogOutput::SendSync(SyncSend* mine) {
  if (mine->done) return;
  std::vector<SyncSend*> sends;
  {
    sync::MutexLock lock(mutex_);
    sends.assign(sync_.begin(), sync_.end());
    sync_.clear();
  }
  std::vector<const std::string*> messages;
  messages.reserve(sends.size());
  for (const SyncSend* s : sends) messages.push_back(&s->message);
  Progress progress;
  std::string why;
  const bool ok = link_->Deliver(messages, progress, why);
  cut_.fetch_add(progress.cut, std::memory_order_relaxed);
  std::optional<ELogWriteError> error;
  if (!ok) error.emplace(settings_.url, why);
  // An output that reports each outage once raises only the first failure;
  // the events of the next failures are counted as lost, until a send gets
  // through again. An event given up as refused is always raised.
  const bool raise = error && (settings_.report_each_failure || !sync_down_);
  sync_down_ = !ok;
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
    else if (raise)
      sends[i]->error = error;
    sends[i]->done = true;
  }
  sync::MutexLock lock(mutex_);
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
  sync::MutexLock lock(mutex_);
  if (!Full() || stop_) return;
  ++waiting_;
  // A sender waiting out its back-off tries again now: the collector may
  // be back.
  retry_now_ = true;
  wake_.NotifyOne();
  const bool room = progress_.WaitFor(lock, settings_.overflow.wait, [this]() ULED_REQUIRES(mutex_) {
    return !Full() || stop_ || !sender_running_;
  });
  --waiting_;
  if (!room) dropping_ = true;  // the next events are dropped until there is room
}

void SyslogOutput::SenderLoop() {
  output::MarkLibraryThread();
  platform::NameThisThread("uled-sender");
  t_sending = this;
  std::vector<const std::string*> batch;
  int backoff_ms = 0;
  sync::MutexLock lock(mutex_);
  for (;;) {
    while (!stop_ && queue_.empty()) wake_.Wait(lock);
    if (queue_.empty()) break;  // stopped, everything delivered
    batch.clear();
    // std::deque keeps its elements in place while others are appended.
    for (std::size_t i = 0; i < queue_.size() && i < kBatch; ++i) batch.push_back(&queue_[i]);
    lock.Unlock();
    Progress progress;
    std::string why;
    bool ok;
    {
      sync::MutexLock io(*io_);
      ok = link_->Deliver(batch, progress, why);
    }
    cut_.fetch_add(progress.cut, std::memory_order_relaxed);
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
      write::ReportWriteError(refusal, lost);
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
      write::ReportWriteError(error, lost);
      lock.Lock();
      break;
    }
    if (new_outage) {
      // One report per outage; the events stay queued.
      lock.Unlock();
      write::ReportWriteError(error, 0);
      lock.Lock();
    }
    backoff_ms = backoff_ms == 0 ? kFirstBackoffMs : std::min(kLastBackoffMs, backoff_ms * 2);
    // While a caller waits for room, the back-off stays short: the
    // collector may be back any moment, and the caller is held up.
    const int wait_ms = waiting_ != 0 ? std::min(backoff_ms, kWaitedBackoffMs) : backoff_ms;
    if (!retry_now_)
      wake_.WaitFor(lock, std::chrono::milliseconds(wait_ms),
                    [this]() ULED_REQUIRES(mutex_) { return stop_ || retry_now_; });
    retry_now_ = false;
  }
  sender_running_ = false;
  progress_.NotifyAll();
  t_sending = nullptr;
}

std::optional<ELogWriteError> SyslogOutput::WaitDelivered() {
  sync::MutexLock lock(mutex_);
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
  sync::MutexLock lock(mutex_);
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
    Progress progress;
    std::string why;
    if (!messages.empty()) {
      sync::MutexLock io(*io_);
      (void)link_->Deliver(messages, progress, why);
    }
    cut_.fetch_add(progress.cut, std::memory_order_relaxed);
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
                    [this]() ULED_REQUIRES(mutex_) { return !sender_running_; });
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
  io_ = new sync::Mutex;
  // A condition variable that the parent's threads were waiting on is no
  // use here (its waiters are counted, and never come): new ones, the old
  // never destroyed.
  new (&wake_) sync::CondVar();
  new (&progress_) sync::CondVar();
  link_->Abandon();
  sync_down_ = false;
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
  sync::MutexLock lock(mutex_);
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
  sync::MutexLock lock(mutex_);
  return delivered_;
}

}  // namespace syslog
}  // namespace uled
