#pragma once
// The plain message box of the windows (a line window, the dialogs, the main window): the
// text and an OK button.

#include <QString>

class QWidget;

namespace karvel {

void ShowMessage(QWidget* parent, const QString& text);

} // namespace karvel
