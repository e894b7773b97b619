#pragma once
// Start-up of the windowed program: the program-wide objects, the services
// the windows are handed, and the search window's event loop.

#include <string>
#include <vector>

#include "common/message.h"

class QWidget;

namespace gui {

// Runs the program until its search window closes; the exit status.
int RunProgram(int argc, char** argv);

// Closes every window of the program but `except`: the windows that go
// when closed (all of the program's own) go, those without a parent too.
// The search window's end; a test's end.
void CloseProgramWindows(const QWidget* except = nullptr);

// What the start shows when rule files in `folder` could not be used: each
// file with its reason ("FILE: reason"), in one message.
common::Message RulesNotLoaded(const std::string& folder, const std::vector<std::string>& problems);

}  // namespace gui
