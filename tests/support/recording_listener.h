#pragma once
// What the start-up core tells the windows, as the tests see it.

#include "app/main_core.h"
#include "app/main_listener.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace karvel::test {

class TRecordingListener : public TMainListener {
public:
    // The status texts of booked changes, as each line's status bar gets them.
    void Follow(TMainCore& core)
    {
        for (int line = 1; line <= kLineCount; ++line)
            QObject::connect(&core.Line(line), &TLine::StatusChanged, &core,
                             [this, line](const QString& text) {
                                 if (text.startsWith(QStringLiteral("Весы: ")))
                                     status.append(QStringLiteral("%1:%2").arg(line).arg(text));
                             });
    }
    void ShowState(const QStringList& lines) override { states.append(lines); }
    void ShowMessage(const QString& text) override { messages.append(text); }
    void AccountingTrouble(const QString& text) override { trouble.append(text); }
    void SetAsideAdded(const std::vector<int64_t>& seqs) override
    {
        setAsideAdded.insert(setAsideAdded.end(), seqs.begin(), seqs.end());
        ++setAsideChanges;
    }
    void SetAsideChanged() override { ++setAsideChanges; }
    void ShowChainCheck(const QString& text) override { chainChecks.append(text); }

    QStringList status; // "<line>:<text>", one per booked change
    QList<QStringList> states; // the state window's contents at each show
    QStringList messages; // message boxes
    QStringList trouble; // status-line texts about accounting
    QStringList chainChecks; // the state window's line of each check of the ledger's chain
    int setAsideChanges = 0;
    std::vector<int64_t> setAsideAdded;
};

} // namespace karvel::test
