#pragma once

#include <functional>

namespace gui {

// Runs `work` on a helper thread and waits for it on the calling (GUI)
// thread, which meanwhile keeps every window painted and shows a busy
// cursor. The user's input waits until the work is done, unless
// `letInputRun`, when it is handled at once (so handlers may run nested).
void RunWhilePainting(const std::function<void()>& work, bool letInputRun = false);

}  // namespace gui
