#pragma once
// Start-up of the windowed program: the program-wide objects, the services
// the windows are handed, and the search window's event loop.

class QWidget;

namespace gui {

// Runs the program until its search window closes; the exit status.
int RunProgram(int argc, char** argv);

// Closes every window of the program but `except`: the windows that go
// when closed (all of the program's own) go, those without a parent too.
// The search window's end; a test's end.
void CloseProgramWindows(const QWidget* except = nullptr);

}  // namespace gui
