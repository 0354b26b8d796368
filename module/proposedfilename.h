// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The name a save dialog proposes: the moment of asking and what is saved,
// "yyyyMMdd_hh.mm.ss_<suffix>", in a remembered folder or the working folder ("./").
class ProposedFileName
{
public:
    static QString in(const QString& folder, const QString& suffix);
};
