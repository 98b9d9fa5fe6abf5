/*
 * Sends a batch's alert to each target, either as a compact JSON post to a webhook or as a mail.
 * SystemAlertChannels forwards both kinds to postJson and sendMail with its stored settings.
 */
#include "alertsender.h"

#include "mail.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace mirelo {

std::optional<QString> SystemAlertChannels::post(const QUrl &url, const QByteArray &json)
{
    return postJson(url, json, m_webhook);
}

std::optional<QString> SystemAlertChannels::mail(const QByteArray &message)
{
    return sendMail(message, m_sendmail);
}

QStringList sendAlerts(const QList<AlertTarget> &targets, const RunNews &news, const RunFacts &facts,
                       AlertChannels &channels)
{
    QStringList failures;
    // Without news, nothing is sent and no failures are reported.
    if (!news.hasNews())
        return failures;
    // The JSON, subject and text are built once and shared by every target.
    const QByteArray json = QJsonDocument(runSummaryJson(news, facts)).toJson(QJsonDocument::Compact);
    const QString subject = alertSubject(news, facts.list);
    const QString text = alertText(news, facts);
    for (const AlertTarget &target : targets) {
        const std::optional<QString> failure = target.kind == AlertTarget::Kind::Webhook
                ? channels.post(target.url, json)
                : channels.mail(mailMessage(target.mailbox, subject, text));
        // A failed target is recorded and the loop goes on to the rest.
        if (failure)
            failures << u"the alert to %1 was not sent: %2"_s.arg(target.name(), *failure);
    }
    return failures;
}

} // namespace mirelo
