/*
 * Builds the close-confirmation box and the guard the window calls before closing: the guard lets
 * the close through unless the lifetime reports objects in use, and only then asks through the
 * supplied function.
 */
#include "test_server/close_warning.h"

#include "test_server/server_lifetime.h"

namespace karvel::server {

std::unique_ptr<QMessageBox> MakeCloseWarningBox(QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::Warning, QStringLiteral("COM Server Warning"),
        QStringLiteral("There are still active COM objects in this application.  One or more "
                       "clients may have references to these objects, so manually closing "
                       "this application may cause those client application(s) to fail."
                       "\n\nAre you sure you want to close this application?"),
        QMessageBox::Yes | QMessageBox::No, parent);
    // No is both the default and the escape button, so Enter or Esc keeps the server running.
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    return box;
}

bool ConfirmCloseWithActiveObjects(QWidget* parent)
{
    return MakeCloseWarningBox(parent)->exec() == QMessageBox::Yes;
}

std::function<bool()> MakeCloseGuard(const TServerLifetime& lifetime, QWidget* window,
                                     std::function<bool(QWidget*)> ask)
{
    // The lifetime is captured by reference, so it must outlive the guard.
    return [&lifetime, window, ask = std::move(ask)] {
        return !lifetime.CloseNeedsConsent() || ask(window);
    };
}

} // namespace karvel::server
