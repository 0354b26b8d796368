// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/diagnostic.h"

#include <QDebug>
#include <QLoggingCategory>

// Whether this kind is enabled is decided once, here. From then on every operator<< on a disabled
// line returns at once, so nothing is formatted.
Diagnostic::Diagnostic(QtMsgType type)
    : m_type(type)
    , m_enabled(isEnabled(type))
{}

bool Diagnostic::isEnabled(QtMsgType type)
{
    // Fatal lines are never switched off.
    return type == QtFatalMsg || QLoggingCategory::defaultCategory()->isEnabled(type);
}

Diagnostic::~Diagnostic()
{
    if (!m_enabled)
        return;
    // nospace() keeps the trailing space that every item carries.
    switch (m_type) {
    // There is no default case: a message type outside these five is composed but written nowhere.
    case QtDebugMsg:
        qDebug().noquote().nospace() << m_line;
        break;
    case QtInfoMsg:
        qInfo().noquote().nospace() << m_line;
        break;
    case QtWarningMsg:
        qWarning().noquote().nospace() << m_line;
        break;
    case QtCriticalMsg:
        qCritical().noquote().nospace() << m_line;
        break;
    case QtFatalMsg:
        // The line goes through "%s" so that a '%' inside it is not read as a format directive.
        qFatal("%s", qUtf8Printable(m_line));
        break;
    }
}

Diagnostic& Diagnostic::operator<<(const char* text)
{
    if (!m_enabled)
        return *this;
    m_line += QString::fromUtf8(text) + QLatin1Char(' ');
    return *this;
}

Diagnostic& Diagnostic::operator<<(const QString& value)
{
    if (!m_enabled)
        return *this;
    // For example, << "value" << QString("a") << 3 composes: value "a" 3, with a trailing space.
    m_line += QLatin1Char('"') + value + QLatin1String("\" ");
    return *this;
}

Diagnostic& Diagnostic::operator<<(int number)
{
    if (!m_enabled)
        return *this;
    m_line += QString::number(number) + QLatin1Char(' ');
    return *this;
}
