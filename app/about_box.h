#pragma once
// The About window: what the program is, its version, the terminal software it fully
// supports, and whom to ask. Modal, fixed size, centred on the screen.

#include <QDialog>

class QLabel;

namespace karvel {

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    static inline const QString kVersion = QStringLiteral("5.2.0.0");

    explicit TAboutBox(QWidget* parent = nullptr);
    // The folder of the program's files and ledger, and why it is not the program's own
    // folder when it is not.
    void ShowProgramDir(const QString& dir, const QString& note);

private:
    QLabel* programDir_ = nullptr;
};

} // namespace karvel
