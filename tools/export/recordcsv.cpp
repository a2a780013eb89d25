#include "recordcsv.h"

#include "recorddatafile.h"
#include "singlelinetext.h"

#include <utility>

#include <QIODevice>

namespace {

constexpr double SamplesPerSecond = 16.0;
constexpr int RowsPerWrite = 4096;

template <typename T>
T at(const QVector<T> &series, int i)
{
    return i < series.size() ? series.at(i) : T(0);
}

} // namespace

bool writeRecordCsv(QIODevice &out, const QByteArray &recordData, const PatientInfo &patient)
{
    const RecordDataFile file(recordData);
    const DecodedRecord decoded = decodeRecordData(file);
    const bool twoFetuses = decoded.fetusCount == 2;
    const int samples = file.sampleCount();

    QByteArray chunk;
    const std::pair<const char *, QString> preamble[] = {
        {"# patient: ", patient.name}, {"# hospital_number: ", patient.hospitalNumber}, {"# note: ", patient.note}};
    for (const auto &line : preamble) {
        if (!line.second.trimmed().isEmpty())
            chunk += line.first + singleLineText(line.second.trimmed()).toUtf8() + '\n';
    }
    chunk += "time_s,fhr1_bpm,fhr2_bpm,toco,mark1,mark2\n";
    for (int i = 0; i < samples; ++i) {
        chunk += QByteArray::number(i / SamplesPerSecond, 'f', 4);
        chunk += ',';
        chunk += QByteArray::number(double(at(decoded.fhr1, i)), 'f', 1);
        chunk += ',';
        if (twoFetuses)
            chunk += QByteArray::number(double(at(decoded.fhr2, i)), 'f', 1);
        chunk += ',';
        chunk += QByteArray::number(int(at(decoded.toco, i)));
        chunk += at(decoded.fhr1Marks, i) ? ",1," : ",0,";
        if (twoFetuses)
            chunk += at(decoded.fhr2Marks, i) ? '1' : '0';
        chunk += '\n';
        if ((i + 1) % RowsPerWrite == 0) {
            if (out.write(chunk) != chunk.size())
                return false;
            chunk.clear();
        }
    }
    return out.write(chunk) == chunk.size();
}
