/*
 * Checks label text by the command channel's own sending rule.
 */
#include "devicelabel.h"

#include "commandchannel.h"

namespace DeviceLabel {

bool canSend(const QString &label)
{
    return CommandChannel::canSendText(label);
}

} // namespace DeviceLabel
