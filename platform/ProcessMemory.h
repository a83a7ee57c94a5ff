#pragma once
// How the process's allocator is set up for the tool's work, called first thing in main() (and by
// the benchmarks that run the tool's work in a process of their own).

namespace crvnt {

// The table operations hand their work to threads that allocate and free buffers for each other (an
// index page made by one thread is dropped or reused by another, a build's lanes live as long as the
// build). With an allocator arena per thread each arena keeps the memory freed into it for its own
// thread, and a long run grows well past the engine's page budget; one arena keeps the process at the
// budget. The threads allocate rarely (pages and buffers are reused), so they do not queue on it.
// Must run before the process starts a thread.
void LimitAllocatorArenas() noexcept;

} // namespace crvnt
