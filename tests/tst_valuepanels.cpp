// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/messagecapture.h"
#include "widgets/wcommutationmode.h"
#include "widgets/wcurrentcontrol.h"
#include "widgets/wencodersettings.h"
#include "widgets/wfocstatusflagsv.h"
#include "widgets/wmotorsettings.h"
#include "widgets/wpcontrol.h"
#include "widgets/wpicontrol.h"
#include "widgets/wpositioncontrol.h"
#include "widgets/wvelocitycontrol.h"
#include "widgets/wvelocityrampcontrol.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>

#include <limits>

// A panel wired to a stand-in for the command handler that confirms every write at once, as
// the module does: the writes it sees are what the panel would put on the wire.
struct Wired
{
    // Every changeValue is logged as "bank:type=value" and then fed straight back through
    // requestedValue, so the panel sees its write confirmed before the emit returns. The type is
    // printed through quint8 so that a char above 127 shows as its parameter number. For example,
    // char(172) prints 172 and not -84.
    explicit Wired(WValuePanel* panel)
        : panel(panel)
    {
        // The receiver is the panel, so these lambdas are dropped when the panel is destroyed. The
        // panel must therefore outlive this Wired, or both must go together.
        QObject::connect(panel, &WValuePanel::changeValue, panel, [this](char b, char t, int v) {
            writes << QString("%1:%2=%3").arg(int(b)).arg(quint8(t)).arg(v);
            // A direct connection makes the echo happen inside the emit. The tests read writes
            // right after a setValue or click and never run an event loop in between.
            QMetaObject::invokeMethod(this->panel, "requestedValue", Qt::DirectConnection,
                                      Q_ARG(char, b), Q_ARG(char, t), Q_ARG(int, v));
        });
        // Reads are only recorded and never answered. A refresh therefore leaves every field as it
        // was.
        QObject::connect(panel, &WValuePanel::requestValue, panel, [this](char b, char t) {
            reads << QString("%1:%2").arg(int(b)).arg(quint8(t));
        });
    }
    // Plays a reply from the module: it goes through the same requestedValue slot as the echo, but
    // is not logged as a write.
    void receive(int bank, int type, int value)
    {
        QMetaObject::invokeMethod(panel, "requestedValue", Qt::DirectConnection,
                                  Q_ARG(char, char(bank)), Q_ARG(char, char(type)),
                                  Q_ARG(int, value));
    }
    // The name must match a QSpinBox child: findChild returns nullptr otherwise, and the
    // dereference would fail.
    int spin(const char* name) const { return panel->findChild<QSpinBox*>(name)->value(); }

    // Not owned: the test keeps the panel alive for as long as this object is used.
    WValuePanel* panel;
    // Every write the panel made, in order. Tests clear it to look only at what follows a given
    // step.
    QStringList writes;
    QStringList reads;
};

// Each test builds its own panels, and no module or serial device is involved. The panels' signals
// are the only output checked, besides the captured log lines.
class TestValuePanels : public QObject
{
    Q_OBJECT

private slots:
    // A fresh capture per test function, so that the line counts and lists compared below hold
    // only that test's messages.
    void init() { messages = std::make_unique<MessageCapture>(); }
    void cleanup() { messages.reset(); }

    void receivedValues_data();
    void receivedValues();
    void writeOnEdit();
    void typingWritesOnCommitOnly();
    void wheelNeedsFocus();
    void outOfRangeMarkedUntilShowable();
    void refreshOrderAndLine_data();
    void refreshOrderAndLine();
    void rampEnableWritesZeroOrOne();
    void commutationMode();
    void motionButtons();
    void motionDisplays();
    void statusFlags_data();
    void statusFlags();
    void statusFlagsFilterAndType();

private:
    // Owned per test: init creates it, cleanup releases it, so no lines leak from one test into
    // the next.
    std::unique_ptr<MessageCapture> messages;
};

// Any kind not matched here, "position" included, gets the position panel. Each panel answers only
// to the types set on it; "currentPI", for instance, takes 172 and 173 and ignores 235.
static std::unique_ptr<WValuePanel> makePanel(const QString& kind)
{
    if (kind == "motor")
        return std::make_unique<WMotorSettings>();
    if (kind == "encoder")
        return std::make_unique<WEncoderSettings>();
    if (kind == "currentPI") {
        auto panel = std::make_unique<WPIControl>("Current PI control");
        panel->setTypes(char(172), char(173));
        return panel;
    }
    if (kind == "positionP") {
        auto panel = std::make_unique<WPControl>("Position P control");
        panel->setType(char(230));
        return panel;
    }
    if (kind == "ramp") {
        auto panel = std::make_unique<WVelocityRampControl>("Velocity ramp control");
        // Maximum velocity, acceleration and the ramp switch, in that order. A refresh asks for
        // them in the same order: "0:4", "0:11", "0:146".
        panel->setTypes(4, 11, char(146));
        return panel;
    }
    auto panel = std::make_unique<WPositionControl>();
    // A Clear writes 0 to the second argument's type (1). Clear-on-null writes 1 to the fourth
    // (163), then to the third (161). A refresh reads type 1, then type 0.
    panel->setTypes(1, 0, char(161), char(163));
    return panel;
}

// Each row receives one value, then checks what the named box shows and which writes followed. The
// received list is bank, type, value.
void TestValuePanels::receivedValues_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QList<int>>("received"); // bank, type, value
    QTest::addColumn<QString>("spinBox");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QStringList>("writes");

    // A fresh box shows 0. Receiving 8 changes it, and that change is echoed to the module once as
    // "0:253=8".
    QTest::newRow("differing value written back once")
        << "motor" << QList<int>{0, 253, 8} << "sbMotorPoles" << 8 << QStringList{"0:253=8"};
    // Only bank 0 is taken. A value for bank 1 leaves the box at 0 and writes nothing.
    QTest::newRow("other bank ignored")
        << "motor" << QList<int>{1, 253, 8} << "sbMotorPoles" << 0 << QStringList{};
    QTest::newRow("other type ignored")
        << "motor" << QList<int>{0, 250, 8} << "sbMotorPoles" << 0 << QStringList{};
    // A value the field cannot show is shown as near as it can, and never written back.
    QTest::newRow("direction beyond range")
        << "encoder" << QList<int>{0, 251, 5} << "sbEncoderDirection" << 1 << QStringList{};
    // 600000 is above the gain box's maximum, so the box stops at 500000. Because the box does not
    // show the module's value, it does not write it back.
    QTest::newRow("gain beyond range")
        << "currentPI" << QList<int>{0, 172, 600000} << "sbPParameter" << 500000 << QStringList{};
    // 200000 shows as the box's maximum of 100000, with no write-back.
    QTest::newRow("coil resistance beyond range")
        << "motor" << QList<int>{0, 240, 200000} << "sbCoilResistance" << 100000 << QStringList{};
    QTest::newRow("I gain") << "currentPI" << QList<int>{0, 173, 40} << "sbIParameter" << 40
                            << QStringList{"0:173=40"};
    QTest::newRow("velocity I not for current PI")
        << "currentPI" << QList<int>{0, 235, 40} << "sbIParameter" << 0 << QStringList{};
    QTest::newRow("position P") << "positionP" << QList<int>{0, 230, 70} << "sbPParameter" << 70
                                << QStringList{"0:230=70"};
    // The acceleration box starts at its minimum of 1. A received 0 leaves it at 1, and since 0
    // cannot be shown, nothing is written.
    QTest::newRow("acceleration 0 stays at minimum")
        << "ramp" << QList<int>{0, 11, 0} << "sbAcceleration" << 1 << QStringList{};
    QTest::newRow("max velocity") << "ramp" << QList<int>{0, 4, 3000} << "sbMaxVelocity" << 3000
                                  << QStringList{"0:4=3000"};
    // The target position is shown as received, but the panel does not write it back.
    QTest::newRow("target position without write")
        << "position" << QList<int>{0, 0, 1234} << "sbTargetPosition" << 1234 << QStringList{};
    // The target box spans the whole int range, so the lowest value is neither clamped nor marked.
    QTest::newRow("lowest 32-bit position shown as it is")
        << "position" << QList<int>{0, 0, std::numeric_limits<int>::min()} << "sbTargetPosition"
        << std::numeric_limits<int>::min() << QStringList{};
}

// Every row runs twice: first the received value with its expected display and writes, then the
// same value again. The box already holds it then, or is already marked, so no second write may
// follow.
void TestValuePanels::receivedValues()
{
    QFETCH(QString, kind);
    QFETCH(QList<int>, received);
    QFETCH(QString, spinBox);
    QFETCH(int, shown);
    QFETCH(QStringList, writes);

    auto panel = makePanel(kind);
    Wired wired(panel.get());
    // The three list entries are bank, type and value, as the data column says.
    wired.receive(received[0], received[1], received[2]);
    // qPrintable's temporary lives until the end of this statement, long enough for the findChild
    // inside spin.
    QCOMPARE(wired.spin(qPrintable(spinBox)), shown);
    QCOMPARE(wired.writes, writes);
    // The same value again changes nothing and writes nothing.
    wired.writes.clear();
    wired.receive(received[0], received[1], received[2]);
    QCOMPARE(wired.writes, QStringList{});
}

// A programmatic setValue or stepUp counts as a committed edit. Each one writes at once, in call
// order, with the box's new value.
void TestValuePanels::writeOnEdit()
{
    WEncoderSettings encoder;
    Wired wired(&encoder);
    encoder.findChild<QSpinBox*>("sbEncoderSteps")->setValue(4096);
    // The box starts at 0, so one step up writes 1.
    encoder.findChild<QSpinBox*>("sbSineInitMode")->stepUp();
    encoder.findChild<QSpinBox*>("sbCommutationOffset")->setValue(17);
    QCOMPARE(wired.writes, (QStringList{"0:250=4096", "0:249=1", "0:165=17"}));

    WPIControl velocityPI("Velocity PI control");
    // Velocity PI uses types 234 and 235. The same widget class serves current PI with other
    // types.
    velocityPI.setTypes(char(234), char(235));
    Wired wiredPI(&velocityPI);
    // The P gain steps by 10: from 0, one step writes 10.
    velocityPI.findChild<QSpinBox*>("sbPParameter")->stepUp();
    QCOMPARE(wiredPI.writes, QStringList{"0:234=10"});
}

// Typing into a box writes nothing until the edit is committed by Return or by losing focus. A
// commit equal to the last committed value writes nothing, and an arrow key step writes at once.
void TestValuePanels::typingWritesOnCommitOnly()
{
    WMotorSettings motor;
    Wired wired(&motor);
    // A known start of 2000. Clearing then drops the echo "0:6=2000", so only the edits below are
    // compared.
    wired.receive(0, 6, 2000);
    wired.writes.clear();
    // The box must be shown and exposed for it to take focus and key events.
    motor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&motor));
    auto* box = motor.findChild<QSpinBox*>("sbMaxCurrent");
    box->setFocus();
    // Selecting all makes the typed "2500" replace "2000" rather than add to it.
    box->selectAll();
    QTest::keyClicks(box, "2500");
    QCOMPARE(wired.writes, QStringList{}); // typing alone writes nothing
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(wired.writes, QStringList{"0:6=2500"});

    // The cursor goes to the start: "5" makes the text "52500", and Backspace then removes that
    // "5", leaving "2500".
    QTest::keyClick(box, Qt::Key_Home);
    QTest::keyClick(box, Qt::Key_5);
    QCOMPARE(wired.writes, QStringList{"0:6=2500"});
    QTest::keyClick(box, Qt::Key_Backspace); // back to what was committed
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(wired.writes, QStringList{"0:6=2500"}); // unchanged: nothing written

    // The step is 100 here: 2500 goes to 2600.
    QTest::keyClick(box, Qt::Key_Up); // one step is one write
    QCOMPARE(wired.writes, (QStringList{"0:6=2500", "0:6=2600"}));

    // The cursor goes to the end, so "0" makes "26000". The commit comes from the focus change,
    // which may be delivered through the event loop; hence QTRY.
    QTest::keyClick(box, Qt::Key_End);
    QTest::keyClicks(box, "0"); // 26000, then the focus leaves
    auto* other = motor.findChild<QSpinBox*>("sbMotorPoles");
    other->setFocus();
    QTRY_COMPARE(wired.writes, (QStringList{"0:6=2500", "0:6=2600", "0:6=26000"}));
}

// A wheel over a field without focus must change neither the spin box nor the combo box, and so
// write nothing. StrongFocus keeps the wheel from giving the box focus.
void TestValuePanels::wheelNeedsFocus()
{
    WMotorSettings motor;
    WCommutationMode mode;
    // The commutation panel gets its type and modes before it is wired. Its first mode, value 6,
    // is then the current one.
    mode.setType(char(159));
    mode.addMode("FOC (hall sensors)", 6);
    mode.addMode("FOC (encoder)", 7);
    // This selection is made before Wired connects, so its write is not recorded and the combo
    // starts at index 1.
    mode.findChild<QComboBox*>("cbCommutationMode")->setCurrentIndex(1);
    Wired wiredMotor(&motor);
    Wired wiredMode(&mode);
    auto turn = [](QWidget* target) {
        const QPoint at(target->width() / 2, target->height() / 2);
        // One notch downwards, delivered at the widget's centre with no buttons or modifiers held.
        QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // sendEvent delivers synchronously, so the checks below see the result without an event
        // loop.
        QApplication::sendEvent(target, &wheel);
    };
    auto* box = motor.findChild<QSpinBox*>("sbMotorPoles");
    auto* combo = mode.findChild<QComboBox*>("cbCommutationMode");
    turn(box);
    turn(combo);
    QCOMPARE(box->value(), 0);
    QCOMPARE(combo->currentIndex(), 1);
    QCOMPARE(wiredMotor.writes + wiredMode.writes, QStringList{});
    QCOMPARE(box->focusPolicy(), Qt::StrongFocus);
}

// A value outside the box's range is shown clamped. The tooltip then says what the module holds, a
// style sheet marks the box, and one warning is logged. The mark lasts until a showable value
// arrives or an edit is committed.
void TestValuePanels::outOfRangeMarkedUntilShowable()
{
    WMotorSettings motor;
    Wired wired(&motor);
    auto* box = motor.findChild<QSpinBox*>("sbCoilResistance");
    // The usual tooltip names the field, its parameter and its range. It comes back once the mark
    // is lifted.
    const QString described = "Coil resistance: parameter 240, 0 to 100000";
    QCOMPARE(box->toolTip(), described);
    QCOMPARE(box->accessibleName(), QString("Coil resistance"));
    // 250000 is above the maximum of 100000, so the box shows 100000 and writes nothing.
    wired.receive(0, 240, 250000);
    QCOMPARE(box->value(), 100000);
    QCOMPARE(box->toolTip(), QString("the module holds 250000; this field shows 0 to 100000"));
    QVERIFY(!box->styleSheet().isEmpty());
    QCOMPARE(messages->lines(QtWarningMsg).size(), 1);
    QVERIFY(messages->lines(QtWarningMsg).first().contains("parameter 240 holds 250000"));
    // The same out-of-range value again keeps the mark without logging a second warning.
    wired.receive(0, 240, 250000); // still out of range: no second line
    QCOMPARE(messages->lines(QtWarningMsg).size(), 1);
    // 300 can be shown and differs from the 100000 displayed, so it is written back once as
    // "0:240=300".
    wired.receive(0, 240, 300);
    QCOMPARE(box->value(), 300);
    QCOMPARE(box->toolTip(), described);
    QVERIFY(box->styleSheet().isEmpty());
    QCOMPARE(wired.writes, QStringList{"0:240=300"});

    // -5 is below 0 and shows as 0. A step up then commits 1, which is written and restores the
    // usual tooltip.
    wired.receive(0, 240, -5); // marked again, then a committed edit clears it
    QVERIFY(box->toolTip().startsWith("the module holds -5"));
    box->stepUp();
    QCOMPARE(box->toolTip(), described);
    QCOMPARE(wired.writes, (QStringList{"0:240=300", "0:240=1"}));
}

// Each row gives the reads a refresh asks for, in order, and the one debug line it logs. The motor
// panel asks 253, 240, 239, 6, which is not numeric order.
void TestValuePanels::refreshOrderAndLine_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("reads");
    QTest::addColumn<QString>("line");
    QTest::newRow("motor") << "motor" << QStringList{"0:253", "0:240", "0:239", "0:6"}
                           << "\"Motor settings\" ::updateValues() ";
    QTest::newRow("encoder") << "encoder" << QStringList{"0:165", "0:249", "0:250", "0:251"}
                             << "\"Encoder settings\" ::updateValues() ";
    QTest::newRow("ramp") << "ramp" << QStringList{"0:4", "0:11", "0:146"}
                          << "\"Velocity ramp control\" ::updateValues() ";
    QTest::newRow("PI") << "currentPI" << QStringList{"0:172", "0:173"}
                        << "\"Current PI control\" ::updateValues() ";
    QTest::newRow("position") << "position" << QStringList{"0:1", "0:0"}
                              << "\"Positioning Control\" ::updateValues() ";
}

// The reads go unanswered, so no field changes and nothing is written. The whole log is compared,
// so updateValues may log only that one line.
void TestValuePanels::refreshOrderAndLine()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, reads);
    QFETCH(QString, line);
    auto panel = makePanel(kind);
    Wired wired(panel.get());
    panel->updateValues();
    QCOMPARE(wired.reads, reads);
    QCOMPARE(messages->lines(), QStringList{line});
}

// The ramp switch is a flat, checkable group box, unchecked at first, and it disables the
// acceleration box inside it while unchecked. Any nonzero value turns it on, but only 0 and 1 are
// written back.
void TestValuePanels::rampEnableWritesZeroOrOne()
{
    auto panel = makePanel("ramp");
    Wired wired(panel.get());
    auto* enabler = panel->findChild<QGroupBox*>("gbRampEnabler");
    QVERIFY(enabler->isCheckable() && !enabler->isChecked() && enabler->isFlat());
    QVERIFY(!panel->findChild<QSpinBox*>("sbAcceleration")->isEnabled());
    // 5 turns the switch on, yet is not echoed: the tooltip names 5 instead, as a value the switch
    // cannot hold.
    wired.receive(0, 146, 5);
    QVERIFY(enabler->isChecked());
    QVERIFY(panel->findChild<QSpinBox*>("sbAcceleration")->isEnabled());
    QCOMPARE(wired.writes, QStringList{}); // 5 is not a value the switch can hold
    QVERIFY(enabler->toolTip().contains("5"));
    // Unchecking is an edit: it writes 0 and lifts the mark.
    enabler->setChecked(false);
    QCOMPARE(wired.writes, QStringList{"0:146=0"});
    QVERIFY(!enabler->toolTip().contains("5"));
    // 1 checks the switch again. That differs from the unchecked state, so it is written back.
    wired.receive(0, 146, 1);
    QCOMPARE(wired.writes, (QStringList{"0:146=0", "0:146=1"}));
}

// The combo box offers only the modes added, each with its own value. A selection writes that
// value and logs the mode's text. A value that is no mode leaves the selection as it was and marks
// the combo instead.
void TestValuePanels::commutationMode()
{
    WCommutationMode panel;
    panel.setType(char(159));
    panel.addMode("FOC (hall sensors)", 6);
    panel.addMode("FOC (encoder)", 7);
    Wired wired(&panel);
    auto* combo = panel.findChild<QComboBox*>("cbCommutationMode");
    QVERIFY(!combo->isEditable());
    QCOMPARE(combo->currentText(), QString("FOC (hall sensors)"));

    combo->setCurrentIndex(1);
    QCOMPARE(wired.writes, QStringList{"0:159=7"});
    QCOMPARE(messages->lines(), QStringList{"change commutation mode to:  \"FOC (encoder)\" "});

    messages->clear();
    wired.writes.clear();
    // A value that is no mode first logs the change line with empty text, then the warning listing
    // the modes the field can show.
    wired.receive(0, 159, 3); // not a mode: selection stays, marked, nothing written
    QCOMPARE(combo->currentIndex(), 1);
    QCOMPARE(messages->lines(),
             (QStringList{"change commutation mode to:  \"\" ",
                          "parameter 159 holds 3 on the module, which its field cannot show ( "
                          "\"6 or 7\" ): shown as near as it can, not written back "}));
    QCOMPARE(combo->toolTip(), QString("the module holds 3; this field shows 6 or 7"));
    QVERIFY(wired.writes.isEmpty());
    // 6 is the first mode: index 0 is selected, the change is written back, and the mark goes.
    wired.receive(0, 159, 6);
    QCOMPARE(combo->currentText(), QString("FOC (hall sensors)"));
    QCOMPARE(wired.writes, QStringList{"0:159=6"});
    QVERIFY(combo->styleSheet().isEmpty());
    // Bank 1 is ignored, so the combo stays at index 0 although 7 is a mode.
    wired.receive(1, 159, 7);
    QCOMPARE(combo->currentIndex(), 0);

    wired.reads.clear();
    messages->clear();
    // The refresh asks only for the one type set on the panel.
    panel.updateValues();
    QCOMPARE(wired.reads, QStringList{"0:159"});
    QCOMPARE(messages->lines(), QStringList{"WCommutationMode::updateValues() "});
}

// Right writes the target, Left writes its negation and Stop writes 0. Setting the target box
// alone writes nothing. Position moves go out through doMove rather than through changeValue.
void TestValuePanels::motionButtons()
{
    WVelocityControl velocity;
    // The second argument is the type the buttons write (2). The first is the traced type (3), as
    // motionDisplays shows.
    velocity.setTypes(3, 2);
    Wired v(&velocity);
    auto click = [](QWidget* panel, const char* name) {
        panel->findChild<QPushButton*>(name)->click();
    };
    // With the target at 0, Left writes 0: the negation of 0 is still 0.
    click(&velocity, "btnLeft"); // target 0
    velocity.findChild<QSpinBox*>("sbTargetVelocity")->setValue(500);
    click(&velocity, "btnRight");
    click(&velocity, "btnLeft");
    click(&velocity, "btnStop");
    QCOMPARE(v.writes, (QStringList{"0:2=0", "0:2=500", "0:2=-500", "0:2=0"}));

    // No setTypes: the current panel writes type 155 and traces 150 as it is built.
    WCurrentControl current;
    Wired c(&current);
    current.findChild<QSpinBox*>("sbTargetCurrent")->setValue(1000);
    click(&current, "btnRight");
    click(&current, "btnLeft");
    click(&current, "btnStop");
    QCOMPARE(c.writes, (QStringList{"0:155=1000", "0:155=-1000", "0:155=0"}));

    auto position = makePanel("position");
    Wired p(position.get());
    QStringList moves;
    // doMove carries bank, command, move type and target. The two clicks below give 0 for absolute
    // and 1 for relative, both with command 4.
    connect(static_cast<WPositionControl*>(position.get()), &WPositionControl::doMove, this,
            [&](char b, char cmd, char type, int value) {
                moves << QString("%1:%2:%3=%4").arg(int(b)).arg(int(cmd)).arg(int(type)).arg(value);
            });
    // Setting the actual position box writes nothing: the first write listed comes from Clear.
    position->findChild<QSpinBox*>("sbActualPosition")->setValue(77);
    click(position.get(), "btnClear");
    // Clear also resets the displayed actual position to 0.
    QCOMPARE(position->findChild<QSpinBox*>("sbActualPosition")->value(), 0);
    click(position.get(), "btnClearOnNull");
    QCOMPARE(p.writes, (QStringList{"0:1=0", "0:163=1", "0:161=1"}));
    position->findChild<QSpinBox*>("sbTargetPosition")->setValue(-5000);
    click(position.get(), "btnMoveAbsolute");
    position->findChild<QSpinBox*>("sbTargetPosition")->setValue(1000);
    click(position.get(), "btnMoveRelative");
    QCOMPARE(moves, (QStringList{"0:4:0=-5000", "0:4:1=1000"}));
    // Still only the three writes from the two clear buttons: the moves and the target edits added
    // none.
    QCOMPARE(p.writes.size(), 3); // editing the target writes nothing
}

// Every trace value goes to all three panels, and each takes only its own traced type into its
// actual-value display. Plain replies through requestedValue do not reach these displays.
void TestValuePanels::motionDisplays()
{
    WVelocityControl velocity;
    velocity.setTypes(3, 2);
    WCurrentControl current;
    auto position = makePanel("position");
    auto trace = [&](int bank, int type, int value) {
        // The initializer list needs one element type, hence the casts to QObject*.
        for (QObject* panel : {static_cast<QObject*>(&velocity), static_cast<QObject*>(&current),
                               static_cast<QObject*>(position.get())})
            QMetaObject::invokeMethod(panel, "requestedTraceValue", Qt::DirectConnection,
                                      Q_ARG(char, char(bank)), Q_ARG(char, char(type)),
                                      Q_ARG(int, value));
    };
    auto shown = [&] {
        return QList<int>{velocity.findChild<QSpinBox*>("sbActualVelocity")->value(),
                          current.findChild<QSpinBox*>("sbActualCurrent")->value(),
                          position->findChild<QSpinBox*>("sbActualPosition")->value(),
                          position->findChild<QSpinBox*>("sbTargetPosition")->value()};
    };
    trace(0, 3, 1500);
    QCOMPARE(shown(), (QList<int>{1500, 0, 0, 0}));
    // 120000 is above the current display's range and shows as 99999.
    trace(0, 150, 120000); // clamped by the display
    QCOMPARE(shown(), (QList<int>{1500, 99999, 0, 0}));
    trace(0, 1, -42);
    // Type 0 is the position panel's target, which a trace value does not update.
    trace(0, 0, 900); // the target is not a trace value of the panel
    QCOMPARE(shown(), (QList<int>{1500, 99999, -42, 0}));
    // Bank 1 is ignored even though 3 is the velocity panel's traced type.
    trace(1, 3, 7);
    QCOMPARE(shown(), (QList<int>{1500, 99999, -42, 0}));
    // A reply for type 2, the velocity target, leaves the actual velocity display at 1500.
    QMetaObject::invokeMethod(&velocity, "requestedValue", Qt::DirectConnection, Q_ARG(char, 0),
                              Q_ARG(char, 2), Q_ARG(int, 700));
    QCOMPARE(shown()[0], 1500);
    // traceTypes returns a pointer to the panel's list, which is dereferenced here to compare it.
    QCOMPARE(*velocity.traceTypes(), QList<char>{3});
    QCOMPARE(*current.traceTypes(), QList<char>{char(150)});
    QCOMPARE(*position->traceTypes(), QList<char>{1});
}

// Each row is a status word and the bits whose lights are on. Only the thirteen bits listed in
// statusFlags have lights. For example, 384 = 128 + 256 sets only bits 7 and 8, so no light is on,
// and 3584 = 512 + 1024 + 2048 sets bits 9, 10 and 11.
void TestValuePanels::statusFlags_data()
{
    QTest::addColumn<int>("word");
    QTest::addColumn<QList<int>>("on");
    QTest::newRow("0") << 0 << QList<int>{};
    QTest::newRow("1") << 1 << QList<int>{0};
    QTest::newRow("64") << 64 << QList<int>{6};
    QTest::newRow("384: bits 7 and 8 have no light") << 384 << QList<int>{};
    QTest::newRow("131072") << 131072 << QList<int>{17};
    QTest::newRow("3584: three modes") << 3584 << QList<int>{9, 10, 11};
    // -1 has every bit set, so every light is on.
    QTest::newRow("-1: all") << -1 << QList<int>{0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 14, 15, 17};
}

// Each light is a radio button named "rbBit" plus its bit number, and it shows whether that bit is
// set in the last word traced.
void TestValuePanels::statusFlags()
{
    QFETCH(int, word);
    QFETCH(QList<int>, on);
    WFOCStatusFlagsV panel;
    panel.setType(char(156));
    // Start from all on, so that lights going off are seen too.
    panel.requestedTraceValue(0, char(156), -1);
    // Applied after -1, so any light the word leaves off must go from on to off.
    panel.requestedTraceValue(0, char(156), word);
    const QList<int> bits{0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 14, 15, 17};
    for (int bit : bits) {
        auto* light = panel.findChild<QRadioButton*>(QString("rbBit%1").arg(bit));
        // A light, not a button: it takes no click and is not greyed out.
        QVERIFY(light->isEnabled() && !light->autoExclusive());
        // Mouse events pass through the light, so clicking it cannot change what it shows.
        QVERIFY(light->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(light->isChecked(), on.contains(bit));
    }
    QCOMPARE(panel.findChild<QRadioButton*>("rbBit17")->text(), QString::fromUtf8("I²t exceeded"));
}

// The panel traces only the type set on it and takes plain replies too, but only for bank 0 and
// that type. Calling setType again replaces the traced type.
void TestValuePanels::statusFlagsFilterAndType()
{
    WFOCStatusFlagsV panel;
    panel.setType(char(156));
    QCOMPARE(*panel.traceTypes(), QList<char>{char(156)});
    // Type 150 and bank 1 both leave the lights off, despite every bit being set in the word.
    panel.requestedValue(0, char(150), -1);
    panel.requestedValue(1, char(156), -1);
    QVERIFY(!panel.findChild<QRadioButton*>("rbBit0")->isChecked());
    panel.requestedValue(0, char(156), 1);
    QVERIFY(panel.findChild<QRadioButton*>("rbBit0")->isChecked());
    panel.setType(100);
    QCOMPARE(*panel.traceTypes(), QList<char>{100});
}

QTEST_MAIN(TestValuePanels)
#include "tst_valuepanels.moc"
