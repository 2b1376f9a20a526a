/*
 * Shows a modal box with the application's name as title, the text and an OK button, returning
 * once it is closed.
 */
#include "line/show_message.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace karvel {

void ShowMessage(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                    parent);
    box.exec();
}

} // namespace karvel
