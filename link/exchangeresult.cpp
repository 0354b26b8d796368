// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/exchangeresult.h"

#include "link/zevaframe.h"

ExchangeResult ExchangeResult::replied(const ZEVAUSBReply& reply,
                                       std::chrono::steady_clock::time_point arrivedAt)
{
    ExchangeResult result(reply.status() == zeva::StatusOk ? Outcome::Answered : Outcome::Refused);
    result.m_reply = reply;
    result.m_arrivedAt = arrivedAt;
    return result;
}

QString ExchangeResult::failureText() const
{
    switch (m_outcome) {
    case Outcome::Answered:
        return {};
    case Outcome::Refused:
        return QStringLiteral("the module refused it with status %1").arg(status());
    case Outcome::NoAnswer:
        return QStringLiteral("no answer from the module");
    case Outcome::Interrupted:
        return QStringLiteral("interrupted");
    case Outcome::LinkClosed:
        break;
    }
    return m_lost ? QStringLiteral("connection lost")
                  : QStringLiteral("the module is not connected");
}

QString ExchangeResult::failureReading(int type) const
{
    return QStringLiteral("reading parameter %1: %2").arg(type).arg(failureText());
}

QString ExchangeResult::failureWriting(int type, std::int32_t value) const
{
    return QStringLiteral("writing parameter %1 = %2: %3").arg(type).arg(value).arg(failureText());
}
