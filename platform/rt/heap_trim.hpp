#pragma once
// Giving a thread's heap arena back to the system. glibc's malloc_trim returns the free pages
// inside every arena, but the free top of a thread's own arena only shrinks when a large block
// of that arena is freed while the top exceeds the trim threshold, which glibc raises as large
// blocks come and go. After a busy burst each thread that worked on large texts so keeps
// megabytes it no longer uses; only a large free in its own arena, under a low threshold, gives
// them back. So a release asks the threads, and each trims its own arena where it checks in.

#include <atomic>
#include <cstddef>
#include <memory>

namespace morvalen::rt {

class Runtime;

// Trims the free top of this thread's own arena now.
void trim_own_arena();

// Asks every thread that checks in with trim_if_asked to trim its own arena once more.
void ask_threads_to_trim();

// Trims this thread's own arena when a trim was asked since its last one; true when it did.
// Otherwise one atomic load, so threads call it wherever they wait or finish a piece of work.
bool trim_if_asked();

// Trims the arenas no thread uses any more (their threads ended; what those threads made and
// others freed later went back to them), through short-lived threads: glibc gives a new thread
// such an arena first. Returns once they are done.
void trim_idle_arenas();

// Has each worker of `runtime` check in once; each waits at most a few milliseconds for the
// others. The count reaches the number of workers once each has trimmed; a worker busy for
// longer is left for the next ask.
std::shared_ptr<const std::atomic<std::size_t>> trim_workers(Runtime& runtime);

}  // namespace morvalen::rt
