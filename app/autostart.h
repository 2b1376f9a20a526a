#pragma once
// Starting Karvel_Net with the user's desktop session: an entry in the user's XDG autostart
// folder ($XDG_CONFIG_HOME/autostart, or ~/.config/autostart) that runs the desktop
// starter, as the menu entry does. Switched on and off from the main window's menu; off
// removes the entry. No Qt widgets.

#include <QString>

#include <optional>

namespace karvel {

QString AutostartEntryPath();
bool AutostartOn();
// The error text when the entry cannot be written or removed.
std::optional<QString> SetAutostart(bool on);

} // namespace karvel
