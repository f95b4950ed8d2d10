// The line pattern of a ledger: compiled once by SetFormat into TFormatItems,
// rendered per event by walking the items.
//
//   %t  %t{FORMAT}  time      %l level number    %s source object
//   %c  computer    %u user   %m message         %x text of the exception
//   \X  X literally           %<other>, trailing % or \  nothing
#include <atomic>
#include <memory>

#include "date_time_format.h"
#include "deferred_writer.h"
#include <uled/ledger.h>
#include "line_writer.h"
#include "ledger_names.h"
#include "output/syslog/syslog_output.h"
#include "platform.h"
#include "thread_object.h"

namespace uled {

namespace {
constexpr const char* kDefaultTimeFormat = "mmm d hh:mm:ss";

// The time that the latest time item of the line being rendered on this
// thread showed.
thread_local platform::LocalTime t_renderTime;
thread_local bool t_renderTimed = false;
}  // namespace

bool TakeRenderTime(platform::LocalTime& Out) {
  if (!t_renderTimed) return false;
  Out = t_renderTime;
  t_renderTimed = false;
  return true;
}

// A time item's compiled format, and the text of the current second, so
// that of a second's many lines only the first renders the date and time;
// the clock is still read for every line.
struct TLedger::TTimeField {
  explicit TTimeField(const std::string& f) : format(f) {}
  DateTimeFormat format;
  DateTimeFormat::SecondCache second;
  // Tells this item from one made later at the same address.
  const std::uint64_t serial = NextSerial();
  template <class Out>
  void AppendTo(Out& out) {
    AppendTo(out, second);
  }
  template <class Out>
  void AppendTo(Out& out, DateTimeFormat::SecondCache& cache) const {
    const platform::LocalTime now = platform::Now();
    t_renderTime = now;
    t_renderTimed = true;
    format.Refresh(now, cache);
    DateTimeFormat::WriteCached(cache, now.millisecond, out);
  }
  static std::uint64_t NextSerial() {
    static std::atomic<std::uint64_t> next{0};
    return ++next;
  }
};

namespace {

// What a thread needs to render lines of any ledger while others render
// lines of the same ledgers: a line buffer, and the text of the current
// second of the latest few time items it rendered.
struct TSharedRender {
  struct Slot {
    std::uint64_t serial = 0;
    DateTimeFormat::SecondCache cache;
  };
  std::string line;
  Slot slots[8];
  unsigned next = 0;

  DateTimeFormat::SecondCache& CacheOf(std::uint64_t serial) {
    for (Slot& s : slots)
      if (s.serial == serial) return s.cache;
    Slot& s = slots[next++ % 8];
    s.serial = serial;
    s.cache = DateTimeFormat::SecondCache();
    return s.cache;
  }
};

}  // namespace

void TLedger::AddItem(std::string& Pending, const std::string& S, TFormatItem::TFormatProvider P,
                      TItemKind Kind, TTimeField* Time) {
  if (!Pending.empty()) {
    FFormatItems.emplace_back();
    FFormatItems.back().Text.swap(Pending);
    Pending.clear();
    FRenderSteps.push_back(TRenderStep{TItemKind::Literal, nullptr});
  }
  if (S.empty() && !P) return;
  FRenderSteps.push_back(TRenderStep{P ? Kind : TItemKind::Literal, Time});
  FFormatItems.emplace_back();
  FFormatItems.back().Text = S;
  if (P) FFormatItems.back().Provider = std::move(P);
}

void TLedger::SetFormat(const std::string& Pattern) {
  FFormat = Pattern.empty() ? std::string(DefaultFormat) : Pattern;
  FFormatItems.clear();
  FRenderSteps.clear();

  using std::placeholders::_1;
  using std::placeholders::_2;
  auto field = [this](std::string& pending, void (TLedger::*provider)(const TFormatItem&, std::string&) const,
                      TItemKind kind) {
    AddItem(pending, std::string(), TFormatItem::TFormatProvider(std::bind(provider, this, _1, _2)), kind);
  };
  // The time provider carries its compiled date-time format, so rendering
  // never parses the format again.
  auto timeItem = [this](std::string& pending, const std::string& format) {
    auto time = std::make_shared<TTimeField>(format);
    TTimeField* raw = time.get();
    AddItem(
        pending, format, [time](const TFormatItem&, std::string& out) { time->AppendTo(out); },
        TItemKind::Time, raw);
  };

  const std::string& f = FFormat;
  const std::size_t n = f.size();
  std::string pending;
  std::size_t i = 0;
  while (i < n) {
    const char c = f[i];
    if (c == '%') {
      if (i + 1 >= n) break;
      const char code = f[i + 1];
      i += 2;
      switch (code) {
        case 'c': field(pending, &TLedger::ComputerText, TItemKind::Computer); break;
        case 'l': field(pending, &TLedger::LevelText, TItemKind::Level); break;
        case 'm': field(pending, &TLedger::MsgText, TItemKind::Msg); break;
        case 's': field(pending, &TLedger::SObjectText, TItemKind::SObject); break;
        case 'u': field(pending, &TLedger::UserText, TItemKind::User); break;
        case 'x': field(pending, &TLedger::ExceptionText, TItemKind::Exception); break;
        case 't':
          // "{" right after the t, and not the last character, opens a format.
          if (i + 1 < n && f[i] == '{') {
            const std::size_t close = f.find('}', i + 1);
            if (close == std::string::npos) {
              timeItem(pending, kDefaultTimeFormat);
              i = n;  // nothing after an unclosed "{" is rendered
            } else {
              timeItem(pending, f.substr(i + 1, close - i - 1));
              i = close + 1;
            }
          } else {
            timeItem(pending, kDefaultTimeFormat);
          }
          break;
        default: break;  // unrecognised code: dropped, pending text kept
      }
    } else if (c == '\\') {
      if (i + 1 >= n) break;
      pending += f[i + 1];
      i += 2;
    } else {
      pending += c;
      ++i;
    }
  }
  AddItem(pending, std::string(), nullptr);
}

template <class TimeAppend>
void TLedger::RenderInto(TLogLevel Level, std::string_view SObject, std::string_view Msg, std::string& Line,
                         const TimeAppend& Time) const {
  t_renderTimed = false;
  // Each kind renders as its item's provider does.
  LineWriter out(Line);
  for (std::size_t i = 0; i < FRenderSteps.size(); ++i) {
    const TRenderStep& step = FRenderSteps[i];
    switch (step.kind) {
      case TItemKind::Literal: out.append(FFormatItems[i].Text); break;
      case TItemKind::Time: Time(*step.time, out); break;
      case TItemKind::Level: {
        char digits[3];
        std::size_t n = 0;
        if (Level >= 100) digits[n++] = static_cast<char>('0' + Level / 100);
        if (Level >= 10) digits[n++] = static_cast<char>('0' + Level / 10 % 10);
        digits[n++] = static_cast<char>('0' + Level % 10);
        out.append(digits, n);
        break;
      }
      case TItemKind::SObject: out.append(SObject.data(), SObject.size()); break;
      case TItemKind::Computer: out.append(ComputerName); break;
      case TItemKind::User: out.append(UserName); break;
      case TItemKind::Msg: out.append(Msg.data(), Msg.size()); break;
      case TItemKind::Exception: {
        std::string text;
        ExceptionText(FFormatItems[i], text);
        out.append(text);
        break;
      }
    }
  }
  out.Finish();
}

void TLedger::RenderLine(TLogLevel Level, std::string_view SObject, std::string_view Msg) {
  // Either may be a view of the field itself (LogView): assign copies
  // overlapping text correctly.
  FSObject.assign(SObject.data(), SObject.size());
  FLevel = Level;
  FMsg.assign(Msg.data(), Msg.size());
  RenderInto(FLevel, FSObject, FMsg, FLine, [](TTimeField& field, LineWriter& out) { field.AppendTo(out); });
}

void TLedger::QueueShared(TLogLevel Level, std::string_view SObject, std::string_view Msg) const {
  if (FFileBase.empty() && !FCollector) return;
  TSharedRender& r = ThreadObject<TSharedRender>();
  RenderInto(Level, SObject, Msg, r.line,
             [&r](const TTimeField& field, LineWriter& out) { field.AppendTo(out, r.CacheOf(field.serial)); });
  if (r.line.empty()) return;
  if (FCollector) return FCollector->Write(Level, SObject, ComputerName, r.line, true);
  platform::LocalTime rendered;
  const bool timed = TakeRenderTime(rendered);
  deferred::Queue(*this, r.line, timed ? &rendered : nullptr);
}

std::string TLedger::BuildLine(TLogLevel Level, const std::string& SObject, const std::string& Msg) {
  RenderLine(Level, SObject, Msg);
  return FLine;
}

void TLedger::TimeText(const TFormatItem& Item, std::string& Out) const {
  DateTimeFormat(Item.Text).AppendTo(platform::Now(), Out);
}

}  // namespace uled
