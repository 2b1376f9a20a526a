#pragma once
// The window of one line: the terminals as tabs coloured by state, the selected terminal's
// hopper, flow animations and counters, the operator's commands. One class serves all four
// lines; what differs between them comes from the line's traits. The line itself (its
// port, framing and polling) is a TLine of the start-up core; this window shows it and
// hands it the operator's commands.

#include "line/line.h"
#include "line/screen_tick.h"

#include <QMainWindow>

#include <array>
#include <functional>

class QGroupBox;
class QLabel;
class QMenu;

namespace karvel {

class TAnimateWidget;
class THopperWidget;
class TStateTabBar;
class TValueLabel;

class TFormLine : public QMainWindow {
    Q_OBJECT
public:
    // The window starts hidden and follows its line: shown when the line started with
    // terminals, hidden before a reconfiguration.
    explicit TFormLine(TLine& line, QWidget* parent = nullptr);
    ~TFormLine() override;

    QString StatusText() const;
    TStateTabBar& Tabs() { return *tabs_; }
    QString ValueText(TSlotDisplay::CountText field) const;
    QString GroupCaption() const;
    THopperWidget& Hopper() { return *hopper_; }
    // The menu of the line's terminal model is the one shown.
    bool ModelMenuShown(TTerminalModel model) const;

    // Set by the main window: the password-guarded product pass (true when the command may
    // be recorded) and the dosing parameters request.
    std::function<bool(QWidget* parent)> AskProductPass;
    std::function<void(int line, uint16_t externNum, bool sTypeMeh)> ParamRequested;

    // What the line writes shows at the next tick of the screen (TScreenTick, every
    // kShowEveryMs), all of it at once and in the same paint as the animations (the
    // hopper, its animations and the counters stay in step).
    static constexpr int kShowEveryMs = TScreenTick::kIntervalMs;

private:
    QGroupBox* BuildCommandButtons(QWidget* parent);
    void BuildValueFields(QGroupBox* box);
    void BuildHopper(QGroupBox* box);
    void BuildMenus();
    void Follow();
    void ShowTabs();
    void ShowModel(TTerminalModel model);
    void ShowShown(bool shown);
    void Command(TLineCommand command);
    void StartBtnClick();
    void StopBtnClick();
    void ProductPass();
    void ParamBtnClick();
    void Written();
    void ShowWritten();

    TLine& line_;
    TStateTabBar* tabs_ = nullptr;
    QGroupBox* groupBox2_ = nullptr;
    std::array<TValueLabel*, 6> values_ {};
    THopperWidget* hopper_ = nullptr;
    std::array<TAnimateWidget*, 4> animations_ {};
    QMenu* kr200Menu_ = nullptr;
    QMenu* kr100Menu_ = nullptr;
    QLabel* status_ = nullptr;
};

} // namespace karvel
