#pragma once

#include "analysisheader.h"

#include <QByteArray>
#include <QVector>

// What goes into one analysis header blob; index 0 is fetus 1.
struct AnalysisHeaderContent
{
    int analysedFetusCount = 1;
    int overallResult[2] = {0, 0};
    FetusCriteria criteria[2];
    QVector<AnalysisEvent> events[2];   // at most 300 each are written
};

// The 5120-byte blob; regions the reader does not interpret stay 0.
QByteArray writeAnalysisHeader(const AnalysisHeaderContent &content);
