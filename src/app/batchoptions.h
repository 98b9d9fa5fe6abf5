#pragma once

#include "alerttarget.h"
#include "batchengine.h"
#include "settingsfile.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace mirelo {

// When mirelo-batch exits with a status of its own for what the batch found.
enum class FailOn {
    Never,
    NewProblems, // a site has new problems (problemNews)
    AnyProblem,  // a problem site (isProblemSite), new or not
};

// What mirelo-batch was asked to do.
struct BatchOptions final
{
    QueryCommand command = QueryCommand::All;
    bool xls = false;
    std::optional<QString> charset; // --charset: Check1 ticked, Char holding it
    Settings settings; // the settings file's, overridden by the options
    QString outputDirectory;
    QString jsonlPath;
    QString remainingPath;
    QString reportPath; // --report: .xlsx or .csv
    QString summaryPath; // --summary: the batch's JSON summary
    QList<AlertTarget> alerts; // --alert, or else the alerts setting
    FailOn failOn = FailOn::Never;
    bool localSites = false;
    bool listOnly = false;
    QString sitemap; // --sitemap: an address or a file
    QString listPath; // "-" for standard input; empty when --local-sites or --sitemap alone gives the list
};

// Reads mirelo-batch's arguments (the program name first) over the
// settings of the file. --help and --version print and exit here; a bad
// argument gives its message.
std::variant<BatchOptions, QString> parseBatchOptions(const QStringList &arguments,
                                                      const Settings &settings = {});

} // namespace mirelo
