// The order of what a run prints while its metadata copies run beside it.
// Output written while no copy is pending goes straight to its descriptor;
// from the start of a copy on it is held, in the order written, until that
// copy (and every copy before it) has ended and said what it had to say.
// Standard output reaches it through a pipe once captured, which is read
// only under its lock: whatever the run flushed into the pipe before it
// takes a place in the order is passed on before that place is made, so
// nothing overtakes it. Without a capture everything is written at once.
#pragma once
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace ordered_console {

// A place in the order (a pending copy's), opaque to its users.
struct Slot;

// Standard output's bytes come from the read end pipeIn (not blocking)
// from now on, and go on to stdoutFd.
void capture(int pipeIn, int stdoutFd);
// Passes on what is left in the pipe; standard output is its own
// descriptor again.
void endCapture();
// Passes on what the pipe holds now; false once every writer has closed it.
bool drain();

// Writes data on fd (standard output's when fd is stdoutFd) in its place.
void write(int fd, const char *data, size_t n);
// A write stream on fd whose output keeps its place. Buffered by lines;
// never to be closed (the descriptor travels in the stream itself).
FILE *stream(int fd);

// Everything written from now on waits for the returned slot.
Slot *hold();
// Prints message on standard output in the slot's place, then what waited
// behind it; with dropHeld what waited behind this slot (and no later one)
// is thrown away instead.
void release(Slot *slot, const std::string &message, bool dropHeld = false);

// While one lives, what its thread writes with writeHere belongs to slot:
// it goes out in that slot's place, ahead of the slot's message (null: no
// slot, as on a thread that holds none).
class Here {
public:
    explicit Here(void *slot);
    ~Here();
    Here(const Here &) = delete;
    Here &operator=(const Here &) = delete;

private:
    Slot *previous_;
};

// The descriptor that writeHere takes for standard output, wherever the
// run's standard output goes meanwhile.
constexpr int kStandardOutput = -1;

// Writes text on fd at the calling thread's place: in its Here slot, else
// behind whatever was printed so far (standard output's stdio buffer
// included). Returns 0 when written, or the error number of a write that
// failed at once. A write that has to wait and then fails calls failed
// with its error number (under the order's lock, so failed must take no
// lock the caller of writeHere holds); what failed returns is printed on
// standard output after the slot's message, or at once outside a slot.
// ownLines: text is whole lines that a reader of the console must be able
// to pick out. When fd writes into the same file as standard output (the
// same pipe, file or terminal) and what standard output has received ends
// in an unfinished line, that line is ended first.
int writeHere(int fd, const std::string &text, std::function<std::string(int err)> failed, bool ownLines = false);

}  // namespace ordered_console
