#include <uled/log_config.h>

#include <mutex>
#include <optional>

#include <uled/deferred.h>
#include <uled/errors.h>
#include <uled/log_def_list.h>
#include "defs/config_schema.h"
#include "defs/config_words.h"
#include "defs/log_def_list_impl.h"
#include "output/delivery.h"
#include "output/syslog/collector_keys.h"
#include "platform/platform.h"
#include "text/ascii.h"
#include "text/ini_reader.h"

namespace uled {

namespace {

syslog::CollectorKeys ReadCollectorKeys(const text::IniFile& ini, const std::string& section) {
  syslog::CollectorKeys keys;
  for (const syslog::CollectorKey& k : syslog::kCollectorKeys)
    keys.*k.field = ini.ReadString(section, k.name, "");
  return keys;
}

// The line that a lookup of `key` in `section` reads: the key's last line in
// the last occurrence of the section, or that section's header when the key
// is absent; 0 when neither is in the text.
int KeyLineNumber(const text::IniFile& ini, const std::string& section, const std::string& key) {
  const std::vector<std::string> names = ini.SectionNames();
  std::size_t occurrence = names.size();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (text::EqualsNoCase(names[i], section)) occurrence = i;
  int header = 0, found = 0;
  for (const text::IniFile::Line& l : ini.Lines()) {
    if (l.section != occurrence) continue;
    if (l.kind == text::IniFile::Line::Kind::kSection) header = l.number;
    if (l.kind == text::IniFile::Line::Kind::kKey && text::EqualsNoCase(l.name, key)) found = l.number;
  }
  return found > 0 ? found : header;
}

// Checks the collector keys of `section` strictly: a bad value raises
// EConfigError naming the file, the section, the key and the value.
// LoadLogConfig checks every section before anything changes, so the
// definitions stay as they were.
void CheckCollectorKeys(const text::IniFile& ini, const std::string& file_name, const std::string& section) {
  const syslog::CollectorKeys keys = ReadCollectorKeys(ini, section);
  syslog::CollectorSettings settings;
  std::string bad_key, why;
  if (!syslog::BuildSettings(keys, settings, bad_key, why))
    throw EConfigError(file_name, section, bad_key, syslog::KeyValue(keys, bad_key), why,
                       KeyLineNumber(ini, section, bad_key));
}

// Applies one section to one definition, key by key, in the order of the
// keys' table: Path is set before FileName, so the file is the section's
// Path and FileName; the keys that choose the output come last, so that the
// output is made once, with the other keys.
void ReadLogDef(const text::IniFile& ini, TLogDef& def, const std::string& section) {
  const std::string global_path = LogDefs->GlobalDef()->Path();
  const syslog::CollectorKeys keys = ReadCollectorKeys(ini, section);
  const bool elsewhere = !keys.syslog.empty() || keys.journal == "1";
  for (const defs::KeyScope pass : {defs::KeyScope::kDefinition, defs::KeyScope::kDestination})
    for (const defs::ConfigKey& key : defs::ConfigKeys())
      if (key.scope == pass) key.load(def, defs::KeySource{ini.Read(section, key.name), global_path, elsewhere});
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
  const text::IniFile ini = text::IniFile::Parse(text);
  const std::string global(defs::kGlobalSection);
  CheckCollectorKeys(ini, FileName, global);
  for (const std::string& section : ini.SectionNames())
    if (defs::IsLogSection(section)) CheckCollectorKeys(ini, FileName, section);

  TLogDefList* defs = LogDefs;
  if (defs == nullptr) return;
  // The process-wide keys, which [Global] alone sets.
  for (const defs::ConfigKey& key : defs::ConfigKeys())
    if (key.scope == defs::KeyScope::kProcess)
      if (const std::optional<std::string> value = ini.Read(global, key.name)) key.apply(*value);
  // The old definitions' flood summaries, then every line queued under them,
  // reach their files first.
  LogDefListInternals::WritePendingSummaries(*defs);
  output::WaitDelivered();
  std::lock_guard<const TLogDefList> guard(*defs);
  defs->Reset();
  ReadLogDef(ini, *defs->GlobalDef(), global);
  for (const std::string& section : ini.SectionNames()) {
    if (!defs::IsLogSection(section)) continue;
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
  for (const std::string& section : text::IniFile::Parse(text).SectionNames())
    if (defs::IsLogSection(section)) names.push_back(section);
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
