// Shared pieces of the benchmark program: the scratch directory, the
// allocation counter, the floor loops that issue exactly the system calls a
// write needs, and small helpers for configuration files.
#pragma once

#include <cstdint>
#include <string>

namespace uled_bench {

// The scratch directory of this run (under $TMPDIR or /tmp), created by
// main() and removed with everything in it when the run ends.
const std::string& ScratchDir();
// ScratchDir() + "/" + name.
std::string Scratch(const std::string& name);
void MakeScratch();
void RemoveScratch();
void RemoveTree(const std::string& path);
void WriteTextFile(const std::string& name, const std::string& content);
// Size of a file, -1 when it cannot be had.
std::int64_t FileSize(const std::string& name);

// Heap allocations made so far by the calling thread (operator new in all
// its forms is replaced by a counting one in this program).
std::uint64_t AllocationsOfThisThread();

// The system calls of one event, and nothing else: look the name up, open it
// for appending (creating it), take the exclusive lock without waiting, write
// the pre-rendered line and close. False when a call fails.
bool FloorWrite(const char* name, const char* line, std::size_t len);

// A message that makes the default-pattern line of `level` and `sobject`
// exactly `lineBytes` long, CR LF included, on this machine and at this time
// of day (the length of the time text varies by one byte over a month).
std::string MessageForLineOf(std::size_t lineBytes, int level, const std::string& sobject);

// Loads `text` as the library's configuration (through a file in the
// scratch directory).
void LoadConfigText(const std::string& text);

}  // namespace uled_bench
