#pragma once
// One line of terminals as the program runs it: its port, its framing and its polling
// cycle, and what there is to show of it (the tabs and their states, the selected
// terminal's values, the model, the status text). The start-up core creates the four
// lines, starts them and stops them; a line window, when there is one, shows a line and
// hands it the operator's commands. A line polls and books the same with no window.

#include "line/line_display.h"
#include "line/line_poller.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace karvel {

class TLine : public QObject, private TLineView {
    Q_OBJECT
public:
    TLine(int number, const TLineList& list, TLineSettingsSource& settings,
          QObject* parent = nullptr);
    ~TLine() override; // the port closes with the poller; the core stops lines first

    // Binds the line's current terminals and starts polling; shows the window when the
    // line has terminals.
    void Init() { poller_.Init(); }
    // Closes the port and waits for it to settle.
    void Stoping() { poller_.Stoping(); }
    // Before a reconfiguration: the tabs go and the window hides.
    void Clear();

    TLinePoller& Poller() { return poller_; }
    const TLinePoller& Poller() const { return poller_; }
    const TLineTraits& Traits() const { return traits_; }
    int Number() const { return traits_.number; }

    // The tabs, one per terminal in the order of the line's list.
    const QStringList& Tabs() const { return tabs_; }
    uint8_t TabState(int index) const { return poller_.TabState(index); }
    // The selected tab: its terminal is shown and takes the commands; -1 for none.
    int Selected() const { return selected_; }
    void Select(int index);
    QString GroupCaption() const { return groupCaption_; }
    // Nothing until the store said (a line without its key).
    std::optional<TTerminalModel> Model() const { return model_; }
    // Panel 0 of the line's status bar: the last booking, or the port's state.
    QString StatusText() const { return status_; }
    void SetStatusText(const QString& text);
    // The window is to be on screen (the line has terminals and started).
    bool Shown() const { return shown_; }
    // What the selected terminal wrote last, for the window to paint.
    const TLineDisplay& Values() const { return display_; }
    TLineDisplay& Values() { return display_; }

    // A command to the selected terminal; false when none is selected.
    bool Command(TLineCommand command, bool admin = false)
    {
        return poller_.Command(command, admin);
    }
    TMain_Karvel* SelectedTerminal() const { return poller_.SelectedTerminal(); }

signals:
    void TabsChanged();
    void TabStatesChanged();
    void GroupCaptionChanged(const QString& caption);
    void ModelChanged(TTerminalModel model);
    void StatusChanged(const QString& text);
    void ShownChanged(bool shown);
    // A modal message about the line (a store value unread, a port that did not open).
    // It is emitted from inside the start: a window shows it before the start goes on.
    void Message(const QString& text);
    // The selected terminal wrote new values.
    void Written();
    // The stop alarm's delay passed after a stop event.
    void Alarm();
    // Something the work log keeps (the port lost and back, writes that fail, another
    // talker on the line).
    void LineEvent(const QString& text);

private:
    // TLineView: what the polling cycle shows.
    void ClearTabs() override;
    void AddTab(const QString& caption) override;
    int SelectedTab() const override { return selected_; }
    void RepaintTabs() override { emit TabStatesChanged(); }
    void SetGroupCaption(const QString& caption) override;
    void ShowModel(TTerminalModel model) override;
    void ShowMessage(const QString& text) override { emit Message(text); }
    void ShowPortState(const QString& text) override { SetStatusText(text); }
    void ShowWindow() override;
    TSlotDisplay* Display() override { return &display_; }

    const TLineTraits& traits_;
    TLineDisplay display_;
    QStringList tabs_;
    int selected_ = -1;
    QString groupCaption_;
    std::optional<TTerminalModel> model_;
    QString status_;
    bool shown_ = false;
    TLinePoller poller_; // last: it goes first, while what it shows still stands
};

} // namespace karvel
