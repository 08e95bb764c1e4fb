// Host fake of the desktop for the shell's tests: it records how often it
// was entered and for how long a bench run was asked.
#pragma once

namespace fake_gui {
extern unsigned runs;
extern unsigned bench_seconds;  // of the latest gui_bench
void reset();
} // namespace fake_gui
