/*
 * Test doubles for a line poller's screen and settings. RecordingView stores each call it gets in
 * public fields, which tests read afterwards. FixedSettings returns the same model and port
 * setting for any line traits, so a test edits those fields before calling Init.
 */
#pragma once
// A line's screen side and settings for tests: records what the poller shows.

#include "line/line_poller.h"
#include "tests/support/recording_display.h"

#include <QStringList>

#include <optional>

namespace karvel::test {

using RecordingDisplay = TRecordingDisplay;

class RecordingView : public TLineView {
public:
    void ClearTabs() override { tabs.clear(); }
    void AddTab(const QString& caption) override
    {
        tabs.push_back(caption);
        // Adding the first tab selects index 0; ClearTabs leaves the selection as it stands.
        if (selected < 0)
            selected = 0;
    }
    int SelectedTab() const override { return selected; }
    void RepaintTabs() override { ++repaints; }
    void SetGroupCaption(const QString& caption) override { groupCaption = caption; }
    void ShowModel(TTerminalModel shown) override { model = shown; }
    void ShowMessage(const QString& text) override { messages.push_back(text); }
    void ShowPortState(const QString& text) override { portStates.push_back(text); }
    void ShowWindow() override { shown = true; }
    TSlotDisplay* Display() override { return &display; }

    QStringList tabs;
    // -1 means no tab is selected; tests also assign it directly to choose the terminal that
    // commands and controls go to.
    int selected = -1;
    int repaints = 0;
    QString groupCaption;
    std::optional<TTerminalModel> model;
    QStringList messages;
    QStringList portStates;
    bool shown = false;
    RecordingDisplay display;
};

class FixedSettings : public TLineSettingsSource {
public:
    TLineModelSetting ReadModel(const TLineTraits&) override { return model; }
    TLinePortSetting ReadPort(const TLineTraits&) override { return port; }

    TLineModelSetting model {true, TTerminalModel::Kr200, {}};
    // The key exists and no error is set; tests clear keyExists or fill error to take the other
    // paths.
    TLinePortSetting port {true, 0, 1, {}};
};

} // namespace karvel::test
