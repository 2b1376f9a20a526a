#include "value_label.h"

#include <QEvent>
#include <QPainter>

namespace karvel {

void TValueLabel::SetValue(const QString& value)
{
    if (value == text())
        return;
    backdrop_.Take(*this);
    setText(value);
}

void TValueLabel::paintEvent(QPaintEvent* event)
{
    if (backdrop_.Taking())
        return; // what is behind the label is being taken
    if (backdrop_.Taken()) {
        QPainter painter(this);
        backdrop_.Paint(painter);
    }
    QLabel::paintEvent(event);
}

void TValueLabel::moveEvent(QMoveEvent* event)
{
    backdrop_.Forget(*this);
    QLabel::moveEvent(event);
}

void TValueLabel::resizeEvent(QResizeEvent* event)
{
    backdrop_.Forget(*this);
    QLabel::resizeEvent(event);
}

void TValueLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        backdrop_.Forget(*this);
    QLabel::changeEvent(event);
}

} // namespace karvel
