/*
 * Builds the fixed-size test server window: a memo and a clear button inside a group box, all
 * placed at fixed pixel positions. AppendLine adds a line to the memo and passes the same text on
 * through LineAppended, so other parts can follow what the window shows; MemoText reads the whole
 * memo back. Before closing, the window asks an optional guard and ignores the close when the
 * guard answers false; with no guard set, every close is accepted.
 */
#include "test_server/main_window.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

namespace karvel::server {

// The flags leave the window only a title and a close button; no minimise or maximise button is
// requested.
TForm1::TForm1(QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      GroupBox1(new QGroupBox(this)), Memo1(new QPlainTextEdit(GroupBox1)),
      BitBtn1(new QPushButton(QStringLiteral("Очистить"), GroupBox1))
{
    setWindowTitle(QStringLiteral("Тестовая программа для ПО \"Karvel_net\", Tolvik ZA_riz"));
    setFixedSize(681, 457);
    move(192, 107);

    GroupBox1->setGeometry(0, 0, 681, 457);
    Memo1->setGeometry(8, 16, 665, 385);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    BitBtn1->setGeometry(256, 408, 153, 33);

    connect(BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
}

void TForm1::AppendLine(const QString& text)
{
    Memo1->appendPlainText(text);
    emit LineAppended(text);
}

QString TForm1::MemoText() const
{
    return Memo1->toPlainText();
}

void TForm1::BitBtn1Click()
{
    Memo1->clear();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (closeGuard_ && !closeGuard_()) {
        event->ignore();
        return;
    }
    event->accept();
}

} // namespace karvel::server
