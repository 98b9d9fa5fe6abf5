/*
 * Lists the files a batch run reads or writes and checks, before any is opened, that no two of
 * them are one file. batchFiles gives each role with its path and keeps roles whose path is empty.
 * sameFileClash turns each path into an identity and reports the first pair whose identities
 * match. An empty identity, from an unset path, a device, a pipe or an http sitemap, never
 * clashes.
 */
#include "outputpaths.h"

#include "historystore.h"
#include "resultfile.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// What makes a file itself: its device and inode once it exists, its
// resolved place until then. Empty for devices, pipes and terminals.
QString fileIdentity(const QString &path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) == 0) {
        if (!S_ISREG(status.st_mode))
            return {};
        // stat follows symbolic links, so a link and its target, or two hard links, give the same
        // device and inode.
        return u"inode %1:%2"_s.arg(status.st_dev).arg(status.st_ino);
    }
    const QFileInfo info(path);
    // canonicalPath is empty when the directory does not exist yet, and then the cleaned absolute
    // path is used instead.
    const QString directory = info.absoluteDir().canonicalPath();
    return u"path "_s
            + (directory.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : QDir(directory).filePath(info.fileName()));
}

QString localSitemapPath(const QString &source)
{
    const QUrl url(source);
    // A web sitemap is fetched, not read from disk, so it gets no path and never clashes.
    if (url.scheme() == u"http" || url.scheme() == u"https")
        return {};
    return url.isLocalFile() ? url.toLocalFile() : source;
}

} // namespace

std::optional<QString> sameFileClash(const QList<NamedFile> &files)
{
    QList<QString> identities;
    for (const NamedFile &file : files)
        identities.append(file.path.isEmpty() ? QString() : fileIdentity(file.path));
    for (qsizetype i = 0; i < files.size(); ++i) {
        for (qsizetype j = 0; j < i; ++j) {
            // Each file is compared only with earlier ones, so the earlier role is named first:
            // --report and --summary both "a.txt" gives "--report "a.txt" and --summary "a.txt"
            // are the same file".
            if (identities.at(i).isEmpty() || identities.at(i) != identities.at(j))
                continue;
            return u"%1 \"%2\" and %3 \"%4\" are the same file; give each its own"_s.arg(
                    files.at(j).role, files.at(j).path, files.at(i).role, files.at(i).path);
        }
    }
    return std::nullopt;
}

QList<NamedFile> batchFiles(const BatchOptions &options, QDate day)
{
    QList<NamedFile> files;
    if (!options.listPath.isEmpty() && options.listPath != u"-")
        files.append({u"the list"_s, options.listPath});
    if (!options.sitemap.isEmpty())
        files.append({u"the sitemap"_s, localSitemapPath(options.sitemap)});
    const QString result = resultFileName(day, options.xls);
    files.append({u"the result file"_s,
                  options.outputDirectory.isEmpty() ? result : QDir(options.outputDirectory).filePath(result)});
    files.append({u"--jsonl"_s, options.jsonlPath});
    files.append({u"--remaining"_s, options.remainingPath});
    files.append({u"--report"_s, options.reportPath});
    files.append({u"--summary"_s, options.summaryPath});
    files.append({u"the history"_s, historyPathFor(options.settings.history)});
    return files;
}

} // namespace mirelo
