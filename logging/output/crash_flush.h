// The crash flush of deferred writing: on a fatal signal, std::terminate,
// a stop signal the host asked for (SetSignalFlush) or FlushLogFromSignal,
// the lines that threads queued and the writer has not written yet are
// appended to their files before the process ends.
//
//   flush:   the handler stops the writer (BeginRound ... EndRound, and
//            EnterFile ... LeaveFile around each file it writes), takes over
//            the round the writer is stuck writing, then walks the round and
//            every registered queue (one walk a pass) and appends their
//            lines (AppendAtCrash), then passes the signal on
//   writer:  finishes the round under way, or is stopped at its next step
//            once its round is taken over, and then stands still for good
//
// The whole flush keeps to one deadline (SetCrashFlushDeadline, 3 s by
// default): the wait for the writer, the waits for the files' locks and
// for files that take no more bytes (a FIFO nobody reads).
//
// The handler allocates nothing and takes no lock but the files' own: the
// queues are found in a fixed table of slots, the files it opens in another,
// and the bytes go through a static buffer.
#pragma once

#include <cstddef>

namespace uled {
namespace output {
namespace crash {

// How many thread queues the crash flush can reach. A queue made when every
// slot is taken is not written at a crash.
constexpr std::size_t kSlots = 1024;

// Walks what is to be written at a crash: the writer's round when it was
// taken over (`round_taken`), then the queues, each line through
// AppendAtCrash. Called once for each pass; each walk goes over the same
// lines.
using WriteQueued = void (*)(bool first_pass, bool round_taken) noexcept;

// Deferred writing is switched on: installs the handlers (once, when the
// crash flush or the signal flush is on) that run `write_queued` at a crash.
void Arm(WriteQueued write_queued);

// The table of queues: a slot for `queue` (-1 when none is free), given back
// once the writer has dropped the queue; the queue in slot `i` or null.
int Register(void* queue) noexcept;
void Unregister(int slot) noexcept;
void* Slot(std::size_t i) noexcept;
// In a forked child: the parent's queues are not the child's to write.
void ForgetQueues() noexcept;

// The writer around each round of work: false when a flush has begun, and
// the writer must then stand still (Park) instead of collecting.
bool BeginRound() noexcept;
void EndRound() noexcept;
// Around the write of one file's batch of the round: the batches stay as
// they are meanwhile, and a flush that finds the writer stuck there takes
// the round over and writes it. False when it has been taken over: the
// writer must then Park without touching the round again.
bool EnterFile() noexcept;
bool LeaveFile() noexcept;
// Whether the round has been taken over (checked before each attempt of a
// write, which must then not be made).
bool RoundTaken() noexcept;
[[noreturn]] void Park();
// Whether a crash flush has begun (the process is ending).
bool Crashing() noexcept;

// Whether a line of `level` is written by the calling thread even in
// deferred writing (SetDeferredImmediateLevel).
bool WriteAtOnce(int level) noexcept;

// For the walks at a crash: appends one line (CR LF included) to the file
// `name`. `name` must stay where it is for the whole flush (the walks read
// names where they lie): files are found again by it. The first walk opens
// each file once; a file whose lock another process holds gets its lines
// in a later walk, once the lock is had, or without it at the deadline.
// `follow_links` and `file_mode` are the line's ledger's (LogFileRules).
void AppendAtCrash(const char* name, std::size_t name_length, const char* line, std::size_t length,
                   bool follow_links, int file_mode) noexcept;
// Whether the walk is to stop (well past the deadline).
bool OutOfTime() noexcept;

}  // namespace crash
}  // namespace output
}  // namespace uled
