#include "backdrop.h"

#include <QPainter>
#include <QWidget>

namespace karvel {

bool TBackdrop::Take(QWidget& control)
{
    if (Taken())
        return true;
    if (taking_ || !control.isVisible())
        return false;
    QWidget* window = control.window();
    taking_ = true;
    // The window painted into a pixmap over the control's rectangle; the control itself
    // paints nothing meanwhile, so this is what shows through it.
    pixmap_ = window->grab(QRect(control.mapTo(window, QPoint(0, 0)), control.size()));
    taking_ = false;
    if (pixmap_.isNull())
        return false;
    control.setAttribute(Qt::WA_OpaquePaintEvent, true);
    return true;
}

void TBackdrop::Paint(QPainter& painter) const
{
    painter.drawPixmap(0, 0, pixmap_);
}

void TBackdrop::Forget(QWidget& control)
{
    if (!Taken())
        return;
    pixmap_ = QPixmap();
    control.setAttribute(Qt::WA_OpaquePaintEvent, false);
}

} // namespace karvel
