/*
 * Describes the configuration keys in one constant table, a row for each, and gives access to it
 * by walking or by name. A row joins a name and scope to a function that applies the value, an
 * optional check from config_key_checks.cpp, and the texts for the default and the meaning. Text
 * flows from a KeySource through `Or`, which fills in a default for an absent key, into a TLogDef
 * setter or a field of its ledger. A row has one of the two applying functions and null for the
 * other: SignalFlush, the process-wide key, uses the second, and the rest use the first.
 */
#include "defs/config_schema.h"

#include <algorithm>
#include <iterator>

#include <uled/deferred.h>
#include "text/ascii.h"
#include "text/int_text.h"

namespace uled::defs {

namespace {

// A definition key absent from its section gets the value of `s.Or`: a key
// that is present but empty gives the empty value, not the default.
const ConfigKey kKeys[] = {
    {"Path", KeyScope::kDefinition, [](TLogDef& d, const KeySource& s) { d.SetPath(s.Or(s.global_path)); },
     nullptr, nullptr,
     "the global definition's `Path`: for `[Global]` the executable's directory, for a `Log-` "
     "section the directory that `[Global]` produced",
     "directory of the log file; a relative one is taken against the current directory when the "
     "file is loaded. Missing directories are created when a line is written. Empty: no file is "
     "written."},
    {"FileName", KeyScope::kDefinition, [](TLogDef& d, const KeySource& s) { d.SetFileName(s.Or("")); },
     nullptr, nullptr, "empty",
     "file name within `Path` (may hold subdirectories). Empty: the definition writes no file, "
     "but still filters and calls its `OnLog` handler. No extension, or a final dot: `.log` is "
     "used."},
    // A collector's header, and the journal's own fields, carry the time, host
    // and level already: their lines are the message alone unless the section
    // sets a Format.
    {"Format", KeyScope::kDefinition,
     [](TLogDef& d, const KeySource& s) { d.SetFormat(s.Or(s.elsewhere ? "%m" : TLedger::DefaultFormat)); },
     nullptr, CheckFormat, "`%t %l %s %c %u : %m`",
     "the line pattern ([Line patterns](patterns.md)); empty gives the default too"},
    {"Rotate", KeyScope::kDefinition, [](TLogDef& d, const KeySource& s) { d.SetRotate(s.Or("None")); },
     nullptr, CheckRotate, "`None`",
     "`None`, `Daily`, `Weekly`, `Monthly` (any case), or a size cap in bytes"},
    {"Levels", KeyScope::kDefinition, [](TLogDef& d, const KeySource& s) { d.SetLevels(s.Or("")); }, nullptr,
     CheckLevels, "empty (all pass)",
     "level names that pass, e.g. `ERR,CRIT`: each name passes that level only"},
    {"SObjects", KeyScope::kDefinition, [](TLogDef& d, const KeySource& s) { d.SetSObjects(s.Or("")); },
     nullptr, nullptr, "empty (all pass)", "source object names that pass"},
    {"Users", KeyScope::kDefinition, [](TLogDef& d, const KeySource& s) { d.SetUsers(s.Or("")); }, nullptr,
     nullptr, "empty (all pass)", "user names that pass"},
    {"Computers", KeyScope::kDefinition, [](TLogDef& d, const KeySource& s) { d.SetComputers(s.Or("")); },
     nullptr, nullptr, "empty (all pass)", "computer names that pass"},
    // Retention: an unreadable number keeps every file.
    {"KeepFiles", KeyScope::kDefinition,
     [](TLogDef& d, const KeySource& s) { d.Ledger().KeepFiles = std::max(0, text::ParseInt32Or(s.Or("0"), 0)); },
     nullptr, CheckKeepCount, "`0` (keep all)",
     "with `Daily`, `Weekly` or `Monthly` rotation: when a new dated file starts, only the N "
     "newest dated files of this name stay (the new one included)"},
    {"KeepArchives", KeyScope::kDefinition,
     [](TLogDef& d, const KeySource& s) {
       // Three kinds of input meet at 0, which keeps all archives: an absent key through `Or`,
       // unreadable text through the fallback of ParseInt32Or, and a negative number through
       // std::max. So "7" gives 7, while "many" and "-5" both give 0. The fallback and the lower
       // bound must stay at the value that removes nothing; with 1 in either place, a typing error
       // would cost the user all archives but the newest. KeepFiles converts its value in the same
       // way, and both rows share CheckKeepCount, which tells the user that such values keep
       // everything, so a change here has to be made in all three places.
       d.Ledger().KeepArchives = std::max(0, text::ParseInt32Or(s.Or("0"), 0));
     },
     nullptr, CheckKeepCount, "`0` (keep all)",
     "with a size cap and `ArchiveTrimmed=1`: when an archive is made, only the N newest archives "
     "of this file stay"},
    {"ArchiveTrimmed", KeyScope::kDefinition,
     [](TLogDef& d, const KeySource& s) { d.Ledger().ArchiveTrimmed = s.Or("0") == "1"; }, nullptr,
     CheckArchiveTrimmed, "`0`",
     "`1`: the size cap moves the oldest lines into archive files instead of dropping them (see "
     "below); anything else: no archives"},
    // The collector keys, checked strictly before any definition changes.
    {"Facility", KeyScope::kDefinition, [](TLogDef& d, const KeySource& s) { d.SetFacility(s.Or("")); },
     nullptr, nullptr, "empty: `user`",
     "with `Syslog` or `Journal=1`: the facility of every message, `kern`, `user`, `mail`, "
     "`daemon`, `auth`, `syslog`, `lpr`, `news`, `uucp`, `cron`, `authpriv`, `ftp`, `ntp`, "
     "`audit`, `alert`, `clock`, `local0` .. `local7` (any case) "
     "([Collectors](collectors.md#keys)); checked strictly"},
    {"AppName", KeyScope::kDefinition, [](TLogDef& d, const KeySource& s) { d.SetAppName(s.Or("")); },
     nullptr, nullptr, "empty: the executable's base name",
     "with `Syslog` or `Journal=1`: the application name in each message's header, or the "
     "journal's `SYSLOG_IDENTIFIER` ([Collectors](collectors.md#keys))"},
    {"TlsCaFile", KeyScope::kDefinition, [](TLogDef& d, const KeySource& s) { d.SetTlsCaFile(s.Or("")); },
     nullptr, nullptr, "empty: the system's CA store",
     "with `Syslog=tls://`: PEM file of the CA that the collector's certificate must chain to "
     "([Collectors](collectors.md#tls)); checked strictly: a file that cannot be read is refused"},
    {"TlsCertFile", KeyScope::kDefinition, [](TLogDef& d, const KeySource& s) { d.SetTlsCertFile(s.Or("")); },
     nullptr, nullptr, "empty: none",
     "with `Syslog=tls://`: PEM client certificate (chain), for collectors that ask for one; "
     "checked strictly: a file that cannot be read is refused"},
    {"TlsKeyFile", KeyScope::kDefinition, [](TLogDef& d, const KeySource& s) { d.SetTlsKeyFile(s.Or("")); },
     nullptr, nullptr, "empty: in `TlsCertFile`",
     "with `Syslog=tls://`: PEM private key of the client certificate; checked strictly: a file "
     "that cannot be read, or a key without `TlsCertFile`, is refused"},
    {"Overflow", KeyScope::kDefinition, [](TLogDef& d, const KeySource& s) { d.SetOverflow(s.Or("")); },
     nullptr, nullptr, "`block`",
     "with `Syslog`, in deferred writing: what an event does that finds the collector's queue "
     "full: `block` waits for room, at most 10 s (`block:SECONDS`), after which that event and "
     "the next ones are dropped until there is room again; `drop` drops the newest at once; drops "
     "are counted (`uled::GetOutputStats`) ([Collectors](collectors.md#delivery)); checked "
     "strictly"},
    {"QueueLines", KeyScope::kDefinition, [](TLogDef& d, const KeySource& s) { d.SetQueueLines(s.Or("")); },
     nullptr, nullptr, "the deferred queue's capacity (8192)",
     "with `Syslog`: the most events the collector's queue holds; checked strictly"},
    {"QueueBytes", KeyScope::kDefinition, [](TLogDef& d, const KeySource& s) { d.SetQueueBytes(s.Or("")); },
     nullptr, nullptr, "`16777216`",
     "with `Syslog`: the most bytes of messages the collector's queue holds; checked strictly"},
    {"TlsCiphers", KeyScope::kDefinition, [](TLogDef& d, const KeySource& s) { d.SetTlsCiphers(s.Or("")); },
     nullptr, nullptr, "`ECDHE+AESGCM:ECDHE+CHACHA20`",
     "with `Syslog=tls://`: the TLS 1.2 cipher list, in OpenSSL's form; TLS 1.3 keeps OpenSSL's "
     "suites ([Collectors](collectors.md#tls)); checked strictly: a list that selects no cipher "
     "is refused"},
    {"MaxMessageSize", KeyScope::kDefinition,
     [](TLogDef& d, const KeySource& s) { d.SetMaxMessageSize(s.Or("")); }, nullptr, nullptr, "`8096`",
     "with `Syslog`: the longest message sent, in bytes, header included (480 .. 16777216); a "
     "longer one is cut and ends with `[cut]`, as is a UDP datagram longer than 2048 bytes, and "
     "each cut is counted (`OutputStats::CutLines`) ([Collectors](collectors.md#message-size)); "
     "checked strictly"},
    {"SignalFlush", KeyScope::kProcess, nullptr,
     [](const std::string& v) {
       // This function gets the bare text and no definition, because the setting belongs to the
       // whole process; there is no `Or` here to supply a default. Empty text makes no call at
       // all, so a choice the program made earlier through SetSignalFlush stays in force. Without
       // that test, "" would compare unequal to "1" and switch the flush off. Any other text does
       // make the call: "1" passes true, while "0" and "yes" both pass false, as the comparison is
       // exact. Since the first function of this row is null, code that applies definition keys
       // must not call it without looking at the scope or the pointer.
       if (!v.empty()) SetSignalFlush(v == "1");
     },
     CheckSignalFlush, "the setting stays as it is (off unless `uled::SetSignalFlush(true)` was called)",
     "`1`: with [deferred writing](deferred-writing.md#stop-signals) on, `SIGTERM`, `SIGINT`, "
     "`SIGHUP`, `SIGQUIT` and `SIGPIPE` write the queued lines before the process ends; `0`: they "
     "do not. `uled::CheckLogConfig` reports another value, and the key in a `Log-` section "
     "(where it is ignored)"},
    {"FollowLinks", KeyScope::kDefinition,
     [](TLogDef& d, const KeySource& s) { d.Ledger().FollowLinks = s.Or("0") == "1"; }, nullptr,
     CheckFollowLinks, "`0`",
     "`1`: a log file that is a symbolic link is followed, when root or the process's own user "
     "owns the link; anything else: a symbolic link in the file's place is refused, the write "
     "failing with \"Is a symbolic link\" "
     "([Operations](operations.md#symbolic-links-and-file-modes)). Either way only a regular file "
     "is ever trimmed, archived or removed. On Windows any reparse point counts as a link, and "
     "`FollowLinks=1` follows it whoever owns it"},
    // An unreadable mode keeps the default.
    {"FileMode", KeyScope::kDefinition,
     [](TLogDef& d, const KeySource& s) { d.Ledger().FileMode = text::ParseFileMode(s.Or("")).value_or(-1); },
     nullptr, CheckFileMode, "none: 0666 less the umask",
     "octal permission bits (`0640`, `640`, `02750`; at most `07777`) that the files this "
     "definition creates get, exactly, whatever the umask: the log file, each dated file, each "
     "archive. Directories it creates get the matching search bits (`0750` for `0640`). Ignored "
     "on Windows. Anything else gives the default"},
    {"EscapeControl", KeyScope::kDefinition,
     [](TLogDef& d, const KeySource& s) { d.Ledger().EscapeControl = s.Or("0") == "1"; }, nullptr,
     CheckEscapeControl, "`0`",
     "`1`: CR, LF, the other control characters (0x00-0x1F, 0x7F) and the backslash in the "
     "message (`%m`) and source object (`%s`) are written as `\\r`, `\\n`, `\\xNN` and `\\\\`, so "
     "that every event is one line whatever it carries; `OnLog` handlers and collectors get the "
     "same line. Anything else: written as given"},
    {"MaxLevel", KeyScope::kDefinition, [](TLogDef& d, const KeySource& s) { d.SetMaxLevel(s.Or("")); },
     nullptr, CheckMaxLevel, "empty (no threshold)",
     "a threshold: a level name (any case) or number `0`..`7`; that level and every more severe "
     "one (numerically lower or equal) pass, so `MaxLevel=WARN` passes EMERG, ALERT, CRIT, ERR "
     "and WARN. With `Levels` as well, an event passes when both let it: `Levels=ERR,WARN,DEBUG` "
     "with `MaxLevel=WARN` passes ERR and WARN. A value that is no level sets no threshold "
     "(`ledlog --check` reports it); a level number above 7 (which `WriteLog` can be given) "
     "passes no threshold"},
    {"LineEnd", KeyScope::kDefinition,
     [](TLogDef& d, const KeySource& s) { d.Ledger().LineEndLF = text::EqualsNoCase(s.Or("CRLF"), "LF"); }, nullptr,
     CheckLineEnd, "`CRLF`",
     "how each line of the file ends: `LF` (any case) for LF alone, anything else for CR LF. "
     "Every write path keeps to it: lines written at once or by deferred writing, the line end "
     "given to a line cut short by a killed writer, and the size cap's trims, which cut after a "
     "LF alone when the file's last line ends with one (with CR LF, a LF inside a message ends no "
     "line). `OnLog` handlers get the line without it, as before. Set it alike in every program "
     "that writes the same file"},
    // The flood limit; a value that is no limit sets none.
    {"RateLimit", KeyScope::kDefinition, [](TLogDef& d, const KeySource& s) { d.SetRateLimit(s.Or("")); },
     nullptr, CheckRateLimit, "empty (no limit)",
     "a flood limit: `EVENTS/SECONDS`, two whole numbers from 1 to 2147483647, e.g. `100/10`. The "
     "definition writes at most `RateBurst` events at once and gains the right to `EVENTS` more "
     "every `SECONDS` (a token bucket); events over the limit are not written by this definition, "
     "and are counted ([Flood limit](#flood-limit)). A value that is no such pair sets no limit "
     "(`ledlog --check` reports it)"},
    {"RateBurst", KeyScope::kDefinition, [](TLogDef& d, const KeySource& s) { d.SetRateBurst(s.Or("")); },
     nullptr, CheckRateBurst, "`EVENTS` of `RateLimit`",
     "with `RateLimit`: the most events written at once, after a quiet spell (the bucket's size), "
     "a whole number from 1 to 2147483647. Another value gives the default (`ledlog --check` "
     "reports it)"},
    {"Layout", KeyScope::kDefinition,
     [](TLogDef& d, const KeySource& s) { d.Ledger().JsonLayout = text::EqualsNoCase(s.Or("pattern"), "json"); },
     nullptr, CheckLayout, "`pattern`",
     "`json`: each line is one JSON object with the time, level, source, user, computer, message, "
     "the place in the code and the fields ([JSON lines](patterns.md#json-lines)); `pattern`: the "
     "line of `Format`. `uled::CheckLogConfig` reports another value (which gives the pattern's "
     "lines)"},
    {"SdId", KeyScope::kDefinition, [](TLogDef& d, const KeySource& s) { d.SetSdId(s.Or("")); }, nullptr,
     nullptr, "`fields@32473`",
     "with `Syslog` (RFC 5424 transports): the SD-ID of the structured-data element that carries "
     "an event's fields ([Collectors](collectors.md#structured-data)): `NAME@NUMBER`, 1 to 32 "
     "printable characters without `=`, space, `]` or `\"`; checked strictly"},
    {"Journal", KeyScope::kDestination, [](TLogDef& d, const KeySource& s) { d.SetJournal(s.Or("")); },
     nullptr, nullptr, "`0`",
     "`1`: send the lines to the systemd journal instead of the file, one entry each over the "
     "journal's native protocol ([Collectors](collectors.md#the-systemd-journal)); `0` or empty: "
     "not. Not together with `Syslog` (use two definitions for both). `Facility`, `AppName`, "
     "`Overflow`, `QueueLines` and `QueueBytes` apply as for a collector; a section with "
     "`Journal=1` that sets no `Format` renders its lines as `%m`. Checked strictly: another "
     "value, or `Syslog` as well, raises `EConfigError`"},
    {"JournalSocket", KeyScope::kDefinition,
     [](TLogDef& d, const KeySource& s) { d.SetJournalSocket(s.Or("")); }, nullptr, nullptr,
     "`/run/systemd/journal/socket`",
     "with `Journal=1`: the journal's socket, an absolute path (at most 107 bytes). The journal "
     "of a container, or a journald of a test's own, listens elsewhere; checked strictly"},
    {"Syslog", KeyScope::kDestination, [](TLogDef& d, const KeySource& s) { d.SetSyslog(s.Or("")); }, nullptr,
     nullptr, "empty",
     "send the lines to a syslog collector instead of the file: `local`, `unix:PATH`, "
     "`udp://HOST[:PORT]`, `tcp://HOST[:PORT]`, `tls://HOST[:PORT]` or `relp://HOST:PORT` "
     "([Collectors](collectors.md)); checked strictly: a bad value raises `EConfigError` and the "
     "load changes nothing"},
};

}  // namespace

// Gives the rows in the order of the table, as a pointer to the first and one past the last. The
// array lives as long as the program, so the range may be kept and nothing in it is to be freed.
// std::end takes the length from the array's type, so a new row is included with no count to
// update. Whoever walks the range has to expect null pointers in a row: Path has no check,
// SignalFlush has no function for a definition, and the other rows have none for the process. The
// array itself is private to this source file, so other code reaches the rows through this range
// or through FindConfigKey.
ConfigKeyRange ConfigKeys() { return {std::begin(kKeys), std::end(kKeys)}; }

// Looks up a key by its full name in any case: "maxlevel" finds MaxLevel, "Max" finds nothing. The
// result points into the table, stays valid for the life of the program and must not be deleted;
// it keeps no hold on `name`, whose text may go away after the call. A row found means that the
// key exists, not that it is allowed where it was written: "signalflush" is found whatever section
// it came from, and the caller has to compare the row's scope with the section. The value is not
// looked at here either; that is the work of the row's check and of its applying function.
const ConfigKey* FindConfigKey(std::string_view name) {
  // The loop variable has to be a reference: with a copy, the address returned would be that of a
  // local gone by the time the caller reads it. Rows are compared one after the other and the
  // first match wins, so two names must differ in more than case; a later "path" would still
  // appear in ConfigKeys but could never be found here, because "Path" comes first. For "FILENAME"
  // the first row, Path, fails and the second, FileName, is returned. No sorted order is assumed,
  // which leaves the rows free to be grouped by subject, and a new one can go anywhere.
  for (const ConfigKey& key : kKeys)
    if (text::EqualsNoCase(name, key.name)) return &key;
  // Null is the one sign of an unknown key, and callers must test for it before they use the row.
  // An empty name ends here as well, since no row has an empty name, and so does a misspelt one
  // such as "FileNames". Nothing is reported or thrown at this point: whether an unknown key is an
  // error, a warning or simply passed over is left to the caller, which also knows the section and
  // the line that a message would need.
  return nullptr;
}

}  // namespace uled::defs
