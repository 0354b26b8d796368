// SPDX-License-Identifier: GPL-3.0-or-later
#include "module/commandscript.h"

#include <QTest>

class TestCommandScript : public QObject
{
    Q_OBJECT

private slots:
    void accepted();
    void rejected_data();
    void rejected();
    void lineEnds_data();
    void lineEnds();
    void problemQuoted();
};

// The first text has a bare fifth line that is neither a comment, a blank line nor a command, so
// parsing fails there. The problem quotes that line with its leading spaces trimmed. Trailing
// tabs, spaces, "//" comments and blank lines before it are not errors.
void TestCommandScript::accepted()
{
    const QByteArray text = "//=== motion settings ===\n"
                            "SAP 4, 0, -1200 \t// max ramp velocity\n"
                            "STAP 4, 0 \n"
                            "\n"
                            "   sap-free line follows\n";
    CommandScript::Problem problem;
    QVERIFY(!CommandScript::parse(text, &problem));
    QCOMPARE(problem.line, 5);
    QCOMPARE(problem.text, QString("sap-free line follows"));

    const auto commands = CommandScript::parse("SAP 4, 0, -1200 \t// x\nSTAP 4, 0 \n  \n", nullptr);
    QVERIFY(commands);
    QCOMPARE(commands->size(), 2);
    QCOMPARE(int(commands->at(0).command), 5);
    QCOMPARE(commands->at(0).value, -1200);
    QCOMPARE(int(commands->at(1).command), 7);
    QCOMPARE(commands->at(1).line, 2);
}

// Each row is one bad line: a type of 256, a value one past the largest 32-bit int, a SAP without
// its value, a mnemonic other than SAP or STAP, and a STAP given a third field.
void TestCommandScript::rejected_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("type too large") << QByteArray("SAP 256, 0, 1");
    QTest::newRow("value too large") << QByteArray("SAP 4, 0, 2147483648");
    QTest::newRow("missing value") << QByteArray("SAP 4, 0");
    QTest::newRow("other mnemonic") << QByteArray("GAP 4, 0");
    QTest::newRow("STAP with value") << QByteArray("STAP 4, 0, 5");
}

void TestCommandScript::rejected()
{
    QFETCH(QByteArray, line);
    CommandScript::Problem problem;
    // A valid STAP goes first, so the reported line must be 2. This shows that the error counts
    // lines rather than always naming the first one.
    QVERIFY(!CommandScript::parse("STAP 1, 0\n" + line + "\n", &problem));
    QCOMPARE(problem.line, 2);
}

void TestCommandScript::lineEnds_data()
{
    QTest::addColumn<QByteArray>("text");
    const QByteArray lines[] = {"// header", "SAP 4, 0, 1500 \t// max ramp velocity", "STAP 4, 0 ",
                                "// the next line counts too", "SAP 11, 0, 700"};
    for (const char* end : {"\n", "\r\n", "\r"}) {
        QByteArray text;
        for (const QByteArray& line : lines)
            text += line + end;
        // The row name comes from the ending itself: a CR followed by the terminating NUL is "CR",
        // and a CR followed by LF is "CRLF".
        QTest::addRow("%s", end[0] == '\r' ? (end[1] ? "CRLF" : "CR") : "LF") << text;
        QTest::addRow("%s after a BOM", end[0] == '\r' ? (end[1] ? "CRLF" : "CR") : "LF")
            << "\xEF\xBB\xBF" + text;
    }
    // A CR inside a comment ends the comment: the command after it is still read.
    QTest::newRow("CR hidden in a comment")
        << QByteArray("// header\nSAP 4, 0, 1500\nSTAP 4, 0\n// note\rSAP 11, 0, 700\n");
}

void TestCommandScript::lineEnds()
{
    QFETCH(QByteArray, text);
    CommandScript::Problem problem;
    const auto commands = CommandScript::parse(text, &problem);
    QVERIFY2(commands, qPrintable(problem.text));
    QCOMPARE(commands->size(), 3);
    QCOMPARE(commands->at(0).value, 1500);
    QCOMPARE(int(commands->at(1).command), 7);
    QCOMPARE(int(commands->at(2).type), 11);
    QCOMPARE(commands->at(2).line, 5);
}

// A control byte, a tab and an escape sequence come first, then 2000 'x's. The problem text shows
// non-printable bytes as \xNN, is cut to exactly MessageWidth characters, and ends in "...".
void TestCommandScript::problemQuoted()
{
    CommandScript::Problem problem;
    QVERIFY(!CommandScript::parse(QByteArray("SAP\x01 4\t0 \x1b[31m") + QByteArray(2000, 'x'),
                                  &problem));
    QCOMPARE(problem.line, 1);
    QVERIFY(problem.text.startsWith("SAP\\x01 4\\x090 \\x1b[31mxxx"));
    QCOMPARE(problem.text.size(), CommandScript::MessageWidth);
    QVERIFY(problem.text.endsWith("..."));
}

QTEST_GUILESS_MAIN(TestCommandScript)
#include "tst_commandscript.moc"
