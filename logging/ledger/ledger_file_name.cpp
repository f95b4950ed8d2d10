// A ledger's rotation and size cap, and the names of its files (composed in
// write/file_names.cpp).
#include <uled/ledger.h>
#include "ledger/ledger_impl.h"
#include "platform/platform.h"
#include "write/file_names.h"

namespace uled {

void TLedger::SetRotate(TRotateMode Mode) {
  FRotateMode = Mode;
  impl_->file.NameSettingsChanged(true);
  if (Mode != rmSize) FMaxSize = -1;
}

void TLedger::SetMaxSize(std::int32_t N) {
  if (N < 0) {
    FMaxSize = -1;
    if (FRotateMode == rmSize) FRotateMode = rmNone;
  } else {
    FMaxSize = N < 1024 ? 1024 : N;
    FRotateMode = rmSize;
  }
  impl_->file.NameSettingsChanged(false);
}

std::string TLedger::GetLogFileName(bool Archive) {
  const write::FileNameParts parts{FFilePath, FFileBase, FFileExt, FRotateMode};
  std::string name;
  write::ComposeLogFileName(parts, platform::Now(), Archive, name);
  // An archive name must be new: take fresh stamps until nothing has it.
  while (Archive && platform::LookupEntry(name.c_str()).found) write::ComposeLogFileName(parts, platform::Now(), true, name);
  return name;
}

}  // namespace uled
