// The crash flush of deferred writing: on a fatal signal or std::terminate,
// the lines that threads queued and the writer has not written yet are
// appended to their files before the process ends.
//
//   crash:   the handler stops the writer between two rounds (BeginRound,
//            EndRound), then walks every registered queue and appends its
//            unwritten lines (AppendAtCrash), then passes the signal on
//   writer:  finishes the round under way, then stands still for good
//
// The handler allocates nothing and takes no lock but the files' own: the
// queues are found in a fixed table of slots and the file's bytes go
// through a static buffer.
#pragma once

#include <cstddef>

namespace uled {
namespace output {
namespace crash {

// How many thread queues the crash flush can reach. A queue made when every
// slot is taken is not written at a crash.
constexpr std::size_t kSlots = 1024;

// Deferred writing is switched on: installs the handlers (once, when the
// crash flush is on) that run `write_queued` at a crash.
void Arm(void (*write_queued)() noexcept);

// The table of queues: a slot for `queue` (-1 when none is free), given back
// once the writer has dropped the queue; the queue in slot `i` or null.
int Register(void* queue) noexcept;
void Unregister(int slot) noexcept;
void* Slot(std::size_t i) noexcept;
// In a forked child: the parent's queues are not the child's to write.
void ForgetQueues() noexcept;

// The writer around each round of work: false when a crash is being
// flushed, and the writer must then stand still (Park) instead of
// collecting.
bool BeginRound() noexcept;
void EndRound() noexcept;
[[noreturn]] void Park();
// Whether a crash flush has begun (the process is ending).
bool Crashing() noexcept;

// Whether a line of `level` is written by the calling thread even in
// deferred writing (SetDeferredImmediateLevel).
bool WriteAtOnce(int level) noexcept;

// For the walk at a crash: appends one line (CR LF included) to the file
// `name`, keeping the file open while the next lines go to the same one;
// EndAppends writes what is buffered and closes it. `follow_links` and
// `file_mode` are the line's ledger's (LogFileRules).
void AppendAtCrash(const char* name, std::size_t name_length, const char* line, std::size_t length,
                   bool follow_links, int file_mode) noexcept;
void EndAppends() noexcept;

}  // namespace crash
}  // namespace output
}  // namespace uled
