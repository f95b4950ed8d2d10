// The line pattern of a ledger: compiled once by SetFormat into TFormatItems,
// rendered per event by walking the items.
//
//   %t  %t{FORMAT}  time      %l level number    %s source object
//   %c  computer    %u user   %m message         %x text of the exception
//   \X  X literally           %<other>, trailing % or \  nothing
#include <memory>

#include "date_time_format.h"
#include "ledger.h"
#include "platform.h"

namespace uled {

namespace {
constexpr const char* kDefaultTimeFormat = "mmm d hh:mm:ss";
}

void TLedger::AddItem(std::string& Pending, const std::string& S, TFormatItem::TFormatProvider P) {
  if (!Pending.empty()) {
    FFormatItems.emplace_back();
    FFormatItems.back().Text.swap(Pending);
    Pending.clear();
  }
  if (S.empty() && !P) return;
  FFormatItems.emplace_back();
  FFormatItems.back().Text = S;
  if (P) FFormatItems.back().Provider = std::move(P);
}

void TLedger::SetFormat(const std::string& Pattern) {
  FFormat = Pattern.empty() ? std::string(DefaultFormat) : Pattern;
  FFormatItems.clear();

  using std::placeholders::_1;
  using std::placeholders::_2;
  auto bind = [this](void (TLedger::*provider)(const TFormatItem&, std::string&) const) {
    return TFormatItem::TFormatProvider(std::bind(provider, this, _1, _2));
  };
  // The time provider carries its compiled date-time format, so rendering
  // never parses the format again, and the text of the current second, so
  // that of a second's many lines only the first renders the date and time;
  // the clock is still read for every line.
  struct TimeField {
    explicit TimeField(const std::string& format) : format(format) {}
    DateTimeFormat format;
    DateTimeFormat::SecondCache second;
  };
  auto timeItem = [this](std::string& pending, const std::string& format) {
    auto field = std::make_shared<TimeField>(format);
    AddItem(pending, format, [field](const TFormatItem&, std::string& out) {
      field->format.AppendCached(platform::Now(), field->second, out);
    });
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
        case 'c': AddItem(pending, std::string(), bind(&TLedger::ComputerText)); break;
        case 'l': AddItem(pending, std::string(), bind(&TLedger::LevelText)); break;
        case 'm': AddItem(pending, std::string(), bind(&TLedger::MsgText)); break;
        case 's': AddItem(pending, std::string(), bind(&TLedger::SObjectText)); break;
        case 'u': AddItem(pending, std::string(), bind(&TLedger::UserText)); break;
        case 'x': AddItem(pending, std::string(), bind(&TLedger::ExceptionText)); break;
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

void TLedger::RenderLine(TLogLevel Level, const std::string& SObject, const std::string& Msg) {
  FSObject = SObject;
  FLevel = Level;
  FMsg = Msg;
  FLine.clear();
  for (const TFormatItem& item : FFormatItems) item.AppendText(FLine);
}

std::string TLedger::BuildLine(TLogLevel Level, const std::string& SObject, const std::string& Msg) {
  RenderLine(Level, SObject, Msg);
  return FLine;
}

void TLedger::TimeText(const TFormatItem& Item, std::string& Out) const {
  DateTimeFormat(Item.Text).AppendTo(platform::Now(), Out);
}

}  // namespace uled
