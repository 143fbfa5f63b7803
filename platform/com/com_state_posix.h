// Internal to the Linux stand-in: what COM's object creation asks of its initialisation.
#pragma once

namespace norvane::posix {

// True when the calling thread may use COM: it has initialised COM itself, or some thread of
// the process has entered the multithreaded apartment, which every thread then shares.
bool ComUsable();

}  // namespace norvane::posix
