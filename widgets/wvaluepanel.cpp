#include "widgets/wvaluepanel.h"

#include "link/diagnostic.h"
#include "panel/axisparametercatalogue.h"

#include <QAbstractSpinBox>
#include <QGroupBox>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVariant>

namespace {

// The mark of a field that cannot show what the module holds, kept on the widget itself.
const char* const MarkedProperty = "vureModuleValueOutOfRange";
const char* const PlainToolTipProperty = "vurePlainToolTip";
const char* const WatchedProperty = "vureMarkWatched";

void clearMark(QWidget* field)
{
    if (!field->property(MarkedProperty).toBool())
        return;
    field->setProperty(MarkedProperty, false);
    field->setToolTip(field->property(PlainToolTipProperty).toString());
    field->setStyleSheet(QString());
}

// True when the field was not marked before: live values would otherwise warn on every poll.
bool mark(QWidget* field, const QString& why)
{
    const QString plain = field->toolTip();
    field->setToolTip(why);
    if (field->property(MarkedProperty).toBool())
        return false;
    field->setProperty(PlainToolTipProperty, plain);
    field->setProperty(MarkedProperty, true);
    field->setStyleSheet(QStringLiteral("background-color: #ffd27f; color: black;"));
    return true;
}

void warnOutOfRange(char type, int value, const QString& range)
{
    Diagnostic(QtWarningMsg) << "parameter" << int(quint8(type)) << "holds" << value
                             << "on the module, which its field cannot show (" << range
                             << "): shown as near as it can, not written back";
}

} // namespace

WValuePanel::WValuePanel(QWidget* parent)
    : QWidget(parent)
{}

void WValuePanel::readValues(const QString& title, std::initializer_list<char> types)
{
    Diagnostic() << title << "::updateValues()";
    for (char type : types)
        emit requestValue(motorBank, type);
}

void WValuePanel::describe(QWidget* field, char type)
{
    const auto* entry = AxisParameterCatalogue::find(quint8(type));
    if (!entry)
        return;
    QString text =
        QStringLiteral("%1: parameter %2")
            .arg(QString::fromLatin1(*entry->shownAs ? entry->shownAs : entry->name).trimmed())
            .arg(entry->number);
    if (entry->hasRange)
        text += QStringLiteral(", %1 to %2").arg(entry->minimum).arg(entry->maximum);
    if (entry->step > 1)
        text += QStringLiteral(", steps of %1").arg(entry->step);
    field->setToolTip(text);
    if (field->property(MarkedProperty).toBool())
        field->setProperty(PlainToolTipProperty, text);
}

void WValuePanel::addLiveField(QSpinBox* field)
{
    // Read-only rather than disabled: a disabled box greys its text and cannot be read well.
    field->setEnabled(true);
    field->setReadOnly(true);
    field->setButtonSymbols(QAbstractSpinBox::NoButtons);
    field->setFocusPolicy(Qt::ClickFocus);
    field->setProperty("vureLive", true);
    liveFields << field;
}

void WValuePanel::setLiveStale(bool stale)
{
    if (stale == liveStale)
        return;
    liveStale = stale;
    for (QSpinBox* field : liveFields) {
        if (field->property(MarkedProperty).toBool())
            continue; // the out-of-range mark says more
        field->setStyleSheet(stale ? QStringLiteral("color: #9a9a9a; font-style: italic;")
                                   : QString());
        if (stale) {
            field->setProperty(PlainToolTipProperty, field->toolTip());
            field->setToolTip(tr("no data: the link is closed"));
        } else {
            field->setToolTip(field->property(PlainToolTipProperty).toString());
        }
    }
}

void WValuePanel::showValue(QSpinBox* box, char type, int value)
{
    if (!box->property(WatchedProperty).toBool()) {
        box->setProperty(WatchedProperty, true);
        // Any value that reaches the box afterwards, typed or received, is one it can show.
        connect(box, &QSpinBox::valueChanged, box, [box] { clearMark(box); });
    }
    if (value >= box->minimum() && value <= box->maximum()) {
        clearMark(box);
        const Echo echo;
        box->setValue(value);
        return;
    }
    {
        const QSignalBlocker quiet(box);
        box->setValue(value);
    }
    const QString range = QStringLiteral("%1 to %2").arg(box->minimum()).arg(box->maximum());
    if (mark(box, tr("the module holds %1; this field shows %2").arg(value).arg(range)))
        warnOutOfRange(type, value, range);
}

void WValuePanel::showChecked(QGroupBox* box, char type, int value)
{
    if (!box->property(WatchedProperty).toBool()) {
        box->setProperty(WatchedProperty, true);
        connect(box, &QGroupBox::toggled, box, [box] { clearMark(box); });
    }
    if (value == 0 || value == 1) {
        clearMark(box);
        const Echo echo;
        box->setChecked(value != 0);
        return;
    }
    {
        const QSignalBlocker quiet(box);
        box->setChecked(true);
    }
    const QString range = QStringLiteral("0 or 1");
    if (mark(box, tr("the module holds %1; this switch shows %2").arg(value).arg(range)))
        warnOutOfRange(type, value, range);
}
