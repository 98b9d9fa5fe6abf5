#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// File handling shared by the configuration readers.
namespace mirelo::config {

// The text of a regular file; none when it cannot be read.
std::optional<QString> readText(const QString &path);

bool hasWildcard(const QString &path);

// The paths that match a shell pattern, sorted; none when the search fails.
std::optional<QStringList> glob(const QString &pattern);

// The files being read, outermost first. Servers refuse (or never finish) a
// configuration that includes itself, so the readers refuse it too.
class IncludeChain final
{
public:
    // False when the file is already being read.
    bool enter(const QString &path);
    void leave();

private:
    QStringList m_files;
};

// Appends "address:port:host" unless the same binding is there already.
void addBinding(QStringList &bindings, const QString &address, const QString &port, const QString &host);

} // namespace mirelo::config
