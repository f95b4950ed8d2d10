// TLogDefList: the process-wide list of log definitions. Position 0 holds the
// global definition; the public index of Items, Count and AddDef counts only
// the definitions after it (index 0 is position 1). One re-entrant lock
// guards the list and every definition in it, and is held for the whole
// delivery of an event, so lines never interleave within a file (but for
// outputs that take lines from many threads at once: see docs/threads.md).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log_def.h"

namespace uled {

class TLogDefList {
 public:
  TLogDefList();
  ~TLogDefList();
  TLogDefList(const TLogDefList&) = delete;
  TLogDefList& operator=(const TLogDefList&) = delete;

  // The list's lock. While the outputs let threads deliver side by side
  // without it (deferred writing), the lock also waits for them to finish.
  void Lock() const;
  void Unlock() const;
  // BasicLockable, for std::lock_guard and std::unique_lock.
  void lock() const { Lock(); }
  void unlock() const { Unlock(); }

  // Creates the global definition if the list is empty, and points it at the
  // executable's base name with ".log" in the executable's directory.
  void InitDefault();
  TLogDef* GlobalDef();
  // Number of definitions after the global one.
  int Count() const;
  // The definition at index i (position i + 1), or nullptr when out of range.
  TLogDef* Items(int i);
  // Appends a definition with the global one's Path, Rotate and Format and
  // returns its index.
  int AddDef();
  // Destroys every definition and starts again with a fresh global one.
  void Reset();
  // Offers one event to every definition, the global one first. An exception
  // from a definition ends the delivery and reaches the caller.
  void Log(TLogLevel Level, std::string_view SObject, std::string_view User, std::string_view Computer,
           std::string_view Msg);

  // Whether some definition would take an event of WriteLog now: accept it
  // with its ledger's user and computer, and write it or hand it to OnLog.
  bool Takes(TLogLevel Level, std::string_view SObject) const;

 private:
  // The library's own access to the list's workings.
  friend struct LogDefListInternals;
  struct Impl;

  std::unique_ptr<Impl> impl_;  // the lock and the side-by-side delivery
  std::vector<std::unique_ptr<TLogDef>> FList;
};

// The list of the process: set up before the host's code runs, null again
// from the start of the library's shut-down.
extern TLogDefList* LogDefs;

// Hands an event to every definition of LogDefs; does nothing while LogDefs
// is null. Raises "Can't write to log file" when a definition's write fails.
// Literals, strings and views all pass without a copy: the definitions that
// accept the event copy it into strings they reuse.
void WriteLog(TLogLevel Level, std::string_view SObject, std::string_view Msg);

// Whether an event of this level from this source object would be taken by
// some definition of LogDefs (TLogDefList::Takes); false while LogDefs is
// null. An event that no definition's level and source filters let through
// is told apart without the lock, in a few nanoseconds.
bool Enabled(TLogLevel Level, std::string_view SObject);

}  // namespace uled
