#pragma once

// Helpers shared by the system services (not part of the shim's interface).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace ShimSystem {

// Copies `text` and its terminating zero into the caller's buffer; false (nothing written)
// when it does not fit or there is no buffer.
bool copyOut(std::string_view text, char* buffer, int capacity);

// The whole of a small system file (/proc, /sys, /etc), or nullopt.
std::optional<std::string> readSmallFile(const std::string& path, size_t limit = 1 << 20);

// Runs `work` on the Qt application's thread and waits for it; false when there is no
// application object.
bool onGuiThread(const std::function<void()>& work);

// The main window (visible, top-level, without a parent, titled "Quenby…"), or null.
QWidget* mainWindow();
// The main window, else the active window.
QWidget* ownerWindow();
// The active window when it is a visible top-level window without a parent, else the owner.
QWidget* dialogOwner();
// Restores, raises and activates a window.
void bringForward(QWidget* window);

// The process identifiers of this user's processes (this one left out) known as `program`,
// letter case ignored: the file name of the executable, or the last component of the first
// argument, split at "/" and "\\" (a Windows program run through a compatibility layer).
std::vector<int> processesRunning(const std::string& program);

}  // namespace ShimSystem
