// The checks of one key line of a configuration, each for one key: what the
// load would make of the value when that is not what it seems to say.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <uled/ledger.h>

namespace uled::defs {

// The key line under check, and what a check may ask of the rest of the
// file. The checker implements it.
class KeyCheck {
 public:
  virtual const std::string& Name() const = 0;  // the key as written
  virtual const std::string& Value() const = 0;
  virtual const std::string& Section() const = 0;  // the section as written
  // Whether the line's section has `key` (any case).
  virtual bool SectionHas(const char* key) const = 0;
  // The mode that the Rotate of [Global] gives ([Global] reads "None" for
  // a value it cannot read).
  virtual TRotateMode GlobalRotation() const = 0;
  // A finding at the line.
  virtual void Report(std::string message) = 0;

 protected:
  ~KeyCheck() = default;
};

using KeyCheckFn = void (*)(KeyCheck&);

void CheckLevels(KeyCheck& c);
void CheckMaxLevel(KeyCheck& c);
void CheckRotate(KeyCheck& c);
void CheckFormat(KeyCheck& c);
void CheckKeepCount(KeyCheck& c);  // KeepFiles, KeepArchives
void CheckArchiveTrimmed(KeyCheck& c);
void CheckSignalFlush(KeyCheck& c);  // in [Global]; the checker reports it in another section
void CheckFollowLinks(KeyCheck& c);
void CheckFileMode(KeyCheck& c);
void CheckEscapeControl(KeyCheck& c);
void CheckLineEnd(KeyCheck& c);
void CheckRateLimit(KeyCheck& c);
void CheckRateBurst(KeyCheck& c);
void CheckLayout(KeyCheck& c);

// What a Rotate value gives: a mode word, a size cap, or nothing readable.
struct RotateValue {
  std::optional<TRotateMode> mode;  // set for a mode word and for a cap
  std::optional<std::int32_t> number;
};
RotateValue ReadRotate(const std::string& value);

// `s` in double quotes, for messages.
inline std::string Quoted(const std::string& s) { return '"' + s + '"'; }

}  // namespace uled::defs
