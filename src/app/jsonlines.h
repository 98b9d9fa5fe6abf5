#pragma once

#include "batchengine.h"

#include <QByteArray>
#include <QJsonObject>

namespace mirelo {

// One line of mirelo-batch's --jsonl file: a JSON object for a queried
// address, ended by a line feed; the keys of extra join the report's. The
// line is valid UTF-8: a surrogate without its pair becomes U+FFFD.
QByteArray jsonLine(const BatchEntryReport &report, const QJsonObject &extra = {});

} // namespace mirelo
