/*
 * Maps the outcome of one download to the icon, title and text of a message box, and keeps no
 * state. The result code picks the case, and the stored id is weighed before the failure reason,
 * so a record that reached the store is not described as lost. An outcome that needs no words
 * gives a default box, whose empty title the caller reads as no box.
 */
#include "downloadresultbox.h"

DownloadResultBox downloadResultBox(const Ble::DownloadResultParam &result)
{
    // A positive id means the record is in the store. A failed result with dbId 12 therefore gives
    // the text about memory not cleared, while dbId 0 gives one of the texts saying that nothing
    // was saved.
    const bool stored = result.dbId > 0;
    switch (result.code) {
    case Ble::DownloadNoRecord:
        return {QMessageBox::Information, QStringLiteral("Загрузка завершена"),
                QStringLiteral("В памяти устройства нет сохранённых записей.")};
    case Ble::DownloadFailed:
        // The erase is asked only once the record is stored: a failure after
        // that is a stored record the monitor may still hold.
        if (stored)
            return {QMessageBox::Warning, QStringLiteral("Память устройства не очищена"),
                    QStringLiteral("Запись сохранена в базе, но устройство не подтвердило очистку памяти. "
                                   "Если запись осталась в устройстве, при следующей загрузке она не будет "
                                   "сохранена повторно.")};
        // Reached with nothing stored, so the texts from here on can say that the record was not
        // saved. The named reasons come before the general text, which takes whatever failure is
        // left.
        if (result.failure == Ble::RecordTooLong)
            return {QMessageBox::Warning, QStringLiteral("Ошибка загрузки"),
                    QStringLiteral("Устройство передало больше данных, чем указано в заголовке записи, "
                                   "поэтому запись не принята. Запись не сохранена и осталась в памяти "
                                   "устройства. Повторите загрузку; если ошибка повторится, обратитесь в "
                                   "сервисную службу.")};
        if (result.failure == Ble::NoMemoryForRecord)
            return {QMessageBox::Warning, QStringLiteral("Ошибка загрузки"),
                    QStringLiteral("Недостаточно памяти компьютера для приёма записи. Запись не сохранена "
                                   "и осталась в памяти устройства. Закройте другие программы и повторите "
                                   "загрузку.")};
        return {QMessageBox::Warning, QStringLiteral("Ошибка загрузки"),
                QStringLiteral("Не удалось загрузить запись с устройства. Запись не сохранена и осталась в "
                               "памяти устройства. Проверьте, что устройство включено и находится рядом, и "
                               "повторите загрузку.")};
    case Ble::DownloadCancelled:
        // Cancelled in the pause between storing and erasing.
        if (stored)
            return {QMessageBox::Information, QStringLiteral("Загрузка прервана"),
                    QStringLiteral("Запись сохранена в базе, но память устройства не очищена: запись "
                                   "осталась в устройстве. При следующей загрузке она не будет сохранена "
                                   "повторно.")};
        return {};
    // Success has no case of its own and lands here, together with codes the switch does not list.
    default:
        return {};
    }
}
