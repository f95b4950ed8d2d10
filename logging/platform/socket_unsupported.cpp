// Builds without collector sockets: every connection fails, saying why.
#include "platform/socket.h"

#include <windows.h>

#include "platform/platform.h"

namespace uled {
namespace platform {

namespace {
const char* const kUnsupported = "collector outputs are not available in this build";
}

WallClock WallClockNow() noexcept {
  SYSTEMTIME local;
  GetLocalTime(&local);
  TIME_ZONE_INFORMATION zone;
  const DWORD mode = GetTimeZoneInformation(&zone);
  LONG bias = zone.Bias;
  // Windows defines UTC as local time plus bias, so the seasonal part joins the base before the
  // sign is flipped below: Bias -60 with DaylightBias -60 gives -120, stored as +120 minutes. A
  // zone without daylight rules matches neither mode and uses Bias alone.
  if (mode == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  if (mode == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  WallClock w;
  w.year = local.wYear;
  w.month = local.wMonth;
  w.day = local.wDay;
  w.hour = local.wHour;
  w.minute = local.wMinute;
  w.second = local.wSecond;
  // The source counts whole milliseconds, so this is a multiple of 1000, at most 999000.
  w.microsecond = local.wMilliseconds * 1000;
  w.utcOffsetMinutes = static_cast<int>(-bias);
  return w;
}

long ProcessId() noexcept { return static_cast<long>(GetCurrentProcessId()); }

Connection::~Connection() { Close(); }
// No connect method here opens a socket, so there is no handle to release.
void Connection::Close() noexcept { fd_ = -1; }
void Connection::Abandon() noexcept { fd_ = -1; }
// The comma expression stores the reason first, then yields the failure result.
bool Connection::ConnectUnix(const std::string&, std::string& why) { return (why = kUnsupported), false; }
bool Connection::ConnectUdp(const std::string&, std::uint16_t, std::string& why) {
  return (why = kUnsupported), false;
}
bool Connection::ConnectTcp(const std::string&, std::uint16_t, int, std::string& why) {
  return (why = kUnsupported), false;
}
bool Connection::StartTls(const std::string&, const TlsSettings&, std::string& why) {
  return (why = kUnsupported), false;
}
bool Connection::Send(const char*, std::size_t, std::string& why) { return (why = kUnsupported), false; }
long Connection::Receive(char*, std::size_t, int, std::string& why) { return (why = kUnsupported), -1; }
bool Connection::PeerClosed() { return true; }

// Tests by actually opening the file for reading; `why` is written only on failure.
bool Readable(const std::string& path, std::string& why) {
  File file;
  if (!file.Open(path.c_str(), ShareMode::ReadShared)) {
    why = ErrorText(file.Error());
    return false;
  }
  return true;
}

}  // namespace platform
}  // namespace uled
