#pragma once

// A server configuration tree made from one fuzz input: the main file, and
// after a line "#---8<---" the file conf.d/site.conf, which the main file
// may include. Both readers take "#" as the start of a comment line.

#include "fuzzcheck.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>

namespace fuzz {

inline constexpr QByteArrayView Cut = "\n#---8<---\n";

// The input with every path kept inside the tree, since the readers follow
// absolute and ".." includes: a "/" that could start a path (one after
// anything but a name character) gets "_" in front, and the second dot of
// ".." becomes "_". Lines ending in a backslash count as joined, as in Apache.
inline QByteArray keptInside(QByteArrayView input)
{
    const auto isNameCharacter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || QByteArrayView("._-+*?]").contains(c);
    };
    QByteArray kept;
    kept.reserve(input.size() + 16);
    char last = '\n';
    for (qsizetype i = 0; i < input.size(); ++i) {
        for (bool joined = true; joined;) {
            joined = false;
            for (QByteArrayView join : {QByteArrayView("\\\n"), QByteArrayView("\\\r\n")}) {
                if (input.sliced(i).startsWith(join)) {
                    kept.append(join);
                    i += join.size();
                    joined = true;
                }
            }
        }
        if (i == input.size())
            break;
        char c = input[i];
        if (c == '/' && !isNameCharacter(last))
            kept.append('_');
        if (c == '.' && last == '.')
            c = '_';
        kept.append(c);
        last = c;
    }
    return kept;
}

// Writes the tree, with the main file under mainName, and returns its root.
inline QString writeTree(const uint8_t *data, size_t size, const QString &mainName)
{
    // In memory where the system offers it: writing the files is most of the work.
    static const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable()
            ? QStringLiteral("/dev/shm") : QDir::tempPath();
    static const QTemporaryDir tree(base + QStringLiteral("/mirelo-fuzz-XXXXXX"));
    static const bool made = tree.isValid() && QDir(tree.path()).mkdir(QStringLiteral("conf.d"));
    FUZZ_CHECK(made);

    const QByteArray input = keptInside(QByteArrayView(data, qsizetype(size)));
    const qsizetype cut = input.indexOf(Cut);
    const QByteArrayView whole(input);
    const QByteArrayView main = cut < 0 ? whole : whole.first(cut);
    const QByteArrayView site = cut < 0 ? QByteArrayView() : whole.sliced(cut + Cut.size());
    const auto write = [](const QString &path, QByteArrayView bytes) {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(bytes.data(), bytes.size()) == bytes.size());
    };
    write(tree.filePath(mainName), main);
    write(tree.filePath(QStringLiteral("conf.d/site.conf")), site);
    return tree.path();
}

} // namespace fuzz
