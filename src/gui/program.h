#pragma once
// Start-up of the windowed program: the program-wide objects, the services
// the windows are handed, and the search window's event loop.

namespace gui {

// Runs the program until its search window closes; the exit status.
int RunProgram(int argc, char** argv);

}  // namespace gui
