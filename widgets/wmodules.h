// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Ui {
class WModules;
}

// Every module on the line beside one settings file: a row per module with the parameters that
// differ (module's value → file's), ticked where any does; Write sends the file to each ticked
// module in turn and shows each module's outcome in its row.
class WModules : public QDialog
{
    Q_OBJECT

public:
    struct Row
    {
        int address = 0;
        bool read = false;       // compared: the module answered every read
        QStringList differences; // "MaxCurrent (6): 1300 → 2000"
        QString text;            // the comparison said in words, or why it failed
    };
    // Writes the file to the module at address; its outcome in words.
    using Writer = std::function<QString(int address)>;

    WModules(const QList<Row>& rows, const QString& fileName, Writer writer,
             QWidget* parent = nullptr);
    ~WModules() override;

    // The addresses ticked now.
    QList<int> ticked() const;

private slots:
    void on_btnWrite_clicked();
    void on_btnClose_clicked();

private:
    std::unique_ptr<Ui::WModules> ui;
    QList<Row> rows;
    Writer writer;
};
