// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "module/fileoutcome.h"
#include "module/settingsfile.h"

#include <QAbstractTableModel>
#include <QList>

#include <optional>

class SerialUSBCommandHandler;

// A settings file side by side with the module: one row per key the file holds, with the
// module's value and the file's. Rows that differ are ticked, and only ticked rows are written;
// rows that agree cannot be ticked. A value the module did not report is unknown: its row counts
// as differing and can be ticked.
class SettingsComparison : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        Tick,
        Group,
        Key,
        ModuleValue,
        FileValue,
        Columns
    };

    struct Row
    {
        const AxisParameterCatalogue::Entry* entry;
        std::optional<std::int32_t> module; // none: the module's value is unknown
        QString unknownBecause;
        std::int32_t file;
        bool ticked;
        bool differs() const { return !module || *module != file; }
    };

    explicit SettingsComparison(QObject* parent = nullptr);

    // Reads the file (nothing is sent for a file that cannot serve) and every value the module
    // reports; fails only when it reports none.
    FileOutcome load(SerialUSBCommandHandler& handler, const QString& path);
    // The same for values that come from elsewhere (suggested gains): every one is a row.
    FileOutcome compare(SerialUSBCommandHandler& handler,
                        const QList<SettingsFile::Setting>& values);
    // Writes the ticked rows, each with its read-back, in the order of the settings file;
    // written, when given, receives what the module took.
    FileOutcome apply(SerialUSBCommandHandler& handler,
                      QList<SettingsFile::Setting>* written = nullptr) const;

    const QList<Row>& rows() const { return table; }
    int differing() const;
    QStringList tickedKeys() const;
    // Rows whose module value is unknown.
    int unknown() const;
    // The keys the file lacks, as group/key.
    const QStringList& skipped() const { return missing; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

private:
    QList<Row> table;
    QStringList missing;
};
