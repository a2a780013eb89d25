#pragma once

#include "analysisheader.h"

#include <QVector>

// A plausible stand-in for the monitor's own analysis of one fetal heart
// rate trace (16 samples a second, 0 = signal loss), good enough that the
// criteria table agrees with the page: analysis time, signal loss and the
// baseline are computed exactly; episodes and variability are simple
// epoch-based estimates.
struct TraceAnalysis
{
    FetusCriteria criteria;
    int overallResult = 0;              // 1 normal, 2 abnormal, 0 undecided
    QVector<AnalysisEvent> events;      // trace colour changes, in time order
    QVector<int> movementSamples;       // where a movement mark belongs
};

TraceAnalysis analyseTrace(const QVector<float> &fhr);
