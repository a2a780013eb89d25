#pragma once

#include <QByteArray>
#include <QVector>

// Per-fetus criteria block of the analysis header: 34 words, reserved ones
// included, in stored order.
struct FetusCriteria
{
    float analysisTime = 0;
    int analysisTimeStatus = 0;
    float signalLoss = 0;
    int signalLossStatus = 0;
    float baselineFhr = 0;
    int baselineFhrStatus = 0;
    int reserved24 = 0;
    int reserved28 = 0;
    int accelerations = 0;
    int accelerationsStatus = 0;
    int decelerations = 0;
    int decelerationsStatus = 0;
    int significantDecelerations = 0;
    int significantDecelerationsStatus = 0;
    int highVariability = 0;
    int highVariabilityStatus = 0;
    int lowVariability = 0;
    int lowVariabilityStatus = 0;
    int sinusoidalRhythm = 0;
    int sinusoidalRhythmStatus = 0;
    float ltvMs = 0;
    float ltvBpm = 0;
    int ltvStatus = 0;
    float oscillationFrequency = 0;
    int oscillationFrequencyStatus = 0;
    float stvMs = 0;
    float stvBpm = 0;
    int stvStatus = 0;
    float movementFrequency = 0;
    int movementFrequencyStatus = 0;
    int reserved120 = 0;
    int reserved124 = 0;
    int reserved128 = 0;
    int reserved132 = 0;
};

struct AnalysisEvent
{
    int eventTime = 0;   // in units of 60 samples
    int eventCode = 0;
};

// Read-only view over the monitor's analysis header blob (recordHdr). Fields
// beyond the end of the blob read as 0; the reader never fails.
class AnalysisHeader
{
public:
    explicit AnalysisHeader(const QByteArray &recordHdr);

    bool isEmpty() const;
    int readInt32(int offset) const;
    float readFloat32(int offset) const;
    int analysedFetusCount() const;
    int overallResult(int fetus) const;
    FetusCriteria fetusCriteria(int fetus) const;
    QVector<AnalysisEvent> events(int fetus) const;

private:
    QByteArray m_blob;   // implicitly shared: no copy of the bytes
};
