#include <uled/log_config.h>

#include <algorithm>
#include <mutex>

#include <uled/deferred.h>
#include <uled/errors.h>
#include <uled/log_def_list.h>
#include "defs/log_def_list_impl.h"
#include "output/delivery.h"
#include "output/syslog/collector_keys.h"
#include "platform/platform.h"
#include "text/ascii.h"
#include "text/ini_reader.h"
#include "text/int_text.h"

namespace uled {

namespace {

// The collector keys of `section` as written, "" for each one absent.
syslog::TCollectorKeys CollectorKeys(const IniFile& ini, const std::string& section) {
  syslog::TCollectorKeys keys;
  for (const syslog::TCollectorKey& k : syslog::kCollectorKeys)
    keys.*k.field = ini.ReadString(section, k.name, "");
  return keys;
}

// The line that a lookup of `key` in `section` reads: the key's last line in
// the last occurrence of the section, or that section's header when the key
// is absent; 0 when neither is in the text.
int KeyLineNumber(const IniFile& ini, const std::string& section, const std::string& key) {
  const std::vector<std::string> names = ini.SectionNames();
  std::size_t occurrence = names.size();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (EqualsNoCase(names[i], section)) occurrence = i;
  int header = 0, found = 0;
  for (const IniFile::Line& l : ini.Lines()) {
    if (l.section != occurrence) continue;
    if (l.kind == IniFile::Line::Kind::kSection) header = l.number;
    if (l.kind == IniFile::Line::Kind::kKey && EqualsNoCase(l.name, key)) found = l.number;
  }
  return found > 0 ? found : header;
}

// Checks the collector keys of `section` strictly: a bad value raises
// EConfigError naming the file, the section, the key and the value.
// LoadLogConfig checks every section before anything changes, so the
// definitions stay as they were.
void CheckCollectorKeys(const IniFile& ini, const std::string& file_name, const std::string& section) {
  const syslog::TCollectorKeys keys = CollectorKeys(ini, section);
  syslog::TSettings settings;
  std::string bad_key, why;
  if (!syslog::BuildSettings(keys, settings, bad_key, why))
    throw EConfigError(file_name, section, bad_key, syslog::KeyValue(keys, bad_key), why,
                       KeyLineNumber(ini, section, bad_key));
}

// Applies one section to one definition, key by key, in this order: Path is
// set before FileName, so the file is the section's Path and FileName.
void ReadLogDef(const IniFile& ini, TLogDef& def, const std::string& section) {
  const std::string global_path = LogDefs->GlobalDef()->Path();
  def.SetPath(ini.ReadString(section, "Path", global_path));
  def.SetFileName(ini.ReadString(section, "FileName", ""));
  // A collector's header, and the journal's own fields, carry the time,
  // host and level already: their lines are the message alone unless the
  // section sets a Format.
  const syslog::TCollectorKeys keys = CollectorKeys(ini, section);
  const bool elsewhere = !keys.syslog.empty() || keys.journal == "1";
  def.SetFormat(ini.ReadString(section, "Format", elsewhere ? "%m" : TLedger::DefaultFormat));
  // The URL last: the collector output is made once, with the other keys.
  def.SetFacility(keys.facility);
  def.SetAppName(keys.app_name);
  def.SetTlsCaFile(keys.tls_ca_file);
  def.SetTlsCertFile(keys.tls_cert_file);
  def.SetTlsKeyFile(keys.tls_key_file);
  def.SetOverflow(keys.overflow);
  def.SetQueueLines(keys.queue_lines);
  def.SetQueueBytes(keys.queue_bytes);
  def.SetTlsCiphers(keys.tls_ciphers);
  def.SetMaxMessageSize(keys.max_message_size);
  def.SetSdId(keys.sd_id);
  def.SetJournalSocket(keys.journal_socket);
  def.SetJournal(keys.journal);
  def.SetSyslog(keys.syslog);
  def.SetRotate(ini.ReadString(section, "Rotate", "None"));
  def.SetLevels(ini.ReadString(section, "Levels", ""));
  def.SetMaxLevel(ini.ReadString(section, "MaxLevel", ""));
  def.SetSObjects(ini.ReadString(section, "SObjects", ""));
  def.SetUsers(ini.ReadString(section, "Users", ""));
  def.SetComputers(ini.ReadString(section, "Computers", ""));
  // The flood limit; a value that is no limit sets none.
  def.SetRateLimit(ini.ReadString(section, "RateLimit", ""));
  def.SetRateBurst(ini.ReadString(section, "RateBurst", ""));
  // Retention and archives; an unreadable number keeps every file.
  TLedger& ledger = def.Ledger();
  ledger.ArchiveTrimmed = ini.ReadString(section, "ArchiveTrimmed", "0") == "1";
  ledger.KeepFiles = std::max(0, ParseInt32Or(ini.ReadString(section, "KeepFiles", "0"), 0));
  ledger.KeepArchives = std::max(0, ParseInt32Or(ini.ReadString(section, "KeepArchives", "0"), 0));
  // The files themselves: links, modes; an unreadable mode keeps the default.
  ledger.FollowLinks = ini.ReadString(section, "FollowLinks", "0") == "1";
  ledger.FileMode = ParseFileMode(ini.ReadString(section, "FileMode", "")).value_or(-1);
  ledger.EscapeControl = ini.ReadString(section, "EscapeControl", "0") == "1";
  // One JSON object per line, or the pattern's line (the default).
  ledger.JsonLayout = EqualsNoCase(ini.ReadString(section, "Layout", "pattern"), "json");
  // Lines end with CR LF unless the value is LF.
  ledger.LineEndLF = EqualsNoCase(ini.ReadString(section, "LineEnd", "CRLF"), "LF");
}

bool IsLogSection(const std::string& name) {
  return name.size() >= 4 && EqualsNoCase(std::string_view(name).substr(0, 4), "LOG-");
}

}  // namespace

void LoadLogConfig(const std::string& FileName) {
  if (!platform::IsFile(FileName)) return;
  std::string text;
  {
    platform::File file;
    if (!file.Open(FileName.c_str(), platform::ShareMode::ReadShared) || !file.ReadAll(text))
      throw EFileOpenError(FileName,
                           file.Error() != 0 ? platform::ErrorText(file.Error()) : "not a regular file");
  }
  const IniFile ini = IniFile::Parse(text);
  CheckCollectorKeys(ini, FileName, "Global");
  for (const std::string& section : ini.SectionNames())
    if (IsLogSection(section)) CheckCollectorKeys(ini, FileName, section);

  TLogDefList* defs = LogDefs;
  if (defs == nullptr) return;
  // A process-wide switch: set only when the file has the key.
  const std::string signal_flush = ini.ReadString("Global", "SignalFlush", "");
  if (!signal_flush.empty()) SetSignalFlush(signal_flush == "1");
  // The old definitions' flood summaries, then every line queued under them,
  // reach their files first.
  LogDefListInternals::WritePendingSummaries(*defs);
  output::WaitDelivered();
  std::lock_guard<const TLogDefList> guard(*defs);
  defs->Reset();
  ReadLogDef(ini, *defs->GlobalDef(), "Global");
  for (const std::string& section : ini.SectionNames()) {
    if (!IsLogSection(section)) continue;
    const int index = defs->AddDef();
    ReadLogDef(ini, *defs->Items(index), section);
  }
}

std::vector<std::string> LogSectionNames(const std::string& FileName) {
  std::vector<std::string> names;
  if (!platform::IsFile(FileName)) return names;
  std::string text;
  platform::File file;
  if (!file.Open(FileName.c_str(), platform::ShareMode::ReadShared) || !file.ReadAll(text)) return names;
  for (const std::string& section : IniFile::Parse(text).SectionNames())
    if (IsLogSection(section)) names.push_back(section);
  return names;
}

std::string DefaultLogConfigFile() {
  std::string named;
  if (platform::EnvironmentValue(kConfigVariable, named) && !named.empty())
    return platform::AbsolutePath(named);
  return platform::ExecutableDirectory() + "logdef.ini";
}

void LoadDefaultLogConfig() { LoadLogConfig(DefaultLogConfigFile()); }

}  // namespace uled
