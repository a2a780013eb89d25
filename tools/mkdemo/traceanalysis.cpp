/*
 * Turns one heart rate trace into criteria, a verdict, colour changes and movement marks. The
 * median of the present samples becomes the baseline, the trace is reduced to one median per
 * 60-sample epoch, and runs of epochs far from that baseline become accelerations and
 * decelerations. Variability is then measured on the epochs outside decelerations, thresholds turn
 * the numbers into statuses, and some of those decide the verdict. Last, the episodes and
 * signal-loss gaps are merged into one sorted list of events. Zero stands for a missing value in
 * samples and epochs alike, so each step has to skip it.
 */
#include "traceanalysis.h"

#include <QtMath>

#include <algorithm>
#include <numeric>

namespace {

constexpr int SamplesPerSecond = 16;
constexpr int SamplesPerMinute = 60 * SamplesPerSecond;
constexpr int EpochSamples = 60;   // the unit of event times: 3.75 s
// 960 / 60 = 16 epochs, so a minute is a whole number of epochs and minute windows never split
// one.
constexpr int EpochsPerMinute = SamplesPerMinute / EpochSamples;

// Trace colours by event code.
constexpr int ColourNormal = -251;
constexpr int ColourAcceleration = -250;
constexpr int ColourDeceleration = -253;
constexpr int ColourSignificantDeceleration = -254;
constexpr int ColourSignalLoss = -252;

// CriterionStatus marks.
constexpr int StatusUncertain = 1;
// The numbers are not ordered by severity (a warning is 4, bad is 3), so compare statuses for
// equality and not with less or greater.
constexpr int StatusGood = 2;
constexpr int StatusBad = 3;
constexpr int StatusWarning = 4;
constexpr int StatusAlarm = 5;

// Both ends are inclusive: the length is last - first + 1.
struct Episode
{
    int first = 0;   // epoch index
    int last = 0;
    // A magnitude, positive for accelerations and decelerations alike; signal-loss gaps leave it
    // at 0.
    float extreme = 0;   // largest distance from the baseline, bpm
};

// Takes a copy because nth_element reorders it. With an even count the upper of the two middle
// values is returned: 120, 130, 140, 150 give 140.
float median(QVector<float> values)
{
    if (values.isEmpty())
        return 0;
    const auto middle = values.begin() + values.size() / 2;
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Median of the non-zero samples of each epoch (robust against the halved
// and doubled counts of a tracking monitor); 0 when less than half is present.
QVector<float> epochMedians(const QVector<float> &fhr)
{
    // Only whole epochs count. Of 1000 samples 960 make 16 epochs and the last 40 are ignored.
    QVector<float> medians(fhr.size() / EpochSamples, 0.0f);
    QVector<float> epoch;
    epoch.reserve(EpochSamples);
    for (int e = 0; e < medians.size(); ++e) {
        epoch.clear();
        for (int i = e * EpochSamples; i < (e + 1) * EpochSamples; ++i)
            if (fhr.at(i) > 0)
                epoch.append(fhr.at(i));
        if (epoch.size() * 2 >= EpochSamples)
            medians[e] = median(epoch);
    }
    return medians;
}

// Runs of at least minEpochs present epochs lying `threshold` bpm beyond the
// baseline (above when sign is +1, below when -1).
QVector<Episode> episodes(const QVector<float> &means, float baseline, int sign, float threshold, int minEpochs)
{
    QVector<Episode> found;
    int start = -1;
    float extreme = 0;
    // Runs one step past the end, where the distance is 0, so that a run reaching the last epoch
    // is closed and recorded too.
    for (int e = 0; e <= means.size(); ++e) {
        // A missing epoch has distance 0 and so ends a run, which relies on a positive threshold.
        // With baseline 140 and sign -1 an epoch of 120 gives 20, beyond a threshold of 15.
        const float distance = e < means.size() && means.at(e) > 0 ? sign * (means.at(e) - baseline) : 0;
        if (distance >= threshold) {
            if (start < 0) {
                start = e;
                extreme = 0;
            }
            extreme = qMax(extreme, distance);
        } else if (start >= 0) {
            // Here e is the first epoch after the run. A run starting at 10 and closed at 14 has
            // four epochs, 10 to 13.
            if (e - start >= minEpochs)
                found.append({start, e - 1, extreme});
            start = -1;
        }
    }
    return found;
}

// Signal-loss gaps of at least a minute, as epoch ranges.
QVector<Episode> lossGaps(const QVector<float> &fhr)
{
    QVector<Episode> gaps;
    int start = -1;
    // Also one step past the end, to close a gap that lasts until the trace stops.
    for (int i = 0; i <= fhr.size(); ++i) {
        const bool lost = i < fhr.size() && fhr.at(i) <= 0;
        if (lost && start < 0) {
            start = i;
        } else if (!lost && start >= 0) {
            // The length is judged in samples and only then turned into epochs. A gap over samples
            // 100 to 1100 becomes epochs 1 to 18, including the partly lost ones at its edges.
            if (i - start >= SamplesPerMinute)
                gaps.append({start / EpochSamples, (i - 1) / EpochSamples, 0});
            start = -1;
        }
    }
    return gaps;
}

// 120 bpm is 500 ms. The rate must not be 0; callers filter missing epochs out first.
float pulseIntervalMs(float bpm)
{
    return 60000.0f / bpm;
}

// Rounds to the nearest multiple of step: 12.34 with step 0.1 gives 12.3.
float roundTo(float value, float step)
{
    return float(qRound(value / step)) * step;
}

} // namespace

TraceAnalysis analyseTrace(const QVector<float> &fhr)
{
    TraceAnalysis result;
    FetusCriteria &c = result.criteria;
    const int samples = fhr.size();
    // An empty trace keeps the default result; going on would divide by zero samples.
    if (samples == 0)
        return result;

    QVector<float> present;
    present.reserve(samples);
    for (float v : fhr)
        if (v > 0)
            present.append(v);
    // The exact length is kept for the ten-minute limits below and only the reported one is
    // rounded. 9562 samples are 9.96 minutes: shown as 10.0, yet still too short for a verdict.
    const float minutes = float(samples) / SamplesPerMinute;
    // Whole bpm. If all samples are lost the baseline is 0, and no episodes follow because the
    // epochs are missing as well.
    const float baseline = float(qRound(median(present)));
    c.analysisTime = roundTo(minutes, 0.1f);
    c.signalLoss = roundTo(100.0f * float(samples - present.size()) / float(samples), 0.1f);
    c.baselineFhr = baseline;

    const QVector<float> epochs = epochMedians(fhr);
    // At least 15 bpm from the baseline for four epochs, which is 15 seconds.
    const QVector<Episode> accelerations = episodes(epochs, baseline, +1, 15.0f, 4);
    const QVector<Episode> decelerations = episodes(epochs, baseline, -1, 15.0f, 4);
    c.accelerations = accelerations.size();
    c.decelerations = decelerations.size();
    // Significant means 30 bpm deep or at least 16 epochs (one minute) long.
    c.significantDecelerations = int(std::count_if(decelerations.begin(), decelerations.end(), [](const Episode &d) {
        return d.extreme >= 30.0f || d.last - d.first + 1 >= EpochsPerMinute;
    }));

    // Short-term variation: mean change of the pulse interval between
    // neighbouring epochs. Long-term variation: mean range per minute.
    // Both leave decelerations out.
    QVector<float> means = epochs;
    // Zeroed epochs count as missing in both measures. This works on a copy, so the medians
    // themselves stay intact.
    for (const Episode &d : decelerations)
        for (int e = d.first; e <= d.last; ++e)
            means[e] = 0;
    double stvMs = 0, stvBpm = 0;
    int stvPairs = 0;
    for (int e = 1; e < means.size(); ++e) {
        // Both neighbours must be present, so no change is measured across a gap. From 140 to 150
        // bpm adds 28.6 ms and 10 bpm.
        if (means.at(e) > 0 && means.at(e - 1) > 0) {
            stvMs += qAbs(pulseIntervalMs(means.at(e)) - pulseIntervalMs(means.at(e - 1)));
            stvBpm += qAbs(means.at(e) - means.at(e - 1));
            ++stvPairs;
        }
    }
    double ltvMs = 0, ltvBpm = 0, oscillations = 0;
    int ltvMinutes = 0;
    // Windows follow each other without overlap, and an incomplete last minute is left out: 40
    // epochs give two windows.
    for (int m = 0; m + EpochsPerMinute <= means.size(); m += EpochsPerMinute) {
        QVector<float> minute;
        for (int e = m; e < m + EpochsPerMinute; ++e)
            if (means.at(e) > 0)
                minute.append(means.at(e));
        // At least 12 of the 16 epochs must be present, which also guarantees that the minute is
        // not empty for the calls below.
        if (minute.size() < EpochsPerMinute * 3 / 4)
            continue;
        const auto [low, high] = std::minmax_element(minute.begin(), minute.end());
        // The slowest rate has the longest interval, so this is never negative. A minute between
        // 130 and 145 bpm has a range of about 47.7 ms.
        const float rangeMs = pulseIntervalMs(*low) - pulseIntervalMs(*high);
        ltvMs += rangeMs;
        ltvBpm += *high - *low;
        // Ranges above 30 and up to 32 ms count as neither high nor low.
        if (rangeMs > 32.0f)
            ++c.highVariability;
        else if (rangeMs <= 30.0f)
            ++c.lowVariability;
        // Cycles a minute: crossings of the minute's mean, two per cycle.
        const float mean = float(std::accumulate(minute.begin(), minute.end(), 0.0) / minute.size());
        int crossings = 0;
        // Missing epochs were dropped from the minute, so neighbours here may have a gap between
        // them. An epoch exactly on the mean counts no crossing.
        for (int i = 1; i < minute.size(); ++i)
            if ((minute.at(i) - mean) * (minute.at(i - 1) - mean) < 0)
                ++crossings;
        oscillations += crossings / 2.0;
        ++ltvMinutes;
    }
    // Without a usable pair the averages keep their defaults, and nothing is divided by zero. The
    // same holds for the minutes below.
    if (stvPairs > 0) {
        c.stvMs = roundTo(float(stvMs / stvPairs), 0.01f);
        c.stvBpm = roundTo(float(stvBpm / stvPairs), 0.01f);
    }
    if (ltvMinutes > 0) {
        c.ltvMs = roundTo(float(ltvMs / ltvMinutes), 0.1f);
        c.ltvBpm = roundTo(float(ltvBpm / ltvMinutes), 0.1f);
        c.oscillationFrequency = roundTo(float(oscillations / ltvMinutes), 0.1f);
    }
    c.sinusoidalRhythm = 0;

    // Movements: marked where accelerations start, as the monitor's
    // movement detector commonly fires with them.
    for (const Episode &a : accelerations)
        result.movementSamples.append(a.first * EpochSamples);
    // Movements per hour: five marks in 20 minutes give 15.
    c.movementFrequency = roundTo(float(result.movementSamples.size()) * 60.0f / minutes, 0.1f);

    c.analysisTimeStatus = minutes >= 10.0f ? StatusGood : StatusUncertain;
    // Judged on the rounded percentage. Exactly 15.0 is already a warning and exactly 30.0 is bad.
    c.signalLossStatus = c.signalLoss < 15.0f ? StatusGood : c.signalLoss < 30.0f ? StatusWarning : StatusBad;
    c.baselineFhrStatus = (baseline >= 110 && baseline <= 160) ? StatusGood
                          : (baseline >= 100 && baseline <= 170) ? StatusWarning : StatusBad;
    c.accelerationsStatus = c.accelerations >= 2 ? StatusGood : c.accelerations == 1 ? StatusUncertain : StatusWarning;
    c.decelerationsStatus = c.decelerations == 0 ? StatusGood : c.decelerations <= 5 ? StatusWarning : StatusBad;
    c.significantDecelerationsStatus = c.significantDecelerations == 0 ? StatusGood : StatusAlarm;
    c.highVariabilityStatus = c.highVariability > 0 ? StatusGood : StatusBad;
    // Good while at most a quarter of the usable minutes are low: 5 of 20 pass, 6 do not.
    c.lowVariabilityStatus = c.lowVariability * 4 <= ltvMinutes ? StatusGood : StatusWarning;
    c.sinusoidalRhythmStatus = StatusGood;
    c.ltvStatus = c.ltvMs >= 30.0f ? StatusGood : c.ltvMs >= 20.0f ? StatusUncertain : StatusBad;
    c.oscillationFrequencyStatus = (c.oscillationFrequency >= 2.0f && c.oscillationFrequency <= 6.0f) ? StatusGood
                                                                                                  : StatusUncertain;
    c.stvStatus = c.stvMs >= 3.0f ? StatusGood : c.stvMs >= 2.6f ? StatusWarning : StatusBad;
    c.movementFrequencyStatus = c.movementFrequency > 0 ? StatusGood : StatusUncertain;

    if (minutes < 10.0f) {
        result.overallResult = 0;
    } else {
        // Only these seven can make the result abnormal, and only as bad or alarm. A warning among
        // them, or a poor status for accelerations, oscillation or movement, leaves it normal.
        const int statuses[] = {c.signalLossStatus, c.baselineFhrStatus, c.decelerationsStatus,
                                c.significantDecelerationsStatus, c.highVariabilityStatus, c.ltvStatus, c.stvStatus};
        const bool abnormal = std::any_of(std::begin(statuses), std::end(statuses),
                                          [](int s) { return s == StatusBad || s == StatusAlarm; });
        result.overallResult = abnormal ? 2 : 1;
    }

    // Trace colours: normal from the start, each episode coloured from its
    // first epoch and back to normal after its last.
    struct Mark
    {
        int epoch;
        int order;   // an episode's end sorts before another's start at the same epoch
        int code;
    };
    // The first mark gives the trace a colour from epoch 0. An episode starting there has order 1
    // and replaces it.
    QVector<Mark> marks{{0, 0, ColourNormal}};
    // An episode over epochs 10 to 13 adds its colour at 10 and normal at 14.
    auto addEpisode = [&](const Episode &e, int code) {
        marks.append({e.first, 1, code});
        marks.append({e.last + 1, 0, ColourNormal});
    };
    for (const Episode &a : accelerations)
        addEpisode(a, ColourAcceleration);
    for (const Episode &d : decelerations)
        addEpisode(d, d.extreme >= 30.0f ? ColourSignificantDeceleration : ColourDeceleration);
    for (const Episode &g : lossGaps(fhr))
        addEpisode(g, ColourSignalLoss);
    // The stable sort keeps insertion order for equal marks, so a loss gap starting at the same
    // epoch as an episode comes later and wins.
    std::stable_sort(marks.begin(), marks.end(), [](const Mark &a, const Mark &b) {
        return a.epoch != b.epoch ? a.epoch < b.epoch : a.order < b.order;
    });
    for (const Mark &m : marks) {
        // An episode that reaches the end has its closing mark outside the trace. The marks are
        // sorted, so the rest can be dropped too.
        if (m.epoch * EpochSamples >= samples)
            break;
        // With an acceleration over 10 to 13 and a deceleration from 14, the normal mark at 14 is
        // overwritten and a single event remains there.
        if (!result.events.isEmpty() && result.events.last().eventTime == m.epoch)
            result.events.last().eventCode = m.code;   // the later change wins
        else if (result.events.isEmpty() || result.events.last().eventCode != m.code)
            result.events.append({m.epoch, m.code});
    }
    return result;
}
