// IIS: every <site> of applicationHost.config with its http and https
// bindings, read with an XML reader.

#include "configfiles.h"
#include "sitereaders.h"

#include <QDir>
#include <QFileInfo>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

const QStringList SitePath{
    u"configuration"_s, u"system.applicationHost"_s, u"sites"_s, u"site"_s,
};
// Sites and bindings are taken only at exactly these nested element names, so elements of the same
// name elsewhere are ignored.
const QStringList BindingPath = SitePath + QStringList{u"bindings"_s, u"binding"_s};

// bindingInformation is "address:port:host" with "*" for every address.
QString binding(const QString &bindingInformation)
{
    // Example: "*:80:example.org" becomes ":80:example.org", the form that means every address;
    // any other address stays as written.
    if (bindingInformation.startsWith(u"*:"))
        return bindingInformation.mid(1);
    return bindingInformation;
}

bool isWebProtocol(QStringView protocol)
{
    return protocol.compare(u"http", Qt::CaseInsensitive) == 0
            || protocol.compare(u"https", Qt::CaseInsensitive) == 0;
}

} // namespace

ConfiguredSites readIisSites(const QString &configDir)
{
    const QString path = QDir(configDir).filePath(u"applicationHost.config"_s);
    // A missing file means there is no IIS: no sites and no error.
    if (!QFileInfo::exists(path))
        return {};
    QString reason;
    const std::optional<QByteArray> bytes = config::readFile(path, reason);
    if (!bytes)
        return {{}, config::unreadable(path, {}, reason)};

    QList<ConfiguredSite> sites;
    QStringList elements;
    QXmlStreamReader xml(*bytes);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // elements mirrors the stack of open elements, so comparing it with a path matches the
            // exact nesting.
            elements.append(xml.name().toString());
            const QXmlStreamAttributes attributes = xml.attributes();
            if (elements == SitePath) {
                ConfiguredSite site;
                site.name = u"iis:"_s + attributes.value("name"_L1).toString();
                sites.append(site);
            } else if (elements == BindingPath && isWebProtocol(attributes.value("protocol"_L1))) {
                // BindingPath starts with SitePath, so a site start element has always appended a
                // site before this point and last() has an element.
                sites.last().bindings.append(binding(attributes.value("bindingInformation"_L1).toString()));
            }
        } else if (xml.isEndElement()) {
            elements.removeLast();
        }
    }
    // Any XML error discards every site read so far and is placed at the reader's current line.
    if (xml.hasError())
        return {{}, ConfigError{path, int(xml.lineNumber()), xml.errorString()}};
    return {sites, {}};
}

} // namespace mirelo
