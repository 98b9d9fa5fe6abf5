#pragma once

#include "sitereaders.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

// Helpers for the reader tests: configuration trees written on the fly, and
// the reader's result as lines that compare readably.

namespace configtree {

using Files = QMap<QString, QString>; // path relative to the tree -> text

inline QString fixture(const QString &path)
{
    return QStringLiteral(MIRELO_SITES_FIXTURES "/") + path;
}

inline bool write(const QTemporaryDir &root, const Files &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = root.filePath(it.key());
        if (!QDir().mkpath(QFileInfo(path).path()))
            return false;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value().toUtf8()) < 0)
            return false;
    }
    return true;
}

// A configuration whose includes fan out: the main file includes ten files
// that each include the same thousand, 10,011 files to read in all.
// includeLine: the include of "level1/*.conf" or "level2/*.conf" as the
// server writes it, with %1 for the pattern.
inline Files fanningIncludes(const QString &mainFile, const QString &mainText, const QString &includeLine)
{
    Files files{{mainFile, mainText.arg(includeLine.arg(QStringLiteral("level1/*.conf")))}};
    for (int i = 0; i < 10; ++i)
        files.insert(QStringLiteral("level1/%1.conf").arg(i), includeLine.arg(QStringLiteral("level2/*.conf")));
    for (int i = 0; i < 1000; ++i)
        files.insert(QString::asprintf("level2/%04d.conf", i), QString());
    return files;
}

// "name: binding | binding", "name: broken: FILE:LINE: what", or just
// "broken: FILE:LINE: what" when the whole configuration could not be read;
// paths below root are written relative to it.
inline QStringList describe(const mirelo::ConfiguredSites &sites, const QString &root)
{
    const auto broken = [&root](const mirelo::ConfigError &error) {
        const QString line = QStringLiteral("broken: %1:%2: %3").arg(error.file, QString::number(error.line), error.what);
        return QString(line).replace(root + u'/', QString());
    };
    if (sites.error)
        return {broken(*sites.error)};
    QStringList lines;
    for (const mirelo::ConfiguredSite &site : sites.sites) {
        const QString bindings = site.error ? broken(*site.error) : site.bindings.join(QStringLiteral(" | "));
        lines.append(site.name + QStringLiteral(": ") + bindings);
    }
    return lines;
}

} // namespace configtree
