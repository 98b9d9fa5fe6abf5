#pragma once

#include "batchengine.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace mirelo {

// What mirelo-batch was asked to do.
struct BatchOptions final
{
    QueryCommand command = QueryCommand::All;
    bool xls = false;
    std::optional<QString> charset; // --charset: Check1 ticked, Char holding it
    int jobs = 16;
    int perHost = 6;
    QString outputDirectory;
    QString jsonlPath;
    QString remainingPath;
    bool localSites = false;
    bool listOnly = false;
    QString sitemap; // --sitemap: an address or a file
    QString listPath; // "-" for standard input; empty when --local-sites or --sitemap alone gives the list
};

// Reads mirelo-batch's arguments (the program name first). --help and
// --version print and exit here; a bad argument gives its message.
std::variant<BatchOptions, QString> parseBatchOptions(const QStringList &arguments);

} // namespace mirelo
