// A line as one JSON object, for a ledger with JsonLayout:
//
//   {"time":"2026-03-15T14:25:01.123456+01:00","level":6,"level_name":"INFO",
//    "source":"Orders","user":"ann","computer":"web-1","message":"order 4711 paid",
//    "file":"orders.cpp","line":42,"function":"PayOrder",
//    "fields":{"order_id":4711,"amount":12.5,"request_id":"r-1"}}
//
// The time is the local time with its offset from UTC (RFC 3339), to the
// microsecond. "file", "line" and "function" are there when the event knows
// its place in the code; "fields" when it has fields (its own, then its
// scopes'; a scope's field whose name the event already has is left out, so
// that every name is there once).
#pragma once

#include <string>
#include <string_view>

#include <uled/fields.h>
#include <uled/ledger.h>
#include "platform/platform.h"

namespace uled::ledger {

void AppendJsonLine(const TLedger& l, TLogLevel level, std::string_view sobject, std::string_view msg,
                    const detail::EventExtras* extras, const platform::LocalTime& when, std::string& out);

}  // namespace uled::ledger
