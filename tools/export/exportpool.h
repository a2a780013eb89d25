#pragma once

#include "recorddb.h"
#include "recordwriter.h"

#include <functional>

// Writes records on several worker threads while the calling thread reads
// them from the store (the store's connection stays on its own thread) and
// reports the outcomes in the order of the records, so what is printed and
// every file written is the same as in a serial run. At most `workers`
// records wait for a worker, and each worker holds one record and its one
// page at a time: memory stays bounded whatever the number of records.
namespace ExportPool {

struct Job
{
    qint64 id = 0;
    RecordInfo info;
    RecordBlobs blobs;
};

// Reads record `index` into job on the calling thread; false, with
// outcome.error set, when it cannot be read.
using Load = std::function<bool(int index, Job &job, RecordWriter::Outcome &outcome)>;
// Writes one record on a worker thread.
using Work = std::function<RecordWriter::Outcome(const Job &job)>;
// On the calling thread, in record order; false stops the run after the
// records already handed out.
using Report = std::function<bool(const RecordWriter::Outcome &outcome)>;

void run(int count, int workers, const Load &load, const Work &work, const Report &report);

} // namespace ExportPool
