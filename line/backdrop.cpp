#include "line/backdrop.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace karvel {

TBackdrop::TBackdrop(QWidget& control) : control_(control)
{
    control_.installEventFilter(this);
}

bool TBackdrop::Take()
{
    QWidget& control = control_;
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

bool TBackdrop::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
        if (watched == &control_)
            Forget();
        break;
    default:
        break;
    }
    return false;
}

void TBackdrop::Forget()
{
    if (!Taken())
        return;
    pixmap_ = QPixmap();
    control_.setAttribute(Qt::WA_OpaquePaintEvent, false);
}

} // namespace karvel
