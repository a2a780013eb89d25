/*
 * Turns a record data blob into CSV text: patient lines if there are any, the header, then a row
 * for each present sample. Rows gather in a memory buffer that goes to the device in blocks, and
 * the first block not taken in full ends the export with false.
 */
#include "recordcsv.h"

#include "recorddatafile.h"
#include "singlelinetext.h"

#include <utility>

#include <QIODevice>

namespace {

constexpr double SamplesPerSecond = 16.0;
constexpr int RowsPerWrite = 4096;

} // namespace

bool writeRecordCsv(QIODevice &out, const QByteArray &recordData, const PatientInfo &patient)
{
    const RecordDataFile file(recordData);
    const DecodedRecord decoded = decodeRecordData(file);
    const bool twoFetuses = decoded.fetusCount == 2;
    const int samples = file.presentSampleCount();

    QByteArray chunk;
    const std::pair<const char *, QString> preamble[] = {
        {"# patient: ", patient.name}, {"# hospital_number: ", patient.hospitalNumber}, {"# note: ", patient.note}};
    for (const auto &line : preamble) {
        if (!line.second.trimmed().isEmpty())
            chunk += line.first + singleLineText(line.second.trimmed()).toUtf8() + '\n';
    }
    chunk += "time_s,fhr1_bpm,fhr2_bpm,toco,mark1,mark2\n";
    for (int i = 0; i < samples; ++i) {
        // Sample 1 falls at 1 / 16 = 0.0625 s, so four decimals show each time exactly.
        chunk += QByteArray::number(i / SamplesPerSecond, 'f', 4);
        if (!decoded.holds(i)) {
            // Five commas after the time keep the row at six columns.
            chunk += ",,,,,\n";
        } else {
            chunk += ',';
            chunk += QByteArray::number(double(decoded.fhr1.at(i)), 'f', 1);
            chunk += ',';
            if (twoFetuses)
                chunk += QByteArray::number(double(decoded.fhr2.at(i)), 'f', 1);
            chunk += ',';
            chunk += QByteArray::number(int(decoded.toco.at(i)));
            // The closing comma opens mark2, which stays empty with one fetus, as in
            // "0.0625,140.0,,12,0,".
            chunk += decoded.fhr1Marks.at(i) ? ",1," : ",0,";
            if (twoFetuses)
                chunk += decoded.fhr2Marks.at(i) ? '1' : '0';
            chunk += '\n';
        }
        if ((i + 1) % RowsPerWrite == 0) {
            if (out.write(chunk) != chunk.size())
                return false;
            chunk.clear();
        }
    }
    // Sends the rows since the last full block, or just the lines above them when there are no
    // samples.
    return out.write(chunk) == chunk.size();
}
