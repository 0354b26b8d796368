// SPDX-License-Identifier: GPL-3.0-or-later
#include "module/settingscomparison.h"

#include "link/serialusbcommandhandler.h"

#include <algorithm>

SettingsComparison::SettingsComparison(QObject* parent)
    : QAbstractTableModel(parent)
{}

FileOutcome SettingsComparison::load(SerialUSBCommandHandler& handler, const QString& path)
{
    // The reset begins before the table is cleared, and each return below ends it, so a failed
    // load leaves views showing an empty table.
    beginResetModel();
    table.clear();
    missing.clear();
    QList<SettingsFile::Setting> fromFile;
    FileOutcome read = SettingsFile::readFile(path, &fromFile);
    if (!read) {
        endResetModel();
        return read;
    }
    // Kept before the module is read, so even a failed comparison still reports the keys the file
    // lacks.
    missing = read.skipped;
    const QList<SettingsFile::Reading> fromModule = SettingsFile::readEach(handler);
    // The comparison fails only when the module gave no value at all; partial readings become rows
    // whose module value is unknown.
    const bool anyValue = std::any_of(fromModule.begin(), fromModule.end(),
                                      [](const auto& reading) { return bool(reading.value); });
    if (!anyValue) {
        endResetModel();
        return {FileOutcome::Failed,
                QStringLiteral("cannot read the module: %1")
                    .arg(fromModule.isEmpty() ? QString() : fromModule.first().failure),
                missing};
    }
    for (const auto& setting : fromFile) {
        // Each file setting comes from the settings-file order, which readEach covers entry for
        // entry, so the search finds a reading for it.
        const auto held = std::find_if(fromModule.begin(), fromModule.end(),
                                       [&](const auto& m) { return m.entry == setting.entry; });
        Row row{setting.entry, held->value, held->failure, setting.value, false};
        // Rows start ticked exactly when they differ, so an agreeing row starts unticked, and
        // setData() never ticks it later.
        row.ticked = row.differs();
        table.append(row);
    }
    endResetModel();
    return {FileOutcome::Done, {}, missing};
}

FileOutcome SettingsComparison::compare(SerialUSBCommandHandler& handler,
                                        const QList<SettingsFile::Setting>& values)
{
    beginResetModel();
    table.clear();
    missing.clear();
    for (const auto& setting : values) {
        // The link is not checked first: an unanswered exchange leaves the module value empty with
        // its failure text, so every given value still becomes a row.
        const ExchangeResult held =
            handler.exchange(zeva::CommandGet, std::uint8_t(setting.entry->number), 0, 0);
        Row row{setting.entry,
                held.isAnswered() ? std::optional<std::int32_t>(held.value()) : std::nullopt,
                held.failureText(), setting.value, false};
        row.ticked = row.differs();
        table.append(row);
    }
    endResetModel();
    return {};
}

FileOutcome SettingsComparison::apply(SerialUSBCommandHandler& handler,
                                      QList<SettingsFile::Setting>* written) const
{
    // The rows stand in the settings file's order, which is the order they are written in.
    QList<SettingsFile::Setting> values;
    // Only ticked rows are sent, and the keys the file lacked are passed on so the outcome still
    // names them.
    for (const Row& row : table)
        if (row.ticked)
            values.append({row.entry, row.file});
    return SettingsFile::write(handler, values, missing, written);
}

int SettingsComparison::unknown() const
{
    return int(std::count_if(table.begin(), table.end(), [](const Row& r) { return !r.module; }));
}

int SettingsComparison::differing() const
{
    return int(std::count_if(table.begin(), table.end(), [](const Row& r) { return r.differs(); }));
}

QStringList SettingsComparison::tickedKeys() const
{
    QStringList keys;
    for (const Row& row : table)
        if (row.ticked)
            keys << SettingsFile::keyPath(row.entry);
    return keys;
}

int SettingsComparison::rowCount(const QModelIndex& parent) const
{
    // A flat table: a valid parent has no children.
    return parent.isValid() ? 0 : int(table.size());
}

int SettingsComparison::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Columns;
}

QVariant SettingsComparison::data(const QModelIndex& index, int role) const
{
    // An index past the last row yields an empty value rather than reading out of range.
    if (!index.isValid() || index.row() >= table.size())
        return {};
    const Row& row = table[index.row()];
    // The check box shows only on differing rows; agreeing rows return no check state, which
    // matches flags() and setData().
    if (role == Qt::CheckStateRole && index.column() == Tick && row.differs())
        return row.ticked ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::TextAlignmentRole &&
        (index.column() == ModuleValue || index.column() == FileValue))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    // The reason saved in unknownBecause is shown only where the module's value is missing.
    if (role == Qt::ToolTipRole && index.column() == ModuleValue && !row.module)
        return tr("the module did not report this value: %1").arg(row.unknownBecause);
    if (role == Qt::ToolTipRole && index.column() == Tick)
        return !row.module     ? tr("the module's value is unknown: ticked rows are written")
               : row.differs() ? tr("differs: ticked rows are written to the module")
                               : tr("the module already holds this value");
    // Any role not handled above gets an empty value.
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Tick:
        // "?" marks an unknown module value, "≠" a differing one and "=" an agreeing one, the same
        // order as differs() tests them.
        return !row.module     ? QStringLiteral("?")
               : row.differs() ? QStringLiteral("≠")
                               : QStringLiteral("=");
    case Group:
        return QString::fromLatin1(row.entry->group);
    case Key:
        return QString::fromLatin1(row.entry->key);
    case ModuleValue:
        // An unknown value shows the translated word instead of a number.
        return row.module ? QVariant(*row.module) : QVariant(tr("unknown"));
    case FileValue:
        return row.file;
    default:
        return {};
    }
}

QVariant SettingsComparison::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Tick:
        return tr("Write");
    case Group:
        return tr("Group");
    case Key:
        return tr("Key");
    case ModuleValue:
        return tr("Module");
    case FileValue:
        return tr("File");
    default:
        return {};
    }
}

Qt::ItemFlags SettingsComparison::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only differing rows can be checked, which with setData() keeps agreeing rows unticked.
    if (index.column() == Tick && table[index.row()].differs())
        result |= Qt::ItemIsUserCheckable;
    return result;
}

bool SettingsComparison::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != Tick || role != Qt::CheckStateRole)
        return false;
    Row& row = table[index.row()];
    // A row that agrees refuses the change, so only differing or unknown rows can be ticked.
    if (!row.differs())
        return false;
    // Any state other than Checked, partial included, unticks the row.
    row.ticked = value.toInt() == Qt::Checked;
    // Only the check state is announced as changed; the text columns stay the same.
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}
