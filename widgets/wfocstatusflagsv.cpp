// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wfocstatusflagsv.h"

#include "ui_wfocstatusflagsv.h"
#include "widgets/editguard.h"
#include "widgets/formfit.h"

WFOCStatusFlagsV::WFOCStatusFlagsV(QWidget* parent)
    : WValuePanel(parent)
    , ui(std::make_unique<Ui::WFOCStatusFlagsV>())
{
    ui->setupUi(this);
    FormFit::allowContents(this);
    EditGuard::protect(this);
    // Pairs each flag bit number with its indicator. Bits not listed, such as 7, 8, 12, 13, 16 and
    // those above 17, are not shown.
    indicators = {{0, ui->rbBit0},   {1, ui->rbBit1},   {2, ui->rbBit2},   {3, ui->rbBit3},
                  {4, ui->rbBit4},   {5, ui->rbBit5},   {6, ui->rbBit6},   {9, ui->rbBit9},
                  {10, ui->rbBit10}, {11, ui->rbBit11}, {14, ui->rbBit14}, {15, ui->rbBit15},
                  {17, ui->rbBit17}};
    // Lights rather than radio buttons: they show, they do not take clicks.
    for (const auto& indicator : indicators) {
        // Kept enabled so they draw as active. Ignoring the mouse and focus stops clicks and keys
        // from toggling them.
        indicator.second->setEnabled(true);
        indicator.second->setAttribute(Qt::WA_TransparentForMouseEvents);
        indicator.second->setFocusPolicy(Qt::NoFocus);
    }
    restyle();
}

namespace {

// Flags that report a fault, lit red; the others report a state and light green.
bool isErrorFlag(int bit)
{
    // Bits 0 to 3, 5, 6 and 17 count as faults.
    return bit <= 3 || bit == 5 || bit == 6 || bit == 17;
}

} // namespace

void WFOCStatusFlagsV::restyle()
{
    for (const auto& indicator : indicators) {
        const bool error = isErrorFlag(indicator.first);
        // A stale panel shows grey whatever the flag; otherwise a set fault bit lights red and a
        // set state bit lights green.
        const QString lit = liveStale ? QStringLiteral("#b0b0b0")
                            : error   ? QStringLiteral("#e02020")
                                      : QStringLiteral("#22b022");
        QString sheet =
            QStringLiteral("QRadioButton::indicator { width: 11px; height: 11px; "
                           "border-radius: 6px; border: 1px solid #808080; background: %1; }"
                           "QRadioButton::indicator:checked { background: %2; border-color: "
                           "#404040; }")
                .arg(liveStale ? QStringLiteral("#e0e0e0") : QStringLiteral("#f4f4f4"), lit);
        // While stale, labels are grey italic. Otherwise only checked fault labels turn bold red.
        if (liveStale)
            sheet += QStringLiteral("QRadioButton { color: #9a9a9a; font-style: italic; }");
        else if (error)
            sheet += QStringLiteral("QRadioButton:checked { color: #c00000; font-weight: bold; }");
        indicator.second->setStyleSheet(sheet);
        indicator.second->setToolTip(liveStale ? tr("no data: the link is closed") : QString());
    }
}

std::optional<quint32> WFOCStatusFlagsV::statusWord() const
{
    if (liveStale)
        return std::nullopt;
    return lastWord;
}

void WFOCStatusFlagsV::setLiveStale(bool stale)
{
    // Skips the rebuild when nothing changes, because restyle resets the style sheet of every
    // indicator.
    if (stale == liveStale)
        return;
    liveStale = stale;
    restyle();
}

WFOCStatusFlagsV::~WFOCStatusFlagsV() = default;

void WFOCStatusFlagsV::setType(char type)
{
    this->type = type;
    // Clears first, so the previous type stops being traced.
    traceList.clear();
    traceList.append(type);
}

void WFOCStatusFlagsV::requestedValue(char motorBank, char type, int value)
{
    if (!isOwnBank(motorBank) || type != this->type)
        return;
    setLiveStale(false);
    // The word is treated as unsigned bits: 0x21 lights bits 0 and 5, and -1 sets every shown
    // indicator.
    const auto word = quint32(value);
    lastWord = word;
    for (const auto& indicator : indicators)
        indicator.second->setChecked((word >> indicator.first) & 1u);
}

void WFOCStatusFlagsV::requestedTraceValue(char motorBank, char type, int value)
{
    // Trace values are filtered by type here; requestedValue still checks the bank.
    if (type == this->type)
        requestedValue(motorBank, type, value);
}
