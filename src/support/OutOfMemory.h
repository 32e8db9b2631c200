#pragma once

// Running out of memory (or of address space, under `ulimit -v`) ends the program with one plain line on
// stderr and a non-zero status, instead of an abort without a word or a start that waits forever on a
// thread that never ran:
//
//   Quillvane could not start: not enough memory (a thread could not be started). ...
//
// Caught here: a failed `new` and a std::bad_alloc nobody caught (Qt's containers throw it), a
// std::thread that could not be created, and Qt's own threads that could not start (Qt only warns and
// goes on, then waits for them). The GLib side is in the platform layer (it calls fail()).
namespace OutOfMemory {

// First thing in main(). Also keeps malloc to two arenas when the address space is limited (each thread's
// arena reserves 64 MB of it, which alone used up a 400 MB limit).
void install();

// From here on the line says the program stopped, not that it could not start.
void setStarted();

// Writes the line (`what` says what failed) and ends the process with status 1. Allocates nothing.
[[noreturn]] void fail(const char* what);

} // namespace OutOfMemory
