#pragma once

#include "alertmessage.h"
#include "alerttarget.h"
#include "webhook.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace mirelo {

// The ways out of an alert; tests put in their own.
class AlertChannels
{
public:
    virtual ~AlertChannels() = default;
    // Each gives nothing on success, otherwise why it failed.
    virtual std::optional<QString> post(const QUrl &url, const QByteArray &json) = 0;
    virtual std::optional<QString> mail(const QByteArray &message) = 0;
};

// Webhooks through libcurl (postJson), mail through sendmail (sendMail),
// usually the one findSendmail() gives.
class SystemAlertChannels final : public AlertChannels
{
public:
    SystemAlertChannels(const WebhookOptions &webhook, const QString &sendmail)
        : m_webhook(webhook)
        , m_sendmail(sendmail)
    {
    }
    std::optional<QString> post(const QUrl &url, const QByteArray &json) override;
    std::optional<QString> mail(const QByteArray &message) override;

private:
    WebhookOptions m_webhook;
    QString m_sendmail;
};

// Sends the batch's news to every target, in their order, when there is
// news; nothing when there is none. Webhooks get runSummaryJson(), mail
// addresses alertText() under alertSubject(). Returns one message per
// failed target, naming it ("the alert to mailto:…: …").
QStringList sendAlerts(const QList<AlertTarget> &targets, const RunNews &news, const RunFacts &facts,
                       AlertChannels &channels);

} // namespace mirelo
