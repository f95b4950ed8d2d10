// The line pattern of a ledger: compiled once by SetFormat into TFormatItems,
// rendered per event by walking the items.
//
//   %t  %t{FORMAT}  time      %l level number    %s source object
//   %L  level name (EMERG .. DEBUG; the number above 7)
//   %c  computer    %u user   %m message         %x text of the exception
//   \X  X literally           %<other>, trailing % or \  nothing
#include <atomic>
#include <cstring>
#include <memory>

#include <uled/ledger.h>
#include "ledger/filter_generation.h"
#include "ledger/ledger_impl.h"
#include "platform/platform.h"
#include "platform/thread_object.h"
#include "text/date_time_format.h"
#include "ledger/json_layout.h"
#include "output/event_extras.h"
#include "text/escape_text.h"
#include "text/field_text.h"
#include "text/level_digits.h"
#include "text/line_writer.h"

namespace uled {

using ledger::ItemKind;
using ledger::RenderStep;
using ledger::TimeField;

namespace {

constexpr const char* kDefaultTimeFormat = "mmm d hh:mm:ss";

// What a thread needs to render lines of any ledger while others render
// lines of the same ledgers: a line buffer, and the text of the current
// second of the latest few time items it rendered.
struct ThreadRender {
  struct Slot {
    std::uint64_t serial = 0;
    text::DateTimeFormat::SecondCache cache;
  };
  std::string line;
  Slot slots[8];
  unsigned next = 0;

  text::DateTimeFormat::SecondCache& CacheOf(std::uint64_t serial) {
    for (Slot& s : slots)
      if (s.serial == serial) return s.cache;
    Slot& s = slots[next++ % 8];
    s.serial = serial;
    s.cache = text::DateTimeFormat::SecondCache();
    return s.cache;
  }
};

// Finer than milliseconds, UTC or the offset: rendered whole each time, into
// a buffer of the thread. Out of line, so that the usual time item stays
// small, and the caller's writer never has its address taken.
[[gnu::noinline]] std::string_view WholeTimeText(const TimeField& field, const platform::LocalTime& when) {
  thread_local std::string text;
  text.clear();
  field.format.AppendTo(when, text);
  return text;
}

// Appends the time item's text for now, through `cache`, and keeps the time
// in `when`.
template <class Out>
inline void AppendTime(const TimeField& field, text::DateTimeFormat::SecondCache& cache, Out& out,
                       platform::LocalTime& when, const platform::LocalTime* at = nullptr) {
  when = at != nullptr ? *at : platform::Now();
  if (!field.format.Cacheable()) {
    const std::string_view text = WholeTimeText(field, when);
    out.append(text.data(), text.size());
    return;
  }
  field.format.Refresh(when, cache);
  text::DateTimeFormat::WriteCached(cache, when.millisecond, out);
}

// The text of a fields or place item, for an event that has extras. Out of
// line: most lines have none.
[[gnu::noinline]] void AppendExtrasText(ItemKind kind, const uled::detail::EventExtras* extras, std::string& text) {
  text.clear();
  if (kind == ItemKind::kFields)
    text::AppendFieldsText(extras, text);
  else if (kind == ItemKind::kPlace)
    text::AppendPlaceText(extras, text);
  else
    text::AppendFunctionText(extras, text);
}
template <class Out>
void AppendExtras(ItemKind kind, const uled::detail::EventExtras* extras, Out& out) {
  thread_local std::string text;
  AppendExtrasText(kind, extras, text);
  out.append(text.data(), text.size());
}

// Renders an event through `steps` and `items` into `out`; `cache_of(field)`
// gives the second cache of a time item. True when the line has a time
// item, with the time of the last in `when`. The time is `at`, or the
// clock's when it is null.
template <class CacheOf>
bool RenderInto(const std::vector<RenderStep>& steps, const std::vector<TFormatItem>& items,
                const TLedger& ledger, TLogLevel level, std::string_view sobject, std::string_view msg,
                text::LineWriter& out, const CacheOf& cache_of, platform::LocalTime& when,
                const platform::LocalTime* at = nullptr) {
  bool timed = false;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const RenderStep& step = steps[i];
    switch (step.kind) {
      case ItemKind::kLiteral: out.append(items[i].Text); break;
      case ItemKind::kTime:
        AppendTime(*step.time, cache_of(*step.time), out, when, at);
        timed = true;
        break;
      case ItemKind::kLevel: {
        char digits[3];
        out.append(digits, text::LevelDigits(level, digits));
        break;
      }
      case ItemKind::kLevelName:
        if (level < 8) {
          out.append(LevelNames[level], std::strlen(LevelNames[level]));
        } else {
          char digits[3];
          out.append(digits, text::LevelDigits(level, digits));  // no name: the number
        }
        break;
      case ItemKind::kSObject: text::AppendFieldText(out, sobject, ledger.EscapeControl); break;
      case ItemKind::kComputer: out.append(ledger.ComputerName); break;
      case ItemKind::kUser: out.append(ledger.UserName); break;
      case ItemKind::kMsg: text::AppendFieldText(out, msg, ledger.EscapeControl); break;
      case ItemKind::kException: {
        std::string text;
        ledger.ExceptionText(items[i], text);
        out.append(text);
        break;
      }
      case ItemKind::kFields:
      case ItemKind::kPlace:
      case ItemKind::kFunction:
        if (const uled::detail::EventExtras* extras = output::CurrentExtras()) AppendExtras(step.kind, extras, out);
        break;
    }
  }
  return timed;
}

}  // namespace

std::uint64_t TimeField::NextSerial() {
  static std::atomic<std::uint64_t> next{0};
  return ++next;
}

void LedgerInternals::AddItem(TLedger& l, std::string& pending, const std::string& text,
                              TFormatItem::TFormatProvider provider, ItemKind kind, TimeField* time) {
  std::vector<TFormatItem>& items = l.FFormatItems;
  std::vector<RenderStep>& steps = l.impl_->steps;
  if (!pending.empty()) {
    items.emplace_back();
    items.back().Text.swap(pending);
    pending.clear();
    steps.push_back(RenderStep{ItemKind::kLiteral, nullptr});
  }
  if (text.empty() && !provider) return;
  steps.push_back(RenderStep{provider ? kind : ItemKind::kLiteral, time});
  items.emplace_back();
  items.back().Text = text;
  if (provider) items.back().Provider = std::move(provider);
}

void TLedger::SetFormat(const std::string& Pattern) {
  FFormat = Pattern.empty() ? std::string(DefaultFormat) : Pattern;
  FFormatItems.clear();
  impl_->steps.clear();

  using std::placeholders::_1;
  using std::placeholders::_2;
  auto field = [this](std::string& pending, void (TLedger::*provider)(const TFormatItem&, std::string&) const,
                      ItemKind kind) {
    LedgerInternals::AddItem(*this, pending, std::string(),
                             TFormatItem::TFormatProvider(std::bind(provider, this, _1, _2)), kind);
  };
  // The fields and the place in the code: of the event being delivered.
  auto extras_item = [this](std::string& pending, ItemKind kind) {
    LedgerInternals::AddItem(
        *this, pending, std::string(),
        [kind](const TFormatItem&, std::string& out) {
          if (const uled::detail::EventExtras* extras = output::CurrentExtras()) {
            std::string text;
            AppendExtrasText(kind, extras, text);
            out += text;
          }
        },
        kind);
  };
  // The time provider carries its compiled date-time format, so rendering
  // never parses the format again.
  auto time_item = [this](std::string& pending, const std::string& format) {
    auto time = std::make_shared<TimeField>(format);
    TimeField* raw = time.get();
    LedgerInternals::AddItem(
        *this, pending, format,
        [time](const TFormatItem&, std::string& out) {
          platform::LocalTime when;
          AppendTime(*time, time->second, out, when);
        },
        ItemKind::kTime, raw);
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
        case 'c': field(pending, &TLedger::ComputerText, ItemKind::kComputer); break;
        case 'l': field(pending, &TLedger::LevelText, ItemKind::kLevel); break;
        case 'L': field(pending, &TLedger::LevelNameText, ItemKind::kLevelName); break;
        case 'm': field(pending, &TLedger::MsgText, ItemKind::kMsg); break;
        case 's': field(pending, &TLedger::SObjectText, ItemKind::kSObject); break;
        case 'u': field(pending, &TLedger::UserText, ItemKind::kUser); break;
        case 'x': field(pending, &TLedger::ExceptionText, ItemKind::kException); break;
        case 'K': extras_item(pending, ItemKind::kFields); break;
        case 'F': extras_item(pending, ItemKind::kPlace); break;
        case 'N': extras_item(pending, ItemKind::kFunction); break;
        case 't':
          // "{" right after the t, and not the last character, opens a format.
          if (i + 1 < n && f[i] == '{') {
            const std::size_t close = f.find('}', i + 1);
            if (close == std::string::npos) {
              time_item(pending, kDefaultTimeFormat);
              i = n;  // nothing after an unclosed "{" is rendered
            } else {
              time_item(pending, f.substr(i + 1, close - i - 1));
              i = close + 1;
            }
          } else {
            time_item(pending, kDefaultTimeFormat);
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
  LedgerInternals::AddItem(*this, pending, std::string(), nullptr);
  ledger::FiltersChanged();  // whether the pattern has %x counts for the capture of events
}

bool LedgerInternals::Render(TLedger& l, TLogLevel level, std::string_view sobject, std::string_view msg,
                             platform::LocalTime& time) {
  // Either may be a view of the field itself (LogView): assign copies
  // overlapping text correctly.
  l.FSObject.assign(sobject.data(), sobject.size());
  l.FLevel = level;
  l.FMsg.assign(msg.data(), msg.size());
  if (l.JsonLayout) {
    time = platform::Now();
    l.impl_->line.clear();
    ledger::AppendJsonLine(l, l.FLevel, l.FSObject, l.FMsg, output::CurrentExtras(), time, l.impl_->line);
    return true;
  }
  text::LineWriter out(l.impl_->line);
  const bool timed = RenderInto(
      l.impl_->steps, l.FFormatItems, l, l.FLevel, l.FSObject, l.FMsg, out,
      [](TimeField& field) -> text::DateTimeFormat::SecondCache& { return field.second; }, time);
  out.Finish();
  return timed;
}

namespace {

// A ledger with JsonLayout: one JSON object per line. Out of line, so that
// the pattern's path stays as it was.
[[gnu::noinline]] void RenderAndWriteJson(const TLedger& l, output::Output& out, TLogLevel level,
                                          std::string_view sobject, std::string_view msg,
                                          const platform::LocalTime* at) {
  thread_local std::string line;
  const platform::LocalTime time = at != nullptr ? *at : platform::Now();
  const uled::detail::EventExtras* extras = output::CurrentExtras();
  line.clear();
  ledger::AppendJsonLine(l, level, sobject, msg, extras, time, line);
  const output::Event event{level, sobject, l.UserName, l.ComputerName, msg, &time, extras};
  out.Write(output::OutLine{event, line});
}

void RenderAndWrite(const TLedger& l, const std::vector<RenderStep>& steps, output::Output& out,
                    ThreadRender& r, TLogLevel level, std::string_view sobject, std::string_view msg,
                    const platform::LocalTime* at) {
  if (l.JsonLayout) {
    RenderAndWriteJson(l, out, level, sobject, msg, at);
    return;
  }
  platform::LocalTime time;
  // The thread's buffer stays open at its capacity from line to line: the
  // line is the first Length() bytes.
  text::LineWriter writer(r.line);
  const bool timed = RenderInto(
      steps, l.FormatItems(), l, level, sobject, msg, writer,
      [&r](const TimeField& field) -> text::DateTimeFormat::SecondCache& { return r.CacheOf(field.serial); }, time,
      at);
  if (writer.Length() == 0) return;
  const output::Event event{level, sobject, l.UserName, l.ComputerName, msg, timed ? &time : nullptr,
                            output::CurrentExtras()};
  out.Write(output::OutLine{event, std::string_view(r.line.data(), writer.Length())});
}

// A thread that is ending (a host's thread_local destructor logs) renders
// into buffers made for the line. Kept out of line: the buffers are large,
// and the usual path should not set them up.
[[gnu::noinline]] void RenderAndWriteLate(const TLedger& l, const std::vector<RenderStep>& steps,
                                          output::Output& out, TLogLevel level, std::string_view sobject,
                                          std::string_view msg, const platform::LocalTime* at) {
  ThreadRender late;
  RenderAndWrite(l, steps, out, late, level, sobject, msg, at);
}

}  // namespace

void LedgerInternals::LogConcurrent(const TLedger& l, TLogLevel level, std::string_view sobject,
                                    std::string_view msg, const platform::LocalTime* at) {
  if (l.impl_->out == &l.impl_->file && l.FFileBase.empty()) return;
  if (ThreadRender* live = LiveThreadObject<ThreadRender>())
    RenderAndWrite(l, l.impl_->steps, *l.impl_->out, *live, level, sobject, msg, at);
  else
    RenderAndWriteLate(l, l.impl_->steps, *l.impl_->out, level, sobject, msg, at);
}

bool LedgerInternals::Capturable(const TLedger& l) {
  if (l.OnLog || l.impl_->other != nullptr || l.FFileBase.empty()) return false;
  // %x is the exception the calling thread handles: only it can tell.
  for (const RenderStep& step : l.impl_->steps)
    if (step.kind == ItemKind::kException) return false;
  return true;
}

std::string TLedger::BuildLine(TLogLevel Level, const std::string& SObject, const std::string& Msg) {
  platform::LocalTime time;
  LedgerInternals::Render(*this, Level, SObject, Msg, time);
  return impl_->line;
}

}  // namespace uled
