// libFuzzer entry, built once per target with FUZZ_CHECK naming its check in
// fuzzchecks.h (see CMakeLists.txt). A broken invariant aborts, so libFuzzer
// saves the input; scripts/fuzz.sh copies it into fuzz/cases/<target>/.
#include "fuzzchecks.h"

#include <QGuiApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The page logs a line per draw; millions of them only slow the search.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > size_t(FuzzChecks::MaxRecordInput) + 8192)
        return 0;
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const QString fault = FuzzChecks::FUZZ_CHECK(input);
    if (!fault.isEmpty()) {
        std::fprintf(stderr, "invariant broken: %s\n", qPrintable(fault));
        std::abort();
    }
    return 0;
}
