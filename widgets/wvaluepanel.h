// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <initializer_list>

class QGroupBox;
class QSpinBox;

// What every value panel shares: its motor/bank number, the read and write signals the central
// panel connects to the command handler, the read path, and the list of live (trace) types.
// Types travel as char; comparing two chars compares the 8-bit patterns, so 253 arriving as -3
// still matches a panel that holds 253.
class WValuePanel : public QWidget
{
    Q_OBJECT

public:
    explicit WValuePanel(QWidget* parent = nullptr);

    void setMotorBank(char motorBank) { this->motorBank = motorBank; }
    QList<char>* traceTypes() { return &traceList; }

    // Re-reads every parameter the panel shows.
    virtual void updateValues() = 0;

    // True while a panel puts a received value into a field: a write that happens now is the
    // write-back of the module's own value, not an edit.
    static bool isEchoing() { return echoDepth > 0; }

    // Live values that no longer come (the link closed) are shown as such until fresh ones
    // arrive.
    virtual void setLiveStale(bool stale);
    bool isLiveStale() const { return liveStale; }

    // Without a link nothing can be sent: the panel's controls take no edits and say why (why:
    // empty for "not connected").
    void setLinkOpen(bool open, const QString& why = {});
    // The same for any form's controls: fields, switches, lists and buttons (live displays and
    // indicators excepted).
    static void setControlsOnline(QWidget* form, bool open, const QString& why = {});
    // A field that only shows what came back (the direct command's reply): the link never
    // enables it.
    static void keepDisabled(QWidget* field);

public slots:
    // The module refused to read or write a parameter: its field no longer shows what the module
    // holds, so it is marked until a value arrives or the user commits another.
    void refusedParameter(char motorBank, char command, char type, char status);

signals:
    void requestValue(char motorBank, char type);
    void changeValue(char motorBank, char type, int value);

protected:
    // The diagnostic line naming the panel, then one read per type, in order.
    void readValues(const QString& title, std::initializer_list<char> types);
    bool isOwnBank(char bank) const { return bank == motorBank; }
    // Shows a value the module reported. One the box can show goes in through setValue, so a
    // difference is written back once (it is the module's own value); one outside the box's
    // range is shown as the nearest value it can, marked, and never written back.
    void showValue(QSpinBox* box, char type, int value);
    // The same for a switch: only 0 and 1 are values it can show exactly.
    void showChecked(QGroupBox* box, char type, int value);
    // For fields that show received values themselves: one shown exactly lifts any mark; one the
    // field has no place for leaves it as it was, marked (shows: what the field can show).
    static void shownExactly(QWidget* field);
    static void cannotShow(QWidget* field, char type, int value, const QString& shows);

    // The field's tooltip: what the parameter is, its number, unit (in its name) and range. The
    // field is then the one that shows the parameter.
    void describe(QWidget* field, char type);
    // A display of a live value: read-only, readable, greyed while stale.
    void addLiveField(QSpinBox* field);

    char motorBank = 0;
    QList<char> traceList;
    struct Echo
    {
        Echo() { ++echoDepth; }
        ~Echo() { --echoDepth; }
        Echo(const Echo&) = delete;
        Echo& operator=(const Echo&) = delete;
    };
    static inline int echoDepth = 0;
    QList<QSpinBox*> liveFields;
    QHash<char, QWidget*> fields; // by the parameter they show
    bool liveStale = false;
};
