#pragma once

#include "batchengine.h"

#include <QByteArray>

namespace mirelo {

// One line of mirelo-batch's --jsonl file: a JSON object for a queried
// address, ended by a line feed.
QByteArray jsonLine(const BatchEntryReport &report);

} // namespace mirelo
