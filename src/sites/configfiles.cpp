#include "configfiles.h"

#include <QFile>
#include <QFileInfo>

#include <glob.h>

using namespace Qt::StringLiterals;

namespace mirelo::config {

std::optional<QString> readText(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

bool hasWildcard(const QString &path)
{
    return path.contains(u'*') || path.contains(u'?') || path.contains(u'[');
}

std::optional<QStringList> glob(const QString &pattern)
{
    glob_t found{};
    const int result = ::glob(QFile::encodeName(pattern).constData(), 0, nullptr, &found);
    QStringList paths;
    if (result == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i)
            paths.append(QFile::decodeName(found.gl_pathv[i]));
    }
    globfree(&found);
    if (result != 0 && result != GLOB_NOMATCH)
        return std::nullopt;
    return paths;
}

bool IncludeChain::enter(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString key = canonical.isEmpty() ? path : canonical;
    if (m_files.contains(key))
        return false;
    m_files.append(key);
    return true;
}

void IncludeChain::leave()
{
    m_files.removeLast();
}

void addBinding(QStringList &bindings, const QString &address, const QString &port, const QString &host)
{
    const QString binding = address + u':' + port + u':' + host;
    if (!bindings.contains(binding))
        bindings.append(binding);
}

} // namespace mirelo::config
