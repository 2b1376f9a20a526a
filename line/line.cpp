/*
 * Serves as the poller's view: each view call stores the tabs, selection, caption, model, status
 * or shown flag and emits the matching signal for a window. Poller alarms, line events and display
 * writes are relayed as the line's own signals.
 */
#include "line/line.h"

namespace karvel {

// Members initialize in declaration order: display_ reads an already bound traits_, and poller_,
// built last, takes this object as its view.
TLine::TLine(int number, const TLineList& list, TLineSettingsSource& settings, QObject* parent)
    : QObject(parent), traits_(LineTraits(number)), display_(traits_.animationsRunning),
      poller_(traits_, list, settings, *this)
{
    display_.OnWritten = [this] { emit Written(); };
    connect(&poller_, &TLinePoller::Alarm, this, &TLine::Alarm);
    connect(&poller_, &TLinePoller::LineEvent, this, &TLine::LineEvent);
}

TLine::~TLine() = default;

void TLine::Clear()
{
    ClearTabs();
    shown_ = false;
    emit ShownChanged(false);
}

void TLine::Select(int index)
{
    // Rejects out-of-range indexes and a repeat, so with three tabs Select(3) emits nothing; -1
    // deselects.
    if (index < -1 || index >= tabs_.size() || index == selected_)
        return;
    selected_ = index;
    emit TabsChanged();
}

void TLine::SetStatusText(const QString& text)
{
    status_ = text;
    emit StatusChanged(text);
}

void TLine::ClearTabs()
{
    tabs_.clear();
    selected_ = -1;
    emit TabsChanged();
}

// As a tab control does: the first tab added is selected.
void TLine::AddTab(const QString& caption)
{
    tabs_.append(caption);
    if (selected_ < 0)
        selected_ = 0;
    emit TabsChanged();
}

void TLine::SetGroupCaption(const QString& caption)
{
    if (caption == groupCaption_)
        return;
    groupCaption_ = caption;
    emit GroupCaptionChanged(caption);
}

void TLine::ShowModel(TTerminalModel model)
{
    model_ = model;
    emit ModelChanged(model);
}

void TLine::ShowWindow()
{
    shown_ = true;
    emit ShownChanged(true);
}

} // namespace karvel
