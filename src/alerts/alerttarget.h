#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <variant>

namespace mirelo {

// Where an alert goes: a webhook that gets the JSON summary by POST, or a
// mail address that gets the text through sendmail.
struct AlertTarget final
{
    enum class Kind { Webhook, Mail };
    Kind kind = Kind::Webhook;
    QUrl url;        // Webhook: http or https, with a host
    QString mailbox; // Mail: local@domain, the domain in its ASCII form

    // How messages name the target: a webhook by its scheme and host only,
    // since its path often holds a secret token; a mail address whole.
    QString name() const;
};

// Reads one alert address as given to --alert or the alerts setting. Only
// http(s) URLs and "mailto:local@domain" are taken; no control character
// (a line break above all), before or after percent-decoding, and no mail
// address beyond one plain local@domain. Otherwise why not, in Chinese as
// the settings' messages are, to follow the quoted address.
std::variant<AlertTarget, QString> parseAlertTarget(const QString &text);

// The addresses of the alerts setting: separated by commas or white space.
QStringList splitAlertList(const QString &list);

} // namespace mirelo
