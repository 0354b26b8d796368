// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "widgets/wvaluepanel.h"

#include <QList>

#include <memory>
#include <optional>

class QRadioButton;
namespace Ui {
class WFOCStatusFlagsV;
}

// The status/error flag word, one indicator per flag. Read-only: never writes to the module.
class WFOCStatusFlagsV : public WValuePanel
{
    Q_OBJECT

public:
    explicit WFOCStatusFlagsV(QWidget* parent = nullptr);
    ~WFOCStatusFlagsV() override;

    // Also makes type the panel's only trace type.
    void setType(char type);
    // Not part of the refresh: the word arrives with the trace poll.
    void updateValues() override {}
    void setLiveStale(bool stale) override;
    // The last word received, or none while there is no current one (stale or never).
    std::optional<quint32> statusWord() const;
    static constexpr int TorqueModeBit = 11;

public slots:
    void requestedValue(char motorBank, char type, int value);
    void requestedTraceValue(char motorBank, char type, int value);

private:
    std::unique_ptr<Ui::WFOCStatusFlagsV> ui;
    char type = 0;
    QList<QPair<int, QRadioButton*>> indicators; // bit, indicator
    std::optional<quint32> lastWord;
    void restyle();
};
