#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>

// "The same site" as the hijack signs and the off-site redirect mean it:
// the same registrable domain by the public suffix list.
namespace mirelo {

// The host as compared: ASCII (punycode) form, lower case, no final dot;
// empty when it cannot be a host.
QString comparableHostName(QStringView host);

// The registrable domain of a host, by the public suffix list (libpsl's
// newest list, the system's file or the one built in): "example.com.cn" for
// "www.example.com.cn". Private suffixes count, so that "alice.github.io" and
// "bob.github.io" are two sites, as browsers keep them apart. An IP address,
// a single label ("localhost") and a public suffix itself ("com.cn") are
// their own domain. The result is in comparableHostName() form.
QString registrableDomain(QStringView host);

// Whether two hosts, or the hosts of two URLs, belong to one registrable
// domain. False when either has no host.
bool isSameSiteHost(QStringView hostA, QStringView hostB);
bool isSameSite(const QUrl &a, const QUrl &b);
bool isSameSite(const QString &urlA, const QString &urlB);

} // namespace mirelo
