// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/chart.h"

Chart::Chart(char motorBank, char typeNumber, const QString& name)
    : m_motorBank(motorBank)
    , m_typeNumber(typeNumber)
    , m_name(name)
{}

void Chart::setCapacity(int n)
{
    m_capacity = n;
    trim();
}

void Chart::addValue(double value)
{
    m_values.append(value);
    ++m_added;
    trim();
}

void Chart::trim()
{
    // A negative capacity counts as 0 and empties the list; m_added is left alone, so dropped
    // samples still count.
    while (m_values.size() > qMax(m_capacity, 0))
        m_values.removeFirst();
}
