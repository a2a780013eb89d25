#pragma once

#include <QDateTime>
#include <QString>

struct RecordInfo;

// The file name offered when a page is saved: "Ctg" + the moment of saving
// as yyMMdd_HHmm, then "_" and the record's label (or "{deviceId}" when the
// label is empty) when a record is selected, then ".png". Null record: no
// record part.
QString suggestedPngFileName(const QDateTime &now, const RecordInfo *record);
