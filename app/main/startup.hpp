#pragma once
// run: the start-up of the desktop program, from the console log to the event loop. It never
// returns: the process ends with the event loop's exit code, or 101 when start-up stops.

namespace morvalen::app {

[[noreturn]] void run();

}  // namespace morvalen::app
