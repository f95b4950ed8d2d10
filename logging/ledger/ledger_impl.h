// The workings of a ledger behind its public class: the compiled render
// steps, the reused line buffer and the output its lines go to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <uled/ledger.h>
#include "output/file_output.h"
#include "platform/platform.h"
#include "text/date_time_format.h"

namespace uled {

namespace ledger {

// A time item's compiled format, and the text of the current second, so
// that of a second's many lines only the first renders the date and time;
// the clock is still read for every line.
struct TimeField {
  explicit TimeField(const std::string& f) : format(f) {}
  text::DateTimeFormat format;
  text::DateTimeFormat::SecondCache second;
  // Tells this item from one made later at the same address.
  const std::uint64_t serial = NextSerial();
  static std::uint64_t NextSerial();
};

// What kind of provider an item has: rendering dispatches on it rather than
// calling through each item's provider object, which gives the same text.
enum class ItemKind : std::uint8_t {
  kLiteral,
  kTime,
  kLevel,
  kLevelName,
  kSObject,
  kComputer,
  kUser,
  kMsg,
  kException,
  kFields,    // the event's fields, key=value
  kPlace,     // file:line of the call
  kFunction,  // the function of the call
};

struct RenderStep {
  ItemKind kind;
  TimeField* time;  // owned by the item's provider
};

}  // namespace ledger

struct TLedger::Impl {
  explicit Impl(const output::FileSettings& settings) : file(settings), out(&file) {}
  std::vector<ledger::RenderStep> steps;  // one per item of FFormatItems
  std::string line;               // the line being rendered, reused between events
  output::FileOutput file;        // the ledger's file
  std::unique_ptr<output::Output> other;  // another output in place of the file, when set
  output::Output* out;                    // where lines go: &file or other
};

struct LedgerInternals {
  static TLedger::Impl& Of(TLedger& l) { return *l.impl_; }
  static const TLedger::Impl& Of(const TLedger& l) { return *l.impl_; }
  // Whether the ledger's lines go anywhere: to its file, or to another
  // output.
  static bool Writes(const TLedger& l) { return l.impl_->out != &l.impl_->file || !l.FFileBase.empty(); }
  // The other output its lines go to, or null.
  static output::Output* OtherOutput(const TLedger& l) { return l.impl_->other.get(); }
  // Whether lines of this ledger may be delivered by many threads at once.
  static bool Concurrent(const TLedger& l) { return !l.OnLog && l.impl_->out->Concurrent(); }
  // Renders and hands on an event without changing the ledger, into the
  // calling thread's own buffers: for a delivery side by side with other
  // threads (Concurrent). The line shows the time `at` (a captured event's),
  // or the clock's when it is null.
  static void LogConcurrent(const TLedger& l, TLogLevel level, std::string_view sobject, std::string_view msg,
                            const platform::LocalTime* at = nullptr);
  // Whether an event this ledger takes may be captured and rendered later by
  // the writer thread: nothing of it depends on the calling thread.
  static bool Capturable(const TLedger& l);
  // Stores the event in the ledger's Level, SObject and Msg and renders it
  // into the ledger's line; true with the time the line shows in `time`
  // when it has a time item.
  static bool Render(TLedger& l, TLogLevel level, std::string_view sobject, std::string_view msg,
                     platform::LocalTime& time);
  // Appends the pending literal text, then an item (unless both `text` and
  // `provider` are empty) to the compiled pattern.
  static void AddItem(TLedger& l, std::string& pending, const std::string& text, TFormatItem::TFormatProvider provider,
                      ledger::ItemKind kind = ledger::ItemKind::kLiteral, ledger::TimeField* time = nullptr);
  // How the ledger reaches and makes its files: its FollowLinks and FileMode.
  static platform::LogFileRules Rules(const TLedger& l) {
    platform::LogFileRules rules;
    rules.follow_links = l.FollowLinks;
    rules.mode = l.FileMode;
    return rules;
  }
  // Sends the ledger's lines to `output` instead of its file.
  static void SetOutput(TLedger& l, std::unique_ptr<output::Output> output);
};

}  // namespace uled
