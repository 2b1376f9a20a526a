#pragma once

#include <QMessageBox>

#include <functional>
#include <memory>

namespace karvel::server {

// The box that asks before a server with live objects is closed; No is preselected.
std::unique_ptr<QMessageBox> MakeCloseWarningBox(QWidget* parent);

// Shows the box; true when the user answers Yes.
bool ConfirmCloseWithActiveObjects(QWidget* parent);

class TServerLifetime;

// The window's close guard: closes at once while no object is held, asks otherwise.
std::function<bool()> MakeCloseGuard(
    const TServerLifetime& lifetime, QWidget* window,
    std::function<bool(QWidget*)> ask = ConfirmCloseWithActiveObjects);

} // namespace karvel::server
