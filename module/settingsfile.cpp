// SPDX-License-Identifier: GPL-3.0-or-later
#include "module/settingsfile.h"

#include "link/diagnostic.h"
#include "link/serialusbcommandhandler.h"
#include "module/axisparametercatalogue.h"
#include "module/commandscript.h"
#include "module/filecommit.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QStringDecoder>

namespace {

using Setting = SettingsFile::Setting;

// Why a file cannot serve as settings, or an empty text when it can.
QString unreadableReason(const QString& path, const QSettings& settings)
{
    // Existence and kind are tested before opening, so the reason names what is wrong rather than
    // a generic open error.
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("no such file");
    if (!info.isFile())
        return QStringLiteral("not a file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    // The settings class drops bytes that are not UTF-8 without a word: "5\xe9" would read as 5.
    // It also takes the last of two values of one key, which cannot be what was meant.
    int lineNumber = 0;
    // Keys before any section header count under General, the group QSettings gives them.
    QString group = QStringLiteral("General");
    QHash<QString, int> keys; // group/key, the line that first gave it
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        ++lineNumber;
        // A fresh decoder per line, so an error is tied to the line that holds it and does not
        // carry into the next.
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString decoded = QString(decoder.decode(line)).trimmed();
        if (decoder.hasError())
            return QStringLiteral("line %1 is not UTF-8 text: %2")
                .arg(lineNumber)
                .arg(CommandScript::quoted(line.trimmed()));
        // Blank lines and lines starting with ';' or '#' are comments and are passed over.
        if (decoded.isEmpty() || decoded.startsWith(QLatin1Char(';')) ||
            decoded.startsWith(QLatin1Char('#')))
            continue;
        // Example: "[motion]" sets the group to "motion" for the key lines that follow, until the
        // next header.
        if (decoded.startsWith(QLatin1Char('[')) && decoded.endsWith(QLatin1Char(']'))) {
            group = decoded.mid(1, decoded.size() - 2).trimmed();
            continue;
        }
        const qsizetype equals = decoded.indexOf(QLatin1Char('='));
        // No '=' gives -1 and an empty key gives 0; both lines are passed over rather than
        // refused.
        if (equals <= 0)
            continue;
        // Example: under "[motion]", " speed = 5" records "motion/speed" at its line; a second
        // speed line in that group is refused, naming both lines.
        const QString key = group + QLatin1Char('/') + decoded.left(equals).trimmed();
        if (const auto first = keys.constFind(key); first != keys.constEnd())
            return QStringLiteral("the key %1 is given twice (lines %2 and %3)")
                .arg(key)
                .arg(*first)
                .arg(lineNumber);
        keys.insert(key, lineNumber);
    }
    // The line scan does not judge key names; at least one catalogue key must be present through
    // the QSettings lookup.
    for (const auto* entry : AxisParameterCatalogue::settingsFileOrder())
        if (settings.contains(SettingsFile::keyPath(entry)))
            return {};
    return QStringLiteral("it holds none of the settings");
}

} // namespace

std::optional<std::int32_t> SettingsFile::strictValue(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    // i is where the digits start, after an optional sign.
    int i = text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-') ? 1 : 0;
    // A lone "+" or "-" has no digits and is refused.
    if (i == text.size())
        return std::nullopt;
    // Only digits may follow, so " 5", "0x10", "1e3" and "5.0" are all refused before any
    // conversion.
    for (int j = i; j < text.size(); ++j)
        if (text[j] < QLatin1Char('0') || text[j] > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    // ok is false for digit strings too long for 64 bits; within that, "2147483648" parses but is
    // above INT32_MAX and is refused, while "-2147483648" is kept.
    if (!ok || value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return std::int32_t(value);
}

QString SettingsFile::keyPath(const AxisParameterCatalogue::Entry* entry)
{
    // Example: group "motion" and key "speed" give "motion/speed", the form QSettings uses for a
    // key inside an INI section.
    return QLatin1String(entry->group) + QLatin1Char('/') + QLatin1String(entry->key);
}

QList<SettingsFile::Reading> SettingsFile::readEach(SerialUSBCommandHandler& handler)
{
    QList<Reading> readings;
    for (const auto* entry : AxisParameterCatalogue::settingsFileOrder()) {
        // Checked for each entry, so a link lost partway gives a reading with a failure for each
        // remaining entry instead of an exchange on a closed device.
        if (!handler.isDeviceOpen()) {
            Diagnostic() << "could not receive parameter " << QString::number(entry->number)
                         << " from module!";
            readings.append({entry, std::nullopt, handler.notOpen().failureText()});
            continue;
        }
        const ExchangeResult result =
            handler.exchange(zeva::CommandGet, std::uint8_t(entry->number), 0, 0);
        if (result.isAnswered()) {
            // An answered reading has an empty failure.
            readings.append({entry, result.value(), {}});
            Diagnostic() << QString::fromLatin1(entry->key) << " = "
                         << QString::number(result.value());
        } else {
            readings.append({entry, std::nullopt, result.failureText()});
        }
    }
    return readings;
}

FileOutcome SettingsFile::readModule(SerialUSBCommandHandler& handler, QList<Setting>* values)
{
    QString failure;
    int failed = 0;
    // Every entry is read whatever happened to the others, so the message counts all that failed.
    for (const Reading& reading : readEach(handler)) {
        if (reading.value) {
            values->append({reading.entry, *reading.value});
            continue;
        }
        // The post-increment keeps the text of the first failure only.
        if (failed++ == 0)
            failure = QStringLiteral("parameter %1 (%2): %3")
                          .arg(reading.entry->number)
                          .arg(keyPath(reading.entry), reading.failure);
    }
    // values still holds the settings that were read; exportTo stops before using them.
    if (failed > 0)
        return {FileOutcome::Failed,
                QStringLiteral("%1 of %2 settings not read, first %3")
                    .arg(failed)
                    .arg(AxisParameterCatalogue::settingsFileOrder().size())
                    .arg(failure),
                {}};
    return {};
}

FileOutcome SettingsFile::exportTo(SerialUSBCommandHandler& handler, const QString& path)
{
    // Every value first: the file changes only when all of them are known.
    QList<Setting> values;
    const FileOutcome read = readModule(handler, &values);
    if (!read) {
        return FileOutcome::exportFailed(read.message +
                                         QStringLiteral("; %1 left as it was").arg(path));
    }

    QString error;
    const bool written = FileCommit::write(
        path, true,
        [&values](const QString& temporaryPath, QString* fillError) {
            // Values are set in settings-file order; sync() writes them out, and status() is
            // checked only after it, so a write error is seen.
            QSettings settings(temporaryPath, QSettings::IniFormat);
            for (const auto& value : values)
                settings.setValue(keyPath(value.entry), value.value);
            settings.sync();
            if (settings.status() != QSettings::NoError) {
                *fillError = settings.status() == QSettings::FormatError
                                 ? QStringLiteral("the existing file is not a settings file")
                                 : QStringLiteral("cannot write");
                return false;
            }
            return true;
        },
        &error);
    if (!written) {
        return FileOutcome::exportFailed(QStringLiteral("cannot write %1: %2").arg(path, error));
    }
    return {};
}

FileOutcome SettingsFile::readFile(const QString& path, QList<Setting>* values)
{
    // Opened before the check because unreadableReason() uses it to look for catalogue keys.
    QSettings settings(path, QSettings::IniFormat);
    // An unreadable or empty file would otherwise write 0 into every parameter of the module.
    const QString reason = unreadableReason(path, settings);
    if (!reason.isEmpty()) {
        Diagnostic(QtWarningMsg) << "cannot import settings from" << path << reason;
        return {FileOutcome::BadFile, QStringLiteral("%1: %2").arg(path, reason), {}};
    }
    // Every value is checked before the first one is used.
    QStringList skipped;
    for (const auto* entry : AxisParameterCatalogue::settingsFileOrder()) {
        // A missing key is not an error: it is collected, left out of values and reported in the
        // outcome.
        if (!settings.contains(keyPath(entry))) {
            skipped << keyPath(entry);
            continue;
        }
        // The value is taken as text so strictValue() sees exactly what the file holds rather than
        // a lenient conversion.
        const QString text = settings.value(keyPath(entry)).toString();
        const auto value = strictValue(text);
        if (!value) {
            const QString message =
                QStringLiteral("%1: %2 is not a 32-bit integer: \"%3\"")
                    .arg(path, keyPath(entry), CommandScript::quoted(text.toUtf8()));
            Diagnostic(QtWarningMsg) << "cannot import settings:" << message;
            // Cleared so a refused file hands back no partial list; nothing has been sent by then.
            values->clear();
            return {FileOutcome::BadFile, message, {}};
        }
        values->append({entry, *value});
    }
    // The warnings for missing keys are logged only once the whole file has passed.
    for (const QString& key : skipped)
        Diagnostic(QtWarningMsg) << "skipped" << key << "missing in the file";
    return {FileOutcome::Done, {}, skipped};
}

FileOutcome SettingsFile::importFrom(SerialUSBCommandHandler& handler, const QString& path)
{
    QList<Setting> values;
    FileOutcome read = readFile(path, &values);
    if (!read)
        return read;
    // The skipped keys go on into the write so its outcome still names them.
    return write(handler, values, read.skipped);
}

FileOutcome SettingsFile::write(SerialUSBCommandHandler& handler, const QList<Setting>& values,
                                const QStringList& skipped, QList<Setting>* written)
{
    QStringList failures;
    for (const auto& value : values) {
        const auto* entry = value.entry;
        // Checked for each value: once the link closes, each remaining step becomes a notOpen()
        // result and counts as a failure.
        const bool linkOpen = handler.isDeviceOpen();
        if (!linkOpen)
            Diagnostic() << "could not set parameter " << QString::number(entry->number);
        const ExchangeResult step =
            linkOpen
                ? handler.exchange(zeva::CommandSet, std::uint8_t(entry->number), 0, value.value)
                : handler.notOpen();
        // The status is logged whenever a reply came back.
        if (const auto& reply = step.reply())
            Diagnostic() << QString::fromLatin1(entry->key) << " = " << QString::number(value.value)
                         << "(" << QString::number(qint8(reply->status())) << ")";
        QString failure = step.failureText();
        if (step.isAnswered()) {
            // The read-back is what the panels show; without it the write is not known to hold,
            // and a module that answered the write but holds another value did not take it.
            const ExchangeResult readBack = handler.read(0, char(entry->number));
            if (!readBack.isAnswered())
                failure = QStringLiteral("read-back: ") + readBack.failureText();
            else if (readBack.value() != value.value)
                failure = QStringLiteral("wrote %1, the module holds %2")
                              .arg(value.value)
                              .arg(readBack.value());
            if (written)
                written->append({entry, readBack.isAnswered() ? readBack.value() : step.value()});
        }
        // The loop goes on after a failure, so every value is attempted and each failure is named.
        if (!failure.isEmpty())
            failures << QStringLiteral("%1 (%2): %3")
                            .arg(QLatin1String(entry->name))
                            .arg(entry->number)
                            .arg(failure);
    }
    if (!failures.isEmpty()) {
        // Example: 2 failures out of 20 values give "2 of 20 settings not written: " followed by
        // each failure as name (number): reason, joined by "; ".
        const QString message = QStringLiteral("%1 of %2 settings not written: %3")
                                    .arg(failures.size())
                                    .arg(values.size())
                                    .arg(failures.join(QStringLiteral("; ")));
        Diagnostic(QtWarningMsg) << "import failed:" << message;
        return {FileOutcome::Failed, message, skipped};
    }
    return {FileOutcome::Done, {}, skipped};
}
