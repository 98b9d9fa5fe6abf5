#pragma once

#include "batchoptions.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

namespace mirelo {

// A file that mirelo-batch reads or writes, with what it is for: "the list",
// "the result file", "--jsonl".
struct NamedFile final
{
    QString role;
    QString path;
};

// The message for two of the files that are one and the same: the same
// file by another path (relative, through a symbolic or hard link), or the
// same path of a file yet to be made. Devices, pipes and terminals
// (/dev/stdout) may be shared. Nothing when all are distinct.
std::optional<QString> sameFileClash(const QList<NamedFile> &files);

// The files of a batch run on that day: the list (a file, not standard
// input) or the sitemap file, the result file, --jsonl and --remaining.
QList<NamedFile> batchFiles(const BatchOptions &options, QDate day);

} // namespace mirelo
